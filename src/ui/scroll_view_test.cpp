// The zooming scroll view: the offset override, zoom limits and anchors, the end of wheel zooms on
// the virtual clock, and touch pans against content controls.
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include "ui/scroll_view.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// A notch of the wheel: the desktop's lines, 20 points each. Pinned here, not read from the code
// under test.
double desktopNotch() { return QApplication::wheelScrollLines() * 20.0; }

// Keeps its zoom view centred on each axis where it is smaller than the bounds.
class CenteringScrollView : public ScrollView {
 public:
  using ScrollView::ScrollView;
  QWidget* centered = nullptr;
  void setContentOffset(const QPointF& requested) override {
    if (centered == nullptr) {
      setContentOffsetBase(requested);
      return;
    }
    const QSizeF frame = centered->size();
    const QSizeF bounds = boundsSize();
    setContentOffsetBase(QPointF(frame.width() < bounds.width() ? (bounds.width() - frame.width()) * -0.5 : requested.x(),
                                 frame.height() < bounds.height() ? (bounds.height() - frame.height()) * -0.5 : requested.y()));
  }
};

class RecordingDelegate : public ScrollViewDelegate {
 public:
  QWidget* zoomView = nullptr;
  int scrolls = 0, zooms = 0, endZooms = 0;
  double endScale = 0;
  QWidget* viewForZooming(ScrollView&) override { return zoomView; }
  void didScroll(ScrollView&) override { ++scrolls; }
  void didZoom(ScrollView&) override { ++zooms; }
  void didEndZooming(ScrollView&, QWidget*, double scale) override {
    ++endZooms;
    endScale = scale;
  }
};

class ControlView : public QWidget, public TouchView {
 public:
  using QWidget::QWidget;
  QStringList calls;
  void touchesBegan(const Touches&, const TouchEvent&) override { calls << "began"; }
  void touchesMoved(const Touches&, const TouchEvent&) override { calls << "moved"; }
  void touchesEnded(const Touches&, const TouchEvent&) override { calls << "ended"; }
  void touchesCancelled(const Touches&, const TouchEvent&) override { calls << "cancelled"; }
};

class KeepsControls : public CenteringScrollView {
 public:
  using CenteringScrollView::CenteringScrollView;
  bool touchesShouldCancel(QWidget* content) override { return content->objectName() != "control"; }
};

class ScrollViewTest : public testing::UiFixture {
 protected:
  template <typename View = CenteringScrollView>
  View* makeScrollView(QSize zoomSize) {
    auto* view = new View(&window());
    view->setShowsIndicators(false);
    view->setGeometry(0, 0, 800, 600);
    view->show();
    view->raise();
    zoom_ = new QWidget(view->contentView());
    zoom_->resize(zoomSize);
    zoom_->show();
    view->setContentSize(QSizeF(zoomSize));
    view->centered = zoom_;
    delegate_->zoomView = zoom_;
    view->setDelegate(delegate_);
    drain();
    return view;
  }

  using testing::UiFixture::wheel;
  void wheel(ScrollView* view, QPoint at, int notches, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
  }

  // Positions in `widget`'s coordinates at the press; the moves stay in window coordinates, as a
  // finger's do while the content scrolls under it.
  void drag(QWidget* widget, QPoint from, QPoint to) {
    from = widget->mapTo(&window(), from);
    to = widget->mapTo(&window(), to);
    QWidget* target = &window();
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(target, from + step * i);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, from + step * 4);
    drain();
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  QWidget* zoom_ = nullptr;
};

// The centring override: bounds 800 x 600 and a 400 x 1000 view give x -200 whatever is asked and
// y as asked; a view as wide as the bounds keeps the request; the base setter bypasses the rule.
TEST_F(ScrollViewTest, OffsetOverrideReproducesTheCentringTable) {
  struct Case {
    QSize zoom;
    QPointF requested;
    QPointF expected;
  };
  const Case cases[] = {
      {{400, 1000}, {50, 70}, {-200, 70}},
      {{400, 1000}, {0, 0}, {-200, 0}},
      {{800, 1000}, {30, 40}, {30, 40}},
      {{1600, 1200}, {-5, 300}, {-5, 300}},
      {{200, 100}, {10, 10}, {-300, -250}},
  };
  for (const Case& c : cases) {
    auto* view = makeScrollView(c.zoom);
    view->setContentOffset(c.requested);
    EXPECT_EQ(view->contentOffset(), c.expected) << c.zoom.width() << "x" << c.zoom.height();
    // The content view is placed at minus the offset.
    EXPECT_EQ(view->contentView()->pos(), (-c.expected).toPoint());
    delete view;
  }
  auto* view = makeScrollView({400, 1000});
  view->setContentOffsetBase({12, 34});
  EXPECT_EQ(view->contentOffset(), QPointF(12, 34));
}

