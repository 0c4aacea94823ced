// Apple and handled error logs: JSON, validity, equality and keyed archives of every crash model,
// read back by an independent decoder (python3's json module).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "pulse/util/utility.h"
#include "pulse_crashes/model/crash_test_support.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/testing/crashes_fixture.h"

namespace tlm {
namespace {

using nlohmann::json;
using testing::dateAt;
using testing::fullAppleErrorLog;
using testing::requiredAppleErrorLog;

// The fixture adds three helpers: a JSON reparse, an archive round trip, and a validity check that
// also checks the logged message.
class ErrorLogsTest : public testing::CrashesFixture {
 protected:
  // Dumps the dictionary to text and parses it back with nlohmann, so the tests compare the JSON
  // as sent rather than the in-memory Json value.
  static json toJson(const SerializableObject& object) { return json::parse(dumpJson(object.serializeToDictionary())); }

  // Archives and then unarchives the object. A failed archive is reported by EXPECT_TRUE but does
  // not stop the test, so unarchiving still runs on the empty result.
  static std::shared_ptr<platform::archive::Archivable> roundTrip(const std::shared_ptr<const platform::archive::Archivable>& object) {
    auto bytes = Utility::archiveKeyedData(object);
    EXPECT_TRUE(bytes.has_value());
    return Utility::unarchiveKeyedData(bytes);
  }

  // Clears the captured log first, so a message from an earlier check cannot satisfy this one. It
  // passes only if the model is invalid and the exact Verbose message naming the class and field
  // was logged.
  bool invalidNaming(const Model& model, const std::string& className, const std::string& field) {
    clearLogged();
    const bool valid = model.isValid();
    return !valid && logged(LogLevel::Verbose, className + ": \"" + field + "\" is not valid.");
  }
};

// The errorId is an upper-case UUID because the container checker requires ids in that form. The
// exception is built with exceptionWith(2).
std::shared_ptr<HandledErrorLog> handledErrorLog() {
  auto log = std::make_shared<HandledErrorLog>();
  testing::fillLog(*log);
  log->type = HandledErrorLog::kType;
  log->errorId = "7A1C5A2A-1D6B-4F0E-9A3C-3E2F1B0C9D8E";
  log->exception = testing::exceptionWith(2);
  return log;
}

// Uses the same errorId as the handled log, in the same upper-case UUID form that the checker
// expects in "errorId".
std::shared_ptr<ErrorAttachmentLog> attachmentLog(platform::Data data) {
  auto log = ErrorAttachmentLog::attachmentWithBinary(std::move(data), "dump.bin", "application/octet-stream");
  testing::fillLog(*log);
  log->type = ErrorAttachmentLog::kType;
  log->errorId = "7A1C5A2A-1D6B-4F0E-9A3C-3E2F1B0C9D8E";
  return log;
}

// A log with only its required fields must produce exactly this key set. An optional key written
// while absent, or a required key left out, changes the set.
TEST_F(ErrorLogsTest, AppleErrorLogJsonHoldsExactlyThePresentKeys) {
  auto log = requiredAppleErrorLog();
  auto doc = toJson(*log);
  std::set<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"type", "timestamp", "device", "id", "processId", "processName", "fatal",
                                         "primaryArchitectureId", "applicationPath", "osExceptionType",
                                         "osExceptionCode", "osExceptionAddress"}));
  EXPECT_EQ(doc["fatal"], false);
  EXPECT_EQ(doc["type"], "appleError");
  EXPECT_EQ(doc["primaryArchitectureId"], 16777223);

  // The full log exercises the optional fields: fatal true, launch time, registers, nested
  // threads, frames, binaries and the exception.
  auto full = fullAppleErrorLog(3, 2, 2);
  doc = toJson(*full);
  EXPECT_EQ(doc["fatal"], true);
  EXPECT_EQ(doc["appLaunchTimestamp"], Utility::dateToISO8601(*full->appLaunchTimestamp));
  EXPECT_TRUE(doc["registers"].is_object());
  EXPECT_EQ(doc["registers"]["rip"], "0x0000000000401000");
  ASSERT_TRUE(doc["threads"].is_array());
  EXPECT_TRUE(doc["threads"][0].is_object());
  EXPECT_TRUE(doc["threads"][0]["frames"][0].is_object());
  EXPECT_TRUE(doc["threads"][0]["exception"].is_object());
  EXPECT_TRUE(doc["binaries"][1].is_object());
  EXPECT_TRUE(doc["exception"].is_object());
  EXPECT_EQ(doc["properties"], (json{{"k", "v"}}));
  // isKnownEncodingType is never part of the JSON.
  EXPECT_FALSE(doc.contains("isKnownEncodingType"));
}

