/*
 * Tests the palette store against a data root of each test's own (from FileFixture). Each test
 * resets the shared store and drives it through its public calls, or through readUserPalettes and
 * uniquePaletteName run inside document queue operations. It then drains the document queue and
 * the main run loop before checking files, log lines and change notifications. The helpers call
 * one store method, wait for its completion and check that it ran exactly once on the main thread.
 * Failures come from FailingFiles, from a file standing where a folder should be, and from a hook
 * that runs just before a written file takes its name. BundledPaletteTest gives the bundle a
 * resource folder of its own and relaunches the store to test the first-run installation.
 */
#include "colors/palettes_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include <unistd.h>

#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/build_path.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::testing::waitUntil;

// Every palette made here has the same two colours, one of them half transparent, so a test can
// compare a loaded palette's colours with those of any other paletteNamed result.
std::shared_ptr<vl::Palette> paletteNamed(const std::string& name, bool system = false) {
  return vl::Palette::initWithColorArray({{1, 2, 3, 255}, {9, 8, 7, 128}}, name, system);
}

class PalettesManagerTest : public platform::testing::FileFixture {
 protected:
  // Resetting before taking the store gives each test a new store, whose first-run installation is
  // queued against this test's data root. The observer checks that the notification arrives on
  // main and records it in events_.
  void SetUp() override {
    FileFixture::SetUp();
    PalettesManager::resetSharedForTesting();
    manager_ = &PalettesManager::shared();
    observers_ += platform::NotificationCenter::defaultCenter().addObserver(
        kPalettesDidChangeNotification, nullptr, [this](const platform::Notification&) {
          EXPECT_TRUE(platform::MainQueue::isMainThread());
          events_.push_back("changed");
        });
  }
  // Draining first ensures no queued operation, including the store's installation, runs after the
  // observers are removed and the fixture is torn down.
  void TearDown() override {
    velto::testing::drainDocumentQueue(runLoop());
    observers_.removeAll();
    FileFixture::TearDown();
  }