// Programmatic zooms are clamped, resize the zoom view and keep the centre in place, and never
// announce an end.
TEST_F(ScrollViewTest, ProgrammaticZoomIsClampedAndNeverEnds) {
  auto* view = makeScrollView({1000, 1000});
  view->setMinimumZoomScale(1);
  view->setMaximumZoomScale(40);
  view->setContentOffset({100, 200});
  const QPointF centreBefore = (view->contentOffset() + QPointF(400, 300)) / view->zoomScale();
  view->setZoomScale(2, true);
  EXPECT_EQ(view->zoomScale(), 2);
  EXPECT_EQ(zoom_->size(), QSize(2000, 2000));
  EXPECT_EQ(view->contentSize(), QSizeF(2000, 2000));
  EXPECT_EQ((view->contentOffset() + QPointF(400, 300)) / view->zoomScale(), centreBefore);
  view->setZoomScale(100);
  EXPECT_EQ(view->zoomScale(), 40);
  view->setZoomScale(0.25);
  EXPECT_EQ(view->zoomScale(), 1);
  EXPECT_EQ(zoom_->size(), QSize(1000, 1000));
  clock().advance(1s);
  drain();
  EXPECT_EQ(delegate_->zooms, 3);
  EXPECT_GT(delegate_->scrolls, 0);
  EXPECT_EQ(delegate_->endZooms, 0);
  EXPECT_FALSE(view->isZooming());
}

// A Ctrl+wheel burst zooms about the pointer and ends once, 200 ms after its last event; a plain
// wheel scrolls.
TEST_F(ScrollViewTest, WheelZoomBurstEndsOnceAfterItsLastEvent) {
  auto* view = makeScrollView({1000, 1000});
  view->setMaximumZoomScale(40);
  const QPoint pointer(300, 200);
  const QPointF under = (view->contentOffset() + QPointF(pointer)) / view->zoomScale();
  for (int i = 0; i < 3; ++i) {
    wheel(view, pointer, 1, Qt::ControlModifier);
    clock().advance(150ms);
    drain();
    EXPECT_EQ(delegate_->endZooms, 0);
    EXPECT_TRUE(view->isZooming());
  }
  EXPECT_NEAR(view->zoomScale(), 1.25 * 1.25 * 1.25, 1e-9);
  const QPointF after = (view->contentOffset() + QPointF(pointer)) / view->zoomScale();
  EXPECT_NEAR(after.x(), under.x(), 0.01);
  EXPECT_NEAR(after.y(), under.y(), 0.01);
  clock().advance(49ms);
  drain();
  EXPECT_EQ(delegate_->endZooms, 0);
  clock().advance(1ms);
  drain();
  EXPECT_EQ(delegate_->endZooms, 1);
  EXPECT_EQ(delegate_->endScale, view->zoomScale());
  EXPECT_FALSE(view->isZooming());
  clock().advance(1s);
  drain();
  EXPECT_EQ(delegate_->endZooms, 1);

  const QPointF before = view->contentOffset();
  wheel(view, pointer, -1, Qt::NoModifier);
  EXPECT_EQ(view->contentOffset(), before + QPointF(0, desktopNotch()));
}

// A one-finger drag (the mouse) pans only while the pan needs one touch.
TEST_F(ScrollViewTest, FlashedIndicatorsShowForOneSecond) {
  auto* view = new ScrollView(&window());
  view->setGeometry(0, 0, 200, 200);
  view->setContentSize(QSizeF(200, 600));
  view->show();
  drain();
  view->flashScrollIndicators();
  EXPECT_TRUE(view->isFlashingIndicators());
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  clock().advance(std::chrono::milliseconds(999));
  drain();
  EXPECT_TRUE(view->isFlashingIndicators());
  clock().advance(std::chrono::milliseconds(1));
  drain();
  EXPECT_FALSE(view->isFlashingIndicators());
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  // Without indicators there is nothing to flash.
  view->setShowsIndicators(false);
  view->flashScrollIndicators();
  EXPECT_FALSE(view->isFlashingIndicators());
}

TEST_F(ScrollViewTest, PanNeedsItsNumberOfTouches) {
  for (int required : {1, 2}) {
    auto* view = makeScrollView({2000, 2000});
    view->setDelaysContentTouches(false);
    view->panGestureRecognizer().setMinimumNumberOfTouches(required);
    view->setContentOffset({100, 100});
    drag(zoom_, {300, 300}, {260, 240});
    EXPECT_EQ(view->contentOffset(), required == 1 ? QPointF(140, 160) : QPointF(100, 100)) << required;
    EXPECT_FALSE(view->isDragging());
    delete view;
  }
}

