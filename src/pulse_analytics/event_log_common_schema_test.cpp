// The Common Schema form of event logs: the property and type-id trees, reserved names and
// conflicting keys.
#include <gtest/gtest.h>

#include <functional>

#include "pulse/model/common_schema_log.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace tlm {
namespace {

// A test expects the instrumentation key "o:abc" to be derived from this token.
constexpr const char* kToken = "abc-123";

class EventLogCommonSchemaTest : public testing::PulseFixture {
 protected:
  // Registers the model and analytics classes, which the archive round trip needs in order to
  // rebuild an EventLog.
  void SetUp() override {
    PulseFixture::SetUp();
    registerModelClasses();
    registerAnalyticsClasses();
  }
  std::size_t warnings() const {
    std::size_t count = 0;
    for (const auto& line : loggedLines()) count += line.level == LogLevel::Warning && line.tag == "PulseAnalytics";
    return count;
  }
};

// `warnings` lists this module's WARNING texts in the order they are logged.
struct Case {
  const char* what;
  std::function<void(EventProperties&)> fill;
  const char* data;      // the JSON of `data`, or nullptr for none
  const char* metadata;  // the JSON of the metadata extension's map, or nullptr for none
  std::vector<std::string> warnings;
};

TEST_F(EventLogCommonSchemaTest, TreesTable) {
  const auto date = platform::WallTime(std::chrono::milliseconds(1'700'000'000'123));
  // Traced from the cases: "a" sorts before "a.b", so the string is placed, the long fails with
  // its leaf key in the warning, and the "f" map it made is erased. A long "baseType" is not a
  // string, so both baseData keys and baseType go, with one warning and no data. "baseData" sorts
  // before "baseType.x", which fixes the warning order.
  const std::vector<Case> cases = {
      {"nested long and a double", [](auto& b) { b.setInt64(5, "a.b").setDouble(1.5, "c"); },
       R"({"a":{"b":5},"c":1.5})", R"({"f":{"a":{"f":{"b":4}},"c":6}})", {}},
      {"a value then a map under its key", [](auto& b) { b.setString("x", "a").setInt64(5, "a.b"); },
       R"({"a":"x"})", nullptr, {"Property key 'b' already has a value, choosing one."}},
      {"an empty middle segment", [](auto& b) { b.setBool(true, "x..y"); }, R"({"x":{"":{"y":true}}})", nullptr, {}},
      {"baseType with baseData", [](auto& b) { b.setString("T", "baseType").setString("k", "baseData.kind"); },
       R"({"baseType":"T","baseData":{"kind":"k"}})", nullptr, {}},
      {"baseType alone", [](auto& b) { b.setString("T", "baseType").setInt64(1, "n"); }, R"({"n":1})",
       R"({"f":{"n":4}})", {"baseType was set but baseData is missing."}},
      {"baseData without baseType", [](auto& b) { b.setString("a", "baseData.a").setString("b", "baseData.b").setInt64(1, "baseType"); },
       nullptr, nullptr, {"baseData was set but baseType is missing or invalid."}},
      {"baseType as an object, baseData as a value",
       [](auto& b) { b.setString("T", "baseType").setString("k", "baseData.kind").setString("x", "baseType.x").setString("v", "baseData"); },
       R"({"baseType":"T","baseData":{"kind":"k"}})", nullptr, {"baseData must be an object.", "baseType must not be an object."}},
      {"a date-time and a boolean", [&](auto& b) { b.setDate(date, "when").setBool(false, "ok"); },
       R"({"ok":false,"when":"2023-11-14T22:13:20.123Z"})", R"({"f":{"when":9}})", {}},
      {"an empty bag", [](auto&) {}, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearLogged();
    auto event = testing::readyEventLog("Shot");
    event->typedProperties = std::make_shared<EventProperties>();
    c.fill(*event->typedProperties);
    // Flags value 2 is passed through, as the next test checks.
    const auto csLog = event->toCommonSchemaLogForTargetToken(kToken, 2);
    ASSERT_NE(csLog, nullptr);
    if (c.data) {
      ASSERT_NE(csLog->data, nullptr);
      EXPECT_EQ(dumpJson(csLog->data->serializeToDictionary()), c.data);
    } else {
      EXPECT_EQ(csLog->data, nullptr);
    }
    // Absent extensions and absent metadata both count as no metadata.
    const auto metadata = csLog->ext && csLog->ext->metadataExt ? csLog->ext->metadataExt->metadata() : nullptr;
    if (c.metadata) {
      ASSERT_NE(metadata, nullptr);
      EXPECT_EQ(dumpJson(*metadata), c.metadata);
    } else {
      EXPECT_EQ(metadata, nullptr);
    }
    std::vector<std::string> seen;
    for (const auto& line : loggedLines()) {
      if (line.level == LogLevel::Warning && line.tag == "PulseAnalytics") seen.push_back(line.text);
    }
    // Comparing whole vectors checks the count, the order and the exact text of the warnings.
    EXPECT_EQ(seen, c.warnings);
  }
}

TEST_F(EventLogCommonSchemaTest, NameTagKeysAndTheRestoredEvent) {
  auto event = testing::readyEventLog("Shot");
  auto target = std::make_shared<int>(1);
  // The tag is passed through as the same pointer, not a copy.
  event->tag = target;
  event->typedProperties = std::make_shared<EventProperties>();
  event->typedProperties->setInt64(5, "a.b").setString("s", "t");
  const auto csLog = event->toCommonSchemaLogForTargetToken("abc-123", 2);
  EXPECT_EQ(csLog->name, "Shot");
  EXPECT_EQ(csLog->tag, target);
  EXPECT_EQ(csLog->iKey, "o:abc");
  EXPECT_EQ(csLog->flags, 2);
  std::vector<std::string> keys;
  const Json json = csLog->serializeToDictionary();
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Serialized top-level keys must appear in this order, with "data" last.
  EXPECT_EQ(keys, (std::vector<std::string>{"ver", "name", "time", "iKey", "flags", "ext", "data"}));

  // After an archive round trip the typed properties still produce the same data tree, but the
  // test expects no metadata map.
  auto restored = std::dynamic_pointer_cast<EventLog>(Utility::unarchiveKeyedData(Utility::archiveKeyedData(event)));
  ASSERT_NE(restored, nullptr);
  const auto restoredCs = restored->toCommonSchemaLogForTargetToken("abc-123", 1);
  ASSERT_NE(restoredCs->data, nullptr);
  EXPECT_EQ(dumpJson(restoredCs->data->serializeToDictionary()), R"({"a":{"b":5},"t":"s"})");
  EXPECT_TRUE(!restoredCs->ext->metadataExt || !restoredCs->ext->metadataExt->metadata());

  // An event with no typed bag yields no `data`.
  EventLog bare;
  bare.name = "none";
  const auto bareCs = bare.toCommonSchemaLogForTargetToken("abc-123", 1);
  EXPECT_EQ(bareCs->data, nullptr);
}

}  // namespace
}  // namespace tlm
