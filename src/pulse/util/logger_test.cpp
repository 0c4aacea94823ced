/*
 * Tests the global logger through the default console handler and a recording handler. The tests
 * cover filtering by level, lazy building of text, the line format, the user-defined flag, and
 * handler swaps while other threads are writing. Each test starts from resetToStartValues because
 * the logger state is shared by the whole process.
 */
#include "pulse/util/logger.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::PulseFixture;

// Reads back what the default handler writes to the console.
class ConsoleCapture {
 public:
  std::vector<std::string> lines() const { return capture_.texts(platform::log::Stream::console); }

 private:
  platform::log::Capture capture_;
};

class LoggerTest : public PulseFixture {
 protected:
  void SetUp() override {
    PulseFixture::SetUp();
    // The previous test's level, handler and user-defined flag would otherwise carry over.
    Logger::resetToStartValues();
  }
};

TEST_F(LoggerTest, StartValuesWriteOnlyAssertLinesAndNeverBuildFilteredText) {
  EXPECT_EQ(Logger::currentLogLevel(), LogLevel::Assert);
  EXPECT_FALSE(Logger::isUserDefinedLogLevel());
  int built = 0;
  ConsoleCapture console;
  const std::vector<LogLevel> levels{LogLevel::Verbose, LogLevel::Debug, LogLevel::Info, LogLevel::Warning,
                                     LogLevel::Error,   LogLevel::Assert, LogLevel::None};
  // The macro below takes __LINE__ from the line it is written on, which is the next line.
  const std::uint32_t logLine = __LINE__ + 1;
  // The comma expression counts how many times a text block actually ran.
  for (const LogLevel level : levels) TLM_LOG(level, "Pulse", (++built, "line at " + std::string(logLevelName(level))));
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"[Pulse] ASSERT: TestBody/" + std::to_string(logLine) + " line at ASSERT"});
  // Lines below Assert and the None line are dropped on the fast path before their blocks run.
  EXPECT_EQ(built, 1);  // only the written line ran its block
}

TEST_F(LoggerTest, DefaultHandlerFormatAndLevelFilter) {
  struct Case { LogLevel current; LogLevel offered; bool written; };
  // Each case pairs a current level with an offered one. Info (4) under Warning (5) is filtered, a
  // line at None is never written, and a current level of None (99) filters out even Assert (7).
  for (const Case& c : {Case{LogLevel::Warning, LogLevel::Warning, true}, Case{LogLevel::Warning, LogLevel::Info, false},
                        Case{LogLevel::Verbose, LogLevel::Verbose, true}, Case{LogLevel::Verbose, LogLevel::None, false},
                        Case{LogLevel::None, LogLevel::Assert, false}, Case{LogLevel::None, LogLevel::None, false}}) {
    Logger::setCurrentLogLevel(c.current);
    ConsoleCapture console;
    // The file argument does not appear in the expected text because the default handler ignores
    // it.
    Logger::logMessage([] { return std::string("text"); }, c.offered, "PulseCrashes", "file.cpp", "saveLog", 42);
    const std::vector<std::string> expected =
        c.written ? std::vector<std::string>{"[PulseCrashes] " + std::string(logLevelName(c.offered)) + ": saveLog/42 text"}
                  : std::vector<std::string>{};
    EXPECT_EQ(console.lines(), expected) << static_cast<int>(c.current) << " " << static_cast<int>(c.offered);
  }
  EXPECT_EQ(Logger::formatLine("Pulse", LogLevel::Warning, "saveLog", 42, "text"), "[Pulse] WARNING: saveLog/42 text");
}

TEST_F(LoggerTest, NoTextBlockAndNoHandlerWriteNothing) {
  Logger::setCurrentLogLevel(LogLevel::Verbose);
  ConsoleCapture console;
  // Dropped even at Assert, because a line with no text block has nothing to print.
  Logger::logMessage(TextBlock{}, LogLevel::Assert, "Pulse", "f", "g", 1);
  // With an empty handler, nothing is stored, so logMessage finds no handler and the macro's line
  // below goes nowhere.
  Logger::setLogHandler(LogHandler{});
  EXPECT_FALSE(Logger::logHandler());
  TLM_LOG_ASSERT("Pulse", "dropped");
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(LoggerTest, SettersMarkTheLevelUserDefined) {
  // Installing the default handler again still marks the level as user-defined, even though
  // nothing visible changes.
  Logger::setLogHandler(Logger::defaultLogHandler());
  EXPECT_TRUE(Logger::isUserDefinedLogLevel());
  Logger::resetToStartValues();
  // Setting the level to its start value, Assert, also marks it as user-defined.
  Logger::setCurrentLogLevel(LogLevel::Assert);
  EXPECT_TRUE(Logger::isUserDefinedLogLevel());
  Logger::setIsUserDefinedLogLevel(false);
  EXPECT_FALSE(Logger::isUserDefinedLogLevel());
}

TEST_F(LoggerTest, HandlerSeesEveryLineWithItsSourcePosition) {
  testing::LogRecorder recorder;
  Logger::setLogHandler(recorder.handler());
  // Below the level, and at None: a custom handler still receives them.
  TLM_LOG(LogLevel::Verbose, "PulseAnalytics", "low");
  // Points back at the TLM_LOG line above; the function is "TestBody" because the body of a TEST_F
  // is a method with that name.
  const std::uint32_t line = __LINE__ - 1;
  TLM_LOG(LogLevel::None, "Pulse", "never written by the default handler");
  WrapperLogger::wrapperLog([] { return std::string("from a wrapper"); }, "Wrapper", LogLevel::Info);
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].tag, "PulseAnalytics");
  EXPECT_EQ(lines[0].text, "low");
  EXPECT_EQ(lines[0].function, "TestBody");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[1].level, LogLevel::None);
  EXPECT_EQ(lines[2].function, "wrapperLog");
  EXPECT_EQ(lines[2].text, "from a wrapper");
  Logger::resetToStartValues();  // the recorder dies at the end of this scope
}

TEST_F(LoggerTest, ConcurrentLoggingWhileHandlerSwaps) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 2000;
  testing::LogRecorder first, second;
  Logger::setLogHandler(first.handler());
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) {
      // Cycles through no handler, second and first. Lines offered while no handler is installed
      // are lost, which is why the total below is only bounded.
      Logger::setLogHandler(i % 3 == 0 ? LogHandler{} : (i % 3 == 1 ? second.handler() : first.handler()));
      Logger::setCurrentLogLevel(i % 2 ? LogLevel::Verbose : LogLevel::Warning);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string local = "thread " + std::to_string(t);
      for (int i = 0; i < kLinesPerThread; ++i) TLM_LOG_INFO("Pulse", local + " line");
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  swapper.join();
  Logger::resetToStartValues();
  const std::size_t total = first.lines().size() + second.lines().size();
  // At most one record per offered line: 4 × 2000 = 8000.
  EXPECT_LE(total, static_cast<std::size_t>(kThreads * kLinesPerThread));
  // Each recorded text was built while the writer's `local` was still in scope, as the
  // by-reference block requires.
  for (const auto& l : first.lines()) EXPECT_EQ(l.text.substr(l.text.size() - 5), " line");
}

}  // namespace
}  // namespace tlm
