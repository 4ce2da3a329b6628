/*
 * Answers requests for interface files from a table and a blob of Brotli streams linked into the
 * program. serve turns a request path into up to four keys and tries them in order through lookup,
 * which finds the row with find_row and decompresses its slice of the blob. The type sent along
 * comes from the key that answered, not from the path requested. Nothing here changes after start,
 * and decompressed bytes are not kept, so each lookup unpacks its file again.
 */
#include "framework/assets.hpp"

#include <algorithm>
#include <cstring>

#include "framework/asset_pack.hpp"
#include "framework/log.hpp"

namespace velmar::fw {

namespace generated {
struct AssetRow {
  const char* key;
  // Where the row's compressed stream starts in kAssetBlob, in bytes.
  std::uint64_t offset;
  // Compressed length in the blob, whereas size below is the length after decompression; lookup
  // needs both.
  std::uint64_t length;
  std::uint64_t size;
  std::uint32_t stream;
};
extern const unsigned char* const kAssetBlob;
extern const AssetRow kAssets[];
extern const std::size_t kAssetCount;
extern const std::size_t kAssetStreamCount;
}  // namespace generated

namespace {
// Binary search, so kAssets must be sorted by key in plain byte order; a row out of place could be
// missed.
const generated::AssetRow* find_row(std::string_view key) {
  const auto* begin = generated::kAssets;
  const auto* end = generated::kAssets + generated::kAssetCount;
  const auto* it = std::lower_bound(begin, end, key, [](const generated::AssetRow& row, std::string_view k) {
    return std::string_view(row.key) < k;
  });
  // lower_bound yields the first key not less than the one sought, which may be a different key or
  // the end.
  return it != end && std::string_view(it->key) == key ? it : nullptr;
}
}  // namespace

const EmbeddedAssets& EmbeddedAssets::instance() {
  static const EmbeddedAssets assets;
  return assets;
}

std::size_t EmbeddedAssets::file_count() const { return generated::kAssetCount; }

std::vector<std::string> EmbeddedAssets::keys() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) out.emplace_back(generated::kAssets[i].key);
  return out;
}
std::size_t EmbeddedAssets::stream_count() const { return generated::kAssetStreamCount; }

long EmbeddedAssets::stream_of(std::string_view key) const {
  const auto* row = find_row(key);
  return row ? static_cast<long>(row->stream) : -1;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::lookup(std::string_view key) const {
  const auto* row = find_row(key);
  if (!row) return std::nullopt;
  // A stream that does not unpack to row->size gives nothing, just like an unknown key, so serve
  // moves on to its next candidate.
  return brotli_decompress(generated::kAssetBlob + row->offset, row->length, row->size);
}

ServedAsset EmbeddedAssets::serve(std::string_view request_path) const {
  std::string path(request_path);
  // One slash is taken from the end, then one from the front. "/" is empty after the first step,
  // which is why the second tests for empty again.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "/library/" the keys tried are "/library", "/library.html", "/library/index.html" and
  // "/index.html"; the last lets a client-side route load the page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string key = "/" + candidates[i];
    if (auto bytes = lookup(key)) return ServedAsset{key, mime_for_path(key), std::move(*bytes)};
    if (i < 3)
      log::debug("velmar::assets", "Asset `{}` not found; fallback to {}", path,
                 i < 2 ? candidates[i + 1] : std::string("index.html"));
  }
  // Reached only when "/index.html" itself gave nothing; the answer is then an empty HTML body,
  // not an error.
  return ServedAsset{"/index.html", "text/html", {}};
}

std::string mime_for_path(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},           {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},             {".json", "application/json"},   {".png", "image/png"},
      {".jpg", "image/jpeg"},           {".jpeg", "image/jpeg"},         {".webp", "image/webp"},
      {".svg", "image/svg+xml"},        {".ico", "image/x-icon"},        {".woff2", "font/woff2"},
      {".woff", "font/woff"},           {".ttf", "font/ttf"},            {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"}, {".wasm", "application/wasm"}, {".map", "application/json"}};
  for (const auto& [ext, mime] : types) {
    std::size_t n = std::strlen(ext);
    // The length test keeps the subtraction from wrapping for a path shorter than the extension.
    // The comparison is case-sensitive, so "/A.PNG" gets the fallback type.
    if (path.size() >= n && path.substr(path.size() - n) == ext) return mime;
  }
  return "application/octet-stream";
}

}  // namespace velmar::fw
