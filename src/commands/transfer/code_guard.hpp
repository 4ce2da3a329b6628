// The verification code of one export-server start, checked before a request does anything.
// A four-digit code has 10,000 values, so wrong codes are counted per source address: after
// kWrongCodesAllowed of them in a row that address is refused for kLockout, even with the right
// code. Other addresses are not affected, so nobody on the network can lock the user out.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmar::transfer {

inline constexpr int kWrongCodesAllowed = 5;
inline constexpr std::chrono::seconds kLockout{60};
// Addresses with wrong codes remembered at once; beyond that, those not locked out are forgotten.
inline constexpr std::size_t kTrackedAddresses = 4096;

// Compares in time that depends only on the lengths, never on where the texts differ.
bool codes_equal(std::string_view offered, std::string_view expected);

class CodeGuard {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Accepted, Missing, Wrong, LockedOut };
  struct Decision {
    Verdict verdict = Verdict::Missing;
    std::chrono::seconds retry_after{0};  // LockedOut only: whole seconds left, at least 1
    bool locked_now = false;              // Wrong only: this code started the address's lockout
  };

  explicit CodeGuard(std::string code) : code_(std::move(code)) {}

  // source: the client's IPv4 address (host order); offered: the code it sent, if any.
  Decision check(std::uint32_t source, std::optional<std::string_view> offered, Clock::time_point now);

 private:
  struct Record {
    int wrong = 0;
    Clock::time_point locked_until{};
  };
  const std::string code_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Record> records_;
};

}  // namespace velmar::transfer
