// The editor when another program changes, moves or removes the file it shows, with a drawing not
// yet saved: both versions are kept and the person is told; a file followed to its new place
// saves there; a file out of reach leaves the drawing in a new document of the library, and the
// alert says where. The files are read back afterwards.
#include <QDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/notification_center.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/quit_guard.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

class EditorOutsideChangesTest : public testing::ProjectViewControllerTest {
 protected:
  // The editor on a fresh 64 x 48 image named `name`, the rectangle tool chosen.
  void presentImage(const std::string& name) {
    document_ = openDocument(false, {64, 48}, name);
    presentEditor(delegate_);
    pressKey(Qt::Key_R);
  }
  // The window, alert included, under the build tree's test-output/screenshots.
  void screenshot(const char* name) {
    QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
    folder.mkpath(".");
    EXPECT_TRUE(grab(&window()).save(folder.filePath(QString::fromUtf8(name) + ".png")));
  }
  ui::AlertController* shownAlert() { return dynamic_cast<ui::AlertController*>(editor_->presentedViewController()); }
  std::shared_ptr<vl::Canvas> canvas() { return editor_->currentCanvas(); }
  platform::Data shownPixels() { return canvas()->activeLayer()->createQuickImage()->data(); }
  // The active layer's pixels as the file at `path` has them.
  static platform::Data pixelsOf(const fs::path& path) {
    auto model = readDocumentFile(path);
    EXPECT_TRUE(model.ok()) << path;
    if (!model) return {};
    auto image = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*model)->canvas();
    return image->layers()[std::size_t(image->indexOfActiveLayer())]->createQuickImage()->data();
  }
  // The editor on `name`, drawn on; then its file goes (moved out of the library) while no copy
  // of the drawing can be written: a plain file stands where the library's documents folder and
  // the recovery folder should be, as on a full disk. Waits for "Document Unavailable".
  struct Unkept {
    fs::path path;
    platform::Data drawn;
  };
  Unkept fileGoesWhereNoCopyFits(const std::string& name) {
    presentImage(name);
    Unkept unkept{document_->fileURL(), {}};
    drag({4, 4}, {30, 30});
    unkept.drawn = shownPixels();
    fs::remove_all(documents());
    fs::create_directories(recovery().parent_path());
    std::ofstream(documents()) << "x";
    std::ofstream(recovery()) << "x";
    const fs::path moved = platform::dataRoot() / "Elsewhere" / unkept.path.filename();
    fs::create_directories(moved.parent_path());
    EXPECT_EQ(platform::testing::runChildProcess({"mv", unkept.path.string(), moved.string()}), 0);
    EXPECT_TRUE(deliverWatcherEventsUntil([&] { return shownAlert() != nullptr; }));
    // The clock that delivered the file's events may have started the next try by itself: it
    // ends, failing, before anything else is tried.
    EXPECT_TRUE(pumpUntil([&] { return !document_->isKeepingChanges(); }));
    return unkept;
  }
  // Room again in the library, after fileGoesWhereNoCopyFits.
  static void makeRoom() {
    fs::remove(documents());
    fs::remove(recovery());
  }
  static fs::path documents() { return platform::Container::documents(); }
  static fs::path recovery() { return platform::Document::recoveryFolder(); }
  // "Document Unavailable" once the drawing of `name` is in its "(recovered)" document.
  static std::string keptMessage(const std::string& name) {
    return "This document is no longer available for editing. Your unsaved changes are in the new document “" + name +
           " (recovered)”.";
  }
  // Closes as "Projects" does and waits for the close.
  void closeThroughTheEditor() {
    const std::size_t before = delegate_->closes.size();
    editor_->showProjects();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->closes.size() > before; }));
    EXPECT_EQ(delegate_->closes.back(), true);
  }
};

