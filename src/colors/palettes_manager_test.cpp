#include "colors/palettes_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/wait.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::testing::waitUntil;

std::shared_ptr<vl::Palette> paletteNamed(const std::string& name, bool system = false) {
  return vl::Palette::initWithColorArray({{1, 2, 3, 255}, {9, 8, 7, 128}}, name, system);
}

class PalettesManagerTest : public platform::testing::FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    observers_ += platform::NotificationCenter::defaultCenter().addObserver(
        kPalettesDidChangeNotification, nullptr, [this](const platform::Notification&) {
          EXPECT_TRUE(platform::MainQueue::isMainThread());
          events_.push_back("changed");
        });
  }
  void TearDown() override {
    velto::testing::drainDocumentQueue(runLoop());
    observers_.removeAll();
    FileFixture::TearDown();
  }

  // Adds and waits for the completion, which must come once, on main.
  std::optional<fs::path> add(std::shared_ptr<vl::Palette> palette, bool notify = true) {
    int calls = 0;
    std::optional<fs::path> result;
    manager.addPalette(std::move(palette), notify, [&](std::optional<fs::path> url) {
      EXPECT_TRUE(platform::MainQueue::isMainThread());
      ++calls;
      result = url;
      events_.push_back("done " + (url ? url->filename().string() : std::string("none")));
    });
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }, &runLoop()));
    velto::testing::drainDocumentQueue(runLoop());
    EXPECT_EQ(calls, 1);
    return result;
  }
  std::vector<std::string> userPaletteNames() {
    std::vector<std::string> names;
    DocumentQueue::shared().addOperation([&] {
      for (const auto& palette : manager.readUserPalettes()) names.push_back(palette->name());
    });
    velto::testing::drainDocumentQueue(runLoop());
    return names;
  }
  fs::path palettes() const { return platform::Container::palettes(); }

  PalettesManager& manager = PalettesManager::shared();
  std::vector<std::string> events_;  // main thread
  platform::ObserverBag observers_;
};

TEST_F(PalettesManagerTest, AddsACopyUnderTheFirstFreeNameAndAnnouncesItBeforeCompleting) {
  const std::string decomposed = "Cafe\xCC\x81";  // canonically equal to "Café"
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"Foo", "Foo"},         {"Foo", "Foo 2"},           {"Foo", "Foo 3"},
      {"Foo 2", "Foo 2 2"},   {"8-bit", "8-bit 2"},        {"Grayscale", "Grayscale 2"},
      {"grayscale", "grayscale"},  // names are case-sensitive
      {"Caf\xC3\xA9", "Caf\xC3\xA9"}, {decomposed, decomposed + " 2"},
      {"a/b", "a-b"},  // never a file outside the folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto palette = paletteNamed(c.name, true);
    const auto url = add(palette);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, palettes() / (c.stored + ".vlpalette"));
    EXPECT_EQ(events_, (std::vector<std::string>{"changed", "done " + c.stored + ".vlpalette"}));
    EXPECT_EQ(palette->name(), c.name);  // the palette given is left alone
    auto bytes = platform::FileManager::defaultManager().readFile(*url, 1 << 20);
    ASSERT_TRUE(bytes.ok());
    auto stored = vl::NSerializer::unarchivePaletteFromData(*bytes, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name(), c.stored);
    EXPECT_EQ(stored->colors(), palette->colors());
  }
  EXPECT_EQ(fs::exists(dataRoot() / "Documents" / "a"), false);
}

TEST_F(PalettesManagerTest, WithoutNotifyNothingIsPosted) {
  EXPECT_TRUE(add(paletteNamed("Quiet"), false));
  EXPECT_EQ(events_, std::vector<std::string>{"done Quiet.vlpalette"});
  EXPECT_FALSE(add(nullptr));
  EXPECT_EQ(events_.back(), "done none");
}

TEST_F(PalettesManagerTest, AFailedWriteIsLoggedAndNeitherStoredNorAnnounced) {
  fs::create_directories(palettes().parent_path());
  std::ofstream(palettes()) << "a file where the folder should be";
  platform::log::Capture capture;
  EXPECT_FALSE(add(paletteNamed("Foo")));
  EXPECT_EQ(events_, std::vector<std::string>{"done none"});
  const auto lines = capture.outTexts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Could not add palette: ")) << lines[0];
}

TEST_F(PalettesManagerTest, ReadsEveryPaletteFileSortedByNameAndReportsTheRest) {
  fs::create_directories(palettes() / "folder");
  auto write = [&](const std::string& file, const platform::Data& bytes) {
    std::ofstream(palettes() / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
  };
  for (const char* name : {"beta", "Zeta", "Alpha", "\xC3\x84rger", ".hidden"}) {
    write(std::string("file-") + name, *vl::NSerializer::archivedDataWithPalette(*paletteNamed(name)));
  }
  write("stray.txt", platform::Data{'h', 'i'});
  platform::log::Capture capture;
  // Upper case before lower case, then beyond ASCII; hidden files are palettes too.
  EXPECT_EQ(userPaletteNames(), (std::vector<std::string>{".hidden", "Alpha", "Zeta", "beta", "\xC3\x84rger"}));
  auto lines = capture.outTexts();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Could not load palette: ")) << lines[0];
  EXPECT_EQ(lines[1], "Missing palette");

  // No folder at all: no palettes, no lines.
  fs::remove_all(palettes());
  capture.clear();
  EXPECT_TRUE(userPaletteNames().empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PalettesManagerTest, ConcurrentAddsNeverChooseTheSameName) {
  constexpr int kAdds = 8;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<fs::path>> urls(kAdds);
  for (int i = 0; i < kAdds; ++i) {
    threads.emplace_back([&, i] {
      manager.addPalette(paletteNamed("Same"), false, [&, i](std::optional<fs::path> url) {
        urls[static_cast<std::size_t>(i)] = url;
        ++done;
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(waitUntil([&] { return done.load() == kAdds; }, &runLoop()));
  std::set<fs::path> distinct;
  for (const auto& url : urls) {
    ASSERT_TRUE(url);
    distinct.insert(*url);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kAdds));
  EXPECT_EQ(userPaletteNames().size(), static_cast<std::size_t>(kAdds));
}

}  // namespace
}  // namespace velto
