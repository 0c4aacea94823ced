/*
 * Exercises DocumentManager against real files in the fixture's folders. It covers creating image
 * and animation documents, copying and duplicating, listing, checking names, renaming, trashing
 * and removing for good, both locally and in the cloud folder. The fixture subscribes to the new,
 * delete and rename notifications and records each one as a text line in events_, so tests compare
 * announcements by content and order. Work reaches the document queue through onQueue or
 * DocumentQueue::addOperation. Several tests suspend that queue, or hold an open document's file
 * queue, to fix the order of a closing save against later operations.
 */
#include "documents/document_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "documents/cloud_manager.h"
#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "documents/testing/document_manager_fixture.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/writes_under_way.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::cloud::Account;
using platform::testing::waitUntil;

// A 4 by 3 canvas filled with one color. It is called directly and also passed as the canvas
// provider to createImageDocument, so each call builds a fresh canvas.
std::shared_ptr<vl::Canvas> smallCanvas() { return vl::Canvas::initWithSize({4, 3}, {10, 20, 30, 255}); }

// What a completion that was called with none leaves in its recorder.
const std::optional<std::optional<fs::path>> kCompletedWithNone{std::in_place, std::nullopt};

// Compares the address of the current operation queue with the shared document queue. It is false
// on the main thread and on any other queue.
bool onDocumentQueue() { return platform::OperationQueue::current().get() == &DocumentQueue::shared(); }

// The manager member is the shared singleton, not a fresh instance, so cloud state and observers
// are reset for every test.
class DocumentManagerTest : public velto::testing::DocumentManagerFixture {
 protected:
  void SetUp() override {
    DocumentManagerFixture::SetUp();
    // CloudManager is a shared singleton; an enable left by an earlier test would otherwise send
    // new files to the cloud folder.
    CloudManager::shared().resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    // One observer per document notification. Each callback captures this, so the tokens are kept
    // in observers_ and removed in TearDown.
    for (const char* name : {kNewDocNotification, kDelDocNotification, kRenDocNotification}) {
      observers_ += center.addObserver(name, nullptr, [this](const platform::Notification& n) { record(n); });
    }
  }
  void TearDown() override {
    // Pending work is drained while the observers are still attached. They are then removed before
    // the base teardown, because their callbacks capture the fixture.
    drain();
    observers_.removeAll();
    DocumentManagerFixture::TearDown();
  }

  // Main thread. Every notification as "<name> <file name>" (or "<name> <source> -> <dest>").
  void record(const platform::Notification& n) {
    // Tests assert this stays false: every announcement must reach observers on the main thread.
    if (!platform::MainQueue::isMainThread()) postedOffMain_ = true;
    std::string line = n.name;
    // A notification carrying kUrlKey adds its file name, as in "NewDoc Untitled.vli".
    if (const auto* url = n.value<fs::path>(kUrlKey)) line += " " + url->filename().string();
    const auto* source = n.value<fs::path>(kSourceKey);
    const auto* dest = n.value<fs::path>(kDestKey);
    // A rename carries both a source and a destination, giving a line such as "RenDoc A.vli -> B
    // 3.vli".
    if (source && dest) line += " " + source->filename().string() + " -> " + dest->filename().string();
    events_.push_back(std::move(line));
  }