// Another program writes the file (a sync tool, a backup restored) a moment after a drawing: the
// drawing stays on screen, the other version becomes the document "Name (other version)" beside
// it, an alert says so, and no autosave or close writes over it.
TEST_F(EditorOutsideChangesTest, AnotherProgramsVersionWrittenOverADrawingIsKeptBesideIt) {
  presentImage("Walk");
  const fs::path path = document_->fileURL();
  drag({4, 4}, {30, 30});
  const auto drawn = shownPixels();
  // Theirs: the same picture with a layer more, written as cp writes (in place).
  auto theirs = vl::testing::richCanvasModel({64, 48});
  theirs->canvas()->addNewLayer();
  const auto theirBytes = *vl::NSerializer::archivedDataWithCanvasModel(*theirs);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(theirBytes.data()), std::streamsize(theirBytes.size()));
  ASSERT_TRUE(deliverWatcherEventsUntil([&] { return shownAlert() != nullptr; }));
  screenshot("other-version-kept");
  EXPECT_EQ(shownAlert()->alertTitle().toStdString(), "Changed by Another Program");
  EXPECT_EQ(shownAlert()->message().toStdString(),
            "Another program changed “Walk” while it had unsaved changes here. Your version stays open, and the other "
            "version is kept as the new document “Walk (other version)”.");
  EXPECT_TRUE(alertAction("OK"));
  EXPECT_EQ(shownPixels(), drawn);

  // The autosave, then the close, write the drawing; the other version stays as it was written.
  clock().advance(platform::Document::kAutosaveDelay);
  ASSERT_TRUE(pumpUntil([&] { return !document_->hasUnsavedChanges(); }));
  closeThroughTheEditor();
  const fs::path kept = path.parent_path() / "Walk (other version).vli";
  EXPECT_EQ(pixelsOf(path), drawn);
  EXPECT_EQ(platform::FileManager::defaultManager().readFile(kept, std::size_t{1} << 30).valueOr(platform::Data{}), theirBytes);
}

// Another program moves the file. Renamed in its folder, the document follows it: no alert, and
// the drawing is saved at the new place. Moved out of sight (or deleted), "Document Unavailable"
// says so, and a drawing not yet saved is in a new document of the library, which the alert names.
TEST_F(EditorOutsideChangesTest, AMovedFileIsFollowedOrItsUnsavedDrawingKeptInTheLibrary) {
  struct Case {
    const char* name;
    const char* movedTo;  // relative to the data root; none: deleted
    bool drawn;
    const char* message;  // none: no alert, the document follows
  };
  for (const Case& c :
       {Case{"Renamed", "Renamed again.vli", true, nullptr},
        Case{"Moved", "Elsewhere/Moved.vli", true,
             "This document is no longer available for editing. Your unsaved changes are in the new document “Moved "
             "(recovered)”."},
        Case{"Deleted", nullptr, true,
             "This document is no longer available for editing. Your unsaved changes are in the new document "
             "“Deleted (recovered)”."},
        Case{"Saved", "Elsewhere/Saved.vli", false, "This document is no longer available for editing."}}) {
    SCOPED_TRACE(c.name);
    presentImage(c.name);
    const fs::path path = document_->fileURL();
    const auto opened = shownPixels();
    if (c.drawn) drag({4, 4}, {30, 30});
    const auto drawn = shownPixels();
    const fs::path recovered = platform::Container::documents() / (std::string(c.name) + " (recovered).vli");
    const fs::path moved = c.movedTo ? platform::dataRoot() / c.movedTo : fs::path();
    if (c.movedTo) {
      fs::create_directories(moved.parent_path());
      ASSERT_EQ(platform::testing::runChildProcess({"mv", path.string(), moved.string()}), 0);
    } else {
      ASSERT_EQ(platform::testing::runChildProcess({"rm", path.string()}), 0);
    }
    if (!c.message) {
      ASSERT_TRUE(deliverWatcherEventsUntil([&] { return document_->fileURL() == moved; }));
      closeThroughTheEditor();
      EXPECT_EQ(pixelsOf(moved), drawn);
      EXPECT_FALSE(fs::exists(path));
      window().setRootViewController(nullptr);
      drain();
      continue;
    }
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->alertTitle().toStdString(), "Document Unavailable");
    EXPECT_EQ(shownAlert()->message().toStdString(), c.message);
    screenshot((std::string("unavailable-") + c.name).c_str());
    EXPECT_TRUE(alertAction("Dismiss"));
    ASSERT_TRUE(pumpUntil(
        [&] { return !delegate_->closes.empty() && (document_->documentState() & platform::Document::closed) != 0; }));
    delegate_->closes.clear();
    // Nothing brought the old file back; the moved one holds what was saved.
    EXPECT_FALSE(fs::exists(path));
    if (c.movedTo) EXPECT_EQ(pixelsOf(moved), opened);
    EXPECT_EQ(fs::exists(recovered), c.drawn);
    if (c.drawn) EXPECT_EQ(pixelsOf(recovered), drawn);
    window().setRootViewController(nullptr);
    drain();
  }
}

