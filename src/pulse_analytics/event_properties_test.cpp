// The typed property bag: setters and their refusals, string maps, merging, JSON, equality and
// concurrent use.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pulse/testing/pulse_fixture.h"
#include "pulse_analytics/event_properties.h"

namespace tlm {
namespace {

class EventPropertiesTest : public testing::PulseFixture {};

template <typename Kind>
const Kind* entry(const EventProperties& bag, const std::string& key) {
  const auto map = bag.properties();
  const auto found = map.find(key);
  return found == map.end() ? nullptr : dynamic_cast<const Kind*>(found->second.get());
}

TEST_F(EventPropertiesTest, NonFiniteDoublesAreRefusedNamingTheKey) {
  // NaN and both infinities each log exactly one line and store nothing.
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    clearLogged();
    EventProperties bag;
    bag.setDouble(value, "ratio");
    EXPECT_TRUE(bag.isEmpty()) << value;
    EXPECT_EQ(countLogged(LogLevel::Error, "Double value for property 'ratio' must be finite (cannot be INFINITY or NAN)."), 1u)
        << value;
    EXPECT_EQ(loggedLines().size(), 1u);
  }
  EventProperties bag;
  bag.setDouble(-0.25, "ratio");
  ASSERT_NE(entry<DoubleTypedProperty>(bag, "ratio"), nullptr);
  EXPECT_EQ(entry<DoubleTypedProperty>(bag, "ratio")->value, -0.25);
}

TEST_F(EventPropertiesTest, AbsentKeysAndValuesChangeNothing) {
  EventProperties bag;
  bag.setString("kept", "k");
  // A null key is refused five times, once by each setter. The later null string and null date are
  // two value refusals, so "kept" survives.
  bag.setString("v", std::nullopt).setDouble(1, std::nullopt).setInt64(1, std::nullopt).setBool(true, std::nullopt);
  bag.setDate(platform::WallTime{}, std::nullopt);
  EXPECT_EQ(countLogged(LogLevel::Error, "Key cannot be null. Property will not be added."), 5u);
  bag.setString(std::nullopt, "k").setDate(std::nullopt, "d");
  EXPECT_EQ(countLogged(LogLevel::Error, "Value cannot be null. Property will not be added."), 2u);
  ASSERT_EQ(bag.size(), 1u);
  EXPECT_EQ(entry<StringTypedProperty>(bag, "k")->value, "kept");
}

TEST_F(EventPropertiesTest, ALaterSetterReplacesKindAndValueAndChains) {
  EventProperties bag;
  // The chain returns the same bag. A later setter on "k" replaces the string with a long, and an
  // empty string is stored as a value.
  EventProperties& same = bag.setString("one", "k").setInt64(7, "k").setBool(false, "flag").setString("", "empty");
  EXPECT_EQ(&same, &bag);
  EXPECT_EQ(bag.size(), 3u);
  EXPECT_EQ(entry<StringTypedProperty>(bag, "k"), nullptr);
  ASSERT_NE(entry<LongTypedProperty>(bag, "k"), nullptr);
  EXPECT_EQ(entry<LongTypedProperty>(bag, "k")->value, 7);
  EXPECT_EQ(entry<LongTypedProperty>(bag, "k")->name, "k");
  EXPECT_EQ(entry<StringTypedProperty>(bag, "empty")->value, "");
}

TEST_F(EventPropertiesTest, StringMapGivesOneStringPropertyPerEntryEvenEmpty) {
  EventProperties bag(Properties{{"a", "1"}, {"blank", ""}});
  ASSERT_EQ(bag.size(), 2u);
  ASSERT_NE(entry<StringTypedProperty>(bag, "blank"), nullptr);
  EXPECT_EQ(entry<StringTypedProperty>(bag, "blank")->value, "");
  EXPECT_EQ(entry<StringTypedProperty>(bag, "blank")->name, "blank");
  EXPECT_EQ(entry<StringTypedProperty>(bag, "a")->value, "1");
}

TEST_F(EventPropertiesTest, MergingLetsTheOtherBagWin) {
  EventProperties bag;
  // Before the merge: "a" and "b" are both "mine". The merge turns "b" into the other bag's long
  // and adds "c". The self-merge must neither change nor deadlock the bag, and `other` is only
  // read.
  bag.setString("mine", "a").setString("mine", "b");
  EventProperties other;
  other.setInt64(2, "b").setBool(true, "c");
  bag.mergeEventProperties(other);
  bag.mergeEventProperties(bag);
  EXPECT_EQ(bag.size(), 3u);
  EXPECT_EQ(entry<StringTypedProperty>(bag, "a")->value, "mine");
  ASSERT_NE(entry<LongTypedProperty>(bag, "b"), nullptr);
  EXPECT_EQ(other.size(), 2u);
}

TEST_F(EventPropertiesTest, EmptyBagSerializesToAnEmptyArray) {
  EventProperties bag;
  EXPECT_TRUE(bag.isEmpty());
  EXPECT_EQ(bag.serializeToArray(), Json::array());
  bag.setBool(true, "b").setString("x", "a");
  EXPECT_FALSE(bag.isEmpty());
  // "a" comes first in the array although "b" was set first, because the order is by key.
  EXPECT_EQ(dumpJson(bag.serializeToArray()),
            R"([{"type":"string","name":"a","value":"x"},{"type":"boolean","name":"b","value":true}])");
}

TEST_F(EventPropertiesTest, EqualityTable) {
  struct Case {
    const char* what;
    std::function<void(EventProperties&)> left, right;
    bool equal;
  };
  // Each pair is compared both ways. A long 1 and a double 1 differ, because the kind is part of
  // equality.
  const std::vector<Case> cases = {
      {"same entries", [](auto& b) { b.setString("x", "a").setInt64(1, "n"); },
       [](auto& b) { b.setInt64(1, "n").setString("x", "a"); }, true},
      {"a value differs", [](auto& b) { b.setString("x", "a"); }, [](auto& b) { b.setString("y", "a"); }, false},
      {"a kind differs", [](auto& b) { b.setInt64(1, "a"); }, [](auto& b) { b.setDouble(1, "a"); }, false},
      {"a key differs", [](auto& b) { b.setInt64(1, "a"); }, [](auto& b) { b.setInt64(1, "b"); }, false},
      {"one more entry", [](auto& b) { b.setInt64(1, "a"); }, [](auto& b) { b.setInt64(1, "a").setBool(true, "c"); }, false},
      {"both empty", [](auto&) {}, [](auto&) {}, true},
  };
  for (const auto& c : cases) {
    EventProperties left, right;
    c.left(left);
    c.right(right);
    EXPECT_EQ(left.isEqual(right), c.equal) << c.what;
    EXPECT_EQ(right.isEqual(left), c.equal) << c.what;
  }
  EXPECT_FALSE(EventProperties().isEqual(StringTypedProperty()));
}

TEST_F(EventPropertiesTest, ConcurrentSettersWhileSerializing) {
  EventProperties bag;
  EventProperties merged;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each writer reuses 50 keys, i % 50, for longs, plus the same keys with an "s" suffix for
    // strings. All writers share "shared", so 4 × 50 × 2 + 1 = 401 entries remain.
    threads.emplace_back([&bag, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i % 50);
        bag.setInt64(i, key).setString("v", key + "s").setDouble(i * 0.5, "shared");
      }
    });
  }
  // Serializes and merges while the writers run, which exercises taking snapshots against
  // concurrent stores.
  threads.emplace_back([&bag, &merged] {
    for (int i = 0; i < 200; ++i) {
      const Json array = bag.serializeToArray();
      EXPECT_TRUE(array.is_array());
      merged.mergeEventProperties(bag);
      (void)bag.isEmpty();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bag.size(), 4u * 50u * 2u + 1u);
  // The bag only grows, so `merged` holds no extra keys. A final merge overwrites each one with
  // the bag's current property, which makes them equal.
  merged.mergeEventProperties(bag);
  EXPECT_TRUE(merged.isEqual(bag));
}

}  // namespace
}  // namespace tlm