  // A real image document at `path`, open.
  std::shared_ptr<VeltoDocument> openDocument(const fs::path& path) {
    // The folder is created here because one test removes the whole documents folder between rows.
    fs::create_directories(path.parent_path());
    // The file holds a real archived canvas model, built the way DocumentManager builds new
    // documents, so VeltoDocument::open can read it.
    const auto bytes =
        vl::NSerializer::archivedDataWithCanvasModel(*DocumentManager::makeDocumentModel(smallCanvas()));
    EXPECT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, *bytes).ok());
    auto document = std::make_shared<VeltoDocument>(path);
    std::optional<bool> opened;
    document->open([&](bool ok) { opened = ok; });
    // Open reports back asynchronously; the wait pumps the fixture's run loop until the callback
    // has set opened.
    EXPECT_TRUE(waitUntil([&] { return opened.has_value(); }, &runLoop()));
    EXPECT_EQ(opened, true);
    return document;
  }
  // A document opened on `path` as openDocument opens it, with a layer added and not saved yet;
  // `drawn` gets what its save writes.
  std::shared_ptr<VeltoDocument> openWithUnsavedLayer(const fs::path& path, platform::Data& drawn) {
    auto document = openDocument(path);
    // Adding a layer to the model's canvas gives the document an unsaved change. runUntilIdle lets
    // that change register before hasUnsavedChanges is checked.
    std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*document->model())->canvas()->addNewLayer();
    runLoop().runUntilIdle();
    EXPECT_TRUE(document->hasUnsavedChanges());
    // These are the archive bytes of the in-memory model including the new layer, which is what a
    // later save should write. Tests compare files against them.
    drawn = archiveDocumentModel(*document->model()).value();
    return document;
  }
  // What the file at `path` holds; nothing when it cannot be read.
  static platform::Data contents(const fs::path& path) {
    // Reads at most 1 << 24 bytes (16 MiB). A failed read yields empty data, so a missing file
    // never equals a nonempty expectation.
    return platform::FileManager::defaultManager().readFile(path, 1 << 24).valueOr(platform::Data{});
  }
  void enableCloud() {
    // An ASSERT failing here only returns from this helper; the calling test keeps running.
    ASSERT_TRUE(Account::shared().signIn("a").ok());
    CloudManager::shared().enable();
    ASSERT_TRUE(CloudManager::isCloudEnabled());
  }
  static std::vector<std::string> names(const std::vector<fs::path>& paths) {
    // Keeps only file names, in the given order, so comparisons ignore the folder.
    std::vector<std::string> list;
    for (const auto& path : paths) list.push_back(path.filename().string());
    return list;
  }

  DocumentManager& manager = DocumentManager::shared();
  std::vector<std::string> events_;  // main thread
  // Set by record when any notification arrives off the main thread.
  bool postedOffMain_ = false;
  platform::ObserverBag observers_;
};

TEST_F(DocumentManagerTest, CreatesNumberedImagesAndAnnouncesEachBeforeItsCompletionConcurrent) {
  // Atomic because the completions run on the document queue's thread, while the test reads the
  // count from the main thread.
  std::atomic<int> offQueue{0};
  auto completion = [&](std::optional<fs::path> url) {
    if (!onDocumentQueue()) ++offQueue;
    // The completion hops to the main queue, so its "done" line lands in events_ on the same
    // thread as the NewDoc lines and in order with them.
    platform::MainQueue::shared()->async(
        [this, url] { events_.push_back("done " + (url ? url->filename().string() : "none")); });
  };
  // Both from one operation: the second name is chosen before the first file is written.
  onQueue([&] {
    manager.createImageDocument("Untitled", smallCanvas, completion);
    manager.createImageDocument("Untitled", smallCanvas, completion);
  });
  // Every completion ran on the document queue, and every notification was posted on the main
  // thread.
  EXPECT_EQ(offQueue.load(), 0);
  EXPECT_FALSE(postedOffMain_);
  // Two creates with the same base name give Untitled.vli and Untitled 2.vli. For each name, the
  // NewDoc line must come before its done line.
  for (const char* name : {"Untitled.vli", "Untitled 2.vli"}) {
    SCOPED_TRACE(name);
    const auto announced = std::find(events_.begin(), events_.end(), std::string("NewDoc ") + name);
    const auto done = std::find(events_.begin(), events_.end(), std::string("done ") + name);
    ASSERT_NE(announced, events_.end());
    ASSERT_NE(done, events_.end());
    EXPECT_LT(announced, done);
    // Each is a whole document of its own.
    auto bytes = platform::FileManager::defaultManager().readFile(documents() / name, 1 << 20);
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(vl::NSerializer::unarchiveCanvasFromData(*bytes));
  }
  // Two announcements plus two completions. A fifth line would mean something was announced or
  // completed twice.
  EXPECT_EQ(events_.size(), 4u);
}

TEST_F(DocumentManagerTest, CreatesAnimationsWithTheDocumentDefaults) {
  std::optional<fs::path> created;
  onQueue([&] {
    // The provider returns a one-cel 2 by 2 animation with no backgrounds set. The checks below
    // read the file back to see the defaults the manager added.
    manager.createAnimationDocument(
        "Walk", [] { return vl::Animation::initWithFrames({vl::Cel::initWithSize({2, 2}, {1, 2, 3, 255}, 1.0)}); },
        [&](std::optional<fs::path> url) { created = url; });
  });
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, documents() / "Walk.vla");
  auto bytes = platform::FileManager::defaultManager().readFile(*created, 1 << 20);
  ASSERT_TRUE(bytes.ok());
  auto model = vl::NSerializer::unarchiveAnimationFromData(*bytes);
  ASSERT_TRUE(model);
  // The main background is the slashy kind and the preview is monotone; the alternate and window
  // backgrounds stay unset.
  EXPECT_EQ(model->mainBackground()->type(), vl::SlashyBackground::backgroundType());
  EXPECT_EQ(model->previewBackground()->type(), vl::MonotoneBackground::backgroundType());
  EXPECT_FALSE(model->alternateBackground());
  EXPECT_FALSE(model->windowBackground());
  EXPECT_EQ(events_, std::vector<std::string>{"NewDoc Walk.vla"});
}

