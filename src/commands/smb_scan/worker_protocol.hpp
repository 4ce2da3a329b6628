// Frames between the program and an SMB worker process: a JSON header and an optional byte payload,
// each preceded by its length (two little-endian 32-bit numbers first).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace velmar::smb {

inline constexpr const char* kWorkerFlag = "--smb-worker";
inline constexpr std::uint32_t kMaxHeader = 64u << 20;  // a scan answer of a large share fits
inline constexpr std::uint32_t kMaxPayload = 16u << 20;

struct Frame {
  Json header;
  std::vector<std::uint8_t> payload;
};

inline std::vector<std::uint8_t> encode_frame(const Json& header, const std::uint8_t* payload, std::uint32_t n) {
  std::string h = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<std::uint8_t> out(8 + h.size() + n);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<std::uint32_t>(h.size()));
  put(4, n);
  std::copy(h.begin(), h.end(), out.begin() + 8);
  if (n) std::copy(payload, payload + n, out.begin() + 8 + static_cast<std::ptrdiff_t>(h.size()));
  return out;
}

inline void decode_lengths(const std::uint8_t* b, std::uint32_t& header_len, std::uint32_t& payload_len) {
  header_len = payload_len = 0;
  for (int i = 0; i < 4; ++i) header_len |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) payload_len |= static_cast<std::uint32_t>(b[4 + i]) << (8 * i);
}

}  // namespace velmar::smb