// An edit under way when the file goes or changes elsewhere: a stroke with the button still down,
// or text typed and not applied. It ends first, as its release or Return would end it, so the new
// document that holds the unsaved changes, or the version kept open beside the other program's,
// has it; a document with nothing else unsaved gets its "(recovered)" copy too, and every alert
// says where. The release that comes later changes nothing more.
TEST_F(EditorOutsideChangesTest, AnEditUnderWayWhenTheFileGoesOrChangesIsKept) {
  enum class Edit { stroke, typing };
  enum class Act { remove, moveAway, writeOver };
  struct Case {
    const char* name;
    Edit edit;
    bool editedBefore;  // an earlier edit not yet saved
    Act act;
    const char* title;
  };
  for (const Case& c : {Case{"Deleted", Edit::stroke, false, Act::remove, "Document Unavailable"},
                        Case{"Moved away", Edit::stroke, false, Act::moveAway, "Document Unavailable"},
                        Case{"Edited then deleted", Edit::stroke, true, Act::remove, "Document Unavailable"},
                        Case{"Written over", Edit::stroke, false, Act::writeOver, "Changed by Another Program"},
                        Case{"Typed then deleted", Edit::typing, false, Act::remove, "Document Unavailable"},
                        Case{"Typed then written over", Edit::typing, false, Act::writeOver,
                             "Changed by Another Program"}}) {
    SCOPED_TRACE(c.name);
    presentImage(c.name);
    const fs::path path = document_->fileURL();
    const auto opened = shownPixels();
    const auto shownCanvas = canvas();
    if (c.editedBefore) drag({40, 4}, {60, 20});
    if (c.edit == Edit::stroke) {
      pressKey(Qt::Key_E);  // the eraser: the layer shows the stroke as it goes
      drag({0, 10}, {40, 30}, false);
    } else {
      pressKey(Qt::Key_T);
      QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(4, 4));
      QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(4, 4));
      drain();
      for (int key : {Qt::Key_H, Qt::Key_I}) pressKey(key);
    }
    const fs::path recovered = platform::Container::documents() / (std::string(c.name) + " (recovered).vli");
    const fs::path kept = path.parent_path() / (std::string(c.name) + " (other version).vli");
    platform::Data theirBytes;
    switch (c.act) {
      case Act::remove:
        ASSERT_EQ(platform::testing::runChildProcess({"rm", path.string()}), 0);
        break;
      case Act::moveAway: {
        const fs::path away = platform::dataRoot() / "Away" / path.filename();
        fs::create_directories(away.parent_path());
        ASSERT_EQ(platform::testing::runChildProcess({"mv", path.string(), away.string()}), 0);
        break;
      }
      case Act::writeOver: {
        auto theirs = vl::testing::richCanvasModel({64, 48});
        theirs->canvas()->addNewLayer();
        theirBytes = *vl::NSerializer::archivedDataWithCanvasModel(*theirs);
        const fs::path source = platform::dataRoot() / "theirs.vli";
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(theirBytes.data()), std::streamsize(theirBytes.size()));
        ASSERT_EQ(platform::testing::runChildProcess({"cp", source.string(), path.string()}), 0);
        break;
      }
    }
    // The alert, or (wrongly) their version loaded in place of the edit.
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return shownAlert() != nullptr || canvas() != shownCanvas; }));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(canvas(), shownCanvas);
    const auto ended = shownPixels();
    EXPECT_NE(ended, opened) << "the edit is on the layer";
    EXPECT_EQ(shownCanvas->toolState(), nullptr);
    EXPECT_EQ(shownAlert()->alertTitle().toStdString(), c.title);
    if (c.act == Act::writeOver) {
      EXPECT_EQ(shownAlert()->message().toStdString(),
                "Another program changed “" + std::string(c.name) +
                    "” while it had unsaved changes here. Your version stays open, and the other version is kept as "
                    "the new document “" + c.name + " (other version)”.");
    } else {
      EXPECT_EQ(shownAlert()->message().toStdString(),
                "This document is no longer available for editing. Your unsaved changes are in the new document “" +
                    std::string(c.name) + " (recovered)”.");
    }
    if (c.edit == Edit::stroke) {
      QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(40, 30));
      drain();
    }
    EXPECT_EQ(shownPixels(), ended);
    if (c.act == Act::writeOver) {
      EXPECT_TRUE(alertAction("OK"));
      closeThroughTheEditor();
      EXPECT_EQ(pixelsOf(path), ended);
      EXPECT_EQ(platform::FileManager::defaultManager().readFile(kept, std::size_t{1} << 30).valueOr(platform::Data{}),
                theirBytes);
    } else {
      EXPECT_TRUE(alertAction("Dismiss"));
      ASSERT_TRUE(pumpUntil(
          [&] { return !delegate_->closes.empty() && (document_->documentState() & platform::Document::closed) != 0; }));
      delegate_->closes.clear();
      EXPECT_EQ(pixelsOf(recovered), ended);
    }
    window().setRootViewController(nullptr);
    drain();
  }
}

