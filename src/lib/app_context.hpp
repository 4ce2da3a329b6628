// The application context: everything the program knows about itself before it runs, handed to the
// framework as a fw::AppContext.
#pragma once
#include "framework/app_context.hpp"

namespace velmar {

inline constexpr const char* kAppIdentifier = "org.velmar.app";
inline constexpr const char* kProductName = "Velmar";
inline constexpr const char* kAppVersion = "0.9.2";
// The scheme and host the interface is served from; they decide where the user's database lives.
inline constexpr const char* kAppScheme = "velmar-app";
inline constexpr const char* kAppHost = "localhost";

fw::AppContext build_app_context();

}  // namespace velmar
