// The Common Schema log: the base conversion, its JSON (key order, omitted keys), validity,
// equality, keyed archives, and the text helpers of the conversion.
#include "pulse/model/common_schema_log.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "platform/testing/scoped_env.h"
#include "pulse/context/device_tracker.h"
#include "pulse/model/model_test_support.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::dateAt;
using testing::fullDevice;

// Fixture for the tests below: each test first runs the base PulseFixture setup, then registers
// the model classes, so later steps in the test can create and archive model objects.
class CommonSchemaTest : public testing::PulseFixture {
 protected:
  void SetUp() override {
    PulseFixture::SetUp();
    registerModelClasses();
  }
};

// Compact JSON text of an object's dictionary, so string comparisons check key order as well as
// values.
std::string jsonText(const SerializableObject& object) { return dumpJson(object.serializeToDictionary()); }

// Builds a base log with a fixed timestamp, the given user id and a full device (locale fr_CA, no
// carrier name), then converts it for one token; by default the token is "abc-0123" and flags are
// 1.
std::shared_ptr<CommonSchemaLog> convert(const std::optional<std::string>& userId, const std::string& token = "abc-0123",
                                         Flags flags = 1) {
  AbstractLog log;
  log.timestamp = dateAt(1'700'000'000'123'000);
  log.userId = userId;
  auto device = fullDevice();
  device->locale = "fr_CA";
  // With no carrier name the converted netExt has nothing to write, which the check on the ext
  // JSON relies on.
  device->carrierName.reset();
  log.device = device;
  return log.toCommonSchemaLogForTargetToken(token, flags);
}

TEST_F(CommonSchemaTest, BaseConversionTakesTheLogAndItsDevice) {
  // Flags of 2, not the default 1, show that the argument reaches the result unchanged.
  const auto csLog = convert("alice", "abc-0123-4567", 2);
  ASSERT_TRUE(csLog);
  EXPECT_EQ(csLog->ver, "3.0");
  // The iKey is "o:" plus the token text before its first dash: "abc-0123-4567" gives "o:abc".
  EXPECT_EQ(csLog->iKey, "o:abc");
  EXPECT_EQ(csLog->flags, 2);
  EXPECT_EQ(csLog->timestamp, dateAt(1'700'000'000'123'000));
  EXPECT_EQ(*csLog->transmissionTargetTokens(), TokenSet{"abc-0123-4567"});
  // The base conversion fills none of these fields; they stay empty on the result.
  EXPECT_FALSE(csLog->name || csLog->data || csLog->ext->metadataExt || csLog->type || csLog->device || csLog->userId);
  const std::string appId = "I:com.velto.editor";
  // The ext JSON shows several conversions. The user id "alice" gains a "c:" prefix. Locale fr_CA
  // becomes fr-CA. The OS version and build join into one string. The keys come in the order
  // protocol, user, os, app, sdk, loc, and device and net are absent.
  EXPECT_EQ(jsonText(*csLog->ext),
            R"j({"protocol":{"devMake":"Velto","devModel":"x86_64"},"user":{"localId":"c:alice","locale":"fr-CA"},)j"
            R"j("os":{"name":"Linux","ver":"Version 6.1 (Build build/7)"},)j"
            R"j("app":{"id":")j" + appId + R"j(","ver":"1.2","locale":"en"},"sdk":{"libVer":"pulse.ios-4.4.3"},)j"
            R"j("loc":{"tz":"+01:00"}})j");
  // deviceExt and netExt exist but write no keys, so an extension can be present and still missing
  // from the JSON.
  EXPECT_TRUE(csLog->ext->deviceExt && csLog->ext->netExt) << "present, with nothing to write";

  // An id that already carries a "c:" or "d:" prefix is kept as is, not prefixed again. With no
  // user id, localId is left out and locale remains.
  struct Case { std::optional<std::string> userId; const char* userJson; };
  const Case cases[] = {
      {"c:alice", R"({"localId":"c:alice","locale":"fr-CA"})"},
      {"d:x", R"({"localId":"d:x","locale":"fr-CA"})"},
      {std::nullopt, R"({"locale":"fr-CA"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonText(*convert(c.userId)->ext->userExt), c.userJson);
  // In "-x" nothing comes before the first dash, so no iKey is set.
  EXPECT_EQ(convert("alice", "-x")->iKey, std::nullopt);
}

// The conversion never sets name, so the converted log fails validity at "name" until a name is
// given.
TEST_F(CommonSchemaTest, ConvertedPlainLogIsInvalidWithoutName) {
  const auto csLog = convert("alice");
  EXPECT_FALSE(csLog->isValid());
  EXPECT_TRUE(logged(LogLevel::Verbose, "TLMCommonSchemaLog: \"name\" is not valid."));
  csLog->name = "event";
  EXPECT_TRUE(csLog->isValid());
}

TEST_F(CommonSchemaTest, ValidityNamesTheFirstMissingField) {
  // The fields are tested in the order timestamp, ver, name. Exactly one line is logged, naming
  // the first absent field; with only timestamp set, that field is "ver".
  struct Case { bool timestamp, ver, name; const char* missing; };
  const Case cases[] = {{false, false, false, "timestamp"}, {true, false, false, "ver"}, {true, true, false, "name"}};
  for (const Case& c : cases) {
    clearLogged();
    CommonSchemaLog log;
    if (c.timestamp) log.timestamp = dateAt(1);
    if (c.ver) log.ver = "3.0";
    if (c.name) log.name = "n";
    EXPECT_FALSE(log.isValid());
    const auto lines = loggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string("TLMCommonSchemaLog: \"") + c.missing + "\" is not valid.");
  }
}

// Extensions whose isValid always fails, so the test can see which present extension CSExtensions
// reports.
class RefusingUser : public UserExtension {
 public:
  bool isValid() const override { return false; }
};
class RefusingLoc : public LocExtension {
 public:
  bool isValid() const override { return false; }
};

// An empty CSExtensions is valid. Here loc and user both refuse, yet only "userExt" is logged. So
// user is asked before loc, and the check stops at the first failure.
TEST_F(CommonSchemaTest, ExtensionsAskEachPresentExtensionInOrder) {
  CSExtensions ext;
  EXPECT_TRUE(ext.isValid());
  ext.locExt = std::make_shared<RefusingLoc>();
  ext.userExt = std::make_shared<RefusingUser>();
  ext.appExt = std::make_shared<AppExtension>();
  EXPECT_FALSE(ext.isValid());
  const auto lines = loggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "TLMCSExtensions: \"userExt\" is not valid.");
}

// Sets pulse-only fields (popSample, cV, sid, type, userId, distributionGroupId); none of them may
// appear in the Common Schema JSON.
TEST_F(CommonSchemaTest, JsonKeysInOrderAndNoPulseKeys) {
  auto log = convert("alice");
  log->name = "tool.picked";
  log->data = std::make_shared<CSData>();
  log->data->setProperties(Json{{"a", 1}});
  log->popSample = 100;
  log->cV = "cv";
  log->sid = "session";
  log->type = "event";
  log->userId = "alice";
  log->distributionGroupId = "group";
  const std::string text = *log->serializeLogWithPrettyPrinting(false);
  const Json parsed = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ver", "name", "time", "iKey", "flags", "ext", "data"}));
  // The time field is written in UTC with millisecond precision and a trailing Z, and it comes
  // right after name.
  EXPECT_EQ(text.rfind(R"({"ver":"3.0","name":"tool.picked","time":"2023-11-14T22:13:20.123Z","iKey":"o:abc","flags":1,"ext":{)", 0), 0u) << text;

  // Flags of 0 are left out. Any nonzero value is written exactly, including the int64 maximum.
  struct Case { std::int64_t flags; bool written; };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{std::numeric_limits<std::int64_t>::max(), true}}) {
    log->flags = c.flags;
    const Json json = log->serializeToDictionary();
    EXPECT_EQ(json.contains("flags"), c.written);
    if (c.written) {
      EXPECT_EQ(json["flags"].get<std::int64_t>(), c.flags);
    }
  }
}

// An empty CSExtensions writes "{}". A deviceExt without a localId and a metadataExt without a map
// also write nothing. An empty map, once set, writes "metadata":{}.
TEST_F(CommonSchemaTest, ExtensionAndDataJson) {
  CSExtensions ext;
  EXPECT_EQ(jsonText(ext), "{}");
  ext.deviceExt = std::make_shared<DeviceExtension>();
  ext.metadataExt = std::make_shared<MetadataExtension>();
  EXPECT_EQ(jsonText(ext), "{}") << "no local id, no map";
  ext.metadataExt->setMetadata(Json::object());
  EXPECT_EQ(jsonText(ext), R"({"metadata":{}})");
  ext.deviceExt->localId = "d:1";
  ext.metadataExt->setMetadata(Json{{"f", {{"a", 4}}}});
  // In the output, metadata comes before device.
  EXPECT_EQ(jsonText(ext), R"({"metadata":{"f":{"a":4}},"device":{"localId":"d:1"}})");

  SDKExtension sdk;
  // An SDKExtension with nothing set serializes to null, not "{}". A seq of 0 is left out.
  EXPECT_TRUE(sdk.serializeToDictionary().is_null());
  sdk.seq = 0;
  sdk.libVer = "pulse.ios-4.4.3";
  EXPECT_EQ(jsonText(sdk), R"({"libVer":"pulse.ios-4.4.3"})");
  sdk.seq = 5;
  sdk.epoch = "E";
  sdk.installId = platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  // A nonzero seq is written after epoch, and installId is written in upper case.
  EXPECT_EQ(jsonText(sdk),
            R"({"libVer":"pulse.ios-4.4.3","epoch":"E","seq":5,"installId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");

  CSData data;
  // Empty CSData serializes to null. Once filled, baseType and then baseData lead, and the other
  // keys follow.
  EXPECT_TRUE(data.serializeToDictionary().is_null());
  Json properties = Json::object();
  properties["a"] = 1;
  properties["baseData"] = Json{{"x", true}};
  properties["baseType"] = "T";
  properties["z"] = 2.5;
  data.setProperties(properties);
  EXPECT_EQ(jsonText(data), R"({"baseType":"T","baseData":{"x":true},"a":1,"z":2.5})");

  ProtocolExtension protocol;
  protocol.ticketKeys = std::vector<std::string>{"k1", "k2"};
  AppExtension app;
  app.appId = "I:x";
  app.name = "n";
  app.userId = "u";
  // Only the fields that were set are written; the other optional fields add no keys.
  EXPECT_EQ(jsonText(protocol), R"({"ticketKeys":["k1","k2"]})");
  EXPECT_EQ(jsonText(app), R"({"id":"I:x","name":"n","userId":"u"})");
}

// Minutes become ±HH:MM, and the sign is kept for offsets under an hour: -330 gives "-05:30", -30
// gives "-00:30", and 0 gives "+00:00".
TEST(CommonSchemaText, TimeZoneOffsets) {
  struct Case { std::int64_t minutes; const char* text; };
  const Case cases[] = {{120, "+02:00"}, {-330, "-05:30"}, {0, "+00:00"},   {345, "+05:45"},  {-570, "-09:30"},
                        {-30, "-00:30"}, {-59, "-00:59"},  {59, "+00:59"}, {840, "+14:00"}, {-720, "-12:00"}};
  for (const Case& c : cases) EXPECT_EQ(AbstractLog::convertTimeZoneOffsetToISO8601(c.minutes), c.text) << c.minutes;
}

// An empty string counts as absent. Version and build give "Version v (Build b)", either one alone
// gives its own half, and neither gives nullopt.
TEST(CommonSchemaText, OsVersionAndLibraryVersion) {
  using S = std::optional<std::string>;
  struct Case { S version, build, text; };
  const Case cases[] = {{"16.2", "20C65", "Version 16.2 (Build 20C65)"},
                        {"16.2", "", "Version 16.2"},
                        {"16.2", std::nullopt, "Version 16.2"},
                        {"", "20C65", "Build 20C65"},
                        {"", "", std::nullopt},
                        {std::nullopt, std::nullopt, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(AbstractLog::combineOsVersion(c.version, c.build), c.text);
  // The library version joins name and version with a dash, and yields nullopt if either one is
  // empty or absent.
  EXPECT_EQ(AbstractLog::combineSDKLibVer("pulse.ios", "4.4.3"), "pulse.ios-4.4.3");
  for (const auto& [name, version] : {std::pair<S, S>{"", "4.4.3"}, {"pulse.ios", ""}, {std::nullopt, "1"}, {"n", std::nullopt}}) {
    EXPECT_EQ(AbstractLog::combineSDKLibVer(name, version), std::nullopt);
  }
}

TEST_F(CommonSchemaTest, FanOutOnThisMachine) {
  // The POSIX TZ value "IST-5:30" means 5:30 east of UTC. tzset makes the C library reread it
  // before the conversion computes the offset.
  platform::testing::ScopedEnv tz("TZ", "IST-5:30");
  ::tzset();
  AbstractLog log;
  log.timestamp = dateAt(1);
  log.device = DeviceTracker::sharedInstance()->device();
  log.addTransmissionTargetToken("first-token");
  log.addTransmissionTargetToken("second-token");
  // One converted log per token, in the order the tokens were added. Each log keeps only its own
  // token, and its iKey is derived from that token.
  const auto logs = log.toCommonSchemaLogsWithFlags(1);
  ::tzset();
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0]->iKey, "o:first");
  EXPECT_EQ(*(*logs)[0]->transmissionTargetTokens(), TokenSet{"first-token"});
  EXPECT_EQ((*logs)[1]->iKey, "o:second");
  EXPECT_EQ(*(*logs)[1]->transmissionTargetTokens(), TokenSet{"second-token"});
  const auto& ext = *(*logs)[0]->ext;
  // value_or("?") keeps the expression defined if the tracker reports no version or build.
  EXPECT_EQ(ext.osExt->ver, "Version " + log.device->osVersion.value_or("?") + " (Build " + log.device->osBuild.value_or("?") + ")");
  EXPECT_EQ(ext.locExt->tz, "+05:30");
  EXPECT_EQ(ext.appExt->appId, "I:" + platform::Bundle::main()->identifier());
  EXPECT_EQ(ext.appExt->locale, "en");
  // The tracked device has no carrier here, so the net key is left out.
  EXPECT_FALSE(ext.serializeToDictionary().contains("net")) << "no carrier on Linux";
}

// A log with every field set, including nested maps, an array, int64 extremes and a negative
// sub-hour tz. The round trip and equality tests start from it.
std::shared_ptr<CommonSchemaLog> fullLog() {
  auto log = std::make_shared<CommonSchemaLog>();
  log->timestamp = dateAt(1'700'000'000'123'456);
  log->sid = "sid";
  log->userId = "alice";
  log->device = fullDevice();
  log->ver = "3.0";
  log->name = "tool.picked";
  log->popSample = 12.5;
  log->iKey = "o:abc";
  log->flags = 2;
  log->cV = "cv.1";
  auto ext = std::make_shared<CSExtensions>();
  ext->metadataExt = std::make_shared<MetadataExtension>();
  ext->metadataExt->setMetadata(Json{{"f", {{"a", 4}, {"b", {{"f", {{"c", 6}}}}}}}});
  ext->protocolExt = std::make_shared<ProtocolExtension>();
  ext->protocolExt->ticketKeys = std::vector<std::string>{"t1", "t2"};
  ext->protocolExt->devMake = "Velto";
  ext->protocolExt->devModel = "x86_64";
  ext->userExt = std::make_shared<UserExtension>();
  ext->userExt->localId = "c:alice";
  ext->userExt->locale = "en-US";
  ext->deviceExt = std::make_shared<DeviceExtension>();
  ext->deviceExt->localId = "d:1";
  ext->osExt = std::make_shared<OSExtension>();
  ext->osExt->name = "Linux";
  ext->osExt->ver = "Version 12";
  ext->appExt = std::make_shared<AppExtension>();
  ext->appExt->appId = "I:com.velto";
  ext->appExt->ver = "1.0";
  ext->appExt->name = "Velto";
  ext->appExt->locale = "en";
  ext->appExt->userId = "u";
  ext->netExt = std::make_shared<NetExtension>();
  ext->netExt->provider = "Acme";
  ext->sdkExt = std::make_shared<SDKExtension>();
  ext->sdkExt->libVer = "pulse.ios-4.4.3";
  ext->sdkExt->epoch = "epoch";
  ext->sdkExt->seq = std::numeric_limits<std::int64_t>::max();
  ext->sdkExt->installId = platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ext->locExt = std::make_shared<LocExtension>();
  ext->locExt->tz = "-00:30";
  log->ext = ext;
  log->data = std::make_shared<CSData>();
  Json properties = Json::object();
  properties["a"] = "text";
  properties["baseData"] = Json{{"n", {{"deep", 1.25}, {"flag", false}, {"big", std::numeric_limits<std::int64_t>::min()}}}};
  properties["baseType"] = "T";
  properties["list"] = Json::array({1, "two", 3.5});
  log->data->setProperties(properties);
  return log;
}

// Archives and unarchives the full log. Equality is checked both ways, and the two logs must
// serialize to the same JSON text.
TEST_F(CommonSchemaTest, FullLogRoundTripsThroughTheArchive) {
  const auto log = fullLog();
  const auto bytes = Utility::archiveKeyedData(log);
  ASSERT_TRUE(bytes.has_value());
  const auto copy = std::dynamic_pointer_cast<CommonSchemaLog>(Utility::unarchiveKeyedData(bytes));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->isEqual(*log));
  EXPECT_TRUE(log->isEqual(*copy));
  EXPECT_EQ(*copy->serializeLogWithPrettyPrinting(false), *log->serializeLogWithPrettyPrinting(false));
  // popSample, cV and sid never appear in the JSON, so the round trip is checked on them directly.
  EXPECT_EQ(copy->popSample, 12.5);
  EXPECT_EQ(copy->cV, "cv.1");
  EXPECT_EQ(copy->sid, "sid");

  // Every field takes part in equality.
  const std::vector<std::pair<const char*, std::function<void(CommonSchemaLog&)>>> changes = {
      {"ver", [](auto& l) { l.ver = "2.0"; }},
      {"name", [](auto& l) { l.name.reset(); }},
      {"popSample", [](auto& l) { l.popSample = 1; }},
      {"iKey", [](auto& l) { l.iKey = "o:x"; }},
      {"flags", [](auto& l) { l.flags = 1; }},
      {"cV", [](auto& l) { l.cV.reset(); }},
      {"base sid", [](auto& l) { l.sid = "other"; }},
      {"metadata order-free but deep", [](auto& l) { l.ext->metadataExt->setMetadata(Json{{"f", {{"a", 5}}}}); }},
      {"ticket keys", [](auto& l) { l.ext->protocolExt->ticketKeys->pop_back(); }},
      {"user locale", [](auto& l) { l.ext->userExt->locale = "fr-FR"; }},
      {"device id", [](auto& l) { l.ext->deviceExt.reset(); }},
      {"app user", [](auto& l) { l.ext->appExt->userId.reset(); }},
      {"net", [](auto& l) { l.ext->netExt->provider = "Other"; }},
      {"seq", [](auto& l) { l.ext->sdkExt->seq = 0; }},
      {"installId", [](auto& l) { l.ext->sdkExt->installId = platform::Uuid(); }},
      {"tz", [](auto& l) { l.ext->locExt->tz = "+00:30"; }},
      {"data", [](auto& l) { l.data->setProperties(Json{{"a", "text"}}); }},
  };
  // Each change is applied to a fresh copy from the same bytes, so a failure names exactly one
  // field and changes never pile up.
  for (const auto& [what, change] : changes) {
    auto changed = std::dynamic_pointer_cast<CommonSchemaLog>(Utility::unarchiveKeyedData(bytes));
    change(*changed);
    EXPECT_FALSE(changed->isEqual(*log)) << what;
  }

  // Key order does not matter to map equality.
  auto reordered = std::dynamic_pointer_cast<CommonSchemaLog>(Utility::unarchiveKeyedData(bytes));
  // Rebuilds the data properties with their entries inserted in reverse order; equality must still
  // hold.
  Json flipped = Json::object();
  const auto original = *log->data->properties();
  std::vector<std::pair<std::string, Json>> entries;
  for (const auto& [key, value] : original.items()) entries.emplace_back(key, value);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) flipped[it->first] = it->second;
  reordered->data->setProperties(flipped);
  EXPECT_TRUE(reordered->isEqual(*log));
}

TEST_F(CommonSchemaTest, MapHoldingNullDoesNotArchive) {
  // Pass 0 puts the null inside the metadata and pass 1 inside the data properties. Either way the
  // whole archive fails and an error line is logged.
  for (int holder = 0; holder < 2; ++holder) {
    clearLogged();
    auto log = fullLog();
    const Json withNull = Json{{"ok", 1}, {"nested", {{"missing", nullptr}}}};
    if (holder == 0) log->ext->metadataExt->setMetadata(withNull);
    else log->data->setProperties(withNull);
    EXPECT_FALSE(Utility::archiveKeyedData(log).has_value());
    EXPECT_TRUE(loggedContaining(LogLevel::Error, "Archiving NSData failed"));
  }
}

// A reader thread repeatedly reads the map and the serialized form while the main thread replaces
// the map 2000 times. Every read must see a complete map holding an integer at f.a.
TEST_F(CommonSchemaTest, ConcurrentReadersSeeWholeMetadataMaps) {
  MetadataExtension ext;
  ext.setMetadata(Json{{"f", {{"a", 0}}}});
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const auto map = ext.metadata();
      const Json json = ext.serializeToDictionary();
      ASSERT_TRUE(map && map->contains("f"));
      ASSERT_TRUE(json["f"]["a"].is_number_integer());
    }
  });
  for (int i = 1; i <= 2000; ++i) ext.setMetadata(Json{{"f", {{"a", i}}}});
  // The atomic flag stops the reader after the writes; the join comes before the final check.
  done = true;
  reader.join();
  // The last write was 2000, so that value must be the one left in the map.
  EXPECT_EQ((*ext.metadata())["f"]["a"], 2000);
}

