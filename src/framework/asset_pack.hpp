// The embedded interface files: a table from path to one Brotli stream, identical files
// sharing a stream. Built at build time (tools/embed_assets) and looked up per request.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::fw {

struct PackedEntry {
  std::string key;         // "/index.html"
  std::uint32_t stream;    // index into streams
  std::uint64_t size;      // uncompressed bytes
};

struct AssetPack {
  std::vector<PackedEntry> entries;              // sorted by key
  std::vector<std::vector<std::uint8_t>> streams;
};

// Compresses every file, storing each distinct content once.
AssetPack build_asset_pack(const std::map<std::string, std::vector<std::uint8_t>>& files, int quality = 11);

// Reads every file below root as key "/<relative path>".
std::map<std::string, std::vector<std::uint8_t>> read_build_folder(const std::string& root);

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                                           std::uint64_t expected_size);

}  // namespace velmar::fw
