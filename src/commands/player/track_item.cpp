/*
 * Carries a playlist entry to JSON and back. Writing yields an object with six string keys;
 * reading takes that same object or a bare array of six strings, so what is written can be read
 * again.
 */
#include "commands/player/track_item.hpp"

namespace velmar::player {

Json to_json(const TrackItem& item) {
  Json out = Json::object();
  out["url"] = item.url;
  out["id"] = item.id;
  out["title"] = item.title;
  out["artist"] = item.artist;
  out["album"] = item.album;
  out["artwork"] = item.artwork;
  return out;
}

}  // namespace velmar::player

namespace velmar::fw {

player::TrackItem ArgConvert<player::TrackItem>::from(const Json& v) {
  player::TrackItem t;
  // Runs parallel to keys: entry i of both must mean the same member. The order is also the array
  // form's layout, so reordering changes which string lands where.
  std::string* fields[] = {&t.url, &t.id, &t.title, &t.artist, &t.album, &t.artwork};
  static const char* const keys[] = {"url", "id", "title", "artist", "album", "artwork"};
  if (v.is_array()) {
    if (v.size() < 6)
      throw ConversionError("invalid length " + std::to_string(v.size()) + ", expected struct TrackItem with 6 elements");
    if (v.size() > 6)
      throw ConversionError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < 6; ++i) *fields[i] = ArgConvert<std::string>::from(v[i]);
    return t;
  }
  if (!v.is_object()) conversion_failed(v, "struct TrackItem");
  for (std::size_t i = 0; i < 6; ++i) *fields[i] = field<std::string>(v, keys[i]);
  return t;
}

}  // namespace velmar::fw
