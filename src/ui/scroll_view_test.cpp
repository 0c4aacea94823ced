// The zooming scroll view: the offset override, zoom limits and anchors, the end of wheel zooms on
// the virtual clock, and touch pans against content controls.
#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include "ui/scroll_view.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(view->contentOffset(), before + QPointF(0, QApplication::wheelScrollLines() * kWheelLinePoints));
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

// The middle button drags the content.
TEST_F(ScrollViewTest, MiddleButtonDragPans) {
  auto* view = makeScrollView({2000, 2000});
  view->setContentOffset({100, 100});
  QTest::mousePress(zoom_, Qt::MiddleButton, Qt::NoModifier, {300, 300});
  QMouseEvent move(QEvent::MouseMove, QPointF(280, 250), QPointF(zoom_->mapToGlobal(QPoint(280, 250))), Qt::NoButton,
                   Qt::MiddleButton, Qt::NoModifier);
  QApplication::sendEvent(zoom_, &move);
  EXPECT_TRUE(view->isDragging());
  QTest::mouseRelease(zoom_, Qt::MiddleButton, Qt::NoModifier, {280, 250});
  drain();
  EXPECT_EQ(view->contentOffset(), QPointF(120, 150));
  EXPECT_FALSE(view->isDragging());
}

}  // namespace
}  // namespace ui
