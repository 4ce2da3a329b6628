#include <cstdlib>

#include "commands/local_net/local_addresses.hpp"
#include "commands/registry.hpp"
#include "commands/smb_scan/smb_connectivity.hpp"
#include "commands/smb_scan/smb_proxy.hpp"
#include "commands/smb_scan/smb_session.hpp"
#include "commands/smb_scan/worker_client.hpp"
#include "framework/app_handle.hpp"
#include "framework/log.hpp"
#include "framework/utf8.hpp"

namespace velmar::commands {

namespace {

using smb::SmbCredentials;
using smb::SmbState;

// The library's address and login, read in the order the two commands declare them.
struct LibraryLogin {
  std::string library_id;
  SmbCredentials creds;
};

LibraryLogin library_credentials(const fw::CommandArgs& args) {
  auto library_id = args.required<std::string>("libraryId");
  SmbCredentials creds;
  creds.host = args.required<std::string>("host");
  creds.port = args.optional<std::uint16_t>("port");
  creds.share = args.required<std::string>("share");
  creds.username = args.required<std::string>("username");
  creds.password = args.required<std::string>("password");
  return {std::move(library_id), std::move(creds)};
}

// Logs on, walks the share and logs off again: the session ends with the walk.
boost::asio::awaitable<Json> walk_share(smb::CheckedCredentials creds) {
  auto worker = co_await smb::connect_smb(std::move(creds));
  try {
    smb::Scanned scanned = co_await worker->scan();
    co_return std::move(scanned.folders);
  } catch (const smb::WorkerGone& e) {
    throw make_app_error(std::string("Directory entry error: ") + e.what(), smb::kErrorContext);
  } catch (const smb::WorkerRefusal& e) {
    throw make_app_error(e.what(), smb::kErrorContext);
  }
}

boost::asio::awaitable<Json> scan_smb_share(fw::CommandArgs args, fw::AppHandle& app) {
  LibraryLogin login = library_credentials(args);
  auto state = app.state<SmbState>(args, "state");
  smb::CheckedCredentials checked = smb::check_credentials(std::move(login.creds));
  Json result = Json::object();
  result["folders"] = co_await walk_share(checked);
  smb::store_credentials(*state, login.library_id, std::move(checked));
  co_return result;
}

boost::asio::awaitable<Json> check_smb_connectivity(fw::CommandArgs args, fw::AppHandle&) {
  SmbCredentials creds;
  creds.host = args.required<std::string>("host");
  creds.share = args.required<std::string>("share");
  creds.port = args.optional<std::uint16_t>("port");
  creds.username = args.optional<std::string>("username").value_or("");
  creds.password = args.optional<std::string>("password").value_or("");
  const bool supplied = !creds.username.empty();
  if (!supplied) creds.password.clear();
  smb::CheckedCredentials checked = smb::check_credentials(std::move(creds));
  // A refused logon is this command's answer, not its failure.
  std::string refusal;
  try {
    auto worker = co_await smb::connect_smb(std::move(checked));
    worker.reset();
    co_return smb::connectivity_ok(supplied ? "authenticated" : "anonymous").to_json();
  } catch (const AppError& e) {
    refusal = e.message;
  }
  auto cls = smb::classify_smb_error(refusal);
  if (!supplied && cls == "credentials_required") co_return smb::connectivity_ok("credentials_required").to_json();
  co_return smb::connectivity_error(cls).to_json();
}

boost::asio::awaitable<Json> register_smb_credentials(fw::CommandArgs args, fw::AppHandle& app) {
  LibraryLogin login = library_credentials(args);
  auto state = app.state<SmbState>(args, "state");
  log::debug(smb::kLogTarget, "SMB PROXY | Register | library_id={} share={}", login.library_id, login.creds.share);
  smb::store_credentials(*state, login.library_id, smb::check_credentials(std::move(login.creds)));
  co_return nullptr;
}

// The interface calls this when an SMB library is deleted: its record, its cached session and so
// its files on the proxy go away. Answers whether a record was stored.
boost::asio::awaitable<Json> remove_smb_credentials(fw::CommandArgs args, fw::AppHandle& app) {
  auto library_id = args.required<std::string>("libraryId");
  auto state = app.state<SmbState>(args, "state");
  log::debug(smb::kLogTarget, "SMB PROXY | Remove | library_id={}", library_id);
  bool had = state->credentials->remove(library_id);
  state->pools->remove(library_id);
  co_return had;
}

std::string proxy_port_text() {
  const char* env = std::getenv("SMB_PROXY_PORT");
  if (!env) return "41236";
  std::string text = env;
  // Text that is not valid UTF-8 counts as unset.
  if (!fw::is_valid_utf8(text)) return "41236";
  return text;
}

// The address the proxy is reached at from the network; throws the SMB area's error without one.
std::string lan_address() {
  try {
    return local_net::pick_lan_address();
  } catch (const local_net::AddressFailure& e) {
    throw make_app_error("Failed to get LAN IP: " + e.message, smb::kErrorContext);
  }
}

boost::asio::awaitable<Json> start_smb_proxy(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<SmbState>(args, "state");
  // Nothing below awaits: the slot's lock is held through the whole start, so starts and stops
  // take turns.
  std::lock_guard lock(state->server_mutex);
  const std::string port = proxy_port_text();
  if (state->server_task) co_return "http://" + lan_address() + ":" + port;
  auto server = smb::bind_proxy(smb::proxy_executor(), port);
  std::string lan;
  try {
    lan = lan_address();
  } catch (const AppError&) {
    server->stop();  // the port goes free again
    throw;
  }
  smb::serve_smb_proxy(server, smb::SmbProxyState{state->credentials, state->pools, state->looks},
                       state->connections);
  state->server_task = std::move(server);
  co_return "http://" + lan + ":" + port;
}

boost::asio::awaitable<Json> stop_smb_proxy(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<SmbState>(args, "state");
  std::lock_guard lock(state->server_mutex);
  auto server = std::move(state->server_task);
  state->server_task.reset();
  if (!server) co_return false;
  server->stop();
  co_return true;
}

}  // namespace

void register_smb_scan_commands(fw::CommandTable& table) {
  table.add("scan_smb_share", fw::task_command(scan_smb_share));
  table.add("check_smb_connectivity", fw::task_command(check_smb_connectivity));
  table.add("register_smb_credentials", fw::task_command(register_smb_credentials));
  table.add("remove_smb_credentials", fw::task_command(remove_smb_credentials));
  table.add("start_smb_proxy", fw::task_command(start_smb_proxy));
  table.add("stop_smb_proxy", fw::task_command(stop_smb_proxy));
}

}  // namespace velmar::commands
