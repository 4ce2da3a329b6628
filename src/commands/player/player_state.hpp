// The local player's shared state: one per process, every field behind one lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "commands/player/audio_player.hpp"
#include "commands/player/state_lock.hpp"
#include "commands/player/track_item.hpp"
#include "commands/player/track_source.hpp"
#include "framework/env_millis.hpp"
#include "framework/runtime.hpp"
#include "wrappers/curl/http_get.hpp"

namespace velmar::player {

using Clock = std::chrono::steady_clock;

struct PlayerOptions {
  curl::HttpGetOptions http = default_http_options();

  // VELMAR_PLAYER_CONNECT_TIMEOUT_MS and VELMAR_PLAYER_STALL_TIMEOUT_MS replace the two bounds
  // (tests and slow networks); they are read once, when the state is created.
  static curl::HttpGetOptions default_http_options() {
    curl::HttpGetOptions o;
    o.connect_timeout = fw::env_millis("VELMAR_PLAYER_CONNECT_TIMEOUT_MS", std::chrono::seconds(10));
    // A server that accepts and then says nothing is given up on rather than waited for forever.
    o.stall_timeout = fw::env_millis("VELMAR_PLAYER_STALL_TIMEOUT_MS", std::chrono::seconds(30));
    return o;
  }

};

struct AudioPlayerState : std::enable_shared_from_this<AudioPlayerState> {
  explicit AudioPlayerState(PlayerOptions opts = {}) : options(std::move(opts)) {}

  const PlayerOptions options;
  StateLock lock;

  std::vector<TrackItem> playlist;
  std::size_t current_index = 0;
  // The output device and the queue playing on it (one object: the player owns its device).
  std::shared_ptr<AudioPlayer> player;
  Duration position{0};
  std::optional<Duration> duration;
  std::optional<Clock::time_point> started_at;
  std::optional<Duration> next_duration;
  std::size_t queued_count = 0;
  float amplify_db = 0.0f;
  float amplify_normalized = 1.0f;
  bool paused = false;
  bool seekable = false;

  // Following the playlist past the queued track.
  std::uint64_t finished_seen = 0;                    // player's finished count already taken into account
  std::deque<std::optional<Duration>> queued_behind;  // lengths of the sources queued behind the current one
  bool current_sounding = false;                      // the player holds a source of the current entry
  std::uint64_t generation = 0;                       // bumped by every change that makes queued work stale
  bool follow_playlist = false;                       // false after a load by path, outside the playlist
  int loads_in_progress = 0;                          // playlist commands still loading
  bool refill_in_flight = false;
  std::optional<std::pair<std::uint64_t, std::size_t>> refill_failed;  // (generation, index) that did not load
  fw::Runtime* runtime = nullptr;
};

}  // namespace velmar::player
