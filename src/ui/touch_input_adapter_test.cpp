// Qt input turned into touches: real QTouchEvent, QTabletEvent and QMouseEvent deliveries through
// the window's adapter.
#include <QApplication>
#include <QPointingDevice>
#include <QPushButton>
#include <QTabletEvent>
#include <QTest>

#include "ui/gesture_recognizers.h"
#include "ui/pencil_interaction.h"
#include "ui/testing/ui_fixture.h"
#include "ui/touch_input_adapter.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// Writes every touch it follows as "phase type id precise<previous".
class RecordingRecognizer : public GestureRecognizer {
 public:
  QStringList log;

 protected:
  void touchesBegan(const Touches& t, const TouchEvent&) override { write("began", t); }
  void touchesMoved(const Touches& t, const TouchEvent&) override { write("moved", t); }
  void touchesEnded(const Touches& t, const TouchEvent&) override {
    write("ended", t);
    if (numberOfTouches() == static_cast<int>(t.size())) setState(GestureState::failed);
  }
  void touchesCancelled(const Touches& t, const TouchEvent&) override { write("cancelled", t); }

 private:
  void write(const char* phase, const Touches& touches) {
    for (const TouchPtr& touch : touches) {
      const QPointF p = touch->preciseLocationIn(view());
      const QPointF q = touch->precisePreviousLocationIn(view());
      log << QString("%1 %2 %3 %4,%5<%6,%7")
                 .arg(phase)
                 .arg(static_cast<int>(touch->type))
                 .arg(touch->id)
                 .arg(p.x())
                 .arg(p.y())
                 .arg(q.x())
                 .arg(q.y());
    }
  }
};

class TouchInputTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    area_ = new QWidget(&window());
    area_->setGeometry(100, 100, 300, 300);
    area_->show();
    area_->raise();
    drain();
  }

  void tablet(QEvent::Type type, QPointF inArea, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QTabletEvent event(type, testing::testPen(), inArea, area_->mapToGlobal(inArea), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier, button,
                       buttons);
    QApplication::sendEvent(area_, &event);
  }

  // A move without a button, as the window system delivers it.
  void hoverAt(QWidget* widget, QPoint pos) {
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapTo(widget->window(), pos)),
                      QPointF(widget->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }

  QWidget* area_ = nullptr;
};

// Each source gives its touch type and ids, and precise points where the device has them; the
// mouse is one finger and Qt's stand-in mouse events are not a second one.
TEST_F(TouchInputTest, SourcesGiveTypesIdsAndPrecisePoints) {
  auto recorder = std::make_shared<RecordingRecognizer>();
  recorder->attach(area_);

  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  QTest::mouseMove(area_, QPoint(15, 22));
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(15, 22));
  drain();
  ASSERT_EQ(recorder->log.size(), 3);
  const QString mouseId = recorder->log[0].section(' ', 2, 2);
  EXPECT_EQ(recorder->log, QStringList({QString("began 0 %1 10,20<10,20").arg(mouseId),
                                        QString("moved 0 %1 15,22<10,20").arg(mouseId),
                                        QString("ended 0 %1 15,22<10,20").arg(mouseId)}));
  recorder->log.clear();

  tablet(QEvent::TabletPress, {30.25, 40.5}, Qt::LeftButton, Qt::LeftButton);
  tablet(QEvent::TabletMove, {31.75, 41.0}, Qt::NoButton, Qt::LeftButton);
  tablet(QEvent::TabletRelease, {31.75, 41.0}, Qt::LeftButton, Qt::NoButton);
  tablet(QEvent::TabletPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
  tablet(QEvent::TabletRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
  drain();
  ASSERT_EQ(recorder->log.size(), 5);
  const QString penId = recorder->log[0].section(' ', 2, 2);
  EXPECT_NE(penId, mouseId);
  EXPECT_EQ(recorder->log[0], QString("began 2 %1 30.25,40.5<30.25,40.5").arg(penId));
  EXPECT_EQ(recorder->log[1], QString("moved 2 %1 31.75,41<30.25,40.5").arg(penId));
  EXPECT_EQ(recorder->log[3].section(' ', 0, 2), QString("began 2 %1").arg(penId));  // one id per pen
  recorder->log.clear();

  QPointingDevice* screen = testing::touchScreen();
  QTest::touchEvent(&window(), screen).press(0, QPoint(110, 110)).press(1, QPoint(150, 110));
  QTest::touchEvent(&window(), screen).move(0, QPoint(112, 111)).stationary(1);
  QTest::touchEvent(&window(), screen).release(0, QPoint(112, 111)).release(1, QPoint(150, 110));
  drain();
  ASSERT_EQ(recorder->log.size(), 5) << recorder->log.join('\n').toStdString();
  EXPECT_TRUE(recorder->log[0].startsWith("began 0 "));
  EXPECT_TRUE(recorder->log[1].startsWith("began 0 "));
  EXPECT_NE(recorder->log[0].section(' ', 2, 2), recorder->log[1].section(' ', 2, 2));
  EXPECT_TRUE(recorder->log[2].endsWith(" 12,11<10,10")) << recorder->log[2].toStdString();
  EXPECT_TRUE(recorder->log[3].startsWith("ended 0 "));
}

// A release that never came back (the window lost the pointer) does not leave the mouse stuck: the
// next press cancels the old touch and starts a new one.
TEST_F(TouchInputTest, LostReleaseCancelsTheOldMouseTouch) {
  auto recorder = std::make_shared<RecordingRecognizer>();
  recorder->attach(area_);
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(area_->mapTo(&window(), QPoint(20, 20))),
                    QPointF(area_->mapToGlobal(QPoint(20, 20))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area_, &press);
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  drain();
  ASSERT_EQ(recorder->log.size(), 4);
  EXPECT_TRUE(recorder->log[0].startsWith("began"));
  EXPECT_TRUE(recorder->log[1].startsWith("cancelled"));
  EXPECT_TRUE(recorder->log[2].startsWith("began"));
  EXPECT_TRUE(recorder->log[3].startsWith("ended"));
}

// With pencil-only allowed types, a mouse drag reaches the pan and not the stroke recognizer.
TEST_F(TouchInputTest, PencilOnlyRecognizerLeavesTheMouseToThePan) {
  auto pen = std::make_shared<RecordingRecognizer>();
  pen->setAllowedTouchTypes({TouchType::pencil});
  pen->attach(area_);
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->attach(area_);
  QList<int> panStates;
  pan->addTarget([&](GestureRecognizer& r) { panStates << static_cast<int>(r.state()); });
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(area_, QPoint(10, 30));
  QTest::mouseMove(area_, QPoint(10, 40));
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 40));
  drain();
  EXPECT_TRUE(pen->log.isEmpty());
  EXPECT_EQ(panStates, QList<int>({1, 2, 3}));
  EXPECT_EQ(pan->state(), GestureState::possible);
}

