// The editor under a mouse, a wheel and a keyboard, through the real window path: shapes begin
// where they are pressed, Ctrl+wheel zooms by whole steps of a fifth or more about the pointer, the
// wheel scrolls at the desktop's step, the text tool gives the keyboard back, Space-drag and middle
// drag pan without drawing, the open film strip drawer leaves every row reachable, the tools strip
// fits narrow windows, tooltips, and Ctrl+Q.
#include <QApplication>
#include <QCursor>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "animation/film_strip_view_controller.h"
#include "editor/canvas_view_controller.h"
#include "editor/project_view_controller.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "editor/tools_view.h"
#include "layers/layers_view_controller.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/scroll_view.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

class DesktopInputTest : public testing::EditorFixture {
 protected:
  void present(bool animation, vl::Size size, int width = kWindowWidth) {
    document_ = openDocument(animation, size);
    presentEditor(std::make_shared<testing::ClosingDelegate>(), width);
    drain();  // the first tool is chosen on the next turn
  }
  CanvasViewController& canvas() { return editor_->canvasViewController(); }
  ui::CenteringScrollView& scroll() { return *canvas().scrollView(); }
  CanvasView& view() { return *canvas().canvasView(); }
  std::shared_ptr<vl::Layer> layer() { return editor_->currentCanvas()->activeLayer(); }

  // The window point over the middle of canvas pixel (x, y).
  QPoint over(double x, double y) {
    const double z = scroll().zoomScale();
    return view().mapTo(&window(), QPoint(int(std::floor(x * z + z / 2)), int(std::floor(y * z + z / 2))));
  }
  // The canvas pixel under a window point (fractional).
  QPointF pixelUnder(QPoint inWindow) { return QPointF(view().mapFrom(&window(), inWindow)) / scroll().zoomScale(); }

