/*
 * Exercises the transfer functions: the identity string for each background kind and origin, round
 * trips of every kind through export and import, and reading stored background files and legacy
 * JSON fixtures. It also checks that truncated or foreign bytes get the general error and runs
 * exports and imports concurrently on worker threads. Fixtures are read from the source tree's
 * test data folder.
 */
#include "backgrounds/background_transfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/testing/build_path.h"
#include "tessellum/core/background.h"
#include "tessellum/core/testing/fixtures.h"

namespace velto {
namespace {

const std::string kArchiveFolder = std::string(VELTO_SOURCE_DIR) + "/testdata/fuzz/background_archive/";

// Reads a fixture whole as binary; a file that cannot be opened yields empty data.
platform::Data readFixture(const std::string& name) {
  std::ifstream in(kArchiveFolder + name, std::ios::binary);
  return platform::Data(std::istreambuf_iterator<char>(in), {});
}

// Sets name and origin in place and returns the same pointer, so each case builds its background
// in one expression.
std::shared_ptr<vl::Background> named(std::shared_ptr<vl::Background> background, std::optional<std::string> name,
                                      bool builtIn = false) {
  background->setName(std::move(name));
  background->setBuiltIn(builtIn);
  return background;
}

TEST(BackgroundIdentity, JoinsNameOriginAndClass) {
  struct Case {
    std::shared_ptr<vl::Background> background;
    std::string id;
  };
  const std::vector<Case> cases = {
      {named(vl::MonotoneBackground::init(), std::nullopt), "Untitled-false-VLMonotoneBackground"},
      {named(vl::MonotoneBackground::init(), "Sky"), "Sky-false-VLMonotoneBackground"},
      {named(vl::MonotoneBackground::init(), "Sky", true), "Sky-true-VLMonotoneBackground"},
      {named(vl::CheckeredBackground::init(), "Checks"), "Checks-false-VLCheckeredBackground"},
      {named(vl::SlashyBackground::init(), "Lines", true), "Lines-true-VLSlashyBackground"},
      {named(vl::ImageBackground::init(), "Photo"), "Photo-false-VLImageBackground"},
      {named(vl::ImageBackground::init(), ""), "-false-VLImageBackground"},
  };
  // The last case shows that an empty name is kept as is; only a missing name becomes Untitled.
  for (const auto& c : cases) EXPECT_EQ(backgroundId(*c.background), c.id);
}

TEST(BackgroundTransfer, EveryKindRoundTrips) {
  // Each kind gets non-default values, including zero and partial alpha, so the round trip checks
  // stored fields rather than defaults.
  auto flat = vl::MonotoneBackground::initWithName("Glass", {12, 200, 7, 128});
  auto checks = vl::CheckeredBackground::init();
  checks->setName("Checks");
  checks->setColor({1, 2, 3, 4});
  checks->setBackColor({250, 128, 0, 77});
  auto slashes = vl::SlashyBackground::init();
  slashes->setColor({9, 8, 7, 0});
  auto picture = vl::ImageBackground::init();
  picture->setName("Reference");
  picture->setImage(vl::testing::patternImage({17, 9}, 4));
  picture->setOptions(vl::ImageBackground::kCover);
  picture->setAllowSmoothing(false);
  picture->setColor({0, 0, 255, 30});
  for (const std::shared_ptr<vl::Background>& background :
       std::vector<std::shared_ptr<vl::Background>>{flat, checks, slashes, picture}) {
    // Traces the class name so that a failure names the kind.
    SCOPED_TRACE(background->classForCoder());
    auto bytes = exportBackgroundTransfer(*background);
    ASSERT_TRUE(bytes.ok());
    auto back = importBackgroundTransfer(*bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(vl::testing::sameBackground(background.get(), back->get()));
  }
}

TEST(BackgroundTransfer, ReadsBackgroundFilesAndTheOlderJsonForm) {
  for (const char* name : {"flat.vlbgnd", "checkered.vlbgnd", "slashy.vlbgnd", "image.vlbgnd", "legacy-flat.json",
                           "legacy-checkered.json", "legacy-slashy.json", "legacy-image.json"}) {
    SCOPED_TRACE(name);
    const auto data = readFixture(name);
    // Empty data means the fixture was not found, which would otherwise show up only as an import
    // error.
    ASSERT_FALSE(data.empty());
    auto background = importBackgroundTransfer(data);
    ASSERT_TRUE(background.ok());
    EXPECT_TRUE(*background);
  }
}

TEST(BackgroundTransfer, RefusesDamagedBytesWithTheGeneralError) {
  auto bytes = exportBackgroundTransfer(*vl::testing::allBackgroundKinds().preview);
  ASSERT_TRUE(bytes.ok());
  const std::string garbage = "not a background at all";
  // Empty bytes, foreign text, half and three-byte prefixes of a valid archive, and a JSON fixture
  // missing its last five bytes.
  std::vector<platform::Data> bad = {
      {},
      platform::Data(garbage.begin(), garbage.end()),
      platform::Data(bytes->begin(), bytes->begin() + bytes->size() / 2),
      platform::Data(bytes->begin(), bytes->begin() + 3),
  };
  auto legacy = readFixture("legacy-checkered.json");
  bad.push_back(platform::Data(legacy.begin(), legacy.begin() + legacy.size() - 5));
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    auto result = importBackgroundTransfer(bad[i]);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, "Velto.BackgroundCodingError");
    EXPECT_EQ(result.error().code, 0);
    EXPECT_TRUE(result.error().description.empty());
    // Beyond the separate field checks, the whole error must equal makeError's, which ties the
    // domain string and code to the enum.
    EXPECT_EQ(result.error(), makeError(BackgroundCodingError::general));
  }
}

TEST(BackgroundTransfer, ConcurrentExportsAndImportsOnWorkers) {
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<vl::ImageBackground>> backgrounds;
  for (int i = 0; i < kThreads; ++i) {
    auto background = vl::ImageBackground::init();
    background->setName("Worker " + std::to_string(i));
    background->setImage(vl::testing::patternImage({40 + i, 30}, i + 1));
    backgrounds.push_back(background);
  }
  // Each thread works on its own background and failure counter, so only the serializer is shared
  // between threads.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        auto bytes = exportBackgroundTransfer(*backgrounds[i]);
        if (!bytes.ok()) { ++failures[i]; continue; }
        auto back = importBackgroundTransfer(*bytes);
        if (!back.ok() || (*back)->name() != backgrounds[i]->name()) ++failures[i];
        // A third of a valid archive must be refused on every round, which checks the failure path
        // under concurrency too.
        auto half = importBackgroundTransfer(platform::Data(bytes->begin(), bytes->begin() + bytes->size() / 3));
        if (half.ok()) ++failures[i];
      }
    });
  }
  // Failures are counted rather than asserted inside the threads and are reported per thread after
  // the join.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << i;
}

}  // namespace
}  // namespace velto
