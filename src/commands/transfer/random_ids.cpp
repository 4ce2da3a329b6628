#include "commands/transfer/random_ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "framework/os_error.hpp"

namespace velmar::transfer {

namespace {

// getrandom blocks only until the kernel's pool is first seeded, long before a user can start
// the server; a failure is a broken system and fails the start.
void fill_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("The system's random source failed: " + fw::os_error_text(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string new_pairing_code() {
  // Values at and above the largest multiple of 10000 are drawn again, so no code is likelier.
  constexpr std::uint32_t kLimit = 4294960000u;  // 429496 * 10000
  std::uint32_t value;
  do fill_random(&value, sizeof value);
  while (value >= kLimit);
  char text[5];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(value % 10000));
  return text;
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b;
  fill_random(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace velmar::transfer
