// What the editor's document saves, through the window as a person works: the file always holds
// the committed drawing (never an undone one, a live filter's preview or a gesture under way), and
// saves that fail are said.
#include <QDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "animation/film_strip_view_controller.h"
#include "documents/document_model.h"
#include "editor/filter_control_view.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "platform/application.h"
#include "platform/file_manager.h"
#include "platform/testing/build_path.h"
#include "platform/testing/queue_hold.h"
#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/layer.h"
#include "ui/alert_controller.h"
#include "ui/quit_guard.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// A document whose writes fail on the file queue with `failure` while it is set (set it on main,
// while no write is queued).
class FailingDocument : public VeltoDocument {
 public:
  using VeltoDocument::VeltoDocument;
  std::optional<platform::Error> failure;

 protected:
  std::optional<platform::Data> encode(std::any snapshot, const std::string& type, platform::Error* error) override {
    if (failure) {
      *error = *failure;
      return std::nullopt;
    }
    return VeltoDocument::encode(std::move(snapshot), type, error);
  }
};

class EditorSavingTest : public testing::EditorFixture {
 protected:
  // The editor on a fresh 64 x 48 image named `name`, as the browser shows it, the rectangle tool
  // chosen.
  void present(const std::string& name) {
    // The fixture writes the file (and opens it, which this document does again).
    auto written = openDocument(false, {64, 48}, name);
    std::optional<bool> closed, opened;
    written->close([&](bool ok) { closed = ok; });
    document_ = std::make_shared<FailingDocument>(written->fileURL());
    document_->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(pumpUntil([&] { return opened.has_value() && closed.has_value(); }));
    presentEditor(delegate_);
    drain();
    pressKey(Qt::Key_R);
  }
  FailingDocument& failing() { return static_cast<FailingDocument&>(*document_); }
  std::shared_ptr<vl::Canvas> canvas() { return editor_->currentCanvas(); }

  void key(int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QTest::keyClick(&window(), Qt::Key(key), modifiers);
    drain();
  }
  // Lets the autosave delay pass and waits until the writes it asked for have landed.
  void autosave() {
    clock().advance(platform::Document::kAutosaveDelay);
    drain();
    document_->fileQueue()->sync([] {});
    drain();
  }
  // The active layer's pixels as the screen has them, and as the file has them.
  platform::Data shownPixels() { return canvas()->activeLayer()->createQuickImage()->data(); }
  platform::Data filePixels() {
    auto bytes = platform::FileManager::defaultManager().readFile(document_->fileURL(), std::size_t{1} << 30);
    EXPECT_TRUE(bytes.ok());
    if (!bytes) return {};
    auto model = readDocumentModel(*bytes, platform::types::kVeltoImage, nullptr);
    EXPECT_TRUE(model.ok());
    if (!model) return {};
    const auto& image = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*model);
    auto canvas = image->canvas();
    return canvas->layers()[std::size_t(canvas->indexOfActiveLayer())]->createQuickImage()->data();
  }
  // Closes as "Projects" does; the close's result.
  std::optional<bool> closeThroughTheEditor() {
    const std::size_t before = delegate_->closes.size();
    editor_->showProjects();
    EXPECT_TRUE(pumpUntil([&] { return delegate_->closes.size() > before; }));
    if (delegate_->closes.size() == before) return std::nullopt;
    return delegate_->closes.back();
  }
  ui::AlertController* shownAlert() {
    return dynamic_cast<ui::AlertController*>(editor_->presentedViewController());
  }

  std::shared_ptr<testing::ClosingDelegate> delegate_ = std::make_shared<testing::ClosingDelegate>();
};

