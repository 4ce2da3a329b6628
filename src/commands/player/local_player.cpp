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
  std::exception_ptr error;

  void run() noexcept {
    try {
      auto bytes = fetch_track_bytes(path, http);
      if (log_load)
        log::print_line(stdout, std::string(kLogTag) + " | Load | " + log::escape_control(path) +
                                    " | fetched: " + (bytes ? "true" : "false"));
      track = build_track_source(std::move(bytes), path, settings.db, settings.normalized);
    } catch (...) {
      error = std::current_exception();
    }
  }
};

}  // namespace

double seconds(Duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

// Marks a playlist command as loading until it goes out of scope; then the playlist is followed again.
class LocalPlayer::LoadScope {
 public:
  explicit LoadScope(std::shared_ptr<LocalPlayer> player) : player_(std::move(player)) {}
  ~LoadScope() {
    bool again = false;
    {
      auto locked = player_->try_lock();
      if (!locked) return;
      again = locked->end_playlist_load();
    }
    if (again) player_->schedule_refill();
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  std::shared_ptr<LocalPlayer> player_;
};

LocalPlayer::LocalPlayer(PlayerOptions options) : options_(std::move(options)) {}

LocalPlayer::Locked LocalPlayer::lock() { return Locked(*this, lock_.take()); }

std::optional<LocalPlayer::Locked> LocalPlayer::try_lock() {
  auto guard = lock_.try_take();
  if (!guard) return std::nullopt;
  return Locked(*this, std::move(guard));
}

// ---- the commands

awaitable<void> LocalPlayer::set_playlist(std::vector<TrackItem> tracks, std::size_t index, bool auto_play,
                                          fw::Runtime& rt) {
  Locked::PlaylistLoad load = lock().replace_playlist(std::move(tracks), index);
  LoadScope scope(shared_from_this());
  if (load.current) {
    // Held paused from its first frame; a later command that took over meanwhile is not paused for this one.
    co_await load_track(rt, load.current->url, load.generation, !auto_play);
  } else {
    stop();
  }
  if (load.next) co_await queue_track(rt, load.next->url, load.next_slot);
}

awaitable<void> LocalPlayer::add_to_playlist(std::vector<TrackItem> tracks, fw::Runtime& rt) {
  Locked::PlaylistLoad load = lock().append_to_playlist(std::move(tracks));
  LoadScope scope(shared_from_this());
  if (load.next) co_await queue_track(rt, load.next->url, load.next_slot);
}

std::vector<TrackItem> LocalPlayer::playlist() { return lock().playlist(); }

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

awaitable<void> LocalPlayer::seek_index(std::size_t index, fw::Runtime& rt) {
  Locked::PlaylistLoad load = lock().move_to_index(index);
  LoadScope scope(shared_from_this());
  co_await load_track(rt, load.current->url, load.generation);
  if (load.next) co_await queue_track(rt, load.next->url, load.next_slot);
}

awaitable<void> LocalPlayer::load(std::string path, fw::Runtime& rt) {
  const std::uint64_t generation = lock().play_outside_playlist();
  co_await load_track(rt, std::move(path), generation);
}

awaitable<void> LocalPlayer::load_next(std::string path, fw::Runtime& rt) {
  lock().queue_outside_playlist();
  co_await queue_track(rt, std::move(path), std::nullopt);
}

void LocalPlayer::play() { lock().play(); }
void LocalPlayer::pause() { lock().pause(); }
void LocalPlayer::stop() { lock().stop(); }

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

awaitable<bool> LocalPlayer::load_track(fw::Runtime& rt, std::string path, std::uint64_t generation, bool paused) {
  const AmplifySettings settings = lock().settings_for_load(rt);
  DecodedTrack track = co_await prepare(rt, path, settings, true);
  Locked locked = lock();
  if (locked.generation() != generation) co_return false;
  locked.ensure_output();
  locked.start_track(std::move(track), paused);
  co_return true;
}

awaitable<void> LocalPlayer::queue_track(fw::Runtime& rt, std::string path, std::optional<PlaylistSlot> slot) {
  const AmplifySettings settings = lock().settings_for_load(rt);
  DecodedTrack track = co_await prepare(rt, path, settings, false);
  Locked locked = lock();
  locked.ensure_output();
  locked.queue_track(std::move(track), slot);
}

void LocalPlayer::schedule_refill() {
  if (!runtime_) return;
  boost::asio::co_spawn(runtime_->executor(), refill(weak_from_this()), boost::asio::detached);
}

awaitable<void> LocalPlayer::refill(std::weak_ptr<LocalPlayer> weak) {
  // A few rounds: loading the current entry can be followed by queueing the next one.
  for (int round = 0; round < 4; ++round) {
    auto player = weak.lock();
    if (!player || !player->runtime_) co_return;
    std::optional<Locked::Refill> job;
    {
      auto locked = player->try_lock();
      if (!locked) co_return;
      job = locked->begin_refill();
    }
    if (!job) co_return;
    DecodedTrack track;
    std::string error;
    try {
      track = co_await player->prepare(*player->runtime_, job->item.url, job->settings, false);
    } catch (const std::exception& e) {
      error = e.what();
    }
    auto locked = player->try_lock();
    if (!locked || !locked->finish_refill(*job, std::move(track), error)) co_return;
  }
}

// ---- the steps under the lock

void LocalPlayer::Locked::refuse(std::string text) {
  guard_.reset();
  throw AppError(std::move(text));
}

void LocalPlayer::Locked::set_amplify(AmplifySettings settings) {
  p().amplify_.db = std::clamp(settings.db, -40.0f, 40.0f);
  p().amplify_.normalized = std::clamp(settings.normalized, 0.0f, 1.0f);
}

AmplifySettings LocalPlayer::Locked::settings_for_load(fw::Runtime& rt) {
  if (!p().runtime_) p().runtime_ = &rt;
  return p().amplify_;
}

void LocalPlayer::Locked::advance_if_finished() {
  LocalPlayer& s = p();
  if (!s.output_) return;
  const std::uint64_t finished = s.output_->finished_count();
  while (s.finished_seen_ < finished) {
    ++s.finished_seen_;
    ++s.current_index_;
    if (!s.queued_behind_.empty()) {
      s.duration_ = s.queued_behind_.front();
      s.queued_behind_.pop_front();
      s.current_sounding_ = true;
    } else {
      s.duration_.reset();
      s.current_sounding_ = false;
    }
    s.started_at_ = Clock::now();
    s.position_ = Duration(0);
    ++s.clock_serial_;
  }
}

std::optional<std::size_t> LocalPlayer::Locked::refill_target() const {
  const LocalPlayer& s = p();
  if (!s.follow_playlist_ || s.loads_in_progress_ > 0 || s.refill_in_flight_ || !s.output_ || s.output_->stopped() ||
      s.output_->failed())
    return std::nullopt;
  std::optional<std::size_t> t;
  if (!s.current_sounding_ && s.output_->length() == 0 && s.current_index_ < s.playlist_.size())
    t = s.current_index_;
  else if (s.current_sounding_ && s.queued_behind_.empty() && s.current_index_ + 1 < s.playlist_.size() &&
           s.current_index_ + 1 > s.current_index_)
    t = s.current_index_ + 1;
  if (t && s.refill_failed_ && s.refill_failed_->first == s.generation_ && s.refill_failed_->second == *t)
    return std::nullopt;
  return t;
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
  s.refill_in_flight_ = true;
  return Refill{s.playlist_[*target], *target, s.generation_, s.amplify_};
}

bool LocalPlayer::Locked::finish_refill(const Refill& refill, DecodedTrack track, const std::string& error) {
  LocalPlayer& s = p();
  s.refill_in_flight_ = false;
  if (!error.empty()) {
    log::print_line(stderr, std::string(kLogTag) + " | Next | " + log::escape_control(refill.item.url) + " | " + error);
    if (refill.generation == s.generation_) s.refill_failed_ = std::make_pair(refill.generation, refill.target);
    return false;
  }
  if (refill.generation != s.generation_) return true;  // the playlist or position changed meanwhile
  advance_if_finished();
  auto& output = s.output_;
  if (!output || output->stopped() || output->failed()) return false;
  if (refill.target == s.current_index_ && !s.current_sounding_ && output->length() == 0) {
    s.finished_seen_ = output->append(std::move(track.source));
    restart_clock(track.total);
    s.seekable_ = track.seekable;
    s.current_sounding_ = true;
    s.queued_behind_.clear();
  } else if (refill.target == s.current_index_ + 1 && s.current_sounding_ && s.queued_behind_.empty()) {
    output->append(std::move(track.source));
    s.queued_behind_.push_back(track.total);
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
  PlaylistLoad load;
  const std::size_t old_length = s.playlist_.size();
  const std::size_t next_index = s.current_index_ + 1;
  for (auto& t : tracks) s.playlist_.push_back(std::move(t));
  if (next_index > s.current_index_ && next_index >= old_length && next_index < s.playlist_.size()) {
    load.next = s.playlist_[next_index];
    if (s.follow_playlist_) load.next_slot = PlaylistSlot{next_index, s.generation_};
  }
  ++s.loads_in_progress_;
  return load;
}

LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::move_to_index(std::size_t index) {
  if (index >= p().playlist_.size()) refuse("Index out of bounds");
  return start_at(index);
}

LocalPlayer::Locked::PlaylistLoad LocalPlayer::Locked::start_at(std::size_t index) {
  LocalPlayer& s = p();
  PlaylistLoad load;
  s.current_index_ = index;
  if (index < s.playlist_.size()) load.current = s.playlist_[index];
  load.generation = ++s.generation_;
  s.loading_current_.reset();
  if (load.current) s.loading_current_ = load.generation;
  s.start_at_.reset();
  if (index + 1 < s.playlist_.size() && index + 1 > index) {
    load.next = s.playlist_[index + 1];
    load.next_slot = PlaylistSlot{index + 1, s.generation_};
  }
  s.follow_playlist_ = true;
  s.refill_failed_.reset();
  ++s.loads_in_progress_;
  return load;
}

std::uint64_t LocalPlayer::Locked::play_outside_playlist() {
  LocalPlayer& s = p();
  s.follow_playlist_ = false;
  s.loading_current_ = ++s.generation_;
  s.start_at_.reset();
  return s.generation_;
}

std::uint64_t LocalPlayer::Locked::generation() const { return p().generation_; }

void LocalPlayer::Locked::queue_outside_playlist() { p().follow_playlist_ = false; }

bool LocalPlayer::Locked::end_playlist_load() { return --p().loads_in_progress_ == 0; }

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
  fw::Runtime* rt = s.runtime_;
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
  if (start && track.total && *start > *track.total) start = track.total;  // its end, as a seek past it gives
  if (start && !(track.seekable && track.source->seek(*start))) start.reset();
  output.set_paused(paused);
  s.paused_ = paused;
  s.finished_seen_ = output.append(std::move(track.source));
  restart_clock(track.total);
  if (start) s.position_ = *start;
  s.seekable_ = track.seekable;
  s.queued_behind_.clear();
  s.current_sounding_ = true;
}

void LocalPlayer::Locked::queue_track(DecodedTrack track, std::optional<PlaylistSlot> slot) {
  LocalPlayer& s = p();
  // Queued for a playlist or position that a later command replaced: it is not what follows now.
  if (slot && slot->generation != s.generation_) return;
  // With a short track (or an instant sink) the current entry may have ended during the
  // download, and a poll already moved onto this very entry with nothing left sounding:
  // then this track is the current one, not one queued behind it.
  const bool becomes_current = slot && slot->generation == s.generation_ && slot->index == s.current_index_ &&
                               !s.current_sounding_ && s.queued_behind_.empty() && s.output_->length() == 0;
  const std::uint64_t finished_before = s.output_->append(std::move(track.source));
  if (becomes_current) {
    s.finished_seen_ = finished_before;
    s.current_sounding_ = true;
    restart_clock(track.total);
  } else {
    s.queued_behind_.push_back(track.total);
  }
}

void LocalPlayer::Locked::restart_clock(std::optional<Duration> duration) {
  LocalPlayer& s = p();
  s.duration_ = duration;
  s.position_ = Duration(0);
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
  ++s.clock_serial_;
}

void LocalPlayer::Locked::play() {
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
}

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
  Duration target(ns >= 9.2e18 ? std::int64_t{9200000000000000000} : static_cast<std::int64_t>(ns));
  if (s.duration_ && target > *s.duration_) target = *s.duration_;
  SeekPlan plan{target, s.output_, ++s.seek_serial_, s.clock_serial_, s.position_, s.started_at_};
  s.position_ = target;
  s.started_at_ = s.paused_ ? std::nullopt : std::optional(Clock::now());
  return plan;
}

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
  if (!s.output_ || s.playlist_.empty() || s.output_->stopped()) return "STOPPED";
  return s.paused_ ? "PAUSED" : "PLAYING";
}

void LocalPlayer::Locked::set_volume(float volume) {
  // The volume is a share of full scale: below 0 would invert the signal, above 100 clip it.
  if (p().output_) p().output_->set_volume(std::clamp(volume, 0.0f, 100.0f) / 100.0f);
}

float LocalPlayer::Locked::volume() const { return p().output_ ? p().output_->volume() * 100.0f : 100.0f; }

CurrentTrack LocalPlayer::Locked::current_track() const {
  const LocalPlayer& s = p();
  CurrentTrack out;
  if (s.current_index_ < s.playlist_.size()) {
    out.track = s.playlist_[s.current_index_];
    out.index = static_cast<std::int32_t>(s.current_index_);
  }
  return out;
}

}  // namespace velmar::player
