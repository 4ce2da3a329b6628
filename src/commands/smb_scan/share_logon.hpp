// Logging on to a share in the program's attempt order, wherever libsmbclient runs: in an SMB
// worker process, and on the program's own look thread (look_thread.hpp).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "commands/smb_scan/worker_protocol.hpp"
#include "wrappers/smbclient/smb_client.hpp"

namespace velmar::smb {

struct ShareLogon {
  std::unique_ptr<smbclient::Share> share;  // null when every attempt failed
  std::string failure;                      // then why, as the program answers it
  std::vector<std::string> log;             // the attempts' lines, for the program's debug log
};

// The given user alone, or Guest, anonymous and the empty user name in turn. Never throws.
ShareLogon log_on_share(const ConnectRequest& request);

// A file's state as the protocol carries it.
FileState protocol_state(const smbclient::Share::FileState& state);

}  // namespace velmar::smb
