/*
 * Reads the process's own command line from the proc file system, splits it at the NUL bytes and
 * repairs each piece as UTF-8; an unreadable file gives an empty list.
 */
#include <fstream>
#include <iterator>

#include "lib/dispatch.hpp"

namespace velmar {

namespace {
// Invalid UTF-8 sequences become U+FFFD so every argument reaches the interface as text.
std::string to_valid_utf8(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = in[i];
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // becomes two replacement characters and then A.
      ++i;
    }
  }
  return out;
}
}  // namespace

std::vector<std::string> get_launch_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(to_valid_utf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace velmar
