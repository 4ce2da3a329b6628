// The arguments this process was started with: the one reader, for the window, a second launch's
// hand-over, the interface's get_launch_args and the SMB worker's start.
#pragma once
#include <string>
#include <vector>

namespace velmar::fw {

// The program's path first, read anew from /proc/self/cmdline at each call; every argument as
// UTF-8 text (an invalid sequence becomes U+FFFD), so that it reaches the interface as text.
std::vector<std::string> launch_args();

}  // namespace velmar::fw
