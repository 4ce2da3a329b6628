// The records both scans hand to the interface: a folder that directly holds audio files, and those files.
// Header-only so the SMB scan can share it without a link dependency on this module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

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

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
inline std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      unsigned char b = s[i + j];
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == len) {
      out.append(in.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

}  // namespace velmar::scan
