/*
 * Packs a folder of interface files into Brotli streams and unpacks one stream again.
 * read_build_folder produces the map from key to bytes that build_asset_pack takes, and the pack's
 * entries refer to streams by index. brotli_decompress is the reverse step and needs the
 * uncompressed size that was recorded in the entry.
 */
#include "framework/asset_pack.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace velmar::fw {

namespace fs = std::filesystem;

AssetPack build_asset_pack(const std::map<std::string, std::vector<std::uint8_t>>& files, int quality) {
  AssetPack pack;
  std::unordered_map<std::string, std::uint32_t> by_content;
  for (const auto& [key, bytes] : files) {
    // The full content is the map key, not a hash of it, so two files share a stream only when
    // their bytes are equal.
    std::string content(bytes.begin(), bytes.end());
    auto found = by_content.find(content);
    std::uint32_t stream;
    if (found != by_content.end()) {
      stream = found->second;
    } else {
      std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
      // The bound is 0 when it cannot be expressed in a size_t; the buffer then gets the input
      // size plus some room.
      if (out_size == 0) out_size = bytes.size() + 1024;
      std::vector<std::uint8_t> out(out_size);
      if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                                 &out_size, out.data()))
        throw std::runtime_error("brotli compression failed for " + key);
      // The encoder has replaced the capacity in out_size with the length it wrote.
      out.resize(out_size);
      stream = static_cast<std::uint32_t>(pack.streams.size());
      pack.streams.push_back(std::move(out));
      by_content.emplace(std::move(content), stream);
    }
    // Duplicates still get an entry each: if "/a.js" and "/b.js" hold the same bytes and come
    // first, both entries say stream 0 and streams grows by one.
    pack.entries.push_back(PackedEntry{key, stream, bytes.size()});
  }
  return pack;  // std::map iteration keeps entries sorted by key
}

std::map<std::string, std::vector<std::uint8_t>> read_build_folder(const std::string& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // generic_string writes forward slashes on every platform, so js/app.js below root becomes
    // "/js/app.js", the form a lookup expects.
    files["/" + fs::relative(entry.path(), root).generic_string()] = std::move(bytes);
  }
  return files;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                                           std::uint64_t expected_size) {
  // The buffer has exactly the recorded size: a stream that holds more fails in the decoder, one
  // that holds less fails the comparison with expected_size.
  std::vector<std::uint8_t> out(expected_size);
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(size, data, &decoded, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != expected_size)
    return std::nullopt;
  return out;
}

}  // namespace velmar::fw
