// The canvas on screen is always the document: after every change of the canvas's size or content
// (rotations, crops, resizes, scales, flips, layers, each undone and redone, in the orders people
// meet them), the picture in the canvas area equals the document's own composite, computed here
// pixel by pixel, and the scroll range and centring follow the new size. Once with the tiles drawn
// on the main queue and once on the drawing threads.
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "editor/canvas_size_dialogs.h"
#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/project_view_controller.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/grid.h"
#include "ui/centering_scroll_view.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

constexpr vl::Color kBackdrop{40, 44, 48, 255};

class CanvasRedisplayTest : public testing::ProjectViewControllerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // A 160 x 128 picture of three layers at zoom 5, over a flat backdrop and without a grid, so
  // that every pixel on screen can be computed from the document.
  void SetUp() override {
    ProjectViewControllerTest::SetUp();
    document_ = openDocument(false, {160, 128});
    auto model = testing::modelOf(*document_);
    model->setMainBackground(vl::MonotoneBackground::initWithName("Backdrop", kBackdrop));
    model->setGrid(vl::Grid());
    presentEditor(delegate_, kWindowWidth, /*threadedDrawing=*/GetParam());
    drain();  // the first tool is chosen on the next turn
    document_->undoManager()->removeAllActions();
    scroll().setZoomScale(5);
    drain();
  }

  CanvasViewController& controller() { return editor_->canvasViewController(); }
  ui::CenteringScrollView& scroll() { return *controller().scrollView(); }
  CanvasView& view() { return *controller().canvasView(); }
  std::shared_ptr<vl::Canvas> canvas() { return editor_->currentCanvas(); }

  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &window(), Qt::Key(key), modifiers);
    drain();
  }

  void menu(const char* title) {
    const QString name = QString::fromUtf8(title);
    auto action = testing::findAction(editor_->documentMenuElements(), name);
    if (action == nullptr) action = testing::findAction(editor_->selectionMenuElements(), name);
    ASSERT_NE(action, nullptr) << title;
    action->handler(*action);
    drain();
  }

  // The rectangular selection dragged through the window from one pixel to another.
  void select(QPoint from, QPoint to) {
    key(Qt::Key_S);
    drag(from, to);
  }

  // The size dialog of that title with the fields set, performed.
  void sizeDialog(const char* title, int width, int height) {
    menu(title);
    auto* dialog = dynamic_cast<CanvasSizeViewController*>(editor_->presentedViewController());
    ASSERT_NE(dialog, nullptr) << title;
    dialog->widthField()->setText(QString::number(width));
    emit dialog->widthField()->editingFinished();
    dialog->heightField()->setText(QString::number(height));
    emit dialog->heightField()->editingFinished();
    dialog->perform();
    drain();
  }

  // Every tile job landed and painted.
  void settle() {
    if (GetParam()) {
      ASSERT_TRUE(platform::testing::waitUntil([&] {
        drain();
        view().repaint();
        return view().pendingTileCount() == 0;
      }));
    } else {
      for (int i = 0; i < 10 && (i < 2 || view().pendingTileCount() > 0); ++i) {
        drain();
        view().repaint();
      }
      ASSERT_EQ(view().pendingTileCount(), 0);
    }
    drain();
  }

  // The canvas area shows the document: every on-screen pixel of the canvas is the composite's
  // pixel over the backdrop (the selection's outline aside), and the scroll view lays the canvas
  // out for its size.
  void expectShowsDocument(const std::string& step) {
    SCOPED_TRACE(step);
    settle();
    auto c = canvas();
    ASSERT_NE(c, nullptr);
    const double z = scroll().zoomScale();
    const vl::Size size = c->size();
    ASSERT_EQ(view().size(), QSize(int(size.width * z), int(size.height * z)));

    // Centred on an axis where the canvas is smaller than the visible area, else within the
    // range; bars only where there is something to scroll.
    const QSizeF bounds = scroll().boundsSize();
    const QPointF offset = scroll().contentOffset();
    auto axis = [&](const char* name, double frame, double visible, double at, QScrollBar* bar) {
      SCOPED_TRACE(name);
      if (frame < visible) {
        EXPECT_DOUBLE_EQ(at, -(visible - frame) / 2);
      } else {
        EXPECT_GE(at, 0);
        EXPECT_LE(at, frame - visible);
      }
      EXPECT_EQ(bar->maximum() > bar->minimum(), frame > visible);
    };
    axis("x", view().width(), bounds.width(), offset.x(), scroll().horizontalScrollBar());
    axis("y", view().height(), bounds.height(), offset.y(), scroll().verticalScrollBar());

    QWidget* viewport = scroll().viewport();
    const QImage shot = grab(viewport).convertToFormat(QImage::Format_ARGB32);
    const QPoint origin = view().mapTo(viewport, QPoint(0, 0));
    const QRect shown = QRect(origin, view().size()).intersected(QRect(QPoint(0, 0), shot.size()));
    ASSERT_FALSE(shown.isEmpty());
    const auto composite = c->createImageRep();
    ASSERT_NE(composite, nullptr);
    QRect outline;
    if (c->hasSelection()) {
      const vl::Rect b = c->selectionBounds();
      outline = QRect(origin + QPoint(int(b.origin.x * z), int(b.origin.y * z)),
                      QSize(int(b.size.width * z), int(b.size.height * z)));
    }
    auto nearOutline = [&](QPoint p) {
      if (outline.isNull()) return false;
      const QRect grown = outline.adjusted(-3, -3, 3, 3), shrunk = outline.adjusted(3, 3, -3, -3);
      return grown.contains(p) && !shrunk.contains(p);
    };
    int wrong = 0;
    QString first;
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
      for (int x = shown.left(); x <= shown.right(); ++x) {
        if (nearOutline({x, y})) continue;
        const int px = std::min(size.width - 1, int((x - origin.x()) / z));
        const int py = std::min(size.height - 1, int((y - origin.y()) / z));
        const vl::Color s = composite->pixel(px, py);
        auto over = [&](int channel, int back) { return (channel * s.a + back * (255 - s.a) + 127) / 255; };
        const QColor expected(over(s.r, kBackdrop.r), over(s.g, kBackdrop.g), over(s.b, kBackdrop.b));
        const QColor actual = shot.pixelColor(x, y);
        const int diff = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                   std::abs(actual.blue() - expected.blue())});
        if (diff > 6 && wrong++ == 0) {
          first = QString("canvas pixel %1,%2 shows %3, the document %4").arg(px).arg(py).arg(actual.name(), expected.name());
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first.toStdString();
  }
};