// The file goes while no copy of the drawing can be written (neither the library nor the recovery
// folder takes one, as on a full disk): "Document Unavailable" says so and offers Try Again.
// Nothing drops the drawing meanwhile: Dismiss tries again and, failing, leaves the editor open
// with it, where Share still works, and the quit names the copy that failed and what Cancel
// keeps. Once the library takes it, it goes into "(recovered)" by itself, by Try Again or by
// Dismiss, and the alert says where (Dismiss closes the editor at once).
TEST_F(EditorOutsideChangesTest, ADrawingThatCannotBeKeptStaysOpenUntilItIs) {
  enum class Again { byItself, tryAgain, dismiss };
  struct Case {
    const char* name;
    Again again;
  };
  const std::string failed =
      "This document is no longer available for editing. Your unsaved changes could not be kept. No such file or "
      "directory. They stay open here until they can be kept, and keeping them is tried again by itself; meanwhile you can "
      "export them.";
  for (const Case& c : {Case{"By itself", Again::byItself}, Case{"Try Again", Again::tryAgain},
                        Case{"Dismissed", Again::dismiss}}) {
    SCOPED_TRACE(c.name);
    const auto [path, drawn] = fileGoesWhereNoCopyFits(c.name);
    ASSERT_NE(shownAlert(), nullptr);
    screenshot((std::string("unavailable-unkept-") + c.name).c_str());
    EXPECT_EQ(shownAlert()->alertTitle().toStdString(), "Document Unavailable");
    EXPECT_EQ(shownAlert()->message().toStdString(), failed);

    switch (c.again) {
      case Again::byItself: {
        // Dismiss tries again; it fails, and the editor stays with the drawing.
        EXPECT_TRUE(alertAction("Dismiss"));
        ASSERT_TRUE(pumpUntil([&] { return !document_->isKeepingChanges(); }));
        drain();
        EXPECT_EQ(shownAlert(), nullptr);
        EXPECT_TRUE(delegate_->closes.empty());
        EXPECT_FALSE(document_->documentState() & platform::Document::closed);
        EXPECT_EQ(shownPixels(), drawn);
        // Share works under nothing.
        editor_->share();
        drain();
        EXPECT_NE(editor_->presentedViewController(), nullptr);
        editor_->dismiss(false);
        drain();
        // The quit asks, naming the copy that failed.
        std::optional<std::vector<std::shared_ptr<platform::Document>>> unwritten;
        platform::Document::saveAllOpenDocuments([&](auto documents) { unwritten = std::move(documents); });
        ASSERT_TRUE(pumpUntil([&] { return unwritten.has_value(); }));
        ASSERT_EQ(unwritten->size(), 1u);
        EXPECT_EQ(ui::QuitGuard::message(*unwritten).toStdString(),
                  "The unsaved changes of “" + std::string(c.name) +
                      "” could not be kept: its file is gone, and they could not be written to a new document. No such "
                      "file or directory.\n\nIf you quit now, its unsaved changes go to a “(recovered)” copy, if one can be "
                      "written. Cancel keeps them open, so that you can export them, and keeping them is tried again "
                      "by itself.");
        break;
      }
      case Again::tryAgain:
        // Still nowhere to go: said again.
        EXPECT_TRUE(alertAction("Try Again"));
        ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->message().toStdString(), failed);
        break;
      case Again::dismiss:
        break;
    }

    makeRoom();
    const fs::path recovered = documents() / (std::string(c.name) + " (recovered).vli");
    switch (c.again) {
      case Again::byItself:
        clock().advance(platform::Document::kKeepChangesRetryLongestDelay);
        ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->message().toStdString(), keptMessage(c.name));
        EXPECT_TRUE(alertAction("Dismiss"));
        break;
      case Again::tryAgain:
        EXPECT_TRUE(alertAction("Try Again"));
        ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->message().toStdString(), keptMessage(c.name));
        EXPECT_TRUE(alertAction("Dismiss"));
        break;
      case Again::dismiss:
        EXPECT_TRUE(alertAction("Dismiss"));
        break;
    }
    ASSERT_TRUE(pumpUntil(
        [&] { return !delegate_->closes.empty() && (document_->documentState() & platform::Document::closed) != 0; }));
    EXPECT_EQ(delegate_->closes, std::vector<bool>{true});
    delegate_->closes.clear();
    EXPECT_EQ(pixelsOf(recovered), drawn);
    EXPECT_FALSE(fs::exists(path));
    window().setRootViewController(nullptr);
    drain();
  }
}

