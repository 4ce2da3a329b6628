#pragma once

namespace velmar {
// The native entry: builds the application, opens window "main" and runs the event loop.
// It does not come back: the process ends with the loop's exit code.
[[noreturn]] void run();
}  // namespace velmar
