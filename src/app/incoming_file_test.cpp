/*
 * Drives importIncomingFile from the main thread and records, for each file, its answer and how
 * often and on which thread the completion ran. It also records the path or error it got and the
 * notifications and usage events it caused, in order. The later tests turn a failed import into an
 * ImportFailure with judgeFailedImport and check the alert texts ImportFailurePresenter builds.
 * They also check diagnoseIncomingFile on files made in a temporary folder.
 */
#include "app/incoming_file.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <fstream>
#include <functional>

#include "app/import_failure_presenter.h"
#include "backgrounds/background_library.h"
#include "colors/palettes_manager.h"
#include "documents/cloud_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "documents/testing/pictures.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/background.h"
#include "tessellum/core/background_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/palettes/palette_formats.h"
#include "tessellum/core/serializer.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
namespace types = platform::types;
using platform::testing::waitUntil;

// caller is the main thread before importIncomingFile returned, main is the main thread after it;
// none is any other thread, or no call at all.
enum class Where { none, caller, documentQueue, main };

class IncomingFileTest : public platform::testing::FileFixture {
 protected:
  // The observers are added here, so every notification of a test lands in events_ in the order it
  // was posted, between the completions dispatch records.
  void SetUp() override {
    FileFixture::SetUp();
    vl::installCodecs();
    // Reset so each test starts with cloud storage off and documents going to the local container.
    CloudManager::shared().resetForTesting();
    telemetry_.emplace();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_ += center.addObserver(kNewDocNotification, nullptr, [this](const platform::Notification& n) {
      events_.push_back("NewDoc " + n.value<fs::path>(kUrlKey)->filename().string());
    });
    observers_ += center.addObserver(kPalettesDidChangeNotification, nullptr,
                                     [this](const platform::Notification&) { events_.push_back("palettes changed"); });
    observers_ += center.addObserver(vl::BackgroundManagerBackgroundAddedNotificationName, nullptr,
                                     [this](const platform::Notification&) { events_.push_back("background added"); });
  }
  void TearDown() override {
    // The document queue is drained before observers and telemetry go, so no import still queued
    // reports to a fixture that is gone.
    velto::testing::drainDocumentQueue(runLoop());
    observers_.removeAll();
    telemetry_.reset();
    FileFixture::TearDown();
  }

  // error is set only when the completion got none, url only when it got a path.
  struct Outcome {
    IncomingFileResult result;
    int calls = 0;
    std::optional<fs::path> url;
    Where where = Where::none;
    std::optional<platform::Error> error;  // why none came
  };

  // Dispatches from the main thread; waits for the completion, unless the file is not handled,
  // then lets every queue run dry.
  Outcome dispatch(const fs::path& file) {
    // The completion may run on the document queue's thread while this one waits.
    std::atomic<int> calls{0};
    // Raised only after importIncomingFile returns, so a main-thread completion that sees it false
    // ran inside the call.
    std::atomic<bool> returned{false};
    std::optional<fs::path> url;  // written before `calls` is raised
    std::optional<platform::Error> error;
    Where where = Where::none;
    const IncomingFileResult result = importIncomingFile(file, [&](platform::Result<fs::path> given) {
      if (given) {
        url = *given;
      } else {
        error = given.error();
      }
      // The thread is read from the current queue: the document queue's own operation, else the
      // main thread; any other thread leaves Where::none.
      if (platform::OperationQueue::current().get() == &DocumentQueue::shared()) {
        where = Where::documentQueue;
      } else if (platform::MainQueue::isMainThread()) {
        where = returned ? Where::main : Where::caller;
        // events_ is main-thread only, so only a main-thread completion is recorded in it, after
        // any notification posted before it.
        events_.push_back("completion");
      }
      // Raised last: the atomic increment publishes url, error and where to the waiting main
      // thread.
      ++calls;
    });
    returned = true;
    // notHandled never calls the completion, so waiting for one would only time out.
    if (result != IncomingFileResult::notHandled) {
      EXPECT_TRUE(waitUntil([&] { return calls.load() > 0; }, &runLoop()));
    }
    // Drained even after the completion, so nothing of this import is still running when the next
    // case starts.
    velto::testing::drainDocumentQueue(runLoop());
    return Outcome{result, calls.load(), url, where, error};
  }

