/*
 * Splits the kernel's NUL-separated copy of the command line into repaired UTF-8 strings.
 */
#include "framework/launch_args.hpp"

#include <fstream>
#include <iterator>

#include "framework/utf8.hpp"

namespace velmar::fw {

std::vector<std::string> launch_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    // An empty argument is kept: "a\0\0b\0" gives "a", "" and "b".
    args.push_back(utf8_lossy(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace velmar::fw
