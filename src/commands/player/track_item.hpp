// The playlist entry the interface hands the player, and its JSON forms.
#pragma once
#include <string>

#include "framework/args.hpp"
#include "framework/json.hpp"

namespace velmar::player {

struct TrackItem {
  std::string url, id, title, artist, album, artwork;
};

Json to_json(const TrackItem& item);

}  // namespace velmar::player

namespace velmar::fw {
// Reads an object with the six string keys (others skipped) or an array of exactly six strings.
template <>
struct ArgConvert<player::TrackItem> {
  static player::TrackItem from(const Json& v);
};
}  // namespace velmar::fw