  // Every file the fixture writes lies in the data root's Inbox folder.
  fs::path incoming(const std::string& name) const { return dataRoot() / "Inbox" / name; }
  fs::path put(const std::string& name, const platform::Data& bytes) {
    return velto::testing::writeBytes(incoming(name), bytes);
  }
  fs::path put(const std::string& name, const std::string& text) {
    return put(name, platform::Data(text.begin(), text.end()));
  }
  static platform::Data backgroundData(std::optional<std::string> name) {
    // A flat blue background; a name of none leaves it nameless, which the library then stores as
    // "Untitled".
    auto background = vl::MonotoneBackground::initWithName("", {10, 20, 200, 255});
    background->setName(std::move(name));
    return *vl::NSerializer::archivedDataWithBackground(*background);
  }
  std::vector<std::string> libraryNames() {
    std::vector<std::string> names;
    for (const auto& background : makeBackgroundManager()->allBackgrounds()) {
      // Built-in backgrounds are skipped, so only what the tests installed is listed; a nameless
      // one would show as "(none)".
      if (!background->isBuiltIn()) names.push_back(background->name().value_or("(none)"));
    }
    return names;
  }
  std::vector<std::string> usageEvents() const { return telemetry_->events(); }

  std::optional<velto::testing::RecordingTelemetry> telemetry_;
  std::vector<std::string> events_;  // main thread
  platform::ObserverBag observers_;
};

// Extensions match whatever their case ("picture.JPG", "Moving.Png"); an animated GIF or PNG
// becomes a .vla, a still one a .vli; ".jpe" and a name without extension are not taken, so no
// completion runs and no notification comes.
TEST_F(IncomingFileTest, RoutesDocumentsAndPicturesToTheDocumentQueue) {
  struct Case {
    std::string file;
    platform::Data bytes;
    IncomingFileResult result;
    std::optional<std::string> document;  // in the local documents, none: no completion
  };
  const Case cases[] = {
      {"picture.JPG", velto::testing::stillPictureData(types::kJPEG), IncomingFileResult::handled, "picture.vli"},
      {"Loop.gif", velto::testing::animatedPictureData(types::kGIF, {0.1, 0.2}), IncomingFileResult::handled,
       "Loop.vla"},
      {"Still.gif", velto::testing::stillPictureData(types::kGIF), IncomingFileResult::handled, "Still.vli"},
      {"Moving.Png", velto::testing::animatedPictureData(types::kPNG, {0.1, 0.2}), IncomingFileResult::handled,
       "Moving.vla"},
      {"layers.psd", velto::testing::stillPictureData(types::kPhotoshop), IncomingFileResult::handled, "layers.vli"},
      {"scan.tif", velto::testing::stillPictureData(types::kTIFF), IncomingFileResult::handled, "scan.vli"},
      {"picture.jpe", velto::testing::stillPictureData(types::kJPEG), IncomingFileResult::notHandled, std::nullopt},
      {"picture", velto::testing::stillPictureData(types::kPNG), IncomingFileResult::notHandled, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Cleared per case, so a case expecting no events sees only its own.
    events_.clear();
    const Outcome outcome = dispatch(put(c.file, c.bytes));
    EXPECT_EQ(outcome.result, c.result);
    if (!c.document) {
      EXPECT_EQ(outcome.calls, 0);
      EXPECT_TRUE(events_.empty());
      continue;
    }
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.where, Where::documentQueue);
    // With cloud storage off, each new document lands in the local Documents container, named
    // after the picture.
    const fs::path expected = platform::Container::documents() / *c.document;
    EXPECT_EQ(outcome.url, expected);
    EXPECT_TRUE(fs::exists(expected));
  }
  // Pictures send no usage event; only palettes and backgrounds do.
  EXPECT_TRUE(usageEvents().empty());
}

