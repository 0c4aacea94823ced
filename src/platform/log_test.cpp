/*
 * Checks the logging layer: that a Capture sees exactly the lines of each stream, that captures
 * nest and only hand lines on to sinks when one asks, that replaced sinks receive clamped system
 * levels, and that lines logged from several threads stay whole, both in a capture and on the real
 * standard output.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

using LogTest = testing::PlatformFixture;

TEST_F(LogTest, CaptureSeesExactlyThePrintedLines) {
  log::Capture capture;
  log::out("Could not load docs: disk on fire");
  log::system("Presented item did delete URL");
  log::console("Found cut out");
  EXPECT_EQ(capture.outTexts(), (std::vector<std::string>{"Could not load docs: disk on fire"}));
  EXPECT_EQ(capture.texts(log::Stream::system), (std::vector<std::string>{"Presented item did delete URL"}));
  EXPECT_EQ(capture.texts(log::Stream::console), (std::vector<std::string>{"Found cut out"}));
  EXPECT_TRUE(capture.contains("Found cut out"));
  // contains matches whole lines only, so a prefix of a logged line is not found.
  EXPECT_FALSE(capture.contains("Found cut"));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

// outer sees all four lines and inner only "two". The sink gets only "three", logged while the
// pass-through capture lived; "one", "two" and "four" were held back by the plain captures alive
// at the time.
TEST_F(LogTest, CapturesNestAndOnlyPassThroughWhenAsked) {
  std::vector<log::Line> sunk;
  log::setSink(log::Stream::out, [&](const log::Line& line) { sunk.push_back(line); });
  log::Capture outer;
  log::out("one");
  {
    log::Capture inner;
    log::out("two");
    EXPECT_EQ(inner.outTexts(), (std::vector<std::string>{"two"}));
  }
  {
    log::Capture loud(/*passThrough=*/true);
    log::out("three");
  }
  log::out("four");
  EXPECT_EQ(outer.outTexts(), (std::vector<std::string>{"one", "two", "three", "four"}));
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].text, "three");
}

TEST_F(LogTest, SinksAreReplaceableAndSystemLevelsClamped) {
  std::vector<log::Line> sunk;
  log::setSink(log::Stream::system, [&](const log::Line& line) { sunk.push_back(line); });
  log::system("informational");
  log::system("debug", 7);
  log::system("beyond debug", 99);
  log::system("beyond emergency", -5);
  ASSERT_EQ(sunk.size(), 4u);
  EXPECT_EQ(sunk[0].level, log::kLevelInfo);
  EXPECT_EQ(sunk[1].level, 7);
  EXPECT_EQ(sunk[2].level, 7);
  EXPECT_EQ(sunk[3].level, 0);
  // Both calls restore the default, so later tests do not inherit this collecting sink.
  log::setSink(log::Stream::system, nullptr);  // back to the default sink
  log::resetSinksForTesting();
}

// Builds the same texts the workers log, so that the caller can compare contents without caring
// how the threads' lines are ordered. Joining before returning means every line is logged by then.
std::vector<std::string> writeFromThreads(int threads, int linesEach) {
  std::vector<std::thread> workers;
  std::vector<std::string> expected;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < linesEach; ++i)
      expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
    workers.emplace_back([t, linesEach] {
      for (int i = 0; i < linesEach; ++i)
        log::out("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& worker : workers) worker.join();
  return expected;
}

TEST_F(LogTest, ConcurrentLinesStayWholeInACapture) {
  constexpr int kThreads = 3;
  constexpr int kLines = 1000;
  log::Capture capture;
  auto expected = writeFromThreads(kThreads, kLines);
  auto got = capture.outTexts();
  // Only the count and the multiset are compared, because the order across threads is free; a torn
  // or merged line would show up as a missing or extra entry.
  ASSERT_EQ(got.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
            std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST_F(LogTest, ConcurrentLinesStayWholeOnStandardOutput) {
  constexpr int kThreads = 3;
  constexpr int kLines = 1000;
  const auto path = dataRoot() / "stdout.txt";
  // Flushes buffered stdio output to the real standard output before descriptor 1 is pointed at
  // the file.
  std::fflush(stdout);
  // Keeps the original descriptor 1 so that it can be put back after the writers finish.
  const int saved = ::dup(STDOUT_FILENO);
  FILE* target = std::fopen(path.c_str(), "w");
  ASSERT_NE(target, nullptr);
  ::dup2(::fileno(target), STDOUT_FILENO);
  auto expected = writeFromThreads(kThreads, kLines);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::fclose(target);

  std::ifstream in(path);
  std::multiset<std::string> got;
  for (std::string line; std::getline(in, line);) got.insert(line);
  EXPECT_EQ(got, std::multiset<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace platform
