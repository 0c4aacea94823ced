// The error report and the attachment log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "pulse_crashes/model/crash_test_support.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_report.h"
#include "pulse_crashes/testing/crashes_fixture.h"

namespace tlm {
namespace {

using nlohmann::json;

class ErrorReportTest : public testing::CrashesFixture {};

// Builds a report with every field present; only the signal and the process identifier vary
// between calls.
ErrorReport reportWith(std::optional<std::string> signal, std::uint64_t pid) {
  return ErrorReport("ID", "key", std::move(signal), "name", "reason", testing::dateAt(1'000'000), testing::dateAt(2'000'000),
                     "X86-64", "x86_64", "/bin/velto", Threads{testing::threadWith(0, 1)}, Binaries{testing::binaryAt(0)},
                     testing::requiredDevice(), pid);
}

TEST_F(ErrorReportTest, AppKillAndProcessIdentifier) {
  const std::vector<std::pair<std::optional<std::string>, bool>> signals = {
      {"SIGKILL", true}, {"sigkill", true}, {"SIGSEGV", false}, {std::nullopt, false}};
  // Upper- and lower-case "SIGKILL" both count as kills; any other signal, or none, does not.
  for (const auto& [signal, kill] : signals) EXPECT_EQ(reportWith(signal, 0).isAppKill(), kill) << signal.value_or("none");

  auto none = json::parse(dumpJson(reportWith("SIGSEGV", 0).serializeToDictionary()));
  // A process identifier of 0 leaves the key out entirely.
  EXPECT_FALSE(none.contains("appProcessIdentifier"));
  auto some = json::parse(dumpJson(reportWith("SIGSEGV", 4242).serializeToDictionary()));
  EXPECT_EQ(some["appProcessIdentifier"], "4242");
  // The start time given to dateAt(1'000'000) is expected as this ISO-8601 text.
  EXPECT_EQ(some["appStartTime"], "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(some["threads"][0]["id"], 0);
  // The pretty-printed description must contain the identifier as quoted text.
  EXPECT_NE(reportWith("SIGSEGV", 4242).description().find("\"appProcessIdentifier\": \"4242\""), std::string::npos);
}

TEST_F(ErrorReportTest, SetSignalChangesOnlyTheSignal) {
  auto report = reportWith(std::nullopt, 7);
  auto before = json::parse(dumpJson(report.serializeToDictionary()));
  report.setSignal("SIGKILL");
  auto after = json::parse(dumpJson(report.serializeToDictionary()));
  EXPECT_TRUE(report.isAppKill());
  // before had no signal, so once "signal" is removed the two must match if setSignal changed
  // nothing else.
  after.erase("signal");
  EXPECT_EQ(before, after);
}

TEST_F(ErrorReportTest, TextAttachment) {
  // The text is stored as its UTF-8 bytes: "é" becomes 0xC3 0xA9 in the expected data.
  auto log = ErrorAttachmentLog::attachmentWithText("héllo", "note.txt");
  EXPECT_EQ(log->type, "errorAttachment");
  EXPECT_EQ(log->contentType, "text/plain");
  EXPECT_EQ(log->data, platform::Data({'h', 0xC3, 0xA9, 'l', 'l', 'o'}));
  ASSERT_TRUE(log->attachmentId);
  EXPECT_TRUE(std::regex_match(*log->attachmentId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  // Each new attachment gets its own attachment id.
  EXPECT_NE(ErrorAttachmentLog::create()->attachmentId, log->attachmentId);

  auto doc = json::parse(dumpJson(log->serializeToDictionary()));
  EXPECT_EQ(doc["fileName"], "note.txt");
  const auto file = dataRoot() / "data.txt";
  std::ofstream(file) << doc["data"].get<std::string>();
  // Python decodes the "data" text with validate=True, so any character outside base64 fails the
  // decode and leaves the output empty.
  const std::string command = "python3 -c 'import base64,sys; sys.stdout.buffer.write(base64.b64decode(open(sys.argv[1]).read(), validate=True))' '" +
                              file.string() + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(output, "héllo");
}

TEST_F(ErrorReportTest, AttachmentValidityChecksPresenceOnly) {
  auto make = [] {
    auto log = ErrorAttachmentLog::attachmentWithBinary(platform::Data{}, std::nullopt, "application/octet-stream");
    testing::fillLog(*log);
    log->type = ErrorAttachmentLog::kType;
    log->errorId = "E";
    return log;
  };
  // Validity checks only presence, so empty data still counts as present.
  EXPECT_TRUE(make()->isValid());  // empty data is present
  const std::vector<std::pair<std::string, std::function<void(ErrorAttachmentLog&)>>> rows = {
      {"errorId", [](ErrorAttachmentLog& l) { l.errorId.reset(); }},
      {"attachmentId", [](ErrorAttachmentLog& l) { l.attachmentId.reset(); }},
      {"data", [](ErrorAttachmentLog& l) { l.data.reset(); }},
      {"contentType", [](ErrorAttachmentLog& l) { l.contentType.reset(); }},
  };
  for (std::size_t row = 0; row < rows.size(); ++row) {
    auto log = make();
    // Clearing from this row onward leaves the earliest cleared field as the one the message must
    // name.
    for (std::size_t later = row; later < rows.size(); ++later) rows[later].second(*log);
    clearLogged();
    EXPECT_FALSE(log->isValid());
    EXPECT_TRUE(logged(LogLevel::Verbose, "TLMErrorAttachmentLog: \"" + rows[row].first + "\" is not valid.")) << rows[row].first;
  }
}

}  // namespace
}  // namespace tlm