  // A drag of the left button through the window from one canvas pixel to another: one move a
  // pixel, 2 ms apart, and no pause after the press.
  void dragPixels(QPoint from, QPoint to) {
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(from.x(), from.y()));
    const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
    for (int i = 1; i <= steps; ++i) {
      QTest::mouseMove(&window(), over(from.x() + double(to.x() - from.x()) * i / steps,
                                       from.y() + double(to.y() - from.y()) * i / steps));
      clock().advance(2ms);
      drain();
    }
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(to.x(), to.y()));
    drain();
  }

  // The bounding box of the pixels that differ between two pictures of the active layer.
  static QRect changed(const vl::Image& before, const vl::Image& after) {
    QRect box;
    for (int y = 0; y < int(before.height()); ++y) {
      for (int x = 0; x < int(before.width()); ++x) {
        if (before.pixel(x, y) != after.pixel(x, y)) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  }
  static QRect selected(const vl::Canvas& canvas) {
    QRect box;
    auto mask = canvas.selectionMask();
    if (!mask) return box;
    for (int y = 0; y < canvas.size().height; ++y) {
      for (int x = 0; x < canvas.size().width; ++x) {
        if (mask->value(x, y) != 0) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  }
};

// Each shape, selection and move begins at the press even when the pointer is far along before the
// hold of a finger would have ended: a drag from pixel (10, 10) to (40, 30) in 60 ms.
TEST_F(DesktopInputTest, ShapesBeginWhereTheyArePressed) {
  present(false, {64, 48});
  struct Case {
    const char* name;
    int key;
    QRect drawn;  // the changed pixels, or the selection
  };
  const Case cases[] = {
      {"rectangle", Qt::Key_R, QRect(QPoint(10, 10), QPoint(40, 30))},
      {"ellipse", Qt::Key_O, QRect(QPoint(10, 10), QPoint(40, 30))},
      {"line", Qt::Key_L, QRect(QPoint(10, 10), QPoint(40, 30))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pressKey(c.key);
    const auto before = layer()->createQuickImage();
    dragPixels({10, 10}, {40, 30});
    EXPECT_EQ(changed(*before, *layer()->createQuickImage()), c.drawn);
    document_->undoManager()->undo();
  }

  // The rectangular selection and the lasso start their outline at the press too.
  pressKey(Qt::Key_S);
  dragPixels({10, 10}, {40, 30});
  EXPECT_EQ(selected(*editor_->currentCanvas()), QRect(QPoint(10, 10), QPoint(40, 30)));
  pressKey(Qt::Key_A);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(10, 10));
  for (QPoint p : {QPoint(25, 10), QPoint(40, 10), QPoint(40, 30), QPoint(10, 30)}) QTest::mouseMove(&window(), over(p.x(), p.y()));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(10, 30));
  drain();
  EXPECT_EQ(selected(*editor_->currentCanvas()), QRect(QPoint(10, 10), QPoint(39, 29)));

  // A selected block moves by exactly the dragged distance, and its selection with it.
  pressKey(Qt::Key_S);
  dragPixels({10, 10}, {20, 20});
  const QRect block = selected(*editor_->currentCanvas());
  ASSERT_FALSE(block.isEmpty());
  const auto source = layer()->createQuickImage();
  pressKey(Qt::Key_M);
  dragPixels({15, 15}, {35, 27});
  EXPECT_EQ(selected(*editor_->currentCanvas()), block.translated(20, 12));
  EXPECT_EQ(changed(*source, *layer()->createQuickImage()), block.united(block.translated(20, 12)));
}

// Escape while a move or a shape is being dragged takes it back: the pixels and the selection as
// before the press, nothing to undo, and the rest of that drag draws nothing. A freehand stroke is
// not taken back: it goes on and commits at the release.
TEST_F(DesktopInputTest, EscapeTakesBackAMoveOrAShapeBeingDragged) {
  present(false, {64, 48});
  auto canvas = editor_->currentCanvas();
  auto undo = document_->undoManager();
  pressKey(Qt::Key_S);
  dragPixels({10, 10}, {20, 20});
  const QRect block = selected(*canvas);
  ASSERT_FALSE(block.isEmpty());
  struct Case {
    const char* name;
    int key;
    bool takenBack;
  };
  const Case cases[] = {
      {"move", Qt::Key_M, true},     {"rectangle", Qt::Key_R, true}, {"ellipse", Qt::Key_O, true},
      {"line", Qt::Key_L, true},     {"pencil", Qt::Key_P, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key != Qt::Key_M && canvas->hasSelection()) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);  // Select None
      drain();
    }
    pressKey(c.key);
    const auto before = layer()->createQuickImage();
    const QRect selection = selected(*canvas);
    const auto steps = undo->undoActionName();
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(15, 15));
    for (int i = 1; i <= 10; ++i) {
      QTest::mouseMove(&window(), over(15 + 2 * i, 15 + i));
      clock().advance(2ms);
      drain();
    }
    ASSERT_FALSE(changed(*before, *layer()->createQuickImage()).isEmpty() &&
                 view().makeMeldConfiguration() == nullptr);
    pressEscape();
    if (c.takenBack) {
      EXPECT_TRUE(changed(*before, *layer()->createQuickImage()).isEmpty());
      EXPECT_EQ(view().makeMeldConfiguration(), nullptr);  // no shape shows over the layer
      EXPECT_EQ(selected(*canvas), selection);
      EXPECT_EQ(canvas->toolState(), nullptr);
    }
    QTest::mouseMove(&window(), over(45, 30));
    clock().advance(2ms);
    drain();
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(45, 30));
    drain();
    if (c.takenBack) {
      EXPECT_TRUE(changed(*before, *layer()->createQuickImage()).isEmpty());
      EXPECT_EQ(selected(*canvas), selection);
      EXPECT_EQ(undo->undoActionName(), steps);
    } else {
      EXPECT_TRUE(changed(*before, *layer()->createQuickImage()).contains(QPoint(45, 30)));
      EXPECT_EQ(undo->undoActionName(), "Pencil");
    }
  }
}

