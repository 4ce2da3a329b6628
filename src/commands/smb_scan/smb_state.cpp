#include "commands/smb_scan/smb_state.hpp"

namespace velmar::smb {
std::shared_ptr<SmbState> new_smb_state() { return std::make_shared<SmbState>(); }
}  // namespace velmar::smb
