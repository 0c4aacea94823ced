#include "platform/document.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/application.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/file_watcher.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/private_folder.h"
#include "platform/temporary_recovery_folder.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/look_hook.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/quit_waits.h"
#include "platform/testing/running_child.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/unremovable.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;
using testing::runChildProcess;
using testing::waitUntil;

// A document whose model is a string; it counts what the base class asks of it.
class TextDocument final : public Document {
 public:
  using Document::Document;

  std::string model;
  int loads = 0;
  int contentsCalls = 0;
  int deletions = 0;
  bool hooksOnMain = true;
  bool loadedFolder = false;
  std::string loadedType;
  unsigned stateDuringLoad = 0;
  bool failContents = false;
  // The file operations of its reads and writes, when a test acts inside them.
  std::optional<FileManager> files;
  int decodes = 0;
  bool decodedOffMain = true;
  std::string decodedSeenByLoad;
  // Copies of unsaved changes it was asked to write its own way (main thread).
  int ownCopies = 0;
  // Its own place for them, when set: a library folder, written on a queue of its own that a test
  // holds to make that copy hang.
  std::optional<fs::path> library;
  std::shared_ptr<DispatchQueue> libraryQueue = DispatchQueue::createSerial("test library queue");

  void accommodatePresentedItemDeletion(std::function<void(std::optional<Error>)> done) override {
    Document::accommodatePresentedItemDeletion(std::move(done));
    noteThread();
    ++deletions;
  }

 protected:
  const FileManager& fileManager() const override { return files ? *files : Document::fileManager(); }
  // Its own way of keeping unsaved changes: counted, then the platform's.
  void writeKeptChanges(std::any snapshot, std::optional<fs::path> again, KeptChangesLanded landed) override {
    ++ownCopies;
    if (!library) {
      Document::writeKeptChanges(std::move(snapshot), std::move(again), std::move(landed));
      return;
    }
    libraryQueue->async([self = std::static_pointer_cast<TextDocument>(shared_from_this()), folder = *library,
                         snapshot = std::move(snapshot), landed = std::move(landed)]() mutable {
      Error error;
      auto bytes = self->encode(std::move(snapshot), self->fileType(), &error);
      if (!bytes) {
        landed(error);
        return;
      }
      fs::create_directories(folder);
      landed(FileManager::defaultManager().writeToFreeName(folder / ("Kept " + self->fileURL().filename().string()),
                                                           *bytes));
    });
  }
  std::any decode(const DocumentContents& contents, const std::string& typeName) override {
    if (MainQueue::isMainThread()) decodedOffMain = false;
    ++decodes;
    const auto* bytes = std::get_if<Data>(&contents);
    return bytes ? std::string(bytes->begin(), bytes->end()) + " as " + typeName : std::string("folder");
  }
  bool load(const DocumentContents& contents, const std::string& typeName, Error* error) override {
    noteThread();
    ++loads;
    if (const auto* decoded = std::any_cast<std::string>(&decodedContents())) decodedSeenByLoad = *decoded;
    loadedType = typeName;
    stateDuringLoad = documentState();
    if (const auto* bytes = std::get_if<Data>(&contents)) {
      model.assign(bytes->begin(), bytes->end());
      return true;
    }
    loadedFolder = true;
    *error = Error{"test", 0, "cannot read a folder", nullptr};
    return false;
  }
  std::optional<Data> contents(const std::string&, Error* error) override {
    noteThread();
    ++contentsCalls;
    if (failContents) {
      *error = Error{"test", 2, "no model", nullptr};
      return std::nullopt;
    }
    return Data(model.begin(), model.end());
  }

 private:
  void noteThread() {
    if (!MainQueue::isMainThread()) hooksOnMain = false;
  }
};

// A text document that saves as a large document does: a snapshot of the text on main when the
// save is asked for, its bytes made on the file queue.
class StagedTextDocument final : public Document {
 public:
  using Document::Document;

  std::string model;
  // A setting stored in the document that no undo step changes (a preview's background); written
  // after the text.
  std::string setting;
  int snapshots = 0;
  bool snapshotsOnMain = true;
  std::atomic<int> encodes{0};
  std::atomic<bool> encodedOffMain{true};
  bool failSnapshot = false;
  std::atomic<bool> failEncode{false};
  // Set on main while the file queue is idle: the error the file queue's writes fail with.
  std::optional<Error> failWith;

 protected:
  bool load(const DocumentContents& contents, const std::string&, Error*) override {
    const auto& bytes = std::get<Data>(contents);
    model.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::optional<Data> contents(const std::string&, Error*) override {
    ADD_FAILURE() << "a save asked for the bytes on main";
    return std::nullopt;
  }
  std::optional<std::any> snapshotContents(const std::string&, Error* error) override {
    if (!MainQueue::isMainThread()) snapshotsOnMain = false;
    ++snapshots;
    if (failSnapshot) {
      *error = Error{"test", 1, "no model", nullptr};
      return std::nullopt;
    }
    return std::any(model + setting);
  }
  std::optional<Data> encode(std::any snapshot, const std::string&, Error* error) override {
    if (MainQueue::isMainThread()) encodedOffMain = false;
    ++encodes;
    if (failEncode) {
      *error = Error{"test", 2, "cannot archive", nullptr};
      return std::nullopt;
    }
    if (failWith) {
      *error = *failWith;
      return std::nullopt;
    }
    const auto& text = std::any_cast<const std::string&>(snapshot);
    return Data(text.begin(), text.end());
  }
};

class DocumentTest : public testing::FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    // The system's temporary folder, where quitting keeps what the data root cannot take: the
    // test's own, gone with its data root.
    const fs::path temporary = dataRoot() / "System Temporary";
    fs::create_directories(temporary);
    systemTemporary_.emplace("TMPDIR", temporary.c_str());
  }
  void TearDown() override {
    systemTemporary_.reset();
    FileFixture::TearDown();
  }

  // Opens a document of `path` and waits for it.
  std::shared_ptr<TextDocument> opened(const fs::path& path) {
    auto document = std::make_shared<TextDocument>(path);
    std::optional<bool> result;
    document->open([&](bool ok) { result = ok; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    EXPECT_EQ(result, true);
    return document;
  }
  // Runs `operation` with a completion and waits for the completion; its result.
  std::optional<bool> await(const std::function<void(std::function<void(bool)>)>& operation) {
    std::optional<bool> result;
    operation([&](bool ok) { result = ok; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    return result;
  }
  std::shared_ptr<StagedTextDocument> openedStaged(const fs::path& path) {
    auto document = std::make_shared<StagedTextDocument>(path);
    EXPECT_EQ(await([&](auto done) { document->open(done); }), true);
    return document;
  }
  // Edits the model through the undo manager, as an editor does; the step counts once the
  // event ends.
  template <typename AnyTextDocument>
  static void edit(AnyTextDocument& document, std::string text) {
    std::string old = document.model;
    document.model = std::move(text);
    document.undoManager()->registerUndo(&document, [&document, old] { edit(document, old); });
  }
  void editAndEndEvent(StagedTextDocument& document, std::string text) {
    edit(document, std::move(text));
    runLoop().runUntilIdle();
  }

 private:
  std::optional<testing::ScopedEnv> systemTemporary_;
};

TEST_F(DocumentTest, OpenReadsOnTheFileQueueAndLoadsOnMainWithTheRegisteredType) {
  const fs::path path = write("A.VLI", "pixels");
  auto document = std::make_shared<TextDocument>(path);
  EXPECT_EQ(document->fileType(), types::kVeltoImage);
  EXPECT_EQ(document->localizedName(), FileManager::localizedName(path));
  std::vector<unsigned> states;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kDocumentStateChangedNotification, document.get(),
      [&](const Notification&) { states.push_back(document->documentState()); });

  std::optional<bool> result;
  document->open([&](bool ok) { result = ok; });
  EXPECT_EQ(document->documentState(), Document::closed | Document::progressAvailable);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
  EXPECT_EQ(result, true);
  EXPECT_EQ(document->model, "pixels");
  EXPECT_EQ(document->loadedType, types::kVeltoImage);
  EXPECT_TRUE(document->hooksOnMain);
  // The subclass's decode ran once, on the file queue, and its result reached the load.
  EXPECT_EQ(document->decodes, 1);
  EXPECT_TRUE(document->decodedOffMain);
  EXPECT_EQ(document->decodedSeenByLoad, std::string("pixels as ") + types::kVeltoImage);
  EXPECT_EQ(document->documentState(), Document::normal);
  EXPECT_EQ(states,
            (std::vector<unsigned>{Document::closed | Document::progressAvailable, Document::normal}));
  EXPECT_EQ(FileCoordinator::filePresenterCount(), 1u);
}

TEST_F(DocumentTest, FailedOpenStaysClosed) {
  struct Case {
    const char* name;
    fs::path path;
    bool reachesLoad;
    bool folder;
    const char* type;
  };
  fs::create_directories(dataRoot() / "Folder.vla");
  for (const Case& c : {Case{"folder", dataRoot() / "Folder.vla", true, true, types::kVeltoAnimation},
                        Case{"missing file", dataRoot() / "Missing.vli", false, false, ""}}) {
    SCOPED_TRACE(c.name);
    auto document = std::make_shared<TextDocument>(c.path);
    EXPECT_EQ(await([&](auto done) { document->open(done); }), false);
    EXPECT_EQ(document->loads, c.reachesLoad ? 1 : 0);
    EXPECT_EQ(document->decodes, document->loads);  // nothing is decoded from a failed read
    EXPECT_EQ(document->loadedFolder, c.folder);
    if (c.reachesLoad) {
      EXPECT_EQ(document->loadedType, c.type);
    }
    EXPECT_EQ(document->documentState(), Document::closed);
    EXPECT_EQ(FileCoordinator::filePresenterCount(), 0u);
  }
  auto unknown = std::make_shared<TextDocument>(write("notes.unknownext", "x"));
  EXPECT_EQ(await([&](auto done) { unknown->open(done); }), true);
  EXPECT_EQ(unknown->loadedType, "");
}

TEST_F(DocumentTest, UndoStepsCountAsChangesAndAutosaveAfterTheDelay) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  edit(*document, "v2");
  runLoop().runUntilIdle();  // the event ends: the automatic undo group closes
  EXPECT_TRUE(document->hasUnsavedChanges());

  clock().advance(Document::kAutosaveDelay - 1ms);
  runLoop().runUntilIdle();
  EXPECT_EQ(document->contentsCalls, 0);
  clock().advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return !document->hasUnsavedChanges(); }, &runLoop()));
  EXPECT_EQ(readText(path), "v2");
  EXPECT_TRUE(document->hooksOnMain);

  // Undo, redo and the explicit kinds move the count; back at zero there is nothing to save.
  document->undoManager()->undo();
  EXPECT_EQ(document->model, "v1");
  EXPECT_TRUE(document->hasUnsavedChanges());
  document->undoManager()->redo();
  EXPECT_EQ(document->model, "v2");
  EXPECT_FALSE(document->hasUnsavedChanges());
  document->updateChangeCount(Document::ChangeKind::done);
  document->updateChangeCount(Document::ChangeKind::cleared);
  EXPECT_FALSE(document->hasUnsavedChanges());
  clock().advance(Document::kAutosaveDelay);
  runLoop().runUntilIdle();
  EXPECT_EQ(document->contentsCalls, 1);
}

// The setting moves the autosave: a test of the real program sets a long delay so that its own
// steps, however slow, always come before the autosave. What is not a sensible delay is ignored.
TEST_F(DocumentTest, TheAutosaveDelayComesFromTheSettingWhenItIsAPositiveNumberOfSeconds) {
  struct Case {
    const char* environment;  // null: unset
    const char* defaults;     // null: absent
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, Document::kAutosaveDelay},
      {"3600", nullptr, std::chrono::hours{1}},
      {nullptr, "0.5", 500ms},
      {"30", "0.5", std::chrono::seconds{30}},
      {"soon", nullptr, Document::kAutosaveDelay},
      {"0", nullptr, Document::kAutosaveDelay},
      {"-5", nullptr, Document::kAutosaveDelay},
      {"5s", nullptr, Document::kAutosaveDelay},
      {"864000", nullptr, Document::kAutosaveDelay},
  };
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " / " + (c.defaults ? c.defaults : "(absent)"));
    testing::ScopedEnv env(Document::kAutosaveDelayVariable, c.environment);
    if (c.defaults != nullptr) {
      UserDefaults::standard().set(Document::kAutosaveDelayKey, std::string(c.defaults));
    } else {
      UserDefaults::standard().remove(Document::kAutosaveDelayKey);
    }
    EXPECT_EQ(Document::autosaveDelay(), c.expected);

    const std::string text = "v" + std::to_string(++round + 1);
    edit(*document, text);
    runLoop().runUntilIdle();
    clock().advance(c.expected - 1ms);
    runLoop().runUntilIdle();
    EXPECT_TRUE(document->hasUnsavedChanges());
    clock().advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !document->hasUnsavedChanges(); }, &runLoop()));
    EXPECT_EQ(readText(path), text);
  }
  UserDefaults::standard().remove(Document::kAutosaveDelayKey);
}

TEST_F(DocumentTest, CloseSavesBeforeItCompletes) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  document->model = "v2";
  document->updateChangeCount(Document::ChangeKind::done);
  std::string onDiskAtCompletion;
  std::optional<bool> result;
  document->close([&](bool ok) {
    onDiskAtCompletion = readText(path);
    result = ok;
  });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
  EXPECT_EQ(result, true);
  EXPECT_EQ(onDiskAtCompletion, "v2");
  EXPECT_TRUE(document->documentState() & Document::closed);
  EXPECT_EQ(FileCoordinator::filePresenterCount(), 0u);
}

