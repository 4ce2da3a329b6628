// The pure rules of the SMB side: byte ranges, content types, failure classes, share addresses, paths.
#include <gtest/gtest.h>

#include "commands/smb_scan/folder_listing.hpp"
#include "commands/smb_scan/smb_connectivity.hpp"
#include "commands/smb_scan/smb_file_route.hpp"
#include "commands/smb_scan/smb_session.hpp"

namespace {

using velmar::smb::RequestedRange;

// An empty result means no usable range; a start without an end means the range is open.
TEST(SmbRules, RangeHeader) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> start, end;  // start unset: no range
  };
  // The prefix must be exactly "bytes=". A bad or overflowing start loses the whole range, so
  // 2^64-1 is read and 2^64 is not. A bad end only leaves the range open: in "0-1,5-6" the end
  // would be "1,5-6", which is no number. Numbers are decimal, so "010" is 10.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"bytes=0-0", 0, 0},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=100", 100, std::nullopt},
      {"bytes=10-5", 10, 5},  // kept here; the route ignores inverted ranges
      {"bytes=-500", std::nullopt, std::nullopt},
      {"Bytes=0-10", std::nullopt, std::nullopt},
      {"bytes= 0-10", std::nullopt, std::nullopt},
      {"items=0-10", std::nullopt, std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt, std::nullopt},
      {"bytes=18446744073709551615-", 18446744073709551615ull, std::nullopt},
      {"bytes=0-1,5-6", 0, std::nullopt},
      {"bytes=5-x", 5, std::nullopt},
      {"bytes=5--9", 5, std::nullopt},
      {"bytes=+5-+9", 5, 9},
      {"bytes=007-010", 7, 10},
      {"bytes=0-10\x01", std::nullopt, std::nullopt},
      {"bytes=0-\t", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = velmar::smb::parse_range_header(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    SCOPED_TRACE(c.header.value_or("<none>"));
    // This must stop the test: a range found where none is expected would go on to dereference an
    // empty c.start.
    ASSERT_EQ(got.has_value(), c.start.has_value());
    if (!got) continue;
    EXPECT_EQ(got->start, *c.start);
    EXPECT_EQ(got->end, c.end);
  }
}

// Range values with bytes an HTTP parser refuses are made unreadable for the range rules, and only
// those: other headers, and what surrounds the value, stay as they were.
TEST(SmbRules, UnreadableRangeHeaders) {
  using namespace std::string_literals;
  // Each refused byte becomes one 0x80, so the length stays the same, and a tab is kept. The
  // header name matches in any case but only as a whole, and a second Range line is treated like
  // the first. Literals are split after an escape because "\x015" would be read as one escape, and
  // the s suffix keeps the text after the NUL byte.
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\nRange: bytes=0-10\x7f\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=0-10\x80\r\n\r\n"},
      {"GET / HTTP/1.1\r\nrAnGe:bytes=\x01" "5\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nrAnGe:bytes=\x80" "5\r\nHost: h\r\n\r\n"},
      {"GET / HTTP/1.1\r\nRange: a\0b\tc\r\n\r\n"s, "GET / HTTP/1.1\r\nRange: a\x80" "b\tc\r\n\r\n"s},
      {"GET / HTTP/1.1\r\nX-Range: \x7f\r\nRanges: \x7f\r\n\r\n", "GET / HTTP/1.1\r\nX-Range: \x7f\r\nRanges: \x7f\r\n\r\n"},
      {"GET / HTTP/1.1\r\nRange: bytes=0-1\r\nRange: \x7f\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=0-1\r\nRange: \x80\r\n\r\n"},
  };
  for (const auto& [head, mended] : cases) {
    std::string bytes = head;
    velmar::smb::mark_unreadable_ranges(bytes);
    EXPECT_EQ(bytes, mended) << head;
  }
  // Ties the two rules together: the byte put in by the marking is one that makes the parser give
  // up the whole range.
  EXPECT_EQ(velmar::smb::parse_range_header("bytes=0-10\x80"), std::nullopt);
}