  // Adds and waits for the completion, which must come once, on main.
  std::optional<fs::path> add(std::shared_ptr<vl::Palette> palette, bool notify = true) {
    int calls = 0;
    std::optional<fs::path> result;
    manager().addPalette(std::move(palette), notify, [&](std::optional<fs::path> url) {
      EXPECT_TRUE(platform::MainQueue::isMainThread());
      ++calls;
      result = url;
      // Completions go into the same list the observer fills with "changed", so tests can check
      // that the announcement comes before the completion.
      events_.push_back("done " + (url ? url->filename().string() : std::string("none")));
    });
    // After the first completion the queue is drained once more, so a second completion, if one
    // were posted, is counted before the check that there was exactly one.
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }, &runLoop()));
    velto::testing::drainDocumentQueue(runLoop());
    EXPECT_EQ(calls, 1);
    return result;
  }
  std::vector<std::string> userPaletteNames() {
    std::vector<std::string> names;
    // readUserPalettes may only run inside a document queue operation, so it is queued here and
    // the queue is drained before the names are returned.
    DocumentQueue::shared().addOperation([&] {
      for (const auto& palette : manager().readUserPalettes()) names.push_back(palette->name());
    });
    velto::testing::drainDocumentQueue(runLoop());
    return names;
  }
  fs::path palettes() const { return platform::Container::palettes(); }
  fs::path fileOf(const std::string& name) const { return palettes() / (name + ".vlpalette"); }
  void settle() { velto::testing::drainDocumentQueue(runLoop()); }

  // Writes `palette` by hand as `file` in the folder, as a user copying files in would.
  void writeByHand(const std::string& file, const vl::Palette& palette) {
    fs::create_directories(palettes());
    const auto bytes = *vl::NSerializer::archivedDataWithPalette(palette);
    std::ofstream(palettes() / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Raw bytes, used to prove that a file was left byte for byte unchanged.
  std::string bytesOf(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The palette a file holds, or null.
  std::shared_ptr<vl::Palette> stored(const fs::path& file) const {
    // A read failure gives null instead of an attempt to unarchive nothing.
    auto bytes = platform::FileManager::defaultManager().readFile(file, 1 << 20);
    return bytes ? vl::NSerializer::unarchivePaletteFromData(*bytes, true) : nullptr;
  }
  // Hidden items are listed too, and the list is sorted by bytes so it does not depend on
  // directory order. A missing folder gives an empty list.
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    if (!fs::is_directory(palettes())) return names;
    for (const auto& entry : fs::directory_iterator(palettes())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::shared_ptr<vl::Palette>> load() {
    int calls = 0;
    std::vector<std::shared_ptr<vl::Palette>> result;
    manager().loadUserPalettes([&](std::vector<std::shared_ptr<vl::Palette>> palettes) {
      EXPECT_TRUE(platform::MainQueue::isMainThread());
      ++calls;
      result = std::move(palettes);
    });
    settle();
    EXPECT_EQ(calls, 1);
    return result;
  }
  // Matches the palette's own name, not its file name. The returned object is linked by the store
  // to the file it was loaded from. With no match it fails the test and returns null.
  std::shared_ptr<vl::Palette> loadNamed(const std::string& name) {
    for (auto& palette : load()) {
      if (palette->name() == name) return palette;
    }
    ADD_FAILURE() << "no palette " << name;
    return nullptr;
  }
  void save(const std::shared_ptr<vl::Palette>& palette) {
    int calls = 0;
    manager().savePalette(palette, [&] { ++calls; });
    settle();
    EXPECT_EQ(calls, 1);
  }
  void duplicate(const std::shared_ptr<vl::Palette>& palette) {
    int calls = 0;
    manager().duplicatePalette(palette, [&] { ++calls; });
    settle();
    EXPECT_EQ(calls, 1);
  }
  // The result stays empty only if the completion never ran, which the call count check also
  // reports.
  std::optional<bool> remove(const std::shared_ptr<vl::Palette>& palette) {
    std::optional<bool> result;
    int calls = 0;
    manager().removePalette(palette, [&](bool removed) {
      ++calls;
      result = removed;
    });
    settle();
    EXPECT_EQ(calls, 1);
    return result;
  }
  std::optional<std::string> rename(const std::shared_ptr<vl::Palette>& palette, const std::string& name) {
    std::optional<std::string> result;
    int calls = 0;
    manager().renamePalette(palette, name, [&](std::optional<std::string> stored) {
      EXPECT_TRUE(platform::MainQueue::isMainThread());
      ++calls;
      result = stored;
    });
    settle();
    EXPECT_EQ(calls, 1);
    return result;
  }

  PalettesManager& manager() { return *manager_; }
  // relaunch in BundledPaletteTest replaces this, so the helpers always act on the newest store.
  PalettesManager* manager_ = nullptr;
  std::vector<std::string> events_;  // main thread
  platform::ObserverBag observers_;
};

TEST_F(PalettesManagerTest, AddsACopyUnderTheFirstFreeNameAndAnnouncesItBeforeCompleting) {
  const std::string decomposed = "Cafe\xCC\x81";  // canonically equal to "Café"
  struct Case {
    std::string name;
    std::string stored;
  };
  // The cases run in order against one folder, so each expected name depends on the earlier ones.
  // The third "Foo" finds "Foo" and "Foo 2" taken and gets "Foo 3". "Foo 2" then gets "Foo 2 2".
  // "8-bit" and "Grayscale" are built-in names. The decomposed name clashes with the composed one
  // added just before it.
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
    // A fresh object each time, marked as a system palette; the store writes a copy and must leave
    // this object's name unchanged.
    auto palette = paletteNamed(c.name, true);
    const auto url = add(palette);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, palettes() / (c.stored + ".vlpalette"));
    // addPalette posts the notification first, so "changed" must come before the completion's
    // entry.
    EXPECT_EQ(events_, (std::vector<std::string>{"changed", "done " + c.stored + ".vlpalette"}));
    EXPECT_EQ(palette->name(), c.name);  // the palette given is left alone
    auto bytes = platform::FileManager::defaultManager().readFile(*url, 1 << 20);
    ASSERT_TRUE(bytes.ok());
    auto stored = vl::NSerializer::unarchivePaletteFromData(*bytes, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name(), c.stored);
    EXPECT_EQ(stored->colors(), palette->colors());
  }
  // The slash became "-", so nothing named "a" may appear in the Documents folder beside the
  // palettes folder.
  EXPECT_EQ(fs::exists(dataRoot() / "Documents" / "a"), false);
}

TEST_F(PalettesManagerTest, WithoutNotifyNothingIsPosted) {
  EXPECT_TRUE(add(paletteNamed("Quiet"), false));
  EXPECT_EQ(events_, std::vector<std::string>{"done Quiet.vlpalette"});
  // A null palette completes with no file.
  EXPECT_FALSE(add(nullptr));
  EXPECT_EQ(events_.back(), "done none");
}

TEST_F(PalettesManagerTest, AFailedWriteIsLoggedAndNeitherStoredNorAnnounced) {
  fs::create_directories(palettes().parent_path());
  // A plain file stands where the Palettes folder should be, so the write fails. Exactly one line
  // is printed, and with no file written no notification is posted.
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
  // Each file is named "file-" plus the palette's name, so the sort must use the names stored
  // inside the files. Here ".hidden" is only a palette name; its file is not hidden.
  for (const char* name : {"beta", "Zeta", "Alpha", "\xC3\x84rger", ".hidden"}) {
    write(std::string("file-") + name, *vl::NSerializer::archivedDataWithPalette(*paletteNamed(name)));
  }
  write("stray.txt", platform::Data{'h', 'i'});
  platform::log::Capture capture;
  // Upper case before lower case, then beyond ASCII; a name like a hidden file's is a name too.
  EXPECT_EQ(userPaletteNames(), (std::vector<std::string>{".hidden", "Alpha", "Zeta", "beta", "\xC3\x84rger"}));
  auto lines = capture.outTexts();
  std::sort(lines.begin(), lines.end());
  // The subfolder cannot be read as a file and stray.txt holds no palette, so there is one line of
  // each kind. The lines are sorted first so their order does not matter.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Could not load palette: ")) << lines[0];
  EXPECT_EQ(lines[1], "Missing palette");

  // No folder at all: no palettes, no lines.
  fs::remove_all(palettes());
  capture.clear();
  EXPECT_TRUE(userPaletteNames().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// The folder's hidden items are none of the person's palettes, whatever they hold: the temporary of
// a palette being written, and what earlier runs left of their writes. One named as a palette's
// file is (the file of a palette whose name begins with ".").
TEST_F(PalettesManagerTest, HiddenItemsAreNoPalettesWhateverTheyHold) {
  // The three left items are hidden and not named like a palette's file, so they must be skipped
  // even though each holds a valid palette. ".Dotted.vlpalette" is the file of a palette named
  // ".Dotted" and does count.
  writeByHand("Kept.vlpalette", *paletteNamed("Kept"));
  writeByHand(".Dotted.vlpalette", *paletteNamed(".Dotted"));
  for (const char* left : {".new-palette-0123456789abcdef", ".PICO-8.install", ".Old.vlpalette.velto-1-a1B2c3"}) {
    writeByHand(left, *paletteNamed(std::string("Left ") + left));
  }
  std::vector<std::string> whileWritten;
  // The hook runs inside the add's operation just before the written file takes the name "New",
  // while its temporary is in the folder. A read at that moment must list neither the temporary
  // nor "New".
  platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
    // Inside the add's own operation of the document queue.
    if (wanted == fileOf("New")) {
      for (const auto& palette : manager().readUserPalettes()) whileWritten.push_back(palette->name());
    }
  });
  const auto added = add(paletteNamed("New"));
  platform::FileManager::setBeforePlacingForTesting({});
  EXPECT_EQ(added, fileOf("New"));
  // ".Dotted" sorts first because '.' comes before 'K' in code point order.
  EXPECT_EQ(whileWritten, (std::vector<std::string>{".Dotted", "Kept"}));
  EXPECT_EQ(userPaletteNames(), (std::vector<std::string>{".Dotted", "Kept", "New"}));
}

TEST_F(PalettesManagerTest, ConcurrentAddsNeverChooseTheSameName) {
  constexpr int kAdds = 8;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<fs::path>> urls(kAdds);
  for (int i = 0; i < kAdds; ++i) {
    // Eight threads ask for the same name at once. Each operation runs in turn on the one document
    // queue and sees the files written before it, so all eight names must differ.
    threads.emplace_back([&, i] {
      manager().addPalette(paletteNamed("Same"), false, [&, i](std::optional<fs::path> url) {
        urls[static_cast<std::size_t>(i)] = url;
        ++done;
      });
    });
  }
  for (auto& thread : threads) thread.join();
  // waitUntil also runs the main loop, where the completions are posted.
  EXPECT_TRUE(waitUntil([&] { return done.load() == kAdds; }, &runLoop()));
  std::set<fs::path> distinct;
  for (const auto& url : urls) {
    ASSERT_TRUE(url);
    distinct.insert(*url);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kAdds));
  EXPECT_EQ(userPaletteNames().size(), static_cast<std::size_t>(kAdds));
}

