// The local player, one per process: the playlist, the queue of sources on the output device, the
// clock of the current track and the amplification. Every field sits behind one lock, and the
// steps that run under it are methods of the guard that lock() returns, so the compiler says what
// runs locked. The lock is never held while a track downloads, its decoder opens or the output
// thread applies a seek. Each command is one method.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/player/audio_player.hpp"
#include "commands/player/state_lock.hpp"
#include "commands/player/track_item.hpp"
#include "commands/player/track_source.hpp"
#include "framework/app_handle.hpp"
#include "framework/env_millis.hpp"
#include "framework/runtime.hpp"
#include "wrappers/curl/http_get.hpp"

namespace velmar::player {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// The event that tells the interface a playlist entry was passed over because it could not be
// loaded: {"index", "id", "title", "error"}, once for each time the player skips it.
inline constexpr const char* kSkippedEvent = "player-track-skipped";

struct PlayerOptions {
  curl::HttpGetOptions http = default_http_options();

  // VELMAR_PLAYER_CONNECT_TIMEOUT_MS, VELMAR_PLAYER_STALL_TIMEOUT_MS, VELMAR_PLAYER_DOWNLOAD_TIMEOUT_MS
  // and VELMAR_PLAYER_MAX_TRACK_MIB replace the bounds (tests and unusual set-ups); they are read
  // once, when the player is created.
  static curl::HttpGetOptions default_http_options() {
    curl::HttpGetOptions o;
    o.connect_timeout = fw::env_millis("VELMAR_PLAYER_CONNECT_TIMEOUT_MS", std::chrono::seconds(10));
    // A server that accepts and then says nothing is given up on rather than waited for forever.
    o.stall_timeout = fw::env_millis("VELMAR_PLAYER_STALL_TIMEOUT_MS", std::chrono::seconds(30));
    // A body that trickles for ever would hold the command (and the queue behind it) for ever.
    o.total_timeout = fw::env_millis("VELMAR_PLAYER_DOWNLOAD_TIMEOUT_MS", std::chrono::minutes(10));
    // A track is held whole in memory: a whole CD in one FLAC file, or half an hour of 24-bit
    // 96 kHz FLAC, stays below this, while a body that never ends is refused before it takes the
    // memory.
    o.max_body_bytes = fw::env_whole("VELMAR_PLAYER_MAX_TRACK_MIB", 512, 1 << 20) << 20;
    return o;
  }
};

// Which playlist entry a queued track is, as the playlist stood when the command copied it.
struct PlaylistSlot {
  std::size_t index = 0;
  std::uint64_t generation = 0;
};

struct CurrentTrack {
  std::optional<TrackItem> track;
  std::int64_t index = -1;  // -1: no entry is current
};

struct PlayerPosition {
  Duration position{0};
  std::optional<Duration> duration;
};

struct AmplifySettings {
  float db = 0.0f;
  float normalized = 1.0f;
};

class LocalPlayer : public std::enable_shared_from_this<LocalPlayer> {
 public:
  class Locked;

  explicit LocalPlayer(PlayerOptions options = {});

  // Entries that cannot be loaded are skipped: the playlist commands and the player going on by
  // itself play the next entry that loads instead, log the failure and tell the interface once it
  // is passed over (kSkippedEvent). When no entry from the chosen one on loads, playback stops and
  // the command answers the first failure.

