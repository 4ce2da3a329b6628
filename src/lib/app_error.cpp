#include "lib/app_error.hpp"

#include "framework/args.hpp"

namespace velmar {

Json AppError::to_json() const {
  Json j = Json::object();
  j["context"] = context;
  j["message"] = message;
  j["source"] = source;
  return j;
}

AppError make_app_error(std::string message, const std::string& context) {
  return AppError{std::move(message), kAppErrorSource, context};
}

void fail_with(const AppError& error) { throw fw::CommandFailure(error.to_json()); }

}  // namespace velmar
