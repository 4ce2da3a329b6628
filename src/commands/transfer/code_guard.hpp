// The guard of the verification code, checked before a request does anything. A four-digit code
// has 10,000 values, so wrong codes are counted twice:
// - per source address: after kWrongCodesAllowed of them in a row that address is refused for
//   kLockout, even with the right code, and other addresses are not affected;
// - across all addresses: after kWrongCodesPerWindow of them within kCodeWindow, every check from
//   anywhere is refused until the window has passed. A host that claims hundreds of addresses of
//   its subnet still tries only a few codes a minute, so the 10,000 codes take days, not minutes.
// The guard lives as long as the program: a restart of the server brings a new code but keeps
// these counts, so it gives an attacker back nothing already spent.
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
inline constexpr int kWrongCodesPerWindow = 3;
inline constexpr std::chrono::seconds kCodeWindow{60};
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
    bool network_locked_now = false;      // Wrong only: this code spent the window's budget
  };

  // source: the client's IPv4 address (host order); offered: the code it sent, if any; expected:
  // the code of the running server.
  Decision check(std::uint32_t source, std::optional<std::string_view> offered, std::string_view expected,
                 Clock::time_point now);

 private:
  struct Record {
    int wrong = 0;
    Clock::time_point locked_until{};
  };
  // The wrong codes of the whole network since the window began; the window begins with the first
  // wrong code after the last one has ended.
  struct Window {
    Clock::time_point ends{};
    int wrong = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Record> records_;
  Window window_;
};

}  // namespace velmar::transfer