// The person opens Export while the drawing waits to be kept, as the alert invites them to: when
// the copy lands (by itself, or after Try Again or Dismiss while it was on its way) the sheet
// stays, and the editor neither closes nor says more under it. Once the person has closed it, the
// alert says where the drawing is, or, after Dismiss, the editor closes.
TEST_F(EditorOutsideChangesTest, ThePanelOpenWhenTheDrawingIsKeptStaysUntilClosed) {
  enum class Lands { byItself, afterTryAgain, afterDismiss };
  struct Case {
    const char* name;
    Lands lands;
  };
  for (const Case& c : {Case{"By itself", Lands::byItself}, Case{"After Try Again", Lands::afterTryAgain},
                        Case{"After Dismiss", Lands::afterDismiss}}) {
    SCOPED_TRACE(c.name);
    const auto [path, drawn] = fileGoesWhereNoCopyFits(c.name);
    ASSERT_NE(shownAlert(), nullptr);
    if (c.lands == Lands::byItself) {
      // Dismiss tries again and fails: the editor stays with the drawing.
      EXPECT_TRUE(alertAction("Dismiss"));
      ASSERT_TRUE(pumpUntil([&] { return !document_->isKeepingChanges(); }));
    } else {
      // Room again, and the copy asked for is on its way (the library's queue held) while the
      // sheet opens.
      makeRoom();
      DocumentQueue::shared().setSuspended(true);
      EXPECT_TRUE(alertAction(c.lands == Lands::afterTryAgain ? "Try Again" : "Dismiss"));
      EXPECT_TRUE(document_->isKeepingChanges());
    }
    drain();
    ASSERT_EQ(editor_->presentedViewController(), nullptr);
    editor_->share();
    drain();
    ui::ViewController* sheet = editor_->presentedViewController();
    ASSERT_NE(sheet, nullptr);
    if (c.lands == Lands::byItself) {
      makeRoom();
      clock().advance(platform::Document::kKeepChangesRetryLongestDelay);
    } else {
      DocumentQueue::shared().setSuspended(false);
    }
    ASSERT_TRUE(pumpUntil([&] { return !document_->isKeepingChanges() && !document_->hasUnkeptChanges(); }));
    drain();
    screenshot((std::string("kept-under-export-") + c.name).c_str());
    EXPECT_EQ(editor_->presentedViewController(), sheet);
    EXPECT_TRUE(delegate_->closes.empty());

    // The person closes the sheet.
    editor_->dismiss(true);
    if (c.lands == Lands::afterDismiss) {
      ASSERT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
    } else {
      ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
      EXPECT_EQ(shownAlert()->message().toStdString(), keptMessage(c.name));
      EXPECT_TRUE(alertAction("Dismiss"));
      ASSERT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return (document_->documentState() & platform::Document::closed) != 0; }));
    EXPECT_EQ(delegate_->closes, std::vector<bool>{true});
    delegate_->closes.clear();
    EXPECT_EQ(pixelsOf(documents() / (std::string(c.name) + " (recovered).vli")), drawn);
    window().setRootViewController(nullptr);
    drain();
  }
}