TEST_F(DocumentManagerTest, WithCloudOnNewFilesGoToTheCloudFolderUnannouncedConcurrent) {
  enableCloud();
  std::optional<fs::path> created, copied;
  const fs::path local = put(documents() / "Local.vli");
  // The switch is read when the call is made: switching off before the queue runs changes nothing.
  DocumentQueue::shared().setSuspended(true);
  // Both calls are queued while the queue is suspended, and the cloud is disabled before either
  // runs. Both results still land in the cloud folder.
  manager.createImageDocument("Untitled", smallCanvas, [&](std::optional<fs::path> url) { created = url; });
  manager.copyDocumentIntoStorage(local, [&](std::optional<fs::path> url) { copied = url; });
  CloudManager::shared().disable();
  DocumentQueue::shared().setSuspended(false);
  drain();
  ASSERT_TRUE(created && copied);
  EXPECT_EQ(*created, cloudDocuments() / "Untitled.vli");
  EXPECT_EQ(*copied, cloudDocuments() / "Local.vli");
  EXPECT_TRUE(fs::exists(*created));
  EXPECT_TRUE(fs::exists(*copied));
  // Files placed in the cloud folder post no NewDoc notification.
  EXPECT_TRUE(events_.empty());
}

// Another program (a sync tool, a file manager) puts a file under the name a new document takes
// while the document is written and synced (made certain here: at the moment the written file
// is about to take its name): theirs stays as it was, and the new document takes the next free
// name, which the announcement and the completion give. So for a new document, a copy into the
// library, and either in the cloud folder.
TEST_F(DocumentManagerTest, ANewFileNeverReplacesOneAnotherProgramPutsUnderItsNameMeanwhileConcurrent) {
  // Sketch.vli holds the text "sketch", so a copy can be told apart from the "theirs" file the
  // hook writes.
  const fs::path sketch = put(documents() / "Sketch.vli", "sketch");
  struct Case {
    const char* name;
    bool copy;  // a duplicate of Sketch, else a new image named Blank
    bool inCloud;
    const char* taken;
    const char* expected;
  };
  // For the local copy, Sketch.vli already exists, so Sketch 2.vli is taken and the copy gets
  // Sketch 3.vli. In the cloud folder Sketch.vli is free, so that name is taken and the copy gets
  // Sketch 2.vli.
  for (const Case& c : {Case{"new document", false, false, "Blank.vli", "Blank 2.vli"},
                        Case{"copy", true, false, "Sketch 2.vli", "Sketch 3.vli"},
                        Case{"new document in the cloud folder", false, true, "Blank.vli", "Blank 2.vli"},
                        Case{"copy into the cloud folder", true, true, "Sketch.vli", "Sketch 2.vli"}}) {
    SCOPED_TRACE(c.name);
    // Cloud is enabled from the third case on and never disabled inside the loop, so the last two
    // cases both write to the cloud folder.
    if (c.inCloud) enableCloud();
    const fs::path folder = c.inCloud ? cloudDocuments() : documents();
    events_.clear();
    std::vector<fs::path> held;
    // The hook writes "theirs" under the name about to be taken and records that name in held.
    platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
      held.push_back(wanted);
      std::ofstream(wanted) << "theirs";
    });
    std::optional<std::optional<fs::path>> made;
    auto completion = [&](std::optional<fs::path> url) { made = url; };
    onQueue([&] {
      if (c.copy) {
        manager.copyDocumentIntoStorage(sketch, completion);
      } else {
        manager.createImageDocument("Blank", smallCanvas, completion);
      }
    });
    // The hook is cleared right after the operation, so later writes in this loop are left alone.
    platform::FileManager::setBeforePlacingForTesting({});
    // Exactly one name was held, so the hook ran once and the manager placed the file under the
    // next name without calling it again.
    EXPECT_EQ(held, std::vector<fs::path>{folder / c.taken});
    EXPECT_EQ(platform::testing::readText(folder / c.taken), "theirs");
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, folder / c.expected);
    if (c.copy) {
      EXPECT_EQ(platform::testing::readText(folder / c.expected), "sketch");
    } else {
      auto bytes = platform::FileManager::defaultManager().readFile(folder / c.expected, 1 << 20);
      ASSERT_TRUE(bytes.ok());
      EXPECT_TRUE(vl::NSerializer::unarchiveCanvasFromData(*bytes));
    }
    // Only local placements are announced; a cloud placement produces no events.
    EXPECT_EQ(events_, c.inCloud ? std::vector<std::string>{} : std::vector<std::string>{std::string("NewDoc ") + c.expected});
    // Nothing of the write stays beside them.
    auto listed = platform::FileManager::defaultManager().contentsOfDirectory(folder, false);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::none_of(listed->begin(), listed->end(),
                             [](const fs::path& item) { return item.filename().string().front() == '.'; }));
    // Both names are removed, so the next case starts from the same names in the folder.
    for (const char* name : {c.taken, c.expected}) fs::remove(folder / name);
  }
}

