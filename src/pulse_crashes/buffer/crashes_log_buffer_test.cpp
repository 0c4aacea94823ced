// The crash-time log buffer: slot choice, exclusions, release, the crash-time writer's files, the
// read-back at the next start, and the writer running while another thread is halfway through
// refilling a slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/dispatch_semaphore.h"
#include "platform/testing/wait.h"
#include "pulse/model/abstract_log.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/testing/crashes_fixture.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
namespace cb = crashes_buffer;

std::shared_ptr<StartServiceLog> logNamed(const std::string& sid, std::size_t services = 1) {
  auto log = std::make_shared<StartServiceLog>();
  log->sid = sid;
  log->services = std::vector<std::string>(services, "Service-" + sid);
  return log;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CrashesLogBufferTest : public testing::CrashesFixture {
 protected:
  void SetUp() override {
    CrashesFixture::SetUp();
    cb::setupLogBuffer();
  }
  fs::path folder() const { return Utility::pulseDirectoryURL() / kCrashesLogBufferDirectory; }
  fs::path bufferFile(std::size_t i) const { return folder() / (std::to_string(i) + ".mscrasheslogbuffer"); }
  fs::path tokenFile(std::size_t i) const { return folder() / (std::to_string(i) + ".targettoken"); }
  std::string sidIn(std::size_t slot) const {
    const auto& buffer = tlmCrashesLogBuffer[slot].buffer;
    auto object = Utility::unarchiveKeyedData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data), buffer.length));
    auto log = std::dynamic_pointer_cast<AbstractLog>(object);
    return log && log->sid ? *log->sid : std::string{};
  }
  std::size_t nonEmptyBufferFiles() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) count += fs::file_size(bufferFile(i)) > 0 ? 1 : 0;
    return count;
  }
  Encrypter encrypter_;
};

TEST_F(CrashesLogBufferTest, SetupGivesSixtyEmptyFilesAndPaths) {
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) {
    ASSERT_TRUE(fs::exists(bufferFile(i))) << i;
    EXPECT_EQ(fs::file_size(bufferFile(i)), 0u);
    EXPECT_EQ(std::string(tlmCrashesLogBuffer[i].bufferPath.data), bufferFile(i).string());
    EXPECT_EQ(std::string(tlmCrashesLogBuffer[i].targetTokenPath.data), tokenFile(i).string());
  }
  EXPECT_EQ(tlmCrashesCallbacks.version, 0);
  EXPECT_EQ(tlmCrashesCallbacks.handleSignal, &tlm_crash_callback);
}

TEST_F(CrashesLogBufferTest, FullBufferReplacesOldestLowestIndexFirst) {
  // All sixty filled at the same moment: ties go to the lowest index.
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) {
    EXPECT_EQ(cb::storeLog(logNamed("s" + std::to_string(i)), "id" + std::to_string(i), encrypter_), int(i));
  }
  clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(cb::storeLog(logNamed("s60"), "id60", encrypter_), 0);
  EXPECT_EQ(sidIn(0), "s60");
  EXPECT_TRUE(logged(LogLevel::Verbose, "Reached end of buffer. Next step is overwriting the oldest one."));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Overwrote buffered log at index 0."));
  // Slot 0 is now the newest; the oldest is slot 1.
  clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(cb::storeLog(logNamed("s61"), "id61", encrypter_), 1);
  // A released slot is free again and taken before any overwrite.
  cb::releaseLog("id30");
  EXPECT_EQ(tlmCrashesLogBuffer[30].buffer.length, 0u);
  EXPECT_EQ(tlmCrashesLogBuffer[30].timestamp, 0.0);
  EXPECT_EQ(cb::storeLog(logNamed("s62"), "id62", encrypter_), 30);
}

TEST_F(CrashesLogBufferTest, CrashDataAndMissingLogsNeverEnter) {
  EXPECT_EQ(cb::storeLog(nullptr, "a", encrypter_), -1);
  EXPECT_EQ(cb::storeLog(std::make_shared<AppleErrorLog>(), "b", encrypter_), -1);
  EXPECT_EQ(cb::storeLog(std::make_shared<ErrorAttachmentLog>(), "c", encrypter_), -1);
  for (const auto& slot : tlmCrashesLogBuffer) EXPECT_EQ(slot.buffer.length, 0u);
}

TEST_F(CrashesLogBufferTest, FirstOfTwoTokensIsKeptEncrypted) {
  auto log = logNamed("tokens");
  log->addTransmissionTargetToken("b-token");
  log->addTransmissionTargetToken("a-token");
  ASSERT_EQ(cb::storeLog(log, "id", encrypter_), 0);
  const auto& stored = tlmCrashesLogBuffer[0].targetToken;
  std::string text(stored.data, stored.length);
  EXPECT_EQ(text.find("a-token"), std::string::npos);
  EXPECT_EQ(encrypter_.decryptString(text), "a-token");
}

