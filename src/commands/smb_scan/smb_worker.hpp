// SMB work runs in worker processes: libsmbclient is not safe across threads, and a process per
// library keeps a hanging server from holding up any other library. The worker is its own small
// program (velmar-smb-worker, beside the program) that links libsmbclient and nothing of the window,
// so that a logon does not first wait for the hundreds of libraries of the program to load; a
// program without it beside it starts its own binary as the worker instead.
#pragma once
#include <string>

namespace velmar::smb {

// The worker's file name, looked for beside the program's binary.
inline constexpr const char* kWorkerProgram = "velmar-smb-worker";

// Serves the worker's socket until the program closes it, then ends the process.
[[noreturn]] void run_worker();

// Call first thing in main(): when the process was started as an SMB worker, serves its socket
// and ends the process; otherwise answers false at once.
bool run_worker_if_requested();

}  // namespace velmar::smb