TEST_F(DocumentTest, DeletionReportedFromAWorkerReachesTheDocumentOnMainConcurrent) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  std::atomic<bool> deleted{false};
  std::thread worker([&] {
    auto error = FileCoordinator().coordinateWriting(path, kWritingForDeleting, [&](const fs::path& item) {
      EXPECT_TRUE(FileManager::defaultManager().removeItem(item).ok());
    });
    EXPECT_FALSE(error);
    deleted = true;
  });
  // The worker waits for the document, which answers on the main thread.
  EXPECT_TRUE(waitUntil([&] { return deleted.load(); }, &runLoop()));
  worker.join();
  EXPECT_EQ(document->deletions, 1);
  EXPECT_TRUE(document->hooksOnMain);
  EXPECT_TRUE(document->documentState() & Document::editingDisabled);

  // Nothing brings the file back: neither the autosave nor the close. What changed after it went
  // is kept by the close in the recovery folder instead.
  document->model = "v2";
  document->updateChangeCount(Document::ChangeKind::done);
  clock().advance(Document::kAutosaveDelay);
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readText(Document::recoveryFolder() / "Doc (recovered).vli"), "v2");
}

TEST_F(DocumentTest, CoordinatedRenameMovesTheOpenDocument) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  const fs::path renamed = dataRoot() / "Renamed.vli";
  auto error = FileCoordinator().coordinateReadingWriting(
      path, 0, renamed, kWritingForMoving, [&](const fs::path& from, const fs::path& to) {
        EXPECT_TRUE(FileManager::defaultManager().moveItem(from, to).ok());
      });
  EXPECT_FALSE(error);
  EXPECT_TRUE(waitUntil([&] { return document->fileURL() == renamed; }, &runLoop()));
  EXPECT_EQ(document->documentState(), Document::normal);

  // It saves to its new place.
  document->model = "v2";
  EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
  EXPECT_EQ(readText(renamed), "v2");
  EXPECT_FALSE(fs::exists(path));
}