TEST_F(ErrorLogsTest, ValidityNamesTheFirstMissingField) {
  using Field = std::function<void(AppleErrorLog&)>;
  const std::vector<std::pair<std::string, Field>> appleRows = {
      {"errorId", [](AppleErrorLog& l) { l.errorId.reset(); }},
      {"processId", [](AppleErrorLog& l) { l.processId.reset(); }},
      {"processName", [](AppleErrorLog& l) { l.processName.reset(); }},
      {"primaryArchitectureId", [](AppleErrorLog& l) { l.primaryArchitectureId.reset(); }},
      {"applicationPath", [](AppleErrorLog& l) { l.applicationPath.reset(); }},
      {"osExceptionType", [](AppleErrorLog& l) { l.osExceptionType.reset(); }},
      {"osExceptionCode", [](AppleErrorLog& l) { l.osExceptionCode.reset(); }},
      {"osExceptionAddress", [](AppleErrorLog& l) { l.osExceptionAddress.reset(); }},
  };
  // Each row also clears every later field: the message names the earliest one.
  for (std::size_t row = 0; row < appleRows.size(); ++row) {
    auto log = requiredAppleErrorLog();
    // Clearing from this row onward means row 0 clears all eight fields and must still name
    // errorId, while the last row clears only osExceptionAddress.
    for (std::size_t later = row; later < appleRows.size(); ++later) appleRows[later].second(*log);
    EXPECT_TRUE(invalidNaming(*log, "TLMAppleErrorLog", appleRows[row].first)) << appleRows[row].first;
  }
  // The untouched required log is valid, so each failure above comes from the cleared fields
  // alone.
  EXPECT_TRUE(requiredAppleErrorLog()->isValid());

  // With both fields cleared, the earlier check, errorId, is the one named.
  auto handled = handledErrorLog();
  handled->errorId.reset();
  handled->exception.reset();
  EXPECT_TRUE(invalidNaming(*handled, "TLMHandledErrorLog", "errorId"));
  handled = handledErrorLog();
  handled->exception.reset();
  EXPECT_TRUE(invalidNaming(*handled, "TLMHandledErrorLog", "exception"));
  handled = handledErrorLog();
  handled->exception = testing::exceptionWith(0);  // the exception's own validity is not asked
  EXPECT_TRUE(handled->isValid());
}

TEST_F(ErrorLogsTest, Equality) {
  auto a = fullAppleErrorLog(2, 2, 2);
  auto b = fullAppleErrorLog(2, 2, 2);
  // Whatever a holds in isKnownEncodingType, equality does not look at it.
  b->isKnownEncodingType = false;
  EXPECT_TRUE(a->isEqual(*b));
  // Copies the frame and the thread before editing them, so only b's tree changes and a keeps the
  // original.
  auto frame = std::make_shared<StackFrame>(*testing::frameAt(1));
  frame->code = "other";
  auto thread = std::make_shared<Thread>(*(*b->threads)[1]);
  (*thread->frames)[1] = frame;
  (*b->threads)[1] = thread;
  // One frame's code differing two levels down makes the whole logs unequal.
  EXPECT_FALSE(a->isEqual(*b));
  b = fullAppleErrorLog(2, 2, 2);
  a->selectorRegisterValue.reset();
  b->selectorRegisterValue.reset();
  // With selectorRegisterValue absent on both sides, the logs compare equal.
  EXPECT_TRUE(a->isEqual(*b));
  // Removing one register from b makes the register maps, and so the logs, unequal.
  b->registers->erase("rip");
  EXPECT_FALSE(a->isEqual(*b));
  // Objects of different classes are never equal, in either direction, because the dynamic_cast
  // fails.
  EXPECT_FALSE(attachmentLog({1})->isEqual(*requiredAppleErrorLog()));
  EXPECT_FALSE(requiredAppleErrorLog()->isEqual(*handledErrorLog()));
}

