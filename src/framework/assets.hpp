// Serving the embedded interface: exact lookup, the single-page fallbacks, a type per extension.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::fw {

struct ServedAsset {
  std::string key;  // the file that answered ("/index.html" for a client-side route)
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

class EmbeddedAssets {
 public:
  static const EmbeddedAssets& instance();

  // Exact key ("/index.html"): decompressed bytes, or nothing.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  // A request path with the fallbacks: <path>, <path>.html, <path>/index.html, index.html.
  ServedAsset serve(std::string_view request_path) const;

  std::size_t file_count() const;
  std::vector<std::string> keys() const;
  std::size_t stream_count() const;
  // Which stored stream holds key (to show that identical files share one), or -1.
  long stream_of(std::string_view key) const;
};

std::string mime_for_path(std::string_view path);

}  // namespace velmar::fw