// Content that refuses to be cancelled keeps the drag; other content loses it to the pan, and with
// delayed content touches never sees it.
TEST_F(ScrollViewTest, TouchesShouldCancelKeepsADragOnAControl) {
  auto* view = makeScrollView<KeepsControls>({2000, 2000});
  auto* control = new ControlView(zoom_);
  control->setObjectName("control");
  control->setGeometry(100, 100, 200, 200);
  control->show();
  view->setDelaysContentTouches(false);
  drag(control, {50, 50}, {10, 90});
  EXPECT_EQ(view->contentOffset(), QPointF(0, 0));
  EXPECT_EQ(control->calls.first(), "began");
  EXPECT_EQ(control->calls.last(), "ended");

  auto* plain = new ControlView(zoom_);
  plain->setGeometry(400, 400, 200, 200);
  plain->show();
  view->setDelaysContentTouches(true);
  const QPoint at = plain->mapTo(&window(), QPoint(100, 100));
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseMove(&window(), at - QPoint(0, 30));
  QTest::mouseMove(&window(), at - QPoint(0, 60));
  clock().advance(200ms);
  drain();
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, at - QPoint(0, 60));
  drain();
  EXPECT_EQ(view->contentOffset(), QPointF(0, 60));
  EXPECT_TRUE(plain->calls.isEmpty()) << plain->calls.join(',').toStdString();

  // Held, then delivered after the delay when nothing claims the touch.
  QTest::mousePress(plain, Qt::LeftButton, Qt::NoModifier, {100, 100});
  drain();

  EXPECT_TRUE(plain->calls.isEmpty());
  clock().advance(150ms);
  drain();
  EXPECT_EQ(plain->calls, QStringList({"began"}));
  QTest::mouseRelease(plain, Qt::LeftButton, Qt::NoModifier, {100, 100});
  drain();
  EXPECT_EQ(plain->calls, QStringList({"began", "ended"}));
}

// Two fingers pinch and pan together; a trackpad pinch zooms about the pointer. Each zoom ends with
// one didEndZooming (the trackpad's 200 ms after its last event).
TEST_F(ScrollViewTest, TouchAndTrackpadPinchZoom) {
  auto* view = makeScrollView({1000, 1000});
  view->setMaximumZoomScale(40);
  QPointingDevice* screen = testing::touchScreen();
  QTest::touchEvent(&window(), screen).press(0, QPoint(300, 300)).press(1, QPoint(400, 300));
  QTest::touchEvent(&window(), screen).move(0, QPoint(250, 300)).move(1, QPoint(450, 300));
  EXPECT_TRUE(view->isZooming());
  QTest::touchEvent(&window(), screen).move(0, QPoint(200, 300)).move(1, QPoint(500, 300));
  QTest::touchEvent(&window(), screen).release(0, QPoint(200, 300)).release(1, QPoint(500, 300));
  drain();
  EXPECT_NEAR(view->zoomScale(), 3.0, 1e-9);
  EXPECT_EQ(delegate_->endZooms, 1);
  EXPECT_FALSE(view->isZooming());
  EXPECT_FALSE(view->isDragging());

  view->setZoomScale(1);
  const QPointF pointer(200, 100);
  const QPointF under = (view->contentOffset() + pointer) / view->zoomScale();
  for (int i = 0; i < 2; ++i) {
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, pointer,
                              pointer, QPointF(view->viewport()->mapToGlobal(pointer.toPoint())), 0.5, QPointF(), 0);
    QApplication::sendEvent(view->viewport(), &pinch);
  }
  EXPECT_NEAR(view->zoomScale(), 2.25, 1e-9);
  const QPointF after = (view->contentOffset() + pointer) / view->zoomScale();
  EXPECT_NEAR(after.x(), under.x(), 0.01);
  EXPECT_NEAR(after.y(), under.y(), 0.01);
  clock().advance(200ms);
  drain();
  EXPECT_EQ(delegate_->endZooms, 2);
}

