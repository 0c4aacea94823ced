// The editor's document-level commands end to end: every entry of the document and selection
// menus run through the menu against the canvas, the closing order after the document's file went,
// a stroke in progress cancelled before anything is presented, the safe-area reaction, and the
// canvas drawn through the drawing threads.
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "animation/film_strip_view_controller.h"
#include "editor/canvas_size_dialogs.h"
#include "editor/canvas_view.h"
#include "editor/project_view_controller.h"
#include "editor/static_tiled_layer.h"
#include "editor/testing/fresh_canvas_view.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/selection_mask.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace velto {
namespace {

using testing::ProjectViewControllerTest;

// Every layer's pixels, row by row, and the canvas's size.
struct CanvasPixels {
  vl::Size size;
  std::vector<std::vector<vl::Color>> layers;
  std::int64_t active = 0;

  static CanvasPixels of(const vl::Canvas& canvas) {
    CanvasPixels pixels{canvas.size(), {}, canvas.indexOfActiveLayer()};
    for (const auto& layer : canvas.layers()) {
      std::vector<vl::Color> colors;
      colors.reserve(std::size_t(pixels.size.width) * std::size_t(pixels.size.height));
      for (std::int32_t y = 0; y < pixels.size.height; ++y) {
        for (std::int32_t x = 0; x < pixels.size.width; ++x) colors.push_back(layer->pixel(x, y));
      }
      pixels.layers.push_back(std::move(colors));
    }
    return pixels;
  }
  vl::Color at(std::size_t layer, std::int32_t x, std::int32_t y) const {
    return layers.at(layer).at(std::size_t(y) * std::size_t(size.width) + std::size_t(x));
  }
  bool operator==(const CanvasPixels&) const = default;
};

// The same layers, each pixel taken from where `source` says, at `size`.
CanvasPixels remapped(const CanvasPixels& before, vl::Size size,
                      const std::function<std::pair<std::int32_t, std::int32_t>(std::int32_t, std::int32_t)>& source) {
  CanvasPixels after{size, {}, before.active};
  for (std::size_t layer = 0; layer < before.layers.size(); ++layer) {
    std::vector<vl::Color> colors;
    for (std::int32_t y = 0; y < size.height; ++y) {
      for (std::int32_t x = 0; x < size.width; ++x) {
        const auto [sx, sy] = source(x, y);
        colors.push_back(before.at(layer, sx, sy));
      }
    }
    after.layers.push_back(std::move(colors));
  }
  return after;
}

constexpr vl::Color kClear{0, 0, 0, 0};
constexpr vl::Rect kSelected{{8, 6}, {16, 12}};

bool inSelected(std::int32_t x, std::int32_t y) {
  return x >= kSelected.origin.x && x < kSelected.origin.x + kSelected.size.width && y >= kSelected.origin.y &&
         y < kSelected.origin.y + kSelected.size.height;
}

std::shared_ptr<const vl::SelectionMask> selectedMask(vl::Size size) {
  std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height), 0);
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) values[std::size_t(y * size.width + x)] = inSelected(x, y) ? 255 : 0;
  }
  return vl::SelectionMask::fromValues(size, values);
}

class EditorDocumentTest : public ProjectViewControllerTest {
 protected:
  QPoint canvasPoint(int x, int y) {
    const double z = editor_->canvasViewController().scrollView()->zoomScale();
    return QPoint(int(x * z + z / 2), int(y * z + z / 2));
  }
};

