// The rules behind the verification code: constant-time comparison, the per-address limit on
// wrong codes with its expiry, and the random code and UUID of every start.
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

TEST(CodeGuard, FiveWrongCodesLockOneAddressForAMinute) {
  CodeGuard guard("0420");
  const auto t0 = CodeGuard::Clock::now();
  const std::uint32_t guesser = 0x0AC80003, other = 0x0AC80002;

  // Missing codes are refused but not counted; a right code clears earlier wrong ones.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(guard.check(guesser, std::nullopt, t0).verdict, Verdict::Missing);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guard.check(guesser, "1111", t0).verdict, Verdict::Wrong);
  EXPECT_EQ(guard.check(guesser, "0420", t0).verdict, Verdict::Accepted);

  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.check(guesser, "1111", t0).locked_now);
  auto fifth = guard.check(guesser, "2222", t0);
  EXPECT_EQ(fifth.verdict, Verdict::Wrong);
  EXPECT_TRUE(fifth.locked_now);

  struct At {
    std::chrono::milliseconds after;
    std::optional<std::string> offered;
    Verdict verdict;
    int retry_after;
  };
  for (const auto& at : {At{1s, "0420", Verdict::LockedOut, 59}, At{30s, std::nullopt, Verdict::LockedOut, 30},
                         At{59500ms, "0420", Verdict::LockedOut, 1}, At{60s, "0420", Verdict::Accepted, 0}}) {
    SCOPED_TRACE(at.after.count());
    auto d = guard.check(guesser, at.offered, t0 + at.after);
    EXPECT_EQ(d.verdict, at.verdict);
    EXPECT_EQ(d.retry_after.count(), at.retry_after);
  }
  // Meanwhile another device was never affected.
  EXPECT_EQ(guard.check(other, "0420", t0 + 1s).verdict, Verdict::Accepted);
}

TEST(CodeGuard, RemembersABoundedNumberOfAddresses) {
  CodeGuard guard("0420");
  const auto t0 = CodeGuard::Clock::now();
  const auto n = static_cast<std::uint32_t>(velmar::transfer::kTrackedAddresses);
  // A table full of single guesses makes room for a newcomer.
  for (std::uint32_t a = 1; a <= n; ++a) guard.check(a, "1111", t0);
  EXPECT_EQ(guard.check(n + 1, "1111", t0).verdict, Verdict::Wrong);
  // A table full of locked-out addresses refuses a newcomer's guess, never its right code.
  CodeGuard full("0420");
  for (std::uint32_t a = 1; a <= n; ++a)
    for (int i = 0; i < velmar::transfer::kWrongCodesAllowed; ++i) full.check(a, "1111", t0);
  EXPECT_EQ(full.check(n + 1, "1111", t0).verdict, Verdict::LockedOut);
  EXPECT_EQ(full.check(n + 1, "0420", t0).verdict, Verdict::Accepted);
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
