/*
 * Tests that random identifiers are distinct and carry the version-4 and variant bits. It also
 * tests that they print as 36 upper-case characters that parse back to the same value, and that
 * parsing takes either case but refuses a wrong length, digit or separator.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <unordered_set>

namespace platform {
namespace {

TEST(Uuid, RandomIsVersionFourUpperCaseAndRoundTrips) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = Uuid::random();
    EXPECT_TRUE(seen.insert(uuid).second);
    // The high nibble of byte 6 holds the version (4), and the top two bits of byte 8 hold the
    // variant, binary 10.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 0b10);
    const std::string text = uuid.string();
    ASSERT_EQ(text.size(), 36u);
    for (char c : text) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
    EXPECT_EQ(Uuid::parse(text), uuid);
  }
}

TEST(Uuid, ParseAcceptsEitherCaseAndNothingElse) {
  const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(upper);
  EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
  EXPECT_EQ(upper->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(upper->bytes()[0], 0xE6);
  // The last bad case is 36 characters long but starts with a space, so it passes the length check
  // and is refused by the library's parser.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace platform