// The table of undo histories, each drawn with the rectangle tool and undone with Ctrl+Z through
// the window; each row closes through the editor and reads the file back: it holds what the
// screen shows.
TEST_F(EditorSavingTest, TheFileHoldsWhatTheScreenShowsWhateverTheUndoHistory) {
  struct Row {
    const char* name;
    // A, B, C: a rectangle at its own place; z: Ctrl+Z; y: Ctrl+Shift+Z; s: the autosave; h: hold
    // the file queue; w: release it and let its writes land; x: clear the undo history;
    // = / !: the document is clean / has unsaved changes.
    const char* steps;
  };
  const Row rows[] = {
      {"save, undo, edit, close", "As=z!B!"},
      {"save, undo, redo", "As=z!y="},
      {"save, edit, undo", "As=B!C!z!z="},
      {"undo and edit while the autosave's write is queued", "Ahsz!B!w!s="},
      {"clear the history after an edit", "Ax!s=Bx!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    present(row.name);
    const auto opened = shownPixels();
    std::optional<platform::testing::QueueHold> hold;
    for (const char* step = row.steps; *step != '\0'; ++step) {
      SCOPED_TRACE(std::string(1, *step));
      switch (*step) {
        case 'A': drag({4, 4}, {14, 12}); break;
        case 'B': drag({20, 6}, {34, 20}); break;
        case 'C': drag({40, 24}, {60, 44}); break;
        case 'z': key(Qt::Key_Z); break;
        case 'y': key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); break;
        case 's':
          if (hold) {
            clock().advance(platform::Document::kAutosaveDelay);
            drain();
          } else {
            autosave();
          }
          break;
        case 'h': hold.emplace(*document_->fileQueue()); break;
        case 'w':
          hold.reset();
          document_->fileQueue()->sync([] {});
          drain();
          break;
        case 'x': document_->undoManager()->removeAllActions(); break;
        case '=': EXPECT_FALSE(document_->hasUnsavedChanges()); break;
        case '!': EXPECT_TRUE(document_->hasUnsavedChanges()); break;
      }
    }
    const auto shown = shownPixels();
    EXPECT_NE(shown, opened);
    EXPECT_EQ(closeThroughTheEditor(), true);
    EXPECT_EQ(filePixels(), shown);
    window().setRootViewController(nullptr);
    drain();
  }
}

// A live filter's preview is never saved: an autosave, a termination save and a close while it
// shows write the layer as it was; Apply is a change that the next save writes; Cancel leaves the
// file as it was.
TEST_F(EditorSavingTest, ALiveFilterPreviewNeverReachesTheFile) {
  platform::Application::shared().setFeatureLevelForTesting(16);
  present("Filtered");
  drag({4, 4}, {30, 30});
  autosave();
  const auto drawn = shownPixels();
  ASSERT_EQ(filePixels(), drawn);

  // Opens the exposure panel and moves its slider; the preview shows.
  auto preview = [&] {
    editor_->showFilterPanel(vl::ImageFilter::exposureAdjustFilter(), "exposure", canvas());
    drain();
    auto host = editor_->filterPanelHost();
    EXPECT_NE(host, nullptr);
    if (host == nullptr) return host;
    host->panel().rows()[0]->setValue(2.0);
    EXPECT_TRUE(pumpUntil([&] { return shownPixels() != drawn; }));
    return host;
  };
  const std::pair<const char*, std::function<void()>> saves[] = {
      {"autosave", [&] {
         document_->updateChangeCount(platform::Document::ChangeKind::done);
         autosave();
       }},
      {"termination", [&] {
         document_->updateChangeCount(platform::Document::ChangeKind::done);
         platform::Application::shared().willTerminate();
       }},
      {"save all", [&] {
         document_->updateChangeCount(platform::Document::ChangeKind::done);
         platform::Document::saveAllOpenDocuments();
       }},
  };
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    auto host = preview();
    ASSERT_NE(host, nullptr);
    save();
    EXPECT_NE(shownPixels(), drawn);  // still previewing
    EXPECT_EQ(filePixels(), drawn);
    pressEscape();
    EXPECT_EQ(shownPixels(), drawn);
    EXPECT_EQ(filePixels(), drawn);
  }

  // Apply: one step, a change, written by the next autosave.
  auto host = preview();
  ASSERT_NE(host, nullptr);
  tap(host->panel().applyButton());
  const auto previewed = shownPixels();
  EXPECT_NE(previewed, drawn);
  EXPECT_TRUE(document_->hasUnsavedChanges());
  autosave();
  EXPECT_EQ(filePixels(), previewed);
  EXPECT_FALSE(document_->hasUnsavedChanges());

  // A preview up when the editor closes: the close writes the committed layer, without it.
  ASSERT_NE(preview(), nullptr);
  document_->updateChangeCount(platform::Document::ChangeKind::done);
  EXPECT_EQ(closeThroughTheEditor(), true);
  EXPECT_EQ(filePixels(), previewed);
}

