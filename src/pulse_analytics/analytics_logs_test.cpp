// Event, page and start-session logs: JSON, validity, equality and keyed archives, also under
// the names older builds archived them with, and damaged archives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pulse/testing/pulse_fixture.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace tlm {
namespace {

using testing::bagOfEveryKind;
using testing::readyEventLog;

// Order-free form of a log's JSON text.
nlohmann::json parsed(const AbstractLog& log) { return nlohmann::json::parse(log.serializeLogWithPrettyPrinting(false).value()); }

// Copies timestamp and device from a ready event. Non-event logs then pass the base validity
// checks and compare equal when their other fields match.
template <typename T>
std::shared_ptr<T> withBaseFields(std::shared_ptr<T> log) {
  auto model = readyEventLog();
  log->timestamp = model->timestamp;
  log->device = model->device;
  return log;
}

// Writes another object's fields under a chosen class name, as an older build would have.
class Renamed : public platform::archive::Archivable {
 public:
  // encode writes the inner object's own fields unchanged, so the archive differs from a normal
  // one only in the class name it records.
  Renamed(std::string name, std::shared_ptr<const platform::archive::Archivable> inner)
      : name_(std::move(name)), inner_(std::move(inner)) {}
  std::string className() const override { return name_; }
  void encode(platform::archive::Archiver& archiver) const override { inner_->encode(archiver); }

 private:
  std::string name_;
  std::shared_ptr<const platform::archive::Archivable> inner_;
};

class AnalyticsLogsTest : public testing::PulseFixture {
 protected:
  // Registration runs before every test so the unarchiver finds a factory for each class name it
  // meets. The analytics registration ignores repeat calls.
  void SetUp() override {
    PulseFixture::SetUp();
    registerModelClasses();
    registerAnalyticsClasses();
  }
  // A full keyed round trip through the registry factories. A null result means archiving or
  // unarchiving failed.
  static std::shared_ptr<platform::archive::Archivable> roundTrip(const std::shared_ptr<const platform::archive::Archivable>& object) {
    return Utility::unarchiveKeyedData(Utility::archiveKeyedData(object));
  }
};

// A ready event with no sid, properties or bag writes exactly these five keys, and the timestamp
// keeps its milliseconds.
TEST_F(AnalyticsLogsTest, EventWithRequiredFieldsOnlyWritesExactlyThoseKeys) {
  const auto json = parsed(*readyEventLog("Shot", "E-1"));
  std::set<std::string> keys;
  // Collecting the keys into a set makes the comparison independent of key order.
  for (auto it = json.begin(); it != json.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"type", "timestamp", "device", "name", "id"}));
  EXPECT_EQ(json["type"], "event");
  EXPECT_EQ(json["name"], "Shot");
  EXPECT_EQ(json["id"], "E-1");
  EXPECT_EQ(json["timestamp"], "2023-11-14T22:13:20.123Z");
}

// The bag serializes as an array of type, name and value items sorted by name, holding one item of
// each kind.
TEST_F(AnalyticsLogsTest, TypedPropertiesAreWrittenInKeyOrderWithExactValues) {
  auto log = readyEventLog();
  log->typedProperties = bagOfEveryKind();
  const auto expected = nlohmann::json::parse(R"([
    {"type": "boolean", "name": "b", "value": true},
    {"type": "double", "name": "d", "value": 1.5},
    {"type": "long", "name": "l", "value": 9007199254740993},
    {"type": "string", "name": "s", "value": "text"},
    {"type": "dateTime", "name": "t", "value": "2023-11-14T22:13:20.123Z"}])");
  const auto json = parsed(*log);
  EXPECT_EQ(json["typedProperties"], expected);
  // Reading the long back as int64 checks that the value stayed an exact integer and was not
  // widened to a double.
  EXPECT_EQ(json["typedProperties"][2]["value"].get<std::int64_t>(), 9007199254740993);

  // An empty bag is still present, so it writes an empty array, not a missing key.
  log->typedProperties = std::make_shared<EventProperties>();
  EXPECT_EQ(parsed(*log)["typedProperties"], nlohmann::json::array());
}