// A file manager whose writes stop with a full disk after `limit` bytes and whose removals fail.
struct FailingFiles {
  // Starts from the system calls and replaces write. Once `limit` bytes have been written in
  // total, a write fails with ENOSPC. A write that crosses the limit is cut to what remains, so a
  // limit of 10 lets exactly 10 bytes through. When asked, removals fail with EBUSY. The lambda
  // captures this, so the object must stay where it was built.
  explicit FailingFiles(std::size_t limit, bool failRemovals) {
    auto calls = platform::FileSystemCalls::system();
    calls.write = [this, limit](int fd, const void* bytes, std::size_t size) -> ssize_t {
      if (written >= limit) {
        errno = ENOSPC;
        return -1;
      }
      const std::size_t allowed = std::min(size, limit - written);
      const ssize_t n = ::write(fd, bytes, allowed);
      if (n > 0) written += static_cast<std::size_t>(n);
      return n;
    };
    if (failRemovals) {
      calls.remove = [](const char*) {
        errno = EBUSY;
        return -1;
      };
    }
    files.emplace(std::move(calls));
  }
  // Counts the bytes of every write through this manager, across all files.
  std::size_t written = 0;
  // The manager is built only once its calls are ready. Tests pass its address to
  // setFileManagerForTesting and reset that to nullptr before this object goes away.
  std::optional<platform::FileManager> files;
};

