/*
 * Tests uniqueURL against real folders under the fixture's data root: counter parsing and its
 * overflow limits, Unicode white space and digits, paths that are not UTF-8, cloud placeholders
 * counting as taken, the log lines, and concurrent calls sharing the lazily compiled pattern.
 */
#include "documents/unique_url.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/testing/platform_fixture.h"
#include <fstream>

namespace velto {
namespace {

namespace fs = std::filesystem;

class UniqueUrl : public platform::testing::PlatformFixture {};

TEST_F(UniqueUrl, CounterRules) {
  struct Case {
    const char* wanted;
    std::vector<std::string> present;
    const char* extension;
    std::string expected;
  };
  // Too large for int64, so counterValue rejects it: the whole name is kept, and " 2" is added
  // only when it is taken.
  const std::string big = "Pic 99999999999999999999";  // beyond any integer
  // Rejected because counting on from it would overflow, so it too is kept whole.
  const std::string max = "Pic 9223372036854775807";   // INT64_MAX: counting on would overflow
  // Accepted; when it is taken, the counter steps once to exactly INT64_MAX.
  const std::string belowMax = "Pic 9223372036854775806";
  // The 0xff byte makes the path invalid UTF-8, so the trailing " 3" is not split off.
  const std::string nonUtf8 = "Pic\xff 3";
  // A decimal digit to ICU but not ASCII, so counterValue refuses it and the name stays whole.
  const std::string arabicIndic = "Pic \xD9\xA3";  // ARABIC-INDIC DIGIT THREE
  const Case cases[] = {
      {"Untitled", {}, "vli", "Untitled.vli"},
      {"Untitled", {}, "vla", "Untitled.vla"},
      {"Untitled", {"Untitled.vli", "Untitled 2.vli"}, "vli", "Untitled 3.vli"},
      {"Picture 3", {"Picture 3.vli"}, "vli", "Picture 4.vli"},
      {"Picture 3", {}, "vli", "Picture 3.vli"},
      {"Picture 1", {"Picture 1.vli"}, "vli", "Picture 1 2.vli"},
      {"Picture 0", {"Picture 0.vli"}, "vli", "Picture 0 2.vli"},
      {"Name  12", {}, "vli", "Name  12.vli"},
      {"x 007", {}, "vli", "x 7.vli"},
      {"x\t5", {}, "vla", "x 5.vla"},
      {"2024", {}, "vli", "2024.vli"},
      {"2024", {"2024.vli"}, "vli", "2024 2.vli"},
      {"Untitled", {".Untitled.vli.icloud"}, "vli", "Untitled 2.vli"},
      {"Clip", {"Clip.vli"}, "png", "Clip.png"},
      {big.c_str(), {}, "vli", big + ".vli"},
      {big.c_str(), {big + ".vli"}, "vli", big + " 2.vli"},
      {max.c_str(), {max + ".vli"}, "vli", max + " 2.vli"},
      {belowMax.c_str(), {belowMax + ".vli"}, "vli", max + ".vli"},
      {"Pic\xE3\x80\x80" "3", {}, "vli", "Pic 3.vli"},  // ideographic space
      {arabicIndic.c_str(), {arabicIndic + ".vli"}, "vli", arabicIndic + " 2.vli"},
      {"folder 3/Pic", {}, "vli", "folder 3/Pic.vli"},
      {"folder 3/Pic", {"folder 3/Pic.vli"}, "vli", "folder 3/Pic 2.vli"},
      {nonUtf8.c_str(), {}, "vli", nonUtf8 + ".vli"},
      {nonUtf8.c_str(), {nonUtf8 + ".vli"}, "vli", nonUtf8 + " 2.vli"},
      // A trailing line break is part of the name, never dropped.
      {"Pic 3\n", {}, "vli", "Pic 3\n.vli"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wanted) + " ." + c.extension);
    // A folder of its own for each case keeps present files from leaking between cases; "folder 3"
    // is there for the nested-name cases.
    const fs::path folder = dataRoot() / ("case" + std::to_string(index++));
    fs::create_directories(folder / "folder 3");
    for (const std::string& name : c.present) {
      // The content is irrelevant; only the file's existence makes the name taken.
      std::ofstream(folder / name) << "x";
      ASSERT_TRUE(fs::exists(folder / name));
    }
    EXPECT_EQ(uniqueURL(folder / c.wanted, c.extension), folder / c.expected);
  }
}

TEST_F(UniqueUrl, LogsTheFirstCandidateAndEachFurtherOne) {
  // Two taken names make the loop step twice: one Starting line, then two Continuing lines.
  for (const char* name : {"Untitled.vli", "Untitled 2.vli"}) std::ofstream(dataRoot() / name) << "x";
  platform::log::Capture capture;
  const fs::path result = uniqueURL(dataRoot() / "Untitled", "vli");
  EXPECT_EQ(result, dataRoot() / "Untitled 3.vli");
  EXPECT_EQ(capture.outTexts(), (std::vector<std::string>{
                                    "Starting with: " + (dataRoot() / "Untitled.vli").string(),
                                    "Continuing to: " + (dataRoot() / "Untitled 2.vli").string(),
                                    "Continuing to: " + (dataRoot() / "Untitled 3.vli").string(),
                                }));
}

TEST_F(UniqueUrl, ReadsCountersOnManyThreadsAtOnceConcurrent) {
  constexpr int kThreads = 4;
  std::ofstream(dataRoot() / "Walk 8.vla") << "x";
  platform::log::Capture capture;  // keeps the lines off standard output
  // The barrier releases all four threads together, so their first calls race on the pattern's
  // one-time initialisation.
  std::barrier start(kThreads);
  std::vector<fs::path> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = uniqueURL(dataRoot() / "Walk 8", "vla");
    });
  }
  for (auto& thread : threads) thread.join();
  // None of them writes anything, so each sees only Walk 8.vla taken and starts from counter 8:
  // all four agree on Walk 9.vla.
  for (const auto& result : results) EXPECT_EQ(result, dataRoot() / "Walk 9.vla");
}

}  // namespace
}  // namespace velto