TEST_F(ErrorLogsTest, EveryClassRoundTripsThroughTheArchive) {
  auto handled = handledErrorLog();
  handled->properties = Properties{{"a", "b"}};
  auto abstractLog = std::make_shared<AbstractErrorLog>();
  testing::fillLog(*abstractLog);
  abstractLog->errorId = "id";
  abstractLog->fatal = true;
  // The list covers empty and non-empty attachment data, the abstract base on its own, and each
  // nested crash model.
  const std::vector<std::shared_ptr<SerializableObject>> objects = {
      fullAppleErrorLog(3, 4, 10), handled, attachmentLog(platform::Data{}), attachmentLog({0, 1, 255}), abstractLog,
      testing::threadWith(3, 2), testing::frameAt(5), testing::binaryAt(7), testing::exceptionWith(2)};
  for (const auto& object : objects) {
    auto restored = std::dynamic_pointer_cast<SerializableObject>(roundTrip(object));
    ASSERT_TRUE(restored) << object->className();
    EXPECT_EQ(restored->className(), object->className());
    EXPECT_TRUE(restored->isEqual(*object)) << object->className();
    // JSON equality is checked as well, so a field that survives the archive but changes form,
    // such as a date, still fails.
    EXPECT_EQ(toJson(*restored), toJson(*object)) << object->className();
  }
  auto apple = fullAppleErrorLog(1, 1, 1);
  auto restored = std::dynamic_pointer_cast<AppleErrorLog>(roundTrip(apple));
  ASSERT_TRUE(restored);
  // isKnownEncodingType is not archived, so a restored log starts with false.
  EXPECT_FALSE(restored->isKnownEncodingType);
  // Compares the raw tick counts so that any precision lost in the archived date shows up.
  EXPECT_EQ(restored->appLaunchTimestamp->time_since_epoch().count(), apple->appLaunchTimestamp->time_since_epoch().count());
  // Empty attachment data comes back present but empty, not absent.
  auto emptyAttachment = std::dynamic_pointer_cast<ErrorAttachmentLog>(roundTrip(attachmentLog(platform::Data{})));
  ASSERT_TRUE(emptyAttachment && emptyAttachment->data);
  EXPECT_TRUE(emptyAttachment->data->empty());
  // A restored thread keeps exactly the archived frames; one archived without any has none.
  auto bare = std::make_shared<Thread>();
  // Removes the thread's frame list entirely, rather than leaving it empty.
  bare->frames.reset();
  auto bareBack = std::dynamic_pointer_cast<Thread>(roundTrip(bare));
  ASSERT_TRUE(bareBack);
  EXPECT_FALSE(bareBack->frames);
}