TEST_P(CanvasRedisplayTest, TheCanvasAreaShowsTheDocumentAfterEverySizeChange) {
  auto undo = [&] { key(Qt::Key_Z, Qt::ControlModifier); };
  auto redo = [&] { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); };
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"start", [] {}},
      // A non-square canvas turned: the rows past the old height and their undo and redo.
      {"rotate right", [&] { menu("90° Right"); }},
      {"undo rotate", undo},
      {"redo rotate", redo},
      // Rotate, select, crop, undo twice, redo twice.
      {"select", [&] { select({20, 30}, {48, 66}); }},
      {"crop", [&] { menu("Crop Canvas to Selection"); }},
      {"undo crop", undo},
      {"undo again", undo},
      {"redo", redo},
      {"redo again", redo},
      // Undo to the start, then crop, undo twice, rotate.
      {"undo to a wide canvas", [&] {
         for (int i = 0; i < 8 && canvas()->size().width != 160; ++i) undo();
       }},
      {"select wide", [&] { select({10, 12}, {70, 50}); }},
      {"crop wide", [&] { menu("Crop Canvas to Selection"); }},
      {"undo wide crop", undo},
      {"undo wide selection", undo},
      {"rotate left", [&] { menu("90° Left"); }},
      // Resize and scale with their undo and redo.
      {"resize", [&] { sizeDialog("Resize Canvas…", 200, 90); }},
      {"undo resize", undo},
      {"redo resize", redo},
      {"scale", [&] { sizeDialog("Scale Canvas…", 250, 400); }},
      {"undo scale", undo},
      {"redo scale", redo},
      {"undo scale again", undo},
      // Content without a size change.
      {"flip", [&] { menu("Horizontally"); }},
      {"undo flip", undo},
      {"new layer and fill", [&] {
         key(Qt::Key_N, Qt::ControlModifier);
         canvas()->fillWithColor({200, 30, 90, 255});
         drain();
       }},
      {"undo fill", undo},
      {"undo new layer", undo},
      {"reload", [&] { editor_->reloadCurrentCanvas(); }},
      {"zoomed in", [&] { key(Qt::Key_Equal, Qt::ControlModifier); }},
      {"rotate at zoom 6", [&] { menu("90° Right"); }},
  };
  for (const Step& step : steps) {
    step.act();
    expectShowsDocument(step.name);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Drawing, CanvasRedisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "MainQueue"; });

}  // namespace
}  // namespace velto
