// The local folder walk: pre-order, one channel message per folder that directly holds audio files.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/fs_scan/scan_records.hpp"

namespace velmar::fs_scan {

struct WalkCounters {
  std::uint32_t folders = 0;
  std::uint32_t files = 0;
};

// Receives each folder record; a thrown exception ends the walk with its text.
using FolderSink = std::function<void(scan::ScannedFolder&&)>;

// Final name of a path as the interface shows it; empty for "/", ".", a path ending in "..".
std::string final_name(const std::string& path);
// The extension of a local name: after the last "."; none without "." or when the only "." leads.
std::optional<std::string> local_extension(const std::string& name);

// Walks root and everything below it; answers what it counted. The first failure ends the walk:
// throws AppError with its text.
WalkCounters walk_local_tree(const std::string& root, const FolderSink& sink);

}  // namespace velmar::fs_scan