// Each entry once, through the menu it is in, against a canvas with three layers (the middle one
// active) and, where the entry needs one, a rectangle selected: its effect on every layer, then
// one undo puts everything back.
TEST_F(EditorDocumentTest, EveryDocumentAndSelectionEntryActsOnTheCanvas) {
  present(false);
  auto canvas = editor_->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  const auto undo = document_->undoManager();
  const CanvasPixels original = CanvasPixels::of(*canvas);
  const vl::Size size = original.size;
  const std::int32_t w = size.width, h = size.height;
  ASSERT_EQ(original.layers.size(), 3u);
  ASSERT_EQ(original.active, 1);
  const auto flattened = canvas->createImageRep();

  enum class Menu { document, selection };
  struct Row {
    const char* title;
    Menu menu;
    bool selects;
    std::function<void(const CanvasPixels& after)> check;
  };
  auto expectMapped = [&](vl::Size to, std::function<std::pair<std::int32_t, std::int32_t>(std::int32_t, std::int32_t)> from) {
    return [&original, to, from](const CanvasPixels& after) { EXPECT_EQ(after, remapped(original, to, from)); };
  };
  const Row rows[] = {
      {"Delete Selection", Menu::selection, true,
       [&](const CanvasPixels& after) {
         CanvasPixels expected = original;
         for (std::int32_t y = 0; y < h; ++y) {
           for (std::int32_t x = 0; x < w; ++x) {
             if (inSelected(x, y)) expected.layers[1][std::size_t(y * w + x)] = kClear;
           }
         }
         EXPECT_EQ(after, expected);
       }},
      {"Promote Selection to Layer", Menu::selection, true,
       [&](const CanvasPixels& after) {
         CanvasPixels expected = original;
         std::vector<vl::Color> promoted;
         for (std::int32_t y = 0; y < h; ++y) {
           for (std::int32_t x = 0; x < w; ++x) promoted.push_back(inSelected(x, y) ? original.at(1, x, y) : kClear);
         }
         expected.layers.insert(expected.layers.begin() + 2, promoted);
         expected.active = 2;
         EXPECT_EQ(after, expected);
       }},
      {"Crop Canvas to Selection", Menu::selection, true,
       expectMapped(kSelected.size, [](std::int32_t x, std::int32_t y) {
         return std::pair{x + kSelected.origin.x, y + kSelected.origin.y};
       })},
      {"Invert Selection", Menu::selection, true,
       [&](const CanvasPixels& after) {
         EXPECT_EQ(after, original);
         const auto mask = canvas->selectionMask();
         ASSERT_NE(mask, nullptr);
         EXPECT_EQ(mask->value(kSelected.origin.x, kSelected.origin.y), 0);
         EXPECT_NE(mask->value(0, 0), 0);
         EXPECT_NE(mask->value(w - 1, h - 1), 0);
       }},
      {"Reselect", Menu::selection, false,
       [&](const CanvasPixels& after) {
         EXPECT_EQ(after, original);
         EXPECT_EQ(canvas->selectionBounds(), kSelected);
       }},
      {"90° Left", Menu::document, false,
       expectMapped({h, w}, [w](std::int32_t x, std::int32_t y) { return std::pair{w - 1 - y, x}; })},
      {"90° Right", Menu::document, false,
       expectMapped({h, w}, [h](std::int32_t x, std::int32_t y) { return std::pair{y, h - 1 - x}; })},
      {"180°", Menu::document, false,
       expectMapped(size, [w, h](std::int32_t x, std::int32_t y) { return std::pair{w - 1 - x, h - 1 - y}; })},
      {"Horizontally", Menu::document, false,
       expectMapped(size, [w](std::int32_t x, std::int32_t y) { return std::pair{w - 1 - x, y}; })},
      {"Vertically", Menu::document, false,
       expectMapped(size, [h](std::int32_t x, std::int32_t y) { return std::pair{x, h - 1 - y}; })},
      {"Flatten Canvas", Menu::document, false,
       [&](const CanvasPixels& after) {
         ASSERT_EQ(after.layers.size(), 1u);
         EXPECT_EQ(after.size, size);
         for (std::int32_t y = 0; y < h; y += 3) {
           for (std::int32_t x = 0; x < w; x += 3) ASSERT_EQ(after.at(0, x, y), flattened->pixel(x, y)) << x << "," << y;
         }
       }},
      {"Scale Canvas…", Menu::document, false,
       [&](const CanvasPixels&) {
         auto* dialog = dynamic_cast<ScaleCanvasViewController*>(editor_->presentedViewController());
         ASSERT_NE(dialog, nullptr);
         dialog->widthField()->setText(QString::number(2 * w));
         emit dialog->widthField()->editingFinished();
         EXPECT_EQ(dialog->heightField()->text(), QString::number(2 * h)) << "proportions kept";
         dialog->perform();
         drain();
         EXPECT_EQ(CanvasPixels::of(*canvas), remapped(original, {2 * w, 2 * h}, [](std::int32_t x, std::int32_t y) {
                     return std::pair{x / 2, y / 2};
                   }));
       }},
      {"Show Preview", Menu::document, false,
       [&](const CanvasPixels& after) {
         EXPECT_EQ(after, original);
         auto* navigation = dynamic_cast<ui::NavigationController*>(editor_->presentedViewController());
         ASSERT_NE(navigation, nullptr);
         EXPECT_EQ(navigation->viewControllers().front()->typeName(), "velto.PreviewViewController");
       }},
  };
  for (const Row& row : rows) {
    const QString title = QString::fromUtf8(row.title);
    SCOPED_TRACE(row.title);
    undo->removeAllActions();
    if (row.selects) {
      canvas->replaceSelectionMask(selectedMask(size));
    } else if (title == "Reselect") {
      canvas->replaceSelectionMask(selectedMask(size));
      canvas->deselect();
      ASSERT_FALSE(canvas->hasSelection());
      undo->removeAllActions();
    }
    const auto elements =
        row.menu == Menu::document ? editor_->documentMenuElements() : editor_->selectionMenuElements();
    const auto action = testing::findAction(elements, title);
    ASSERT_NE(action, nullptr);
    ASSERT_FALSE(action->attributes & ui::kMenuElementDisabled);
    action->handler(*action);
    drain();
    row.check(CanvasPixels::of(*canvas));
    if (title == "Show Preview") {
      editor_->dismiss(false);
      drain();
      continue;
    }
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_FALSE(undo->canUndo()) << "one step";
    EXPECT_EQ(CanvasPixels::of(*canvas), original);
    canvas->replaceSelectionMask(nullptr);
  }
}