  // Replaces the playlist and plays the entry at index from its start (held paused without
  // auto_play: it then sounds nothing until play), with the entry after it queued behind; an
  // index past the end stops.
  awaitable<void> set_playlist(std::vector<TrackItem> tracks, std::size_t index, bool auto_play, fw::AppHandle& app);
  // Appends to the playlist. While the current entry sounds and nothing follows it, the first new
  // entry is queued behind it; a stopped or finished playlist stays silent.
  awaitable<void> add_to_playlist(std::vector<TrackItem> tracks, fw::AppHandle& app);
  std::vector<TrackItem> playlist();
  CurrentTrack current_track();
  // Plays the entry at index with the next one queued behind; "Index out of bounds" past the end.
  awaitable<void> seek_index(std::size_t index, fw::AppHandle& app);
  // A track by path plays outside the playlist: nothing of the playlist is queued behind it.
  awaitable<void> load(std::string path, fw::AppHandle& app);
  // Queues a track by path behind whatever plays, outside the playlist.
  awaitable<void> load_next(std::string path, fw::AppHandle& app);
  // Resumes a paused track; on a stopped or finished player it loads the current entry again and
  // plays it from its start. Refuses when there is no entry to play.
  awaitable<void> play(fw::AppHandle& app);
  void pause();
  void stop();
  // Moves the current track to a time (its end at the most); the wait for the output thread runs on
  // the blocking pool, without the lock. While the current entry is still loading, the seek is
  // meant for it: it starts at that time.
  awaitable<void> seek(double seconds, fw::Runtime& rt);
  PlayerPosition position();
  // "PLAYING", "PAUSED" or "STOPPED".
  const char* transport_state();
  // A share of full scale, 0 to 100.
  void set_volume(float volume);
  float volume();
  void set_amplify(AmplifySettings settings);
  AmplifySettings amplify();

  // The lock, refused with the poisoned-lock failure once a task failed while holding it.
  Locked lock();
  // For work that must not throw (background continuations): nothing when poisoned.
  std::optional<Locked> try_lock();

 private:
  class LoadScope;

  // read(locked) under the lock, once the sources that ended have been taken note of; a gap that
  // left in the playlist is filled in the background.
  template <class Read>
  auto after_advance(Read read);

  // Download and decoder opening of a track, on the blocking pool.
  awaitable<DecodedTrack> prepare(fw::Runtime& rt, std::string path, AmplifySettings settings, bool log_load);
  // The same for a playlist entry, whose failure is passed over rather than thrown.
  struct Prepared {
    DecodedTrack track;
    std::string error;  // empty when the track loaded
  };
  awaitable<Prepared> prepare_entry(fw::Runtime& rt, std::string path, AmplifySettings settings, bool log_load);
  // A track by path that plays from its start, not paused, unless a later command changed the
  // playlist, its position or stopped the player while it loaded (generation is the one its
  // command set): then it is dropped.
  awaitable<void> load_track(fw::AppHandle& app, std::string path, std::uint64_t generation);
  // The playlist command's current entry: the first one from `from` on that loads plays from its
  // start (or where a seek asked meanwhile), held paused when `paused`. Answers whether it plays
  // (false: a later command took over); throws the first failure when none loads, after stopping
  // the player.
  awaitable<bool> start_current(fw::AppHandle& app, std::size_t from, std::uint64_t generation, bool paused);
  // The entry after the one that sounds is queued behind it (entries that fail are passed over).
  awaitable<void> queue_following(fw::AppHandle& app, std::uint64_t generation);
  // Puts a track by path behind whatever the output holds, outside the playlist.
  awaitable<void> queue_track(fw::AppHandle& app, std::string path);
  // Loads what the playlist needs next to keep playing, in the background on the runtime.
  void schedule_refill();
  static awaitable<void> refill(std::weak_ptr<LocalPlayer> weak);

  const PlayerOptions options_;
  StateLock lock_;

  // Everything below is read and written only through a Locked.
  std::vector<TrackItem> playlist_;
  std::size_t current_index_ = 0;
  // The output device and the queue playing on it (one object: the player owns its device).
  std::shared_ptr<AudioPlayer> output_;
  // The clock of the current track: position_ at started_at_ (nothing while paused or stopped).
  Duration position_{0};
  std::optional<Duration> duration_;
  std::optional<Clock::time_point> started_at_;
  AmplifySettings amplify_;
  bool paused_ = false;
  bool seekable_ = false;
  std::uint64_t seek_serial_ = 0;  // bumped by every seek, so that only the latest one sets the clock
  std::uint64_t clock_serial_ = 0;  // bumped whenever the clock starts over or stops
  // The generation whose command is loading the current entry (none once it started), and where a
  // seek asked meanwhile wants it to start.
  std::optional<std::uint64_t> loading_current_;
  std::optional<Duration> start_at_;