TEST_F(ErrorLogsTest, LegacyClassNamesDecode) {
  // Maps older class names to the current ones before any decoding, so archives written under the
  // legacy names still find their classes.
  Utility::addMigrationClasses({{"TLAppleErrorLog", "TLMAppleErrorLog"},
                                {"TLThread", "TLMThread"},
                                {"TLAbstractErrorLog", "TLMAbstractErrorLog"},
                                {"TLHandledErrorLog", "TLMHandledErrorLog"},
                                {"TLStackFrame", "TLMStackFrame"},
                                {"TLBinary", "TLMBinary"},
                                {"TLErrorAttachmentLog", "TLMErrorAttachmentLog"}});
  auto abstractLog = std::make_shared<AbstractErrorLog>();
  testing::fillLog(*abstractLog);
  const std::vector<std::pair<std::string, std::shared_ptr<SerializableObject>>> rows = {
      {"TLAppleErrorLog", fullAppleErrorLog(1, 1, 1)}, {"TLThread", testing::threadWith(1, 1)},
      {"TLAbstractErrorLog", abstractLog},             {"TLHandledErrorLog", handledErrorLog()},
      {"TLStackFrame", testing::frameAt(1)},           {"TLBinary", testing::binaryAt(1)},
      {"TLErrorAttachmentLog", attachmentLog({1})}};
  for (const auto& [legacy, object] : rows) {
    // Archives each object under its legacy class name. The decoded object must still report the
    // current name and compare equal to the original.
    auto renamed = std::make_shared<testing::Renamed>(legacy, object);
    auto restored = std::dynamic_pointer_cast<SerializableObject>(roundTrip(renamed));
    ASSERT_TRUE(restored) << legacy;
    EXPECT_EQ(restored->className(), object->className());
    EXPECT_TRUE(restored->isEqual(*object)) << legacy;
  }
}

TEST_F(ErrorLogsTest, ACutArchiveDecodesToNothing) {
  const auto bytes = Utility::archiveKeyedData(fullAppleErrorLog(3, 3, 3)).value();
  // Tries every prefix shorter than the full archive, from 0 bytes up. Each one must fail to
  // decode.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    clearLogged();
    EXPECT_FALSE(Utility::unarchiveKeyedData(std::span<const std::uint8_t>(bytes.data(), length))) << length;
    const auto lines = loggedLines();
    // Each failed decode must also log at Error level, not fail silently.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const testing::LoggedLine& l) { return l.level == LogLevel::Error; }))
        << length;
  }
}

// Exits 0 and prints OK only when the container holds no null, booleans for "fatal", the wire
// form of every timestamp and upper-case UUIDs as ids.
constexpr const char* kChecker = R"(import json, re, sys
doc = json.load(open(sys.argv[1]))
def walk(v):
    if v is None: raise SystemExit("null found")
    if isinstance(v, dict): [walk(x) for x in v.values()]
    if isinstance(v, list): [walk(x) for x in v]
walk(doc)
stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
uuid = r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
apple, handled, attachment = doc["logs"]
for log in doc["logs"]:
    assert re.fullmatch(stamp, log["timestamp"]), log["timestamp"]
    assert re.fullmatch(uuid, log["id"]), log["id"]
assert apple["type"] == "appleError" and apple["fatal"] is True
assert re.fullmatch(stamp, apple["appLaunchTimestamp"])
assert len(apple["threads"]) == 3 and len(apple["binaries"]) == 4
assert apple["registers"]["rsp"] == "0x00007ffc00000000"
assert apple["exception"]["type"] == "std::runtime_error"
assert handled["type"] == "handledError" and "fatal" not in handled
assert attachment["type"] == "errorAttachment" and re.fullmatch(uuid, attachment["errorId"])
print("OK")
)";

TEST_F(ErrorLogsTest, IndependentDecoderReadsAContainerOfErrorLogs) {
  auto attachment = attachmentLog({1, 2, 3});
  const auto jsonFile = dataRoot() / "container.json";
  const auto scriptFile = dataRoot() / "check.py";
  // The container holds three logs in the order apple, handled, attachment, which the checker
  // unpacks in the same order.
  std::ofstream(jsonFile) << LogContainer("batch", {fullAppleErrorLog(3, 2, 4), handledErrorLog(), attachment}).serializeLog().value();
  std::ofstream(scriptFile) << kChecker;
  // Single quotes keep paths with spaces as one argument. Merging stderr into stdout turns a
  // Python assertion traceback into the mismatching output.
  const std::string command = "python3 '" + scriptFile.string() + "' '" + jsonFile.string() + "' 2>&1";
  std::string output;
  // If popen fails, output stays empty and the final expectation fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  // Only the checker's single "OK" line passes the test.
  EXPECT_EQ(output, "OK\n");
}

}  // namespace
}  // namespace tlm