TEST_F(PalettesManagerTest, AFileOfTheNameTakesTheNameWhateverItHolds) {
  // The file Foo.vlpalette holds a palette named "Bar". The file name takes "Foo" and the stored
  // name takes "Bar", so both get " 2", while "Baz" is free.
  writeByHand("Foo.vlpalette", *paletteNamed("Bar"));
  std::vector<std::string> names;
  DocumentQueue::shared().addOperation([&] {
    for (const char* name : {"Foo", "Bar", "Baz"}) names.push_back(manager().uniquePaletteName(name));
  });
  settle();
  EXPECT_EQ(names, (std::vector<std::string>{"Foo 2", "Bar 2", "Baz"}));
}

TEST_F(PalettesManagerTest, LoadGivesNewObjectsOnMainAndReportsStrayFilesEveryTime) {
  ASSERT_TRUE(add(paletteNamed("Foo")));
  // stray.txt makes every folder read print "Missing palette". The three lines come from the two
  // loads and from adding "Other", whose unique-name check reads the folder too.
  std::ofstream(palettes() / "stray.txt") << "not a palette";
  platform::log::Capture capture;
  const auto first = load();
  const auto second = load();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Every load makes new objects, even for the same file.
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[0]->name(), "Foo");
  EXPECT_EQ(first[0]->colors(), paletteNamed("x")->colors());
  ASSERT_TRUE(add(paletteNamed("Other")));
  EXPECT_EQ(capture.outTexts(), (std::vector<std::string>(3, "Missing palette")));
}

TEST_F(PalettesManagerTest, SaveWritesTheStateOfTheCallOverTheFileWithoutANumber) {
  ASSERT_TRUE(add(paletteNamed("Foo")));
  auto palette = loadNamed("Foo");
  palette->addColor({10, 20, 30, 255});
  // The save takes the palette's state during the call, so the colour added afterwards is not
  // written: the file holds 2 + 1 = 3 colours.
  manager().savePalette(palette);
  palette->addColor({40, 50, 60, 255});  // after the call: not in this save
  settle();
  EXPECT_EQ(fileNames(), std::vector<std::string>{"Foo.vlpalette"});
  EXPECT_EQ(stored(fileOf("Foo"))->colorCount(), 3);

  // Twenty quick saves: the last state is the one on disk.
  for (int i = 0; i < 20; ++i) {
    palette->addColor({static_cast<std::uint8_t>(100 + i), 0, 0, 255});
    manager().savePalette(palette);
  }
  settle();
  EXPECT_EQ(stored(fileOf("Foo"))->colors(), palette->colors());
  // A palette the store never saw is saved to the file of its name.
  auto unseen = paletteNamed("Foo");
  save(unseen);
  EXPECT_EQ(stored(fileOf("Foo"))->colors(), unseen->colors());
  EXPECT_EQ(fileNames(), std::vector<std::string>{"Foo.vlpalette"});
}

TEST_F(PalettesManagerTest, AFailedSaveIsReportedAndLeavesTheOldFileWhole) {
  ASSERT_TRUE(add(paletteNamed("Foo")));
  auto palette = loadNamed("Foo");
  const std::string before = bytesOf(fileOf("Foo"));
  // With a 10-byte limit the new archive cannot be written in full. The old file keeps its bytes,
  // and since fileNames lists hidden items, its check also shows that no temporary was left
  // behind.
  FailingFiles failing(10, false);
  manager().setFileManagerForTesting(&*failing.files);
  palette->addColor({1, 1, 1, 255});
  platform::log::Capture capture;
  save(palette);
  // Reset right away, so the operations that follow use the default file manager again.
  manager().setFileManagerForTesting(nullptr);
  ASSERT_EQ(capture.outTexts().size(), 1u);
  EXPECT_TRUE(capture.outTexts()[0].starts_with("Could not save palette: ")) << capture.outTexts()[0];
  EXPECT_EQ(bytesOf(fileOf("Foo")), before);
  EXPECT_EQ(fileNames(), std::vector<std::string>{"Foo.vlpalette"});
}

