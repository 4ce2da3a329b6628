// The local player's commands: playlist, transport, position, volume and amplification. Each reads
// its arguments, calls one method of the player and shapes the answer.
#include "commands/player/local_player.hpp"
#include "commands/registry.hpp"
#include "framework/app_handle.hpp"

namespace velmar::commands {

namespace {

using namespace velmar::player;
using fw::AppHandle;
using fw::CommandArgs;

// The returned shared_ptr keeps the player alive for as long as the caller holds it. Commands that
// wait on the player therefore store it in a local first, so it lives in the coroutine frame
// across the suspension.
std::shared_ptr<LocalPlayer> local_player(const CommandArgs& args, AppHandle& app) {
  return app.state<LocalPlayer>(args, "state");
}

// The arguments come by value because the coroutine can be suspended after its caller has
// returned, and the frame needs its own copy. The app is only a reference and must outlive the
// command. Arguments are read before the player is looked up, so a failure in reading them leaves
// playback as it was.
awaitable<Json> set_playlist(CommandArgs args, AppHandle& app) {
  auto tracks = args.required<std::vector<TrackItem>>("tracks");
  auto index = args.required<std::uint64_t>("index");
  auto auto_play = args.required<bool>("autoPlay");
  auto player = local_player(args, app);
  co_await player->set_playlist(std::move(tracks), index, auto_play, app);
  co_return nullptr;
}

awaitable<Json> add_to_playlist(CommandArgs args, AppHandle& app) {
  auto tracks = args.required<std::vector<TrackItem>>("tracks");
  auto player = local_player(args, app);
  co_await player->add_to_playlist(std::move(tracks), app);
  co_return nullptr;
}

awaitable<Json> get_playlist(CommandArgs args, AppHandle& app) {
  // Starting from an array means that an empty playlist is answered with an empty list under
  // "tracks", not with a null.
  Json tracks = Json::array();
  for (const auto& t : local_player(args, app)->playlist()) tracks.push_back(to_json(t));
  Json out = Json::object();
  out["tracks"] = std::move(tracks);
  co_return out;
}

awaitable<Json> get_current_track(CommandArgs args, AppHandle& app) {
  CurrentTrack current = local_player(args, app)->current_track();
  Json out = Json::object();
  // With no current track the "track" key is left out altogether, while "index" is still sent. A
  // caller has to test for the key and cannot judge by the index alone.
  if (current.track) out["track"] = to_json(*current.track);
  out["index"] = current.index;
  co_return out;
}

awaitable<Json> seek_index(CommandArgs args, AppHandle& app) {
  auto index = args.required<std::uint64_t>("index");
  auto player = local_player(args, app);
  co_await player->seek_index(index, app);
  co_return nullptr;
}

awaitable<Json> load(CommandArgs args, AppHandle& app) {
  auto path = args.required<std::string>("path");
  static_cast<void>(args.required<std::string>("id"));  // required, though the player keeps no id
  auto player = local_player(args, app);
  co_await player->load(std::move(path), app);
  co_return nullptr;
}

awaitable<Json> load_next(CommandArgs args, AppHandle& app) {
  auto path = args.required<std::string>("path");
  static_cast<void>(args.required<std::string>("id"));
  auto player = local_player(args, app);
  co_await player->load_next(std::move(path), app);
  co_return nullptr;
}

awaitable<Json> play(CommandArgs args, AppHandle& app) {
  auto player = local_player(args, app);
  co_await player->play(app);
  co_return nullptr;
}

// Nothing is awaited here. It is a coroutine only so that it has the signature the command table
// is filled with, and the work is done before it first yields a result.
awaitable<Json> pause(CommandArgs args, AppHandle& app) {
  local_player(args, app)->pause();
  co_return nullptr;
}

awaitable<Json> stop(CommandArgs args, AppHandle& app) {
  local_player(args, app)->stop();
  co_return nullptr;
}

awaitable<Json> seek(CommandArgs args, AppHandle& app) {
  auto position = args.required<double>("position");
  auto player = local_player(args, app);
  co_await player->seek(position, app.runtime());
  co_return nullptr;
}

awaitable<Json> get_position(CommandArgs args, AppHandle& app) {
  PlayerPosition p = local_player(args, app)->position();
  Json out = Json::object();
  out["position"] = seconds(p.position);
  // An unknown length is sent as 0.0, so the caller cannot tell it from a length of zero. At 12.5
  // s into a track of unknown length the answer is position 12.5 and duration 0.0.
  out["duration"] = p.duration ? seconds(*p.duration) : 0.0;
  co_return out;
}

awaitable<Json> get_transport_info(CommandArgs args, AppHandle& app) {
  Json out = Json::object();
  out["state"] = local_player(args, app)->transport_state();
  co_return out;
}

awaitable<Json> set_volume(CommandArgs args, AppHandle& app) {
  auto volume = args.required<float>("volume");
  local_player(args, app)->set_volume(volume);
  co_return nullptr;
}

awaitable<Json> get_volume(CommandArgs args, AppHandle& app) {
  Json out = Json::object();
  // A float widened directly to double shows its rounding error: 0.1f becomes 0.10000000149011612.
  // The value goes through shortest_double before it reaches the JSON, as do the two amplify
  // values.
  out["volume"] = shortest_double(local_player(args, app)->volume());
  co_return out;
}

awaitable<Json> set_amplify_settings(CommandArgs args, AppHandle& app) {
  auto db = args.required<float>("db");
  auto normalized = args.required<float>("normalized");
  // The braces fill the settings by position, db first and normalized second. Both are floats, so
  // swapping them would still compile.
  local_player(args, app)->set_amplify({db, normalized});
  co_return nullptr;
}

awaitable<Json> get_amplify_settings(CommandArgs args, AppHandle& app) {
  AmplifySettings settings = local_player(args, app)->amplify();
  Json out = Json::object();
  out["db"] = shortest_double(settings.db);
  out["normalized"] = shortest_double(settings.normalized);
  co_return out;
}

}  // namespace

// The handlers above have internal linkage, so this table is the only way to reach them from
// outside. A new handler needs an entry here, and the string is the name it is registered under,
// whatever the function is called.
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