TEST_F(CrashesLogBufferTest, CrashTimeFilesAreReadBackOnce) {
  auto withToken = logNamed("t1");
  withToken->addTransmissionTargetToken("target-1");
  ASSERT_EQ(cb::storeLog(withToken, "id1", encrypter_), 0);
  ASSERT_EQ(cb::storeLog(logNamed("t2"), "id2", encrypter_), 1);
  ASSERT_EQ(cb::storeLog(logNamed("t3"), "id3", encrypter_), 2);
  ASSERT_EQ(cb::storeLog(logNamed("stored"), "id4", encrypter_), 3);
  cb::releaseLog("id4");  // in the store before the crash: not written

  tlm_crash_callback(nullptr, nullptr, nullptr);
  EXPECT_TRUE(cb::saveStartedForTesting());
  EXPECT_EQ(nonEmptyBufferFiles(), 3u);
  EXPECT_TRUE(fs::exists(tokenFile(0)));
  std::size_t tokenFiles = 0;
  for (const auto& entry : fs::directory_iterator(folder())) tokenFiles += entry.path().extension() == ".targettoken";
  EXPECT_EQ(tokenFiles, 1u);

  // The next start: the files left by the crash survive the set-up and are read back.
  cb::resetForTesting();
  cb::setupLogBuffer();
  EXPECT_EQ(nonEmptyBufferFiles(), 3u);
  auto logs = cb::readBufferedLogs(encrypter_);
  ASSERT_EQ(logs.size(), 3u);
  std::vector<std::string> sids;
  for (const auto& log : logs) sids.push_back(log->sid.value_or(""));
  EXPECT_EQ(sids, (std::vector<std::string>{"t1", "t2", "t3"}));
  ASSERT_TRUE(logs[0]->transmissionTargetTokens());
  EXPECT_EQ(*logs[0]->transmissionTargetTokens(), TokenSet{"target-1"});
  EXPECT_FALSE(logs[1]->transmissionTargetTokens() && !logs[1]->transmissionTargetTokens()->empty());
  EXPECT_EQ(nonEmptyBufferFiles(), 0u);
  EXPECT_FALSE(fs::exists(tokenFile(0)));
  EXPECT_TRUE(logged(LogLevel::Debug, "Re-enqueueing buffered log, type: startService."));
  EXPECT_TRUE(cb::readBufferedLogs(encrypter_).empty());
}

TEST_F(CrashesLogBufferTest, ReleaseAfterTheWriterStartedDeletesTheFile) {
  ASSERT_EQ(cb::storeLog(logNamed("late"), "late", encrypter_), 0);
  ASSERT_EQ(tlm_save_log_buffer(), 0);
  ASSERT_GT(fs::file_size(bufferFile(0)), 0u);
  cb::releaseLog("late");
  EXPECT_FALSE(fs::exists(bufferFile(0)));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Deleted crash buffer file: " + bufferFile(0).string() + "."));
  // Once the writer started, slot memory is left alone: nothing new is stored.
  EXPECT_EQ(cb::storeLog(logNamed("after"), "after", encrypter_), -1);
}

TEST_F(CrashesLogBufferTest, BadFilesAreLoggedGarbageIsKept) {
  ASSERT_EQ(cb::storeLog(logNamed("good"), "id", encrypter_), 0);
  ASSERT_EQ(tlm_save_log_buffer(), 0);
  { std::ofstream(tokenFile(0)) << "not a stored token"; }
  { std::ofstream(bufferFile(5), std::ios::binary) << "garbage bytes"; }

  auto logs = cb::readBufferedLogs(encrypter_);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->sid, "good");
  EXPECT_FALSE(logs[0]->transmissionTargetTokens() && !logs[0]->transmissionTargetTokens()->empty());
  EXPECT_FALSE(fs::exists(tokenFile(0)));
  bool decryptError = false;
  bool decodeError = false;
  for (const auto& line : loggedLines()) {
    if (line.level != LogLevel::Error || line.tag != kPulseLogTag) continue;
    decryptError |= line.text == "Failed to decrypt the target token.";
    decodeError |= line.text == "Deserialization failed for log: The log deserialized to NULL.";
  }
  EXPECT_TRUE(decryptError);
  EXPECT_TRUE(decodeError);
  EXPECT_EQ(readFile(bufferFile(5)), "garbage bytes");
  EXPECT_EQ(fs::file_size(bufferFile(0)), 0u);
}

TEST_F(CrashesLogBufferTest, EmptyingTruncatesBufferFilesAndKeepsTokens) {
  auto log = logNamed("x");
  log->addTransmissionTargetToken("target");
  ASSERT_EQ(cb::storeLog(log, "id", encrypter_), 0);
  ASSERT_EQ(tlm_save_log_buffer(), 0);
  cb::emptyLogBufferFiles();
  EXPECT_EQ(nonEmptyBufferFiles(), 0u);
  EXPECT_TRUE(fs::exists(tokenFile(0)));

  fs::remove_all(folder());
  cb::emptyLogBufferFiles();
  EXPECT_TRUE(logged(LogLevel::Error, "Couldn't get files in the directory \"crasheslogbuffer\""));
}

