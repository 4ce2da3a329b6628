/*
 * Loads tracks into the output player and keeps the playlist moving as they end. A load copies the
 * gain under the lock, downloads and decodes on the blocking pool without it, then takes the lock
 * again to append the source and update the state. Since the state may change in between, a refill
 * compares the generation it started from before using its track. Endings are noticed by comparing
 * the player's finished count with finished_seen; the finished callback starts a refill, which
 * advances the index and loads the current or following entry. read_settings must run before
 * ensure_output, because it stores the runtime the callback captures.
 */
#include "commands/player/player_steps.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/player/track_fetch.hpp"
#include "framework/log.hpp"

namespace velmar::player {

namespace {

// One download-and-open job. The closure handed to the blocking pool carries only a pointer to it:
// closures with owning captures do not survive that hop intact with this compiler.
struct PrepareJob {
  std::string path;
  curl::HttpGetOptions http;
  float db = 0, normalized = 1;
  bool log_load = false;
  DecodedTrack track;
  // Set when run failed. The exception is carried back to the coroutine, which rethrows it there.
  std::exception_ptr error;

  // Being noexcept, it must catch whatever the download or decoder throws, or the process would
  // terminate.
  void run() noexcept {
    try {
      auto bytes = fetch_track_bytes(path, http);
      // Printed before the decoder opens, so the line appears even when decoding then fails. A
      // fetch without bytes is logged as false and still handed to build_track_source.
      if (log_load)
        log::print_line(stdout, std::string(kLogTag) + " | Load | " + log::escape_control(path) +
                                    " | fetched: " + (bytes ? "true" : "false"));
      track = build_track_source(std::move(bytes), path, db, normalized);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

// Download and decoder opening, both on the blocking pool.
awaitable<DecodedTrack> prepare_track(fw::Runtime& rt, std::string path, curl::HttpGetOptions http, float db,
                                      float normalized, bool log_load) {
  // The coroutine frame owns the job, and the pool works through the raw pointer. The job must not
  // be moved from or reset until the blocking call has completed.
  auto job = std::make_unique<PrepareJob>();
  job->path = std::move(path);
  job->http = http;
  job->db = db;
  job->normalized = normalized;
  job->log_load = log_load;
  PrepareJob* raw = job.get();
  try {
    co_await rt.blocking([raw] { raw->run(); });
  } catch (const std::exception& e) {
    fw::fail(std::string("Join error: ") + e.what());
  }
  // A CommandFailure passes through with its own message; other standard exceptions are reported
  // with the "Join error: " prefix.
  if (job->error) {
    try {
      std::rethrow_exception(job->error);
    } catch (const fw::CommandFailure&) {
      throw;
    } catch (const std::exception& e) {
      fw::fail(std::string("Join error: ") + e.what());
    }
  }
  co_return std::move(job->track);
}

struct Settings {
  float db, normalized;
};

// Copies the gain so that the download can run without the lock; the values belong to the moment
// before it started. The first call also records the runtime, which later calls leave alone and
// which refills cannot do without.
Settings read_settings(AudioPlayerState& st, fw::Runtime& rt) {
  auto g = st.lock.take();
  if (!st.runtime) st.runtime = &rt;
  return {st.amplify_db, st.amplify_normalized};
}

// Lock held. Opens the device on first use, and again when the one opened before has failed.
std::optional<std::string> ensure_output(AudioPlayerState& st) {
  // An empty result means the output is usable; otherwise it is the message to report. When
  // opening fails, the state has not been touched yet.
  if (st.player && !st.player->failed()) return std::nullopt;
  std::shared_ptr<AudioPlayer> player;
  try {
    player = AudioPlayer::open_default();
  } catch (const alsa::OutputOpenError& e) {
    return std::string(e.what());
  }
  // The state owns the player and the player owns this callback. A shared_ptr captured here would
  // close a cycle, and neither would be freed.
  std::weak_ptr<AudioPlayerState> weak = st.weak_from_this();
  fw::Runtime* rt = st.runtime;
  player->set_on_finished([weak, rt] {
    if (!rt) return;
    boost::asio::co_spawn(rt->executor(), [weak]() -> awaitable<void> {
      if (auto s = weak.lock()) schedule_refill(s);
      co_return;
    }, boost::asio::detached);
  });
  if (st.player) {
    // What the failed device held is gone; keep the volume the user chose.
    player->set_volume(st.player->volume());
    // The count belongs to one player, so it restarts with the new one. Left at 5 while the new
    // player counts from 0, it would hide the next five endings from advance_if_finished.
    st.finished_seen = 0;
    st.queued_behind.clear();
    st.current_sounding = false;
  }
  st.player = std::move(player);
  return std::nullopt;
}

// Lock held. Derives both fields from the queue, so it has to run after a change to it. The count
// includes the sounding source, and an empty next_duration can mean either nothing queued or a
// queued track of unknown length.
void sync_queue_fields(AudioPlayerState& st) {
  st.next_duration = st.queued_behind.empty() ? std::nullopt : st.queued_behind.front();
  st.queued_count = st.player ? st.player->length() : 0;
}

awaitable<void> refill(std::weak_ptr<AudioPlayerState> weak) {
  // A few rounds: loading the current entry can be followed by queueing the next one.
  for (int round = 0; round < 4; ++round) {
    auto st = weak.lock();
    if (!st || !st->runtime) co_return;
    TrackItem item;
    std::size_t target;
    std::uint64_t generation;
    Settings settings{};
    {
      auto g = st->lock.try_take();
      if (!g) co_return;
      // Endings are counted before the target is chosen. If entry 2 has just ended with nothing
      // behind it, the index becomes 3 and entry 3 is loaded as the current one; the next round
      // then queues entry 4.
      advance_if_finished(*st);
      auto t = refill_target(*st);
      if (!t) co_return;
      target = *t;
      item = st->playlist[target];
      generation = st->generation;
      settings = {st->amplify_db, st->amplify_normalized};
      // Set under the same lock that chose the target, so a second refill finds no target and does
      // not load the entry twice.
      st->refill_in_flight = true;
    }
    DecodedTrack track;
    std::string error;
    try {
      track = co_await prepare_track(*st->runtime, item.url, st->options.http, settings.db, settings.normalized,
                                     false);
    } catch (const std::exception& e) {
      error = e.what();
    }
    auto g = st->lock.try_take();
    if (!g) co_return;
    st->refill_in_flight = false;
    if (!error.empty()) {
      log::print_line(stderr, std::string(kLogTag) + " | Next | " + log::escape_control(item.url) + " | " + error);
      // Remembered so that refill_target does not offer the same broken entry again. The note is
      // tied to the generation, so a later change to the playlist makes the entry eligible again.
      if (generation == st->generation) st->refill_failed = std::make_pair(generation, target);
      co_return;
    }
    if (generation != st->generation) continue;  // the playlist or position changed meanwhile
    // The current entry may have ended during the download. If entry 2 was sounding while 3
    // loaded, the index is now 3 and the first branch below makes the track current; otherwise it
    // is queued behind. If neither branch fits, the track is dropped.
    advance_if_finished(*st);
    auto& player = st->player;
    if (!player || player->stopped() || player->failed()) co_return;
    if (target == st->current_index && !st->current_sounding && player->length() == 0) {
      st->finished_seen = player->append(std::move(track.source));
      st->duration = track.total;
      st->position = Duration(0);
      st->started_at = st->paused ? std::nullopt : std::optional(Clock::now());
      st->seekable = track.seekable;
      st->current_sounding = true;
      st->queued_behind.clear();
    } else if (target == st->current_index + 1 && st->current_sounding && st->queued_behind.empty()) {
      player->append(std::move(track.source));
      st->queued_behind.push_back(track.total);
    }
    sync_queue_fields(*st);
  }
}

}  // namespace

// Splits off whole seconds before dividing the nanoseconds that remain: 90.25 s becomes 90 +
// 250000000 / 1e9.
double seconds(Duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

awaitable<void> load_track(std::shared_ptr<AudioPlayerState> st, fw::Runtime& rt, std::string path, std::string) {
  Settings settings = read_settings(*st, rt);
  // A failed download or decode throws here, before the state is changed, so whatever was playing
  // goes on.
  DecodedTrack track = co_await prepare_track(rt, path, st->options.http, settings.db, settings.normalized, true);
  std::optional<std::string> error;
  {
    auto g = st->lock.take();
    error = ensure_output(*st);
    if (!error) {
      auto& player = *st->player;
      if (player.length() > 0) player.stop();
      // append returns the finished count from before this source, so earlier endings do not move
      // the index.
      st->finished_seen = player.append(std::move(track.source));
      player.set_paused(false);
      st->duration = track.total;
      st->position = Duration(0);
      st->started_at = Clock::now();
      st->paused = false;
      st->seekable = track.seekable;
      st->next_duration.reset();
      st->queued_count = 1;
      st->queued_behind.clear();
      st->current_sounding = true;
    }
  }
  if (error) fw::fail(*error);
}

awaitable<void> queue_next_track(std::shared_ptr<AudioPlayerState> st, fw::Runtime& rt, std::string path,
                                 std::string, std::optional<PlaylistSlot> slot) {
  Settings settings = read_settings(*st, rt);
  DecodedTrack track = co_await prepare_track(rt, path, st->options.http, settings.db, settings.normalized, false);
  std::optional<std::string> error;
  {
    auto g = st->lock.take();
    error = ensure_output(*st);
    if (!error) {
      // With a short track (or an instant sink) the current entry may have ended during the
      // download, and a poll already moved onto this very entry with nothing left sounding:
      // then this track is the current one, not one queued behind it.
      const bool becomes_current = slot && slot->generation == st->generation && slot->index == st->current_index &&
                                   !st->current_sounding && st->queued_behind.empty() && st->player->length() == 0;
      // Whether the track becomes current has to be settled before this call, since appending
      // changes the player's length.
      const std::uint64_t finished_before = st->player->append(std::move(track.source));
      if (becomes_current) {
        st->finished_seen = finished_before;
        st->current_sounding = true;
        st->duration = track.total;
        st->position = Duration(0);
        st->started_at = st->paused ? std::nullopt : std::optional(Clock::now());
      } else {
        st->queued_behind.push_back(track.total);
      }
      sync_queue_fields(*st);
    }
  }
  if (error) fw::fail(*error);
}

void pause_playback(AudioPlayerState& st) {
  auto g = st.lock.take();
  // Returning early keeps the elapsed time from being added twice. With position at 10 s and the
  // clock started 5 s ago, the first pause stores 15 s and clears started_at.
  if (st.paused) return;
  if (st.player) st.player->set_paused(true);
  st.paused = true;
  if (st.started_at) {
    st.position += std::chrono::duration_cast<Duration>(Clock::now() - *st.started_at);
    st.started_at.reset();
  }
}

void stop_playback(AudioPlayerState& st) {
  auto g = st.lock.take();
  if (st.player) {
    st.player->stop();
    // Whatever ended before the stop is moot now; no later poll may move the playlist for it.
    st.finished_seen = st.player->finished_count();
  }
  st.position = Duration(0);
  st.started_at.reset();
  st.paused = false;
  st.duration.reset();
  // Stopped sources did not finish: nothing queued for them may move the playlist on.
  ++st.generation;
  st.queued_behind.clear();
  st.current_sounding = false;
  sync_queue_fields(st);
}

// Each ending moves the index by one. With two new endings at index 2 and one length queued, it
// goes to 3 with that length, then to 4 with nothing sounding. The index may pass the end of the
// playlist, so users must check it against the size.
void advance_if_finished(AudioPlayerState& st) {
  if (!st.player) return;
  const std::uint64_t finished = st.player->finished_count();
  while (st.finished_seen < finished) {
    ++st.finished_seen;
    ++st.current_index;
    if (!st.queued_behind.empty()) {
      st.duration = st.queued_behind.front();
      st.queued_behind.pop_front();
      st.current_sounding = true;
    } else {
      st.duration.reset();
      st.current_sounding = false;
    }
    st.started_at = Clock::now();
    st.position = Duration(0);
  }
  sync_queue_fields(st);
}

std::optional<std::size_t> refill_target(const AudioPlayerState& st) {
  if (!st.follow_playlist || st.loads_in_progress > 0 || st.refill_in_flight || !st.player || st.player->stopped() ||
      st.player->failed())
    return std::nullopt;
  // Either the current entry itself needs loading, or it sounds with nothing behind it and the
  // following one is wanted. With three entries, index 1 sounding gives 2, and index 2 sounding
  // gives none.
  std::optional<std::size_t> t;
  if (!st.current_sounding && st.player->length() == 0 && st.current_index < st.playlist.size())
    t = st.current_index;
  else if (st.current_sounding && st.queued_behind.empty() && st.current_index + 1 < st.playlist.size() &&
           st.current_index + 1 > st.current_index)
    t = st.current_index + 1;
  if (t && st.refill_failed && st.refill_failed->first == st.generation && st.refill_failed->second == *t)
    return std::nullopt;
  return t;
}

void schedule_refill(const std::shared_ptr<AudioPlayerState>& st) {
  if (!st->runtime) return;
  boost::asio::co_spawn(st->runtime->executor(), refill(st), boost::asio::detached);
}

// The constructor does not raise loads_in_progress, so whoever creates a scope must have done so.
// With two commands overlapping, the first to end takes the count from 2 to 1 and only the second
// starts a refill. That happens after the lock is released, because the refill takes it too.
PlaylistLoadScope::~PlaylistLoadScope() {
  bool again = false;
  {
    auto g = st_->lock.try_take();
    if (!g) return;
    --st_->loads_in_progress;
    again = st_->loads_in_progress == 0;
  }
  if (again) schedule_refill(st_);
}

}  // namespace velmar::player