// A file that goes while the document reads it, before the document is a presenter that hears of
// it: deleted through coordination (the browser's Delete), removed or moved away by another
// program. The document opens taking it as gone, as when it goes while open: editing is disabled,
// and what is changed after it goes to a copy, never to the name the file left.
TEST_F(DocumentTest, AFileThatGoesWhileItIsReadOpensAsGone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> go;
  };
  const Case cases[] = {
      {"Deleted",
       [](const fs::path& path) {
         EXPECT_FALSE(FileCoordinator().coordinateWriting(path, kWritingForDeleting, [](const fs::path& item) {
           EXPECT_TRUE(FileManager::defaultManager().removeItem(item).ok());
         }));
       }},
      {"Removed", [](const fs::path& path) { fs::remove(path); }},
      {"Moved", [this](const fs::path& path) { fs::rename(path, dataRoot() / "Elsewhere.vli"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    auto document = std::make_shared<TextDocument>(path);
    std::optional<bool> result;
    document->open([&](bool ok) { result = ok; });
    // The read ends on the file queue; its report waits for the main queue, which runs only once
    // the file has gone. The watcher tells nothing meanwhile: its clock does not move.
    document->fileQueue()->sync([] {});
    c.go(path);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    EXPECT_EQ(result, true);
    EXPECT_EQ(document->model, "v1");
    EXPECT_TRUE(document->documentState() & Document::editingDisabled) << "it took its file for there";
    EXPECT_EQ(document->deletions, 1);

    document->model = "v2";
    document->updateChangeCount(Document::ChangeKind::done);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_FALSE(fs::exists(path)) << "written back under the name it left";
    EXPECT_EQ(readText(Document::recoveryFolder() / (std::string(c.name) + " (recovered).vli")), "v2");
  }
}

// The name still holds a file once the document has read it, but another one by its device and
// inode: another program saved it by renaming its own over it, or the disk gives its files another
// inode number at each look (a FAT-like disk through FUSE). What is there now opens, for editing.
TEST_F(DocumentTest, AnOpenWhoseFileIsAnotherByNowOpensWhatIsThere) {
  struct Case {
    const char* name;
    bool renumbers;  // else replaced
    const char* opens;
  };
  for (const Case& c : {Case{"Replaced", false, "theirs"}, Case{"Renumbered", true, "v1"}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    std::atomic<std::uint64_t> renumbered{0};
    testing::LookHook looks([&](const fs::path& looked, int& error, struct stat& info) {
      if (c.renumbers && looked == path && error == 0) info.st_ino += ++renumbered;
    });
    auto document = std::make_shared<TextDocument>(path);
    std::optional<bool> result;
    document->open([&](bool ok) { result = ok; });
    // The read ends on the file queue; its report waits for the main queue.
    document->fileQueue()->sync([] {});
    if (!c.renumbers) fs::rename(write("Theirs.vli", "theirs"), path);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    EXPECT_EQ(result, true);
    EXPECT_EQ(document->model, c.opens);
    EXPECT_EQ(document->documentState(), Document::normal) << "it took its file for gone";
    EXPECT_EQ(document->deletions, 0);

    document->model = "v2";
    document->updateChangeCount(Document::ChangeKind::done);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(readText(path), "v2");
    EXPECT_FALSE(fs::exists(Document::recoveryFolder() / (std::string(c.name) + " (recovered).vli")));
    EXPECT_FALSE(fs::exists(dataRoot() / (std::string(c.name) + " (other version).vli")));
  }
}

// Only a name that is gone (ENOENT, ENOTDIR) means the file went. A disk that fails a look for a
// moment (EIO, ESTALE, EACCES) says nothing of it: a save that cannot look at its file is a failed
// save, said (saveError, "DocumentSaveDidFail") and tried again after the autosave delay, and the
// document stays editable with its changes, none of them in a "(recovered)" copy; an open that
// cannot look at its file fails.
TEST_F(DocumentTest, ASaveOrAnOpenThatCannotLookAtItsFileFailsWithoutTakingItAsGone) {
  struct Case {
    int error;
    bool gone;
  };
  for (const Case c : {Case{EIO, false}, Case{ESTALE, false}, Case{EACCES, false}, Case{ENOENT, true},
                       Case{ENOTDIR, true}}) {
    const std::string name = std::string("Errno ") + std::to_string(c.error);
    SCOPED_TRACE(name + ": " + std::strerror(c.error));
    const fs::path path = write(name + ".vli", "v1");
    auto document = opened(path);
    document->model = "v2";
    document->updateChangeCount(Document::ChangeKind::done);
    int failures = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kDocumentSaveDidFailNotification, document.get(),
                                                                 [&](const Notification&) { ++failures; });
    std::atomic<bool> failing{true};
    testing::LookHook looks([&](const fs::path& looked, int& error, struct stat&) {
      if (failing && looked == path) error = c.error;
    });
    const std::optional<bool> closed = await([&](auto done) { document->close(done); });
    const fs::path recovered = Document::recoveryFolder() / (name + " (recovered).vli");
    if (c.gone) {
      // Taken as gone: nothing under the name it left, its changes in a copy.
      failing = false;
      EXPECT_EQ(closed, true);
      EXPECT_EQ(readText(path), "v1");
      EXPECT_EQ(readText(recovered), "v2");
      continue;
    }
    EXPECT_EQ(closed, false);
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(document->saveError().has_value());
    EXPECT_EQ(document->saveError()->code, c.error) << document->saveError()->description;
    EXPECT_EQ(Document::reasonForFailure(*document->saveError()), std::strerror(c.error));
    EXPECT_EQ(document->documentState(), Document::savingError) << "editing disabled, or closed";
    EXPECT_TRUE(document->hasUnsavedChanges());
    EXPECT_EQ(document->deletions, 0);
    EXPECT_EQ(readText(path), "v1");
    EXPECT_FALSE(fs::exists(recovered)) << "kept as if its file went";
    // A second document of the same file cannot open it while the disk fails the look.
    auto second = std::make_shared<TextDocument>(path);
    EXPECT_EQ(await([&](auto done) { second->open(done); }), false);
    EXPECT_EQ(second->loads, 0);
    EXPECT_EQ(second->documentState(), Document::closed);

    // Once the disk answers again, the autosave delay brings the save.
    failing = false;
    clock().advance(Document::autosaveDelay());
    ASSERT_TRUE(waitUntil([&] { return !document->hasUnsavedChanges(); }, &runLoop()));
    EXPECT_EQ(readText(path), "v2");
    EXPECT_FALSE(document->saveError().has_value());
    EXPECT_EQ(document->documentState(), Document::normal);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_FALSE(fs::exists(recovered));
  }
}

// A write that finds the file it knew gone from its path before the document heard of it (another
// program removed it, the watcher's report still on its way) writes nothing there: a save fails and
// the document takes the file as gone, its changes going to a copy; a close ends with that copy.
// One whose file this process moved meanwhile heard of the move first, and writes to the new name.
TEST_F(DocumentTest, AWriteThatFindsItsFileGoneWritesNothingUnderTheNameItLeft) {
  enum class Ending { save, close, movedBeforeTheWrite };
  for (const Ending ending : {Ending::save, Ending::close, Ending::movedBeforeTheWrite}) {
    const std::string name = ending == Ending::save ? "Saved" : ending == Ending::close ? "Closed" : "Moved";
    SCOPED_TRACE(name);
    const fs::path path = write(name + ".vli", "v1");
    const fs::path renamed = dataRoot() / (name + " renamed.vli");
    auto document = opened(path);
    document->model = "v2";
    document->updateChangeCount(Document::ChangeKind::done);
    std::optional<bool> result;
    auto done = [&](bool ok) { result = ok; };
    if (ending == Ending::movedBeforeTheWrite) {
      // The save waits on the file queue while the move is made; the move tells the document on
      // the main queue, before the write's report.
      testing::QueueHold hold(*document->fileQueue());
      document->save(done);
      EXPECT_FALSE(FileCoordinator().coordinateReadingWriting(
          path, 0, renamed, kWritingForMoving, [](const fs::path& from, const fs::path& to) {
            EXPECT_TRUE(FileManager::defaultManager().moveItem(from, to).ok());
          }));
    } else {
      // Another program removes it; the watcher's clock does not move, so the document hears nothing.
      fs::remove(path);
      if (ending == Ending::save) {
        document->save(done);
      } else {
        document->close(done);
      }
    }
    // The write has run; the main queue has not.
    document->fileQueue()->sync([] {});
    EXPECT_FALSE(fs::exists(path)) << "written back under the name it left";
    ASSERT_TRUE(waitUntil([&] { return result.has_value() && !document->isKeepingChanges(); }, &runLoop()));
    switch (ending) {
      case Ending::save:
        EXPECT_EQ(result, false);
        EXPECT_TRUE(document->documentState() & Document::editingDisabled);
        EXPECT_EQ(document->keptChanges(), Document::recoveryFolder() / "Saved (recovered).vli");
        EXPECT_EQ(readText(Document::recoveryFolder() / "Saved (recovered).vli"), "v2");
        EXPECT_EQ(await([&](auto closed) { document->close(closed); }), true);
        break;
      case Ending::close:
        EXPECT_EQ(result, true);
        EXPECT_TRUE(document->documentState() & Document::closed);
        EXPECT_EQ(readText(Document::recoveryFolder() / "Closed (recovered).vli"), "v2");
        break;
      case Ending::movedBeforeTheWrite:
        EXPECT_EQ(result, true);
        EXPECT_EQ(document->fileURL(), renamed);
        EXPECT_EQ(document->documentState(), Document::normal);
        EXPECT_EQ(readText(renamed), "v2");
        EXPECT_EQ(await([&](auto closed) { document->close(closed); }), true);
        break;
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(Document::openDocumentsHaveUnsavedChanges());
  }
}

TEST_F(DocumentTest, TerminationAndSaveAllWriteEveryDirtyDocumentBeforeReturning) {
  struct Case {
    const char* name;
    std::function<void()> trigger;
  };
  for (const Case& c : {Case{"will terminate", [] { Application::shared().willTerminate(); }},
                        Case{"save all", [] { Document::saveAllOpenDocuments(); }}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<TextDocument>> documents;
    std::vector<fs::path> paths;
    for (const char* name : {"One.vli", "Two.vla", "Clean.vli"})
      paths.push_back(write(c.name + std::string(name), "old"));
    for (const auto& path : paths) documents.push_back(opened(path));
    documents[0]->model = "new one";
    documents[0]->updateChangeCount(Document::ChangeKind::done);
    documents[1]->model = "new two";
    documents[1]->updateChangeCount(Document::ChangeKind::done);
    documents[2]->model = "unsaved but unchanged";

    c.trigger();
    EXPECT_EQ(readText(documents[0]->fileURL()), "new one");
    EXPECT_EQ(readText(documents[1]->fileURL()), "new two");
    EXPECT_EQ(readText(documents[2]->fileURL()), "old");
    for (const auto& document : documents) {
      EXPECT_FALSE(document->hasUnsavedChanges());
      EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    }
  }
}

TEST_F(DocumentTest, EnteringTheBackgroundAutosaves) {
  auto document = opened(write("Doc.vli", "old"));
  document->model = "new";
  document->updateChangeCount(Document::ChangeKind::done);
  Application::shared().setState(ApplicationState::Active);
  Application::shared().setState(ApplicationState::Background);
  ASSERT_TRUE(waitUntil([&] { return !document->hasUnsavedChanges(); }, &runLoop()));
  EXPECT_EQ(readText(document->fileURL()), "new");
}

// Another process changes the file. A clean document loads it; a dirty one keeps its own version
// open and the other as a new file beside it ("<name> (other version)"), before anything is
// written over it, and says so: afterwards the file holds the document's version and both
// versions are on the disk.
TEST_F(DocumentTest, ChangeByAnotherProcessRevertsACleanDocumentAndKeepsBothVersionsOfADirtyOneConcurrent) {
  struct Case {
    const char* name;
    bool dirty;
  };
  for (const Case& c : {Case{"clean", false}, Case{"dirty", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    const fs::path kept = path.parent_path() / (std::string(c.name) + " (other version).vli");
    auto document = opened(path);
    std::vector<fs::path> told;
    bool toldOnMain = true;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kDocumentKeptOtherVersionNotification, document.get(), [&](const Notification& notification) {
          if (!MainQueue::isMainThread()) toldOnMain = false;
          if (const auto* file = notification.value<fs::path>(kDocumentKeptFileKey)) told.push_back(*file);
        });
    if (c.dirty) {
      document->model = "mine";
      document->updateChangeCount(Document::ChangeKind::done);
    }
    ASSERT_EQ(runChildProcess({"sh", "-c", "printf theirs > \"$0\"", path.string()}), 0);
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return c.dirty ? !told.empty() : document->loads == 2; }, &runLoop()));
    if (c.dirty) {
      EXPECT_TRUE(
          waitUntil([&] { return (document->documentState() & Document::inConflict) != 0; }, &runLoop()));
      ASSERT_TRUE(waitUntil([&] { return !told.empty(); }, &runLoop()));
      EXPECT_EQ(told, std::vector<fs::path>{kept});
      EXPECT_TRUE(toldOnMain);
      EXPECT_EQ(readText(kept), "theirs");
      EXPECT_EQ(document->model, "mine");
      EXPECT_EQ(document->loads, 1);
      EXPECT_TRUE(document->hasUnsavedChanges());
    } else {
      EXPECT_TRUE(waitUntil([&] { return document->loads == 2; }, &runLoop()));
      EXPECT_EQ(document->model, "theirs");
      EXPECT_EQ(document->documentState(), Document::normal);
    }
    EXPECT_TRUE(document->hooksOnMain);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(readText(path), c.dirty ? "mine" : "theirs");
    EXPECT_EQ(fs::exists(kept), c.dirty);
    if (c.dirty) EXPECT_EQ(readText(kept), "theirs");
    EXPECT_FALSE(document->documentState() & Document::inConflict);
    runLoop().runUntilIdle();
    EXPECT_EQ(told.size(), c.dirty ? 1u : 0u);
  }
}

// The document writes over its file only what it knows of: another program's version that no
// report has brought yet (a sync tool's write just before an autosave) is kept beside the file
// first, under the first free name; the same bytes written again are nothing to keep.
TEST_F(DocumentTest, ASaveKeepsAnotherProgramsVersionItHasNotHeardOfBeforeWritingOverIt) {
  struct Case {
    const char* name;
    std::string theirs;
    bool nameTaken;       // a file named "<name> (other version)" is there already
    const char* keptAs;   // none: nothing to keep
  };
  for (const Case& c : {Case{"other bytes", "theirs", false, "other bytes (other version).vli"},
                        Case{"name taken", "theirs", true, "name taken (other version) 2.vli"},
                        Case{"the same bytes again", "v1", false, nullptr}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    if (c.nameTaken) write(std::string(c.name) + " (other version).vli", "older");
    auto document = opened(path);
    int told = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kDocumentKeptOtherVersionNotification, document.get(), [&](const Notification&) { ++told; });
    document->model = "mine";
    document->updateChangeCount(Document::ChangeKind::done);
    // Written as sync tools write (beside, then renamed over); the watcher's report is left unread.
    write(std::string(c.name) + ".vli", c.theirs);
    EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
    runLoop().runUntilIdle();
    EXPECT_EQ(readText(path), "mine");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(c.name, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{std::string(c.name) + ".vli"};
    if (c.nameTaken) expected.push_back(std::string(c.name) + " (other version).vli");
    if (c.keptAs) expected.push_back(c.keptAs);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (c.keptAs) EXPECT_EQ(readText(path.parent_path() / c.keptAs), c.theirs);
    if (c.nameTaken) EXPECT_EQ(readText(path.parent_path() / (std::string(c.name) + " (other version).vli")), "older");
    EXPECT_EQ(told, c.keptAs ? 1 : 0);
    // Its own write is nothing to keep the next time.
    document->model = "mine again";
    document->updateChangeCount(Document::ChangeKind::done);
    EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
    runLoop().runUntilIdle();
    EXPECT_EQ(told, c.keptAs ? 1 : 0);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  }
}

// Another program writes the file while a save runs: while the save writes and syncs its own file
// (after it looked at the file), or just after its file went in, before the save is over. Their
// version is never replaced unseen: swapped out, it is kept beside the file; written after, it is
// what the document then loads, having no other changes. Where the file system cannot swap, the
// save looks at the file just before its own goes in, and keeps theirs all the same.
TEST_F(DocumentTest, AnotherProgramsWriteWhileASaveRunsIsNeverReplacedUnseen) {
  struct Case {
    const char* name;
    bool afterTheSwap;     // else while the save writes its own file
    const char* inFile;    // the file once everything is told
    const char* kept;      // "<name> (other version)", none: no such file
    const char* model;     // the document's then
    bool canSwap = true;
  };
  for (const Case& c : {Case{"while the save writes", false, "mine", "theirs", "mine"},
                        Case{"just after the swap", true, "theirs", nullptr, "theirs"},
                        Case{"while the save writes, no swapping", false, "mine", "theirs", "mine", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    const fs::path kept = path.parent_path() / (std::string(c.name) + " (other version).vli");
    auto document = opened(path);
    int told = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kDocumentKeptOtherVersionNotification, document.get(), [&](const Notification&) { ++told; });
    // Written as sync tools write: beside, then renamed over, once.
    auto theirs = std::make_shared<std::atomic<bool>>(false);
    auto writeTheirs = [path, theirs] {
      if (theirs->exchange(true)) return;
      const fs::path beside = path.parent_path() / ".theirs";
      std::ofstream(beside, std::ios::binary) << "theirs";
      fs::rename(beside, path);
    };
    auto calls = FileSystemCalls::system();
    if (c.afterTheSwap) {
      calls.renameExchange = [writeTheirs, swap = calls.renameExchange](const char* a, const char* b) {
        const int result = swap(a, b);
        if (result == 0) writeTheirs();
        return result;
      };
    } else {
      calls.write = [writeTheirs, write = calls.write](int fd, const void* bytes, std::size_t size) {
        writeTheirs();
        return write(fd, bytes, size);
      };
    }
    if (!c.canSwap) {
      calls.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
    }
    document->files.emplace(calls);
    document->model = "mine";
    document->updateChangeCount(Document::ChangeKind::done);
    EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
    ASSERT_TRUE(theirs->load());
    document->files.reset();
    // Kept by the save itself, before it ended.
    if (c.kept && !c.afterTheSwap) ASSERT_TRUE(fs::exists(kept));
    // Told, or (wrongly) taken for the save's own echo and never told. Their write may be reported
    // more than once (by the save and by the watcher): each report loads the file again.
    ASSERT_TRUE(deliverWatcherEventsUntil(
        [&] { return c.kept ? told == 1 : document->loads >= 2; }, &runLoop()));
    runLoop().runUntilIdle();
    EXPECT_EQ(readText(path), c.inFile);
    EXPECT_EQ(fs::exists(kept), c.kept != nullptr);
    if (c.kept) EXPECT_EQ(readText(kept), c.kept);
    EXPECT_EQ(told, c.kept ? 1 : 0);
    EXPECT_EQ(document->model, c.model);
    EXPECT_FALSE(document->hasUnsavedChanges());
    // Nothing is left of the swap beside the file.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind("." + path.filename().string(), 0), 0u) << name;
    }
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  }
}

// A view still editing the document (a stroke under way) ends its edit when the document takes
// what it holds as final: the notice comes first, and the step the view's edit makes in that same
// event counts at once. So another program's change keeps both versions instead of loading theirs
// over the edit, and a close or quitting writes it.
TEST_F(DocumentTest, AnEditEndedOnTheNoticeCountsBeforeTheDocumentActs) {
  struct Case {
    const char* name;
    std::function<void(TextDocument&)> act;
    const char* inFile;
    const char* kept;  // "<name> (other version)", none: no such file
  };
  auto outsideChange = [this](TextDocument& document) {
    write(document.fileURL().filename().string(), "theirs");
    document.presentedItemDidChange();
    EXPECT_TRUE(waitUntil([&] { return document.loads > 1 || fs::exists(document.fileURL().parent_path() /
                                                                          "another program's change (other version).vli"); },
                          &runLoop()));
    EXPECT_EQ(await([&](auto done) { document.close(done); }), true);
  };
  auto close = [this](TextDocument& document) { EXPECT_EQ(await([&](auto done) { document.close(done); }), true); };
  auto quit = [](TextDocument&) { Application::shared().willTerminate(); };
  for (const Case& c : {Case{"another program's change", outsideChange, "ended", "theirs"},
                        Case{"close", close, "ended", nullptr}, Case{"quit", quit, "ended", nullptr}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    const fs::path kept = path.parent_path() / (std::string(c.name) + " (other version).vli");
    auto document = opened(path);
    int notices = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kDocumentWillCommitEditingNotification, document.get(), [&](const Notification&) {
          // The view's gesture ends: its step is registered in this same event.
          if (notices++ == 0) edit(*document, "ended");
        });
    c.act(*document);
    runLoop().runUntilIdle();
    EXPECT_GE(notices, 1);
    EXPECT_EQ(document->model, "ended");
    EXPECT_EQ(document->loads, 1);
    EXPECT_EQ(readText(path), c.inFile);
    EXPECT_EQ(fs::exists(kept), c.kept != nullptr);
    if (c.kept) EXPECT_EQ(readText(kept), c.kept);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  }
}

// A version that cannot be kept (here a file too large to read) is not written over: the save
// fails, says why, and the changes stay.
TEST_F(DocumentTest, AVersionThatCannotBeKeptIsNotWrittenOver) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = openedStaged(path);
  editAndEndEvent(*document, "mine");
  fs::resize_file(path, Document::kMaxFileBytes + 1);  // sparse: no room taken
  EXPECT_EQ(await([&](auto done) { document->save(done); }), false);
  ASSERT_TRUE(document->saveError().has_value());
  EXPECT_EQ(Document::reasonForFailure(*document->saveError()), "File too large");
  EXPECT_EQ(fs::file_size(path), Document::kMaxFileBytes + 1);
  EXPECT_TRUE(document->hasUnsavedChanges());
  // Once it is a version that can be kept, it is, and the save goes through.
  write("Doc.vli", "theirs");
  EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
  EXPECT_EQ(readText(path), "mine");
  EXPECT_EQ(readText(path.parent_path() / "Doc (other version).vli"), "theirs");
}

// A change made while the file another program changed is read for a reload stays: the reload is
// dropped, and the other version is kept beside the file instead.
TEST_F(DocumentTest, AChangeMadeWhileAReloadReadsTheFileStaysAndTheOtherVersionIsKept) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = opened(path);
  int told = 0;
  ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      kDocumentKeptOtherVersionNotification, document.get(), [&](const Notification&) { ++told; });
  write("Doc.vli", "theirs");
  {
    testing::QueueHold hold(*document->fileQueue());
    document->presentedItemDidChange();  // clean: a reload is asked for
    document->model = "mine";
    document->updateChangeCount(Document::ChangeKind::done);
  }
  // Either the version is kept or (wrongly) loaded over the change.
  ASSERT_TRUE(waitUntil([&] { return told == 1 || document->loads > 1; }, &runLoop()));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(document->loads, 1);
  EXPECT_EQ(document->model, "mine");
  EXPECT_TRUE(document->hasUnsavedChanges());
  EXPECT_EQ(readText(path.parent_path() / "Doc (other version).vli"), "theirs");
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  EXPECT_EQ(readText(path), "mine");
}

TEST_F(DocumentTest, OwnSaveIsNotTakenForAnOutsideChangeConcurrent) {
  // Both files exist before either is watched.
  const fs::path oursPath = write("Ours.vli", "v1");
  const fs::path theirsPath = write("Theirs.vli", "v1");
  auto ours = opened(oursPath);
  auto theirs = opened(theirsPath);
  ours->model = "v2";
  ours->updateChangeCount(Document::ChangeKind::done);
  EXPECT_EQ(await([&](auto done) { ours->save(done); }), true);
  // Another process then changes the other document. Reports are handled in order, so once that
  // one has reloaded, our save has been dealt with.
  ASSERT_EQ(runChildProcess({"sh", "-c", "printf changed > \"$0\"", theirs->fileURL().string()}), 0);
  ASSERT_TRUE(waitUntil(
      [&] {
        clock().advance(FileWatcher::kCoalescingDelay);
        return theirs->loads == 2;
      },
      &runLoop()));
  runLoop().runUntilIdle();
  EXPECT_EQ(ours->loads, 1);
  EXPECT_EQ(ours->documentState(), Document::normal);
}