// The document's file goes while the editor shows it: the alert's "Dismiss" takes the editor off
// screen first, and only then is the document closed and the owner told; the browser shows.
TEST_F(EditorDocumentTest, AfterTheFileWentDismissClosesTheDocumentOnlyOnceTheEditorIsGone) {
  auto root = presentOverRoot(delegate_);
  std::optional<bool> editorShownAtClose;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverToken closing = center.addObserver(
      platform::kDocumentStateChangedNotification, document_.get(), [&](const platform::Notification&) {
        if ((document_->documentState() & platform::Document::closed) != 0 && !editorShownAtClose) {
          editorShownAtClose = root->presentedViewController() != nullptr;
        }
      });
  // Deleted by someone else: the folder's watcher reports it after its coalescing delay, maybe in
  // a batch after one of the test's own writes.
  std::filesystem::remove(document_->fileURL());
  ASSERT_TRUE(deliverWatcherEventsUntil(
      [&] { return dynamic_cast<ui::AlertController*>(window().topmostViewController()) != nullptr; }));
  EXPECT_EQ(document_->documentState() & platform::Document::closed, 0u);
  ASSERT_TRUE(alertAction("Dismiss"));
  EXPECT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
  EXPECT_EQ(delegate_->closes.size(), 1u);
  ASSERT_TRUE(editorShownAtClose.has_value());
  EXPECT_FALSE(*editorShownAtClose) << "closed under the editor";
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(window().topmostViewController(), root.get());
  document_.reset();  // closed already
}

// Without an owner to report to, closing does nothing, from the projects button too: the editor
// goes and the document stays open.
TEST_F(EditorDocumentTest, WithoutADelegateTheDocumentStaysOpen) {
  auto root = presentOverRoot(nullptr);
  editor_->closeDocument();
  drain();
  EXPECT_EQ(document_->documentState() & platform::Document::closed, 0u);
  editor_->showProjects();
  ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }));
  drain();
  EXPECT_EQ(document_->documentState() & platform::Document::closed, 0u);
}

// A stroke held down (pressed, moved, not released) when the scale dialog is asked for is
// cancelled before the dialog shows. Still within the gesture's hold nothing of it reaches the
// canvas; once drawing, it ends where it was, as a finished stroke does. The rest of the drag and
// the release reach nothing.
TEST_F(EditorDocumentTest, AStrokeInProgressIsCancelledBeforeTheScaleDialogShows) {
  for (const bool drawing : {false, true}) {
    SCOPED_TRACE(drawing ? "drawing" : "within the hold");
    present(false);
    auto canvas = editor_->currentCanvas();
    auto* canvasView = editor_->canvasViewController().canvasView();
    const auto undo = document_->undoManager();
    const CanvasPixels before = CanvasPixels::of(*canvas);
    QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, canvasPoint(10, 10));
    if (drawing) {
      clock().advance(std::chrono::milliseconds(100));
      drain();
    }
    for (int x = 11; x <= 20; ++x) QTest::mouseMove(canvasView, canvasPoint(x, 10));
    editor_->showScale();
    drain();
    EXPECT_NE(dynamic_cast<ScaleCanvasViewController*>(editor_->presentedViewController()), nullptr);
    const CanvasPixels atCancel = CanvasPixels::of(*canvas);
    if (drawing) {
      EXPECT_EQ(atCancel.at(1, 15, 10), ProjectViewController::kDefaultColor);
      ASSERT_TRUE(undo->canUndo());
      EXPECT_EQ(undo->undoActionName(), "Pencil");
    } else {
      EXPECT_EQ(atCancel, before) << "no pixel of the stroke";
      EXPECT_FALSE(undo->canUndo()) << "no undo step";
    }
    for (int x = 21; x <= 40; ++x) QTest::mouseMove(canvasView, canvasPoint(x, 10));
    QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, canvasPoint(40, 10));
    clock().advance(std::chrono::milliseconds(200));
    drain();
    EXPECT_EQ(CanvasPixels::of(*canvas), atCancel);
    if (drawing) {
      undo->undo();
      EXPECT_FALSE(undo->canUndo());
      EXPECT_EQ(CanvasPixels::of(*canvas), before);
    }
    TearDown();
    UiFixture::SetUp();
  }
}