// A close while the drawing of a file that went cannot be kept fails and keeps it open; the alert
// that says so offers to keep it open, not to edit it, since it can no longer be edited.
TEST_F(EditorOutsideChangesTest, AFailedCloseOfADrawingWhoseFileWentOffersToKeepItOpen) {
  const auto [path, drawn] = fileGoesWhereNoCopyFits("Gone");
  EXPECT_TRUE(alertAction("Dismiss"));
  ASSERT_TRUE(pumpUntil([&] { return !document_->isKeepingChanges(); }));
  drain();
  editor_->showProjects();
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
  EXPECT_EQ(delegate_->closes, std::vector<bool>{false});
  editor_->presentCloseFailure();
  drain();
  ASSERT_NE(shownAlert(), nullptr);
  screenshot("close-failure-file-went");
  QStringList titles;
  for (const auto& action : shownAlert()->actions()) titles << action->title();
  EXPECT_EQ(titles, (QStringList{"Try Again", "Discard Changes", "Keep Open"}));
  EXPECT_TRUE(alertAction("Keep Open"));
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_FALSE(document_->documentState() & platform::Document::closed);
  EXPECT_EQ(shownPixels(), drawn);
  makeRoom();
}

// Another program writes the file again and again while the alert about its first version is up
// or still coming: the alert then names every version kept, and each file holds what that program
// wrote.
TEST_F(EditorOutsideChangesTest, OtherVersionsInARowAreAllNamed) {
  presentImage("Twice");
  const fs::path path = document_->fileURL();
  drag({4, 4}, {30, 30});
  int keptCount = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDocumentKeptOtherVersionNotification, document_.get(), [&](const platform::Notification&) { ++keptCount; });
  std::vector<platform::Data> written;
  for (int layers : {1, 2, 3}) {
    auto theirs = vl::testing::richCanvasModel({64, 48});
    for (int i = 0; i < layers; ++i) theirs->canvas()->addNewLayer();
    written.push_back(*vl::NSerializer::archivedDataWithCanvasModel(*theirs));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(written.back().data()), std::streamsize(written.back().size()));
    // Kept; its alert may still be on its way when the next version comes.
    const int expected = int(written.size());
    ASSERT_TRUE(deliverWatcherEventsUntil([&] { return keptCount == expected; }));
  }
  ASSERT_TRUE(pumpUntil(
      [&] { return shownAlert() != nullptr && shownAlert()->message().count(QStringLiteral("(other version")) == 3; }));
  screenshot("other-versions-kept");
  EXPECT_EQ(shownAlert()->message().toStdString(),
            "Another program changed “Twice” while it had unsaved changes here. Your version stays open, and the other "
            "versions are kept as the new documents “Twice (other version)”, “Twice (other version) 2” and “Twice "
            "(other version) 3”.");
  EXPECT_TRUE(alertAction("OK"));
  drain();
  const auto read = [&](const char* name) {
    return platform::FileManager::defaultManager().readFile(path.parent_path() / name, std::size_t{1} << 30).valueOr(platform::Data{});
  };
  EXPECT_EQ(read("Twice (other version).vli"), written[0]);
  EXPECT_EQ(read("Twice (other version) 2.vli"), written[1]);
  EXPECT_EQ(read("Twice (other version) 3.vli"), written[2]);
  // Answered: the next version kept is named alone.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(written[0].data()), std::streamsize(written[0].size()));
  ASSERT_TRUE(deliverWatcherEventsUntil([&] { return keptCount == 4 && shownAlert() != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr && shownAlert()->message().contains("4"); }));
  EXPECT_EQ(shownAlert()->message().toStdString(),
            "Another program changed “Twice” while it had unsaved changes here. Your version stays open, and the other "
            "version is kept as the new document “Twice (other version) 4”.");
}

}  // namespace
}  // namespace velto
