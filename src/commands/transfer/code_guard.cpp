/*
 * Judges an offered code under one lock in a fixed order: the network's window, the source's
 * lockout, a missing code, then the comparison. A missing code costs nothing. A right one erases
 * the source's record but leaves the window's count as it is.
 */
#include "commands/transfer/code_guard.hpp"

#include <algorithm>

namespace velmar::transfer {

namespace {

std::chrono::seconds seconds_left(CodeGuard::Clock::time_point until, CodeGuard::Clock::time_point now) {
  // Rounded up, so 1.2 s left is reported as 2 and a client that waits that long is not early.
  return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}

}  // namespace

bool codes_equal(std::string_view offered, std::string_view expected) {
  // The zero padding below would make a text equal to itself plus a NUL byte, so unequal lengths
  // already count as a difference.
  unsigned char diff = offered.size() == expected.size() ? 0 : 1;
  const std::size_t n = std::max(offered.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

CodeGuard::Decision CodeGuard::check(std::uint32_t source, std::optional<std::string_view> offered,
                                     std::string_view expected, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // While the network's budget is spent, a right code would tell a guesser that it is right.
  if (now < window_.ends && window_.wrong >= kWrongCodesPerWindow)
    return {Verdict::LockedOut, seconds_left(window_.ends, now)};
  auto it = records_.find(source);
  if (it != records_.end() && now < it->second.locked_until)
    return {Verdict::LockedOut, seconds_left(it->second.locked_until, now)};
  if (!offered) return {Verdict::Missing, {}};
  if (codes_equal(*offered, expected)) {
    if (it != records_.end()) records_.erase(it);
    return {Verdict::Accepted, {}};
  }

  if (now >= window_.ends) window_ = Window{now + kCodeWindow, 0};
  // Met once per window, since later checks return above: wrong codes at 0, 10 and 20 s refuse
  // everyone until 60 s.
  const bool network_locked_now = ++window_.wrong == kWrongCodesPerWindow;
  if (it == records_.end()) {
    // The network's budget lets only a few addresses be locked out at once: the others can go.
    if (records_.size() >= kTrackedAddresses)
      std::erase_if(records_, [&](const auto& entry) { return entry.second.locked_until <= now; });
    it = records_.emplace(source, Record{}).first;
  }
  Decision wrong{Verdict::Wrong, {}, false, network_locked_now};
  if (++it->second.wrong < kWrongCodesAllowed) return wrong;
  // Without this reset, the first wrong code after the lockout would start another.
  it->second.wrong = 0;
  it->second.locked_until = now + kLockout;
  wrong.locked_now = true;
  return wrong;
}

}  // namespace velmar::transfer
