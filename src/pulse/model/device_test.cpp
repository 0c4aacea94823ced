/*
 * Checks the device model: which keys its JSON holds, how isValid reports the first missing
 * required field, and how equality behaves across fields and between a device and a wrapper SDK.
 * It also checks the JSON and equality of each typed property kind.
 */
#include "pulse/model/device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pulse/model/model_test_support.h"
#include "pulse/model/typed_property.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::fullDevice;
using testing::requiredDevice;

class DeviceTest : public testing::PulseFixture {};

// requiredDevice sets eight fields, so its JSON holds exactly eight keys. Absent optional fields
// leave no key at all, and setting one wrapper field makes nine.
TEST_F(DeviceTest, RequiredFieldsAloneAreValidAndFlat) {
  auto device = requiredDevice();
  EXPECT_TRUE(device->isValid());
  auto json = nlohmann::json::parse(device->description());
  EXPECT_EQ(json.size(), 8u);
  EXPECT_EQ(json["timeZoneOffset"], 60);

  // Zero and the empty string still count as present; only an absent field makes the device
  // invalid.
  device->timeZoneOffset = 0;
  device->appBuild = "";
  EXPECT_TRUE(device->isValid());

  device->wrapperSdkName = "wrapper";
  json = nlohmann::json::parse(device->description());
  EXPECT_EQ(json["wrapperSdkName"], "wrapper");
  EXPECT_EQ(json["sdkName"], "pulse.ios");
  EXPECT_EQ(json.size(), 9u);
}

TEST_F(DeviceTest, ValidityNamesTheFirstMissingRequiredField) {
  struct Case {
    const char* field;
    void (*damage)(Device&);
  };
  // Each case clears the named field and sometimes a field checked later. The log must name only
  // the first one, e.g. clearing osVersion and appBuild reports osVersion in a single line.
  const Case cases[] = {
      {"sdkName", [](Device& d) { d.sdkName.reset(); d.locale.reset(); }},
      {"osVersion", [](Device& d) { d.osVersion.reset(); d.appBuild.reset(); }},
      {"timeZoneOffset", [](Device& d) { d.timeZoneOffset.reset(); }},
      {"appBuild", [](Device& d) { d.appBuild.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The log is cleared for each case, so the one-line count covers only this device's check.
    clearLogged();
    auto device = fullDevice();
    c.damage(*device);
    EXPECT_FALSE(device->isValid());
    EXPECT_TRUE(logged(LogLevel::Verbose, std::string("TLMDevice: \"") + c.field + "\" is not valid."));
    EXPECT_EQ(loggedLines().size(), 1u);
  }
}

TEST_F(DeviceTest, EqualityComparesEveryFieldAndKind) {
  auto a = fullDevice();
  auto b = fullDevice();
  EXPECT_TRUE(a->isEqual(*b));
  b->carrierName = "Other";
  EXPECT_FALSE(a->isEqual(*b));
  b = fullDevice();
  a->osApiLevel.reset();
  b->osApiLevel.reset();
  EXPECT_TRUE(a->isEqual(*b));
  b->liveUpdatePackageHash.reset();
  EXPECT_FALSE(a->isEqual(*b));

  // Equality is one-way here: the wrapper SDK accepts the device on the wrapper fields alone,
  // while the device asks for a device on the other side.
  WrapperSdk sdk(std::nullopt, "wrapper", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  Device device;
  device.wrapperSdkName = "wrapper";
  EXPECT_TRUE(sdk.isEqual(device));
  EXPECT_FALSE(device.isEqual(sdk));
}

TEST(TypedPropertyTest, JsonIsOneFlatObjectPerKind) {
  StringTypedProperty text;
  DoubleTypedProperty real;
  LongTypedProperty big, low, high;
  BooleanTypedProperty flag;
  DateTimeTypedProperty date;
  EXPECT_EQ(*real.type, "double");
  text.name = "t";
  text.value = "a/b";
  real.name = "d";
  real.value = 1.5;
  big.value = 9007199254740993;  // 2^53 + 1: a double would round it
  low.value = INT64_MIN;
  high.value = INT64_MAX;
  flag.value = true;
  // The date carries microseconds; its JSON below keeps only the milliseconds (.123).
  date.value = testing::dateAt(1'700'000'000'123'456);

  struct Case {
    const TypedProperty* property;
    const char* json;
  };
  // The long cases carry no name, and an absent name leaves no key in the JSON.
  const Case cases[] = {
      {&text, R"({"type":"string","name":"t","value":"a/b"})"},
      {&real, R"({"type":"double","name":"d","value":1.5})"},
      {&big, R"({"type":"long","value":9007199254740993})"},
      {&low, R"({"type":"long","value":-9223372036854775808})"},
      {&high, R"({"type":"long","value":9223372036854775807})"},
      {&flag, R"({"type":"boolean","value":true})"},
      {&date, R"({"type":"dateTime","value":"2023-11-14T22:13:20.123Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Compared as text as well: the digits of 64-bit values must survive the writer.
    EXPECT_EQ(dumpJson(c.property->serializeToDictionary()), c.json);
  }
}

TEST(TypedPropertyTest, EqualityIgnoresNameButNotKind) {
  StringTypedProperty a, b;
  a.name = "one";
  b.name = "two";
  a.value = b.value = "v";
  EXPECT_TRUE(a.isEqual(b));
  b.value.reset();
  EXPECT_FALSE(a.isEqual(b));

  // Two empty properties of different kinds differ in both directions, since each side requires
  // the other to be its own kind.
  StringTypedProperty emptyText;
  LongTypedProperty emptyLong;
  EXPECT_FALSE(emptyText.isEqual(emptyLong));
  EXPECT_FALSE(emptyLong.isEqual(emptyText));

  DateTimeTypedProperty d1, d2;
  EXPECT_TRUE(d1.isEqual(d2));
  d1.value = testing::dateAt(1);
  EXPECT_FALSE(d1.isEqual(d2));
}

}  // namespace
}  // namespace tlm
