/*
 * Plays a playlist through one AudioPlayer, fetching and decoding tracks on the blocking pool
 * while the lock is free. A command changes the state through Locked, gives the lock up, awaits
 * the track, then locks again and goes on only if generation_ still equals the number it was
 * given. Polls and refills compare the output's count of finished sources with finished_seen_ to
 * move current_index_ along, and a refill keeps one entry queued behind the sounding one. The
 * clock is position_ plus the time since started_at_, which is empty while paused or silent.
 */
#include "commands/player/local_player.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>

#include "commands/player/track_fetch.hpp"
#include "framework/log.hpp"

namespace velmar::player {

namespace {

// One download-and-open job. The closure handed to the blocking pool carries only a pointer to it:
// closures with owning captures do not survive that hop intact with this compiler.
struct PrepareJob {
  std::string path;
  curl::HttpGetOptions http;
  AmplifySettings settings;
  bool log_load = false;
  DecodedTrack track;
  // What run() caught, null after a success. It carries the failure back from the pool thread to
  // prepare(), which rethrows it there.
  std::exception_ptr error;

  // Nothing may leave this function by throwing, since it is noexcept: a failure of any type lands
  // in error, and track then keeps its default value.
  void run() noexcept {
    try {
      auto bytes = fetch_track_bytes(path, http);
      if (log_load)
        log::print_line(stdout, std::string(kLogTag) + " | Load | " + log::escape_control(path) +
                                    " | fetched: " + (bytes ? "true" : "false"));
      // An empty result of the fetch is no failure here; it goes on to the decoder together with
      // the path.
      track = build_track_source(std::move(bytes), path, settings.db, settings.normalized);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

}  // namespace

// Splits off whole seconds before converting: 2,250,000,000 ns gives 2 whole seconds and
// 250,000,000 ns left over, so 2.25.
double seconds(Duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

// Marks a playlist command as loading until it goes out of scope; then the playlist is followed again.
class LocalPlayer::LoadScope {
 public:
  // Does not raise the load count itself: start_at() or append_to_playlist() has done so under the
  // lock, and the destructor lowers it once. So a scope is built after exactly one of those steps,
  // and not on a path that skipped them.
  explicit LoadScope(std::shared_ptr<LocalPlayer> player) : player_(std::move(player)) {}
  ~LoadScope() {
    bool again = false;
    {
      auto locked = player_->try_lock();
      if (!locked) return;
      again = locked->end_playlist_load();
    }
    // schedule_refill() takes the lock itself, so it is called after the inner block has let go of
    // it.
    if (again) player_->schedule_refill();
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  std::shared_ptr<LocalPlayer> player_;
};

LocalPlayer::LocalPlayer(PlayerOptions options) : options_(std::move(options)) {}

// The guard lives inside the returned Locked: a bare lock().pause() holds the lock to the end of
// that statement, a named Locked to the end of its block. None may be held across a co_await, or
// the other commands would wait for a download.
LocalPlayer::Locked LocalPlayer::lock() { return Locked(*this, lock_.take()); }

std::optional<LocalPlayer::Locked> LocalPlayer::try_lock() {
  auto guard = lock_.try_take();
  if (!guard) return std::nullopt;
  return Locked(*this, std::move(guard));
}

// ---- the commands

awaitable<void> LocalPlayer::set_playlist(std::vector<TrackItem> tracks, std::size_t index, bool auto_play,
                                          fw::AppHandle& app) {
  Locked::PlaylistLoad load;
  {
    Locked locked = lock();
    // Called for its side effect: it notes the app handle that refills and skip events need later.
    locked.settings_for_load(app);
    load = locked.replace_playlist(std::move(tracks), index);
  }
  LoadScope scope(shared_from_this());
  // An index at or past the end of the list, an empty list included, replaces the playlist and
  // then silences the output. The scope already exists here because start_at() raised the load
  // count in this case too.
  if (!load.start) {
    stop();
    co_return;
  }
  // Held paused from its first frame without auto_play.
  co_await start_current(app, load.index, load.generation, !auto_play);
  // If a newer command took over during the start, next_attempt() sees the old generation and this
  // returns at once.
  co_await queue_following(app, load.generation);
}

awaitable<void> LocalPlayer::add_to_playlist(std::vector<TrackItem> tracks, fw::AppHandle& app) {
  Locked::PlaylistLoad load;
  {
    Locked locked = lock();
    locked.settings_for_load(app);
    // Appending keeps the generation, so loads already under way for this playlist stay valid.
    load = locked.append_to_playlist(std::move(tracks));
  }
  LoadScope scope(shared_from_this());
  if (load.queue_next) co_await queue_following(app, load.generation);
}

std::vector<TrackItem> LocalPlayer::playlist() { return lock().playlist(); }

// Shared by the polls: playlist moves that are due are applied first, and the answer is read under
// the same lock, so it cannot show a track that has already been counted as finished. The refill
// starts after the lock is released and the poll does not wait for it.
template <class Read>
auto LocalPlayer::after_advance(Read read) {
  bool refill = false;
  decltype(read(std::declval<Locked&>())) out;
  {
    Locked locked = lock();
    refill = locked.advance_and_check();
    out = read(locked);
  }
  if (refill) schedule_refill();
  return out;
}

CurrentTrack LocalPlayer::current_track() {
  return after_advance([](Locked& locked) { return locked.current_track(); });
}

awaitable<void> LocalPlayer::seek_index(std::size_t index, fw::AppHandle& app) {
  Locked::PlaylistLoad load;
  {
    Locked locked = lock();
    locked.settings_for_load(app);
    // An index out of range throws here, before anything has changed and before the load count is
    // raised.
    load = locked.move_to_index(index);
  }
  LoadScope scope(shared_from_this());
  co_await start_current(app, load.index, load.generation, false);
  co_await queue_following(app, load.generation);
}

awaitable<void> LocalPlayer::play(fw::AppHandle& app) {
  Locked::PlaylistLoad load;
  {
    Locked locked = lock();
    locked.settings_for_load(app);
    load = locked.play_or_restart();
  }
  // Playback was resumed, or another command is already loading the entry. Neither path raised the
  // load count, so this return has to come before the LoadScope.
  if (!load.start) co_return;
  LoadScope scope(shared_from_this());
  co_await start_current(app, load.index, load.generation, false);
  co_await queue_following(app, load.generation);
}

awaitable<void> LocalPlayer::load(std::string path, fw::AppHandle& app) {
  std::uint64_t generation = 0;
  {
    Locked locked = lock();
    locked.settings_for_load(app);
    // Turns playlist following off and takes a new generation, which makes loads still under way
    // for the playlist drop their tracks.
    generation = locked.play_outside_playlist();
  }
  co_await load_track(app, std::move(path), generation);
}

awaitable<void> LocalPlayer::load_next(std::string path, fw::AppHandle& app) {
  {
    Locked locked = lock();
    locked.settings_for_load(app);
    // With following off, no refill can slip a playlist entry in around this track.
    locked.queue_outside_playlist();
  }
  co_await queue_track(app, std::move(path));
}

void LocalPlayer::pause() { lock().pause(); }
void LocalPlayer::stop() { lock().stop(); }

// Works in three steps: plan_seek() moves the clock under the lock, the output moves on the pool
// without it because that call can block for seconds, and finish_seek() or undo_seek() then
// corrects the clock.
awaitable<void> LocalPlayer::seek(double seconds, fw::Runtime& rt) {
  const Locked::SeekPlan plan = lock().plan_seek(seconds);
  if (plan.at_start) co_return;  // the clock stands at the target until the track starts there
  if (plan.output) {
    // The pool's closure carries only a pointer and a time; the plan keeps the output alive.
    AudioPlayer* output = plan.output.get();
    const Duration target = plan.target;
    const AudioPlayer::SeekOutcome outcome = co_await rt.blocking([output, target] { return output->seek(target); });
    if (outcome.error) {
      lock().undo_seek(plan);
      throw AppError("Seek failed: " + *outcome.error);
    }
    if (!outcome.applied) co_return;  // another track came meanwhile, and its clock stands
  }
  lock().finish_seek(plan);
}

PlayerPosition LocalPlayer::position() {
  return after_advance([](Locked& locked) { return locked.position(); });
}

const char* LocalPlayer::transport_state() { return lock().transport_state(); }
void LocalPlayer::set_volume(float volume) { lock().set_volume(volume); }
float LocalPlayer::volume() { return lock().volume(); }
void LocalPlayer::set_amplify(AmplifySettings settings) { lock().set_amplify(settings); }
AmplifySettings LocalPlayer::amplify() { return lock().amplify(); }

// ---- loading, off the lock

awaitable<DecodedTrack> LocalPlayer::prepare(fw::Runtime& rt, std::string path, AmplifySettings settings,
                                             bool log_load) {
  // The job lives in this coroutine's frame, which stays suspended until the pool is done with it;
  // that keeps the raw pointer below valid.
  auto job = std::make_unique<PrepareJob>();
  job->path = std::move(path);
  job->http = options_.http;
  job->settings = settings;
  job->log_load = log_load;
  PrepareJob* raw = job.get();
  try {
    co_await rt.blocking([raw] { raw->run(); });
  } catch (const std::exception& e) {
    throw AppError(std::string("Join error: ") + e.what());
  }
  // An AppError keeps its text, and another standard exception becomes one with a prefix.
  // prepare_entry() catches AppError alone, so this is what turns such failures into a skipped
  // entry.
  if (job->error) {
    try {
      std::rethrow_exception(job->error);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(std::string("Join error: ") + e.what());
    }
  }
  co_return std::move(job->track);
}

// Gives a failure back as text instead of throwing, so that the loops over the playlist can go on
// to the next entry. An empty error means that the track is usable.
awaitable<LocalPlayer::Prepared> LocalPlayer::prepare_entry(fw::Runtime& rt, std::string path,
                                                           AmplifySettings settings, bool log_load) {
  Prepared out;
  try {
    out.track = co_await prepare(rt, std::move(path), settings, log_load);
  } catch (const AppError& e) {
    out.error = e.what();
  }
  co_return out;
}

awaitable<void> LocalPlayer::load_track(fw::AppHandle& app, std::string path, std::uint64_t generation) {
  const AmplifySettings settings = lock().amplify();
  DecodedTrack track = co_await prepare(app.runtime(), path, settings, true);
  Locked locked = lock();
  // A stop, a playlist start or another load raised the generation during the download: this track
  // is dropped unheard.
  if (locked.generation() != generation) co_return;
  // start_track() uses the output without checking it, so it has to exist by then.
  locked.ensure_output();
  locked.start_track(std::move(track), false);
}

// Tries entries from `from` onwards until one plays. With from = 2 and entries 2 and 3 failing,
// entry 4 starts, the skips of 2 and 3 are announced and the answer is true. False means that a
// newer command took over; if every entry fails, the first error is thrown.
awaitable<bool> LocalPlayer::start_current(fw::AppHandle& app, std::size_t from, std::uint64_t generation,
                                           bool paused) {
  struct Ended {
    LocalPlayer& player;
    std::uint64_t generation;
    // Runs on every way out, a throw included, so the loading mark cannot outlive this attempt.
    // The Locked of the loop body is declared further in and destroyed earlier, so the lock is
    // free by now.
    ~Ended() {
      if (auto locked = player.try_lock()) locked->end_start(generation);
    }
  } ended{*this, generation};
  std::optional<std::string> first_error;
  std::vector<std::size_t> skipped;
  for (std::size_t index = from;; ++index) {
    std::optional<Locked::Attempt> attempt = lock().attempt_at(index, generation);
    // Either the list is exhausted or the generation changed; first_error tells the two apart
    // below only together with the generation check in stop_after_failures().
    if (!attempt) break;
    Prepared prepared = co_await prepare_entry(app.runtime(), attempt->item.url, attempt->settings, true);
    Locked locked = lock();
    if (!prepared.error.empty()) {
      if (!locked.note_failure(index, generation, prepared.error)) co_return false;
      if (!first_error) first_error = prepared.error;
      skipped.push_back(index);
      continue;
    }
    if (locked.generation() != generation) co_return false;
    locked.ensure_output();
    locked.start_entry(index, std::move(prepared.track), paused, index == from);
    // Passed over on the way to this one: shown now that something plays instead. When nothing
    // does, the command's answer says why.
    for (std::size_t i : skipped) locked.announce_skip(i);
    co_return true;
  }
  if (!first_error) co_return false;  // the playlist changed meanwhile
  lock().stop_after_failures(from, generation);
  throw AppError(*first_error);
}

// Queues the first loadable entry behind the sounding one. A failure is recorded in failed_, so
// the next round's next_attempt() steps past it, and the loop ends at the end of the list at the
// latest.
awaitable<void> LocalPlayer::queue_following(fw::AppHandle& app, std::uint64_t generation) {
  for (;;) {
    std::optional<Locked::Attempt> attempt = lock().next_attempt(generation);
    if (!attempt) co_return;
    Prepared prepared = co_await prepare_entry(app.runtime(), attempt->item.url, attempt->settings, false);
    Locked locked = lock();
    // A failed entry is announced when the playlist reaches it and passes it over.
    if (!prepared.error.empty()) {
      if (!locked.note_failure(attempt->index, generation, prepared.error)) co_return;
      continue;
    }
    locked.ensure_output();
    // The slot names the entry and the generation it was loaded for, so that queue_track() can
    // check whether it still follows what sounds.
    locked.queue_track(std::move(prepared.track), PlaylistSlot{attempt->index, generation});
    co_return;
  }
}

awaitable<void> LocalPlayer::queue_track(fw::AppHandle& app, std::string path) {
  const AmplifySettings settings = lock().amplify();
  DecodedTrack track = co_await prepare(app.runtime(), path, settings, false);
  Locked locked = lock();
  locked.ensure_output();
  locked.queue_track(std::move(track), std::nullopt);
}

// The handle is copied out under the lock and the coroutine is spawned without it. The weak
// pointer keeps a refill that has not begun from prolonging the player's life.
void LocalPlayer::schedule_refill() {
  fw::AppHandle* app = nullptr;
  if (auto locked = try_lock()) app = locked->app();
  if (!app) return;
  boost::asio::co_spawn(app->runtime().executor(), refill(weak_from_this()), boost::asio::detached);
}

// Loads until nothing is wanted. If entry 3 is current but silent, the first round starts 3, the
// second queues 4 behind it, and the third finds no target and ends.
awaitable<void> LocalPlayer::refill(std::weak_ptr<LocalPlayer> weak) {
  // Each round loads one entry and every failure is remembered, so the rounds end; the cap is a
  // backstop (the next poll or track end starts another refill).
  for (int round = 0; round < 64; ++round) {
    auto player = weak.lock();
    if (!player) co_return;
    std::optional<Locked::Refill> job;
    {
      auto locked = player->try_lock();
      if (!locked) co_return;
      job = locked->begin_refill();
    }
    if (!job) co_return;
    Prepared prepared = co_await player->prepare_entry(job->app->runtime(), job->item.url, job->settings, false);
    auto locked = player->try_lock();
    if (!locked || !locked->finish_refill(*job, std::move(prepared.track), prepared.error)) co_return;
  }
}

// ---- the steps under the lock

void LocalPlayer::Locked::refuse(std::string text) {
  // The lock is given up before the throw, so this call ends the step: state must be left
  // consistent before it.
  guard_.reset();
  throw AppError(std::move(text));
}

// Takes effect with loads that begin later; a job under way carries its own copy of the settings.
void LocalPlayer::Locked::set_amplify(AmplifySettings settings) {
  p().amplify_.db = std::clamp(settings.db, -40.0f, 40.0f);
  p().amplify_.normalized = std::clamp(settings.normalized, 0.0f, 1.0f);
}

AmplifySettings LocalPlayer::Locked::settings_for_load(fw::AppHandle& app) {
  if (!p().app_) p().app_ = &app;
  return p().amplify_;
}

// With five entries and 2 and 3 failed, the answer after 1 is 4; if 4 has failed too it is 5, the
// list's size. Callers must therefore check the result against the size.
std::size_t LocalPlayer::Locked::next_unfailed(std::size_t index) const {
  const LocalPlayer& s = p();
  std::size_t next = index + 1;
  while (next < s.playlist_.size() && s.failed_.count(next)) ++next;
  return next;
}

// Follows up a move of current_index_ away from `from`: failed entries strictly between the two
// are announced. Going from 1 to 4 announces 2 and 3, not 1. The playlist has ended once the index
// is past the list and nothing sounds.
void LocalPlayer::Locked::moved_on(std::size_t from) {
  LocalPlayer& s = p();
  if (!s.follow_playlist_) return;
  for (auto it = s.failed_.upper_bound(from); it != s.failed_.end() && it->first < s.current_index_; ++it)
    announce_skip(it->first);
  if (!s.current_sounding_ && s.current_index_ >= s.playlist_.size()) s.ended_ = true;
}

// Replays the ends that the output has counted since the last look, one step each: with
// finished_seen_ at 3 and a count of 5, the playlist moves twice. Steps that judge what is current
// call this first.
void LocalPlayer::Locked::advance_if_finished() {
  LocalPlayer& s = p();
  if (!s.output_) return;
  const std::uint64_t finished = s.output_->finished_count();
  while (s.finished_seen_ < finished) {
    ++s.finished_seen_;
    const std::size_t from = s.current_index_;
    if (!s.queued_behind_.empty()) {
      const Queued next = s.queued_behind_.front();
      s.queued_behind_.pop_front();
      // A track queued from outside the playlist has no index; it takes the position after the
      // current one.
      s.current_index_ = next.index.value_or(s.current_index_ + 1);
      s.current_sounding_ = true;
      restart_clock(next.duration);
    } else {
      // Nothing was queued in time: the clock stands at 0 until the entry's track sounds.
      s.current_index_ = s.follow_playlist_ ? next_unfailed(s.current_index_) : s.current_index_ + 1;
      s.current_sounding_ = false;
      s.duration_.reset();
      s.position_ = Duration(0);
      s.started_at_.reset();
      // A new serial makes a seek planned against the old track leave this clock alone.
      ++s.clock_serial_;
    }
    moved_on(from);
  }
}

// Decides what a refill should load: the current entry when it is silent and the output is empty,
// or else the one after it when nothing is queued behind. A load in progress, a refill already
// running, or a stopped or failed output rules out both.
std::optional<std::size_t> LocalPlayer::Locked::refill_target() const {
  const LocalPlayer& s = p();
  if (!s.follow_playlist_ || s.ended_ || s.loads_in_progress_ > 0 || s.refill_in_flight_ || !s.output_ ||
      s.output_->stopped() || s.output_->failed())
    return std::nullopt;
  if (!s.current_sounding_ && s.output_->length() == 0 && s.current_index_ < s.playlist_.size() &&
      !s.failed_.count(s.current_index_))
    return s.current_index_;
  if (s.current_sounding_ && s.queued_behind_.empty()) {
    const std::size_t next = next_unfailed(s.current_index_);
    if (next < s.playlist_.size()) return next;
  }
  return std::nullopt;
}

bool LocalPlayer::Locked::advance_and_check() {
  advance_if_finished();
  return refill_target().has_value();
}

std::optional<LocalPlayer::Locked::Refill> LocalPlayer::Locked::begin_refill() {
  advance_if_finished();
  auto target = refill_target();
  if (!target) return std::nullopt;
  LocalPlayer& s = p();
  // Holds off further refills until finish_refill() clears it. The entry is copied into the job
  // because the list may change during the download.
  s.refill_in_flight_ = true;
  return Refill{s.playlist_[*target], *target, s.generation_, s.amplify_, s.app_};
}

// Puts a refilled track where it belongs now, which may differ from where it was meant to go. True
// asks refill() for another round; false ends it because the output cannot take a track.
bool LocalPlayer::Locked::finish_refill(const Refill& refill, DecodedTrack track, const std::string& error) {
  LocalPlayer& s = p();
  // Cleared ahead of every return; left set, refill_target() would turn down all later refills.
  s.refill_in_flight_ = false;
  if (refill.generation != s.generation_) return true;  // the playlist or position changed meanwhile
  // The sounding track may have ended during the download, which makes an entry loaded as the next
  // one the current one.
  advance_if_finished();
  if (!error.empty()) {
    note_failure(refill.target, refill.generation, error);
    // The entry the playlist stands at cannot play: it goes on with the next one, or ends.
    if (refill.target == s.current_index_ && !s.current_sounding_) {
      const std::size_t from = s.current_index_;
      s.current_index_ = next_unfailed(from);
      announce_skip(from);
      moved_on(from);
    }
    return true;
  }
  auto& output = s.output_;
  if (!output || output->stopped() || output->failed()) return false;
  if (refill.target == s.current_index_ && !s.current_sounding_ && output->length() == 0) {
    // append() answers the ends counted before this track. Taking that number over keeps earlier
    // ends from being charged to it.
    s.finished_seen_ = output->append(std::move(track.source));
    restart_clock(track.total);
    s.seekable_ = track.seekable;
    s.current_sounding_ = true;
    s.queued_behind_.clear();
  } else if (s.current_sounding_ && s.queued_behind_.empty() && refill.target == next_unfailed(s.current_index_)) {
    output->append(std::move(track.source));
    s.queued_behind_.push_back({refill.target, track.total});
  }
  return true;
}

LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::replace_playlist(std::vector<TrackItem> tracks,
                                                                        std::size_t index) {
  p().playlist_ = std::move(tracks);
  return start_at(index);
}

LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::append_to_playlist(std::vector<TrackItem> tracks) {
  LocalPlayer& s = p();
  // What ended before this call counts: a playlist that has just run out stays finished.
  advance_if_finished();
  for (auto& t : tracks) s.playlist_.push_back(std::move(t));
  PlaylistLoad load;
  load.generation = s.generation_;
  // Only behind an entry that sounds; a stopped or finished playlist stays silent until played.
  load.queue_next = s.follow_playlist_ && !s.ended_ && s.current_sounding_ && s.queued_behind_.empty() &&
                    next_unfailed(s.current_index_) < s.playlist_.size();
  // Raised even when nothing is to be queued, since the caller's LoadScope lowers it in either
  // case.
  ++s.loads_in_progress_;
  return load;
}

LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::move_to_index(std::size_t index) {
  if (index >= p().playlist_.size()) refuse("Index out of bounds");
  return start_at(index);
}

// Tried in this order: resume what the output still holds, leave a running load of the current
// entry alone, or load that entry afresh. After a stop the output is empty and the index
// unchanged, so play starts the same entry from its beginning.
LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::play_or_restart() {
  LocalPlayer& s = p();
  advance_if_finished();
  const bool holding = s.output_ && !s.output_->stopped() && !s.output_->failed() && s.output_->length() > 0;
  if (holding) {
    resume();
    return {};
  }
  // Its command's load will make it sound.
  if (s.loading_current_ == s.generation_) return {};
  if (s.current_index_ >= s.playlist_.size())
    refuse(s.playlist_.empty() ? "Nothing to play: the playlist is empty" : "Nothing to play: the playlist has ended");
  return start_at(s.current_index_);
}

// Makes `index` the current entry of a new generation, which voids loads and refills begun
// earlier. Old failures are forgotten, so entries that failed before get another try.
LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::start_at(std::size_t index) {
  LocalPlayer& s = p();
  PlaylistLoad load;
  s.current_index_ = index;
  load.index = index;
  load.start = index < s.playlist_.size();
  load.generation = ++s.generation_;
  s.loading_current_.reset();
  // While this mark equals generation_, a seek is kept for the coming track and play() does not
  // start a second load.
  if (load.start) s.loading_current_ = load.generation;
  s.start_at_.reset();
  s.follow_playlist_ = true;
  s.ended_ = false;
  s.failed_.clear();
  ++s.loads_in_progress_;
  return load;
}

std::optional<LocalPlayer::Locked::Attempt> LocalPlayer::Locked::attempt_at(std::size_t index,
                                                                           std::uint64_t generation) const {
  const LocalPlayer& s = p();
  if (generation != s.generation_ || index >= s.playlist_.size()) return std::nullopt;
  return Attempt{s.playlist_[index], index, s.amplify_};
}

std::optional<LocalPlayer::Locked::Attempt> LocalPlayer::Locked::next_attempt(std::uint64_t generation) const {
  const LocalPlayer& s = p();
  if (generation != s.generation_ || s.ended_ || !s.current_sounding_ || !s.queued_behind_.empty())
    return std::nullopt;
  return attempt_at(next_unfailed(s.current_index_), generation);
}

// False tells the caller that its load is outdated and must end; the failure is then neither
// logged nor recorded.
bool LocalPlayer::Locked::note_failure(std::size_t index, std::uint64_t generation, const std::string& error) {
  LocalPlayer& s = p();
  if (generation != s.generation_ || index >= s.playlist_.size()) return false;
  log::print_line(stderr, std::string(kLogTag) + " | Skip | " + log::escape_control(s.playlist_[index].url) + " | " +
                              log::escape_control(error));
  s.failed_[index] = error;
  return true;
}

void LocalPlayer::Locked::announce_skip(std::size_t index) {
  LocalPlayer& s = p();
  auto failure = s.failed_.find(index);
  if (!s.app_ || failure == s.failed_.end() || index >= s.playlist_.size()) return;
  const TrackItem& item = s.playlist_[index];
  Json payload = Json::object();
  payload["index"] = index;
  payload["id"] = item.id;
  payload["title"] = item.title;
  payload["error"] = failure->second;
  s.app_->emit(kSkippedEvent, std::move(payload));
}

void LocalPlayer::Locked::start_entry(std::size_t index, DecodedTrack track, bool paused, bool chosen) {
  // A seek asked while the chosen entry loaded was meant for that entry, not one played instead.
  if (!chosen) p().start_at_.reset();
  p().current_index_ = index;
  start_track(std::move(track), paused);
}

void LocalPlayer::Locked::stop_after_failures(std::size_t index, std::uint64_t generation) {
  LocalPlayer& s = p();
  if (generation != s.generation_) return;
  // stop() clears ended_ and failed_, so the end is marked after it. The index goes back to the
  // first entry tried, and a later play() starts there again.
  stop();
  s.current_index_ = index;
  s.ended_ = true;
}

void LocalPlayer::Locked::end_start(std::uint64_t generation) {
  // A newer command's mark carries another generation and stays.
  if (p().loading_current_ == generation) p().loading_current_.reset();
}

std::uint64_t LocalPlayer::Locked::play_outside_playlist() {
  LocalPlayer& s = p();
  s.follow_playlist_ = false;
  s.ended_ = false;
  s.loading_current_ = ++s.generation_;
  s.start_at_.reset();
  return s.generation_;
}

std::uint64_t LocalPlayer::Locked::generation() const { return p().generation_; }

void LocalPlayer::Locked::queue_outside_playlist() { p().follow_playlist_ = false; }

// True for the last of overlapping loads: with two running, the first to finish lowers the count
// to 1 and answers false, the second to 0 and answers true.
bool LocalPlayer::Locked::end_playlist_load() { return --p().loads_in_progress_ == 0; }

// Keeps a working output and replaces one that failed. If the device cannot be opened, it throws
// with the reason and leaves the old state as it was.
void LocalPlayer::Locked::ensure_output() {
  LocalPlayer& s = p();
  if (s.output_ && !s.output_->failed()) return;
  std::shared_ptr<AudioPlayer> output;
  std::string why;
  try {
    output = AudioPlayer::open_default();
  } catch (const alsa::OutputOpenError& e) {
    why = e.what();
  }
  if (!output) refuse(why);
  std::weak_ptr<LocalPlayer> weak = s.weak_from_this();
  fw::Runtime* rt = s.app_ ? &s.app_->runtime() : nullptr;
  // Called on the output thread, so it only posts work to the executor and the player's lock is
  // taken there. The player owns the output; a shared pointer in this callback would tie the two
  // into a cycle.
  output->set_on_finished([weak, rt] {
    if (!rt) return;
    boost::asio::co_spawn(rt->executor(), [weak]() -> awaitable<void> {
      if (auto player = weak.lock()) player->schedule_refill();
      co_return;
    }, boost::asio::detached);
  });
  if (s.output_) {
    // What the failed device held is gone; keep the volume the user chose.
    output->set_volume(s.output_->volume());
    // The new output counts ended sources from 0 again, so the old number would hide its first
    // ends.
    s.finished_seen_ = 0;
    s.queued_behind_.clear();
    s.current_sounding_ = false;
  }
  s.output_ = std::move(output);
}

void LocalPlayer::Locked::start_track(DecodedTrack track, bool paused) {
  LocalPlayer& s = p();
  AudioPlayer& output = *s.output_;
  if (output.length() > 0) output.stop();
  // A seek that came while the track loaded: a decoder in memory or on disk moves in an instant.
  std::optional<Duration> start = std::exchange(s.start_at_, std::nullopt);
  s.loading_current_.reset();
  // A seek to 90 s kept for a 60 s track becomes 60 s. The source is moved before append(), while
  // the output thread does not know it yet; if it cannot move, the track starts at 0.
  if (start && track.total && *start > *track.total) start = track.total;  // its end, as a seek past it gives
  if (start && !(track.seekable && track.source->seek(*start))) start.reset();
  // Set before the append, so that a track meant to start paused makes no sound, and before
  // restart_clock(), which reads paused_.
  output.set_paused(paused);
  s.paused_ = paused;
  s.finished_seen_ = output.append(std::move(track.source));
  restart_clock(track.total);
  // Comes after restart_clock(), which sets the position to 0.
  if (start) s.position_ = *start;
  s.seekable_ = track.seekable;
  s.queued_behind_.clear();
  s.current_sounding_ = true;
}

void LocalPlayer::Locked::queue_track(DecodedTrack track, std::optional<PlaylistSlot> slot) {
  LocalPlayer& s = p();
  if (!slot) {
    s.output_->append(std::move(track.source));
    s.queued_behind_.push_back({std::nullopt, track.total});
    return;
  }
  // Queued for a playlist or position that a later command replaced: it is not what follows now.
  if (slot->generation != s.generation_ || s.ended_ || s.output_->stopped()) return;
  // With a short track (or an instant sink) the current entry may have ended during the
  // download, and a poll already moved onto this very entry with nothing left sounding:
  // then this track is the current one, not one queued behind it.
  const bool becomes_current = slot->index == s.current_index_ && !s.current_sounding_ && s.queued_behind_.empty() &&
                               s.output_->length() == 0;
  const bool follows = s.current_sounding_ && s.queued_behind_.empty() && slot->index == next_unfailed(s.current_index_);
  if (!becomes_current && !follows) return;  // the playlist moved elsewhere meanwhile
  const std::uint64_t finished_before = s.output_->append(std::move(track.source));
  // The finished count is taken over only for a track that is current now. For one queued behind,
  // the end of the sounding track may still be uncounted, and taking the number over would lose
  // that step.
  if (becomes_current) {
    s.finished_seen_ = finished_before;
    s.current_sounding_ = true;
    s.seekable_ = track.seekable;
    restart_clock(track.total);
  } else {
    s.queued_behind_.push_back({slot->index, track.total});
  }
}

// Expects paused_ to be up to date: a paused track gets no start time, so its clock stays at 0
// until resume().
void LocalPlayer::Locked::restart_clock(std::optional<Duration> duration) {
  LocalPlayer& s = p();
  s.duration_ = duration;
  s.position_ = Duration(0);
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
  ++s.clock_serial_;
}

void LocalPlayer::Locked::resume() {
  LocalPlayer& s = p();
  if (!s.paused_) return;
  if (s.output_) s.output_->set_paused(false);
  s.paused_ = false;
  s.started_at_ = Clock::now();
}

void LocalPlayer::Locked::pause() {
  LocalPlayer& s = p();
  if (s.paused_) return;
  if (s.output_) s.output_->set_paused(true);
  s.paused_ = true;
  if (s.started_at_) {
    // Folds the running time into the position: 10 s stored and 5 s since the start become 15 s,
    // and resume() counts on from there.
    s.position_ += std::chrono::duration_cast<Duration>(Clock::now() - *s.started_at_);
    s.started_at_.reset();
  }
}

void LocalPlayer::Locked::stop() {
  LocalPlayer& s = p();
  if (s.output_) {
    s.output_->stop();
    // Whatever ended before the stop is moot now; no later poll may move the playlist for it.
    s.finished_seen_ = s.output_->finished_count();
  }
  s.position_ = Duration(0);
  s.started_at_.reset();
  s.paused_ = false;
  s.duration_.reset();
  ++s.clock_serial_;
  // Stopped sources did not finish: nothing queued for them may move the playlist on.
  ++s.generation_;
  s.queued_behind_.clear();
  s.current_sounding_ = false;
  s.ended_ = false;
  s.failed_.clear();
}

// Checks the time, moves the clock to it at once so that polls during the seek read the target,
// and returns what finish_seek() or undo_seek() needs.
LocalPlayer::Locked::SeekPlan LocalPlayer::Locked::plan_seek(double seconds) {
  LocalPlayer& s = p();
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 18446744073709551616.0)
    refuse("Seek failed: the position " + Json(seconds).dump() + " is not a time within a track");
  if (s.loading_current_ == s.generation_) {
    // The current entry is still loading: what sounds now (if anything) is not what the seek is
    // for. The track starts there; until then the clock reads it.
    const Duration target(static_cast<std::int64_t>(std::round(std::min(seconds, 9.2e9) * 1e9)));
    s.start_at_ = target;
    SeekPlan plan{target, nullptr, ++s.seek_serial_, s.clock_serial_, s.position_, s.started_at_, true};
    s.position_ = target;
    s.started_at_.reset();
    return plan;
  }
  if (!s.seekable_) refuse("Seeking is not supported for this audio source");
  // A position past the end of the track is its end: the clock then reads the track's length,
  // not a time the track never had. Without a known length, past what nanoseconds hold
  // (about 292 years) every track has ended anyway.
  const double ns = std::round(seconds * 1e9);
  // The bound is tested on the double, because converting one that does not fit the integer is
  // undefined.
  Duration target(ns >= 9.2e18 ? std::int64_t{9200000000000000000} : static_cast<std::int64_t>(ns));
  if (s.duration_ && target > *s.duration_) target = *s.duration_;
  // Taken before the clock moves, so that the plan holds the old position and start time. The two
  // serials identify this seek and the track it was for.
  SeekPlan plan{target, s.output_, ++s.seek_serial_, s.clock_serial_, s.position_, s.started_at_};
  s.position_ = target;
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
  return plan;
}

// Sets the clock back to the target once the output has moved: if a seek to 60 s took 0.3 s, the
// clock had run to 60.3 s. A later seek or a new track has changed a serial, and then the clock is
// left alone.
void LocalPlayer::Locked::finish_seek(const SeekPlan& plan) {
  LocalPlayer& s = p();
  if (plan.seek_serial != s.seek_serial_ || plan.clock_serial != s.clock_serial_) return;
  s.position_ = plan.target;
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
}

void LocalPlayer::Locked::undo_seek(const SeekPlan& plan) {
  LocalPlayer& s = p();
  if (plan.seek_serial != s.seek_serial_ || plan.clock_serial != s.clock_serial_) return;
  // The output never moved: the clock reads what it would read had the seek not been asked for.
  Duration at = plan.position_before;
  // With 20 s stored and a start 5 s ago, the clock goes on from 25 s.
  if (plan.started_before) at += std::chrono::duration_cast<Duration>(Clock::now() - *plan.started_before);
  s.position_ = at;
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
}

PlayerPosition LocalPlayer::Locked::position() const {
  const LocalPlayer& s = p();
  PlayerPosition out{s.position_, s.duration_};
  if (s.started_at_ && !s.paused_) out.position += std::chrono::duration_cast<Duration>(Clock::now() - *s.started_at_);
  return out;
}

const char* LocalPlayer::Locked::transport_state() const {
  const LocalPlayer& s = p();
  // A playlist that ran out counts as stopped although its output was not.
  if (!s.output_ || s.playlist_.empty() || s.output_->stopped() || s.ended_) return "STOPPED";
  return s.paused_ ? "PAUSED" : "PLAYING";
}

void LocalPlayer::Locked::set_volume(float volume) {
  // The volume is a share of full scale: below 0 would invert the signal, above 100 clip it.
  if (p().output_) p().output_->set_volume(std::clamp(volume, 0.0f, 100.0f) / 100.0f);
}

// The inverse of set_volume(): a factor of 0.5 reads as 50. Without an output it answers 100,
// which is also where a new AudioPlayer starts.
float LocalPlayer::Locked::volume() const { return p().output_ ? p().output_->volume() * 100.0f : 100.0f; }

CurrentTrack LocalPlayer::Locked::current_track() const {
  const LocalPlayer& s = p();
  CurrentTrack out;
  // Once the playlist has run out the index is past the list, and the answer keeps its default
  // values.
  if (s.current_index_ < s.playlist_.size()) {
    out.track = s.playlist_[s.current_index_];
    out.index = static_cast<std::int32_t>(s.current_index_);
  }
  return out;
}

}  // namespace velmar::player