TEST_F(DocumentTest, FailedSaveSetsSavingError) {
  struct Case {
    const char* name;
    bool failContents;
    bool removeFolder;
  };
  for (const Case& c : {Case{"no contents", true, false}, Case{"write fails", false, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string("Sub ") + c.name + "/Doc.vli", "v1");
    auto document = opened(path);
    document->model = "v2";
    document->updateChangeCount(Document::ChangeKind::done);
    document->failContents = c.failContents;
    if (c.removeFolder) fs::remove_all(path.parent_path());
    EXPECT_EQ(await([&](auto done) { document->save(done); }), false);
    EXPECT_TRUE(document->documentState() & Document::savingError);
    EXPECT_TRUE(document->hasUnsavedChanges());
  }
}

// The file holds the state at the save's request, not at its write; what changed in between stays
// unsaved. Writes still queued when the next is asked for (the autosave, then the close) all land,
// in order, and leave the document clean.
TEST_F(DocumentTest, ASaveWritesTheStateAtItsRequestAndChangesMeanwhileStayUnsaved) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = openedStaged(path);
  editAndEndEvent(*document, "v2");

  std::optional<bool> saved;
  {
    testing::QueueHold hold(*document->fileQueue());
    document->save([&](bool ok) { saved = ok; });
    EXPECT_EQ(document->snapshots, 1);
    editAndEndEvent(*document, "v3");
  }
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, &runLoop()));
  EXPECT_EQ(saved, true);
  EXPECT_EQ(readText(path), "v2");
  EXPECT_TRUE(document->hasUnsavedChanges());
  EXPECT_TRUE(document->snapshotsOnMain);
  EXPECT_TRUE(document->encodedOffMain);

  // The autosave (due since "v2") and then the close, both asked for before either is written.
  std::optional<bool> closed;
  {
    testing::QueueHold hold(*document->fileQueue());
    clock().advance(Document::kAutosaveDelay);
    runLoop().runUntilIdle();
    EXPECT_EQ(document->snapshots, 2);
    editAndEndEvent(*document, "v4");
    document->close([&](bool ok) { closed = ok; });
    EXPECT_EQ(document->snapshots, 3);
    EXPECT_EQ(document->encodes, 1);
  }
  ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
  EXPECT_EQ(closed, true);
  EXPECT_EQ(readText(path), "v4");
  EXPECT_EQ(document->encodes, 3);
  EXPECT_FALSE(document->hasUnsavedChanges());
}

// A write that is waited for (saving everything, termination) overtakes the report of an earlier
// write still on its way to the main thread: that report no longer moves the count.
TEST_F(DocumentTest, AWaitedWriteAfterAQueuedOneLeavesTheDocumentClean) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = openedStaged(path);
  editAndEndEvent(*document, "v2");
  std::optional<bool> saved;
  {
    testing::QueueHold hold(*document->fileQueue());
    document->save([&](bool ok) { saved = ok; });
    editAndEndEvent(*document, "v3");
  }
  Document::saveAllOpenDocuments();
  EXPECT_EQ(readText(path), "v3");
  EXPECT_FALSE(document->hasUnsavedChanges());
  ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, &runLoop()));
  EXPECT_EQ(saved, true);
  EXPECT_FALSE(document->hasUnsavedChanges());
  EXPECT_EQ(readText(path), "v3");
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
}

TEST_F(DocumentTest, AFailedSnapshotOrEncodingIsAFailedSave) {
  struct Case {
    const char* name;
    bool failSnapshot;
    bool failEncode;
    int encodes;
  };
  for (const Case& c : {Case{"snapshot", true, false, 0}, Case{"encoding", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    auto document = openedStaged(path);
    editAndEndEvent(*document, "v2");
    document->failSnapshot = c.failSnapshot;
    document->failEncode = c.failEncode;
    log::Capture capture;
    EXPECT_EQ(await([&](auto done) { document->save(done); }), false);
    EXPECT_TRUE(capture.contains("could not save " + path.string() + ": no contents (" +
                                 (c.failSnapshot ? "no model" : "cannot archive") + ")"));
    EXPECT_EQ(document->encodes, c.encodes);
    EXPECT_TRUE(document->documentState() & Document::savingError);
    EXPECT_TRUE(document->hasUnsavedChanges());
    EXPECT_EQ(readText(path), "v1");

    // The next save that works clears the error and the changes.
    document->failSnapshot = document->failEncode = false;
    EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
    EXPECT_FALSE(document->documentState() & Document::savingError);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_EQ(readText(path), "v2");
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  }
}


// Unsaved changes follow the undo history: the document is clean only in the state the file holds
// (or will hold once the writes asked for land), and a new step after undoing past that state
// never passes for it, however many steps it is from the start. Each row ends with a close and
// reads the file back.
TEST_F(DocumentTest, UnsavedChangesFollowTheUndoHistory) {
  struct Row {
    const char* name;
    // e<text>: an edit through the undo manager; b<text>: the setting changed, which is no undo
    // step (updateChangeCount with done); u: undo; r: redo; s: save and wait; x: clear the
    // undo history; h: hold the file queue; a: the autosave delay passes; w: release the hold
    // and wait for the writes; C / D: the document is clean / has unsaved changes.
    std::vector<std::string> steps;
    const char* fileAfterClose;
  };
  const Row rows[] = {
      {"save, undo, edit, close", {"ev2", "s", "C", "u", "D", "ev3", "D"}, "v3"},
      {"save, undo, redo", {"ev2", "s", "u", "D", "r", "C"}, "v2"},
      {"save, edit, undo", {"ev2", "s", "ev3", "D", "ev4", "u", "D", "u", "C"}, "v2"},
      {"undo and edit while the autosave's write is queued",
       {"ev2", "h", "a", "u", "D", "ev3", "D", "w", "D", "a", "C"},
       "v3"},
      {"clear the history after an edit", {"ev2", "x", "D", "a", "C", "ev3", "x", "D"}, "v3"},
      {"undo past the open state, then edit", {"ev2", "s", "u", "u", "ev3", "D"}, "v3"},
      {"a change outside the history, then undo and redo",
       {"ev2", "s", "bX", "D", "u", "D", "r", "D", "s", "C", "u", "D", "r", "C"},
       "v2X"},
      {"a change outside the history after the autosave, then undo before the next",
       {"ev2", "a", "C", "bX", "u", "D"},
       "v1X"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = write(std::string(row.name) + ".vli", "v1");
    auto document = openedStaged(path);
    std::optional<testing::QueueHold> hold;
    for (const std::string& step : row.steps) {
      SCOPED_TRACE(step);
      switch (step[0]) {
        case 'e':
          editAndEndEvent(*document, step.substr(1));
          break;
        case 'b':
          document->setting = step.substr(1);
          document->updateChangeCount(Document::ChangeKind::done);
          break;
        case 'u':
          document->undoManager()->undo();
          break;
        case 'r':
          document->undoManager()->redo();
          break;
        case 's':
          EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
          break;
        case 'x':
          document->undoManager()->removeAllActions();
          break;
        case 'h':
          hold.emplace(*document->fileQueue());
          break;
        case 'a': {
          clock().advance(Document::kAutosaveDelay);
          runLoop().runUntilIdle();
          if (!hold) {
            // Whatever the autosave asked for has been written and reported.
            document->fileQueue()->sync([] {});
            runLoop().runUntilIdle();
          }
          break;
        }
        case 'w':
          hold.reset();
          document->fileQueue()->sync([] {});
          runLoop().runUntilIdle();
          break;
        case 'C':
          EXPECT_FALSE(document->hasUnsavedChanges());
          break;
        case 'D':
          EXPECT_TRUE(document->hasUnsavedChanges());
          break;
      }
    }
    hold.reset();
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(readText(path), row.fileAfterClose);
    EXPECT_TRUE(document->documentState() & Document::closed);
  }
}

// A document that fails to write stays open with its changes: its close says false, its error
// says why, the autosave tries again after its delay, and once the cause is gone a save or a
// close writes it all. Cleared changes close without writing. Nothing is ever written half.
TEST_F(DocumentTest, AFailingWriteKeepsTheDocumentOpenAndIsTriedAgain) {
  struct Case {
    const char* name;
    // Makes the writes of the document at the path fail; mends the cause.
    std::function<void(StagedTextDocument&, const fs::path&)> breakIt, mendIt;
    const char* reason;
  };
  const Error full{kFileErrorDomain, ENOSPC, "Cannot write: No space left on device", nullptr};
  const Case cases[] = {
      {"injected on the file queue", [&](StagedTextDocument& d, const fs::path&) { d.failWith = full; },
       [](StagedTextDocument& d, const fs::path&) { d.failWith.reset(); }, "No space left on device"},
      // For real, also as root: the file's folder is a plain file (as when it was moved there).
      {"its folder a plain file",
       [&](StagedTextDocument& d, const fs::path&) { d.presentedItemDidMove(write("Plain") / "Doc.vli"); },
       [](StagedTextDocument& d, const fs::path& path) { d.presentedItemDidMove(path); }, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + "/Doc.vli", "v1");
    auto document = openedStaged(path);
    std::vector<int> failures;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kDocumentSaveDidFailNotification, document.get(),
        [&](const Notification&) { failures.push_back(document->failedSavesInARow()); });
    editAndEndEvent(*document, "v2");
    c.breakIt(*document, path);

    // The close fails and leaves the document open, unsaved, with the reason.
    EXPECT_EQ(await([&](auto done) { document->close(done); }), false);
    EXPECT_FALSE(document->documentState() & Document::closed);
    EXPECT_TRUE(document->documentState() & Document::savingError);
    EXPECT_TRUE(document->hasUnsavedChanges());
    ASSERT_TRUE(document->saveError().has_value());
    EXPECT_EQ(Document::reasonForFailure(*document->saveError()), c.reason);
    EXPECT_EQ(failures, std::vector<int>{1});

    // The autosave tries again after its delay, and fails again.
    clock().advance(Document::kAutosaveDelay - 1ms);
    runLoop().runUntilIdle();
    EXPECT_EQ(failures.size(), 1u);
    clock().advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 2; }, &runLoop()));
    EXPECT_EQ(failures, (std::vector<int>{1, 2}));

    // Once the cause is gone, the next autosave writes it and the error ends.
    c.mendIt(*document, path);
    clock().advance(Document::kAutosaveDelay);
    ASSERT_TRUE(waitUntil([&] { return !document->hasUnsavedChanges(); }, &runLoop()));
    EXPECT_FALSE(document->saveError().has_value());
    EXPECT_EQ(document->failedSavesInARow(), 0);
    EXPECT_FALSE(document->documentState() & Document::savingError);
    EXPECT_EQ(readText(path), "v2");

    // Failing again, then the changes cleared: the close writes nothing and closes.
    editAndEndEvent(*document, "v3");
    c.breakIt(*document, path);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), false);
    document->updateChangeCount(Document::ChangeKind::cleared);
    c.mendIt(*document, path);
    const int encodes = document->encodes;
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(document->encodes, encodes);
    EXPECT_TRUE(document->documentState() & Document::closed);
    // Nothing half-written is left beside the file.
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".Doc.vli", 0), std::string::npos) << entry.path();
  }
}

// For real, a folder the document may not write into: only where permissions bind (not as root).
TEST_F(DocumentTest, AReadOnlyFolderFailsTheCloseUntilItIsWritable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path path = write("Locked/Doc.vli", "v1");
  auto document = openedStaged(path);
  editAndEndEvent(*document, "v2");
  fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(await([&](auto done) { document->close(done); }), false);
  ASSERT_TRUE(document->saveError().has_value());
  EXPECT_EQ(Document::reasonForFailure(*document->saveError()), "Permission denied");
  EXPECT_EQ(readText(path), "v1");
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
  EXPECT_EQ(readText(path), "v2");
}