TEST_F(DocumentManagerTest, AProviderWithoutACanvasIsLoggedAndNeverCompletes) {
  platform::log::Capture capture;
  bool completed = false;
  // The provider returns nullptr. The manager logs one line to the system stream, and neither the
  // completion nor any notification follows.
  onQueue([&] { manager.createImageDocument("Untitled", [] { return nullptr; }, [&](auto) { completed = true; }); });
  EXPECT_EQ(capture.texts(platform::log::Stream::system),
            std::vector<std::string>{"No canvas obtained from canvas provider"});
  EXPECT_FALSE(completed);
  EXPECT_TRUE(events_.empty());
}

TEST_F(DocumentManagerTest, AnOperationAddedRightAfterCreateRunsBeforeTheWriteConcurrent) {
  std::optional<bool> existedWhenLaterOperationRan;
  // Held until both are queued, as when the create runs inside an operation of the queue.
  DocumentQueue::shared().setSuspended(true);
  // A null completion is accepted. The create is queued before the probe operation.
  manager.createImageDocument("Untitled", smallCanvas, nullptr);
  DocumentQueue::shared().addOperation(
      [&] { existedWhenLaterOperationRan = fs::exists(documents() / "Untitled.vli"); });
  DocumentQueue::shared().setSuspended(false);
  drain();
  // The probe saw no file, so the write runs in work queued behind the probe, not inside the
  // create's own operation.
  EXPECT_EQ(existedWhenLaterOperationRan, false);
  EXPECT_TRUE(fs::exists(documents() / "Untitled.vli"));
}

TEST_F(DocumentManagerTest, ListsLocalDocumentsInListingOrder) {
  // Only top-level .vli and .vla files are expected, whatever the case of the extension. Hidden
  // files, other extensions and files inside Inbox or Palettes are left out.
  for (const char* name : {"A.VLI", "b.vla", "c.png", ".hidden.vli", "Inbox/x.vli", "Palettes/p.gpl"}) {
    put(documents() / name);
  }
  std::optional<std::vector<fs::path>> listed;
  onQueue([&] { manager.loadLocalDocuments([&](std::vector<fs::path> urls) { listed = std::move(urls); }); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"A.VLI", "b.vla"}));
}

TEST_F(DocumentManagerTest, WithoutALocalFolderNothingIsListedCreatedOrFree) {
  // A regular file named Documents stands where the local folder belongs.
  put(dataRoot() / "Documents", "a file where the folder should be");
  bool listed = false;
  std::optional<std::optional<fs::path>> created, duplicated;
  std::optional<bool> available;
  const fs::path elsewhere = put(dataRoot() / "Elsewhere" / "A.vli");
  onQueue([&] {
    manager.loadLocalDocuments([&](auto) { listed = true; });
    manager.createImageDocument("Untitled", smallCanvas, [&](std::optional<fs::path> url) { created = url; });
    manager.duplicateDocument(elsewhere, false, [&](std::optional<fs::path> url) { duplicated = url; });
    manager.isNameAvailable("Free", DocumentFormat::image, false, [&](bool free) { available = free; });
  });
  // The listing callback is never called. Create and duplicate complete with none, and the name
  // check answers false.
  EXPECT_FALSE(listed);
  EXPECT_EQ(created, kCompletedWithNone);
  EXPECT_EQ(duplicated, kCompletedWithNone);
  EXPECT_EQ(available, false);
  // documentsDirectory gives nothing for the local folder; no account is signed in, so it gives
  // nothing for the cloud either.
  EXPECT_FALSE(manager.documentsDirectory(false));
  // Signed out there is no cloud folder either.
  EXPECT_FALSE(manager.documentsDirectory(true));
}

