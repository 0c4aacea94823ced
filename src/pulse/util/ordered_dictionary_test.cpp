/*
 * Tests that the dictionary enumerates keys in first-insertion order, that re-setting a key
 * changes only its value, that copies are independent, and that equality depends on key order.
 */
#include "pulse/util/ordered_dictionary.h"

#include <gtest/gtest.h>

namespace tlm {
namespace {

TEST(OrderedDictionary, KeepsFirstInsertionOrder) {
  OrderedDictionary<int> map(4);
  map.setObject(1, "z");
  map.setObject(2, "a");
  map.setObject(3, "m");
  map.setObject(20, "z");  // re-set keeps its place
  EXPECT_EQ(map.keyEnumerator(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(map.count(), 3u);
  ASSERT_NE(map.objectForKey("z"), nullptr);
  EXPECT_EQ(*map.objectForKey("z"), 20);
  EXPECT_EQ(map.objectForKey("missing"), nullptr);

  OrderedDictionary<int> copy = map.mutableCopy();
  map.removeAllObjects();
  EXPECT_TRUE(map.keyEnumerator().empty());
  EXPECT_EQ(map.count(), 0u);
  EXPECT_EQ(copy.count(), 3u);  // the copy is independent
}

TEST(OrderedDictionary, EqualityNeedsSameOrder) {
  OrderedDictionary<Json> first, second, third;
  first.setObject(1, "a");
  first.setObject("x", "b");
  second.setObject(1, "a");
  second.setObject("x", "b");
  // Same entries as `first` but inserted in the opposite order, so the two must not be equal.
  third.setObject("x", "b");
  third.setObject(1, "a");
  EXPECT_TRUE(first.isEqualToDictionary(second));
  EXPECT_FALSE(first.isEqualToDictionary(third));
  // The key order stays the same, but the value of "a" changes from 1 to 2, which breaks equality.
  second.setObject(2, "a");
  EXPECT_FALSE(first == second);
}

}  // namespace
}  // namespace tlm