TEST_F(CrashesLogBufferTest, WriterOpenFailureGoesOn) {
  ASSERT_EQ(cb::storeLog(logNamed("a"), "a", encrypter_), 0);
  ASSERT_EQ(cb::storeLog(logNamed("b"), "b", encrypter_), 1);
  fs::remove(bufferFile(0));
  fs::create_directory(bufferFile(0));  // open fails for slot 0
  tlm_save_log_buffer();
  EXPECT_GT(fs::file_size(bufferFile(1)), 0u);
}

// The crash-time writer runs while another thread is held halfway through refilling slot 0 (the
// slot then holds the new log's archive beside the old token): the writer leaves that slot's files
// as its last run left them and still writes the slots after it. Once the refill is done, the
// writer leaves the new log with its own token. Rows: a freed slot refilled with a larger log (the
// slot's memory grows into a new block), and the oldest slot of a full buffer overwritten by a
// smaller log (the memory is reused).
TEST_F(CrashesLogBufferTest, ConcurrentRefillAndCrashTimeWriter) {
  struct Row {
    const char* name;
    std::size_t oldServices;
    std::size_t newServices;
    bool fullBuffer;  // else slot 0 is released before the refill
  };
  for (const Row& row : {Row{"a freed slot refilled with a larger log", 1, 400, false},
                         Row{"the oldest slot of a full buffer overwritten by a smaller log", 400, 1, true}}) {
    SCOPED_TRACE(row.name);
    cb::resetForTesting();
    fs::remove_all(folder());
    cb::setupLogBuffer();
    auto old = logNamed("old", row.oldServices);
    old->addTransmissionTargetToken("old-target");
    ASSERT_EQ(cb::storeLog(old, "old", encrypter_), 0);
    const std::size_t others = row.fullBuffer ? kCrashesLogBufferSize - 1 : 1;
    for (std::size_t i = 1; i <= others; ++i) {
      ASSERT_EQ(cb::storeLog(logNamed("other"), "other" + std::to_string(i), encrypter_), int(i));
    }
    // The writer's last run left the old log and its token in slot 0's files.
    tlm_save_log_buffer();
    cb::clearSaveStartedForTesting();
    const std::string oldArchive = readFile(bufferFile(0));
    const std::string oldToken = readFile(tokenFile(0));
    ASSERT_FALSE(oldArchive.empty());
    ASSERT_FALSE(oldToken.empty());
    fs::resize_file(bufferFile(1), 0);  // filled again only by a writer that goes on past slot 0
    if (!row.fullBuffer) cb::releaseLog("old");

    // Every slot has the same time: the refill takes slot 0, free or oldest at the lowest index.
    platform::DispatchSemaphore held;
    platform::DispatchSemaphore resume;
    cb::setRefillHoldForTesting([&](std::size_t) {
      held.signal();
      resume.wait();
    });
    auto fresh = logNamed("new", row.newServices);
    fresh->addTransmissionTargetToken("new-target");
    int stored = -1;
    std::thread filler([&] { stored = cb::storeLog(fresh, "new", encrypter_); });
    const bool wasHeld = held.waitFor(platform::testing::kRealTimeLimit);
    std::string archiveWhileHeld;
    std::string tokenWhileHeld;
    bool laterSlotWritten = false;
    if (wasHeld) {
      tlm_save_log_buffer();
      cb::clearSaveStartedForTesting();
      archiveWhileHeld = readFile(bufferFile(0));
      tokenWhileHeld = readFile(tokenFile(0));
      laterSlotWritten = fs::file_size(bufferFile(1)) > 0;
    }
    resume.signal();
    filler.join();
    cb::setRefillHoldForTesting(nullptr);
    ASSERT_TRUE(wasHeld) << "the refill never reached its hold";
    EXPECT_EQ(stored, 0);
    EXPECT_TRUE(archiveWhileHeld == oldArchive) << "the writer read the slot halfway through its refill";
    EXPECT_TRUE(tokenWhileHeld == oldToken) << "the writer read the slot halfway through its refill";
    EXPECT_TRUE(laterSlotWritten) << "the writer stopped at the held slot";

    tlm_save_log_buffer();
    cb::clearSaveStartedForTesting();
    const auto logs = cb::readBufferedLogs(encrypter_);
    const auto refilled = std::find_if(logs.begin(), logs.end(), [](const auto& log) { return log->sid == "new"; });
    ASSERT_NE(refilled, logs.end());
    const auto services = std::dynamic_pointer_cast<StartServiceLog>(*refilled)->services;
    EXPECT_EQ(services ? services->size() : 0u, row.newServices);
    ASSERT_TRUE((*refilled)->transmissionTargetTokens());
    EXPECT_EQ(*(*refilled)->transmissionTargetTokens(), TokenSet{"new-target"});
    EXPECT_EQ(logs.size(), others + 1);
  }
}

}  // namespace
}  // namespace tlm
