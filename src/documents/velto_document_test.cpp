#include "documents/velto_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/application.h"
#include "platform/container.h"
#include "platform/dispatch_semaphore.h"
#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tools/text_tool.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::testing::waitUntil;

// Keeps the errors the document reports to the platform, which open and save turn into false.
class RecordingDocument final : public VeltoDocument {
 public:
  using VeltoDocument::VeltoDocument;
  std::optional<DocumentError> loadError;
  // Of the last save: from the snapshot on main or the archive on the file queue (read once the
  // save has completed).
  std::optional<DocumentError> saveError;
  bool loadFoundDecoded = false;
  // The snapshot holds an empty model, which the serializer gives no bytes for.
  bool hollowSnapshot = false;

  // The load as the platform runs it, after the file queue's decode of `decodedBytes` read as
  // `decodedType`.
  bool loadAfterDecode(const Data& decodedBytes, const std::string& decodedType, const Data& bytes,
                       const std::string& typeName, platform::Error* error) {
    decodedContents() = decode(platform::DocumentContents{decodedBytes}, decodedType);
    return load(platform::DocumentContents{bytes}, typeName, error);
  }

 protected:
  bool load(const platform::DocumentContents& contents, const std::string& typeName,
            platform::Error* error) override {
    loadFoundDecoded = decodedContents().has_value();
    const bool loaded = VeltoDocument::load(contents, typeName, error);
    loadError = loaded ? std::nullopt : documentError(*error);
    return loaded;
  }
  std::optional<std::any> snapshotContents(const std::string& typeName, platform::Error* error) override {
    auto snapshot = VeltoDocument::snapshotContents(typeName, error);
    saveError = snapshot ? std::nullopt : documentError(*error);
    if (snapshot && hollowSnapshot) *snapshot = DocumentModel{std::shared_ptr<vl::CanvasDocumentModel>()};
    return snapshot;
  }
  std::optional<Data> encode(std::any snapshot, const std::string& typeName, platform::Error* error) override {
    auto bytes = VeltoDocument::encode(std::move(snapshot), typeName, error);
    saveError = bytes ? std::nullopt : documentError(*error);
    return bytes;
  }
};

// Counts one notification of a document and whether every delivery ran on the main thread.
struct NotificationCounter {
  NotificationCounter(const char* name, const void* object) {
    token = platform::NotificationCenter::defaultCenter().addObserver(name, object, [this](const platform::Notification&) {
      ++count;
      if (!platform::MainQueue::isMainThread()) onMain = false;
    });
  }
  std::atomic<int> count{0};
  std::atomic<bool> onMain{true};
  platform::ObserverToken token;
};

const void* modelIdentity(const std::optional<DocumentModel>& model) {
  if (!model) return nullptr;
  return std::visit([](const auto& m) -> const void* { return m.get(); }, *model);
}

class VeltoDocumentTest : public platform::testing::FileFixture {
 protected:
  fs::path writeBytes(const std::string& name, const Data& bytes) {
    const fs::path path = dataRoot() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, bytes).ok());
    return path;
  }
  std::optional<bool> await(const std::function<void(std::function<void(bool)>)>& operation) {
    std::optional<bool> result;
    operation([&](bool ok) { result = ok; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    return result;
  }
  std::shared_ptr<RecordingDocument> opened(const fs::path& path) {
    auto document = std::make_shared<RecordingDocument>(path);
    EXPECT_EQ(await([&](auto done) { document->open(done); }), true);
    return document;
  }

  const Data canvasBytes = *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({24, 16}));
  const Data animationBytes =
      *vl::NSerializer::archivedDataWithAnimationModel(*vl::testing::richAnimationModel({16, 24}));
};