// A native document is copied as it is (into the cloud folder while that storage is on), never
// opened in place; one the document decoder refuses is not copied at all.
TEST_F(IncomingFileTest, ANativeDocumentIsCopiedIntoTheCloudNeverOpenedInPlace) {
  // With an account signed in and cloud storage on, the copy goes to the cloud container's
  // Documents folder byte for byte, its extension lowercased ("A.VLA" becomes "A.vla"); the
  // incoming file stays.
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("a").ok());
  CloudManager::shared().enable();
  const platform::Data animation = *vl::NSerializer::archivedDataWithAnimationModel(*DocumentManager::makeDocumentModel(
      vl::Animation::initWithFrames({vl::Cel::initWithSize({4, 4}, {9, 9, 9, 255}, 0.5)})));
  const fs::path file = put("A.VLA", animation);
  const Outcome outcome = dispatch(file);
  EXPECT_EQ(outcome.result, IncomingFileResult::handled);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.where, Where::documentQueue);
  const fs::path cloud = *platform::cloud::Account::shared().containerURL() / "Documents";
  const fs::path copy = cloud / "A.vla";
  EXPECT_EQ(outcome.url, copy);
  EXPECT_EQ(platform::testing::readText(copy), std::string(animation.begin(), animation.end()));
  EXPECT_TRUE(fs::exists(file));

  // Text under a .vla name: the decoder refuses it, the completion still runs once on the document
  // queue, with none, and nothing is copied.
  const Outcome refused = dispatch(put("B.vla", "animation bytes"));
  EXPECT_EQ(refused.result, IncomingFileResult::handled);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.where, Where::documentQueue);
  EXPECT_EQ(refused.url, std::nullopt);
  EXPECT_FALSE(fs::exists(cloud / "B.vla"));
}

TEST_F(IncomingFileTest, InstallsPalettesThroughTheStoreAndAnswersOnMain) {
  // A two-colour GIMP palette: stored as "Colors.vlpalette" in the palettes container, the
  // completion running on main after the store's change notification.
  const std::string gpl = "GIMP Palette\n#\n255 0 0 red\n0 0 255 blue\n";
  const Outcome outcome = dispatch(put("Colors.GPL", gpl));
  EXPECT_EQ(outcome.result, IncomingFileResult::palette);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.where, Where::main);
  const fs::path stored = platform::Container::palettes() / "Colors.vlpalette";
  EXPECT_EQ(outcome.url, stored);
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(events_, (std::vector<std::string>{"palettes changed", "completion"}));
  EXPECT_EQ(usageEvents(), std::vector<std::string>{"InstallPaletteFromFile"});
  // The event carries no properties.
  EXPECT_EQ(telemetry_->calls().front().properties, std::nullopt);

  // The event is sent before the store is asked, whatever it then does.
  events_.clear();
  // A file where the palettes folder should be, so the store cannot write; 768 bytes is an ACT
  // palette of 256 RGB triples. The result is still palette and the event still counted, but no
  // change notification comes and the completion gets none.
  fs::remove_all(platform::Container::palettes());
  std::ofstream(platform::Container::palettes()) << "a file where the folder should be";
  const Outcome refused = dispatch(put("More.act", std::string(768, '\x10')));
  EXPECT_EQ(refused.result, IncomingFileResult::palette);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.url, std::nullopt);
  EXPECT_EQ(events_, std::vector<std::string>{"completion"});
  EXPECT_EQ(usageEvents(), (std::vector<std::string>{"InstallPaletteFromFile", "InstallPaletteFromFile"}));
}

TEST_F(IncomingFileTest, AnUnreadablePaletteAnswersAtOnceWithNone) {
  // Each unreadable palette answers handled with none before importIncomingFile returns
  // (Where::caller), sends no event and never creates the palettes folder.
  for (const char* name : {"broken.gpl", "broken.pal", "broken.vlpalette"}) {
    SCOPED_TRACE(name);
    events_.clear();
    const Outcome outcome = dispatch(put(name, "no palette here"));
    EXPECT_EQ(outcome.result, IncomingFileResult::handled);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.where, Where::caller);
    EXPECT_EQ(outcome.url, std::nullopt);
  }
  EXPECT_TRUE(usageEvents().empty());
  EXPECT_FALSE(fs::exists(platform::Container::palettes()));
}

