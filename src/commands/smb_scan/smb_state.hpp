// The SMB side's shared state: credentials and one pool of logged-on sessions per library, the running proxy.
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

#include "framework/connection_budget.hpp"

namespace velmar::smb {

class SessionPool;
class ProxyServer;
class LookThread;

struct SmbCredentials {
  std::string host;
  std::string share;
  std::string username;  // empty: the guest and anonymous logons
  std::string password;  // never logged, never answered
  std::optional<std::uint16_t> port;
};

// Credentials whose share address ("\\host\share") was checked once, when they were read or
// stored. A record that fails the check is still stored: every logon with it is refused, saying why.
struct CheckedCredentials {
  SmbCredentials credentials;
  std::optional<std::string> address_error;  // why host and share do not form a share address
};

class CredentialsMap {
 public:
  void insert(const std::string& library_id, CheckedCredentials creds);
  bool remove(const std::string& library_id);
  std::optional<CheckedCredentials> find(const std::string& library_id) const;
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CheckedCredentials> map_;
};

// Each library's pool of logged-on sessions, made at its first proxy request.
class LibraryPools {
 public:
  std::shared_ptr<SessionPool> find(const std::string& library_id) const;
  void insert(const std::string& library_id, std::shared_ptr<SessionPool> pool);
  void remove(const std::string& library_id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<SessionPool>> map_;
};

// The connections the proxy holds at once. The program's own tag reader and player reach it from one
// address (the machine's own), a few connections each; a renderer holds one to three. Several
// renderers and the program streaming at once stay far below these.
inline constexpr fw::ConnectionBudget::Limits kProxyConnections{128, 32};

struct SmbState {
  std::shared_ptr<CredentialsMap> credentials = std::make_shared<CredentialsMap>();
  std::shared_ptr<LibraryPools> pools = std::make_shared<LibraryPools>();
  // Kept across restarts of the proxy, as the connections it accepted are served to their end.
  std::shared_ptr<fw::ConnectionBudget> connections = std::make_shared<fw::ConnectionBudget>(kProxyConnections);
  // The program's own thread for looks by name (new_smb_state sets it); without it every look runs
  // in a worker.
  std::shared_ptr<LookThread> looks;
  // Held for the whole of one start or stop, so they take turns.
  std::mutex server_mutex;
  std::shared_ptr<ProxyServer> server_task;
};

std::shared_ptr<SmbState> new_smb_state();

// Stores a record for a library and drops its pool, so the next request logs on anew with it.
// The two locks are taken one after the other.
void store_credentials(SmbState& state, const std::string& library_id, CheckedCredentials creds);

}  // namespace velmar::smb