  // Following the playlist past the queued track.
  struct Queued {
    std::optional<std::size_t> index;  // the playlist entry it is; none for a track queued by path
    std::optional<Duration> duration;
  };
  std::uint64_t finished_seen_ = 0;  // output's finished count already taken into account
  std::deque<Queued> queued_behind_;  // the sources queued behind the current one
  bool current_sounding_ = false;     // the output holds a source of the current entry
  std::uint64_t generation_ = 0;      // bumped by every change that makes queued work stale
  bool follow_playlist_ = false;      // false after a load by path, outside the playlist
  // The playlist ran out (past its end, or no entry after the last one loaded): nothing sounds and
  // nothing starts by itself until a command plays again.
  bool ended_ = false;
  int loads_in_progress_ = 0;          // playlist commands still loading
  bool refill_in_flight_ = false;
  std::map<std::size_t, std::string> failed_;  // entries that did not load in this generation, and why
  fw::AppHandle* app_ = nullptr;  // where background refills run and events go; set by the first load
};

// The player with its lock held; every lock-held step is one of its methods. A step that refuses
// its command lets go of the lock before it throws, so a refusal never poisons the lock.
class LocalPlayer::Locked {
 public:
  // Takes the lock whatever its state; LocalPlayer::lock() is the checked way in.
  explicit Locked(LocalPlayer& player) : Locked(player, std::make_unique<StateLock::Guard>(player.lock_)) {}
  Locked(Locked&&) noexcept = default;

  const std::vector<TrackItem>& playlist() const { return p().playlist_; }
  bool has_output() const { return static_cast<bool>(p().output_); }
  AmplifySettings amplify() const { return p().amplify_; }
  void set_amplify(AmplifySettings settings);
  // Remembers where background refills run and events go; answers the settings a load uses.
  AmplifySettings settings_for_load(fw::AppHandle& app);
  // Where background refills run; none before the first load.
  fw::AppHandle* app() const { return p().app_; }

  // Takes note of the sources that ended since the last look.
  void advance_if_finished();
  // The playlist position that should be loaded next to keep playing, if any.
  std::optional<std::size_t> refill_target() const;
  // advance_if_finished(), then whether that left a gap for a refill to fill.
  bool advance_and_check();

  // A background refill: the entry it loads, as the playlist stood when it began.
  struct Refill {
    TrackItem item;
    std::size_t target = 0;
    std::uint64_t generation = 0;
    AmplifySettings settings;
    fw::AppHandle* app = nullptr;
  };
  // After advance_if_finished(), the entry due next, marked as loading; nothing when none is due.
  std::optional<Refill> begin_refill();
  // The refill's track has loaded (error empty) or failed: it plays or is queued when the playlist
  // still wants it. Answers whether another round may be due.
  bool finish_refill(const Refill& refill, DecodedTrack track, const std::string& error);

  // The playlist commands' first steps: whether to start the entry at index, or to queue the one
  // after what sounds, for the playlist's state this command set up.
  struct PlaylistLoad {
    bool start = false;
    bool queue_next = false;
    std::size_t index = 0;
    std::uint64_t generation = 0;
  };
  // Nothing to start when index is past the end.
  PlaylistLoad replace_playlist(std::vector<TrackItem> tracks, std::size_t index);
  PlaylistLoad append_to_playlist(std::vector<TrackItem> tracks);
  // Refuses an index past the end.
  PlaylistLoad move_to_index(std::size_t index);
  // play(): resumes what the output holds when paused, leaves a playing or starting track alone,
  // and otherwise starts the current entry again; refuses when there is none.
  PlaylistLoad play_or_restart();

