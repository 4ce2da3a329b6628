/*
 * Builds errors whose JSON for the base class and whose readable fields carry the same text.
 */
#include "lib/app_error.hpp"

namespace velmar {

namespace {

Json structured(const std::string& message, const std::string& context) {
  Json j = Json::object();
  j["context"] = context;
  j["message"] = message;
  j["source"] = kAppErrorSource;
  return j;
}

}  // namespace

// The base is initialised before the members, so it copies the text before the move empties it;
// the constructor below relies on this too.
AppError::AppError(std::string text) : fw::CommandFailure(Json(text)), message(std::move(text)) {}

AppError::AppError(std::string text, std::string area)
    : fw::CommandFailure(structured(text, area)), message(std::move(text)), source(kAppErrorSource),
      context(std::move(area)) {}

Json AppError::to_json() const { return structured(message, context); }

AppError make_app_error(std::string message, const std::string& context) { return AppError(std::move(message), context); }

}  // namespace velmar
