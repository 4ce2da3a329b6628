/*
 * Holds each library's credentials and session pool in two maps, each behind its own mutex.
 * Lookups return copies, of the record or of the pool's shared_ptr, so callers use them with no
 * lock held. A pool taken out of its map lives on until its last holder lets go.
 */
#include "commands/smb_scan/smb_state.hpp"

#include "commands/smb_scan/look_thread.hpp"
#include "commands/smb_scan/session_pool.hpp"
#include "commands/smb_scan/worker_client.hpp"

namespace velmar::smb {

void CredentialsMap::insert(const std::string& library_id, CheckedCredentials creds) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(library_id, std::move(creds));
}

bool CredentialsMap::remove(const std::string& library_id) {
  std::lock_guard lock(mutex_);
  return map_.erase(library_id) > 0;
}

std::optional<CheckedCredentials> CredentialsMap::find(const std::string& library_id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(library_id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> CredentialsMap::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // A snapshot in no particular order; an id may be gone by the time the caller looks it up.
  for (const auto& [id, c] : map_) out.push_back(id);
  return out;
}

std::shared_ptr<SessionPool> LibraryPools::find(const std::string& library_id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(library_id);
  return it == map_.end() ? nullptr : it->second;
}

void LibraryPools::insert(const std::string& library_id, std::shared_ptr<SessionPool> pool) {
  std::shared_ptr<SessionPool> replaced;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = map_.find(library_id);
  if (it != map_.end()) replaced = std::exchange(it->second, std::move(pool));
  else map_.emplace(library_id, std::move(pool));
}

void LibraryPools::remove(const std::string& library_id) {
  // Declared before the lock because locals are destroyed in reverse: the mutex is free again
  // before a last reference can run the pool's destructor.
  std::shared_ptr<SessionPool> removed;
  std::lock_guard lock(mutex_);
  auto it = map_.find(library_id);
  if (it == map_.end()) return;
  removed = std::move(it->second);
  map_.erase(it);
}

std::shared_ptr<SmbState> new_smb_state() {
  auto state = std::make_shared<SmbState>();
  state->looks = LookThread::of_process();
  return state;
}

void store_credentials(SmbState& state, const std::string& library_id, CheckedCredentials creds) {
  state.credentials->insert(library_id, std::move(creds));
  // Must follow the insert: the other way round, a request in between could pool sessions under
  // the old record.
  state.pools->remove(library_id);
}

}  // namespace velmar::smb
