/*
 * Creates a fresh AppState, jointly owned by whoever holds the pointer.
 */
#include "commands/transfer/app_state.hpp"

namespace velmar::transfer {
std::shared_ptr<AppState> make_app_state() { return std::make_shared<AppState>(); }
}  // namespace velmar::transfer