// The film strip takes in the window's bottom inset from the first layout on and follows each
// change: the collapsed bar and the canvas stay above the inset, the open strip reaches the bottom.
TEST_F(EditorDocumentTest, TheFilmStripTakesInTheBottomInset) {
  window().setSafeAreaInsetsForTesting(QMargins(0, 0, 0, 20));
  present(true);
  ASSERT_TRUE(editor_->filmStripHeightConstraint());
  EXPECT_EQ(editor_->filmStripHeightConstraint()->constant, ProjectViewController::filmStripHeight + 20);
  const int height = editor_->view()->height();
  EXPECT_EQ(editor_->canvasViewController().view()->geometry().bottom() + 1,
            height - 20 - int(ProjectViewController::filmStripDrawerHeight));
  editor_->toggleFilmStrip();
  for (int step = 0; step < 10 && editor_->isFilmStripSpringing(); ++step) {
    clock().advance(std::chrono::milliseconds(100));
    drain();
  }
  ASSERT_FALSE(editor_->filmStripHidden());
  QWidget* strip = editor_->filmStripViewController().view();
  EXPECT_EQ(strip->geometry().bottom() + 1, height);
  EXPECT_EQ(strip->y(), height - 20 - int(ProjectViewController::filmStripHeight));

  // Back to none, as on any desktop screen.
  window().setSafeAreaInsetsForTesting(QMargins());
  EXPECT_EQ(editor_->filmStripHeightConstraint()->constant, ProjectViewController::filmStripHeight);
  EXPECT_EQ(strip->geometry().bottom() + 1, height);
  EXPECT_EQ(strip->y(), height - int(ProjectViewController::filmStripHeight));
}

// The other pixel tests draw the canvas on the main queue; this one draws through the drawing
// threads, as the program does: once every tile job has landed, the view shows what a new view
// of the canvas shows, drawn afresh on the main queue.
TEST_F(EditorDocumentTest, TheThreadedTilesShowWhatANewViewShows) {
  document_ = openDocument(false, {160, 120});
  presentEditor(delegate_, kWindowWidth, true);
  auto* canvasView = editor_->canvasViewController().canvasView();
  auto settled = [&] {
    return platform::testing::waitUntil([&] {
      drain();
      canvasView->repaint();
      return canvasView->pendingTileCount() == 0;
    });
  };
  // A stroke across several tiles at zoom 4, and the view scrolled into the canvas's middle.
  editor_->canvasViewController().scrollView()->setZoomScale(4);
  drain();
  editor_->selectTool(ToolKind::Line, true);
  QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, canvasPoint(2, 3));
  clock().advance(std::chrono::milliseconds(100));
  drain();
  for (int x = 3; x <= 150; x += 7) QTest::mouseMove(canvasView, canvasPoint(x, 3 + x / 2));
  QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, canvasPoint(150, 78));
  editor_->canvasViewController().scrollView()->setContentOffset(QPointF(120, 90));
  ASSERT_TRUE(settled());
  ASSERT_GT(canvasView->canvasLayer().jobCount(), 0u);
  const QRect shown = canvasView->visibleRegion().boundingRect();
  ASSERT_FALSE(shown.isEmpty());
  const QImage threaded = canvasView->grab(shown).toImage();
  const QImage fresh = testing::freshlyDrawn(*canvasView, editor_->currentTool(), shown);
  ASSERT_EQ(threaded.size(), fresh.size());
  EXPECT_TRUE(threaded == fresh);
}

}  // namespace
}  // namespace velto
