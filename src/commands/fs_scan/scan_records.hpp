// The records both scans hand to the interface: a folder that directly holds audio files, and those files.
// Header-only so the SMB scan can share it without a link dependency on this module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/utf8.hpp"

namespace velmar::scan {

struct ScannedFile {
  std::string id;
  std::string title;
  std::string path;
};

struct ScannedFolder {
  std::string id;
  std::string title;
  std::string path;
  std::vector<ScannedFile> items;
};

inline Json to_json(const ScannedFile& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["title"] = f.title;
  j["path"] = f.path;
  return j;
}

inline Json to_json(const ScannedFolder& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["title"] = f.title;
  j["path"] = f.path;
  Json items = Json::array();
  for (const auto& file : f.items) items.push_back(to_json(file));
  j["items"] = std::move(items);
  return j;
}

// The ten extensions both scans accept. Only ASCII letters can match them, and no non-ASCII letter
// lower-cases to one of theirs, so ASCII lower-casing decides exactly as full Unicode lower-casing.
inline bool is_audio_extension(std::string_view ext) {
  static constexpr std::string_view kExtensions[] = {"wv", "mp3", "ogg", "wav", "m4a",
                                                     "aac", "wma", "ape", "flac", "opus"};
  if (ext.size() > 4) return false;
  std::string lower;
  for (char c : ext) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (auto e : kExtensions)
    if (lower == e) return true;
  return false;
}

// Both scans give names as UTF-8 text through the one repair of the framework.
using fw::utf8_lossy;

}  // namespace velmar::scan
