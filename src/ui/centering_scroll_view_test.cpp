// The centering scroll view: the centring rule on every offset change (requests, zooms, wheel,
// middle-button drags), its view's ownership, and single touches on its background.
#include "platform/testing/build_path.h"
#include "ui/centering_scroll_view.h"

#include <QApplication>
#include <QDir>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <QPainter>

#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

class ZoomDelegate : public ScrollViewDelegate {
 public:
  QWidget* zoomView = nullptr;
  QWidget* viewForZooming(ScrollView&) override { return zoomView; }
};

class SingleTouchRecorder : public CenteringScrollViewDelegate {
 public:
  int calls = 0;
  void centeringScrollViewDidBeginSingleTouch(CenteringScrollView&) override { ++calls; }
};

// A view that paints itself in one colour.
class FilledView : public QWidget {
 public:
  FilledView(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

 private:
  QColor color_;
};

class CenteringScrollViewTest : public testing::UiFixture {
 protected:
  CenteringScrollView* make(QSize viewSize) {
    auto* scroll = new CenteringScrollView(&window());
    scroll->setShowsIndicators(false);
    scroll->setGeometry(0, 0, 800, 600);
    scroll->show();
    scroll->raise();
    view_ = new QWidget();
    view_->resize(viewSize);
    scroll->setContentSize(QSizeF(viewSize));
    scroll->setCenteringView(view_);
    zoomDelegate_->zoomView = view_;
    scroll->setDelegate(zoomDelegate_);
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(40);
    drain();
    return scroll;
  }
  void ctrlWheel(ScrollView* view, QPoint at, int notches) {
    QWheelEvent event(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
  }
  static QPointF centred(const CenteringScrollView* scroll) {
    const QSizeF b = scroll->boundsSize();
    const QSizeF f = QSizeF(scroll->centeringView()->size());
    return QPointF((b.width() - f.width()) * -0.5, (b.height() - f.height()) * -0.5);
  }

  std::shared_ptr<ZoomDelegate> zoomDelegate_ = std::make_shared<ZoomDelegate>();
  QWidget* view_ = nullptr;
};

// Requested offset -> resulting offset, on an 800 x 600 scroll view.
TEST_F(CenteringScrollViewTest, CentringRuleOnRequestedOffsets) {
  struct Case {
    QSize view;
    QPointF requested;
    QPointF expected;
  };
  const Case cases[] = {
      {{400, 1000}, {50, 120}, {-200, 120}},  {{400, 1000}, {0, -30}, {-200, -30}},
      {{1000, 1000}, {50, 120}, {50, 120}},   {{1000, 1000}, {-7, 3.5}, {-7, 3.5}},
      {{800, 700}, {25, 40}, {25, 40}},       {{400, 300}, {50, 120}, {-200, -150}},
      {{400, 300}, {-999, 999}, {-200, -150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1x%2").arg(c.view.width()).arg(c.view.height()).toStdString());
    auto* scroll = make(c.view);
    scroll->setContentOffset(c.requested);
    EXPECT_EQ(scroll->contentOffset(), c.expected);
    scroll->setContentOffsetBase({12, 34});  // the base setter bypasses the rule
    EXPECT_EQ(scroll->contentOffset(), QPointF(12, 34));
    delete scroll;
  }
}

// A bottom inset (a drawer over the view's bottom) narrows the visible area: a small view centres
// in what remains, at once when the inset changes; a view taller than what remains scrolls until
// its last row sits at the inset's edge.
TEST_F(CenteringScrollViewTest, InsetsNarrowTheVisibleArea) {
  struct Case {
    QSize view;
    QMarginsF inset;
    QPointF requested;
    QPointF expected;
  };
  const Case cases[] = {
      {{400, 300}, {0, 0, 0, 200}, {0, 0}, {-200, -50}},
      {{400, 300}, {10, 20, 30, 40}, {0, 0}, {-190, -140}},
      {{400, 500}, {0, 0, 0, 200}, {0, 100}, {-200, 100}},  // 500 > 400 visible: scrolls
      {{400, 390}, {0, 0, 0, 200}, {0, 0}, {-200, -5}},
  };
  for (const Case& c : cases) {
    auto* scroll = make(c.view);
    scroll->setContentInset(c.inset);
    scroll->setContentOffset(c.requested);
    EXPECT_EQ(scroll->contentOffset(), c.expected) << c.view.width() << "x" << c.view.height();
    delete scroll;
  }
  auto* scroll = make({400, 300});
  EXPECT_EQ(scroll->contentOffset(), QPointF(-200, -150));
  scroll->setContentInset(QMarginsF(0, 0, 0, 200));
  EXPECT_EQ(scroll->contentOffset(), QPointF(-200, -50));
  EXPECT_EQ(scroll->visibleCentre(), QPointF(400, 200));
  scroll->setContentInset(QMarginsF());
  EXPECT_EQ(scroll->contentOffset(), QPointF(-200, -150));

  // Taller than what the drawer leaves: the wheel reaches the last row just above the drawer.
  auto* tall = make({400, 1000});
  tall->setContentInset(QMarginsF(0, 0, 0, 200));
  for (int i = 0; i < 40; ++i) wheel({400, 300}, {0, -120});
  EXPECT_EQ(tall->contentOffset().y() + 400, 1000);
}

// A window made narrower leaves no margin where the view once sat centred; a wider one, or a
// drawer closing, leaves the view no shorter than the visible area at its end.
TEST_F(CenteringScrollViewTest, ANewSizeOrInsetKeepsTheOffsetInRange) {
  auto* scroll = make({640, 2000});
  EXPECT_EQ(scroll->contentOffset(), QPointF(-80, 0));
  scroll->resize(500, 600);
  EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0));
  scroll->setContentOffset({140, 1400});
  scroll->resize(700, 800);
  EXPECT_EQ(scroll->contentOffset(), QPointF(-30, 1200));
  scroll->setContentInset(QMarginsF(0, 0, 0, 200));
  scroll->setContentOffset({0, 1400});
  scroll->setContentInset(QMarginsF());
  EXPECT_EQ(scroll->contentOffset(), QPointF(-30, 1200));
}

TEST_F(CenteringScrollViewTest, ReplacingOrClearingTheViewDeletesTheOldOne) {
  auto* scroll = make({400, 300});
  EXPECT_EQ(scroll->contentOffset(), QPointF(-200, -150));
  EXPECT_EQ(view_->parentWidget(), scroll->contentView());
  QPointer<QWidget> first = view_;
  auto* second = new QWidget();
  second->resize(200, 100);
  scroll->setCenteringView(second);
  EXPECT_EQ(scroll->contentOffset(), QPointF(-300, -250));
  EXPECT_FALSE(scroll->contentView()->isAncestorOf(first));
  drain();
  EXPECT_TRUE(first.isNull());
  QPointer<QWidget> secondGuard = second;
  scroll->setContentOffset({5, 5});
  scroll->setCenteringView(nullptr);
  EXPECT_EQ(scroll->centeringView(), nullptr);
  EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0));
  scroll->setContentOffset({7, 9});  // no view: requests pass unchanged
  EXPECT_EQ(scroll->contentOffset(), QPointF(7, 9));
  drain();
  EXPECT_TRUE(secondGuard.isNull());
}

