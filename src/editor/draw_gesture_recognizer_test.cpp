// The stroke recognizer: its state table on synthetic touches fed through a dispatcher, and the
// real window path (mouse, tablet pen) through the window's touch adapter.
#include "editor/draw_gesture_recognizer.h"

#include <QApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>

#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using ui::GestureState;
using ui::TouchPtr;
using ui::Touches;
using ui::TouchType;

// Formats a point as "x,y" with Qt's shortest decimal form, so 10 prints as "10" and 10.25 as
// "10.25"; the expected call strings below depend on this form.
QString pt(QPointF p) { return QString("%1,%2").arg(p.x()).arg(p.y()); }

// Records every delegate call as one string, in order. `accept` is what `drawGestureDidBegin`
// returns, and `afterMove` runs after each recorded move, so a test can act in the middle of a
// replay.
class RecordingDrawDelegate : public DrawGestureRecognizerDelegate {
 public:
  QStringList calls;
  bool accept = true;
  std::function<void()> afterMove;

  bool drawGestureDidBegin(QPointF p) override {
    calls << "begin " + pt(p);
    return accept;
  }
  void drawGestureDidMove(QPointF a, QPointF b) override {
    calls << "move " + pt(a) + ">" + pt(b);
    if (afterMove) afterMove();
  }
  void drawGestureDidEnd(QPointF p) override { calls << "end " + pt(p); }
  void drawGestureWasCancelled(QPointF p) override { calls << "cancel " + pt(p); }
  void drawGestureDidUseStylus() override { calls << "stylus"; }
};

// The canvas sits at 50,50 inside a 300×300 host, and touches are built in window coordinates. The
// recognizer reports points in the canvas, so every expected point is the window point minus 50.
class DrawGestureTest : public ui::testing::UiFixture {
 public:  // the table's rows drive the fixture
  void SetUp() override {
    UiFixture::SetUp();
    host_ = std::make_unique<QWidget>();
    host_->resize(300, 300);
    canvas_ = new QWidget(host_.get());
    canvas_->setGeometry(50, 50, 200, 200);
    dispatcher_ = ui::TouchDispatcher::create();
    delegate_ = std::make_shared<RecordingDrawDelegate>();
  }
  void TearDown() override {
    draw_.reset();
    dispatcher_.reset();
    host_.reset();
    UiFixture::TearDown();
  }

  // Detaches any earlier recognizer first, so only one recognizer on the host receives the
  // dispatcher's touches. The target appends the recognizer's state as an int on each state
  // change; in the rows, 1 pairs with began, 2 with changed, 3 with ended and 4 with cancelled.
  std::shared_ptr<DrawGestureRecognizer> attach(DrawGestureRecognizer::Mapping mapping = {}) {
    if (draw_) draw_->detach();
    draw_ = DrawGestureRecognizer::create(delegate_, canvas_, std::move(mapping));
    draw_->attach(host_.get());
    draw_->addTarget([this](ui::GestureRecognizer& r) { states_ << static_cast<int>(r.state()); });
    return draw_;
  }
  // Each call gets a fresh id, and the current and previous locations start out equal, so the
  // first move's `from` is the press point.
  TouchPtr touch(QPointF inWindow, TouchType type = TouchType::direct) {
    auto t = std::make_shared<ui::Touch>();
    t->id = nextId_++;
    t->type = type;
    t->preciseLocationInWindow = t->previousPreciseLocationInWindow = inWindow;
    t->locationInWindow = t->previousLocationInWindow = inWindow;
    t->view = canvas_;
    t->window = host_.get();
    t->timestamp = clock().now();
    return t;
  }
  // Builds an event's full touch set from the live touches plus the new ones, so a second finger's
  // down event also carries the first finger. The recognizer checks that first touch against the
  // touches it was given.
  Touches all(const Touches& extra) const {
    Touches out = dispatcher_->liveTouches();
    for (const auto& t : extra) {
      if (!ui::containsTouch(out, t)) out.push_back(t);
    }
    return out;
  }
  void down(const Touches& touches) { dispatcher_->touchesBegan(touches, ui::TouchEvent(all(touches))); }
  // The event carries no coalesced samples, so the recognizer falls back to the touch itself as
  // its single sample.
  void move(const TouchPtr& t, QPointF to) {
    t->moveTo(to, clock().now());
    dispatcher_->touchesMoved({t}, ui::TouchEvent(dispatcher_->liveTouches()));
  }
  void up(const Touches& touches) { dispatcher_->touchesEnded(touches, ui::TouchEvent(all(touches))); }
  void cancel(const Touches& touches) { dispatcher_->touchesCancelled(touches, ui::TouchEvent(all(touches))); }
  // Advances the fixture clock and then runs the due main-queue work. `wait(0ms)` is the "next
  // turn" on which a pen or mouse stroke begins.
  void wait(std::chrono::milliseconds ms) {
    clock().advance(ms);
    drain();
  }
  platform::MonoTime now() const { return clock().now(); }

