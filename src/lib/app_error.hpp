// The structured error of the native side: a message, a fixed source marker, an operation area.
#pragma once
#include <string>

#include "framework/json.hpp"

namespace velmar {

struct AppError {
  std::string message;
  std::string source;
  std::string context;

  // Keys in sorted order, as the interface has always received them.
  Json to_json() const;
  const std::string& text() const { return message; }
};

inline constexpr const char* kAppErrorSource = "core";

AppError make_app_error(std::string message, const std::string& context);

// Fails the running command with the error's JSON object.
[[noreturn]] void fail_with(const AppError& error);

}  // namespace velmar
