// UTF-8: the length of one well-formed sequence, whether a whole text is UTF-8, and the one repair
// of text that is not (every invalid sequence replaced by U+FFFD).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::fw {

namespace utf8_detail {

// What a lead byte announces: the sequence's length (0: the byte starts none) and the range its
// first continuation byte must lie in (which rules out overlong forms, surrogates and values beyond
// U+10FFFF).
struct Lead {
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

inline Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1};
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c >= 0xE1 && c <= 0xEC) return {3};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xEE && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// How many bytes from s[i] on fit the sequence s[i] starts (its whole length when it is well-formed).
inline std::size_t valid_prefix(std::string_view s, std::size_t i, const Lead& lead) {
  std::size_t j = 1;
  for (; j < lead.length && i + j < s.size(); ++j) {
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < (j == 1 ? lead.lo : 0x80) || b > (j == 1 ? lead.hi : 0xBF)) break;
  }
  return j;
}

}  // namespace utf8_detail

// The length of the well-formed sequence starting at s[i] (1 to 4), or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF, a cut end).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto lead = utf8_detail::lead_of(static_cast<unsigned char>(s[i]));
  if (lead.length == 0) return 0;
  return utf8_detail::valid_prefix(s, i, lead) == lead.length ? lead.length : 0;
}

inline bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Runs of ASCII, the bulk of any document, eight bytes at a time.
    while (i + 8 <= n) {
      unsigned long long word;
      __builtin_memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Bytes as UTF-8 text: every invalid sequence becomes U+FFFD, one per maximal invalid prefix.
inline std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = utf8_detail::lead_of(static_cast<unsigned char>(in[i]));
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const std::size_t fit = utf8_detail::valid_prefix(in, i, lead);
    if (fit == lead.length) out.append(in.substr(i, fit));
    else out += kReplacement;
    i += fit;
  }
  return out;
}

}  // namespace velmar::fw