// Quitting writes what is unsaved and waits for it. What cannot go to its file (it cannot be
// written, or it went and its copy failed) goes to the recovery folder, and where nothing under the
// data root takes it, to the temporary recovery folder outside it; the log (and so standard
// error) names the document with where its changes are (and, for the temporary recovery folder in
// a TMPDIR of its own, which launch finds it), or says that they are lost when no place takes
// them; the quit goes on.
TEST_F(DocumentTest, QuittingKeepsWhatCannotBeWrittenInTheRecoveryFolderAndSaysWhere) {
  struct Case {
    const char* name;
    bool fileWritable;
    bool fileGone;
    bool recoveryWritable;
    bool temporaryWritable;
    const char* line;  // after the document's name; none: no line
    // TMPDIR unset: the temporary recovery folder lies in /tmp, where every launch looks, rather
    // than in the test's own TMPDIR, where only a launch with that TMPDIR does.
    bool inSharedTemporary = false;
  };
  const std::string folder = Document::recoveryFolder().string();
  for (const Case& c :
       {Case{"written", true, false, true, true, nullptr},
        Case{"kept", false, false, true, true,
             "\" could not be saved: Not a directory. Its unsaved changes are kept in {folder}/{name} (recovered).vli"},
        Case{"kept outside", false, false, false, true,
             "\" could not be saved: Not a directory. Its unsaved changes are kept in {temporary}/{name} "
             "(recovered).vli{outside}"},
        Case{"kept outside in the shared temporary folder", false, false, false, true,
             "\" could not be saved: Not a directory. Its unsaved changes are kept in {temporary}/{name} "
             "(recovered).vli{outside}",
             true},
        Case{"lost", false, false, false, false,
             "\" could not be saved: Not a directory. Its unsaved changes could not be kept either: not in {folder} "
             "(Not a directory), nor in {temporary} (Not a directory). They are lost."},
        Case{"gone", true, true, true, true,
             "\" is gone. Its unsaved changes are kept in {folder}/{name} (recovered).vli"},
        Case{"gone on a full disk", true, true, false, true,
             "\" is gone. Its unsaved changes are kept in {temporary}/{name} (recovered).vli{outside}"},
        Case{"gone from everywhere", true, true, false, false,
             "\" is gone. Its unsaved changes could not be kept: not in {folder} (Not a directory), nor in "
             "{temporary} (Not a directory). They are lost."}}) {
    SCOPED_TRACE(c.name);
    std::optional<testing::ScopedEnv> shared;
    if (c.inSharedTemporary) shared.emplace("TMPDIR", nullptr);
    const std::string temporary = Document::temporaryRecoveryFolder().string();
    const std::string outside =
        ", in the system's temporary folder, which a restart may empty: the next launch " +
        (c.inSharedTemporary ? std::string()
                             : "with TMPDIR set to " + Document::temporaryRecoveryFolder().parent_path().string() + " ") +
        "brings them into the library.";
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    auto document = openedStaged(path);
    editAndEndEvent(*document, "v2");
    // The copy made when the file went fails; the folder takes it again before the quit.
    if (!c.recoveryWritable || c.fileGone) write(fs::relative(Document::recoveryFolder(), dataRoot()).string());
    // Nothing in the system's temporary folder can be made: it is a plain file (a plain file at the
    // folder's own name only sends the copy to a sibling of its own).
    const fs::path systemTemporary = Document::temporaryRecoveryFolder().parent_path();
    if (!c.temporaryWritable) {
      fs::remove_all(systemTemporary);
      write(fs::relative(systemTemporary, dataRoot()).string());
    }
    if (c.fileGone) {
      fs::remove(path);
      ASSERT_TRUE(deliverWatcherEventsUntil([&] { return document->keptChangesFailed(); }, &runLoop()));
      if (c.recoveryWritable) fs::remove(Document::recoveryFolder());
    }
    if (!c.fileWritable) document->presentedItemDidMove(write(std::string("Plain ") + c.name) / path.filename());
    log::Capture capture;
    Application::shared().willTerminate();
    // What it says of the document's changes (the lines on what it waits for, which show only
    // when a write has not landed yet, are notices).
    std::vector<std::string> lines;
    for (const log::Line& line : capture.lines()) {
      if (line.stream == log::Stream::system && line.level == log::kLevelError &&
          line.text.find("\"" + std::string(c.name) + "\" ") != std::string::npos)
        lines.push_back(line.text);
    }
    const fs::path kept = (c.recoveryWritable ? Document::recoveryFolder() : Document::temporaryRecoveryFolder()) /
                          (std::string(c.name) + " (recovered).vli");
    if (!c.line) {
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_EQ(readText(path), "v2");
    } else {
      std::string expected = std::string(c.fileGone ? "The file of \"" : "The document \"") + c.name + c.line;
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{folder}", folder},
                                       {"{temporary}", temporary}, {"{outside}", outside}, {"{name}", c.name}}) {
        for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key)) expected.replace(at, key.size(), value);
      }
      EXPECT_EQ(lines, std::vector<std::string>{expected});
      EXPECT_EQ(fs::exists(kept), c.recoveryWritable || c.temporaryWritable);
      if (c.recoveryWritable || c.temporaryWritable) EXPECT_EQ(readText(kept), "v2");
      if (!c.fileGone) EXPECT_EQ(readText(path), "v1");
    }
    std::error_code ignored;
    fs::remove_all(Document::recoveryFolder(), ignored);
    fs::remove_all(Document::temporaryRecoveryFolder(), ignored);
    if (!c.temporaryWritable) {
      fs::remove(systemTemporary);
      fs::create_directories(systemTemporary);
    }
  }
}

// Quitting while the writes to the files do not end (a network share that stopped answering,
// here file queues held) or end only late with a failure: the writes of all documents share one
// bound, and the copies that follow get a bound of their own from when they start, on their own
// queue, so a copy to a healthy disk lands whatever the write took; a copy that hangs too gets
// another, outside the data root, with a bound of its own again. Standard error says what is
// waited for and for how long, and, for each document, where its changes are, or how long their
// copies were waited for when none landed.
TEST_F(DocumentTest, QuittingGivesTheCopiesTheirOwnTimeAfterWritesThatHung) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::string> documents;
    // The write ends, failing, once this much of its bound has passed; none: it never ends.
    std::optional<Duration> writeFailsAfter;
    bool copyLands;  // within its bound (else it is still on its way at the bound)
    std::vector<std::string> waits;
    const char* said;  // after "The document \"<name>\" could not be saved: "
    bool skipsFile = false;  // a person chose not to wait for the file (skipFileWhenQuitting)
    // The document's own way of keeping changes is used: only when its write ended. One that did
    // not end stopped answering, and the document's own place may be on the same disk.
    bool ownWay = false;
    // When the copy hangs: the one that follows it into the temporary recovery folder lands
    // within its bound.
    bool rescueLands = false;
  };
  const Case cases[] = {
      {"a write that hangs", {"Hung"}, std::nullopt, true,
       {"Waiting up to 20 seconds for \"Hung\" to be written to its file",
        "Waiting up to 20 seconds for \"Hung\" to be written to a copy"},
       "writing it did not end within 20 seconds. Its unsaved changes are kept in {kept}"},
      {"a write that fails late", {"Late"}, Duration{18s}, true,
       {"Waiting up to 20 seconds for \"Late\" to be written to its file",
        "Waiting up to 20 seconds for \"Late\" to be written to a copy"},
       "Input/output error. Its unsaved changes are kept in {kept}", false, true},
      {"several writes that hang", {"One", "Two", "Three"}, std::nullopt, true,
       {"Waiting up to 20 seconds for \"One\", \"Two\" and \"Three\" to be written to their files",
        "Waiting up to 20 seconds for \"One\", \"Two\" and \"Three\" to be written to copies"},
       "writing it did not end within 20 seconds. Its unsaved changes are kept in {kept}"},
      {"a copy that hangs too", {"Stuck"}, std::nullopt, false,
       {"Waiting up to 20 seconds for \"Stuck\" to be written to its file",
        "Waiting up to 20 seconds for \"Stuck\" to be written to a copy",
        "Waiting up to 20 seconds for \"Stuck\" to be written to another copy"},
       "writing it did not end within 20 seconds. Its unsaved changes are kept in {kept outside}, in the system's "
       "temporary folder, which a restart may empty: the next launch with TMPDIR set to {temporary} brings them "
       "into the library.",
       false, false, true},
      {"every copy that hangs", {"Mired", "Sunk"}, std::nullopt, false,
       {"Waiting up to 20 seconds for \"Mired\" and \"Sunk\" to be written to their files",
        "Waiting up to 20 seconds for \"Mired\" and \"Sunk\" to be written to copies",
        "Waiting up to 20 seconds for \"Mired\" and \"Sunk\" to be written to other copies"},
       "writing it did not end within 20 seconds. Its unsaved changes were still being written to copies after 20 "
       "seconds and may be lost."},
      {"a write not waited for", {"Skipped"}, std::nullopt, true,
       {"Waiting up to 20 seconds for \"Skipped\" to be written to a copy"},
       "quitting did not wait for it to be written. Its unsaved changes are kept in {kept}", true},
  };
  const fs::path folder = Document::recoveryFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copies wait at their last step, their rename into the recovery folder, until let go.
    std::promise<void> letCopiesGo;
    std::shared_future<void> copiesMayGo = letCopiesGo.get_future().share();
    FileSystemCalls calls = FileSystemCalls::system();
    calls.renameNoReplace = [copiesMayGo, folder](const char* from, const char* to) {
      if (fs::path(to).parent_path() == folder) copiesMayGo.wait();
      return FileSystemCalls::system().renameNoReplace(from, to);
    };
    // The file system answers the write to the file, when it does, with an error.
    calls.renameExchange = [](const char*, const char*) {
      errno = EIO;
      return -1;
    };
    std::vector<std::shared_ptr<TextDocument>> documents;
    std::vector<std::unique_ptr<testing::QueueHold>> holds;
    // The copies into the temporary recovery folder wait until let go.
    std::optional<testing::QueueHold> rescuesHeld;
    rescuesHeld.emplace(*Document::temporaryCopyQueue());
    for (const std::string& name : c.documents) {
      auto document = opened(write(name + ".vli", "v1"));
      document->files.emplace(calls);
      document->model = "v2 " + name;
      document->updateChangeCount(Document::ChangeKind::done);
      holds.push_back(std::make_unique<testing::QueueHold>(*document->fileQueue()));
      if (c.skipsFile) document->skipFileWhenQuitting();
      documents.push_back(std::move(document));
    }
    log::Capture capture;
    const auto waits = testing::quitAnsweringWaits([] { Application::shared().willTerminate(); },
                                                   [&](const std::string& line) {
                                                     if (testing::waitsForFiles(line)) {
                                                       if (!c.writeFailsAfter) {
                                                         clock().advance(Document::kQuitWaitLimit);
                                                         return;
                                                       }
                                                       clock().advance(*c.writeFailsAfter);
                                                       for (auto& hold : holds) hold->release();
                                                       return;
                                                     }
                                                     if (line.ends_with("other copies") ||
                                                         line.ends_with("another copy")) {
                                                       if (!c.rescueLands) {
                                                         clock().advance(Document::kQuitWaitLimit);
                                                         return;
                                                       }
                                                       clock().advance(Document::kQuitWaitLimit - 1s);
                                                       rescuesHeld->release();
                                                       return;
                                                     }
                                                     if (!c.copyLands) {
                                                       clock().advance(Document::kQuitWaitLimit);
                                                       return;
                                                     }
                                                     // The copies take nearly all of their own time.
                                                     clock().advance(Document::kQuitWaitLimit - 1s);
                                                     letCopiesGo.set_value();
                                                   },
                                                   [&] { clock().advance(2 * Document::kQuitWaitLimit); });
    EXPECT_EQ(waits, c.waits);
    for (const auto& document : documents) {
      const std::string name = document->localizedName();
      const fs::path kept = folder / (name + " (recovered).vli");
      const fs::path keptOutside = Document::temporaryRecoveryFolder() / (name + " (recovered).vli");
      std::string said = "The document \"" + name + "\" could not be saved: " + c.said;
      if (const auto at = said.find("{kept}"); at != std::string::npos) said.replace(at, 6, kept.string());
      if (const auto at = said.find("{kept outside}"); at != std::string::npos)
        said.replace(at, 14, keptOutside.string());
      if (const auto at = said.find("{temporary}"); at != std::string::npos)
        said.replace(at, 11, keptOutside.parent_path().parent_path().string());
      EXPECT_TRUE(capture.contains(said)) << ::testing::PrintToString(capture.texts(log::Stream::system));
      if (!c.skipsFile) {
        ASSERT_TRUE(document->saveError().has_value());
        EXPECT_EQ(document->saveError()->code, c.writeFailsAfter ? long{EIO} : long{kDocumentWriteDidNotEnd});
      }
      if (c.copyLands) EXPECT_EQ(readText(kept), "v2 " + name);
      if (c.rescueLands) EXPECT_EQ(readText(keptOutside), "v2 " + name);
      EXPECT_EQ(document->ownCopies, c.ownWay ? 1 : 0);
    }
    if (!c.copyLands) letCopiesGo.set_value();
    holds.clear();
    rescuesHeld.reset();
    for (const auto& document : documents) {
      ASSERT_TRUE(waitUntil([&] { return !document->isKeepingChanges(); }, &runLoop()));
      document->fileQueue()->sync([] {});
      document->updateChangeCount(Document::ChangeKind::cleared);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(Document::temporaryRecoveryFolder(), ignored);
  }
}

