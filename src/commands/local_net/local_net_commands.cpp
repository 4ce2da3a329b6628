#include "commands/local_net/local_addresses.hpp"
#include "commands/registry.hpp"

namespace velmar::commands {

// Answered within the dispatcher's call: one netlink dump, no task.
void register_local_net_commands(fw::CommandTable& table) {
  table.add("get_local_interfaces", fw::sync_command([](const fw::CommandArgs&, fw::AppHandle&) -> Json {
              Json out = Json::array();
              for (const auto& a : local_net::list_local_addresses()) out.push_back(a.text());
              return out;
            }));
}

}  // namespace velmar::commands