TEST_F(VeltoDocumentTest, OpensCoreFilesAndSavesThemBackUnchanged) {
  struct Case {
    const char* name;
    const Data* bytes;
    std::size_t kind;
  };
  for (const Case& c : {Case{"Pic.vli", &canvasBytes, 0}, Case{"Walk.VLA", &animationBytes, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = writeBytes(c.name, *c.bytes);
    auto document = opened(path);
    ASSERT_TRUE(document->model());
    EXPECT_EQ(document->model()->index(), c.kind);
    // The document's undo manager reached the canvas or the animation while loading.
    if (c.kind == 0) {
      EXPECT_EQ(std::get<0>(*document->model())->canvas()->undoManager(), document->undoManager());
    } else {
      EXPECT_EQ(std::get<1>(*document->model())->animation()->undoManager(), document->undoManager());
    }

    ASSERT_EQ(await([&](auto done) { document->save(done); }), true);
    auto written = platform::FileManager::defaultManager().readFile(path, 1 << 24);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, *c.bytes);
    auto reopened = opened(path);
    ASSERT_TRUE(reopened->model());
    EXPECT_EQ(reopened->model()->index(), c.kind);
    EXPECT_EQ(archiveDocumentModel(reopened->model()).valueOr(Data{}), *c.bytes);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(await([&](auto done) { reopened->close(done); }), true);
  }
}

TEST_F(VeltoDocumentTest, FailuresReachThePlatformAsTypedErrors) {
  fs::create_directories(dataRoot() / "x.vli");
  Data noise(400);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  struct Case {
    const char* name;
    fs::path path;
    DocumentError expected;
  };
  for (const Case& c : {Case{"image type, animation bytes", writeBytes("Wrong.vli", animationBytes), DocumentError::cannotRead},
                        Case{"animation type, noise", writeBytes("Noise.vla", noise), DocumentError::cannotRead},
                        Case{"no type", writeBytes("Pic.unknownext", canvasBytes), DocumentError::unknownType},
                        Case{"png type", writeBytes("Pic.png", canvasBytes), DocumentError::unknownType},
                        Case{"folder", dataRoot() / "x.vli", DocumentError::cannotRead}}) {
    SCOPED_TRACE(c.name);
    auto document = std::make_shared<RecordingDocument>(c.path);
    NotificationCounter reloads(kDidReloadNotification, document.get());
    EXPECT_EQ(await([&](auto done) { document->open(done); }), false);
    EXPECT_EQ(document->loadError, c.expected);
    EXPECT_FALSE(document->model());
    EXPECT_EQ(reloads.count, 0);
  }

  // Saving before any load has nothing to write, and the file stays as it was.
  const fs::path path = writeBytes("Never.vli", canvasBytes);
  auto never = std::make_shared<RecordingDocument>(path);
  EXPECT_EQ(await([&](auto done) { never->save(done); }), false);
  EXPECT_EQ(never->saveError, DocumentError::noModel);
  EXPECT_EQ(platform::FileManager::defaultManager().readFile(path, 1 << 24).valueOr(Data{}), canvasBytes);

  // An archive that fails on the file queue fails the save, and the changes stay unsaved.
  auto opened = this->opened(path);
  std::get<0>(*opened->model())->canvas()->addNewLayer();
  runLoop().runUntilIdle();
  opened->hollowSnapshot = true;
  EXPECT_EQ(await([&](auto done) { opened->save(done); }), false);
  EXPECT_EQ(opened->saveError, DocumentError::cannotArchive);
  EXPECT_TRUE(opened->documentState() & platform::Document::savingError);
  EXPECT_TRUE(opened->hasUnsavedChanges());
  EXPECT_EQ(platform::FileManager::defaultManager().readFile(path, 1 << 24).valueOr(Data{}), canvasBytes);
  opened->hollowSnapshot = false;
  EXPECT_EQ(await([&](auto done) { opened->close(done); }), true);
  EXPECT_FALSE(opened->hasUnsavedChanges());
}

// The user goes on drawing while a save is on its way: the file gets the document as it was
// when the save was asked for, the edits made meanwhile stay unsaved, and closing writes them.
TEST_F(VeltoDocumentTest, ASaveWritesTheModelAsItWasAskedForAndClosingWritesTheRest) {
  struct Case {
    const char* name;
    const Data* bytes;
    std::function<void(const DocumentModel&)> edit;
  };
  const auto draw = [](vl::Canvas& canvas, std::uint8_t shade) {
    canvas.fillWithColor(vl::Color{shade, 2, 3, 255});
    canvas.layers()[0]->setOpacity(shade % 100);
    canvas.addNewLayer();
  };
  const auto changeBackground = [](const vl::DocumentModelBase& model, std::uint8_t shade) {
    // The background editors change the document's background in place.
    std::dynamic_pointer_cast<vl::DuotoneBackground>(model.mainBackground())->setColor(vl::Color{shade, 0, 0, 255});
  };
  for (const Case& c : {
           Case{"Pic.vli", &canvasBytes,
                [&](const DocumentModel& m) {
                  static std::uint8_t shade = 10;
                  draw(*std::get<0>(m)->canvas(), ++shade);
                  changeBackground(*std::get<0>(m), shade);
                }},
           Case{"Walk.vla", &animationBytes,
                [&](const DocumentModel& m) {
                  static std::uint8_t shade = 10;
                  auto& animation = *std::get<1>(m)->animation();
                  draw(*animation.canvases()[0], ++shade);
                  animation.changeDurationOfFrameAtIndex(2, shade);
                  animation.insertNewFrameAtIndex(1);
                  changeBackground(*std::get<1>(m), shade);
                }},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path path = writeBytes(c.name, *c.bytes);
    auto document = opened(path);
    const auto& model = *document->model();
    const auto onDisk = [&] { return platform::FileManager::defaultManager().readFile(path, 1 << 24).valueOr(Data{}); };

    c.edit(model);
    runLoop().runUntilIdle();
    const Data asked = archiveDocumentModel(model).value();
    std::optional<bool> saved;
    {
      platform::testing::QueueHold hold(*document->fileQueue());
      document->save([&](bool ok) { saved = ok; });
      c.edit(model);
      runLoop().runUntilIdle();
    }
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, &runLoop()));
    EXPECT_EQ(saved, true);
    EXPECT_EQ(onDisk(), asked);
    EXPECT_TRUE(document->hasUnsavedChanges());

    c.edit(model);
    runLoop().runUntilIdle();
    const Data last = archiveDocumentModel(model).value();
    EXPECT_NE(last, asked);
    EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
    EXPECT_EQ(onDisk(), last);
    EXPECT_FALSE(document->hasUnsavedChanges());
  }
}