TEST_F(DocumentManagerTest, NameTestAnswersForTheFolderAndRefusesInvalidNames) {
  // Signed in so the cloud folder exists for the inCloud cases.
  ASSERT_TRUE(Account::shared().signIn("a").ok());
  put(documents() / "Taken.vli");
  put(cloudDocuments() / "Cloudy.vla");
  struct Case {
    const char* name;
    DocumentFormat format;
    bool inCloud;
    bool available;
  };
  // A name is checked only against its own folder and format: Taken.vli blocks an image named
  // Taken locally, but not an animation and not the cloud folder. A slash, a leading dot or
  // whitespace alone make a name unavailable anywhere.
  const Case cases[] = {
      {"Taken", DocumentFormat::image, false, false},   {"Taken", DocumentFormat::animation, false, true},
      {"Taken", DocumentFormat::image, true, true},     {"Cloudy", DocumentFormat::animation, true, false},
      {"Cloudy", DocumentFormat::animation, false, true}, {"a/b", DocumentFormat::image, false, false},
      {".x", DocumentFormat::image, false, false},      {" \t", DocumentFormat::image, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> available;
    onQueue([&] { manager.isNameAvailable(c.name, c.format, c.inCloud, [&](bool free) { available = free; }); });
    EXPECT_EQ(available, c.available);
  }
}

TEST_F(DocumentManagerTest, DuplicatesIntoTheFolderAskedForConcurrent) {
  ASSERT_TRUE(Account::shared().signIn("a").ok());
  // The source is already numbered, so its duplicate becomes Sketch 3.vli rather than Sketch 2
  // 2.vli.
  const fs::path sketch = put(documents() / "Sketch 2.vli", "sketch");
  const fs::path capital = put(documents() / "A.VLI", "capital");
  struct Case {
    fs::path source;
    bool inCloud;
    fs::path expected;
    std::vector<std::string> events;
  };
  // Locally A.VLI is taken and its upper-case extension is kept, so the copy is A 2.VLI.
  const Case cases[] = {
      {sketch, false, documents() / "Sketch 3.vli", {"NewDoc Sketch 3.vli"}},
      // The cloud list matches lower-case extensions only, so the copy gets one.
      {capital, true, cloudDocuments() / "A.vli", {}},
      {capital, false, documents() / "A 2.VLI", {"NewDoc A 2.VLI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.string());
    events_.clear();
    std::optional<std::optional<fs::path>> result;
    onQueue([&] { manager.duplicateDocument(c.source, c.inCloud, [&](std::optional<fs::path> url) { result = url; }); });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    // The copy holds exactly the source's bytes.
    EXPECT_EQ(platform::testing::readText(c.expected), platform::testing::readText(c.source));
    EXPECT_EQ(events_, c.events);
  }

  platform::log::Capture capture;
  std::optional<std::optional<fs::path>> result;
  // Duplicating a missing source completes with none and logs the copy failure.
  onQueue([&] {
    manager.duplicateDocument(documents() / "Gone.vli", false, [&](std::optional<fs::path> url) { result = url; });
  });
  EXPECT_EQ(result, kCompletedWithNone);
  const auto lines = capture.outTexts();
  // rfind starting at position 0 can only match at the start, so this checks for a prefix.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Could not copy file: ", 0) == 0; }));
}

// Duplicate right after the editor: the copy waits for the document's closing save and holds what
// it writes (the layer drawn last), never the file as it was before.
TEST_F(DocumentManagerTest, ADuplicateOfADocumentWhoseCloseStillWritesHoldsWhatTheCloseWrites) {
  const fs::path source = documents() / "Sketch.vli";
  platform::Data drawn;
  auto document = openWithUnsavedLayer(source, drawn);
  ASSERT_TRUE(document->hasUnsavedChanges());
  std::optional<bool> closed;
  std::atomic<bool> duplicated{false};
  std::optional<fs::path> copy;
  {
    // While the hold lives, the document's file queue cannot run, so the closing save cannot
    // finish. The duplicate queued on the document queue has to wait for it.
    platform::testing::QueueHold hold(*document->fileQueue());
    document->close([&](bool ok) { closed = ok; });
    DocumentQueue::shared().addOperation([&] {
      manager.duplicateDocument(source, false, [&](std::optional<fs::path> url) {
        copy = url;
        duplicated = true;
      });
    });
    // Stops when the copy finished early, which the next line rejects, or when one reader waits on
    // the pending write, which shows the duplicate is blocked behind the close.
    ASSERT_TRUE(waitUntil([&] { return duplicated.load() || platform::detail::readersWaitingForTesting() == 1; }));
    EXPECT_FALSE(duplicated.load()) << "copied while the close was writing the document";
  }
  // Leaving the scope released the hold, so the close writes first and the duplicate copies
  // afterwards.
  ASSERT_TRUE(waitUntil([&] { return duplicated.load() && closed.has_value(); }, &runLoop()));
  EXPECT_EQ(closed, true);
  ASSERT_TRUE(copy.has_value());
  // Sketch.vli exists, so the copy takes Sketch 2.vli; the source and the copy both hold the drawn
  // layer.
  EXPECT_EQ(copy, documents() / "Sketch 2.vli");
  EXPECT_EQ(contents(source), drawn);
  EXPECT_EQ(contents(*copy), drawn);
}

// Rename, move to the cloud and delete right after the editor: each waits for the document's
// closing save and acts on what it writes (the layer drawn last); the save never brings the file
// back under the name it left, and nothing is kept twice as a copy of changes.
TEST_F(DocumentManagerTest, MovingOrRemovingADocumentWhoseCloseStillWritesActsOnWhatTheCloseWrites) {
  // Signed in, storage local: a copy of changes would land in the local folder, which is checked.
  ASSERT_TRUE(Account::shared().signIn("a").ok());
  // The trash under the test's data home; the Delete row expects its file here.
  const fs::path trash = dataRoot() / "xdg-data" / "Trash" / "files";
  struct Row {
    const char* name;
    // Main thread: asks for the operation on `source`, as the browser does.
    std::function<void(const fs::path& source)> act;
    // Where the drawn state ends; none: nowhere.
    std::optional<fs::path> holder;
    std::vector<std::string> local;  // the local folder's documents afterwards
  };
  // Rename, delete and permanent delete are queued on the document queue from the main thread; the
  // cloud move is called directly on the main thread.
  const Row rows[] = {
      {"Rename",
       [&](const fs::path& source) {
         DocumentQueue::shared().addOperation([&, source] { manager.renameDocument(source, "Renamed", false); });
       },
       documents() / "Renamed.vli", {"Renamed.vli"}},
      {"Cloud", [&](const fs::path& source) { manager.moveDocumentsToCloud({source}); }, cloudDocuments() / "Cloud.vli",
       {}},
      {"Delete",
       [&](const fs::path& source) {
         DocumentQueue::shared().addOperation([&, source] { manager.deleteDocument(source, false); });
       },
       trash / "Delete.vli", {}},
      {"Gone",
       [&](const fs::path& source) {
         DocumentQueue::shared().addOperation([&, source] { manager.deleteDocumentPermanently(source, false); });
       },
       std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path source = documents() / (std::string(row.name) + ".vli");
    platform::Data drawn;
    auto document = openWithUnsavedLayer(source, drawn);
    ASSERT_TRUE(document->hasUnsavedChanges());
    std::optional<bool> closed;
    {
      platform::testing::QueueHold hold(*document->fileQueue());
      document->close([&](bool ok) { closed = ok; });
      row.act(source);
      // Stops either when the action is blocked behind the close, or when the queue has run dry,
      // meaning it acted without waiting. The next check tells the two apart.
      ASSERT_TRUE(waitUntil(
          [&] {
            return platform::detail::readersWaitingForTesting() == 1 || DocumentQueue::shared().operationCount() == 0;
          },
          &runLoop()));
      EXPECT_EQ(platform::detail::readersWaitingForTesting(), 1u) << "acted while the close was writing the document";
    }
    // The hold is gone, so the close finishes and the waiting action follows; drain then lets any
    // remaining queued work complete.
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
    drain();
    EXPECT_EQ(closed, true);
    // The source name must stay empty. A close writing after the move would create it again.
    EXPECT_FALSE(fs::exists(source)) << "the close wrote the name the document left";
    if (row.holder) EXPECT_EQ(contents(*row.holder), drawn);
    // Only the documents listed in row.local remain; a copy of changes kept by the save would show
    // up here as an extra entry.
    EXPECT_EQ(names(*platform::FileManager::defaultManager().contentsOfDirectory(documents(), true)), row.local);
    // The whole local folder goes between rows; openDocument creates it again.
    fs::remove_all(documents());
  }
}

TEST_F(DocumentManagerTest, RenamesToTheFirstFreeNameAndRefusesInvalidNamesConcurrent) {
  put(documents() / "B.vli");
  put(documents() / "B 2.vli");
  struct Case {
    const char* from;
    std::string to;
    const char* expected;  // null: nothing moves
  };
  // B.vli and B 2.vli exist, so renaming to B gives B 3.vli. Own.vli counts itself as taken, so it
  // becomes Own 2.vli.
  const Case cases[] = {
      {"A.vli", "B", "B 3.vli"},
      {"Own.vli", "Own", "Own 2.vli"},  // its own name is taken by itself
      {"C.vli", "a/b", nullptr},
      {"C.vli", ".x", nullptr},
      {"C.vli", "  ", nullptr},
      {"C.vli", std::string("a\0b", 3), nullptr},
  };
  for (const Case& c : cases) {
    const std::string& to = c.to;
    // The NUL case is built with an explicit length of 3, since a plain literal would end at the
    // NUL.
    SCOPED_TRACE(c.from + std::string(" to ") + c.to);
    events_.clear();
    const fs::path source = put(documents() / c.from);
    platform::log::Capture capture;
    onQueue([&] { manager.renameDocument(source, to, false); });
    if (c.expected) {
      EXPECT_FALSE(fs::exists(source));
      EXPECT_TRUE(fs::exists(documents() / c.expected));
      EXPECT_EQ(events_, std::vector<std::string>{std::string("RenDoc ") + c.from + " -> " + c.expected});
    } else {
      EXPECT_TRUE(fs::exists(source));
      EXPECT_TRUE(events_.empty());
      // A refused rename logs exactly one line, leaves the file in place and posts nothing.
      EXPECT_EQ(capture.outTexts().size(), 1u);
      EXPECT_FALSE(DocumentManager::isValidDocumentName(to));
    }
  }
  // C.vli is put once and stays through all four refused cases. A.vli and Own.vli are gone because
  // they were renamed.
  EXPECT_EQ(names(*platform::FileManager::defaultManager().contentsOfDirectory(documents(), false)),
            (std::vector<std::string>{"B 2.vli", "B 3.vli", "B.vli", "C.vli", "Own 2.vli"}));
}

TEST_F(DocumentManagerTest, AnOpenDocumentFollowsItsRenameConcurrent) {
  const fs::path source = documents() / "Pic.vli";
  auto document = openDocument(source);

  // After the rename runs on the document queue, the wait pumps the run loop until the open
  // document's fileURL shows the new name.
  onQueue([&] { manager.renameDocument(source, "Renamed", false); });
  EXPECT_TRUE(waitUntil([&] { return document->fileURL() == documents() / "Renamed.vli"; }, &runLoop()));
  EXPECT_EQ(events_, std::vector<std::string>{"RenDoc Pic.vli -> Renamed.vli"});
  std::optional<bool> closed;
  // The document is closed and waited for so its work ends inside the test.
  document->close([&](bool ok) { closed = ok; });
  EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
}

TEST_F(DocumentManagerTest, DeletesAndAnnouncesLocalFilesOnlyConcurrent) {
  ASSERT_TRUE(Account::shared().signIn("a").ok());
  const fs::path local = put(documents() / "Local.vli");
  const fs::path cloud = put(cloudDocuments() / "Cloud.vli");
  onQueue([&] {
    // deleteDocument returns its outcome inside the operation; both files go to the trash.
    EXPECT_EQ(manager.deleteDocument(local, false), DeleteOutcome::trashed);
    EXPECT_EQ(manager.deleteDocument(cloud, true), DeleteOutcome::trashed);
  });
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(cloud));
  // Only the local deletion is announced; the cloud deletion posts nothing.
  EXPECT_EQ(events_, std::vector<std::string>{"DelDoc Local.vli"});
  // Both wait in the desktop's trash, each with the record a file manager restores it from.
  const fs::path trash = dataRoot() / "xdg-data" / "Trash";
  for (const fs::path& deleted : {local, cloud}) {
    SCOPED_TRACE(deleted.string());
    EXPECT_TRUE(fs::exists(trash / "files" / deleted.filename()));
    // Follows the freedesktop trash layout. The record's first line is the section header and the
    // second is the file's original absolute path.
    std::ifstream record(trash / "info" / (deleted.filename().string() + ".trashinfo"));
    std::string header, path;
    std::getline(record, header);
    std::getline(record, path);
    EXPECT_EQ(header, "[Trash Info]");
    EXPECT_EQ(path, "Path=" + deleted.string());
  }

  platform::log::Capture capture;
  // Deleting the same path again fails. It logs one line with the fixed prefix and adds no DelDoc
  // event.
  onQueue([&] { EXPECT_EQ(manager.deleteDocument(local, false), DeleteOutcome::failed); });
  ASSERT_EQ(capture.outTexts().size(), 1u);
  EXPECT_EQ(capture.outTexts()[0].rfind("The doc could not be removed: ", 0), 0u);
  EXPECT_EQ(events_.size(), 1u);
}

// Where no trash can take a document, deleting it removes nothing and says so (noTrash); an open
// document of it is not told of a deletion. Removing it for good is a call of its own, made once
// the person agreed: then the file goes, the list hears of it, and the open document too.
TEST_F(DocumentManagerTest, WithoutATrashDeleteKeepsTheFileUntilItIsRemovedForGoodConcurrent) {
  struct Row {
    const char* name;
    bool needsRoot;  // to give a folder to another user
    // Makes the home trash unusable; `home` is the test's $XDG_DATA_HOME.
    std::function<void(const fs::path& home)> spoil;
  };
  const Row rows[] = {
      {"the data home cannot be made", false,
       [&](const fs::path&) {
         // XDG_DATA_HOME points inside a regular file, so the data home cannot be created.
         const fs::path blocker = put(dataRoot() / "not a folder");
         ::setenv("XDG_DATA_HOME", (blocker / "data").c_str(), 1);
       }},
      {"the home trash is a symbolic link", false,
       [&](const fs::path& home) {
         fs::create_directories(dataRoot() / "elsewhere");
         // Trash becomes a symbolic link to another folder.
         fs::create_directory_symlink(dataRoot() / "elsewhere", home / "Trash");
       }},
      {"the home trash is another user's folder", true,
       [&](const fs::path& home) {
         fs::create_directories(home / "Trash");
         // chown needs the administrator, which is why this row is skipped otherwise.
         ASSERT_EQ(::chown((home / "Trash").c_str(), 4242, 4242), 0);
       }},
  };
  const fs::path home = dataRoot() / "xdg-data";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) continue;  // only the administrator gives folders away
    // Each row starts from the test's own data home; the first row's spoil then points it
    // elsewhere.
    platform::testing::ScopedEnv dataHome("XDG_DATA_HOME", home.c_str());
    fs::create_directories(home);
    // A Trash left by an earlier row is removed before this row spoils it in its own way.
    fs::remove_all(home / "Trash");
    events_.clear();
    row.spoil(home);
    const fs::path path = documents() / (std::string(row.name) + ".vli");
    auto document = openDocument(path);
    int deletions = 0;
    // Counts deletion notifications whose sender is this document.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kDeletionNotification, document.get(), [&](const platform::Notification&) { ++deletions; });

    std::optional<DeleteOutcome> outcome;
    onQueue([&] { outcome = manager.deleteDocument(path, false); });
    drain();
    // Without a usable trash the outcome is noTrash. The file, the list and the open document are
    // all left as they were, with editing still enabled.
    EXPECT_EQ(outcome, DeleteOutcome::noTrash);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(deletions, 0);
    EXPECT_FALSE(document->documentState() & platform::Document::editingDisabled);

    // Removal for good then deletes the file, announces DelDoc and tells the open document exactly
    // once.
    onQueue([&] { manager.deleteDocumentPermanently(path, false); });
    EXPECT_TRUE(waitUntil([&] { return deletions == 1; }, &runLoop()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(events_, std::vector<std::string>{"DelDoc " + path.filename().string()});
    // Clears a symbolic link or an empty folder named Trash before the next row.
    fs::remove(home / "Trash");
  }
}

TEST_F(DocumentManagerTest, DeletingAnOpenDocumentTellsItAndTheListConcurrent) {
  const fs::path path = documents() / "Open.vli";
  auto document = openDocument(path);
  int deletions = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kDeletionNotification, document.get(), [&](const platform::Notification&) { ++deletions; });
  onQueue([&] { manager.deleteDocument(path, false); });
  // By the time onQueue returns, the open document has heard of its deletion exactly once.
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"DelDoc Open.vli"});
  EXPECT_FALSE(fs::exists(path));
}

TEST(DocumentNames, ValidityRules) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A name is refused when empty, whitespace alone, containing a slash or a NUL, or starting with
  // a dot, which covers "." and "..". Surrounding spaces, inner dots and non-ASCII letters are
  // fine.
  const Case cases[] = {
      {"Sketch", true},  {" Sketch ", true}, {"a.b", true},      {"Ünïcödé 2", true}, {"", false},
      {"   ", false},    {"\t\n", false},    {"a/b", false},     {"/", false},        {".x", false},
      {".", false},      {"..", false},      {{"a\0b", 3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentManager::isValidDocumentName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace velto