TEST_F(PalettesManagerTest, WithoutADocumentsFolderEveryOperationCompletesEmpty) {
  // A file named Documents stops the Documents folder from being made, so there is no palettes
  // folder. Every operation then completes empty without printing, and only the add records a
  // completion in events_.
  std::ofstream(dataRoot() / "Documents") << "a file where the folder should be";
  auto palette = paletteNamed("Foo");
  platform::log::Capture capture;
  EXPECT_FALSE(add(palette));
  EXPECT_TRUE(load().empty());
  save(palette);
  duplicate(palette);
  EXPECT_EQ(remove(palette), false);
  EXPECT_EQ(rename(palette, "Bar"), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(events_, std::vector<std::string>{"done none"});
}

TEST_F(PalettesManagerTest, DuplicatesUnderCopyNamesAsUserPalettes) {
  struct Case {
    std::string source;
    std::string stored;
  };
  // The cases run in order in one folder. "Foo Copy 2" restarts from "Foo Copy" and takes the next
  // free name, "Foo Copy 4". "Foo Copying" also holds " Copy" and gets "Foo Copy 5". "Bar Copying"
  // gets "Bar Copy". The copy of the built-in 8-bit palette must be a user palette.
  const Case cases[] = {
      {"Foo", "Foo Copy"},        {"Foo", "Foo Copy 2"},        {"Foo", "Foo Copy 3"},
      {"Foo Copy 2", "Foo Copy 4"}, {"Foo Copying", "Foo Copy 5"}, {"Bar Copying", "Bar Copy"},
      {"8-bit", "8-bit Copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto palette = c.source == "8-bit" ? vl::Palette::eightBitPalette() : paletteNamed(c.source);
    duplicate(palette);
    auto copy = stored(fileOf(c.stored));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), c.stored);
    EXPECT_FALSE(copy->isSystemPalette());
    EXPECT_EQ(copy->colors(), palette->colors());
    EXPECT_EQ(palette->name(), c.source);
  }
  // The shared built-in object must still be a system palette after being duplicated.
  EXPECT_TRUE(vl::Palette::eightBitPalette()->isSystemPalette());
  // "Foo Copy 2" restarts from "Foo Copy": the first free one is taken.
  fs::remove(fileOf("Foo Copy 2"));
  duplicate(paletteNamed("Foo Copy 3"));
  EXPECT_TRUE(fs::exists(fileOf("Foo Copy 2")));
}

// Another program puts a file under the name a new palette file takes while it is written (made
// certain: at the moment the written file is about to take the name): theirs stays, and the
// palette takes the next free name, in its file's name and in the palette itself, which the
// completion gives. So for an addition, a duplicate and a rename.
TEST_F(PalettesManagerTest, ANewPaletteFileNeverReplacesOneAnotherProgramPutsUnderItsNameMeanwhile) {
  struct Case {
    const char* name;
    const char* taken;
    const char* stored;
  };
  // Each case starts from a folder holding only "Bar". The hook writes "theirs" under the name the
  // new file is about to take, only once thanks to the exists check, so the store must move on to
  // the next free name.
  for (const Case& c : {Case{"add", "Foo", "Foo 2"}, Case{"duplicate", "Foo Copy", "Foo Copy 2"},
                        Case{"rename", "Free", "Free 2"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(palettes());
    ASSERT_TRUE(add(paletteNamed("Bar")));
    auto bar = loadNamed("Bar");
    const fs::path taken = fileOf(c.taken);
    platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
      if (wanted == taken && !fs::exists(taken)) std::ofstream(taken) << "theirs";
    });
    std::optional<std::string> stored;
    platform::log::Capture capture;  // their file is no palette
    if (std::string_view(c.name) == "add") {
      auto url = add(paletteNamed("Foo"));
      if (url) stored = url->stem().string();
    } else if (std::string_view(c.name) == "duplicate") {
      duplicate(paletteNamed("Foo"));
      if (fs::exists(fileOf(c.stored))) stored = c.stored;
    } else {
      stored = rename(bar, "Free");
    }
    platform::FileManager::setBeforePlacingForTesting({});
    // The other program's file must be left exactly as it was written.
    EXPECT_EQ(bytesOf(taken), "theirs");
    ASSERT_EQ(stored, std::optional<std::string>(c.stored));
    // The palette stored in the file carries the name it finally took, not the first one chosen.
    EXPECT_EQ(this->stored(fileOf(c.stored))->name(), c.stored);
    const auto names = fileNames();
    // No hidden temporary may be left in the folder after the retry.
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) { return name.front() == '.'; }));
  }
}

TEST_F(PalettesManagerTest, RemoveReportsWhetherTheFileIsGone) {
  ASSERT_TRUE(add(paletteNamed("Foo")));
  auto palette = loadNamed("Foo");
  platform::log::Capture capture;
  EXPECT_EQ(remove(palette), true);
  EXPECT_FALSE(fs::exists(fileOf("Foo")));
  EXPECT_TRUE(capture.outTexts().empty());

  // Already gone: the line, and still true.
  EXPECT_EQ(remove(palette), true);
  ASSERT_EQ(capture.outTexts().size(), 1u);
  EXPECT_TRUE(capture.outTexts()[0].starts_with("Could not remove the palette: "));

  // A removal the system refuses: the line, false, the file stays.
  ASSERT_TRUE(add(paletteNamed("Bar")));
  // SIZE_MAX never stops writes, so only the removal fails: false, one line, and the file stays.
  FailingFiles failing(SIZE_MAX, true);
  manager().setFileManagerForTesting(&*failing.files);
  capture.clear();
  EXPECT_EQ(remove(loadNamed("Bar")), false);
  manager().setFileManagerForTesting(nullptr);
  ASSERT_EQ(capture.outTexts().size(), 1u);
  EXPECT_TRUE(capture.outTexts()[0].starts_with("Could not remove the palette: "));
  EXPECT_TRUE(fs::exists(fileOf("Bar")));
}