// A copy into the document's own place (its library) that hangs, begun when its file went or by
// quitting after its write failed: quitting waits for it the copies' time, then writes another into
// the recovery folder, with a bound of its own, and says where the changes are. Where that folder
// cannot take them either, the temporary recovery folder outside the data root does; where that
// copy hangs too for half of its bound (the data root's disk stopped answering as a whole), the
// temporary recovery folder gets one as well, in the time left.
TEST_F(DocumentTest, QuittingKeepsElsewhereWhatACopyThatHangsDidNotTake) {
  using namespace std::chrono_literals;
  // How the recovery folder answers the copy that follows the one that hangs.
  enum class Recovery { takes, full, fullAndOutsideSlow, hangs };
  struct Case {
    const char* name;
    bool fileGone;  // before quitting; else its write fails while quitting
    Recovery recovery;
  };
  const Case cases[] = {
      {"Gone", true, Recovery::takes},
      {"Unwritable", false, Recovery::takes},
      {"Gone on a full disk", true, Recovery::full},
      {"Gone on a full disk, slow outside", true, Recovery::fullAndOutsideSlow},
      {"Gone from a disk that stopped", true, Recovery::hangs},
  };
  const fs::path folder = Document::recoveryFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // The copy into the recovery folder waits at its rename until let go.
    std::promise<void> letRescueGo;
    std::shared_future<void> rescueMayGo = letRescueGo.get_future().share();
    std::once_flag rescueLetGo;
    auto releaseRescue = [&] { std::call_once(rescueLetGo, [&] { letRescueGo.set_value(); }); };
    FileSystemCalls calls = FileSystemCalls::system();
    calls.renameNoReplace = [rescueMayGo, folder](const char* from, const char* to) {
      if (fs::path(to).parent_path() == folder) rescueMayGo.wait();
      return FileSystemCalls::system().renameNoReplace(from, to);
    };
    const fs::path path = write(name + ".vli", "v1");
    auto document = opened(path);
    document->files.emplace(calls);
    document->library = dataRoot() / "Library Documents";
    testing::QueueHold libraryHung(*document->libraryQueue);
    testing::QueueHold outsideHeld(*Document::temporaryCopyQueue());
    if (c.recovery == Recovery::full || c.recovery == Recovery::fullAndOutsideSlow)
      write(fs::relative(folder, dataRoot()).string());
    document->model = "v2 " + name;
    document->updateChangeCount(Document::ChangeKind::done);
    if (c.fileGone) {
      fs::remove(path);
      ASSERT_TRUE(deliverWatcherEventsUntil([&] { return document->isKeepingChanges(); }, &runLoop()));
    } else {
      document->presentedItemDidMove(write("Plain " + name) / path.filename());
    }
    log::Capture capture;
    const fs::path keptOutside = Document::temporaryRecoveryFolder() / (name + " (recovered).vli");
    // Each answer checks that what the line waits for is under way; when it is not, nothing but
    // the bound the line says would end the wait, so that bound passes at once: the fault fails
    // the checks below in seconds instead of at the hang guard.
    const auto answer = [&](const std::string& line) {
      const auto bound = std::chrono::seconds(std::stoi(line.substr(std::string("Waiting up to ").size())));
      const auto notUnderWay = [&](const char* what) {
        ADD_FAILURE() << what << " (" << line << ")";
        clock().advance(bound);
      };
      // The copy outside the data root, held so far, is let go: it lands before its queue is free.
      const auto landsOutside = [&] {
        outsideHeld.release();
        Document::temporaryCopyQueue()->sync([] {});
        return fs::exists(keptOutside);
      };
      // Its write fails by itself.
      if (testing::waitsForFiles(line)) return;
      if (line.ends_with("another copy")) {
        // The copy that hung was the document's own: the next goes to the recovery folder.
        if (document->ownCopies != 1) return notUnderWay("the rescue went to the document's own place again");
        if (c.recovery == Recovery::hangs || c.recovery == Recovery::fullAndOutsideSlow) {
          // The bound it says passes.
          clock().advance(bound);
          return;
        }
        clock().advance(Document::kQuitWaitLimit / 2 - 1s);
        // The full recovery folder sends its copy outside once its write there has failed, which
        // the line does not wait for: let go, it ends the wait when it lands.
        if (c.recovery == Recovery::takes) {
          releaseRescue();
        } else {
          outsideHeld.release();
        }
        return;
      }
      if (line.ends_with("outside the data root")) {
        // Counted, it is queued: quitting starts it itself, or the copy that failed queued it under
        // the lock of the count.
        if (!landsOutside()) notUnderWay("no copy outside the data root is under way");
        return;
      }
      clock().advance(Document::kQuitWaitLimit);
    };
    const auto waits = testing::quitAnsweringWaits([] { Application::shared().willTerminate(); }, answer,
                                                   [&] { clock().advance(2 * Document::kQuitWaitLimit); });
    std::vector<std::string> copyWaits;
    for (const auto& line : waits) {
      if (!testing::waitsForFiles(line)) copyWaits.push_back(line);
    }
    std::vector<std::string> expectedWaits{
        "Waiting up to 20 seconds for \"" + name + "\" to be written to a copy",
        "Waiting up to 10 seconds for \"" + name + "\" to be written to another copy"};
    if (c.recovery == Recovery::hangs || c.recovery == Recovery::fullAndOutsideSlow)
      expectedWaits.push_back("Waiting up to 10 seconds for \"" + name +
                              "\" to be written to a copy outside the data root");
    EXPECT_EQ(copyWaits, expectedWaits);
    const bool inFolder = c.recovery == Recovery::takes;
    const fs::path kept = (inFolder ? folder : Document::temporaryRecoveryFolder()) / (name + " (recovered).vli");
    const std::string said =
        (c.fileGone ? "The file of \"" + name + "\" is gone."
                    : "The document \"" + name + "\" could not be saved: Not a directory.") +
        " Its unsaved changes are kept in " + kept.string() +
        (inFolder ? ""
                  : ", in the system's temporary folder, which a restart may empty: the next launch with TMPDIR set "
                    "to " + kept.parent_path().parent_path().string() + " brings them into the library.");
    EXPECT_TRUE(capture.contains(said)) << ::testing::PrintToString(capture.texts(log::Stream::system));
    EXPECT_EQ(readText(kept), "v2 " + name);
    EXPECT_EQ(document->ownCopies, 1);

    releaseRescue();
    libraryHung.release();
    outsideHeld.release();
    ASSERT_TRUE(waitUntil([&] { return !document->isKeepingChanges(); }, &runLoop()));
    // One copy outside: the one on its way there already was not doubled.
    EXPECT_FALSE(fs::exists(Document::temporaryRecoveryFolder() / (name + " (recovered) 2.vli")));
    document->fileQueue()->sync([] {});
    document->updateChangeCount(Document::ChangeKind::cleared);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(Document::temporaryRecoveryFolder(), ignored);
  }
}

// A write to the file that outlives quitting's wait for it (a large document on a slow disk) and
// lands while the copies that followed it are still on their way: what quitting says at its end is
// that the file holds the changes, not that they may be lost.
TEST_F(DocumentTest, QuittingSaysAWriteThatLandedLateHoldsTheChanges) {
  const fs::path folder = Document::recoveryFolder();
  std::promise<void> letCopyGo;
  std::shared_future<void> copyMayGo = letCopyGo.get_future().share();
  FileSystemCalls calls = FileSystemCalls::system();
  calls.renameNoReplace = [copyMayGo, folder](const char* from, const char* to) {
    if (fs::path(to).parent_path() == folder) copyMayGo.wait();
    return FileSystemCalls::system().renameNoReplace(from, to);
  };
  const fs::path path = write("Large.vli", "v1");
  auto document = opened(path);
  document->files.emplace(calls);
  auto fileHung = std::make_unique<testing::QueueHold>(*document->fileQueue());
  testing::QueueHold outsideHeld(*Document::temporaryCopyQueue());
  document->model = "v2";
  document->updateChangeCount(Document::ChangeKind::done);
  log::Capture capture;
  const auto waits = testing::quitAnsweringWaits(
      [] { Application::shared().willTerminate(); },
      [&](const std::string& line) {
        if (line.ends_with("to be written to a copy")) {
          // The disk answers again: the write to the file lands while the copy is waited for.
          fileHung.reset();
          document->fileQueue()->sync([] {});
        }
        clock().advance(Document::kQuitWaitLimit);
      },
      [&] { clock().advance(2 * Document::kQuitWaitLimit); });
  EXPECT_EQ(waits.size(), 3u) << ::testing::PrintToString(waits);
  EXPECT_EQ(readText(path), "v2");
  const auto lines = capture.texts(log::Stream::system);
  EXPECT_TRUE(capture.contains(
      "The document \"Large\" was written to its file in the end, after quitting had stopped waiting for it."))
      << ::testing::PrintToString(lines);
  for (const auto& line : lines) EXPECT_EQ(line.find("may be lost"), std::string::npos) << line;
  letCopyGo.set_value();
  outsideHeld.release();
  ASSERT_TRUE(waitUntil([&] { return !document->isKeepingChanges(); }, &runLoop()));
  document->updateChangeCount(Document::ChangeKind::cleared);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove_all(Document::temporaryRecoveryFolder(), ignored);
}

// The last place for unsaved changes lies in the system's temporary folder ($TMPDIR when absolute,
// else /tmp), named for this user and this data root however its path is written, so that a launch
// on another data root finds another folder.
TEST_F(DocumentTest, TheTemporaryRecoveryFolderIsThisUsersAndThisDataRootsOwn) {
  const fs::path root = dataRoot();
  const std::string prefix = "velto-recovered-" + std::to_string(::geteuid()) + "-";
  struct Case {
    const char* name;
    const char* temporary;  // $TMPDIR; none: unset
    fs::path veltoHome;
    fs::path parent;
    bool sameAsThisRoot;
  };
  const Case cases[] = {
      {"the temporary folder set", "/var/tmp", root, "/var/tmp", true},
      {"none set", nullptr, root, "/tmp", true},
      {"a relative one set", "tmp", root, "/tmp", true},
      {"the data root with a closing slash", "/var/tmp", root.string() + "/", "/var/tmp", true},
      {"the data root through its own folder", "/var/tmp", root / "." / "Documents" / "..", "/var/tmp", true},
      {"another data root", "/var/tmp", root / "Other", "/var/tmp", false},
  };
  std::string thisRoots;
  {
    testing::ScopedEnv temporary("TMPDIR", "/var/tmp");
    thisRoots = Document::temporaryRecoveryFolder().filename().string();
  }
  EXPECT_EQ(thisRoots.rfind(prefix, 0), 0u) << thisRoots;
  EXPECT_EQ(thisRoots.size(), prefix.size() + 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv temporary("TMPDIR", c.temporary);
    testing::ScopedEnv home("VELTO_HOME", c.veltoHome.c_str());
    const fs::path folder = Document::temporaryRecoveryFolder();
    EXPECT_EQ(folder.parent_path(), c.parent);
    EXPECT_EQ(folder.filename() == thisRoots, c.sameAsThisRoot) << folder;
  }
}

// At launch, what an earlier quitting kept outside the data root goes into the recovery folder
// (under a free name), from which the library takes it: only the documents among the regular files
// of this data root's own folder, and only once.
TEST_F(DocumentTest, ALaunchBringsInTheDocumentsKeptOutsideThisDataRoot) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const fs::path outside = Document::temporaryRecoveryFolder();
  auto folder = PrivateFolder::open(outside, true);
  ASSERT_TRUE(folder.ok());
  const auto bytes = [](const std::string& text) { return Data(text.begin(), text.end()); };
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"Kept (recovered).vli", "kept"},
                                   {"Other (recovered).vli", "other"}, {"Notes.txt", "not a document"},
                                   {".Kept (recovered).vli.1-0", "cut short"}}) {
    std::ofstream(outside / name) << text;
  }
  fs::create_directory(outside / "Folder.vli");
  fs::create_symlink(write("Elsewhere.vli", "not kept by quitting"), outside / "Link.vli");
  // What another data root's quitting kept is that root's.
  fs::path theirs;
  {
    testing::ScopedEnv otherRoot("VELTO_HOME", (dataRoot() / "Other root").c_str());
    theirs = Document::temporaryRecoveryFolder();
    auto theirFolder = PrivateFolder::open(theirs, true);
    ASSERT_TRUE(theirFolder.ok());
    ASSERT_TRUE(theirFolder->writeToFreeName("Theirs (recovered).vli", bytes("theirs")).ok());
  }
  ASSERT_NE(theirs, outside);
  const fs::path recovered = Document::recoveryFolder();
  write(fs::relative(recovered / "Kept (recovered).vli", dataRoot()).string(), "kept earlier");

  log::Capture capture;
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument),
            (std::vector<fs::path>{recovered / "Kept (recovered) 2.vli", recovered / "Other (recovered).vli"}));
  EXPECT_EQ(readText(recovered / "Kept (recovered) 2.vli"), "kept");
  EXPECT_EQ(readText(recovered / "Kept (recovered).vli"), "kept earlier");
  EXPECT_EQ(readText(recovered / "Other (recovered).vli"), "other");
  EXPECT_TRUE(capture.contains("Brought " + (outside / "Kept (recovered).vli").string() + " into " +
                               (recovered / "Kept (recovered) 2.vli").string()));
  auto left = FileManager::defaultManager().contentsOfDirectory(outside, false);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, (std::vector<fs::path>{outside / ".Kept (recovered).vli.1-0", outside / "Folder.vli",
                                          outside / "Link.vli", outside / "Notes.txt"}));
  EXPECT_EQ(readText(theirs / "Theirs (recovered).vli"), "theirs");
  EXPECT_FALSE(fs::exists(recovered / "Theirs (recovered).vli"));
  EXPECT_FALSE(fs::exists(recovered / "Link.vli"));
  // Once: the next launch finds nothing more; the folder goes once nothing is left in it.
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(outside));
  for (const auto& item : *left) fs::remove(item);
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(outside));
}

// What a launch cannot bring in stays where it is, and standard error says why: the recovery folder
// cannot take it (it is tried again at the next launch), or the folder outside is not private, so
// that what lies in it may not be what quitting kept.
TEST_F(DocumentTest, ALaunchLeavesWhatItCannotBringInOrTrust) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string said;
  };
  const fs::path recovered = Document::recoveryFolder();
  const fs::path outside = Document::temporaryRecoveryFolder();
  const Case cases[] = {
      {"the recovery folder cannot take it", [&] { write(fs::relative(recovered, dataRoot()).string()); },
       "Could not bring " + (outside / "Kept (recovered).vli").string() + " into " + recovered.string() +
           ": Not a directory. It stays there."},
      {"others may enter the folder",
       [&] { fs::permissions(outside, fs::perms::others_exec, fs::perm_options::add); },
       "Left what may be kept in " + outside.string() + ": " + outside.string() +
           " is not a private folder: other users may enter it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto folder = PrivateFolder::open(outside, true);
      ASSERT_TRUE(folder.ok());
      ASSERT_TRUE(folder->writeToFreeName("Kept (recovered).vli", Data{'k'}).ok());
    }
    c.spoil();
    log::Capture capture;
    EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
    EXPECT_EQ(readText(outside / "Kept (recovered).vli"), "k");
    EXPECT_TRUE(capture.contains(c.said))
        << ::testing::PrintToString(capture.texts(log::Stream::system));
    std::error_code ignored;
    fs::remove_all(outside, ignored);
    fs::remove_all(recovered, ignored);
  }
}