// A gesture under way changes the layer before it is committed: a move being dragged and the
// eraser's stroke. A save meanwhile writes the layer as it was; once the gesture ends it is a
// change, and the next save writes it.
// Return on the filter panel does its one action, Apply, through the real key: the preview is the
// layer's (one step to undo), and the file the close writes holds it.
TEST_F(EditorSavingTest, ReturnOnTheFilterPanelAppliesTheFilter) {
  platform::Application::shared().setFeatureLevelForTesting(16);
  present("Returned");
  drag({4, 4}, {30, 30});
  const auto drawn = shownPixels();
  editor_->showFilterPanel(vl::ImageFilter::exposureAdjustFilter(), "exposure", canvas());
  drain();
  auto host = editor_->filterPanelHost();
  ASSERT_NE(host, nullptr);
  host->panel().rows()[0]->setValue(2.0);
  ASSERT_TRUE(pumpUntil([&] { return shownPixels() != drawn; }));
  pressKey(Qt::Key_Return);
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  EXPECT_TRUE(host->panel().applied());
  const auto applied = shownPixels();
  EXPECT_NE(applied, drawn);
  editor_->undo();
  drain();
  EXPECT_EQ(shownPixels(), drawn);
  editor_->redo();
  drain();
  EXPECT_EQ(shownPixels(), applied);
  EXPECT_EQ(closeThroughTheEditor(), true);
  EXPECT_EQ(filePixels(), applied);
}

// An autosave during a gesture writes the layer as it was before the press; the release makes the
// gesture a change, which the next autosave writes. Quitting during a gesture ends it first, as
// its release would, and writes it: the process ends before any release.
TEST_F(EditorSavingTest, AGestureUnderWayIsSavedOnlyOnceItEnds) {
  present("Gestures");
  drag({4, 4}, {30, 30});
  autosave();
  struct Case {
    const char* name;
    int tool;
  };
  for (const Case& c : {Case{"move", Qt::Key_M}, Case{"eraser", Qt::Key_E}}) {
    SCOPED_TRACE(c.name);
    // A frame whose left edge both rows' gestures cross.
    pressKey(Qt::Key_R);
    drag({1, 1}, {40, 40});
    autosave();
    pressKey(c.tool);
    const auto before = shownPixels();
    ASSERT_EQ(filePixels(), before);
    drag({0, 10}, {20, 12}, false);
    ASSERT_NE(shownPixels(), before);
    document_->updateChangeCount(platform::Document::ChangeKind::done);
    autosave();
    EXPECT_EQ(filePixels(), before);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(20, 12));
    drain();
    EXPECT_TRUE(document_->hasUnsavedChanges());
    const auto after = shownPixels();
    autosave();
    EXPECT_EQ(filePixels(), after);

    drag({0, 24}, {10, 26}, false);
    const auto underWay = shownPixels();
    ASSERT_NE(underWay, after);
    platform::Application::shared().willTerminate();
    EXPECT_EQ(filePixels(), underWay);
    EXPECT_FALSE(document_->hasUnsavedChanges());
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(10, 26));
    drain();
    EXPECT_EQ(shownPixels(), underWay);
  }
}