// The user draws on while the file queue archives the save: nothing the archive reads is changed
// under it (the thread sanitizer runs this), and the file is the document of the request.
TEST_F(VeltoDocumentTest, EditsWhileTheFileQueueArchivesASaveConcurrent) {
  const fs::path path = writeBytes("Busy.vli", *vl::NSerializer::archivedDataWithCanvasModel(
                                                   *vl::testing::richCanvasModel({512, 512})));
  auto document = opened(path);
  const auto model = std::get<0>(*document->model());
  auto& canvas = *model->canvas();
  canvas.fillWithColor(vl::Color{40, 50, 60, 255});
  runLoop().runUntilIdle();
  const Data asked = archiveDocumentModel(document->model()).value();

  const auto main = std::dynamic_pointer_cast<vl::DuotoneBackground>(model->mainBackground());
  ASSERT_NE(main, nullptr);
  std::uint8_t shade = 0;
  const auto edit = [&] {
    ++shade;
    main->setColor(vl::Color{shade, 0, 0, 255});
    canvas.fillWithColor(vl::Color{shade, 1, 2, 255});
    canvas.layers()[0]->setOpacity(shade % 100);
    if (canvas.layers().size() < 6) canvas.addNewLayer();
    runLoop().runUntilIdle();
  };
  std::optional<bool> saved;
  {
    // The first edits come before the archive starts, the rest while it runs.
    platform::testing::QueueHold hold(*document->fileQueue());
    document->save([&](bool ok) { saved = ok; });
    edit();
  }
  while (!saved) edit();
  EXPECT_EQ(saved, true);
  EXPECT_EQ(platform::FileManager::defaultManager().readFile(path, 1 << 26).valueOr(Data{}), asked);
  EXPECT_TRUE(document->hasUnsavedChanges());
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
}