TEST_F(IncomingFileTest, InstallsBackgroundsUnderUniqueNamesOnTheCallersThread) {
  struct Case {
    std::string file;
    std::function<platform::Data()> bytes;
    std::vector<std::string> library;  // the user's backgrounds afterwards
  };
  // The cases run in order against one library, so each expects the names of all before it: the
  // same file again becomes "Sky 2", a nameless one "Untitled".
  const Case cases[] = {
      {"Sky.vlbgnd", [] { return backgroundData("Sky"); }, {"Sky"}},
      // The same file again: a second background, nothing overwritten.
      {"Sky.VLBGND", [] { return backgroundData("Sky"); }, {"Sky", "Sky 2"}},
      {"nameless.vlbgnd", [] { return backgroundData(std::nullopt); }, {"Sky", "Sky 2", "Untitled"}},
      {"old.vlbgnd",
       [] {
         const std::string json =
             platform::testing::readText(velto::testing::testData() / "app" / "legacy-checkered.vlbgnd");
         return platform::Data(json.begin(), json.end());
       },
       {"Sky", "Sky 2", "Untitled", "Old Checks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    events_.clear();
    telemetry_->clear();
    const fs::path file = put(c.file, c.bytes());
    const Outcome outcome = dispatch(file);
    EXPECT_EQ(outcome.result, IncomingFileResult::background);
    EXPECT_EQ(outcome.calls, 1);
    // The background is installed inside the call, so the completion runs before it returns, with
    // the incoming file itself as its path.
    EXPECT_EQ(outcome.where, Where::caller);
    EXPECT_EQ(outcome.url, file);
    EXPECT_EQ(events_, (std::vector<std::string>{"background added", "completion"}));
    EXPECT_EQ(usageEvents(), std::vector<std::string>{"InstallBackgroundFromFile"});
    EXPECT_EQ(libraryNames(), c.library);
  }
  // The library lives in the application support container's Backgrounds folder.
  EXPECT_EQ(backgroundsDirectory(), platform::Container::applicationSupport() / "Backgrounds");
}

TEST_F(IncomingFileTest, ABackgroundThatCannotBeReadOrStoredAnswersNone) {
  // JSON cut before its closing brace; the missing file is never written. Both answer handled with
  // none, on the caller.
  const fs::path corrupt = put("corrupt.vlbgnd", "{\"kind\": \"flat\"");
  const fs::path missing = incoming("missing.vlbgnd");
  for (const fs::path& file : {corrupt, missing}) {
    SCOPED_TRACE(file.filename().string());
    const Outcome outcome = dispatch(file);
    EXPECT_EQ(outcome.result, IncomingFileResult::handled);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.where, Where::caller);
    EXPECT_EQ(outcome.url, std::nullopt);
  }
  // A library that cannot store it: the file must not be reported as installed, or the caller
  // would remove the only copy.
  fs::create_directories(platform::Container::applicationSupport());
  // backgroundsDirectory is made a plain file: addBackground cannot store into it and posts no
  // added notification, so no event is sent either.
  std::ofstream(backgroundsDirectory()) << "a file where the folder should be";
  const Outcome outcome = dispatch(put("Sky.vlbgnd", backgroundData("Sky")));
  EXPECT_EQ(outcome.result, IncomingFileResult::handled);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.url, std::nullopt);
  EXPECT_TRUE(usageEvents().empty());
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// A good file whose import could not write what it became (a full library) says the disk's own
// reason, not "damaged"; a file that could not be read still says what is wrong with it.
TEST_F(IncomingFileTest, AWriteThatFailsSaysTheDisksReasonAndOnlyAFileThatCannotBeReadIsDamaged) {
  // System calls whose write fails as a full disk does; only DocumentManager uses them, and
  // Release puts its own file manager back on every exit, a failing ASSERT included.
  auto calls = platform::FileSystemCalls::system();
  calls.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const platform::FileManager full(calls);
  DocumentManager::shared().setFileManagerForTesting(&full);
  struct Release {
    ~Release() { DocumentManager::shared().setFileManagerForTesting(nullptr); }
  } release;
  const platform::Data png = velto::testing::stillPictureData(types::kPNG, {16, 16}, 3);
  const platform::Data document = *vl::NSerializer::archivedDataWithCanvasModel(
      *DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({8, 8}, {1, 2, 3, 255})));
  struct Case {
    const char* name;
    platform::Data bytes;
    IncomingFileFailure reason;
    const char* said;
  };
  // The first three are read fine and fail on writing, so the disk's reason is said; a PNG cut at
  // 40 bytes fails before any write and is judged damaged from the file. A lone failure's message
  // is just "name: reason".
  const Case cases[] = {
      {"Picture.png", png, IncomingFileFailure::notWritten, "Picture.png: No space left on device"},
      {"Moving.png", velto::testing::animatedPictureData(types::kPNG, {0.1, 0.2}), IncomingFileFailure::notWritten,
       "Moving.png: No space left on device"},
      {"Sketch.vli", document, IncomingFileFailure::notWritten, "Sketch.vli: No space left on device"},
      {"Half.png", platform::Data(png.begin(), png.begin() + 40), IncomingFileFailure::damaged, "Half.png: damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = put(c.name, c.bytes);
    const Outcome outcome = dispatch(file);
    // Every case must answer once with an error, since judging it below needs one.
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.url);
    ASSERT_TRUE(outcome.error);
    const ImportFailure failure = judgeFailedImport(file, outcome.error);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(ImportFailurePresenter::message({failure}).toStdString(), c.said);
    // A failed import leaves the incoming file where it was.
    EXPECT_TRUE(fs::exists(file));
  }
}

