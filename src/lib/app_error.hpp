// The program's one way to fail: command code and the SMB proxy throw an AppError, and it is caught
// once per request, where the answer is written (the command layer turns it into the call's
// rejection). A plain error reaches the interface as its message; an error of an operation area
// as the object {context, message, source}.
#pragma once
#include <string>

#include "framework/args.hpp"
#include "framework/json.hpp"

namespace velmar {

inline constexpr const char* kAppErrorSource = "core";

struct AppError : fw::CommandFailure {
  // A plain error: the interface receives the message as text.
  explicit AppError(std::string message);
  // An error of an operation area ("smb_scan"): the interface receives to_json().
  AppError(std::string message, std::string context);

  std::string message;
  std::string source;   // kAppErrorSource for an error of an area, empty for a plain one
  std::string context;  // empty for a plain error

  // Keys in sorted order, as the interface has always received them.
  Json to_json() const;
  // The message (CommandFailure::text, which this hides, is the rejection's printed form).
  const std::string& text() const { return message; }
};

AppError make_app_error(std::string message, const std::string& context);

}  // namespace velmar
