// Counting through the numbers of unique names, with names taken and tries
// failing as the test says: never a name twice, never past a failure, and
// a folder whose every name is taken is reported as such.
#include "platform/unique_numbers.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace pelliport {
namespace {

TEST(UniqueNumbers, CountsUpFromTheStartAndWrapsAroundPastZero) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::set<std::uint16_t> taken;
    std::optional<std::uint16_t> created;
    std::vector<std::uint16_t> tried;  // in this order
  };
  const Case cases[] = {
      {"free at the start", 0x1234, {}, 0x1234, {0x1234}},
      {"next ones taken", 0x1234, {0x1234, 0x1235}, 0x1236, {0x1234, 0x1235, 0x1236}},
      {"past FFFF, without 0", 0xFFFF, {0xFFFF}, 1, {0xFFFF, 1}},
      {"start beyond 16 bits", 0x12345, {}, 0x2345, {0x2345}},
      {"start 0", 0x10000, {}, 1, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> tried;
    bool allTaken = true;
    const auto created = TryUniqueNumbers(c.start, [&](std::uint16_t number) {
      tried.push_back(number);
      return c.taken.count(number) ? NameAttempt::Taken : NameAttempt::Created;
    }, allTaken);
    EXPECT_EQ(created, c.created);
    EXPECT_EQ(tried, c.tried);
    EXPECT_FALSE(allTaken);
  }
}

TEST(UniqueNumbers, EveryNameTakenIsNoNameAfterEachWasTriedOnce) {
  std::set<std::uint16_t> tried;
  int tries = 0;
  bool allTaken = false;
  const auto created = TryUniqueNumbers(0xBEEF, [&](std::uint16_t number) {
    tried.insert(number);
    ++tries;
    return NameAttempt::Taken;
  }, allTaken);
  EXPECT_FALSE(created);
  EXPECT_TRUE(allTaken);
  EXPECT_EQ(tries, 0xFFFF);
  EXPECT_EQ(tried.size(), 0xFFFFu);
  EXPECT_EQ(tried.count(0), 0u);
}

TEST(UniqueNumbers, AFailureEndsTheCount) {
  int tries = 0;
  bool allTaken = true;
  const auto created = TryUniqueNumbers(7, [&](std::uint16_t number) {
    ++tries;
    return number == 9 ? NameAttempt::Failed : NameAttempt::Taken;
  }, allTaken);
  EXPECT_FALSE(created);
  EXPECT_FALSE(allTaken);
  EXPECT_EQ(tries, 3);
}

}  // namespace
}  // namespace pelliport
