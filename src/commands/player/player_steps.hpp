// The steps every player command is built from. The state's lock is never held while a track
// downloads or its decoder opens.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "commands/player/player_state.hpp"

namespace velmar::player {

using boost::asio::awaitable;

// Makes the track the one that plays, from its start, not paused.
awaitable<void> load_track(std::shared_ptr<AudioPlayerState> st, fw::Runtime& rt, std::string path, std::string id);
// Which playlist entry a queued track is, as the playlist stood when the command copied it.
struct PlaylistSlot {
  std::size_t index = 0;
  std::uint64_t generation = 0;
};

// Puts the track behind whatever the player holds. A playlist command names the entry it queues:
// when the current entry ended while this track loaded, the track is the current one, not a next.
awaitable<void> queue_next_track(std::shared_ptr<AudioPlayerState> st, fw::Runtime& rt, std::string path,
                                 std::string id, std::optional<PlaylistSlot> slot = std::nullopt);
void pause_playback(AudioPlayerState& st);
void stop_playback(AudioPlayerState& st);

// Lock held: takes note of the sources that ended since the last look.
void advance_if_finished(AudioPlayerState& st);
// Lock held: the playlist position that should be loaded next to keep playing, if any.
std::optional<std::size_t> refill_target(const AudioPlayerState& st);
// Loads what refill_target names, in the background on the state's runtime.
void schedule_refill(const std::shared_ptr<AudioPlayerState>& st);

// Marks a playlist command as loading until it goes out of scope; then the playlist is followed again.
class PlaylistLoadScope {
 public:
  explicit PlaylistLoadScope(std::shared_ptr<AudioPlayerState> st) : st_(std::move(st)) {}
  ~PlaylistLoadScope();
  PlaylistLoadScope(const PlaylistLoadScope&) = delete;
  PlaylistLoadScope& operator=(const PlaylistLoadScope&) = delete;

 private:
  std::shared_ptr<AudioPlayerState> st_;
};

double seconds(Duration d);

}  // namespace velmar::player