TEST_F(PalettesManagerTest, RenameWritesTheNewFileBeforeRemovingTheOld) {
  struct Case {
    std::string from;
    std::string to;
    std::optional<std::string> stored;
  };
  // "Baz" renamed to "Bar" finds Bar's file taken and gets "Bar 2". The rename to a 300-character
  // name must fail and leave the old file holding its old name.
  const Case cases[] = {
      {"Foo", "Free", "Free"},
      {"Foo 2", "Foo", "Foo 2"},  // its own file does not take the name
      {"Baz", "Bar", "Bar 2"},
      {"Qux", std::string(300, 'q'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to.substr(0, 10));
    fs::remove_all(palettes());
    ASSERT_TRUE(add(paletteNamed("Foo")));
    ASSERT_TRUE(add(paletteNamed("Bar")));
    // "Foo" and "Bar" exist in every case; the source palette is added separately unless it is
    // "Foo" itself.
    if (c.from != "Foo") {
      ASSERT_TRUE(add(paletteNamed(c.from)));
    }
    // Bar's bytes are kept to prove that the save after the rename touched no other palette's
    // file.
    const std::string bar = bytesOf(fileOf("Bar"));
    auto palette = loadNamed(c.from);
    platform::log::Capture capture;
    EXPECT_EQ(rename(palette, c.to), c.stored);
    if (!c.stored) {
      ASSERT_EQ(capture.outTexts().size(), 1u);
      EXPECT_TRUE(capture.outTexts()[0].starts_with("Could not add palette: "));
      EXPECT_EQ(stored(fileOf(c.from))->name(), c.from);
      continue;
    }
    if (*c.stored != c.from) {
      EXPECT_FALSE(fs::exists(fileOf(c.from)));
    }
    EXPECT_EQ(stored(fileOf(*c.stored))->name(), *c.stored);
    // The object is linked to its new file: a save changes that one only.
    palette->setName(*c.stored);
    palette->addColor({5, 5, 5, 255});
    save(palette);
    EXPECT_EQ(stored(fileOf(*c.stored))->colors(), palette->colors());
    EXPECT_EQ(bytesOf(fileOf("Bar")), bar);
  }
}

TEST_F(PalettesManagerTest, SaveAndRemoveActOnTheFileAPaletteWasLoadedFrom) {
  // The loaded palette is named "Bar" but lives in Foo.vlpalette. Its link makes both the save and
  // the removal act on Foo.vlpalette, never on a file named after "Bar".
  writeByHand("Foo.vlpalette", *paletteNamed("Bar"));
  auto palette = loadNamed("Bar");
  palette->addColor({7, 7, 7, 255});
  save(palette);
  EXPECT_EQ(fileNames(), std::vector<std::string>{"Foo.vlpalette"});
  EXPECT_EQ(stored(fileOf("Foo"))->colors(), palette->colors());
  EXPECT_EQ(remove(palette), true);
  EXPECT_TRUE(fileNames().empty());
}

TEST_F(PalettesManagerTest, UnsafeNamesStayInsideTheFolder) {
  const std::string withNul = std::string("nu") + '\0' + "l";
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"../x", "..-x"}, {"a/b", "a-b"}, {"50%", "50%"}, {withNul, "nu-l"}, {std::string(300, 'n'), std::nullopt},
  };
  // The names in Documents, taken once before the cases; comparing after each case shows nothing
  // was written beside the palettes folder.
  const auto parentBefore = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dataRoot() / "Documents")) names.insert(e.path().filename());
    return names;
  };
  fs::create_directories(palettes());
  const auto parent = parentBefore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("long"));
    platform::log::Capture capture;
    // add
    fs::remove_all(palettes());
    const auto url = add(paletteNamed(c.name));
    if (!c.stored) {
      EXPECT_FALSE(url);
      EXPECT_EQ(capture.outTexts().size(), 1u);
    } else {
      EXPECT_EQ(url, fileOf(*c.stored));
      auto palette = loadNamed(*c.stored);
      save(palette);
      EXPECT_EQ(fileNames(), std::vector<std::string>{*c.stored + ".vlpalette"});
      EXPECT_EQ(remove(palette), true);
      EXPECT_TRUE(fileNames().empty());
    }
    // duplicate
    duplicate(paletteNamed(c.name));
    if (c.stored) {
      EXPECT_EQ(fileNames(), std::vector<std::string>{*c.stored + " Copy.vlpalette"});
    } else {
      EXPECT_TRUE(fileNames().empty());
    }
    // rename
    fs::remove_all(palettes());
    ASSERT_TRUE(add(paletteNamed("Start")));
    const auto renamed = rename(loadNamed("Start"), c.name);
    EXPECT_EQ(renamed, c.stored);
    // A failed rename leaves only the file of "Start".
    EXPECT_EQ(fileNames(), std::vector<std::string>{c.stored.value_or("Start") + ".vlpalette"});
    EXPECT_EQ(parentBefore(), parent);
  }
}

