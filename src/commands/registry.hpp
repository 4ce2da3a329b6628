// Each command group adds its handlers to the program's table under the names the interface uses.
#pragma once
#include "framework/command.hpp"

namespace velmar::commands {

void register_ai_commands(fw::CommandTable& table);
void register_player_commands(fw::CommandTable& table);
void register_fs_scan_commands(fw::CommandTable& table);
void register_smb_scan_commands(fw::CommandTable& table);
void register_local_net_commands(fw::CommandTable& table);
void register_transfer_commands(fw::CommandTable& table);
void register_ssdp_raw_commands(fw::CommandTable& table);

}  // namespace velmar::commands
