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

// The same records written straight as JSON text, byte for byte what dump() of to_json() gives: a
// large share's listing is written without first building a tree of it.
inline void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The three fields a folder and a file share, opening the object: {"id":..,"title":..,"path":..
template <class Record>
inline void append_json_fields(std::string& out, const Record& r) {
  out += "{\"id\":";
  append_json_string(out, r.id);
  out += ",\"title\":";
  append_json_string(out, r.title);
  out += ",\"path\":";
  append_json_string(out, r.path);
}

inline void append_json(std::string& out, const ScannedFile& f) {
  append_json_fields(out, f);
  out.push_back('}');
}

inline void append_json(std::string& out, const ScannedFolder& f) {
  append_json_fields(out, f);
  out += ",\"items\":[";
  for (std::size_t i = 0; i < f.items.size(); ++i) {
    if (i) out.push_back(',');
    append_json(out, f.items[i]);
  }
  out += "]}";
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