// An ordinary control inside a routed view keeps Qt's clicks; a view without recognizers is not
// routed at all.
TEST_F(TouchInputTest, OrdinaryControlsKeepQtMouseHandling) {
  auto recorder = std::make_shared<RecordingRecognizer>();
  recorder->attach(area_);
  auto* button = new QPushButton("Go", area_);
  button->setGeometry(200, 200, 80, 30);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  tap(button);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(recorder->log.isEmpty());
  EXPECT_FALSE(TouchInputAdapter::routes(&window()));
  EXPECT_TRUE(TouchInputAdapter::routes(area_));
  EXPECT_FALSE(TouchInputAdapter::routes(button));
}

// Hover: the mouse without a button and a pen in proximity begin, move and end a hover; the
// location is the plain one in the view.
TEST_F(TouchInputTest, HoverFromMouseAndPen) {
  auto hover = std::make_shared<HoverGestureRecognizer>();
  hover->attach(area_);
  QStringList log;
  hover->addTarget([&](GestureRecognizer& r) {
    const QPointF p = r.locationIn(area_);
    log << QString("%1 %2,%3").arg(static_cast<int>(r.state())).arg(p.x()).arg(p.y());
  });
  hoverAt(area_, QPoint(5, 6));
  hoverAt(area_, QPoint(7, 8));
  hoverAt(&window(), QPoint(20, 20));  // outside the view
  drain();
  EXPECT_EQ(log, QStringList({"1 5,6", "2 7,8", "3 7,8"}));
  log.clear();

  tablet(QEvent::TabletMove, {10.4, 12.6}, Qt::NoButton, Qt::NoButton);
  tablet(QEvent::TabletMove, {11, 13}, Qt::NoButton, Qt::NoButton);
  QTabletEvent leave(QEvent::TabletLeaveProximity, testing::testPen(), {}, {}, 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton,
                     Qt::NoButton);
  QApplication::sendEvent(qApp, &leave);
  drain();
  EXPECT_EQ(log, QStringList({"1 10,13", "2 11,13", "3 11,13"}));

  // Disabled, it takes no hover; the pointer interaction hides the pointer only while enabled.
  log.clear();
  hover->setEnabled(false);
  hoverAt(area_, QPoint(9, 9));
  EXPECT_TRUE(log.isEmpty());
  auto pointer = PointerInteraction::create(area_);
  EXPECT_EQ(area_->cursor().shape(), Qt::BlankCursor);
  pointer->setEnabled(false);
  EXPECT_NE(area_->cursor().shape(), Qt::BlankCursor);
}

// A pen's barrel button is the pen tap; the tip is not.
TEST_F(TouchInputTest, PenButtonFiresThePencilTap) {
  auto interaction = PencilInteraction::create(area_);
  int taps = 0;
  interaction->onTap = [&](PencilInteraction&) { ++taps; };
  tablet(QEvent::TabletPress, {20, 20}, Qt::RightButton, Qt::RightButton);
  tablet(QEvent::TabletRelease, {20, 20}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(taps, 1);
  interaction->setEnabled(false);
  interaction->tap();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(PencilInteraction::preferredTapAction(), PencilPreferredAction::switchEraser);
}

}  // namespace
}  // namespace ui