// At launch, the marked temporary of a copy into the temporary recovery folder that hung or was
// killed before it took its name comes into the recovery folder, under the name it was for, once
// the run that wrote it has ended and its bytes are a whole document; one cut short goes. One whose
// writer still runs (another process of this program, or this run), and hidden items without the
// program's mark, stay as they are. An earlier run with this process's id (in a sandbox with its
// own pid namespace every run has it) is no running writer. One whose name an older build cut
// short, extension and all, stays when it holds a whole document.
TEST_F(DocumentTest, ALaunchBringsInTheWholeTemporariesOfCopiesWhoseRunEnded) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const auto isWhole = [](const fs::path&, const Data& bytes) {
    return std::string(bytes.begin(), bytes.end()).rfind("whole", 0) == 0;
  };
  // Writers of this program: one that still runs, and one that has ended.
  testing::RunningChild running;
  testing::RunningChild ended;
  ended.end();
  const fs::path outside = Document::temporaryRecoveryFolder();
  ASSERT_TRUE(PrivateFolder::open(outside, true).ok());
  const auto mark = [](pid_t process, const char* random) {
    return ".velto-" + std::to_string(process) + "-" + random;
  };
  const std::string cut(225, 'a');  // a long name, as an older build cut it
  struct Item {
    std::string name;
    std::string text;
  };
  const std::vector<Item> staying{
      {".Live (recovered).vli" + mark(running.pid(), "a1B2c3"), "whole, still written"},
      {".Own (recovered).vli" + temporaryMark(thisRun()) + "d4E5f6", "whole, this run's"},
      {".Rsync (recovered).vli.g7H8i9", "whole, unmarked"},
      {"." + cut + mark(ended.pid(), "p1Q2r3"), "whole, named short"},
  };
  for (const Item& item : staying) std::ofstream(outside / item.name) << item.text;
  std::ofstream(outside / (".Hung (recovered).vli" + mark(ended.pid(), "j1K2l3"))) << "whole hung";
  std::ofstream(outside / (".Cut (recovered).vli" + mark(ended.pid(), "m4N5o6"))) << "cut sho";
  std::ofstream(outside / (".Sandboxed (recovered).vli" + mark(::getpid(), "s1T2u3"))) << "whole, an earlier run's";
  std::ofstream(outside / (".Earlier (recovered).vli" + temporaryMark({::getpid(), thisRun().started + 1}) +
                           "v4W5x6")) << "whole, one more";
  std::ofstream(outside / ("." + cut + mark(ended.pid(), "y7Z8a9"))) << "cut short, named short";
  const fs::path recovered = Document::recoveryFolder();

  std::vector<fs::path> brought = Document::bringInTemporaryCopies(isDocument, isWhole);
  std::sort(brought.begin(), brought.end());
  EXPECT_EQ(brought, (std::vector<fs::path>{recovered / "Earlier (recovered).vli", recovered / "Hung (recovered).vli",
                                            recovered / "Sandboxed (recovered).vli"}));
  EXPECT_EQ(readText(recovered / "Hung (recovered).vli"), "whole hung");
  EXPECT_EQ(readText(recovered / "Sandboxed (recovered).vli"), "whole, an earlier run's");
  auto left = FileManager::defaultManager().contentsOfDirectory(outside, false);
  ASSERT_TRUE(left.ok());
  std::vector<fs::path> expected;
  for (const Item& item : staying) {
    expected.push_back(outside / item.name);
    EXPECT_EQ(readText(outside / item.name), item.text);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*left, expected);
  // Once: nothing more at the next launch, while the writer still runs.
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument, isWhole), std::vector<fs::path>{});
  running.end();
  std::error_code ignored;
  fs::remove_all(outside, ignored);
}

// A last-resort copy of a document with a long name, killed before its temporary took its name,
// comes in at the next launch as "<name> (recovered)": the temporary's name was cut in the stem,
// keeping the suffix, the name's counter and the extension, so the launch knows it for a document.
TEST_F(DocumentTest, ALongNamedCopyKilledBeforeItTookItsNameComesInAtTheNextLaunch) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const auto isWhole = [](const fs::path&, const Data& bytes) {
    return std::string(bytes.begin(), bytes.end()).rfind("whole", 0) == 0;
  };
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xE6\x96\x87";  // "文"
  const std::string recovered = std::string(kRecoveredSuffix) + ".vli";
  struct Case {
    std::string name;
    std::string end;  // what the name it comes in under ends with
  };
  for (const Case& c : {Case{cjk.substr(0, 74 * 3), recovered}, Case{cjk, recovered},
                        Case{std::string(250, 'a') + " 2", " 2" + recovered}}) {
    SCOPED_TRACE(c.name.size());
    // The copy's process ends just before its bytes take their name.
    FileManager::setBeforePlacingForTesting([](const fs::path&) { ::_exit(0); });
    const pid_t copying = ::fork();
    ASSERT_GE(copying, 0);
    if (copying == 0) {
      // As quitting keeps a copy there.
      const std::string bytes = "whole, " + c.name;
      auto folder = temporary_recovery::openForWriting();
      if (folder) {
        (void)folder->writeToFreeName(fittingName(c.name + kRecoveredSuffix, ".vli", nameLimitIn(folder->path())),
                                      Data(bytes.begin(), bytes.end()));
      }
      ::_exit(1);
    }
    FileManager::setBeforePlacingForTesting({});
    int status = 0;
    ASSERT_TRUE(testing::waitForChild(copying, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<fs::path> brought = Document::bringInTemporaryCopies(isDocument, isWhole);
    ASSERT_EQ(brought.size(), 1u);
    const std::string came = brought[0].filename().string();
    EXPECT_LE(came.size(), 255u);
    EXPECT_TRUE(came.ends_with(c.end)) << came;
    EXPECT_EQ(c.name.rfind(came.substr(0, came.size() - c.end.size()), 0), 0u) << came;
    EXPECT_EQ(readText(brought[0]), "whole, " + c.name);
    EXPECT_FALSE(fs::exists(Document::temporaryRecoveryFolder()));
    fs::remove(brought[0]);
  }
}

// A copy that came in but cannot be removed from the temporary recovery folder comes in once: the
// next launches leave it, until it can be removed, and then remove it and forget it.
TEST_F(DocumentTest, ACopyThatCameInButCannotBeRemovedComesInOnce) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const fs::path outside = Document::temporaryRecoveryFolder();
  {
    auto folder = PrivateFolder::open(outside, true);
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(folder->writeToFreeName("Kept (recovered).vli", Data{'k'}).ok());
  }
  testing::Unremovable stuck(outside / "Kept (recovered).vli");
  if (!stuck.ok()) GTEST_SKIP() << "neither chattr nor a read-only folder keeps a file here";
  const fs::path recovered = Document::recoveryFolder();
  const fs::path record = Container::applicationSupport() / "Temporary copies brought in";
  log::Capture capture;
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{recovered / "Kept (recovered).vli"});
  EXPECT_TRUE(fs::exists(record));
  for (int launch = 0; launch < 2; ++launch) {
    EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
  }
  EXPECT_FALSE(fs::exists(recovered / "Kept (recovered) 2.vli"));
  EXPECT_EQ(readText(outside / "Kept (recovered).vli"), "k");
  stuck.release();
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(recovered / "Kept (recovered) 2.vli"));
}

// A copy the disk will not let the launch look at stays where it is, unread and unremoved, until a
// launch can look at it: then it comes in, once. The disk fails the looks after the listing's, so
// that the listing itself, which fails on an item it cannot look at, goes through.
TEST_F(DocumentTest, ACopyThatCannotBeLookedAtStaysUntilALaunchCan) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const fs::path outside = Document::temporaryRecoveryFolder();
  {
    auto folder = PrivateFolder::open(outside, true);
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(folder->writeToFreeName("Kept (recovered).vli", Data{'k'}).ok());
  }
  const fs::path recovered = Document::recoveryFolder();
  for (const int error : {EIO, ESTALE, EACCES}) {
    SCOPED_TRACE(error);
    int looks = 0;
    testing::LookHook failing([&](const fs::path& path, int& failed, struct stat&) {
      if (path.filename() == "Kept (recovered).vli" && ++looks > 1) failed = error;
    });
    EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
    EXPECT_EQ(readText(outside / "Kept (recovered).vli"), "k");
  }
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{recovered / "Kept (recovered).vli"});
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(recovered / "Kept (recovered) 2.vli"));
}

// The temporary recovery folder of a data root reached through a symbolic link at quit is the one
// its real path finds at the next launch: the run learnt that path when it took the data root's
// lock. A symbolic link, another user's folder or a plain file at its name makes quitting write
// into a sibling of this user's own ("<name>-XXXXXX"), which the next launch finds by its prefix and
// brings in from; what stands at the name is left as it was. Another user's folder takes root to
// make: without it that row is skipped, and the test says so.
TEST_F(DocumentTest, TheTemporaryRecoveryFolderIsFoundThroughALinkAndPastWhatTakesItsName) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const fs::path recovered = Document::recoveryFolder();
  const fs::path link = dataRoot().parent_path() / (dataRoot().filename().string() + " link");
  fs::create_directory_symlink(dataRoot(), link);
  struct Case {
    const char* name;
    bool throughLink;
    std::function<bool(const fs::path& primary)> plant;  // false: not possible here (not root)
  };
  const fs::path elsewhere = write("Elsewhere/Theirs (recovered).vli", "theirs").parent_path();
  const Case cases[] = {
      {"a data root through a link", true, [](const fs::path&) { return true; }},
      {"a link at its name", false,
       [&](const fs::path& primary) {
         fs::create_directory_symlink(elsewhere, primary);
         return true;
       }},
      {"another user's folder at its name", false,
       [](const fs::path& primary) {
         fs::create_directory(primary);
         fs::permissions(primary, fs::perms::owner_all, fs::perm_options::replace);
         // Another user: one past this one, whom only root can give a folder to.
         return ::chown(primary.c_str(), ::geteuid() + 1, ::getegid() + 1) == 0;
       }},
      {"a plain file at its name", false,
       [](const fs::path& primary) {
         std::ofstream(primary) << "planted";
         return true;
       }},
  };
  std::vector<std::string> notRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path kept;
    fs::path primary;
    {
      std::optional<testing::ScopedEnv> throughLink;
      if (c.throughLink) throughLink.emplace("VELTO_HOME", link.c_str());
      // As the run that quits did when it took the data root's lock.
      temporary_recovery::rememberDataRoot();
      primary = Document::temporaryRecoveryFolder();
      if (!c.plant(primary)) {
        fs::remove_all(primary);
        notRun.push_back(c.name);
        continue;
      }
      auto folder = temporary_recovery::openForWriting();
      ASSERT_TRUE(folder.ok()) << folder.error().description;
      auto written = folder->writeToFreeName("Kept (recovered).vli", Data{'k'});
      ASSERT_TRUE(written.ok()) << written.error().description;
      kept = *written;
    }
    EXPECT_EQ(kept.parent_path() == primary, c.throughLink) << kept;
    EXPECT_TRUE(temporary_recovery::isOne(kept.parent_path())) << kept;
    // The next launch, on the data root's real path.
    EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{recovered / "Kept (recovered).vli"});
    EXPECT_EQ(readText(recovered / "Kept (recovered).vli"), "k");
    EXPECT_EQ(readText(elsewhere / "Theirs (recovered).vli"), "theirs");
    EXPECT_FALSE(fs::exists(kept.parent_path())) << "emptied, the folder stays";
    std::error_code ignored;
    fs::remove_all(primary, ignored);
    fs::remove_all(recovered, ignored);
  }
  if (!notRun.empty()) GTEST_SKIP() << "not run without root: " << ::testing::PrintToString(notRun);
}

// Quitting keeps what the data root cannot take in its own temporary folder ($TMPDIR, else /tmp);
// the next launch finds it whatever its own TMPDIR, for it looks in its own, in /tmp and in
// /var/tmp, each past what takes the folder's name there. Another user's folder at the name takes
// root to make: without it that row is skipped, and the test says so.
TEST_F(DocumentTest, ALaunchFindsWhatAQuitKeptWhateverEitherOnesTemporaryFolder) {
  const auto isDocument = [](const fs::path& name) { return name.extension() == ".vli"; };
  const fs::path recovered = Document::recoveryFolder();
  const std::string own = std::getenv("TMPDIR");
  const fs::path another = dataRoot() / "Another Temporary";
  fs::create_directories(another);
  const fs::path elsewhere = write("Elsewhere/Theirs (recovered).vli", "theirs").parent_path();
  struct Case {
    const char* name;
    const char* quitIn;    // the quitting run's TMPDIR; none: unset
    const char* launchIn;  // the next launch's
    std::function<bool(const fs::path& primary)> plant;  // at the folder's name; false: not possible here
  };
  const auto nothing = [](const fs::path&) { return true; };
  const Case cases[] = {
      {"kept in /tmp, a launch with a TMPDIR of its own", nullptr, another.c_str(), nothing},
      {"kept in /tmp as its TMPDIR, a launch with /var/tmp", "/tmp", "/var/tmp", nothing},
      {"kept in /var/tmp, a launch with none set", "/var/tmp", nullptr, nothing},
      {"kept in a TMPDIR of its own, a launch with the same", own.c_str(), own.c_str(), nothing},
      {"past a link at its name in /var/tmp", "/var/tmp", another.c_str(),
       [&](const fs::path& primary) {
         fs::create_directory_symlink(elsewhere, primary);
         return true;
       }},
      {"past another user's folder at its name in /tmp", nullptr, another.c_str(),
       [](const fs::path& primary) {
         fs::create_directory(primary);
         fs::permissions(primary, fs::perms::owner_all, fs::perm_options::replace);
         // Another user: one past this one, whom only root can give a folder to.
         return ::chown(primary.c_str(), ::geteuid() + 1, ::getegid() + 1) == 0;
       }},
  };
  std::vector<std::string> notRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a row leaves in the shared temporary folders goes with it, however it ends.
    struct Removed {
      std::vector<fs::path> paths;
      ~Removed() {
        std::error_code ignored;
        for (const fs::path& path : paths) fs::remove_all(path, ignored);
      }
    } removed;
    removed.paths.push_back(recovered);
    fs::path kept;
    {
      testing::ScopedEnv quitIn("TMPDIR", c.quitIn);
      const fs::path primary = Document::temporaryRecoveryFolder();
      removed.paths.push_back(primary);
      if (!c.plant(primary)) {
        notRun.push_back(c.name);
        continue;
      }
      auto folder = temporary_recovery::openForWriting();
      ASSERT_TRUE(folder.ok()) << folder.error().description;
      removed.paths.push_back(folder->path());
      auto written = folder->writeToFreeName("Kept (recovered).vli", Data{'k'});
      ASSERT_TRUE(written.ok()) << written.error().description;
      kept = *written;
    }
    testing::ScopedEnv launchIn("TMPDIR", c.launchIn);
    EXPECT_EQ(Document::bringInTemporaryCopies(isDocument), std::vector<fs::path>{recovered / "Kept (recovered).vli"});
    EXPECT_EQ(readText(recovered / "Kept (recovered).vli"), "k");
    EXPECT_FALSE(fs::exists(kept)) << kept;
    EXPECT_EQ(readText(elsewhere / "Theirs (recovered).vli"), "theirs");
  }
  if (!notRun.empty()) GTEST_SKIP() << "not run without root: " << ::testing::PrintToString(notRun);
}

