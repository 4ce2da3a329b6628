// The program's command dispatcher: the one table of commands the interface can reach by name.
#pragma once
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/command.hpp"
#include "framework/state_registry.hpp"

namespace velmar {

// Answers true when the name is one of the program's commands (the call is then answered, now or
// when its task ends); false leaves the call to the framework, which answers it as missing.
bool dispatch_command(fw::Invoke& call, fw::AppHandle& app);

// Every name of the table, in table order.
const std::vector<std::string>& program_command_names();

// The three shared states with their initial values, in registration order.
void manage_shared_states(fw::StateRegistry& states);

// The arguments the process was started with, the program's path first (read anew each call).
std::vector<std::string> get_launch_args();

}  // namespace velmar