// A closing save that fails leaves the document open with its changes and says why; "Try Again"
// closes once the cause is gone, and "Discard Changes" closes without writing.
TEST_F(EditorSavingTest, AFailedCloseIsSaidAndKeepsTheChanges) {
  const platform::Error full{platform::kFileErrorDomain, ENOSPC, "Cannot write: No space left on device", nullptr};
  present("Full");
  const auto opened = filePixels();
  drag({4, 4}, {30, 30});
  const auto drawn = shownPixels();
  failing().failure = full;
  EXPECT_EQ(closeThroughTheEditor(), false);
  EXPECT_FALSE(document_->documentState() & platform::Document::closed);
  EXPECT_TRUE(document_->hasUnsavedChanges());
  EXPECT_EQ(filePixels(), opened);

  // The editor on the open document says it (the browser brings the editor back first).
  editor_->presentCloseFailure();
  drain();
  auto* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(grab(&window()).save(QDir(platform::testing::testOutputPath("screenshots")).filePath("close-failure.png")));
  EXPECT_EQ(alert->alertTitle(), "Error");
  EXPECT_EQ(alert->message(), "The document “Full” could not be saved. No space left on device.");
  QStringList titles;
  for (const auto& action : alert->actions()) titles << action->title();
  EXPECT_EQ(titles, (QStringList{"Try Again", "Discard Changes", "Keep Editing"}));
  // Keep Editing: the drawing is still there.
  EXPECT_TRUE(alertAction("Keep Editing"));
  EXPECT_EQ(shownPixels(), drawn);

  // Try Again while it still fails: another failed close.
  editor_->presentCloseFailure();
  drain();
  EXPECT_TRUE(alertAction("Try Again"));
  ASSERT_TRUE(pumpUntil([&] { return delegate_->closes.size() == 2; }));
  EXPECT_EQ(delegate_->closes.back(), false);
  // The cause gone, Try Again writes and closes.
  failing().failure.reset();
  editor_->presentCloseFailure();
  drain();
  EXPECT_TRUE(alertAction("Try Again"));
  ASSERT_TRUE(pumpUntil([&] { return delegate_->closes.size() == 3; }));
  EXPECT_EQ(delegate_->closes.back(), true);
  EXPECT_EQ(filePixels(), drawn);
  window().setRootViewController(nullptr);
  drain();

  // Discard Changes closes and the file keeps what it held.
  present("Discarded");
  const auto kept = filePixels();
  drag({4, 4}, {30, 30});
  failing().failure = full;
  EXPECT_EQ(closeThroughTheEditor(), false);
  editor_->presentCloseFailure();
  drain();
  EXPECT_TRUE(alertAction("Discard Changes"));
  ASSERT_TRUE(pumpUntil([&] { return document_->documentState() & platform::Document::closed; }));
  EXPECT_EQ(delegate_->closes.back(), true);
  EXPECT_EQ(filePixels(), kept);
}

// The tools a failed close left for the editor that comes back go with their document when no
// editor came back for it: another editor opened later drops them, so that no tool, with the
// canvas state it holds, lives on.
TEST_F(EditorSavingTest, ToolsLeftByAFailedCloseGoWithTheirDocument) {
  const platform::Error full{platform::kFileErrorDomain, ENOSPC, "Cannot write: No space left on device", nullptr};
  present("Left");
  drag({4, 4}, {30, 30});
  editor_->selectTool(ToolKind::Text);
  const std::weak_ptr<vl::Tool> tool = editor_->currentTool();
  ASSERT_NE(tool.lock(), nullptr);
  failing().failure = full;
  EXPECT_EQ(closeThroughTheEditor(), false);
  // No editor comes back: the document closes by itself, once it can be written, and goes.
  window().setRootViewController(nullptr);
  drain();
  editor_.reset();
  navigation_.reset();
  failing().failure.reset();
  std::optional<bool> closed;
  document_->close([&](bool ok) { closed = ok; });
  ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
  EXPECT_EQ(closed, true);
  const std::weak_ptr<VeltoDocument> gone = document_;
  document_.reset();
  drain();
  ASSERT_TRUE(gone.expired());

  present("Next");
  EXPECT_TRUE(tool.expired());
}

// Autosaves that fail are tried again after the delay; from the second failure in a row the editor
// says so once, and again only for another cause or after a save that worked.
TEST_F(EditorSavingTest, FailingAutosavesAreSaidOncePerCause) {
  present("Autosaved");
  drag({4, 4}, {30, 30});
  failing().failure = platform::Error{platform::kFileErrorDomain, ENOSPC, "Cannot write", nullptr};
  auto alerts = [&] {
    int count = 0;
    if (auto* alert = shownAlert()) {
      EXPECT_EQ(alert->alertTitle(), "Error");
      EXPECT_TRUE(alert->message().startsWith("The document “Autosaved” cannot be saved. No space left on device."))
          << alert->message().toStdString();
      count = 1;
      EXPECT_TRUE(alertAction("Dismiss"));
    }
    return count;
  };
  autosave();
  EXPECT_EQ(document_->failedSavesInARow(), 1);
  EXPECT_EQ(alerts(), 0);
  autosave();
  EXPECT_EQ(document_->failedSavesInARow(), 2);
  EXPECT_EQ(alerts(), 1);
  autosave();
  EXPECT_EQ(document_->failedSavesInARow(), 3);
  EXPECT_EQ(alerts(), 0);
  // Another cause is said.
  failing().failure = platform::Error{platform::kFileErrorDomain, EROFS, "Cannot write", nullptr};
  autosave();
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_TRUE(shownAlert()->message().contains("Read-only file system"));
  EXPECT_TRUE(alertAction("Dismiss"));
  // A save that works, then the first cause again: said again from its second failure.
  failing().failure.reset();
  autosave();
  EXPECT_FALSE(document_->hasUnsavedChanges());
  drag({40, 4}, {60, 30});
  failing().failure = platform::Error{platform::kFileErrorDomain, ENOSPC, "Cannot write", nullptr};
  autosave();
  EXPECT_EQ(alerts(), 0);
  autosave();
  EXPECT_EQ(alerts(), 1);
  failing().failure.reset();
}