TEST_F(VeltoDocumentTest, EverySuccessfulLoadReplacesTheModelAndPostsDidReload) {
  const fs::path path = writeBytes("Pic.vli", canvasBytes);
  auto document = std::make_shared<RecordingDocument>(path);
  NotificationCounter reloads(kDidReloadNotification, document.get());
  ASSERT_EQ(await([&](auto done) { document->open(done); }), true);
  EXPECT_EQ(reloads.count, 1);
  const void* first = modelIdentity(document->model());

  ASSERT_EQ(await([&](auto done) { document->revertToContentsOfFile(done); }), true);
  EXPECT_EQ(reloads.count, 2);
  EXPECT_TRUE(reloads.onMain);
  const void* second = modelIdentity(document->model());
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, first);

  // A revert to bytes the serializer refuses keeps the model and says nothing.
  writeBytes("Pic.vli", Data{1, 2, 3});
  EXPECT_EQ(await([&](auto done) { document->revertToContentsOfFile(done); }), false);
  EXPECT_EQ(document->loadError, DocumentError::cannotRead);
  EXPECT_EQ(modelIdentity(document->model()), second);
  runLoop().runUntilIdle();
  EXPECT_EQ(reloads.count, 2);
  EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
}

TEST_F(VeltoDocumentTest, TheFileQueueUnarchivesAndTheLoadTakesItsModelForTheSameTypeOnly) {
  // Through the platform: the load finds the model already made on the file queue.
  auto opened = this->opened(writeBytes("Pic.vli", canvasBytes));
  EXPECT_TRUE(opened->loadFoundDecoded);
  EXPECT_EQ(await([&](auto done) { opened->close(done); }), true);

  // Direct: the load's own bytes differ from the decoded ones, which shows which were used.
  const Data noise{1, 2, 3};
  struct Case {
    const char* name;
    const Data* decoded;
    const char* decodedType;
    const Data* bytes;
    const char* type;
    std::optional<std::size_t> kind;  // none: the load fails with cannotRead
  };
  for (const Case& c : {
           Case{"same type: the decoded canvas", &canvasBytes, platform::types::kVeltoImage, &animationBytes,
                platform::types::kVeltoImage, 0},
           Case{"renamed to an animation in between: read again", &canvasBytes, platform::types::kVeltoImage,
                &animationBytes, platform::types::kVeltoAnimation, 1},
           Case{"the decode failed", &noise, platform::types::kVeltoImage, &canvasBytes,
                platform::types::kVeltoImage, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    auto document = std::make_shared<RecordingDocument>(dataRoot() / "Direct.vli");
    platform::Error error;
    const bool loaded = document->loadAfterDecode(*c.decoded, c.decodedType, *c.bytes, c.type, &error);
    ASSERT_EQ(loaded, c.kind.has_value());
    if (!c.kind) {
      EXPECT_EQ(documentError(error), DocumentError::cannotRead);
      EXPECT_FALSE(document->model());
      continue;
    }
    ASSERT_TRUE(document->model());
    EXPECT_EQ(document->model()->index(), *c.kind);
    // The model was made without the undo manager, which the load on main gives it.
    if (*c.kind == 0) {
      EXPECT_EQ(std::get<0>(*document->model())->canvas()->undoManager(), document->undoManager());
    } else {
      EXPECT_EQ(std::get<1>(*document->model())->animation()->undoManager(), document->undoManager());
    }
  }
}

TEST_F(VeltoDocumentTest, CoreEditsAfterALoadAreUnsavedChanges) {
  auto image = opened(writeBytes("Pic.vli", canvasBytes));
  auto animation = opened(writeBytes("Walk.vla", animationBytes));
  EXPECT_FALSE(image->hasUnsavedChanges());
  EXPECT_FALSE(animation->hasUnsavedChanges());
  std::get<0>(*image->model())->canvas()->addNewLayer();
  std::get<1>(*animation->model())->animation()->insertNewFrameAtIndex(1);
  runLoop().runUntilIdle();  // the event ends: the automatic undo groups close
  EXPECT_TRUE(image->hasUnsavedChanges());
  EXPECT_TRUE(animation->hasUnsavedChanges());
  image->undoManager()->undo();
  EXPECT_FALSE(image->hasUnsavedChanges());
  EXPECT_EQ(std::get<0>(*image->model())->canvas()->countOfLayers(), 3);
}

// A text being typed is not a change yet: an autosave leaves it pending and out of the file. The
// close and the quitting save apply it first (as Return does) and write it, on an image and on
// an animation's later frame.
TEST_F(VeltoDocumentTest, ClosingAndQuittingCommitTheTextBeingTyped) {
  struct Exit {
    const char* name;
    std::function<void(VeltoDocument&)> run;
  };
  const Exit exits[] = {
      {"close", [&](VeltoDocument& document) { EXPECT_EQ(await([&](auto done) { document.close(done); }), true); }},
      {"quit", [](VeltoDocument&) { platform::Application::shared().willTerminate(); }},
  };
  struct Kind {
    const char* file;
    const Data* bytes;
    std::function<std::shared_ptr<vl::Canvas>(const DocumentModel&)> canvas;
  };
  const Kind kinds[] = {
      {"Pic.vli", &canvasBytes, [](const DocumentModel& m) { return std::get<0>(m)->canvas(); }},
      {"Walk.vla", &animationBytes, [](const DocumentModel& m) { return std::get<1>(m)->animation()->canvases()[2]; }},
  };
  for (const Exit& exit : exits) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(exit.name) + " " + kind.file);
      const fs::path path = writeBytes(kind.file, *kind.bytes);
      auto document = opened(path);
      const auto onDisk = [&] { return platform::FileManager::defaultManager().readFile(path, 1 << 24).valueOr(Data{}); };
      auto canvas = kind.canvas(*document->model());
      const auto layer = canvas->activeLayer();
      const auto before = layer->createQuickImage()->data();
      vl::TextTool text;
      ASSERT_TRUE(text.mouseDownAt({1, 1}, *canvas));
      text.insertText("Hi", *canvas);

      // A change that is no edit of the canvas (every edit of it ends the typing first) is
      // autosaved: the text stays pending, and out of the file.
      document->updateChangeCount(platform::Document::ChangeKind::done);
      runLoop().runUntilIdle();
      ASSERT_EQ(await([&](auto done) { document->autosave(done); }), true);
      EXPECT_NE(canvas->toolState(), nullptr);
      EXPECT_EQ(layer->createQuickImage()->data(), before);
      EXPECT_FALSE(document->hasUnsavedChanges());
      const Data autosaved = onDisk();

      exit.run(*document);
      EXPECT_EQ(canvas->toolState(), nullptr);
      EXPECT_NE(layer->createQuickImage()->data(), before);
      EXPECT_NE(onDisk(), autosaved);
      EXPECT_EQ(onDisk(), archiveDocumentModel(*document->model()).value());
      if (!(document->documentState() & platform::Document::closed)) {
        EXPECT_EQ(await([&](auto done) { document->close(done); }), true);
      }
    }
  }
}