// An empty properties map writes no key. A page writes its name and properties beside the base
// fields. A start-session log writes only base keys plus sid.
TEST_F(AnalyticsLogsTest, OptionalKeysAppearOnlyWhenPresent) {
  auto event = readyEventLog();
  event->properties = Properties{};
  EXPECT_FALSE(parsed(*event).contains("typedProperties"));
  EXPECT_FALSE(parsed(*event).contains("properties"));

  auto page = withBaseFields(std::make_shared<PageLog>());
  page->name = "Palette";
  page->properties = Properties{{"from", "menu"}};
  EXPECT_EQ(parsed(*page), nlohmann::json::parse(R"({"type":"page","name":"Palette","properties":{"from":"menu"},
      "timestamp":"2023-11-14T22:13:20.123Z","device":)" + dumpJson(event->device->serializeToDictionary()) + "}"));

  auto start = withBaseFields(std::make_shared<StartSessionLog>());
  start->sid = "S";
  const auto startJson = parsed(*start);
  std::set<std::string> keys;
  for (auto it = startJson.begin(); it != startJson.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"type", "timestamp", "device", "sid"}));
  EXPECT_EQ(parsed(*start)["type"], "startSession");
  // Confirms the marker base that keeps the session tracker from stamping a session id.
  EXPECT_NE(dynamic_cast<NoAutoAssignSessionIdLog*>(start.get()), nullptr);
}

// Each log reports only the first failing field along the base-to-derived chain, at verbose level.
TEST_F(AnalyticsLogsTest, ValidityNamesTheFirstMissingField) {
  auto noId = readyEventLog();
  noId->eventId.reset();
  EXPECT_FALSE(noId->isValid());
  EXPECT_TRUE(logged(LogLevel::Verbose, "TLMEventLog: \"eventId\" is not valid."));

  auto noName = readyEventLog();
  noName->name.reset();
  // With both fields gone only "name" is reported, because the named-log check fails before the
  // event's id check runs.
  noName->eventId.reset();
  EXPECT_FALSE(noName->isValid());
  EXPECT_TRUE(logged(LogLevel::Verbose, "TLMEventLog: \"name\" is not valid."));

  auto page = withBaseFields(std::make_shared<PageLog>());
  EXPECT_FALSE(page->isValid());
  EXPECT_TRUE(logged(LogLevel::Verbose, "TLMPageLog: \"name\" is not valid."));
  page->name = "p";
  EXPECT_TRUE(page->isValid());
  EXPECT_TRUE(readyEventLog()->isValid());
  EXPECT_TRUE(withBaseFields(std::make_shared<StartSessionLog>())->isValid());
}

// Event equality compares name and id and ignores the typed bag.
TEST_F(AnalyticsLogsTest, EqualityComparesIdsNotBagsAndKinds) {
  auto a = readyEventLog("e", "1");
  auto b = readyEventLog("e", "1");
  a->typedProperties = bagOfEveryKind();
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*readyEventLog("e", "2")));
  EXPECT_FALSE(a->isEqual(*readyEventLog("f", "1")));

  auto page = withBaseFields(std::make_shared<PageLog>());
  page->name = "e";
  auto event = readyEventLog("e", "1");
  event->eventId.reset();
  // Same name, yet unequal in both directions: each side's own type check rejects the other class.
  EXPECT_FALSE(page->isEqual(*event));
  EXPECT_FALSE(event->isEqual(*page));
  auto otherPage = withBaseFields(std::make_shared<PageLog>());
  otherPage->name = "e";
  EXPECT_TRUE(page->isEqual(*otherPage));
  // Also shows that StartSessionLog's type check blocks a plain AbstractLog.
  EXPECT_FALSE(withBaseFields(std::make_shared<StartSessionLog>())->isEqual(*withBaseFields(std::make_shared<AbstractLog>())));
}

