// Keyed archives of every model class: round trips, legacy names, damaged and forged archives.
#include <functional>

#include <gtest/gtest.h>

#include "pulse/model/abstract_log.h"
#include "pulse/model/model_test_support.h"
#include "pulse/model/typed_property.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::Renamed;

using testing::dateAt;
using testing::fillLog;
using testing::fullDevice;

class ModelArchiveTest : public testing::PulseFixture {
 protected:
  // The unarchiver builds objects only for registered class names, so registration comes before
  // any round trip.
  void SetUp() override {
    PulseFixture::SetUp();
    registerModelClasses();
  }

  // Archives and immediately unarchives. A failed archive is reported as a test failure, and a
  // refused unarchive comes back as null.
  static std::shared_ptr<platform::archive::Archivable> roundTrip(const std::shared_ptr<const platform::archive::Archivable>& object) {
    auto bytes = Utility::archiveKeyedData(object);
    EXPECT_TRUE(bytes.has_value());
    return Utility::unarchiveKeyedData(bytes);
  }
};

// Builds one object of each log, typed property, wrapper SDK and device class, with edge values:
// an empty string, -0.1, the lowest int64 and a negative time with whole microseconds.
std::vector<std::shared_ptr<SerializableObject>> everyKind() {
  std::vector<std::shared_ptr<SerializableObject>> objects;
  auto log = std::make_shared<AbstractLog>();
  fillLog(*log);
  log->sid = "sid";
  log->distributionGroupId = "";
  log->userId = "user";
  log->device = fullDevice();
  objects.push_back(log);
  auto properties = std::make_shared<LogWithProperties>();
  fillLog(*properties);
  properties->properties = Properties{{"a", "1"}, {"b", ""}};
  objects.push_back(properties);
  auto start = std::make_shared<StartServiceLog>();
  fillLog(*start);
  start->services = std::vector<std::string>{"Crashes", "Analytics"};
  start->isEventCollectorEnabled = true;
  objects.push_back(start);
  auto text = std::make_shared<StringTypedProperty>();
  text->name = "s";
  text->value = "";
  objects.push_back(text);
  auto real = std::make_shared<DoubleTypedProperty>();
  real->name = "d";
  real->value = -0.1;
  objects.push_back(real);
  auto big = std::make_shared<LongTypedProperty>();
  big->name = "l";
  big->value = INT64_MIN;
  objects.push_back(big);
  auto flag = std::make_shared<BooleanTypedProperty>();
  flag->name = "b";
  flag->value = true;
  objects.push_back(flag);
  auto date = std::make_shared<DateTimeTypedProperty>();
  date->name = "t";
  date->value = dateAt(-1'234'567);
  objects.push_back(date);
  objects.push_back(std::make_shared<WrapperSdk>("1", "w", "2", "label", "key", "hash"));
  objects.push_back(fullDevice());
  return objects;
}

TEST_F(ModelArchiveTest, EveryClassRoundTripsToAnEqualObject) {
  for (const auto& object : everyKind()) {
    SCOPED_TRACE(object->className());
    auto back = std::dynamic_pointer_cast<SerializableObject>(roundTrip(object));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->className(), object->className());
    EXPECT_TRUE(object->isEqual(*back));
    EXPECT_EQ(back->serializeToDictionary(), object->serializeToDictionary());
    // Typed property equality ignores the name, so the name is compared separately.
    if (auto property = std::dynamic_pointer_cast<TypedProperty>(back)) {
      EXPECT_EQ(property->name, std::dynamic_pointer_cast<TypedProperty>(object)->name);
    }
  }
}

TEST_F(ModelArchiveTest, TagAndTokensAreNotArchivedAndAbsentStaysAbsent) {
  auto log = std::make_shared<StartServiceLog>();
  log->tag = std::make_shared<int>(7);
  log->addTransmissionTargetToken("token");
  // The tag and the transmission target tokens are not written. Fields that were never set come
  // back absent rather than defaulted, and the event collector flag reads false.
  auto back = std::dynamic_pointer_cast<StartServiceLog>(roundTrip(log));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tag, nullptr);
  EXPECT_EQ(back->transmissionTargetTokens(), nullptr);
  EXPECT_FALSE(back->timestamp || back->device || back->sid || back->services);
  EXPECT_FALSE(back->isEventCollectorEnabled);
  // Only the tag is cleared before comparing; the token left on the original does not make the two
  // unequal.
  log->tag.reset();
  EXPECT_TRUE(log->isEqual(*back));
}

TEST_F(ModelArchiveTest, LegacyNamesDecodeOnceAliased) {
  const std::vector<std::pair<std::string, std::string>> legacy = {
      {"TLAbstractLog", AbstractLog::kClassName},
      {"TLLogWithProperties", LogWithProperties::kClassName},
      {"TLStartServiceLog", StartServiceLog::kClassName},
      {"TLDevice", Device::kClassName},
      {"TLWrapperSdk", WrapperSdk::kClassName},
  };
  std::map<std::string, std::shared_ptr<SerializableObject>> byName;
  for (const auto& object : everyKind()) byName[object->className()] = object;
  // Aliases each old name to its current class, so an archive carrying an old name can still be
  // decoded.
  Utility::addMigrationClasses(legacy);
  for (const auto& [old, current] : legacy) {
    SCOPED_TRACE(old);
    const auto& object = byName.at(current);
    // The archive carries the old name but the current fields. Decoding must yield the current
    // class and an equal object.
    auto back = std::dynamic_pointer_cast<SerializableObject>(
        roundTrip(std::make_shared<Renamed>(old, object)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->className(), current);
    EXPECT_TRUE(object->isEqual(*back));
  }
}

TEST_F(ModelArchiveTest, WrongTypeAtAKeyFailsTheWholeObject) {
  // A log whose "device" holds a typed property, and a device whose number is text.
  class ForgedLog : public AbstractLog {
   public:
    // Keeps the log's class name so the archive is decoded as a log, yet writes only a type and a
    // typed property under "device".
    std::string className() const override { return AbstractLog::kClassName; }
    void encode(platform::archive::Archiver& archiver) const override {
      archiver.encodeString("type", "forged");
      archiver.encodeObject("device", std::make_shared<StringTypedProperty>());
    }
  };
  class ForgedDevice : public Device {
    // Inherits the device's class name and writes timeZoneOffset as text, where an integer is
    // expected.
    void encode(platform::archive::Archiver& archiver) const override { archiver.encodeString("timeZoneOffset", "60"); }
  };
  const std::shared_ptr<const platform::archive::Archivable> forged[] = {std::make_shared<ForgedLog>(),
                                                                         std::make_shared<ForgedDevice>()};
  // Either refusal fails the whole archive: each forgery must yield null and an error-level log
  // containing "Unarchiving".
  for (const auto& object : forged) {
    clearLogged();
    EXPECT_EQ(roundTrip(object), nullptr);
    EXPECT_TRUE(loggedContaining(LogLevel::Error, "Unarchiving"));
  }
}

TEST_F(ModelArchiveTest, EveryTruncationOfALogArchiveIsRefused) {
  // Every strict prefix of a valid archive, from zero bytes up to one byte short of the full
  // length, must decode to null rather than to a partial log.
  const auto bytes = Utility::archiveKeyedData(everyKind().front()).value();
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(Utility::unarchiveKeyedData(std::span<const std::uint8_t>(bytes.data(), size)), nullptr) << size;
  }
}

}  // namespace
}  // namespace tlm