// The scan's answer up to its size limit, and what a share past it is told.
TEST(SmbRules, FolderListing) {
  using velmar::scan::ScannedFile;
  // The share's own folder is "." and has the bare base as its id; deeper folders append their
  // path to it, and their title is the last part of that path.
  velmar::smb::FolderListing roomy("smb://nas/music");
  ASSERT_TRUE(roomy.add(".", {ScannedFile{"a.mp3", "a.mp3", "a.mp3"}}));
  ASSERT_TRUE(roomy.add("A/B", {ScannedFile{"A/B/1.flac", "1.flac", "A/B/1.flac"}}));
  EXPECT_EQ(std::move(roomy).take(),
            R"([{"id":"smb://nas/music","title":".","path":".","items":[{"id":"a.mp3","title":"a.mp3","path":"a.mp3"}]},)"
            R"({"id":"smb://nas/music/A/B","title":"B","path":"A/B","items":[{"id":"A/B/1.flac","title":"1.flac","path":"A/B/1.flac"}]}])");

  // The limit is inclusive and counts the closing brackets: this is the complete answer for one
  // folder, and a limit of exactly its size still admits it.
  const std::string one = R"([{"id":"p/x","title":"x","path":"x","items":[{"id":"x/1","title":"1","path":"x/1"}]}])";
  velmar::smb::FolderListing tight("p", one.size());
  ASSERT_TRUE(tight.add("x", {ScannedFile{"x/1", "1", "x/1"}}));
  EXPECT_FALSE(tight.add("y", {ScannedFile{"y/1", "1", "y/1"}}));
  // The text names the limit, not the size reached, and counts only what was accepted before the
  // refusal.
  EXPECT_EQ(tight.too_large_text(), "The share holds more audio files than one scan can list: its list passed " +
                                        std::to_string(one.size()) + " bytes after 1 files in 1 folders");
  EXPECT_EQ(std::move(tight).take(), one);  // what was refused left nothing behind
}

TEST(SmbRules, ContentTypes) {
  // The text after the last dot decides, in any case. Without a dot the whole name is looked up,
  // so "mp3" is audio and "track" is not. A dot in a folder name, as in "Vol.2/track", gives no
  // type.
  const std::pair<const char*, const char*> cases[] = {
      {"A B/c#d.mp3", "audio/mpeg"},    {"Song.FLAC", "audio/flac"},         {"notes.txt", "application/octet-stream"},
      {"track", "application/octet-stream"}, {"mp3", "audio/mpeg"},          {"x.wv", "audio/x-wavpack"},
      {"x.ogg", "audio/ogg"},           {"x.wav", "audio/wav"},              {"x.m4a", "audio/mp4"},
      {"x.aac", "audio/mp4"},           {"x.wma", "audio/x-ms-wma"},         {"x.ape", "audio/x-ape"},
      {"x.opus", "audio/opus"},         {"Vol.2/track", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(velmar::smb::content_type_for_path(path), type) << path;
}

TEST(SmbRules, FailureClasses) {
  const std::pair<const char*, const char*> cases[] = {
      {"Invalid UNC path: empty server name", "invalid_address"},
      {"SMB connect failed: Invalid Parameter (0xc000000d)", "invalid_address"},
      {"SMB connect failed: Bad Network Name (0xc00000cc)", "share_not_found"},
      {"status 0XC00000CC", "share_not_found"},
      {"All anonymous SMB connect attempts failed. Last error: Logon Failure (0xc000006d)", "credentials_required"},
      {"Access Denied and Bad Network Name", "share_not_found"},
      {"access denied", "credentials_required"},
      {"SMB connect failed: sspi layer refused", "credentials_required"},
      {"SMB connect failed: Connection refused by 127.0.0.1", "network_unreachable"},
      {"", "network_unreachable"},
  };
  for (const auto& [message, cls] : cases) EXPECT_EQ(velmar::smb::classify_smb_error(message), cls) << message;
}

// Comparing the dumped text also pins the key order and the explicit nulls.
TEST(SmbRules, ConnectivityJsonKeepsAllKeys) {
  EXPECT_EQ(velmar::smb::connectivity_ok("anonymous").to_json().dump(),
            R"({"status":"ok","code":null,"access":"anonymous"})");
  EXPECT_EQ(velmar::smb::connectivity_error("network_unreachable").to_json().dump(),
            R"({"status":"error","code":"network_unreachable","access":null})");
}

TEST(SmbRules, ShareAddresses) {
  // With the escapes resolved, the first row is \\nas\music: two backslashes, a server and one
  // share name, neither of them empty. A port or a user in the server part is refused, and a colon
  // alone does not make an IPv6 address: "1:2" fails.
  const std::pair<const char*, bool> cases[] = {
      {"\\\\nas\\music", true},      {"\\\\192.168.1.5\\Music Share", true}, {"\\\\\\music", false},
      {"\\\\nas\\", false},          {"\\\\nas", false},                     {"\\\\na/s\\music", false},
      {"\\\\nas\\mu\\sic", false},   {"\\\\user@nas\\music", false},         {"nas\\music", false},
      // IPv6 addresses, bare or in brackets as an address bar writes them; a zone or a half
      // bracket is no address, and brackets hold only an IPv6 address.
      {"\\\\[::1]\\music", true},      {"\\\\::1\\music", true},                 {"\\\\[fd00::5:1]\\m", true},
      {"\\\\[::ffff:10.0.0.1]\\m", true}, {"\\\\[fe80::1%eth0]\\m", false},      {"\\\\[::1\\m", false},
      {"\\\\::1]\\m", false},          {"\\\\[nas]\\m", false},                  {"\\\\nas:445\\m", false},
      {"\\\\1:2\\m", false}};
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(std::holds_alternative<velmar::smb::UncShare>(velmar::smb::parse_unc(text)), ok) << text;
}

TEST(SmbRules, PathsStayInsideTheShare) {
  // These are decoded paths, so "%2e%2e/x" is a folder with an odd name and passes. The check
  // therefore has to run after percent_decode, which would turn the same text into "../x". The
  // explicit length 3 keeps the NUL byte in the last case.
  const std::pair<std::string, bool> cases[] = {
      {"Album/01.flac", true},  {"A B/c#d.mp3", true},     {"%2e%2e/x", true},  {"..", false},
      {"a/../../x", false},     {"./x", false},            {"a//b", false},     {"a/", false},
      {"a\\..\\x", false},      {std::string("a\0b", 3), false}};
  // refuse_path returns a value only when it objects, hence the negation.
  for (const auto& [path, ok] : cases) EXPECT_EQ(!velmar::smb::refuse_path(path).has_value(), ok) << path;
  EXPECT_EQ(velmar::smb::percent_decode("A%20B/c%23d.mp3"), "A B/c#d.mp3");
  EXPECT_EQ(velmar::smb::percent_decode("%252e"), "%2e");  // decoded once only
  // A lone 0xFF byte is not valid UTF-8, so there is no decoded path at all.
  EXPECT_EQ(velmar::smb::percent_decode("%ff"), std::nullopt);
  // A percent sign without two digits after it stays as written.
  EXPECT_EQ(velmar::smb::percent_decode("50%"), "50%");
}

}  // namespace
