// The export server's four commands: start and stop it, and hand the interface's answers back to
// the requests that wait for them.
#include <filesystem>

#include "commands/local_net/local_addresses.hpp"
#include "commands/registry.hpp"
#include "commands/transfer/app_state.hpp"
#include "commands/transfer/export_server.hpp"
#include "commands/transfer/msearch_responder.hpp"
#include "commands/transfer/random_ids.hpp"
#include "framework/app_handle.hpp"
#include "lib/app_error.hpp"

namespace velmar::commands {

namespace {

using transfer::AppState;

// The one document the server may hand out: the sync document below the local data folder.
bool is_sync_document(const fw::AppHandle& app, const std::string& full_path) {
  const auto expected = (app.paths().local_data / "exports" / "sync-database.json").lexically_normal();
  return std::filesystem::path(full_path).lexically_normal() == expected;
}

boost::asio::awaitable<Json> start_export_server(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<AppState>(args, "state");
  const auto full_path = args.required<std::string>("fullPath");
  if (full_path.empty() || full_path.front() != '/') throw AppError("Provided path is not absolute");
  if (!is_sync_document(app, full_path)) throw AppError("Provided path is not the sync document");

  const std::string address = local_net::primary_local_ip();
  const std::string uuid = transfer::new_uuid_v4();
  const std::string code = transfer::new_pairing_code();

  transfer::ExportRouteState routes;
  routes.app = &app;
  routes.full_path = full_path;
  routes.sync_ready_tx = state->sync_ready_tx;
  routes.album_update_tx = state->album_update_tx;
  routes.code = code;
  routes.code_guard = state->code_guard;

  // A running server keeps the port: this start then changes nothing, and its code is dropped.
  auto listener = transfer::bind_export_listener(app.runtime().executor(), transfer::kExportPort);
  auto server = transfer::serve_export_server(std::move(listener), std::move(routes), state->connections);
  // Whatever handle was here belongs to a server that has ended: the bind succeeded.
  if (!state->server_handle.swap(server)) throw AppError("Failed to lock handle");

  auto responder =
      transfer::start_msearch_responder(app.runtime().executor(), address, transfer::kExportPort, uuid);
  if (!state->msearch_handle.swap(responder)) throw AppError("Failed to lock msearch handle");
  // The new responder already answers; the old one goes now.
  if (responder) co_await responder->cancel();

  Json info = Json::object();
  info["code"] = code;
  info["url"] = "http://" + address + ":" + std::to_string(transfer::kExportPort) + "/download/db";
  co_return info.dump();
}

boost::asio::awaitable<Json> stop_export_server(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<AppState>(args, "state");
  std::shared_ptr<transfer::ServiceTask> responder, server;
  if (!state->msearch_handle.swap(responder)) throw AppError("Failed to lock msearch handle");
  if (responder) co_await responder->cancel();
  if (!state->server_handle.swap(server)) throw AppError("Failed to lock state");
  // Awaited, so the port is free by the time the answer arrives and a start at once binds.
  if (server) co_await server->cancel();
  co_return nullptr;
}

boost::asio::awaitable<Json> notify_sync_ready(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<AppState>(args, "state");
  std::optional<transfer::OneShotSender<transfer::Ready>> sender;
  if (!state->sync_ready_tx->swap(sender)) throw AppError("Failed to lock sync_ready_tx");
  if (sender) sender->send(transfer::Ready{});
  co_return nullptr;
}

// An answer that names an album completes only the update of that album; one that names none
// completes whichever update waits. "invalid" says what is wrong with a record that was not stored.
boost::asio::awaitable<Json> notify_album_update(fw::CommandArgs args, fw::AppHandle& app) {
  auto state = app.state<AppState>(args, "state");
  const bool found = args.required<bool>("found");
  const auto album_id = args.optional<std::string>("albumId");
  auto invalid = args.optional<std::string>("invalid");
  std::optional<transfer::PendingAlbumUpdate> pending;
  auto names_another = [&](const std::optional<transfer::PendingAlbumUpdate>& waiting) {
    return album_id && waiting && waiting->album_id != album_id;
  };
  if (!state->album_update_tx->take_unless(pending, names_another)) throw AppError("Failed to lock album_update_tx");
  if (pending) pending->sender.send(transfer::AlbumUpdateAnswer{found, std::move(invalid)});
  co_return nullptr;
}

}  // namespace

void register_transfer_commands(fw::CommandTable& table) {
  table.add("start_export_server", fw::task_command(start_export_server));
  table.add("stop_export_server", fw::task_command(stop_export_server));
  table.add("notify_sync_ready", fw::task_command(notify_sync_ready));
  table.add("notify_album_update", fw::task_command(notify_album_update));
}

}  // namespace velmar::commands