TEST_F(PalettesManagerTest, ConcurrentRequestsRunInCallOrderAndCompleteOnceOnMain) {
  ASSERT_TRUE(add(paletteNamed("Foo")));
  auto palette = loadNamed("Foo");
  std::vector<std::string> order;  // main thread
  std::vector<std::string> onQueue;  // document queue only
  events_.clear();
  manager().addPalette(paletteNamed("New"), true, [&](std::optional<fs::path> url) {
    order.push_back(url ? "added" : "not added");
  });
  // Operations queued straight on the document queue between the store calls show that each store
  // call was queued at call time. Each such operation sees the effect of the call just before it
  // and nothing of the call after it.
  DocumentQueue::shared().addOperation([&] { onQueue.push_back(fs::exists(fileOf("New")) ? "doc after add" : "doc"); });
  // The colour is added before savePalette, so the saved state holds 3 colours.
  palette->addColor({3, 3, 3, 255});
  manager().savePalette(palette, [&] { order.push_back("saved"); });
  DocumentQueue::shared().addOperation(
      [&] { onQueue.push_back(stored(fileOf("Foo"))->colorCount() == 3 ? "doc after save" : "doc"); });
  manager().removePalette(palette, [&](bool removed) { order.push_back(removed ? "removed" : "kept"); });
  DocumentQueue::shared().addOperation([&] { onQueue.push_back(fs::exists(fileOf("Foo")) ? "doc" : "doc after remove"); });
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"added", "saved", "removed"}));
  EXPECT_EQ(onQueue, (std::vector<std::string>{"doc after add", "doc after save", "doc after remove"}));
  // Only the add asked for a notification, so "changed" appears once.
  EXPECT_EQ(events_, std::vector<std::string>{"changed"});
}

TEST_F(PalettesManagerTest, EveryFailureStillCompletesOnceOnMain) {
  // With limit 0 every write fails, and removals fail too. The file manager is only swapped in
  // after "Foo" is added and loaded. Each of the five calls below prints one line.
  FailingFiles failing(0, true);
  ASSERT_TRUE(add(paletteNamed("Foo")));
  auto palette = loadNamed("Foo");
  manager().setFileManagerForTesting(&*failing.files);
  platform::log::Capture capture;
  events_.clear();
  EXPECT_FALSE(add(paletteNamed("Bar")));  // no notification either
  save(palette);
  duplicate(palette);
  EXPECT_EQ(remove(palette), false);
  EXPECT_EQ(rename(palette, "Baz"), std::nullopt);
  manager().setFileManagerForTesting(nullptr);
  EXPECT_EQ(events_, std::vector<std::string>{"done none"});
  EXPECT_EQ(capture.outTexts().size(), 5u);
  // A null palette completes too.
  save(nullptr);
  duplicate(nullptr);
  EXPECT_EQ(remove(nullptr), false);
  EXPECT_EQ(rename(nullptr, "x"), std::nullopt);
}

// The first-run installation, with a resource folder of the test's own.
class BundledPaletteTest : public PalettesManagerTest {
 protected:
  void SetUp() override {
    PalettesManagerTest::SetUp();
    settle();  // the fixture's own store has tried with the built-in bundle
    // The bundle is replaced by one whose resource folder holds a one-colour bundled palette
    // written here; previous_ restores the old bundle in TearDown.
    resources_ = dataRoot() / "resources";
    fs::create_directories(resources_);
    writeResource(*vl::Palette::initWithColorArray({{1, 2, 3, 255}}, "PICO-8", false));
    platform::Bundle::Config config;
    config.resourceFolders = {resources_};
    previous_ = platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  }
  void TearDown() override {
    platform::Bundle::setMainForTesting(previous_);
    PalettesManagerTest::TearDown();
  }
  void writeResource(const vl::Palette& palette) {
    const auto bytes = *vl::NSerializer::archivedDataWithPalette(palette);
    std::ofstream(resources_ / "PICO-8.vlpalette", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A new store, as at the next launch.
  void relaunch() {
    PalettesManager::resetSharedForTesting();
    manager_ = &PalettesManager::shared();
  }
  // Reads the same user default key as kDidInstallUserPaletteKey.
  bool marker() const { return platform::UserDefaults::standard().boolean("DidInstallUserPalette"); }

  fs::path resources_;
  std::shared_ptr<const platform::Bundle> previous_;
};

TEST_F(BundledPaletteTest, AnEmptyFolderGetsThePaletteAndALoadRightAfterListsIt) {
  fs::create_directories(palettes());
  relaunch();
  // The installation is the new store's first operation, so a load queued right after it already
  // sees the installed file.
  const auto palettes = load();  // requested right after the store's creation
  ASSERT_EQ(palettes.size(), 1u);
  EXPECT_EQ(palettes[0]->name(), "PICO-8");
  EXPECT_EQ(fileNames(), std::vector<std::string>{"PICO-8.vlpalette"});
  EXPECT_TRUE(marker());
  // Removed by the user: a later launch does not bring it back.
  fs::remove(fileOf("PICO-8"));
  // The marker set by the first run stops a second installation into the now empty folder.
  relaunch();
  settle();
  EXPECT_TRUE(fileNames().empty());
}

TEST_F(BundledPaletteTest, AFolderWithAnItemGetsNoCopy) {
  fs::create_directories(palettes());
  // A visible item that is not a palette still counts, so nothing is installed, yet the marker is
  // set.
  std::ofstream(palettes() / "notes.txt") << "x";
  relaunch();
  settle();
  EXPECT_EQ(fileNames(), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(marker());
}

// What earlier runs left of their writes is no palette of the person's: the folder still gets the
// bundled one, which is copied beside its place through a marked temporary of this process's.
TEST_F(BundledPaletteTest, AFolderWithOnlyHiddenItemsGetsThePaletteThroughAMarkedTemporary) {
  writeByHand(".PICO-8.install", *paletteNamed("PICO-8"));
  writeByHand(".Old.vlpalette.velto-1-a1B2c3", *paletteNamed("Old"));
  std::vector<std::string> beside;
  // Just before the bundled file takes its name, this collects the temporaries that
  // readTemporaryName recognises as made by this process. The older left items belong to another
  // process, so exactly one entry, the bundled palette's file, is expected.
  platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
    if (wanted != fileOf("PICO-8")) return;
    for (const auto& name : fileNames()) {
      const auto temporary = platform::readTemporaryName(name);
      if (temporary && temporary->process == ::getpid()) beside.push_back(temporary->file);
    }
  });
  relaunch();
  settle();
  platform::FileManager::setBeforePlacingForTesting({});
  EXPECT_EQ(beside, std::vector<std::string>{"PICO-8.vlpalette"});
  EXPECT_TRUE(marker());
  const auto listed = load();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->name(), "PICO-8");
  // The left items stay; the installation removes nothing it did not write.
  EXPECT_EQ(fileNames(),
            (std::vector<std::string>{".Old.vlpalette.velto-1-a1B2c3", ".PICO-8.install", "PICO-8.vlpalette"}));
}

