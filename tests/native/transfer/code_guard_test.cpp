// The rules behind the verification code: constant-time comparison, the per-address limit on
// wrong codes with its expiry, the network's budget of wrong codes, and the random code and UUID
// of every start.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "commands/transfer/code_guard.hpp"
#include "commands/transfer/random_ids.hpp"

namespace {

using velmar::transfer::CodeGuard;
using Verdict = CodeGuard::Verdict;
using namespace std::chrono_literals;

TEST(CodeGuard, ComparesWholeCodes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0420", true}, {"0421", false}, {"042", false}, {"04200", false}, {"", false}, {"0420\n", false}};
  for (const auto& [offered, equal] : cases) EXPECT_EQ(velmar::transfer::codes_equal(offered, "0420"), equal) << offered;
}

// Wrong codes a window apart never spend the network's budget, so only the per-address rule acts.
TEST(CodeGuard, FiveWrongCodesInARowLockOneAddressForAMinute) {
  CodeGuard guard;
  auto t = CodeGuard::Clock::now();
  auto next_window = [&] { return t += velmar::transfer::kCodeWindow + 1s; };
  const std::uint32_t guesser = 0x0AC80003, other = 0x0AC80002;

  // Missing codes are refused but not counted; a right code clears earlier wrong ones.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(guard.check(guesser, std::nullopt, "0420", t).verdict, Verdict::Missing);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guard.check(guesser, "1111", "0420", next_window()).verdict, Verdict::Wrong);
  EXPECT_EQ(guard.check(guesser, "0420", "0420", t).verdict, Verdict::Accepted);

  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.check(guesser, "1111", "0420", next_window()).locked_now);
  auto fifth = guard.check(guesser, "2222", "0420", next_window());
  EXPECT_EQ(fifth.verdict, Verdict::Wrong);
  EXPECT_TRUE(fifth.locked_now);
  EXPECT_FALSE(fifth.network_locked_now);

  struct At {
    std::chrono::milliseconds after;
    std::optional<std::string> offered;
    Verdict verdict;
    int retry_after;
  };
  for (const auto& at : {At{1s, "0420", Verdict::LockedOut, 59}, At{30s, std::nullopt, Verdict::LockedOut, 30},
                         At{59500ms, "0420", Verdict::LockedOut, 1}, At{60s, "0420", Verdict::Accepted, 0}}) {
    SCOPED_TRACE(at.after.count());
    auto d = guard.check(guesser, at.offered, "0420", t + at.after);
    EXPECT_EQ(d.verdict, at.verdict);
    EXPECT_EQ(d.retry_after.count(), at.retry_after);
  }
  // Meanwhile another device was never affected.
  EXPECT_EQ(guard.check(other, "0420", "0420", t + 1s).verdict, Verdict::Accepted);
}

// A few wrong codes a minute from the whole network, whatever addresses they come from; past them
// every check is refused until the window has passed, and a new code changes nothing of that.
TEST(CodeGuard, WrongCodesFromAnyAddressesSpendOneBudgetAMinute) {
  CodeGuard guard;
  const auto t0 = CodeGuard::Clock::now();
  const int budget = velmar::transfer::kWrongCodesPerWindow;
  ASSERT_LE(budget, 5) << "a few a minute, so that 10,000 codes take days";
  for (int i = 0; i < budget; ++i) {
    auto d = guard.check(0x0AC80100 + i, "1111", "0420", t0 + std::chrono::seconds(i));
    EXPECT_EQ(d.verdict, Verdict::Wrong);
    EXPECT_EQ(d.network_locked_now, i == budget - 1);
  }
  struct Row {
    std::string name;
    std::uint32_t source;
    std::optional<std::string> offered;
    std::string expected;
    std::chrono::milliseconds after;
    Verdict verdict;
    int retry_after;
  };
  const std::uint32_t fresh = 0x0AC800F0;
  for (const auto& row : std::vector<Row>{
           {"a further guess", 0x0AC80200, "2222", "0420", 10s, Verdict::LockedOut, 50},
           {"the right code from an address that never guessed", fresh, "0420", "0420", 10s, Verdict::LockedOut, 50},
           {"no code", fresh, std::nullopt, "0420", 30s, Verdict::LockedOut, 30},
           {"the new code of a restart", fresh, "9876", "9876", 59500ms, Verdict::LockedOut, 1},
           {"the right code once the window has passed", fresh, "9876", "9876", 60s, Verdict::Accepted, 0}}) {
    SCOPED_TRACE(row.name);
    auto d = guard.check(row.source, row.offered, row.expected, t0 + row.after);
    EXPECT_EQ(d.verdict, row.verdict);
    EXPECT_EQ(d.retry_after.count(), row.retry_after);
  }
  // Refused checks spent nothing: the next window has its whole budget.
  for (int i = 0; i < budget - 1; ++i)
    EXPECT_EQ(guard.check(0x0AC80300 + i, "1111", "9876", t0 + 61s).verdict, Verdict::Wrong);
  EXPECT_EQ(guard.check(fresh, "9876", "9876", t0 + 61s).verdict, Verdict::Accepted);
}

TEST(CodeGuard, RemembersABoundedNumberOfAddresses) {
  CodeGuard guard;
  auto t = CodeGuard::Clock::now();
  const auto n = static_cast<std::uint32_t>(velmar::transfer::kTrackedAddresses);
  // A table full of single guesses (a window apart) makes room for a newcomer.
  for (std::uint32_t a = 1; a <= n; ++a) guard.check(a, "1111", "0420", t += 61s);
  EXPECT_EQ(guard.check(n + 1, "1111", "0420", t += 61s).verdict, Verdict::Wrong);
  EXPECT_EQ(guard.check(n + 2, "0420", "0420", t).verdict, Verdict::Accepted);
}

TEST(RandomIds, CodesAndUuidsFromTheRandomSource) {
  std::set<std::string> codes;
  bool leading_zero = false;
  const std::regex four_digits("[0-9]{4}");
  for (int i = 0; i < 20000; ++i) {
    auto code = velmar::transfer::new_pairing_code();
    ASSERT_TRUE(std::regex_match(code, four_digits)) << code;
    leading_zero = leading_zero || code[0] == '0';
    codes.insert(code);
  }
  EXPECT_TRUE(leading_zero);
  // 20,000 draws of 10,000 values leave about 8,650 distinct codes; a clock-made code far fewer.
  EXPECT_GT(codes.size(), 8400u);

  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = velmar::transfer::new_uuid_v4(), b = velmar::transfer::new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_TRUE(std::regex_match(b, v4)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