// From 1, single notches each left to snap go by a fifth or more at a time to 40 and come back, the
// pixel under the pointer staying under it; quick notches add up; a high-resolution wheel's parts
// make whole notches; Ctrl+= and Ctrl+- step by one and keep the pixel at the visible centre.
TEST_F(DesktopInputTest, CtrlWheelZoomsByWholeStepsAboutThePointer) {
  // A window small enough that the canvas outgrows the view from zoom 2 on both axes.
  present(false, {256, 256}, 640);
  window().resize(640, 480);
  view().setSynchronousDrawingForTesting(false);  // nothing here looks at the picture
  scroll().setZoomScale(1);
  drain();
  const QPoint pointer = over(170, 100);
  const QPointF target = pixelUnder(pointer);
  auto notch = [&](int direction) {
    wheel(pointer, QPoint(0, 120 * direction), Qt::ControlModifier);
    clock().advance(250ms);
    drain();
  };
  const double zooms[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 18, 22, 27, 33, 40};
  double worst = 0;
  auto expectZoom = [&](double zoom) {
    EXPECT_EQ(scroll().zoomScale(), zoom);
    const QPointF now = pixelUnder(pointer);
    worst = std::max({worst, std::abs(now.x() - target.x()), std::abs(now.y() - target.y())});
  };
  for (std::size_t i = 1; i < std::size(zooms); ++i) {
    notch(+1);
    expectZoom(zooms[i]);
  }
  notch(+1);
  EXPECT_EQ(scroll().zoomScale(), 40);  // the limit
  for (std::size_t i = std::size(zooms) - 1; i-- > 0;) {
    notch(-1);
    expectZoom(zooms[i]);
  }
  EXPECT_LE(worst, 1.0);
  notch(-1);
  EXPECT_EQ(scroll().zoomScale(), 1);  // the limit

  // Three quick notches from 4 reach 8.
  scroll().setZoomScale(4);
  for (int i = 0; i < 3; ++i) {
    wheel(pointer, QPoint(0, 120), Qt::ControlModifier);
    clock().advance(30ms);
    drain();
  }
  clock().advance(250ms);
  drain();
  EXPECT_EQ(scroll().zoomScale(), 8);

  // A high-resolution wheel: four quarters make one notch, and nothing before.
  for (int i = 0; i < 3; ++i) wheel(pointer, QPoint(0, 30), Qt::ControlModifier);
  EXPECT_EQ(scroll().zoomScale(), 8);
  wheel(pointer, QPoint(0, 30), Qt::ControlModifier);
  EXPECT_EQ(scroll().zoomScale(), 10);
  clock().advance(250ms);
  drain();
  EXPECT_EQ(scroll().zoomScale(), 10);

  // The keys step by one about the visible centre.
  const QPoint centre = scroll().viewport()->mapTo(&window(), scroll().visibleCentre().toPoint());
  const QPointF middle = pixelUnder(centre);
  QTest::keyClick(&window(), Qt::Key_Equal, Qt::ControlModifier);
  drain();
  EXPECT_EQ(scroll().zoomScale(), 11);
  QTest::keyClick(&window(), Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(&window(), Qt::Key_Minus, Qt::ControlModifier);
  drain();
  EXPECT_EQ(scroll().zoomScale(), 9);
  EXPECT_NEAR(pixelUnder(centre).x(), middle.x(), 1.0);
  EXPECT_NEAR(pixelUnder(centre).y(), middle.y(), 1.0);
}

// The text tool gives the keyboard back. Return applies the text and ends the typing: the next key
// is the editor's ("a" chooses the lasso, whose drag selects). Escape drops the text unapplied and
// "e" then chooses the eraser and draws nothing. Another tool chosen with the mouse applies the
// text as Return does. While the text tool is chosen and not typing no letter reaches the picture,
// and a click starts a new box.
TEST_F(DesktopInputTest, TheTextToolGivesTheKeyboardBack) {
  present(false, {64, 48});
  auto canvas = editor_->currentCanvas();
  auto undo = document_->undoManager();
  auto click = [&](int x, int y) {
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(x, y));
    drain();
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(x, y));
    drain();
  };
  auto type = [&](const char* letters) {
    for (const char* c = letters; *c != 0; ++c) pressKey(Qt::Key_A + (*c - 'a'));
  };
  auto tool = [&] { return editor_->currentTool()->name(); };
  auto typing = [&] { return view().isFirstResponder() && view().hasFocus() && canvas->toolState() != nullptr; };
  const auto blank = layer()->createQuickImage();

  // Text, Return: applied as one step; the typing is over and the keys are the editor's.
  pressKey(Qt::Key_T);
  ASSERT_EQ(tool(), "Text");
  click(4, 4);
  ASSERT_TRUE(typing());
  type("x");
  pressKey(Qt::Key_Return);
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_FALSE(view().isFirstResponder());
  EXPECT_EQ(undo->undoActionName(), "Text");
  const auto withText = layer()->createQuickImage();
  EXPECT_FALSE(changed(*blank, *withText).isEmpty());
  pressKey(Qt::Key_A);
  EXPECT_EQ(tool(), "Lasso");
  EXPECT_EQ(editor_->toolsView()->selectedToolTag(), int(ToolKind::Lasso));
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(10, 10));
  for (QPoint p : {QPoint(25, 10), QPoint(40, 10), QPoint(40, 30), QPoint(10, 30)}) QTest::mouseMove(&window(), over(p.x(), p.y()));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(10, 30));
  drain();
  EXPECT_EQ(selected(*canvas), QRect(QPoint(10, 10), QPoint(39, 29)));
  EXPECT_TRUE(changed(*withText, *layer()->createQuickImage()).isEmpty());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);  // Select None
  drain();
  ASSERT_FALSE(canvas->hasSelection());

  // Text, Escape: nothing applied, the typing is over; "e" chooses the eraser and draws nothing.
  pressKey(Qt::Key_T);
  click(20, 20);
  ASSERT_TRUE(typing());
  type("xy");
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_FALSE(view().isFirstResponder());
  pressKey(Qt::Key_E);
  EXPECT_EQ(tool(), "Eraser");
  EXPECT_TRUE(changed(*withText, *layer()->createQuickImage()).isEmpty());

  // Typing, then the pencil's button: the text is applied as one step, the typing ends and "l"
  // chooses the line.
  pressKey(Qt::Key_T);
  click(30, 30);
  type("z");
  ASSERT_TRUE(typing());
  tap(editor_->toolsView()->toolViews()[std::size_t(ToolKind::Pencil)]);
  EXPECT_EQ(tool(), "Pencil");
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_FALSE(view().isFirstResponder());
  EXPECT_EQ(undo->undoActionName(), "Text");
  const auto withZ = layer()->createQuickImage();
  const QRect z = changed(*withText, *withZ);
  EXPECT_FALSE(z.isEmpty());
  EXPECT_GE(z.top(), 30);
  pressKey(Qt::Key_L);
  EXPECT_EQ(tool(), "Line");
  EXPECT_TRUE(changed(*withZ, *layer()->createQuickImage()).isEmpty());

  // The text tool chosen, not typing: letters that choose no tool change nothing; a click starts
  // a new box, and the typing goes into it.
  pressKey(Qt::Key_T);
  type("xkz");
  EXPECT_EQ(tool(), "Text");
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_TRUE(changed(*withZ, *layer()->createQuickImage()).isEmpty());
  click(40, 10);
  EXPECT_TRUE(typing());
  type("k");
  EXPECT_TRUE(std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->hasTextInCanvas(*canvas));
  pressKey(Qt::Key_Escape);
  EXPECT_TRUE(changed(*withZ, *layer()->createQuickImage()).isEmpty());
}