// The unsaved changes of a file that went, when no copy of them can be written: the document
// stays open with them (a close fails, quitting asks), and they are written again by themselves
// (less and less often), when asked, at a close and by saving everything, once the folder takes
// them.
TEST_F(DocumentTest, UnkeptChangesOfAGoneFileAreWrittenAgainAndNeverDropped) {
  struct Case {
    const char* name;
    std::function<void(StagedTextDocument&)> again;
  };
  const Case cases[] = {
      {"by themselves", [this](StagedTextDocument&) { clock().advance(Document::kKeepChangesRetryLongestDelay); }},
      {"when asked", [](StagedTextDocument& document) { EXPECT_TRUE(document.keepChangesAgain()); }},
      {"at a close",
       [this](StagedTextDocument& document) {
         EXPECT_EQ(await([&](auto done) { document.close(done); }), true);
         EXPECT_TRUE(document.documentState() & Document::closed);
       }},
      {"by saving everything",
       [this](StagedTextDocument&) {
         std::optional<std::vector<std::shared_ptr<Document>>> unwritten;
         Document::saveAllOpenDocuments([&](auto documents) { unwritten = std::move(documents); });
         ASSERT_TRUE(waitUntil([&] { return unwritten.has_value(); }, &runLoop()));
         EXPECT_TRUE(unwritten->empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(std::string(c.name) + ".vli", "v1");
    auto document = openedStaged(path);
    editAndEndEvent(*document, "v2");
    const fs::path blocked = write(fs::relative(Document::recoveryFolder(), dataRoot()).string());
    // Another program removes the file: the watcher reports it once.
    fs::remove(path);
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return document->keptChangesFailed(); }, &runLoop()));
    EXPECT_TRUE(document->hasUnkeptChanges());
    ASSERT_TRUE(document->saveError().has_value());
    EXPECT_EQ(document->saveError()->code, kDocumentChangesNotKept);
    EXPECT_EQ(Document::reasonForFailure(*document->saveError()), "Not a directory");
    EXPECT_TRUE(Document::openDocumentsHaveUnsavedChanges());
    // Never dropped: a close fails, and the document stays open with them.
    EXPECT_EQ(await([&](auto done) { document->close(done); }), false);
    EXPECT_FALSE(document->documentState() & Document::closed);
    // Tried again by itself after the first delay, then after twice that.
    const int snapshots = document->snapshots;
    clock().advance(Document::kKeepChangesRetryFirstDelay * 2);
    runLoop().runUntilIdle();
    // Begun on main as the delay passed: a retry takes its snapshot there as it starts.
    ASSERT_EQ(document->snapshots, snapshots + 1) << "no retry began when its delay passed";
    ASSERT_TRUE(waitUntil([&] { return !document->isKeepingChanges(); }, &runLoop()));
    clock().advance(Document::kKeepChangesRetryFirstDelay * 2);
    runLoop().runUntilIdle();
    EXPECT_EQ(document->snapshots, snapshots + 1);
    EXPECT_TRUE(document->hasUnkeptChanges());

    fs::remove(blocked);
    c.again(*document);
    ASSERT_TRUE(waitUntil([&] { return !document->hasUnkeptChanges(); }, &runLoop()));
    const fs::path kept = Document::recoveryFolder() / (std::string(c.name) + " (recovered).vli");
    EXPECT_EQ(document->keptChanges(), kept);
    EXPECT_FALSE(document->keptChangesFailed());
    EXPECT_EQ(readText(kept), "v2");
    EXPECT_FALSE(fs::exists(path));
    if (!(document->documentState() & Document::closed)) {
      EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    }
    EXPECT_FALSE(Document::openDocumentsHaveUnsavedChanges());
    fs::remove_all(Document::recoveryFolder());
  }
}

// A document whose name leaves no room under the file system's 255-byte limit for what the
// program adds (80 characters of three bytes, 250 bytes of ASCII) keeps another program's version
// and then its changes, once its file goes, under names cut at a character to fit, which still end
// with their suffix and extension; a second of each takes a counter the same way.
TEST_F(DocumentTest, ALongNameKeepsItsOtherVersionAndItsChangesUnderNamesThatFit) {
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xE6\x96\x87";
  for (const std::string& name : {cjk, std::string(250, 'a')}) {
    SCOPED_TRACE(name.size());
    // A folder of its own for each name.
    const fs::path path = write(std::to_string(name.size()) + "/" + name + ".vli", "v1");
    const fs::path folder = path.parent_path();
    // The names made from the document's: all that fit, end as asked and begin with its start.
    const auto madeWith = [&](const fs::path& place, const std::string& ending) {
      std::vector<fs::path> made;
      for (const auto& entry : fs::directory_iterator(place)) {
        const std::string madeName = entry.path().filename().string();
        if (!madeName.ends_with(ending)) continue;
        EXPECT_LE(madeName.size(), 255u);
        EXPECT_EQ(name.rfind(madeName.substr(0, madeName.size() - ending.size()), 0), 0u) << madeName;
        made.push_back(entry.path());
      }
      return made;
    };
    auto document = openedStaged(path);
    for (const char* theirs : {"theirs", "theirs again"}) {
      editAndEndEvent(*document, std::string("mine over ") + theirs);
      write(fs::relative(path, dataRoot()).string(), theirs);
      EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
      runLoop().runUntilIdle();
    }
    const auto others = madeWith(folder, " (other version).vli");
    const auto otherTwo = madeWith(folder, " (other version) 2.vli");
    ASSERT_EQ(others.size(), 1u);
    ASSERT_EQ(otherTwo.size(), 1u);
    EXPECT_EQ(readText(others[0]), "theirs");
    EXPECT_EQ(readText(otherTwo[0]), "theirs again");
    EXPECT_EQ(readText(path), "mine over theirs again");

    // Another program removes the file: the changes go to the recovery folder, where a copy of the
    // same name is there already.
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(Document::recoveryFolder(), true));
    const fs::path earlier =
        fittingPath(Document::recoveryFolder(), name + kRecoveredSuffix, ".vli");
    std::ofstream(earlier) << "kept earlier";
    editAndEndEvent(*document, "v3");
    fs::remove(path);
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return document->keptChanges().has_value(); }, &runLoop()));
    ASSERT_TRUE(waitUntil([&] { return !document->hasUnkeptChanges(); }, &runLoop()));
    const auto recovered = madeWith(Document::recoveryFolder(), " (recovered) 2.vli");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(document->keptChanges(), recovered[0]);
    EXPECT_EQ(readText(recovered[0]), "v3");
    EXPECT_EQ(readText(earlier), "kept earlier");
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    fs::remove_all(Document::recoveryFolder());
  }
}

// A write still queued when the document closes may yet fail: the close writes after it, and
// completes only once its own write has landed.
TEST_F(DocumentTest, ACloseWritesAfterAQueuedWrite) {
  const fs::path path = write("Doc.vli", "v1");
  auto document = openedStaged(path);
  editAndEndEvent(*document, "v2");
  std::optional<bool> saved, closed;
  {
    testing::QueueHold hold(*document->fileQueue());
    document->save([&](bool ok) { saved = ok; });
    document->close([&](bool ok) { closed = ok; });
    runLoop().runUntilIdle();
    EXPECT_FALSE(closed.has_value());
  }
  ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
  EXPECT_EQ(saved, true);
  EXPECT_EQ(closed, true);
  EXPECT_EQ(readText(path), "v2");
  EXPECT_EQ(document->encodes, 2);
  // Closing a closed document completes at once.
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
}

// A close ends only once the file holds what the document holds: a step registered after the
// close's snapshot is written by a write of its own, the autosave falling due while the close
// writes queues nothing behind it, and an edit of the close's own event counts before the close
// looks. The completion never sees unsaved changes, nor does anything after it.
TEST_F(DocumentTest, ACloseEndsOnlyOnceTheFileHoldsTheNewestState) {
  struct Row {
    const char* name;
    bool editEndsItsEvent;  // false: the close comes in the event that made the edit
    std::function<void(StagedTextDocument&)> whileTheCloseWrites;
    const char* file;
    int encodes;
  };
  const Row rows[] = {
      {"a step registered after the close's snapshot", true,
       [&](StagedTextDocument& document) { editAndEndEvent(document, "v3"); }, "v3", 2},
      {"the autosave's delay passing while the close writes", true,
       [&](StagedTextDocument&) {
         clock().advance(Document::kAutosaveDelay);
         runLoop().runUntilIdle();
       },
       "v2", 1},
      {"an edit in the close's own event", false, nullptr, "v2", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = write(std::string(row.name) + ".vli", "v1");
    auto document = openedStaged(path);
    if (row.editEndsItsEvent) {
      editAndEndEvent(*document, "v2");
    } else {
      edit(*document, "v2");
    }
    std::optional<bool> closed;
    bool unsavedAtCompletion = true;
    {
      testing::QueueHold hold(*document->fileQueue());
      document->close([&](bool ok) {
        closed = ok;
        unsavedAtCompletion = document->hasUnsavedChanges();
      });
      if (row.whileTheCloseWrites) row.whileTheCloseWrites(*document);
    }
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
    runLoop().runUntilIdle();
    EXPECT_EQ(closed, true);
    EXPECT_FALSE(unsavedAtCompletion);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_TRUE(document->documentState() & Document::closed);
    EXPECT_EQ(readText(path), row.file);
    EXPECT_EQ(document->encodes, row.encodes);
  }
}

// Saving every open document without waiting (before a quit): each writes on its own file queue,
// and the completion comes once every write is in, naming those that could not be written.
TEST_F(DocumentTest, SavingAllOpenDocumentsWithoutWaitingNamesThoseThatCannotBeWritten) {
  std::optional<std::vector<std::shared_ptr<Document>>> unwritten;
  auto saveAll = [&] {
    unwritten.reset();
    Document::saveAllOpenDocuments([&](std::vector<std::shared_ptr<Document>> documents) { unwritten = documents; });
  };
  EXPECT_FALSE(Document::openDocumentsHaveUnsavedChanges());
  saveAll();
  EXPECT_EQ(unwritten, std::vector<std::shared_ptr<Document>>{});  // nothing to save: at once

  const fs::path good = write("Good.vli", "v1");
  const fs::path bad = write("Bad.vli", "v1");
  const fs::path clean = write("Clean.vli", "v1");
  auto goodDocument = openedStaged(good);
  auto badDocument = openedStaged(bad);
  auto cleanDocument = openedStaged(clean);
  EXPECT_FALSE(Document::openDocumentsHaveUnsavedChanges());
  editAndEndEvent(*goodDocument, "good v2");
  editAndEndEvent(*badDocument, "bad v2");
  badDocument->presentedItemDidMove(write("Plain") / "Bad.vli");
  EXPECT_TRUE(Document::openDocumentsHaveUnsavedChanges());
  {
    testing::QueueHold hold(*goodDocument->fileQueue());
    saveAll();
    EXPECT_TRUE(waitUntil([&] { return badDocument->saveError().has_value(); }, &runLoop()));
    EXPECT_FALSE(unwritten.has_value());  // the good one is still on its way
  }
  ASSERT_TRUE(waitUntil([&] { return unwritten.has_value(); }, &runLoop()));
  EXPECT_EQ(*unwritten, std::vector<std::shared_ptr<Document>>{badDocument});
  EXPECT_EQ(readText(good), "good v2");
  EXPECT_EQ(readText(bad), "v1");
  EXPECT_EQ(cleanDocument->snapshots, 0);
  EXPECT_FALSE(goodDocument->hasUnsavedChanges());
  EXPECT_TRUE(badDocument->hasUnsavedChanges());
  EXPECT_TRUE(Document::openDocumentsHaveUnsavedChanges());
}

}  // namespace
}  // namespace platform
