#include "commands/transfer/code_guard.hpp"

#include <algorithm>

namespace velmar::transfer {

bool codes_equal(std::string_view offered, std::string_view expected) {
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
                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(source);
  if (it != records_.end() && now < it->second.locked_until) {
    auto left = std::chrono::ceil<std::chrono::seconds>(it->second.locked_until - now);
    return {Verdict::LockedOut, std::max(left, std::chrono::seconds(1))};
  }
  if (!offered) return {Verdict::Missing, {}};
  if (codes_equal(*offered, code_)) {
    if (it != records_.end()) records_.erase(it);
    return {Verdict::Accepted, {}};
  }
  if (it == records_.end()) {
    if (records_.size() >= kTrackedAddresses)
      std::erase_if(records_, [&](const auto& entry) { return entry.second.locked_until <= now; });
    // Every remembered address is locked out: refuse the newcomer's guess as if it were too.
    if (records_.size() >= kTrackedAddresses) return {Verdict::LockedOut, kLockout};
    it = records_.emplace(source, Record{}).first;
  }
  if (++it->second.wrong < kWrongCodesAllowed) return {Verdict::Wrong, {}, false};
  it->second.wrong = 0;
  it->second.locked_until = now + kLockout;
  return {Verdict::Wrong, {}, true};
}

}  // namespace velmar::transfer