// A quit asks about the document whose saves fail; autosaves that fail while it asks never take
// that question away (its answer is the person's), and once it is called off the failure is said.
TEST_F(EditorSavingTest, AFailingAutosaveLeavesTheQuitsQuestionUp) {
  present("Quitting");
  drag({4, 4}, {30, 30});
  failing().failure = platform::Error{platform::kFileErrorDomain, ENOSPC, "Cannot write", nullptr};
  window().close();
  ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
  EXPECT_EQ(shownAlert()->alertTitle(), ui::QuitGuard::kTitle);
  autosave();
  autosave();
  ASSERT_GE(document_->failedSavesInARow(), 2);
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->alertTitle(), ui::QuitGuard::kTitle);
  EXPECT_TRUE(window().isQuitting());
  EXPECT_TRUE(alertAction(ui::QuitGuard::kCancelTitle));
  EXPECT_FALSE(window().isQuitting());
  autosave();
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->alertTitle(), "Error");
  EXPECT_TRUE(alertAction("Dismiss"));
  failing().failure.reset();
}

// Text typed with the text tool is never thrown away silently: another tool, "Projects" and
// quitting apply it as Return does, and the file holds it; Escape alone drops it. Where the editor stays, the keyboard is the editor's again ("l" chooses the line).
TEST_F(EditorSavingTest, TypedTextIsAppliedByEveryWayOutButEscape) {
  struct Row {
    const char* name;
    std::function<void()> leave;
    bool applied, closes;
  };
  const Row rows[] = {
      {"Return", [&] { pressKey(Qt::Key_Return); }, true, false},
      {"another tool's button", [&] { tap(editor_->toolsView()->toolViews()[std::size_t(ToolKind::Pencil)]); }, true,
       false},
      {"Projects", [&] { EXPECT_EQ(closeThroughTheEditor(), true); }, true, true},
      {"quitting", [&] { platform::Application::shared().willTerminate(); }, true, false},
      {"Escape", [&] { pressKey(Qt::Key_Escape); }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    present(row.name);
    const auto opened = shownPixels();
    pressKey(Qt::Key_T);
    drag({4, 4}, {4, 4});
    ASSERT_NE(canvas()->toolState(), nullptr);
    for (int letter : {Qt::Key_H, Qt::Key_I}) pressKey(letter);
    row.leave();
    EXPECT_EQ(canvas()->toolState(), nullptr);
    EXPECT_EQ(shownPixels() != opened, row.applied);
    EXPECT_EQ(filePixels() != opened, row.applied && (row.closes || std::string(row.name) == "quitting"));
    if (!row.closes) {
      EXPECT_FALSE(editor_->canvasViewController().canvasView()->isFirstResponder());
      pressKey(Qt::Key_L);
      EXPECT_EQ(editor_->currentTool()->name(), "Line");
      EXPECT_EQ(closeThroughTheEditor(), true);
    }
    EXPECT_EQ(filePixels(), shownPixels());
    window().setRootViewController(nullptr);
    drain();
  }
}

// An alert that comes by itself never cuts a stroke: autosaves that keep failing during a long
// rectangle drag say so only once the button is up, and the rectangle reaches where it was
// released.
TEST_F(EditorSavingTest, AFailingAutosaveWaitsForTheStrokeToEnd) {
  present("Long stroke");
  drag({4, 4}, {10, 10});
  failing().failure = platform::Error{platform::kFileErrorDomain, ENOSPC, "Cannot write", nullptr};
  const auto before = canvas()->activeLayer()->createQuickImage();
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(20, 6));
  drain();
  auto moveTo = [&](int x, int y) {
    QTest::mouseMove(&window(), over(x, y));
    clock().advance(std::chrono::milliseconds(2));
    drain();
  };
  for (int x = 21; x <= 30; ++x) moveTo(x, 6 + (x - 20));
  autosave();
  autosave();
  EXPECT_EQ(document_->failedSavesInARow(), 2);
  EXPECT_EQ(shownAlert(), nullptr);
  for (int x = 31; x <= 40; ++x) moveTo(x, 6 + (x - 20));
  EXPECT_EQ(shownAlert(), nullptr);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(40, 26));
  ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
  EXPECT_TRUE(shownAlert()->message().contains("No space left on device"));
  EXPECT_EQ(document_->undoManager()->undoActionName(), "Rectangle");
  // The corner where it was let go.
  EXPECT_NE(canvas()->activeLayer()->pixel(40, 26), before->pixel(40, 26));
  EXPECT_TRUE(alertAction("Dismiss"));
  failing().failure.reset();
}