// Every registered class, including an empty bag, must restore as the same class and compare
// equal.
TEST_F(AnalyticsLogsTest, EveryClassRoundTripsThroughTheArchive) {
  auto event = readyEventLog("Shot", "E-1");
  event->sid = "S";
  event->properties = Properties{{"k", "v"}};
  event->typedProperties = bagOfEveryKind();
  auto page = withBaseFields(std::make_shared<PageLog>());
  page->name = "Palette";
  auto named = withBaseFields(std::make_shared<LogWithNameAndProperties>());
  named->type = "named";
  named->name = "n";
  auto start = withBaseFields(std::make_shared<StartSessionLog>());
  start->sid = "S";
  const std::vector<std::shared_ptr<const Object>> objects = {event, page, named, start, event->typedProperties,
                                                              std::make_shared<EventProperties>()};
  for (const auto& object : objects) {
    auto archivable = std::dynamic_pointer_cast<const platform::archive::Archivable>(object);
    auto restored = std::dynamic_pointer_cast<Object>(roundTrip(archivable));
    ASSERT_NE(restored, nullptr) << archivable->className();
    EXPECT_TRUE(restored->isEqual(*object)) << archivable->className();
    EXPECT_EQ(std::dynamic_pointer_cast<platform::archive::Archivable>(restored)->className(), archivable->className());
  }

  // Because equality ignores the bag, the bag is checked separately, along with the JSON text. The
  // restored event has an empty type-id mapping, since the factory builds it with the Restoring
  // constructor.
  auto restored = std::dynamic_pointer_cast<EventLog>(roundTrip(event));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->name, "Shot");
  EXPECT_EQ(restored->eventId, "E-1");
  ASSERT_NE(restored->typedProperties, nullptr);
  EXPECT_TRUE(restored->typedProperties->isEqual(*event->typedProperties));
  EXPECT_EQ(dumpJson(restored->serializeToDictionary()), dumpJson(event->serializeToDictionary()));
  EXPECT_TRUE(restored->metadataTypeIdMapping.empty());
  EXPECT_EQ(event->metadataTypeIdMapping, (std::map<std::string, std::int64_t>{{"long", 4}, {"double", 6}, {"dateTime", 9}}));
}

// Each object is archived under its older class name. Once the migration names are added,
// unarchiving must return the current class with equal content.
TEST_F(AnalyticsLogsTest, LegacyClassNamesDecodeAfterMigration) {
  Utility::addMigrationClasses(analyticsLegacyClassNames());
  auto event = readyEventLog();
  event->typedProperties = bagOfEveryKind();
  auto page = withBaseFields(std::make_shared<PageLog>());
  page->name = "p";
  auto named = withBaseFields(std::make_shared<LogWithNameAndProperties>());
  named->name = "n";
  auto text = std::make_shared<StringTypedProperty>();
  text->name = "s";
  text->value = "v";
  const std::vector<std::pair<std::string, std::shared_ptr<const platform::archive::Archivable>>> cases = {
      {"TLEventLog", event},
      {"TLPageLog", page},
      {"TLEventProperties", event->typedProperties},
      {"TLStartSessionLog", withBaseFields(std::make_shared<StartSessionLog>())},
      {"TLLogWithNameAndProperties", named},
      {"TLStringTypedProperty", text},
  };
  for (const auto& [legacy, object] : cases) {
    auto restored = roundTrip(std::make_shared<Renamed>(legacy, object));
    ASSERT_NE(restored, nullptr) << legacy;
    EXPECT_EQ(restored->className(), object->className()) << legacy;
    EXPECT_TRUE(std::dynamic_pointer_cast<Object>(restored)->isEqual(*std::dynamic_pointer_cast<const Object>(object))) << legacy;
  }
}

// A bag whose members are not typed properties.
class ForgedBag : public platform::archive::Archivable {
 public:
  // Writes arbitrary members under the bag's "properties" key and with the bag's class name, so
  // the bag's own decode must reject them.
  explicit ForgedBag(std::vector<std::shared_ptr<const platform::archive::Archivable>> members) : members_(std::move(members)) {}
  std::string className() const override { return EventProperties::kClassName; }
  void encode(platform::archive::Archiver& archiver) const override { archiver.encodeObjects("properties", members_); }

 private:
  std::vector<std::shared_ptr<const platform::archive::Archivable>> members_;
};

// Both bags must fail to unarchive: one holds a device, the other a long property with no name.
// The first must also log an error mentioning typed properties.
TEST_F(AnalyticsLogsTest, ForgedAndDamagedArchivesGiveNone) {
  auto unnamed = std::make_shared<LongTypedProperty>();
  EXPECT_EQ(roundTrip(std::make_shared<ForgedBag>(std::vector<std::shared_ptr<const platform::archive::Archivable>>{
                readyEventLog()->device})),
            nullptr);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "typed properties"));
  EXPECT_EQ(roundTrip(std::make_shared<ForgedBag>(std::vector<std::shared_ptr<const platform::archive::Archivable>>{unnamed})),
            nullptr);

  auto event = readyEventLog();
  event->typedProperties = bagOfEveryKind();
  const auto bytes = Utility::archiveKeyedData(event).value();
  // Every strict prefix of a valid archive, from zero bytes up to one byte short, must give null
  // instead of a partly decoded object.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_EQ(Utility::unarchiveKeyedData(std::span<const std::uint8_t>(bytes.data(), length)), nullptr) << length;
  }
}

}  // namespace
}  // namespace tlm