// The desktop's wheel: a notch moves wheelScrollLines() lines of 20 points, Shift or a sideways
// turn moves sideways, a touchpad's pixels move by themselves. A user's scroll stops at the ends
// (the insets included); an axis a zoom left outside them may only come back.
TEST_F(ScrollViewTest, WheelStepsAndTheScrollableRange) {
  auto* view = makeScrollView({2000, 2000});
  view->setContentOffset({500, 500});
  const double notch = desktopNotch();
  const QPoint pointer(300, 200);
  struct Case {
    QPoint angle;
    Qt::KeyboardModifiers modifiers;
    QPoint pixels;
    QPointF moved;
  };
  const Case cases[] = {
      {{0, -120}, Qt::NoModifier, {}, {0, notch}},
      {{0, 240}, Qt::NoModifier, {}, {0, -2 * notch}},
      {{0, -120}, Qt::ShiftModifier, {}, {notch, 0}},
      {{120, 0}, Qt::NoModifier, {}, {-notch, 0}},
      {{0, -60}, Qt::NoModifier, {}, {0, notch / 2}},
      {{0, -24}, Qt::NoModifier, {3, -11}, {-3, 11}},
  };
  for (const Case& c : cases) {
    const QPointF before = view->contentOffset();
    wheel(pointer, c.angle, c.modifiers, c.pixels);
    EXPECT_EQ(view->contentOffset() - before, c.moved) << c.angle.x() << "," << c.angle.y();
  }

  view->setContentInset(QMarginsF(0, 0, 0, 150));
  for (int i = 0; i < 40; ++i) wheel(pointer, {0, -120});
  EXPECT_EQ(view->contentOffset().y(), 2000 + 150 - 600);
  for (int i = 0; i < 40; ++i) wheel(pointer, {120, 0});
  EXPECT_EQ(view->contentOffset().x(), 0);

  // Outside on x after a zoom about a point near the edge: scrolling down leaves x alone, scrolling
  // right brings it back and no further.
  view->setContentOffset({-90, 300});
  wheel(pointer, {0, -120});
  EXPECT_EQ(view->contentOffset(), QPointF(-90, 300 + notch));
  wheel(pointer, {-120, 0});
  EXPECT_EQ(view->contentOffset().x(), -90 + notch);
  view->scrollBy({-500, 0});
  EXPECT_EQ(view->contentOffset().x(), -90 + notch);

  // The desktop's setting counts: five lines a notch are a hundred points.
  const int lines = QApplication::wheelScrollLines();
  QApplication::setWheelScrollLines(5);
  view->setContentOffset({500, 500});
  wheel(pointer, {0, -120});
  QApplication::setWheelScrollLines(lines);
  EXPECT_EQ(view->contentOffset(), QPointF(500, 600));
}

// Content that only scrolls sideways (a strip) takes a plain turn of the wheel sideways.
TEST_F(ScrollViewTest, ASidewaysStripTakesAPlainTurnSideways) {
  auto* view = new ScrollView(&window());
  view->setShowsIndicators(false);
  view->setGeometry(0, 0, 300, 40);
  view->setContentSize(QSizeF(900, 40));
  view->show();
  drain();
  wheel({100, 20}, {0, -120});
  EXPECT_EQ(view->contentOffset(), QPointF(desktopNotch(), 0));
}

// Space held over the view turns a left drag into a pan, with an open hand and a closed one while
// dragging; the content's touches never see it. The middle button pans without Space. A focused
// text field keeps its Space; so does a pointer over no scroll view.
TEST_F(ScrollViewTest, SpaceDragAndMiddleDragPan) {
  auto* view = makeScrollView({2000, 2000});
  view->setDelaysContentTouches(false);
  view->panGestureRecognizer().setMinimumNumberOfTouches(2);  // one finger is the content's, as on the canvas
  auto* control = new ControlView(zoom_);
  control->setGeometry(0, 0, 2000, 2000);
  control->show();
  view->setContentOffset({100, 100});
  const QPoint start(300, 300);
  auto dragWith = [&](Qt::MouseButton button, QPoint by, bool pans = true) {
    QTest::mousePress(&window(), button, Qt::NoModifier, start);
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(&window(), start + by * i / 4);
    EXPECT_EQ(view->isDragging(), pans);
    QTest::mouseRelease(&window(), button, Qt::NoModifier, start + by);
    drain();
  };
  QTest::mouseMove(&window(), start);
  QTest::keyPress(&window(), Qt::Key_Space);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, start);
  dragWith(Qt::LeftButton, {-40, -80});
  QTest::keyRelease(&window(), Qt::Key_Space);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(view->contentOffset(), QPointF(140, 180));
  dragWith(Qt::MiddleButton, {20, 50});
  EXPECT_EQ(view->contentOffset(), QPointF(120, 130));
  EXPECT_FALSE(view->isDragging());
  EXPECT_TRUE(control->calls.isEmpty()) << control->calls.join(',').toStdString();

  // Without Space a left drag is the content's again.
  dragWith(Qt::LeftButton, {-40, -80}, false);
  EXPECT_EQ(view->contentOffset(), QPointF(120, 130));
  EXPECT_EQ(control->calls.first(), "began");

  auto* field = new QLineEdit(&window());
  field->setGeometry(850, 10, 100, 30);
  field->show();
  field->setFocus();
  drain();
  QTest::mouseMove(&window(), start);
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(field->text(), " ");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  field->clearFocus();
  QTest::mouseMove(&window(), QPoint(900, 700));  // outside the view
  QTest::keyPress(&window(), Qt::Key_Space);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  QTest::keyRelease(&window(), Qt::Key_Space);
}

}  // namespace
}  // namespace ui
