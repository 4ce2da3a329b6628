/*
 * Gathers the handlers of the command areas into one table and checks it in both directions
 * against a fixed list of names. The table is built on first use and kept until the process ends;
 * program_commands hands out copies of it. The shared states are registered by a separate call, so
 * start-up code has to make both.
 */
#include "lib/dispatch.hpp"

#include "commands/player/local_player.hpp"
#include "commands/registry.hpp"
#include "commands/smb_scan/smb_state.hpp"
#include "commands/transfer/app_state.hpp"
#include "framework/app_handle.hpp"
#include "framework/launch_args.hpp"
#include "lib/app_error.hpp"

namespace velmar {

namespace {

// The order of the table; every name here is answered by the dispatcher.
const std::vector<std::string> kCommandNames = {
    "allow_folder", "get_launch_args", "get_local_interfaces", "play", "pause", "stop", "load", "load_next", "seek",
    "seek_index", "set_volume", "get_volume", "get_position", "set_playlist", "add_to_playlist", "get_playlist",
    "get_current_track", "get_transport_info", "set_amplify_settings", "get_amplify_settings", "scan_filesystem",
    "scan_smb_share", "check_smb_connectivity", "register_smb_credentials", "remove_smb_credentials", "start_smb_proxy",
    "stop_smb_proxy",
    "start_export_server", "stop_export_server", "notify_sync_ready", "notify_album_update", "start_ssdp_raw_scan",
    "process_query", "download_model", "check_model_status"};

void register_shell_commands(fw::CommandTable& table) {
  table.add("allow_folder", fw::sync_command([](const fw::CommandArgs& args, fw::AppHandle& app) -> Json {
              auto path = args.required<std::string>("path");
              // Only the scope's own failure is turned into an AppError with plain text. A missing
              // or mistyped path is raised before the try and passes through unchanged.
              try {
                app.fs_scope().allow_directory(path);
              } catch (const std::exception& e) {
                throw AppError(e.what());
              }
              return nullptr;
            }));
  table.add("get_launch_args", fw::sync_command([](const fw::CommandArgs&, fw::AppHandle&) -> Json {
              // Starting from an array means that no arguments give an empty list, not null.
              Json out = Json::array();
              for (auto& a : fw::launch_args()) out.push_back(a);
              return out;
            }));
}

const fw::CommandTable& table() {
  // A function-local static is built once even when threads race to the first call. If the builder
  // throws, nothing is stored and the next call tries again.
  static const fw::CommandTable t = [] {
    fw::CommandTable registered;
    register_shell_commands(registered);
    commands::register_ai_commands(registered);
    commands::register_player_commands(registered);
    commands::register_fs_scan_commands(registered);
    commands::register_smb_scan_commands(registered);
    commands::register_local_net_commands(registered);
    commands::register_transfer_commands(registered);
    commands::register_ssdp_raw_commands(registered);
    // A new command needs both a registration and an entry in kCommandNames. This loop catches a
    // handler without an entry, the next one an entry without a handler; either stops the table
    // from being built.
    for (const auto& name : registered.names()) {
      if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end())
        throw std::logic_error("command `" + name + "` is not in the dispatcher's table");
    }
    for (const auto& name : kCommandNames) {
      if (!registered.contains(name)) throw std::logic_error("command `" + name + "` has no handler");
    }
    return registered;
  }();
  return t;
}

}  // namespace

const std::vector<std::string>& program_command_names() { return kCommandNames; }

fw::CommandTable program_commands() { return table(); }

void manage_shared_states(fw::StateRegistry& states) {
  // Both start-up paths call this before they build the application or its handle, so the states
  // are in the registry by then.
  states.manage(std::make_shared<player::LocalPlayer>());
  states.manage(transfer::make_app_state());
  states.manage(smb::new_smb_state());
}

}  // namespace velmar