// An independent reader: python's json module, keeping the pairs in order.
TEST_F(CommonSchemaTest, PythonReadsKeyOrderAndIntegers) {
  // Writes the pretty-printed log to a file for Python to check. object_pairs_hook keeps each
  // object as a list of pairs, so key order can be asserted. The script also checks that flags and
  // seq are integers, not floats, and that seq is exactly 2**63-1.
  const auto log = fullLog();
  const auto path = dataRoot() / "log.json";
  std::ofstream(path) << *log->serializeLogWithPrettyPrinting(true);
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]),object_pairs_hook=lambda p:p)\n"
      "keys=[k for k,_ in d]\n"
      "assert keys==['ver','name','time','iKey','flags','ext','data'],keys\n"
      "v=dict(d)\n"
      "assert type(v['flags']) is int and v['flags']==2\n"
      "sdk=dict(dict(v['ext'])['sdk'])\n"
      "assert type(sdk['seq']) is int and sdk['seq']==2**63-1\n"
      "assert [k for k,_ in v['data']][:2]==['baseType','baseData']\n"
      "print('ok')\n";
  const auto scriptPath = dataRoot() / "check.py";
  std::ofstream(scriptPath) << script;
  // The paths are single-quoted for the shell, and stderr is merged so a failed assertion's
  // message appears in the output.
  const std::string command = "python3 '" + scriptPath.string() + "' '" + path.string() + "' 2>&1";
  std::string out;
  // If popen fails, out stays empty and the final check fails. A nonzero pclose status means the
  // script exited with an error.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
  }
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
}  // namespace tlm
