// The program's command table: the one table of commands the interface can reach by name, handed
// to the framework's invoker as a value.
#pragma once
#include <string>
#include <vector>

#include "framework/command.hpp"
#include "framework/state_registry.hpp"

namespace velmar {

// Every command of the program, checked against the names below when it is first built.
fw::CommandTable program_commands();

// Every name of the table, in table order.
const std::vector<std::string>& program_command_names();

// The three shared states with their initial values, in registration order.
void manage_shared_states(fw::StateRegistry& states);

}  // namespace velmar
