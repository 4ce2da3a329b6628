// Whole-track downloads for HTTP addresses; anything else is a local file opened by the decoder.
#pragma once
#include <memory>
#include <string>

#include "commands/player/track_source.hpp"
#include "wrappers/curl/http_get.hpp"

namespace velmar::player {

inline constexpr const char* kLogTag = "PLAYER";

// nullptr for a local path. Throws AppError with "Network error: ...", "HTTP ... for ..."
// or "Download error: ..." (a body past the size bound among them). Blocking: run it on the
// blocking pool.
std::shared_ptr<const Bytes> fetch_track_bytes(const std::string& path, const curl::HttpGetOptions& options);

}  // namespace velmar::player
