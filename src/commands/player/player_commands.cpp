// The local player's commands: playlist, transport, position, volume and amplification.
#include <cmath>

#include "commands/player/player_state.hpp"
#include "commands/player/player_steps.hpp"
#include "commands/registry.hpp"
#include "framework/app_handle.hpp"

namespace velmar::commands {

namespace {

using namespace velmar::player;
using fw::AppHandle;
using fw::CommandArgs;

std::shared_ptr<AudioPlayerState> player_state(const CommandArgs& args, AppHandle& app) {
  return app.state<AudioPlayerState>(args, "state");
}

// Lock held: runs the advance step, and keeps the playlist going when that left a gap.
bool advance_and_check(AudioPlayerState& st) {
  advance_if_finished(st);
  return refill_target(st).has_value();
}

awaitable<Json> set_playlist(CommandArgs args, AppHandle& app) {
  auto tracks = args.required<std::vector<TrackItem>>("tracks");
  auto index = args.required<std::uint64_t>("index");
  auto auto_play = args.required<bool>("autoPlay");
  auto st = player_state(args, app);
  std::optional<TrackItem> current, next;
  std::optional<PlaylistSlot> next_slot;
  {
    auto g = st->lock.take();
    st->playlist = std::move(tracks);
    st->current_index = index;
    if (index < st->playlist.size()) current = st->playlist[index];
    ++st->generation;
    if (index + 1 < st->playlist.size() && index + 1 > index) {
      next = st->playlist[index + 1];
      next_slot = PlaylistSlot{index + 1, st->generation};
    }
    st->follow_playlist = true;
    st->refill_failed.reset();
    ++st->loads_in_progress;
  }
  PlaylistLoadScope scope(st);
  if (current) {
    co_await load_track(st, app.runtime(), current->url, current->id);
    if (!auto_play) pause_playback(*st);
  } else {
    stop_playback(*st);
  }
  if (next) co_await queue_next_track(st, app.runtime(), next->url, next->id, next_slot);
  co_return nullptr;
}

awaitable<Json> add_to_playlist(CommandArgs args, AppHandle& app) {
  auto tracks = args.required<std::vector<TrackItem>>("tracks");
  auto st = player_state(args, app);
  std::optional<TrackItem> next;
  std::optional<PlaylistSlot> next_slot;
  {
    auto g = st->lock.take();
    std::size_t old_length = st->playlist.size();
    std::size_t next_index = st->current_index + 1;
    for (auto& t : tracks) st->playlist.push_back(std::move(t));
    if (next_index > st->current_index && next_index >= old_length && next_index < st->playlist.size()) {
      next = st->playlist[next_index];
      if (st->follow_playlist) next_slot = PlaylistSlot{next_index, st->generation};
    }
    ++st->loads_in_progress;
  }
  PlaylistLoadScope scope(st);
  if (next) co_await queue_next_track(st, app.runtime(), next->url, next->id, next_slot);
  co_return nullptr;
}

awaitable<Json> get_playlist(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  std::vector<TrackItem> copy;
  {
    auto g = st->lock.take();
    copy = st->playlist;
  }
  Json tracks = Json::array();
  for (const auto& t : copy) tracks.push_back(to_json(t));
  Json out = Json::object();
  out["tracks"] = std::move(tracks);
  co_return out;
}

awaitable<Json> get_current_track(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  std::optional<TrackItem> track;
  std::int64_t index = -1;
  bool refill = false;
  {
    auto g = st->lock.take();
    refill = advance_and_check(*st);
    if (st->current_index < st->playlist.size()) {
      track = st->playlist[st->current_index];
      index = static_cast<std::int32_t>(st->current_index);
    }
  }
  if (refill) schedule_refill(st);
  Json out = Json::object();
  if (track) out["track"] = to_json(*track);
  out["index"] = index;
  co_return out;
}

awaitable<Json> seek_index(CommandArgs args, AppHandle& app) {
  auto index = args.required<std::uint64_t>("index");
  auto st = player_state(args, app);
  std::optional<TrackItem> current, next;
  std::optional<PlaylistSlot> next_slot;
  {
    auto g = st->lock.take();
    if (index < st->playlist.size()) {
      st->current_index = index;
      current = st->playlist[index];
      ++st->generation;
      if (index + 1 < st->playlist.size()) {
        next = st->playlist[index + 1];
        next_slot = PlaylistSlot{index + 1, st->generation};
      }
      st->follow_playlist = true;
      st->refill_failed.reset();
      ++st->loads_in_progress;
    }
  }
  if (!current) fw::fail("Index out of bounds");
  PlaylistLoadScope scope(st);
  co_await load_track(st, app.runtime(), current->url, current->id);
  if (next) co_await queue_next_track(st, app.runtime(), next->url, next->id, next_slot);
  co_return nullptr;
}

// A load by path plays outside the playlist: nothing of the playlist is queued behind it.
awaitable<Json> load(CommandArgs args, AppHandle& app) {
  auto path = args.required<std::string>("path");
  auto id = args.required<std::string>("id");
  auto st = player_state(args, app);
  {
    auto g = st->lock.take();
    ++st->generation;
    st->follow_playlist = false;
  }
  co_await load_track(st, app.runtime(), path, id);
  co_return nullptr;
}

awaitable<Json> load_next(CommandArgs args, AppHandle& app) {
  auto path = args.required<std::string>("path");
  auto id = args.required<std::string>("id");
  auto st = player_state(args, app);
  {
    auto g = st->lock.take();
    st->follow_playlist = false;
  }
  co_await queue_next_track(st, app.runtime(), path, id);
  co_return nullptr;
}

awaitable<Json> play(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  auto g = st->lock.take();
  if (st->paused) {
    if (st->player) st->player->set_paused(false);
    st->paused = false;
    st->started_at = Clock::now();
  }
  co_return nullptr;
}

awaitable<Json> pause(CommandArgs args, AppHandle& app) {
  pause_playback(*player_state(args, app));
  co_return nullptr;
}

awaitable<Json> stop(CommandArgs args, AppHandle& app) {
  stop_playback(*player_state(args, app));
  co_return nullptr;
}

awaitable<Json> seek(CommandArgs args, AppHandle& app) {
  auto position = args.required<double>("position");
  auto st = player_state(args, app);
  std::optional<std::string> error;
  {
    auto g = st->lock.take();
    if (!st->seekable) {
      error = "Seeking is not supported for this audio source";
    } else if (!std::isfinite(position) || position < 0 || position >= 18446744073709551616.0) {
      error = "Seek failed: the position " + Json(position).dump() + " is not a time within a track";
    } else {
      // A position past the end of the track is its end: the clock then reads the track's length,
      // not a time the track never had. Without a known length, past what nanoseconds hold
      // (about 292 years) every track has ended anyway.
      double ns = std::round(position * 1e9);
      Duration target(ns >= 9.2e18 ? std::int64_t{9200000000000000000} : static_cast<std::int64_t>(ns));
      if (st->duration && target > *st->duration) target = *st->duration;
      if (st->player) {
        if (auto e = st->player->seek(target)) error = "Seek failed: " + *e;
      }
      if (!error) {
        st->position = target;
        st->started_at = st->paused ? std::nullopt : std::optional(Clock::now());
      }
    }
  }
  if (error) fw::fail(*error);
  co_return nullptr;
}

awaitable<Json> get_position(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  Duration position{0};
  std::optional<Duration> duration;
  bool refill = false;
  {
    auto g = st->lock.take();
    refill = advance_and_check(*st);
    position = st->position;
    if (st->started_at && !st->paused)
      position += std::chrono::duration_cast<Duration>(Clock::now() - *st->started_at);
    duration = st->duration;
  }
  if (refill) schedule_refill(st);
  Json out = Json::object();
  out["position"] = seconds(position);
  out["duration"] = duration ? seconds(*duration) : 0.0;
  co_return out;
}

awaitable<Json> get_transport_info(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  const char* state;
  {
    auto g = st->lock.take();
    if (!st->player || st->playlist.empty() || st->player->stopped()) state = "STOPPED";
    else state = st->paused ? "PAUSED" : "PLAYING";
  }
  Json out = Json::object();
  out["state"] = state;
  co_return out;
}

awaitable<Json> set_volume(CommandArgs args, AppHandle& app) {
  auto volume = args.required<float>("volume");
  auto st = player_state(args, app);
  auto g = st->lock.take();
  // The volume is a share of full scale: below 0 would invert the signal, above 100 clip it.
  if (st->player) st->player->set_volume(std::clamp(volume, 0.0f, 100.0f) / 100.0f);
  co_return nullptr;
}

awaitable<Json> get_volume(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  float volume = 100.0f;
  {
    auto g = st->lock.take();
    if (st->player) volume = st->player->volume() * 100.0f;
  }
  Json out = Json::object();
  out["volume"] = shortest_double(volume);
  co_return out;
}

awaitable<Json> set_amplify_settings(CommandArgs args, AppHandle& app) {
  auto db = args.required<float>("db");
  auto normalized = args.required<float>("normalized");
  auto st = player_state(args, app);
  auto g = st->lock.take();
  st->amplify_db = std::clamp(db, -40.0f, 40.0f);
  st->amplify_normalized = std::clamp(normalized, 0.0f, 1.0f);
  co_return nullptr;
}

awaitable<Json> get_amplify_settings(CommandArgs args, AppHandle& app) {
  auto st = player_state(args, app);
  float db, normalized;
  {
    auto g = st->lock.take();
    db = st->amplify_db;
    normalized = st->amplify_normalized;
  }
  Json out = Json::object();
  out["db"] = shortest_double(db);
  out["normalized"] = shortest_double(normalized);
  co_return out;
}

}  // namespace

void register_player_commands(fw::CommandTable& table) {
  table.add("set_playlist", fw::task_command(set_playlist));
  table.add("add_to_playlist", fw::task_command(add_to_playlist));
  table.add("get_playlist", fw::task_command(get_playlist));
  table.add("get_current_track", fw::task_command(get_current_track));
  table.add("seek_index", fw::task_command(seek_index));
  table.add("load", fw::task_command(load));
  table.add("load_next", fw::task_command(load_next));
  table.add("play", fw::task_command(play));
  table.add("pause", fw::task_command(pause));
  table.add("stop", fw::task_command(stop));
  table.add("seek", fw::task_command(seek));
  table.add("get_position", fw::task_command(get_position));
  table.add("get_transport_info", fw::task_command(get_transport_info));
  table.add("set_volume", fw::task_command(set_volume));
  table.add("get_volume", fw::task_command(get_volume));
  table.add("set_amplify_settings", fw::task_command(set_amplify_settings));
  table.add("get_amplify_settings", fw::task_command(get_amplify_settings));
}

}  // namespace velmar::commands
