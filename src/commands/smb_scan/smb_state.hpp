// The SMB side's shared state: credentials and connected clients per library, the running proxy.
#pragma once
#include <memory>
#include <mutex>

namespace velmar::smb {

struct SmbState {
  std::mutex mutex;
};

std::shared_ptr<SmbState> new_smb_state();

}  // namespace velmar::smb
