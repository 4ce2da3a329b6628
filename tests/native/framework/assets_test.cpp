// The embedded interface: the build step's table and the lookup rules of the URL scheme.
#include <gtest/gtest.h>

#include "framework/asset_pack.hpp"
#include "framework/assets.hpp"

using namespace velmar::fw;

namespace {
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(AssetPack, IdenticalFilesShareOneStream) {
  // Three of the five files hold the same 5000 bytes, so the pack must have five entries but only
  // three streams: the start page, the shared image content and the version file.
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"/index.html", bytes("<html>start</html>")},
      {"/favicon-3.png", bytes(std::string(5000, 'x'))},
      {"/icon-source.png", bytes(std::string(5000, 'x'))},
      {"/app-icon-white.png", bytes(std::string(5000, 'x'))},
      {"/_app/version.json", bytes(R"({"version":"1"})")},
  };
  auto pack = build_asset_pack(files, 5);
  EXPECT_EQ(pack.entries.size(), 5u);
  EXPECT_EQ(pack.streams.size(), 3u);
  std::map<std::string, std::uint32_t> stream_of;
  // An entry refers to its data by index into pack.streams, and several entries may carry the same
  // index.
  for (const auto& e : pack.entries) stream_of[e.key] = e.stream;
  EXPECT_EQ(stream_of["/favicon-3.png"], stream_of["/icon-source.png"]);
  EXPECT_EQ(stream_of["/favicon-3.png"], stream_of["/app-icon-white.png"]);
  EXPECT_NE(stream_of["/index.html"], stream_of["/favicon-3.png"]);
  // Every stream decompresses back to its file.
  for (const auto& e : pack.entries) {
    auto& s = pack.streams[e.stream];
    // The entry supplies the uncompressed size that the decompressor is given along with the
    // stream.
    auto out = brotli_decompress(s.data(), s.size(), e.size);
    ASSERT_TRUE(out) << e.key;
    EXPECT_EQ(*out, files[e.key]) << e.key;
  }
  // Entries must come out in ascending key order.
  EXPECT_TRUE(std::is_sorted(pack.entries.begin(), pack.entries.end(),
                             [](auto& a, auto& b) { return a.key < b.key; }));
}

TEST(AssetPack, CorruptStreamIsRefused) {
  std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  // Bad input gives an empty result rather than an exception or partial data.
  EXPECT_FALSE(brotli_decompress(junk.data(), junk.size(), 100));
}

// The program's own table (the interface build, or the placeholder page).
TEST(EmbeddedAssets, FallbackRules) {
  const auto& assets = EmbeddedAssets::instance();
  auto start = assets.lookup("/index.html");
  ASSERT_TRUE(start);
  // The root, the empty path and page routes that are not stored files all receive the start page,
  // with its own key and type, so the interface can open at such an address.
  for (const char* path : {"/", "", "/app/settings", "/app/album/alb-123", "/index.html"}) {
    auto served = assets.serve(path);
    EXPECT_EQ(served.key, "/index.html") << path;
    EXPECT_EQ(served.bytes, *start) << path;
    EXPECT_EQ(served.mime, "text/html") << path;
  }
  // The placeholder table may not hold this file, so the check applies only when it is present.
  if (assets.lookup("/_app/version.json")) {
    auto v = assets.serve("/_app/version.json");
    EXPECT_EQ(v.key, "/_app/version.json");
    EXPECT_EQ(v.mime, "application/json");
  }
}

// The type follows from the file extension, and an unknown extension falls back to plain bytes.
TEST(EmbeddedAssets, ContentTypes) {
  EXPECT_EQ(mime_for_path("/_app/immutable/entry/app.X.js"), "text/javascript");
  EXPECT_EQ(mime_for_path("/_app/immutable/assets/0.css"), "text/css");
  EXPECT_EQ(mime_for_path("/a.woff2"), "font/woff2");
  EXPECT_EQ(mime_for_path("/default-cover-1.webp"), "image/webp");
  EXPECT_EQ(mime_for_path("/unknown.bin"), "application/octet-stream");
}

// Every file of the interface build answers itself, never the start page; identical files
// of the build share one stored stream.
TEST(EmbeddedAssets, EveryFileAnswersItself) {
  const auto& assets = EmbeddedAssets::instance();
  // Keyed by the file's whole content, so two files with equal bytes meet in one map entry.
  std::map<std::vector<std::uint8_t>, long> stream_of_content;
  for (const auto& key : assets.keys()) {
    auto served = assets.serve(key);
    EXPECT_EQ(served.key, key);
    // emplace leaves an existing entry alone and returns it, so on a repeat "it" holds the stream
    // of the first file with this content.
    auto [it, inserted] = stream_of_content.emplace(served.bytes, assets.stream_of(key));
    if (!inserted) {
      EXPECT_EQ(it->second, assets.stream_of(key)) << key << " shares its content but not its stream";
    }
    // An HTML type here would mean that the start page had answered in place of a script or style
    // file.
    if (key.rfind("/_app/immutable/", 0) == 0) {
      EXPECT_NE(served.mime, "text/html") << key;
    }
  }
  // Equal counts mean that no content is stored twice and that different contents do not share a
  // stream.
  EXPECT_EQ(stream_of_content.size(), assets.stream_count());
}