// A notch scrolls the desktop's lines of 20 points; Shift turns it sideways; a touchpad's pixels
// scroll by those pixels.
TEST_F(DesktopInputTest, WheelScrollsTheCanvasAtTheDesktopStep) {
  present(false, {64, 48});
  scroll().setZoomScale(30);
  scroll().setContentOffset({600, 400});
  drain();
  const double notch = QApplication::wheelScrollLines() * 20.0;  // pinned, not the code's constant
  const QPoint pointer = over(32, 24);
  struct Case {
    QPoint angle;
    Qt::KeyboardModifiers modifiers;
    QPoint pixels;
    QPointF moved;
  };
  const Case cases[] = {
      {{0, -120}, Qt::NoModifier, {}, {0, notch}},
      {{0, 120}, Qt::NoModifier, {}, {0, -notch}},
      {{0, -120}, Qt::ShiftModifier, {}, {notch, 0}},
      {{-120, 0}, Qt::NoModifier, {}, {notch, 0}},
      {{0, -24}, Qt::NoModifier, {0, -7}, {0, 7}},
  };
  for (const Case& c : cases) {
    const QPointF before = scroll().contentOffset();
    wheel(pointer, c.angle, c.modifiers, c.pixels);
    EXPECT_EQ(scroll().contentOffset() - before, c.moved) << c.angle.x() << "," << c.angle.y();
  }
}