// The files that stay where they came from are said after the files that could not come in, each
// by name, with their folder's path: the Inbox files that could not be moved out of it, then those
// that came in but could not be removed from the Inbox, then from the recovery folder; alone, those
// that came in give the alert its title.
TEST(ImportFailurePresenterTest, SaysTheFilesThatStayWhereTheyCameFrom) {
  // Paths that need not exist: only their names and folders go into the texts.
  const fs::path inbox = "/home/me/Documents/Inbox";
  const fs::path recovered = "/home/me/Library/Application Support/Recovered";
  // Aggregate initialization stops before notMovedAside, which stays false; the two Inbox failures
  // set it afterwards.
  const ImportFailure damaged{inbox / "Half.png", IncomingFileFailure::damaged, std::nullopt, std::nullopt, {}};
  ImportFailure notMoved{
      inbox / "Noise.png", IncomingFileFailure::notAPicture, std::nullopt, std::nullopt, {}};
  notMoved.notMovedAside = true;
  ImportFailure alsoNotMoved{inbox / "Cut.png", IncomingFileFailure::damaged, std::nullopt, std::nullopt, {}};
  alsoNotMoved.notMovedAside = true;
  struct Case {
    const char* name;
    std::vector<ImportFailure> failures;
    std::vector<fs::path> left;
    const char* title;
    const char* message;
    std::vector<fs::path> leftInRecovered = {};
  };
  // Lists come out sorted by name, case ignored, whatever order they are given in: "b.png",
  // "C.gpl", "a.vli" are said as a.vli, b.png, C.gpl; recovered B then A as A and B; the failures
  // as Cut, Half, Noise. Failures decide the title; without them the files left behind do, naming
  // their folder unless they come from both.
  const Case cases[] = {
      {"one",
       {},
       {inbox / "Stuck.png"},
       "Could Not Remove a File from the Inbox",
       "\u201CStuck.png\u201D came in, but it could not be removed from the Inbox, so it stays there:\n"
       "/home/me/Documents/Inbox"},
      {"three, by name",
       {},
       {inbox / "b.png", inbox / "C.gpl", inbox / "a.vli"},
       "Could Not Remove 3 Files from the Inbox",
       "\u201Ca.vli\u201D, \u201Cb.png\u201D and \u201CC.gpl\u201D came in, but they could not be removed "
       "from the "
       "Inbox, so they stay there:\n/home/me/Documents/Inbox"},
      {"after a failure",
       {damaged},
       {inbox / "Stuck.png"},
       "Could Not Import a File",
       "Half.png: damaged\n\n\u201CStuck.png\u201D came in, but it could not be removed from the Inbox, so "
       "it "
       "stays there:\n/home/me/Documents/Inbox"},
      {"one recovered",
       {},
       {},
       "Could Not Remove a File from the Folder \u201CRecovered\u201D",
       "\u201CKept.vli\u201D came in, but it could not be removed from the folder \u201CRecovered\u201D, so "
       "it stays "
       "there:\n/home/me/Library/Application Support/Recovered",
       {recovered / "Kept.vli"}},
      {"two recovered",
       {},
       {},
       "Could Not Remove 2 Files from the Folder \u201CRecovered\u201D",
       "\u201CA.vla\u201D and \u201CB.vli\u201D came in, but they could not be removed from the folder "
       "\u201CRecovered\u201D, so they stay there:\n/home/me/Library/Application Support/Recovered",
       {recovered / "B.vli", recovered / "A.vla"}},
      {"from both",
       {},
       {inbox / "Stuck.png"},
       "Could Not Remove 2 Files",
       "\u201CStuck.png\u201D came in, but it could not be removed from the Inbox, so it stays there:\n"
       "/home/me/Documents/Inbox\n\n\u201CKept.vli\u201D came in, but it could not be removed from the "
       "folder "
       "\u201CRecovered\u201D, so it stays there:\n/home/me/Library/Application Support/Recovered",
       {recovered / "Kept.vli"}},
      {"not moved out of the Inbox",
       {notMoved},
       {},
       "Could Not Import a File",
       "Noise.png: not a picture Velto can read\n\n\u201CNoise.png\u201D could not be moved out of the "
       "Inbox, so it "
       "stays there:\n/home/me/Documents/Inbox"},
      {"two not moved, among others",
       {notMoved, damaged, alsoNotMoved},
       {inbox / "Stuck.png"},
       "Could Not Import 3 Files",
       "Cut.png: damaged\nHalf.png: damaged\nNoise.png: not a picture Velto can read\n\n\u201CCut.png\u201D "
       "and "
       "\u201CNoise.png\u201D could not be moved out of the Inbox, so they stay "
       "there:\n/home/me/Documents/Inbox\n\n"
       "\u201CStuck.png\u201D came in, but it could not be removed from the Inbox, so it stays there:\n"
       "/home/me/Documents/Inbox"},
  };
  // leftInRecovered comes last in Case and defaults to empty, so the recovery cases give it after
  // the message; the message's zero-width spaces (U+200B) are removed before comparing, so the
  // expected texts need not carry them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImportFailurePresenter::title(c.failures, c.left, c.leftInRecovered).toStdString(), c.title);
    EXPECT_EQ(ImportFailurePresenter::message(c.failures, c.left, c.leftInRecovered)
                  .remove(QChar(0x200B))
                  .toStdString(),
              c.message);
  }
}

