#include "commands/registry.hpp"

namespace velmar::commands {

// Not built yet: the dispatcher answers these names as unavailable.
void register_transfer_commands(fw::CommandTable&) {}

}  // namespace velmar::commands