TEST_F(VeltoDocumentTest, DeletionRunsTheBaseThenLogsThenPostsOnALaterMainTurn) {
  const fs::path path = writeBytes("Pic.vli", canvasBytes);
  auto document = opened(path);
  NotificationCounter deletions(kDeletionNotification, document.get());
  platform::log::Capture capture;
  int completions = 0;
  std::optional<platform::Error> result{platform::Error{"unset", 1, "", nullptr}};
  document->accommodatePresentedItemDeletion([&](std::optional<platform::Error> error) {
    ++completions;
    result = std::move(error);
  });
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(result, std::nullopt);  // the platform's answer, unchanged
  EXPECT_TRUE(document->documentState() & platform::Document::editingDisabled);
  EXPECT_EQ(capture.texts(platform::log::Stream::system),
            std::vector<std::string>{"Presented item did delete URL"});
  EXPECT_EQ(deletions.count, 0);
  runLoop().runUntilIdle();
  EXPECT_EQ(deletions.count, 1);
  EXPECT_TRUE(deletions.onMain);
}

TEST_F(VeltoDocumentTest, CoordinatedDeletionFromAWorkerPostsDeletionOnMainConcurrent) {
  const fs::path path = writeBytes("Pic.vli", canvasBytes);
  auto document = opened(path);
  NotificationCounter deletions(kDeletionNotification, document.get());
  platform::log::Capture capture;
  std::atomic<bool> done{false};
  std::optional<platform::Error> refused;
  std::thread worker([&] {
    refused = platform::FileCoordinator().coordinateWriting(path, platform::kWritingForDeleting,
                                                            [&](const fs::path& item) {
      EXPECT_TRUE(platform::FileManager::defaultManager().removeItem(item).ok());
    });
    done = true;
  });
  // The worker waits for the document, which answers on the main thread.
  EXPECT_TRUE(waitUntil([&] { return done.load() && deletions.count == 1; }, &runLoop()));
  worker.join();
  EXPECT_EQ(refused, std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(deletions.onMain);
  EXPECT_TRUE(capture.contains("Presented item did delete URL"));
}

// The file goes (deleted, or moved where the document cannot follow it) while the document has
// unsaved changes: they are written to a new document of the library, "<name> (recovered)",
// together with those made while that is written, and only then is "Deletion" posted, so that the
// editor can say where they are. Without unsaved changes nothing is written.
TEST_F(VeltoDocumentTest, UnsavedChangesOfAGoneFileGoToANewDocumentBeforeDeletionIsPosted) {
  struct Case {
    const char* name;
    bool changed;
    bool changedWhileWritten;
    bool typing;  // a text being typed, not yet a change
  };
  for (const Case& c : {Case{"no unsaved changes", false, false, false}, Case{"unsaved changes", true, false, false},
                        Case{"changes made while they are written", true, true, false},
                        Case{"a text being typed", false, false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Pic ") + c.name;
    const fs::path path = writeBytes(name + ".vli", canvasBytes);
    const fs::path recovered = platform::Container::documents() / (name + " (recovered).vli");
    auto document = opened(path);
    auto canvas = std::get<0>(*document->model())->canvas();
    const int layers = canvas->countOfLayers();
    if (c.changed) {
      canvas->addNewLayer();
      runLoop().runUntilIdle();
    }
    const auto layer = canvas->activeLayer();
    const auto before = layer->createQuickImage()->data();
    vl::TextTool text;
    if (c.typing) {
      ASSERT_TRUE(text.mouseDownAt({1, 1}, *canvas));
      text.insertText("Hi", *canvas);
    }
    const bool kept = c.changed || c.typing;
    std::vector<bool> writtenAtDeletion;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kDeletionNotification, document.get(),
        [&](const platform::Notification&) { writtenAtDeletion.push_back(fs::exists(recovered)); });
    fs::remove(path);
    {
      // The document queue held: the changes wait there to be written.
      auto gate = std::make_shared<platform::DispatchSemaphore>(0);
      DocumentQueue::shared().addOperation([gate] { gate->wait(); });
      document->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
      if (c.changedWhileWritten) {
        canvas->addNewLayer();
        runLoop().runUntilIdle();
      }
      gate->signal();
    }
    ASSERT_TRUE(waitUntil([&] { return !writtenAtDeletion.empty(); }, &runLoop()));
    testing::drainDocumentQueue(runLoop());
    EXPECT_EQ(writtenAtDeletion, std::vector<bool>{kept});
    EXPECT_FALSE(document->keptChangesFailed());
    if (!kept) {
      EXPECT_EQ(document->keptChanges(), std::nullopt);
      EXPECT_FALSE(fs::exists(recovered));
      continue;
    }
    EXPECT_EQ(document->keptChanges(), recovered);
    auto model = readDocumentFile(recovered);
    ASSERT_TRUE(model.ok());
    auto keptCanvas = std::get<0>(*model)->canvas();
    EXPECT_EQ(keptCanvas->countOfLayers(), layers + (c.changed ? 1 : 0) + (c.changedWhileWritten ? 1 : 0));
    if (c.typing) {
      EXPECT_NE(keptCanvas->layers()[std::size_t(keptCanvas->indexOfActiveLayer())]->createQuickImage()->data(), before);
    }
    // The gone file was not brought back.
    EXPECT_FALSE(fs::exists(path));
  }
}

// The "(recovered)" document is placed as every new file is: a file another program puts under
// its name while it is written stays, and the document names where its changes really went,
// which the alert says.
TEST_F(VeltoDocumentTest, TheChangesOfAGoneFileNeverReplaceAFileAnotherProgramPutsUnderTheirName) {
  const fs::path path = writeBytes("Pic.vli", canvasBytes);
  const fs::path taken = platform::Container::documents() / "Pic (recovered).vli";
  auto document = opened(path);
  auto canvas = std::get<0>(*document->model())->canvas();
  const int layers = canvas->countOfLayers();
  canvas->addNewLayer();
  runLoop().runUntilIdle();
  NotificationCounter deletions(kDeletionNotification, document.get());
  platform::FileManager::setBeforePlacingForTesting([&](const fs::path& wanted) {
    if (wanted == taken) std::ofstream(wanted) << "theirs";
  });
  fs::remove(path);
  document->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
  ASSERT_TRUE(waitUntil([&] { return deletions.count == 1; }, &runLoop()));
  platform::FileManager::setBeforePlacingForTesting({});
  testing::drainDocumentQueue(runLoop());
  EXPECT_EQ(platform::testing::readText(taken), "theirs");
  const fs::path kept = platform::Container::documents() / "Pic (recovered) 2.vli";
  EXPECT_EQ(document->keptChanges(), kept);
  auto model = readDocumentFile(kept);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(std::get<0>(*model)->canvas()->countOfLayers(), layers + 1);
}

// Quitting while the unsaved changes of a gone file are written to "(recovered)" waits for that
// write (and for the one of changes made meanwhile). Where the library cannot take them, the
// recovery folder of the data root does; the document is named only when neither could, after
// the first write (nothing kept) or the second (the first kept only what was there before).
TEST_F(VeltoDocumentTest, SavingEverythingWaitsForTheChangesOfAGoneFileAndNamesThoseNotKept) {
  struct Case {
    const char* name;
    bool changedWhileWritten;
    bool firstFails;
    bool secondFails;
    bool recoveryFails;
  };
  for (const Case& c : {Case{"written", false, false, false, false}, Case{"written twice", true, false, false, false},
                        Case{"first write fails", false, true, false, false},
                        Case{"first write fails, and in the recovery folder", false, true, false, true},
                        Case{"second write fails, and in the recovery folder", true, false, true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Quit ") + c.name;
    const fs::path path = writeBytes(name + ".vli", canvasBytes);
    const fs::path documents = platform::Container::documents();
    const fs::path recovered = documents / (name + " (recovered).vli");
    const fs::path rescued = platform::Document::recoveryFolder() / (name + " (recovered).vli");
    auto document = opened(path);
    auto canvas = std::get<0>(*document->model())->canvas();
    canvas->addNewLayer();
    runLoop().runUntilIdle();
    fs::remove(path);
    if (c.recoveryFails) {
      fs::create_directories(platform::Document::recoveryFolder().parent_path());
      std::ofstream(platform::Document::recoveryFolder()) << "x";
    }
    std::optional<std::vector<std::shared_ptr<platform::Document>>> unwritten;
    {
      auto gate = std::make_shared<platform::DispatchSemaphore>(0);
      DocumentQueue::shared().addOperation([gate] { gate->wait(); });
      document->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
      if (c.changedWhileWritten) {
        canvas->addNewLayer();
        runLoop().runUntilIdle();
      }
      platform::Document::saveAllOpenDocuments([&](auto documents) { unwritten = std::move(documents); });
      runLoop().runUntilIdle();
      EXPECT_FALSE(unwritten.has_value()) << "not waited for";
      // No folder to write into: a plain file in its place.
      if (c.firstFails) {
        fs::rename(documents, documents.string() + ".away");
        std::ofstream(documents) << "x";
      }
      gate->signal();
    }
    if (c.secondFails) {
      // The first landed; before its report is read, the name it took becomes a folder.
      ASSERT_TRUE(waitUntil([&] { return fs::exists(recovered); }));
      fs::remove(recovered);
      fs::create_directory(recovered);
    }
    ASSERT_TRUE(waitUntil([&] { return unwritten.has_value(); }, &runLoop()));
    testing::drainDocumentQueue(runLoop());
    const bool failed = (c.firstFails || c.secondFails) && c.recoveryFails;
    EXPECT_EQ(unwritten->size(), failed ? 1u : 0u);
    if (failed && !unwritten->empty()) EXPECT_EQ(unwritten->front().get(), document.get());
    EXPECT_EQ(document->keptChangesFailed(), failed);
    EXPECT_EQ(document->hasUnkeptChanges(), failed);
    EXPECT_EQ(static_cast<const platform::Document&>(*document).saveError().has_value(), failed);
    if (failed) {
      EXPECT_EQ(document->keptChanges().has_value(), !c.firstFails);
      EXPECT_EQ(static_cast<const platform::Document&>(*document).saveError()->code, platform::kDocumentChangesNotKept);
    } else {
      const fs::path kept = c.firstFails ? rescued : recovered;
      EXPECT_EQ(document->keptChanges(), kept);
      auto model = readDocumentFile(kept);
      ASSERT_TRUE(model.ok());
      EXPECT_EQ(std::get<0>(*model)->canvas()->countOfLayers(), canvas->countOfLayers());
    }
    if (c.firstFails) {
      fs::remove(documents);
      fs::rename(documents.string() + ".away", documents);
    }
    if (c.secondFails) fs::remove(recovered);
    std::error_code ignored;
    fs::remove_all(platform::Document::recoveryFolder(), ignored);
    // Discarded, so that the next row's quit asks about nothing of this one.
    document->updateChangeCount(platform::Document::ChangeKind::cleared);
  }
}

// Quitting (SIGTERM at a logout) while the unsaved changes of a gone file are being written to
// "(recovered)" waits for that write, which here lands only once the quit waits, and says on
// standard error where they are: the library's new document, or the recovery folder of the data
// root where the library cannot take them.
TEST_F(VeltoDocumentTest, QuittingWaitsForTheCopyOfAGoneFilesChangesAndSaysWhereItIs) {
  for (const bool libraryFails : {false, true}) {
    SCOPED_TRACE(libraryFails ? "into the recovery folder" : "into the library");
    const std::string name = libraryFails ? "Logout rescued" : "Logout";
    const fs::path path = writeBytes(name + ".vli", canvasBytes);
    const fs::path documents = platform::Container::documents();
    const fs::path kept = (libraryFails ? platform::Document::recoveryFolder() : documents) / (name + " (recovered).vli");
    auto document = opened(path);
    auto canvas = std::get<0>(*document->model())->canvas();
    canvas->addNewLayer();
    runLoop().runUntilIdle();
    fs::remove(path);
    if (libraryFails) {
      fs::rename(documents, documents.string() + ".away");
      std::ofstream(documents) << "x";
    }
    platform::log::Capture capture;
    auto gate = std::make_shared<platform::DispatchSemaphore>(0);
    DocumentQueue::shared().addOperation([gate] { gate->wait(); });
    document->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
    // The copy is let go once the quit says it waits for it.
    std::thread letGo([&] {
      EXPECT_TRUE(waitUntil([&] {
        return capture.contains("Waiting up to 20 seconds for \"" + name + "\" to be written to a copy");
      }));
      gate->signal();
    });
    platform::Application::shared().willTerminate();
    letGo.join();
    EXPECT_TRUE(capture.contains("The file of \"" + name + "\" is gone. Its unsaved changes are kept in " + kept.string()))
        << ::testing::PrintToString(capture.texts(platform::log::Stream::system));
    auto model = readDocumentFile(kept);
    ASSERT_TRUE(model.ok());
    EXPECT_EQ(std::get<0>(*model)->canvas()->countOfLayers(), canvas->countOfLayers());
    testing::drainDocumentQueue(runLoop());
    if (libraryFails) {
      fs::remove(documents);
      fs::rename(documents.string() + ".away", documents);
    }
    document->updateChangeCount(platform::Document::ChangeKind::cleared);
  }
}

TEST_F(VeltoDocumentTest, CoordinatedRenameMovesTheDocumentAndLogsItsNewPath) {
  const fs::path path = writeBytes("Pic.vli", canvasBytes);
  auto document = opened(path);
  platform::log::Capture capture;
  const fs::path renamed = dataRoot() / "Renamed 2.vli";
  auto error = platform::FileCoordinator().coordinateReadingWriting(
      path, 0, renamed, platform::kWritingForMoving, [&](const fs::path& from, const fs::path& to) {
        EXPECT_TRUE(platform::FileManager::defaultManager().moveItem(from, to).ok());
      });
  EXPECT_FALSE(error);
  ASSERT_TRUE(waitUntil([&] { return document->fileURL() == renamed; }, &runLoop()));
  EXPECT_TRUE(capture.contains("Presented item did move to URL: " + renamed.string()));
  // Still open, and it saves at its new place.
  EXPECT_EQ(await([&](auto done) { document->save(done); }), true);
  EXPECT_EQ(platform::FileManager::defaultManager().readFile(renamed, 1 << 24).valueOr(Data{}), canvasBytes);
}

}  // namespace
}  // namespace velto