TEST_F(BundledPaletteTest, AMissingResourceLeavesTheMarkerUnsetAndTheNextStoreTriesAgain) {
  // With no resource the marker stays unset, so the next store tries again and succeeds once the
  // resource exists.
  fs::remove(resources_ / "PICO-8.vlpalette");
  relaunch();
  settle();
  EXPECT_FALSE(marker());
  EXPECT_TRUE(fileNames().empty());
  writeResource(*vl::Palette::initWithColorArray({{1, 2, 3, 255}}, "PICO-8", false));
  relaunch();
  settle();
  EXPECT_TRUE(marker());
  EXPECT_EQ(fileNames(), std::vector<std::string>{"PICO-8.vlpalette"});
}

TEST_F(BundledPaletteTest, AFailedCopyIsLoggedAndStillSetsTheMarker) {
  FailingFiles failing(0, false);
  platform::log::Capture capture;
  PalettesManager::resetSharedForTesting();
  // The seam is set before the installation can run: the store's first operation waits for it.
  std::promise<void> seamSet;
  // An operation that blocks until the promise is set is queued before the store is made. It holds
  // the queue, so the failing file manager is in place before the installation runs.
  DocumentQueue::shared().addOperation([future = seamSet.get_future().share()] { future.wait(); });
  manager_ = &PalettesManager::shared();
  manager().setFileManagerForTesting(&*failing.files);
  seamSet.set_value();
  settle();
  manager().setFileManagerForTesting(nullptr);
  // The installation's failure goes to the system log stream, not standard output like the store's
  // other failures.
  const auto lines = capture.texts(platform::log::Stream::system);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Could not install user palette: ")) << lines[0];
  // Even a failed copy sets the marker, so later launches do not try again.
  EXPECT_TRUE(marker());
  EXPECT_TRUE(fileNames().empty());
}

#ifdef VELTO_BUNDLED_RESOURCES
// Checks the shipped resource file itself; it is compiled only when the build defines
// VELTO_BUNDLED_RESOURCES.
TEST(BundledPaletteResource, HoldsTheSixteenOpaqueColoursUnderItsName) {
  auto bytes = platform::FileManager::defaultManager().readFile(
      fs::path(VELTO_BUNDLED_RESOURCES) / "PICO-8.vlpalette", 1 << 20);
  ASSERT_TRUE(bytes.ok());
  auto palette = vl::NSerializer::unarchivePaletteFromData(*bytes, false);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->name(), "PICO-8");
  EXPECT_FALSE(palette->isSystemPalette());
  const std::uint32_t expected[] = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
                                    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA};
  ASSERT_EQ(palette->colorCount(), 16);
  for (int i = 0; i < 16; ++i) {
    const vl::Color c = palette->colorAtIndex(i);
    // Packs red, green and blue into one 24-bit number to compare with the table; alpha is checked
    // separately and must be opaque.
    EXPECT_EQ((std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b), expected[i]) << i;
    EXPECT_EQ(c.a, 255);
  }
}
#endif

}  // namespace
}  // namespace velto