// A 100 x 100 view zoomed as a user does it stays centred at every step until it outgrows the
// bounds; then it scrolls from the requested offset.
TEST_F(CenteringScrollViewTest, StaysCentredWhileZooming) {
  auto* scroll = make({100, 100});
  for (int step = 0; step < 5; ++step) {
    ctrlWheel(scroll, {500, 200}, 1);
    SCOPED_TRACE(scroll->zoomScale());
    EXPECT_EQ(scroll->contentOffset(), centred(scroll));
  }
  EXPECT_GT(scroll->zoomScale(), 3);
  clock().advance(300ms);
  drain();
  scroll->setZoomScale(3);
  EXPECT_EQ(view_->size(), QSize(300, 300));
  EXPECT_EQ(scroll->contentOffset(), QPointF(-250, -150));
  EXPECT_EQ(view_->mapTo(scroll->viewport(), QPoint(0, 0)), QPoint(250, 150));

  scroll->setZoomScale(10);
  EXPECT_EQ(view_->size(), QSize(1000, 1000));
  scroll->setContentOffset({100, 200});
  EXPECT_EQ(scroll->contentOffset(), QPointF(100, 200));

  // Back to small: a wheel scroll and a middle-button drag leave it centred.
  scroll->setZoomScale(2);
  QWheelEvent wheel(QPointF(10, 10), QPointF(scroll->viewport()->mapToGlobal(QPoint(10, 10))), QPoint(),
                    QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(scroll->viewport(), &wheel);
  EXPECT_EQ(scroll->contentOffset(), QPointF(-300, -200));
  QTest::mousePress(scroll->viewport(), Qt::MiddleButton, Qt::NoModifier, {300, 300});
  QMouseEvent move(QEvent::MouseMove, QPointF(250, 260), QPointF(scroll->viewport()->mapToGlobal(QPoint(250, 260))),
                   Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
  QApplication::sendEvent(scroll->viewport(), &move);
  QTest::mouseRelease(scroll->viewport(), Qt::MiddleButton, Qt::NoModifier, {250, 260});
  EXPECT_EQ(scroll->contentOffset(), QPointF(-300, -200));
}

// Single touches: a click on the margin and one synthetic touch on the background call the
// delegate once; two touches together or a touch on the view do not.
TEST_F(CenteringScrollViewTest, SingleTouchOnTheBackground) {
  auto* scroll = make({400, 300});
  auto recorder = std::make_shared<SingleTouchRecorder>();
  scroll->setCenteringDelegate(recorder);

  QTest::mouseClick(scroll->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  drain();
  EXPECT_EQ(recorder->calls, 1);
  QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  drain();
  EXPECT_EQ(recorder->calls, 1);

  auto touchAt = [&](QWidget* hit, int id) {
    auto t = std::make_shared<Touch>();
    t->id = id;
    t->view = hit;
    t->window = &window();
    return t;
  };
  scroll->touchesBegan({touchAt(scroll, 901)}, TouchEvent());
  EXPECT_EQ(recorder->calls, 2);
  scroll->touchesBegan({touchAt(scroll, 902), touchAt(scroll, 903)}, TouchEvent());
  EXPECT_EQ(recorder->calls, 2);
  scroll->touchesBegan({touchAt(view_, 904)}, TouchEvent());
  EXPECT_EQ(recorder->calls, 2);

  // Two fingers on the margin through the touch screen: no call, and the pan still scrolls.
  scroll->setCenteringDelegate({});
  scroll->setZoomScale(5);  // 2000 x 1500: scrollable
  scroll->setContentOffset({500, 500});
  recorder->calls = 0;
  scroll->setCenteringDelegate(recorder);
  QPointingDevice* screen = testing::touchScreen();
  QTest::touchEvent(&window(), screen).press(0, QPoint(300, 300)).press(1, QPoint(340, 300));
  for (int i = 1; i <= 5; ++i) {
    QTest::touchEvent(&window(), screen).move(0, QPoint(300 - 10 * i, 300)).move(1, QPoint(340 - 10 * i, 300));
  }
  QTest::touchEvent(&window(), screen).release(0, QPoint(250, 300)).release(1, QPoint(290, 300));
  drain();
  EXPECT_EQ(recorder->calls, 0);
  EXPECT_GT(scroll->contentOffset().x(), 500);
}

TEST_F(CenteringScrollViewTest, ScreenshotOfASmallRedView) {
  auto* host = new FilledView(QColor(128, 128, 128), &window());
  host->setGeometry(0, 0, 800, 600);
  host->show();
  auto* scroll = new CenteringScrollView(host);
  scroll->setShowsIndicators(false);
  scroll->setGeometry(0, 0, 800, 600);
  scroll->viewport()->setAutoFillBackground(false);
  auto* red = new FilledView(Qt::red);
  red->resize(400, 300);
  scroll->setContentSize({400, 300});
  scroll->setCenteringView(red);
  scroll->show();
  drain();
  const QImage image = grab(host).convertToFormat(QImage::Format_RGB32);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(image.save(folder.filePath("centering-scroll-view.png")));
  ASSERT_EQ(image.size(), QSize(800, 600));
  for (const QPoint p : {QPoint(200, 150), QPoint(599, 449), QPoint(400, 300)}) {
    EXPECT_EQ(image.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
  }
  for (const QPoint p : {QPoint(199, 150), QPoint(600, 449), QPoint(200, 149), QPoint(599, 450), QPoint(5, 5)}) {
    EXPECT_EQ(image.pixelColor(p), QColor(128, 128, 128)) << p.x() << "," << p.y();
  }
}

}  // namespace
}  // namespace ui