// A drag under way (a move, the eraser's stroke) ends, committed where it stands on its own frame
// and layer, before a frame command, a layer command or a menu edit runs: nothing stays held, the
// rest of that press does nothing, and a fill made afterwards on that layer is in the file written
// at the close.
TEST_F(EditorSavingTest, ADragEndsBeforeAFrameLayerOrMenuCommand) {
  struct Row {
    const char* name;
    int tool;
    std::function<void()> during;
    std::function<void()> back;  // to the frame and layer the drag began on
  };
  const auto nextFrameInTheStrip = [&] { editor_->filmStripViewController().selectNextFrame(); };
  const Row rows[] = {
      {"move, Ctrl+Right", Qt::Key_M, [&] { key(Qt::Key_Right); }, [&] { key(Qt::Key_Left); }},
      {"move, the film strip's next frame", Qt::Key_M, nextFrameInTheStrip, [&] { key(Qt::Key_Left); }},
      {"eraser, the film strip's next frame", Qt::Key_E, nextFrameInTheStrip, [&] { key(Qt::Key_Left); }},
      {"move, Ctrl+Shift+N", Qt::Key_M, [&] { key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier); },
       [&] { key(Qt::Key_Left); }},
      {"move, Ctrl+Up", Qt::Key_M, [&] { key(Qt::Key_Up); }, [&] { key(Qt::Key_Down); }},
      {"move, Delete", Qt::Key_M, [&] { key(Qt::Key_Delete, Qt::NoModifier); }, [] {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    document_ = openDocument(true, {64, 48}, row.name);
    presentEditor(delegate_);
    drain();
    pressKey(row.tool);
    key(Qt::Key_A);  // Select All
    const auto dragged = canvas();
    const auto layer = dragged->activeLayer();
    const auto index = std::size_t(dragged->indexOfActiveLayer());
    const auto saved = [&] { return dragged->committedCopy()->layers()[index]->createQuickImage()->data(); };
    drag({10, 10}, {16, 13}, false);
    ASSERT_NE(saved(), layer->createQuickImage()->data());
    row.during();
    EXPECT_EQ(dragged->toolState(), nullptr);
    const auto ended = layer->createQuickImage()->data();
    EXPECT_EQ(saved(), ended);
    QTest::mouseMove(&window(), over(24, 20));
    drain();
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(24, 20));
    drain();
    EXPECT_EQ(layer->createQuickImage()->data(), ended);
    row.back();
    ASSERT_EQ(canvas(), dragged);
    ASSERT_EQ(dragged->activeLayer(), layer);
    editor_->fillSelection();
    const auto filled = layer->createQuickImage()->data();
    EXPECT_NE(filled, ended);
    EXPECT_EQ(closeThroughTheEditor(), true);
    auto bytes = platform::FileManager::defaultManager().readFile(document_->fileURL(), std::size_t{1} << 30);
    ASSERT_TRUE(bytes.ok());
    auto model = readDocumentModel(*bytes, platform::types::kVeltoAnimation, nullptr);
    ASSERT_TRUE(model.ok());
    const auto frames = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*model)->animation()->canvases();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front()->layers()[index]->createQuickImage()->data(), filled);
    window().setRootViewController(nullptr);
    drain();
  }
}

}  // namespace
}  // namespace velto
