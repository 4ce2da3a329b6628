// The export server's shared state: four slots, all empty at start.
#pragma once
#include <memory>
#include <mutex>

namespace velmar::transfer {

struct AppState {
  std::mutex mutex;
};

std::shared_ptr<AppState> make_app_state();

}  // namespace velmar::transfer