// Why a file did not come in, from the file itself: each kind of file the dispatcher takes, and
// what it does with the bytes it finds.
TEST(IncomingFileFailureTest, IsJudgedFromTheFile) {
  // Files made here lie outside the fixture's Inbox, and the test needs no fixture.
  platform::testing::TempFolder folder;
  const auto write = [&](const std::string& name, const platform::Data& bytes) {
    return velto::testing::writeBytes(folder.path() / name, bytes);
  };
  const platform::Data png = velto::testing::stillPictureData(types::kPNG, {16, 16}, 3);
  const platform::Data text{'h', 'e', 'l', 'l', 'o'};
  // A PNG header declaring a picture wider than the program's largest side, and nothing after it.
  const platform::Data wide = ui::testing::pngBytes(QImage(vl::kMaxSide + 1, 2, QImage::Format_ARGB32));
  // One byte past the palette limit; under a .gpl name that is tooLarge, where a .vlpalette would
  // not be.
  platform::Data bigPalette(vl::kMaxPaletteFileBytes + 1, 'x');
  const platform::Data document = *vl::NSerializer::archivedDataWithCanvasModel(
      *DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({8, 8}, {1, 2, 3, 255})));
  struct Case {
    fs::path file;
    IncomingFileFailure reason;
  };
  // One case per verdict and route: a gone name, an extension not taken, text under a picture's
  // name, a cut PNG, a too-wide PNG header, text and oversize under palette names, text as a
  // background, and documents the decoder refuses or accepts; only "fine.vli" reads, so only it is
  // notCopied.
  const Case cases[] = {
      {folder.path() / "absent.png", IncomingFileFailure::missing},
      {write("note.txt", text), IncomingFileFailure::unknownKind},
      {write("hello.jpeg", text), IncomingFileFailure::notAPicture},
      {write("half.png", platform::Data(png.begin(), png.begin() + 40)), IncomingFileFailure::damaged},
      {write("wide.PNG", wide), IncomingFileFailure::tooLarge},
      {write("odd.gpl", text), IncomingFileFailure::damaged},
      {write("huge.gpl", bigPalette), IncomingFileFailure::tooLarge},
      {write("odd.vlbgnd", text), IncomingFileFailure::damaged},
      // A native document is read whole by the document decoder: one it refuses is damaged.
      {write("odd.vli", text), IncomingFileFailure::damaged},
      {write("cut.vla", platform::Data(document.begin(), document.end() - 10)), IncomingFileFailure::damaged},
      {write("kind.vla", document), IncomingFileFailure::damaged},  // an image under an animation's name
      {write("fine.vli", document), IncomingFileFailure::notCopied},
  };
  // Each file is judged on its own; a failing case prints its file name.
  for (const Case& c : cases) EXPECT_EQ(diagnoseIncomingFile(c.file), c.reason) << c.file.filename();
}

}  // namespace
}  // namespace velto