// Space + drag and a middle drag move the content by the drag and draw nothing; a pencil stroke
// already under way when Space goes down carries on.
TEST_F(DesktopInputTest, SpaceDragAndMiddleDragPanWithoutDrawing) {
  present(false, {64, 48});
  scroll().setZoomScale(20);
  scroll().setContentOffset({200, 150});
  drain();
  auto undo = document_->undoManager();
  const auto before = layer()->createQuickImage();
  const QPoint start = over(30, 20);

  QTest::mouseMove(&window(), start);
  QTest::keyPress(&window(), Qt::Key_Space);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
  QPointF offset = scroll().contentOffset();
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(&window(), start + QPoint(25, 15) * i);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(100, 60));
  drain();
  EXPECT_EQ(scroll().contentOffset(), offset - QPointF(100, 60));
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
  QTest::keyRelease(&window(), Qt::Key_Space);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  offset = scroll().contentOffset();
  QTest::mousePress(&window(), Qt::MiddleButton, Qt::NoModifier, start);
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(&window(), start - QPoint(25, 15) * i);
  QTest::mouseRelease(&window(), Qt::MiddleButton, Qt::NoModifier, start - QPoint(100, 60));
  drain();
  EXPECT_EQ(scroll().contentOffset(), offset + QPointF(100, 60));
  EXPECT_FALSE(undo->canUndo());
  EXPECT_EQ(changed(*before, *layer()->createQuickImage()), QRect());

  // Space in the middle of a pencil stroke: the stroke goes on to its end; the view stays.
  offset = scroll().contentOffset();
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(20, 20));
  QTest::mouseMove(&window(), over(25, 20));
  QTest::keyPress(&window(), Qt::Key_Space);
  QTest::mouseMove(&window(), over(30, 20));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(30, 20));
  QTest::keyRelease(&window(), Qt::Key_Space);
  drain();
  EXPECT_EQ(scroll().contentOffset(), offset);
  EXPECT_EQ(changed(*before, *layer()->createQuickImage()), QRect(QPoint(20, 20), QPoint(30, 20)));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// With the drawer open over an animation at zoom 16, the wheel brings the last row above the
// drawer, and a click there draws on it.
TEST_F(DesktopInputTest, TheOpenDrawerLeavesEveryRowReachable) {
  present(true, {64, 48});
  scroll().setZoomScale(16);
  editor_->toggleFilmStrip();
  drain();
  ASSERT_FALSE(editor_->filmStripHidden());
  QWidget* drawer = editor_->filmStripViewController().view();
  const int drawerTop = drawer->mapTo(&window(), QPoint(0, 0)).y();
  EXPECT_EQ(scroll().contentInset().bottom(),
            scroll().mapTo(&window(), QPoint(0, scroll().height())).y() - drawerTop);
  // The layer list beside the canvas keeps its last rows above the drawer as well.
  ui::TableView* layers = editor_->layersViewController().tableView();
  EXPECT_EQ(layers->contentInset().bottom(),
            layers->mapTo(&window(), QPoint(0, layers->height())).y() - drawerTop);

  const QPoint pointer = over(32, 10);
  for (int i = 0; i < 40; ++i) wheel(pointer, QPoint(0, -120));
  const QPoint lastRow = over(32, 47);
  EXPECT_LT(lastRow.y() + 8, drawerTop);  // the whole magnified row shows above the drawer
  const auto before = layer()->createQuickImage();
  QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, lastRow);
  drain();
  EXPECT_EQ(changed(*before, *layer()->createQuickImage()), QRect(32, 47, 1, 1));

  // Closed again, nothing covers the canvas.
  editor_->toggleFilmStrip();
  drain();
  EXPECT_EQ(scroll().contentInset().bottom(), 0);
  EXPECT_EQ(layers->contentInset().bottom(), 0);
}

