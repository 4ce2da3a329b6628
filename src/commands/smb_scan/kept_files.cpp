// The files an SMB worker keeps open for a moment after a request is done with them.
#include "commands/smb_scan/kept_files.hpp"

#include <algorithm>

namespace velmar::smb {

std::optional<smbclient::Share::OpenFile> KeptFiles::take(smbclient::Share& share, const std::string& path,
                                                          bool check) {
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.path == path; });
  if (it == kept_.end()) return std::nullopt;
  Kept kept = std::move(*it);
  kept_.erase(it);
  if (Clock::now() < kept.until) {
    if (!check) return kept.file;
    try {
      if (share.state_of(path) == kept.file.state) return kept.file;
    } catch (const smbclient::Error&) {  // gone or unreadable: the open that follows says why
    }
  }
  share.close(kept.file.handle);
  return std::nullopt;
}

void KeptFiles::keep(smbclient::Share& share, std::string path, smbclient::Share::OpenFile file) {
  auto same = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.path == path; });
  if (same != kept_.end()) {
    share.close(same->file.handle);
    kept_.erase(same);
  }
  if (kept_.size() >= kMaxKept) {
    share.close(kept_.front().file.handle);
    kept_.erase(kept_.begin());
  }
  kept_.push_back(Kept{std::move(path), file, Clock::now() + kKeepFor});
}

std::optional<KeptFiles::Clock::duration> KeptFiles::close_expired(smbclient::Share& share) {
  const auto now = Clock::now();
  std::erase_if(kept_, [&](const Kept& k) {
    if (k.until > now) return false;
    share.close(k.file.handle);
    return true;
  });
  if (kept_.empty()) return std::nullopt;
  // Kept in the order they came, each for the same time: the first is due first.
  return kept_.front().until - now;
}

}  // namespace velmar::smb