  std::unique_ptr<QWidget> host_;
  QWidget* canvas_ = nullptr;
  std::shared_ptr<ui::TouchDispatcher> dispatcher_;
  std::shared_ptr<RecordingDrawDelegate> delegate_;
  std::shared_ptr<DrawGestureRecognizer> draw_;
  QList<int> states_;
  int nextId_ = 1;
};

// The state table: each row one touch sequence, with the delegate's calls and the states the
// targets saw. Points are in the canvas (the window minus 50).
TEST_F(DrawGestureTest, StateTable) {
  // One sequence per row: `run` drives the fixture, and `calls` and `states` are what the delegate
  // and the target must have seen once it is drained.
  struct Row {
    const char* name;
    std::function<void(DrawGestureTest&)> run;
    QStringList calls;
    QList<int> states;
  };
  const std::vector<Row> rows = {
      {"a tap shorter than the delay: begin and end at the final point",
       [](DrawGestureTest& t) {
         // The timer is due 100 ms after the press. The release at 30 ms is queued as `ended`, and
         // the wait of 70 ms brings the total to 100 ms, so the begin and the replayed end both
         // happen then.
         auto a = t.touch({60, 60});
         t.down({a});
         t.wait(30ms);
         a->moveTo({60, 60}, t.now());
         t.up({a});
         t.wait(70ms);
       },
       {"begin 10,10", "end 10,10"},
       {1, 3}},
      {"A to B within the delay: begin at A, where the touch began, then the queued moves from A",
       [](DrawGestureTest& t) {
         // Both moves arrive while pending and are queued. The begin uses the stored start 10,10,
         // not 13,12.5. Each replayed move sets changed, and the live move after the delay adds a
         // third changed.
         auto a = t.touch({60, 60});
         t.down({a});
         t.move(a, {61, 60});
         t.move(a, {63, 62.5});
         t.wait(100ms);
         t.move(a, {64, 62.5});
         t.up({a});
       },
       {"begin 10,10", "move 10,10>11,10", "move 11,10>13,12.5", "move 13,12.5>14,12.5", "end 14,12.5"},
       {1, 2, 2, 2, 3}},
      {"two fingers in one event fail at once",
       [](DrawGestureTest& t) {
         // Two touches in the begin event set failed before any timer is made, so the wait
         // afterwards fires nothing.
         t.down({t.touch({60, 60}), t.touch({70, 70})});
         EXPECT_EQ(t.draw_->state(), GestureState::failed);
         t.wait(150ms);
         t.up(t.dispatcher_->liveTouches());
       },
       {},
       {}},
      {"a second finger at 50 ms fails the stroke, nothing is called",
       [](DrawGestureTest& t) {
         auto a = t.touch({60, 60});
         t.down({a});
         t.move(a, {65, 60});
         t.wait(50ms);
         // The second down finds a Pending stage, cancels the timer and fails; the queued move is
         // never delivered.
         auto b = t.touch({100, 100});
         t.down({b});
         EXPECT_EQ(t.draw_->state(), GestureState::failed);
         t.wait(200ms);
         t.up({a, b});
       },
       {},
       {}},
      {"a second finger at 200 ms is ignored",
       [](DrawGestureTest& t) {
         // Once tracking, a new touch returns early from `touchesBegan`. The moves and release of
         // `b` are dropped because the followed touch is `a`.
         auto a = t.touch({60, 60});
         t.down({a});
         t.wait(200ms);
         auto b = t.touch({150, 150});
         t.down({b});
         t.move(b, {160, 150});
         t.move(a, {70, 60});
         t.up({b});
         t.up({a});
       },
       {"begin 10,10", "move 10,10>20,10", "end 20,10"},
       {1, 2, 3}},
      {"a pen waits for no second finger: it begins at the press on the next turn and reports the "
       "stylus before the moves queued until then",
       [](DrawGestureTest& t) {
         // The delay is zero for a pencil. The move is queued before the turn runs, and
         // `beginStroke` reports the stylus before it replays that move.
         auto a = t.touch({60, 60}, TouchType::pencil);
         t.down({a});
         t.move(a, {61.5, 60.25});
         t.wait(0ms);
         EXPECT_EQ(t.draw_->state(), GestureState::changed);
         t.move(a, {62, 61});
         t.up({a});
       },
       {"begin 10,10", "stylus", "move 10,10>11.5,10.25", "move 11.5,10.25>12,11", "end 12,11"},
       {1, 2, 2, 3}},
      {"the mouse waits for no second finger either: a quick drag begins at the press",
       [](DrawGestureTest& t) {
         // `fromMouse` also gives a zero delay, so after one turn the begin has already happened
         // at the press, before any move.
         auto a = t.touch({60, 60});
         a->fromMouse = true;
         t.down({a});
         t.wait(0ms);
         EXPECT_EQ(t.delegate_->calls, QStringList({"begin 10,10"}));
         t.move(a, {75, 60});
         t.move(a, {90, 70});
         t.up({a});
       },
       {"begin 10,10", "move 10,10>25,10", "move 25,10>40,20", "end 40,20"},
       {1, 2, 2, 3}},
      {"cancelled while pending: the replay ends with the cancel",
       [](DrawGestureTest& t) {
         // The cancel is queued behind the move. The replay delivers both, then leaves the stage
         // Invalid with the state cancelled.
         auto a = t.touch({60, 60});
         t.down({a});
         t.move(a, {62, 60});
         t.cancel({a});
         t.wait(100ms);
       },
       {"begin 10,10", "move 10,10>12,10", "cancel 12,10"},
       {1, 2, 4}},
      {"a refused begin cancels; no move or end follows",
       [](DrawGestureTest& t) {
         // A false begin cancels before any replay, and moves and ends seen in the cancelled state
         // return at once.
         t.delegate_->accept = false;
         auto a = t.touch({60, 60});
         t.down({a});
         t.move(a, {70, 60});
         t.wait(100ms);
         t.move(a, {80, 60});
         t.up({a});
       },
       {"begin 10,10"},
       {4}},
      {"another touch's moves are ignored",
       [](DrawGestureTest& t) {
         auto a = t.touch({60, 60});
         t.down({a});
         t.wait(100ms);
         // `stranger` is not the followed touch. It is fed through the dispatcher and also
         // straight to the recognizer, and both paths must ignore it.
         auto stranger = t.touch({90, 90});
         t.dispatcher_->touchesMoved({stranger}, ui::TouchEvent({a, stranger}));
         t.draw_->handleTouchesMoved({stranger}, ui::TouchEvent({a, stranger}));
         t.up({a});
       },
       {"begin 10,10", "end 10,10"},
       {1, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new delegate and a new recognizer; `attach` reads `delegate_`, so the
    // recognizer follows this row's delegate.
    delegate_ = std::make_shared<RecordingDrawDelegate>();
    // A new list, not an emptied one: an emptied list keeps its storage, and comparing it with
    // an empty row's list would hand memcmp that row's null storage.
    states_ = QList<int>();
    attach();
    row.run(*this);
    drain();
    EXPECT_EQ(delegate_->calls, row.calls);
    EXPECT_EQ(states_, row.states);
    EXPECT_EQ(draw_->state(), GestureState::possible);  // reset once the sequence is over
    EXPECT_FALSE(draw_->isPending());
    draw_->detach();
  }
}

// A delegate that is gone: no calls, yet the states advance as if they had been made.
TEST_F(DrawGestureTest, DelegateGoneBeforeOrDuringTheReplay) {
  attach();
  // The fixture held the only owner, so the recognizer's weak delegate is now expired. The begin
  // finds no delegate and cancels.
  delegate_.reset();
  auto a = touch({60, 60});
  down({a});
  wait(100ms);
  EXPECT_EQ(states_, QList<int>({4}));  // no delegate: cancelled
  up({a});
  drain();

  delegate_ = std::make_shared<RecordingDrawDelegate>();
  states_.clear();
  attach();
  std::weak_ptr<RecordingDrawDelegate> weak = delegate_;
  QStringList seen;
  // During the first replayed move, `seen` copies the calls and the fixture's owner is released.
  // The replay loop's locked pointer keeps the delegate alive until that move returns; the later
  // move and end then find it gone, yet the states still advance to changed and ended.
  delegate_->afterMove = [this, &seen] {
    seen = delegate_->calls;
    delegate_.reset();
  };
  auto b = touch({60, 60});
  down({b});
  move(b, {61, 60});
  move(b, {62, 60});
  up({b});
  wait(100ms);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(seen, QStringList({"begin 10,10", "move 10,10>11,10"}));
  EXPECT_EQ(states_, QList<int>({1, 2, 2, 3}));
}

// Samples of one event: each delivered in order; unchanged ones skipped, yet tracking turns changed.
TEST_F(DrawGestureTest, CoalescedSamplesAndUnchangedPoints) {
  attach();
  auto a = touch({60, 60});
  down({a});
  wait(100ms);
  states_.clear();
  // A copy of `a` keeps its id, so `containsTouch` and the coalesced lookup match it, with only
  // its precise locations changed.
  auto sample = [&](QPointF from, QPointF to) {
    auto s = std::make_shared<ui::Touch>(*a);
    s->previousPreciseLocationInWindow = from;
    s->preciseLocationInWindow = to;
    return s;
  };
  ui::TouchEvent event(dispatcher_->liveTouches());
  // The middle sample goes from 60.5,60 to 60.5,60, so it is skipped by the exact comparison; the
  // other two are delivered in order.
  event.coalesced[a->id] = {sample({60, 60}, {60.5, 60}), sample({60.5, 60}, {60.5, 60}), sample({60.5, 60}, {62, 61})};
  a->moveTo({62, 61}, clock().now());
  dispatcher_->touchesMoved({a}, event);
  ui::TouchEvent still(dispatcher_->liveTouches());
  // The only sample is unchanged, so no move reaches the delegate, but tracking still sets
  // changed; this gives the second 2.
  still.coalesced[a->id] = {sample({62, 61}, {62, 61})};
  dispatcher_->touchesMoved({a}, still);
  EXPECT_EQ(delegate_->calls, QStringList({"begin 10,10", "move 10,10>10.5,10", "move 10.5,10>12,11"}));
  EXPECT_EQ(states_, QList<int>({2, 2}));
  up({a});
  drain();
}

// A reset while pending drops the queue and the timer; a recognizer destroyed while pending leaves
// a timer that fires into nothing.
TEST_F(DrawGestureTest, TimerAfterResetOrDestructionDoesNothing) {
  attach();
  auto a = touch({60, 60});
  down({a});
  move(a, {70, 60});
  // Switching the recognizer off while pending resets it. The reset cancels the timer and clears
  // the queue, so 200 ms later nothing begins.
  draw_->setEnabled(false);  // cancelled while pending: nothing reaches the delegate
  draw_->setEnabled(true);
  wait(200ms);
  EXPECT_TRUE(delegate_->calls.isEmpty());
  EXPECT_FALSE(draw_->isPending());
  up({a});
  drain();

  attach();
  auto b = touch({60, 60});
  down({b});
  EXPECT_TRUE(draw_->isPending());
  draw_->detach();
  draw_.reset();
  dispatcher_.reset();  // the last owners
  // Both owners are gone. The destructor cancelled the timer, and the callback holds only a weak
  // pointer, so nothing runs.
  wait(200ms);
  EXPECT_TRUE(delegate_->calls.isEmpty());
}

// Through the window: the recognizer on a widget of the test window, fed by its touch adapter.
class DrawGestureWindowTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    area_ = new QWidget(&window());
    area_->setGeometry(100, 100, 300, 300);
    area_->show();
    area_->raise();
    delegate_ = std::make_shared<RecordingDrawDelegate>();
    drain();
  }
  // The recognizer is both attached to and measuring in `area_`, so its points are area
  // coordinates and need no offset.
  void make(DrawGestureRecognizer::Mapping mapping = {}) {
    draw_ = DrawGestureRecognizer::create(delegate_, area_, std::move(mapping));
    draw_->attach(area_);
  }
  void tablet(QEvent::Type type, QPointF inArea, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // A pen event at `inArea` with pressure 0.5, sent straight to the area.
    QTabletEvent event(type, ui::testing::testPen(), inArea, area_->mapToGlobal(inArea), 0.5, 0, 0, 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    QApplication::sendEvent(area_, &event);
  }
  void wait(std::chrono::milliseconds ms) {
    clock().advance(ms);
    drain();
  }

  QWidget* area_ = nullptr;
  std::shared_ptr<RecordingDrawDelegate> delegate_;
  std::shared_ptr<DrawGestureRecognizer> draw_;
};

// Mouse and pen strokes begin where they were pressed, however fast they move on.
TEST_F(DrawGestureWindowTest, MouseAndPenGiveTheSameStroke) {
  make();
  // With the mouse's zero delay, the press, both moves and the release are all queued before
  // `drain`. The replay still begins at the press, 10,20, and ends at 40,30.
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  QTest::mouseMove(area_, QPoint(15, 22));
  QTest::mouseMove(area_, QPoint(40, 30));
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
  drain();
  EXPECT_EQ(delegate_->calls, QStringList({"begin 10,20", "move 10,20>15,22", "move 15,22>40,30", "end 40,30"}));

  delegate_->calls.clear();
  tablet(QEvent::TabletPress, {10.25, 20.5}, Qt::LeftButton, Qt::LeftButton);
  wait(100ms);
  tablet(QEvent::TabletMove, {15.75, 22.5}, Qt::NoButton, Qt::LeftButton);
  tablet(QEvent::TabletRelease, {15.75, 22.5}, Qt::LeftButton, Qt::NoButton);
  drain();
  EXPECT_EQ(delegate_->calls,
            QStringList({"begin 10.25,20.5", "stylus", "move 10.25,20.5>15.75,22.5", "end 15.75,22.5"}));
}

TEST_F(DrawGestureWindowTest, PencilOnlyTypesIgnoreTheMouse) {
  make();
  // The mouse's touches are not of the pencil type, so no stroke begins and nothing is called.
  draw_->setAllowedTouchTypes({TouchType::pencil});
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  wait(100ms);
  QTest::mouseMove(area_, QPoint(30, 40));
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
  wait(100ms);
  EXPECT_TRUE(delegate_->calls.isEmpty());
}

TEST_F(DrawGestureWindowTest, SwitchingOffMidStrokeCancelsOnce) {
  make();
  QList<int> states;
  draw_->addTarget([&](ui::GestureRecognizer& r) { states << static_cast<int>(r.state()); });
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  wait(100ms);
  QTest::mouseMove(area_, QPoint(12, 20));
  // The stroke is tracking at this point. Switching off cancels it at the last location, 12,20,
  // and the reset clears the followed touch, so the later move and release reach no one.
  draw_->setEnabled(false);
  draw_->setEnabled(true);
  EXPECT_EQ(draw_->state(), GestureState::possible);
  QTest::mouseMove(area_, QPoint(14, 20));
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(14, 20));
  wait(100ms);
  EXPECT_EQ(delegate_->calls, QStringList({"begin 10,20", "move 10,20>12,20", "cancel 12,20"}));
  EXPECT_EQ(states, QList<int>({1, 2, 4}));
}

TEST_F(DrawGestureWindowTest, BoundsMappingScalesPoints) {
  // The mapping divides by 10, so the press at 25,35 is reported as 2.5,3.5 both at the begin and
  // at the end.
  make([](QPointF p) { return p / 10.0; });
  QTest::mousePress(area_, Qt::LeftButton, Qt::NoModifier, QPoint(25, 35));
  wait(100ms);
  QTest::mouseRelease(area_, Qt::LeftButton, Qt::NoModifier, QPoint(25, 35));
  drain();
  EXPECT_EQ(delegate_->calls, QStringList({"begin 2.5,3.5", "end 2.5,3.5"}));
}

}  // namespace
}  // namespace velto
