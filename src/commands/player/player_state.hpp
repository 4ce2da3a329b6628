// The local player's shared state (one per process).
#pragma once
#include <mutex>

namespace velmar::player {

struct AudioPlayerState {
  std::mutex mutex;
};

}  // namespace velmar::player
