// The SMB side's shared state: credentials and one connected client per library, the running proxy.
// The two maps are held for one lookup, copy, insert or removal at a time, never across I/O and
// never both at once; nothing in them is ever written to disk.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmar::smb {

class WorkerClient;
class SessionPool;
class ProxyServer;

struct SmbCredentials {
  std::string host;
  std::string share;
  std::string username;  // empty: the guest and anonymous logons
  std::string password;  // never logged, never answered
  std::optional<std::uint16_t> port;
};

// A logged-on session of one library's share (a worker process holding it).
using SmbClient = std::shared_ptr<WorkerClient>;
// The cached client of a library: its logged-on sessions, one per request at a time.
using CachedClient = std::shared_ptr<SessionPool>;

class CredentialsMap {
 public:
  void insert(const std::string& library_id, SmbCredentials creds);
  bool remove(const std::string& library_id);
  std::optional<SmbCredentials> find(const std::string& library_id) const;
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SmbCredentials> map_;
};

class ClientCache {
 public:
  CachedClient find(const std::string& library_id) const;
  void insert(const std::string& library_id, CachedClient client);
  void remove(const std::string& library_id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedClient> map_;
};

struct SmbState {
  std::shared_ptr<CredentialsMap> credentials = std::make_shared<CredentialsMap>();
  std::shared_ptr<ClientCache> clients = std::make_shared<ClientCache>();
  // Held for the whole of one start or stop, so they take turns.
  std::mutex server_mutex;
  std::shared_ptr<ProxyServer> server_task;
};

std::shared_ptr<SmbState> new_smb_state();

// Stores a record for a library and drops its cached client, so the next request connects anew
// with it. The two locks are taken one after the other.
void store_credentials(SmbState& state, const std::string& library_id, SmbCredentials creds);

}  // namespace velmar::smb
