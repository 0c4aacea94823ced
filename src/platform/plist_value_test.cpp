/*
 * Checks Value equality and Dict ordering with small literal cases.
 */
#include "platform/plist_value.h"

#include <gtest/gtest.h>

namespace platform::plist {
namespace {

TEST(PlistValue, EqualityIsDeepAndTyped) {
  Dict inner;
  inner.set("n", 1);
  Value a = Array{Value(true), Value("s"), Value(inner)};
  Value b = Array{Value(true), Value("s"), Value(inner)};
  EXPECT_EQ(a, b);
  EXPECT_NE(Value(1), Value(1.0));
  // Equal as doubles but different in bits, so the bitwise comparison tells them apart.
  EXPECT_NE(Value(0.0), Value(-0.0));
  EXPECT_EQ(Value(Date{12.5}), Value(Date{12.5}));
  EXPECT_NE(Value(Data{1, 2}), Value(Data{1, 3}));
}

TEST(PlistValue, DictKeepsInsertionOrderAndPlaceOnReplace) {
  Dict d;
  d.set("b", 1);
  d.set("a", 2);
  // Replacing "b" keeps it in first place, ahead of the later "a".
  d.set("b", 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(d.find("b")->integer(), 3);
  EXPECT_TRUE(d.remove("b"));
  EXPECT_FALSE(d.remove("b"));
  EXPECT_EQ(d.size(), 1u);
}

}  // namespace
}  // namespace platform::plist
