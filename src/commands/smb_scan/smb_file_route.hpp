// GET /smb/<libraryId>/<path>: one file of a library's share, whole or one byte range of it.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/smb_scan/proxy_answer.hpp"
#include "commands/smb_scan/smb_proxy.hpp"

namespace velmar::smb {

// The most one read of a body asks the share for.
inline constexpr std::uint64_t kReadSize = 65536;

struct RequestedRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
};

// The value of the first Range header, or nothing. Only "bytes=<start>[-<end>]" is understood.
std::optional<RequestedRange> parse_range_header(std::optional<std::string_view> first_range);
// A request head (its bytes up to the blank line) with every control character and DEL in the
// values of its Range headers replaced by 0x80. The HTTP parser refuses a request whose header
// holds such a byte, while an unreadable Range counts as absent (the whole file is answered):
// 0x80 is a byte the parser takes and parse_range_header refuses.
void mark_unreadable_ranges(std::span<char> head);
std::string content_type_for_path(const std::string& path);

// A request path segment, percent-decoded once; nothing when it is not valid UTF-8 text.
std::optional<std::string> percent_decode(std::string_view raw);
// A share-relative path as the proxy accepts it: no NUL, no empty, "." or ".." segment and no
// backslash, so that nothing can name a file outside the share. Answers the reason for a refusal.
std::optional<std::string> refuse_path(const std::string& path);

// The answer for one file of a library: its body is the open file. With body_reads (the read size
// its body will be sent in), the worker starts reading the body with the open, in the same
// exchange. Throws ProxyRefusal (an unknown library, a file that does not open) or the logon's
// AppError.
boost::asio::awaitable<HttpAnswer> proxy_smb_file(SmbProxyState state, std::string library_id, std::string path,
                                                  std::optional<std::string> first_range,
                                                  std::optional<std::uint32_t> body_reads);

}  // namespace velmar::smb