  // One try at loading a playlist entry: the entry as it stands now, with the settings of now.
  struct Attempt {
    TrackItem item;
    std::size_t index = 0;
    AmplifySettings settings;
  };
  // The entry at index, unless the command's generation is stale or index is past the end.
  std::optional<Attempt> attempt_at(std::size_t index, std::uint64_t generation) const;
  // The entry to queue behind the one that sounds: the first after it that has not failed, when
  // nothing is queued yet.
  std::optional<Attempt> next_attempt(std::uint64_t generation) const;
  // The entry did not load: logged and remembered for the generation. False when it is stale.
  bool note_failure(std::size_t index, std::uint64_t generation, const std::string& error);
  // Tells the interface the entry was passed over.
  void announce_skip(std::size_t index);
  // The loaded entry becomes the current one and sounds from its start (or where a seek asked
  // while the chosen entry loaded, when it is that entry); paused, it sounds nothing until play.
  void start_entry(std::size_t index, DecodedTrack track, bool paused, bool chosen);
  // No entry from index on loaded: what sounded stops, the playlist stays at index, and nothing
  // starts by itself until a command plays again.
  void stop_after_failures(std::size_t index, std::uint64_t generation);
  // The command that loaded the generation's current entry is done with it.
  void end_start(std::uint64_t generation);
  // A load by path: outside the playlist from now on, and what was queued for it is stale.
  // Answers the generation the load belongs to.
  std::uint64_t play_outside_playlist();
  std::uint64_t generation() const;
  // A queueing by path: outside the playlist from now on.
  void queue_outside_playlist();
  // A playlist command's loads have ended; answers whether no other one is still loading.
  bool end_playlist_load();

  // Opens the device on first use, and again when the one opened before has failed; refuses with
  // the device's error.
  void ensure_output();
  // The loaded track replaces whatever played and sounds from its start, or from where a seek
  // asked while it loaded; paused, it sounds nothing until play.
  void start_track(DecodedTrack track, bool paused);
  // A playlist entry's track goes behind the one that sounds, or becomes the current one when the
  // current entry ended while it loaded and the playlist moved onto it; dropped when the playlist
  // changed meanwhile. Without a slot (a track by path) it goes behind whatever the output holds.
  void queue_track(DecodedTrack track, std::optional<PlaylistSlot> slot);

  void resume();
  void pause();
  void stop();

  // The seek's first step: the clock reads the target at once (so that a look at the position
  // while the output thread applies the seek sees where it goes), and the plan names the output to
  // seek and the serials to check afterwards. Refuses a track that cannot seek and a time that is none.
  struct SeekPlan {
    Duration target{0};
    std::shared_ptr<AudioPlayer> output;  // nothing: no device yet, the clock alone moves
    std::uint64_t seek_serial = 0;
    std::uint64_t clock_serial = 0;
    Duration position_before{0};  // the clock as it stood, for a seek that fails
    std::optional<Clock::time_point> started_before;
    bool at_start = false;  // for the entry still loading: it starts at the target
  };
  SeekPlan plan_seek(double seconds);
  // The output applied the seek: the clock runs from the target from now on. Neither this step nor
  // the next touches a clock that a later seek or another track has set meanwhile.
  void finish_seek(const SeekPlan& plan);
  // The seek failed: the clock reads as if it had not been asked for.
  void undo_seek(const SeekPlan& plan);

  PlayerPosition position() const;
  const char* transport_state() const;
  void set_volume(float volume);
  float volume() const;
  CurrentTrack current_track() const;

 private:
  friend class LocalPlayer;
  Locked(LocalPlayer& player, std::unique_ptr<StateLock::Guard> guard) : player_(&player), guard_(std::move(guard)) {}
  LocalPlayer& p() const { return *player_; }
  // Lets go of the lock, unpoisoned, and fails the command with text.
  [[noreturn]] void refuse(std::string text);
  // The playlist follows from the entry at index on (none past the end), with the entry after
  // it queued behind; what was queued for the entries before is stale.
  PlaylistLoad start_at(std::size_t index);
  // The clock starts over at 0 for another source (paused stays paused).
  void restart_clock(std::optional<Duration> duration);
  // The first entry after index that has not failed in this generation (the end when none).
  std::size_t next_unfailed(std::size_t index) const;
  // The current entry moved from `from` to current_index_: the failed entries passed over are
  // announced, and past the end the playlist has ended.
  void moved_on(std::size_t from);

  LocalPlayer* player_;
  std::unique_ptr<StateLock::Guard> guard_;
};

double seconds(Duration d);

}  // namespace velmar::player
