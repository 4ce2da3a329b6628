// The facilities that need no window (files, downloads to a file, the companion process): their
// command tables, which the program's facilities register and the test harness carries as well.
#pragma once
#include "framework/app_handle.hpp"
#include "framework/command.hpp"

namespace velmar::fw::gui {

void add_fs_commands(CommandTable& commands);
void add_upload_commands(CommandTable& commands);
void add_shell_commands(CommandTable& commands);
// Stops the companion processes still running (SIGTERM, then SIGKILL after a grace time).
void stop_companions();

}  // namespace velmar::fw::gui