// At 640, 800 and 900 points the wheel over the strip brings every tool into view, and a click
// chooses it; a tool chosen by key is scrolled into view.
TEST_F(DesktopInputTest, EveryToolCanBeReachedInANarrowWindow) {
  for (int width : {640, 800, 900}) {
    SCOPED_TRACE(width);
    present(false, {64, 48}, width);
    ToolsView* strip = editor_->toolsView();
    QWidget* visible = strip->scrollView()->viewport();
    auto shows = [&](QWidget* tool) {
      const QRect inViewport(tool->mapTo(visible, QPoint(0, 0)), tool->size());
      return visible->rect().contains(inViewport);
    };
    for (std::size_t tag = 0; tag < strip->toolViews().size(); ++tag) {
      ToolView* tool = strip->toolViews()[tag];
      for (int i = 0; i < 20 && !shows(tool); ++i) {
        const bool right = tool->mapTo(visible, QPoint(0, 0)).x() > 0;
        wheel(strip->mapTo(&window(), strip->rect().center()), QPoint(0, right ? -120 : 120));
      }
      ASSERT_TRUE(shows(tool)) << tag;
      tap(tool);
      EXPECT_EQ(strip->selectedToolTag(), int(tag));
    }
    // Back to the first tool, then the move tool by its key.
    pressKey(Qt::Key_P);
    EXPECT_TRUE(shows(strip->toolViews()[0]));
    pressKey(Qt::Key_M);
    EXPECT_EQ(strip->selectedToolTag(), int(ToolKind::Move));
    EXPECT_TRUE(shows(strip->toolViews()[std::size_t(ToolKind::Move)]));
    // The strip ends before the undo button.
    EXPECT_LE(strip->mapTo(&window(), QPoint(strip->width(), 0)).x(), editor_->undoButton()->mapTo(&window(), QPoint(0, 0)).x());
    TearDown();
    UiFixture::SetUp();
  }
}

TEST_F(DesktopInputTest, TooltipsNameEveryBarItem) {
  present(true, {64, 48});
  QStringList tools;
  for (ToolView* tool : editor_->toolsView()->toolViews()) tools << tool->toolTip();
  EXPECT_EQ(tools, QStringList({"Pencil (P)", "Eraser (E)", "Eyedropper (D)", "Rectangle (R)", "Ellipse (O)",
                                "Line (L)", "Text (T)", "Lighten (Y)", "Darken (U)", "Flood Fill (F)",
                                "Rectangular Selection (S)", "Magic Wand (W)", "Lasso (A)", "Move (M)"}));
  EXPECT_EQ(editor_->undoButton()->toolTip(), "Undo");
  EXPECT_EQ(editor_->selectButton()->toolTip(), "Selection");
  EXPECT_EQ(editor_->gridButton()->toolTip(), "Grid");
  EXPECT_EQ(editor_->documentButton()->toolTip(), "Document");
  EXPECT_EQ(editor_->settingsButton()->toolTip(), "Settings");
  EXPECT_EQ(editor_->projectsButton()->toolTip(), "Projects");
  EXPECT_FALSE(editor_->colorWheel()->toolTip().isEmpty());
}

// Ctrl+Q closes the window, which ends the application as closing it by hand does.
TEST_F(DesktopInputTest, CtrlQClosesTheWindow) {
  present(false, {64, 48});
  const bool quits = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  ASSERT_TRUE(window().isVisible());
  QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
  drain();
  EXPECT_FALSE(window().isVisible());
  QApplication::setQuitOnLastWindowClosed(quits);
}

}  // namespace
}  // namespace velto
