// SMB work runs in worker processes of the program's own binary: libsmbclient is not safe across
// threads, and a process per library keeps a hanging server from holding up any other library.
#pragma once

namespace velmar::smb {

// Call first thing in main(): when the process was started as an SMB worker, serves its socket
// and ends the process; otherwise answers false at once.
bool run_worker_if_requested();

}  // namespace velmar::smb
