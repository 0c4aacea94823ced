// The recognizer base and dispatcher, driven by synthetic touches on the virtual clock: a drawing
// gesture written on the base class as the canvas needs it, the stock recognizers and arbitration.
#include <QWidget>

#include <chrono>
#include <variant>

#include "ui/gesture_recognizer.h"
#include "ui/gesture_recognizers.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// A one-touch stroke recognizer that holds each new touch back 0.1 s: a second touch meanwhile
// fails it; otherwise it begins where the touch is when the delay ends and replays what happened.
class DrawRecognizer : public GestureRecognizer {
 public:
  explicit DrawRecognizer(QWidget* interested) : interested_(interested) {}
  // A pending delay dies with the recognizer.
  ~DrawRecognizer() override { timer_.cancel(); }

  bool acceptBegin = true;
  QStringList calls;

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override {
    if (event.allTouches.empty()) return;
    if (pending_) {
      setState(GestureState::failed);
      return;
    }
    if (tracking_) return;
    if (touches.size() >= 2) {
      setState(GestureState::failed);
      return;
    }
    pending_ = event.allTouches.front();
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    timer_ = platform::MainQueue::shared()->after(std::chrono::duration_cast<platform::Duration>(100ms), [weak] {
      auto self = std::static_pointer_cast<DrawRecognizer>(weak.lock());
      if (self && self->state() == GestureState::possible) self->fire();
    });
  }

  void touchesMoved(const Touches& touches, const TouchEvent& event) override {
    const TouchPtr touch = current();
    if (state() == GestureState::failed || state() == GestureState::cancelled || !touch || !containsTouch(touches, touch)) return;
    Touches samples = event.coalescedTouchesFor(touch->id);
    if (samples.empty()) samples = {touch};
    for (const TouchPtr& sample : samples) {
      const QPointF a = sample->precisePreviousLocationIn(interested_);
      const QPointF b = sample->preciseLocationIn(interested_);
      if (a == b) continue;
      if (state() != GestureState::possible) {
        calls << QString("move %1,%2>%3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
      } else {
        delayed_.push_back(Moved{a, b});
      }
    }
    if (state() != GestureState::possible) setState(GestureState::changed);
  }

  void touchesEnded(const Touches& touches, const TouchEvent& event) override {
    (void)event;
    const TouchPtr touch = current();
    if (state() == GestureState::failed || state() == GestureState::cancelled || !touch || !containsTouch(touches, touch)) return;
    const QPointF p = touch->preciseLocationIn(interested_);
    if (state() != GestureState::possible) {
      calls << QString("end %1,%2").arg(p.x()).arg(p.y());
      setState(GestureState::ended);
    } else {
      delayed_.push_back(Ended{p});
    }
  }

  void touchesCancelled(const Touches& touches, const TouchEvent& event) override {
    (void)event;
    const TouchPtr touch = current();
    if (!touch || !containsTouch(touches, touch)) return;
    const QPointF p = touch->preciseLocationIn(interested_);
    if (state() != GestureState::possible) {
      calls << QString("cancel %1,%2").arg(p.x()).arg(p.y());
      setState(GestureState::cancelled);
      tracking_.reset();
    } else {
      delayed_.push_back(Cancelled{p});
    }
  }

  void reset() override {
    calls << "reset";
    timer_.cancel();
    pending_.reset();
    tracking_.reset();
    delayed_.clear();
  }

 private:
  struct Moved { QPointF a, b; };
  struct Ended { QPointF p; };
  struct Cancelled { QPointF p; };

  TouchPtr current() const { return pending_ ? pending_ : tracking_; }

  void fire() {
    if (!pending_) return;
    const TouchPtr touch = pending_;
    const QPointF p = touch->preciseLocationIn(interested_);
    calls << QString("begin %1,%2").arg(p.x()).arg(p.y());
    if (!acceptBegin) {
      setState(GestureState::cancelled);
      return;
    }
    setState(GestureState::began);
    pending_.reset();
    tracking_ = touch;
    if (touch->type == TouchType::pencil) calls << "stylus";
    const auto entries = std::move(delayed_);
    for (const auto& entry : entries) {
      if (auto* moved = std::get_if<Moved>(&entry)) {
        calls << QString("move %1,%2>%3,%4").arg(moved->a.x()).arg(moved->a.y()).arg(moved->b.x()).arg(moved->b.y());
        setState(GestureState::changed);
      } else if (auto* ended = std::get_if<Ended>(&entry)) {
        calls << QString("end %1,%2").arg(ended->p.x()).arg(ended->p.y());
        setState(GestureState::ended);
      } else if (auto* cancelled = std::get_if<Cancelled>(&entry)) {
        calls << QString("cancel %1,%2").arg(cancelled->p.x()).arg(cancelled->p.y());
        setState(GestureState::cancelled);
      }
    }
  }

  QPointer<QWidget> interested_;
  TouchPtr pending_;
  TouchPtr tracking_;
  std::vector<std::variant<Moved, Ended, Cancelled>> delayed_;
  platform::CancelHandle timer_;
};

// A view that records the raw touches it gets.
class RecordingTouchView : public QWidget, public TouchView {
 public:
  using QWidget::QWidget;
  QStringList calls;
  void touchesBegan(const Touches& touches, const TouchEvent&) override { calls << QString("began %1").arg(touches.size()); }
  void touchesMoved(const Touches&, const TouchEvent&) override { calls << "moved"; }
  void touchesEnded(const Touches&, const TouchEvent&) override { calls << "ended"; }
  void touchesCancelled(const Touches&, const TouchEvent&) override { calls << "cancelled"; }
};

class GestureTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    host_ = std::make_unique<QWidget>();
    host_->resize(400, 400);
    canvas_ = new RecordingTouchView(host_.get());
    canvas_->setGeometry(50, 50, 200, 200);
    dispatcher_ = TouchDispatcher::create();
  }
  void TearDown() override {
    dispatcher_.reset();
    host_.reset();
    UiFixture::TearDown();
  }

  TouchPtr touch(QPointF inWindow, TouchType type = TouchType::direct, QWidget* view = nullptr) {
    auto t = std::make_shared<Touch>();
    t->id = nextId_++;
    t->type = type;
    t->preciseLocationInWindow = t->previousPreciseLocationInWindow = inWindow;
    t->locationInWindow = t->previousLocationInWindow = inWindow;
    t->view = view != nullptr ? view : canvas_;
    t->window = host_.get();
    t->timestamp = clock().now();
    return t;
  }
  void down(const Touches& touches) {
    for (const auto& t : touches) t->phase = TouchPhase::began;
    dispatcher_->touchesBegan(touches, TouchEvent(all(touches)));
  }
  void move(const TouchPtr& t, QPointF to) {
    t->moveTo(to, clock().now());
    dispatcher_->touchesMoved({t}, TouchEvent(dispatcher_->liveTouches()));
  }
  void up(const Touches& touches) {
    const Touches everyone = all(touches);
    dispatcher_->touchesEnded(touches, TouchEvent(everyone));
  }
  void cancel(const Touches& touches) { dispatcher_->touchesCancelled(touches, TouchEvent(all(touches))); }
  Touches all(const Touches& extra) const {
    Touches out = dispatcher_->liveTouches();
    for (const auto& t : extra) {
      if (!containsTouch(out, t)) out.push_back(t);
    }
    return out;
  }
  void wait(std::chrono::milliseconds ms) {
    clock().advance(ms);
    drain();
  }
  std::shared_ptr<DrawRecognizer> attachDraw() {
    auto draw = std::make_shared<DrawRecognizer>(canvas_);
    draw->attach(host_.get());
    draw->addTarget([this](GestureRecognizer& r) { states_ << static_cast<int>(r.state()); });
    return draw;
  }

  std::unique_ptr<QWidget> host_;
  RecordingTouchView* canvas_ = nullptr;
  std::shared_ptr<TouchDispatcher> dispatcher_;
  QList<int> states_;
  int nextId_ = 1;
};

// The stroke recognizer's table, on the base class alone: tap, move while held back, refusal,
// second finger early and late, cancel while held back, stylus.
TEST_F(GestureTest, DrawGestureStateTableOnTheBaseClass) {
  {  // A tap shorter than the delay: begin at the final point, then the end.
    auto draw = attachDraw();
    auto a = touch({60, 60});
    down({a});
    wait(50ms);
    move(a, {62, 61});
    up({a});
    EXPECT_TRUE(draw->calls.isEmpty());
    wait(60ms);
    EXPECT_EQ(draw->calls, QStringList({"begin 12,11", "move 10,10>12,11", "end 12,11", "reset"}));
    EXPECT_EQ(states_, QList<int>({1, 2, 3}));
    EXPECT_EQ(draw->state(), GestureState::possible);
    draw->detach();
    states_.clear();
  }
  {  // Two fingers 50 ms apart: failed at the second, nothing reaches the owner.
    auto draw = attachDraw();
    auto a = touch({60, 60});
    auto b = touch({100, 100});
    down({a});
    wait(50ms);
    down({b});
    EXPECT_EQ(draw->state(), GestureState::failed);
    wait(200ms);
    up({a, b});
    drain();
    EXPECT_EQ(draw->calls, QStringList({"reset"}));
    EXPECT_TRUE(states_.isEmpty());
    draw->detach();
  }
  {  // Two fingers in one event fail at once.
    auto draw = attachDraw();
    down({touch({60, 60}), touch({70, 70})});
    EXPECT_EQ(draw->state(), GestureState::failed);
    cancel(dispatcher_->liveTouches());
    drain();
    draw->detach();
  }
  {  // A second finger after the delay is ignored; the stroke ends normally.
    auto draw = attachDraw();
    auto a = touch({60, 60});
    down({a});
    wait(150ms);
    auto b = touch({150, 150});
    down({b});
    move(a, {70, 60});
    up({b});
    up({a});
    drain();
    EXPECT_EQ(draw->calls, QStringList({"begin 10,10", "move 10,10>20,10", "end 20,10", "reset"}));
    draw->detach();
  }
  {  // A refused begin cancels; no move or end follows.
    auto draw = attachDraw();
    draw->acceptBegin = false;
    auto a = touch({60, 60});
    down({a});
    wait(100ms);
    move(a, {80, 80});
    up({a});
    drain();
    EXPECT_EQ(draw->calls, QStringList({"begin 10,10", "reset"}));
    draw->detach();
  }
  {  // Cancelled while held back: the replay ends with the cancel. A pencil reports the stylus first.
    auto draw = attachDraw();
    auto a = touch({60, 60}, TouchType::pencil);
    down({a});
    move(a, {61.5, 60.25});
    cancel({a});
    wait(100ms);
    EXPECT_EQ(draw->calls, QStringList({"begin 11.5,10.25", "stylus", "move 10,10>11.5,10.25", "cancel 11.5,10.25", "reset"}));
    draw->detach();
  }
}

// Coalesced samples are each delivered; samples that did not move are skipped, but a tracking
// recognizer still turns changed.
TEST_F(GestureTest, DrawGestureCoalescedSamples) {
  auto draw = attachDraw();
  auto a = touch({60, 60});
  down({a});
  wait(100ms);
  states_.clear();
  auto sample = [&](QPointF from, QPointF to) {
    auto s = std::make_shared<Touch>(*a);
    s->previousPreciseLocationInWindow = from;
    s->preciseLocationInWindow = to;
    return s;
  };
  TouchEvent event(dispatcher_->liveTouches());
  event.coalesced[a->id] = {sample({60, 60}, {61, 60}), sample({61, 60}, {61, 60}), sample({61, 60}, {62, 61})};
  a->moveTo({62, 61}, clock().now());
  dispatcher_->touchesMoved({a}, event);
  TouchEvent still(dispatcher_->liveTouches());
  still.coalesced[a->id] = {sample({62, 61}, {62, 61})};
  dispatcher_->touchesMoved({a}, still);
  EXPECT_EQ(draw->calls, QStringList({"begin 10,10", "move 10,10>11,10", "move 11,10>12,11"}));
  EXPECT_EQ(states_, QList<int>({2, 2}));
  up({a});
  drain();
}

// Two fingers within the delay: the stroke fails, the two-finger pan begins and the touched view
// loses its touches.
TEST_F(GestureTest, SecondFingerHandsTheTouchesToThePan) {
  auto draw = attachDraw();
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->setMinimumNumberOfTouches(2);
  pan->attach(host_.get());
  auto a = touch({60, 60});
  auto b = touch({100, 60});
  down({a});
  wait(40ms);
  down({b});
  EXPECT_EQ(draw->state(), GestureState::failed);
  move(a, {60, 80});
  EXPECT_EQ(pan->state(), GestureState::began);
  EXPECT_EQ(pan->translationIn(nullptr), QPointF(0, 10));
  EXPECT_EQ(canvas_->calls.last(), "cancelled");
  move(b, {100, 80});
  EXPECT_EQ(pan->state(), GestureState::changed);
  EXPECT_EQ(pan->translationIn(nullptr), QPointF(0, 20));
  up({a, b});
  EXPECT_EQ(pan->state(), GestureState::ended);
  drain();
  EXPECT_EQ(pan->state(), GestureState::possible);
  EXPECT_EQ(draw->calls, QStringList({"reset"}));
}

// Switching the recognizer off during a stroke cancels it once (the owner gets its final
// cancel), resets it, and keeps it off the touches still down; on again, the next touch draws.
TEST_F(GestureTest, DisablingDuringAStrokeCancelsOnceThenResets) {
  auto draw = attachDraw();
  auto a = touch({60, 60});
  down({a});
  wait(100ms);
  move(a, {70, 60});
  draw->setEnabled(false);
  draw->setEnabled(true);
  move(a, {80, 60});
  up({a});
  drain();
  EXPECT_EQ(draw->calls, QStringList({"begin 10,10", "move 10,10>20,10", "cancel 20,10", "reset"}));
  EXPECT_EQ(states_, QList<int>({1, 2, 4}));
  auto b = touch({90, 90});
  down({b});
  wait(100ms);
  up({b});
  drain();
  EXPECT_EQ(draw->calls.mid(4), QStringList({"begin 40,40", "end 40,40", "reset"}));
}

// With pencil-only allowed types the stroke recognizer never sees a finger: a one-finger drag goes
// to the pan. Changing the types at run time takes effect with the next touch.
TEST_F(GestureTest, AllowedTouchTypesRouteFingersToThePan) {
  auto draw = attachDraw();
  draw->setAllowedTouchTypes({TouchType::pencil});
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->setAllowedTouchTypes({TouchType::direct});
  pan->attach(host_.get());
  auto finger = touch({60, 60});
  down({finger});
  move(finger, {60, 75});
  EXPECT_EQ(pan->state(), GestureState::began);
  wait(150ms);
  up({finger});
  drain();
  EXPECT_TRUE(draw->calls.isEmpty());

  auto pen = touch({60, 60}, TouchType::pencil);
  down({pen});
  wait(100ms);
  up({pen});
  drain();
  EXPECT_EQ(draw->calls, QStringList({"begin 10,10", "stylus", "end 10,10", "reset"}));

  // Exclusive type: once a pen started the sequence, a finger joining it is not followed.
  draw->setAllowedTouchTypes({TouchType::pencil, TouchType::direct});
  auto pen2 = touch({60, 60}, TouchType::pencil);
  down({pen2});
  auto finger2 = touch({120, 120});
  down({finger2});
  EXPECT_EQ(draw->state(), GestureState::possible);
  EXPECT_EQ(draw->numberOfTouches(), 1);
  up({finger2, pen2});
  drain();
}

// Tap and long press on the virtual clock, with their slop and timing.
TEST_F(GestureTest, TapAndLongPressTiming) {
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;
    QPointF moveTo;
    GestureState tap;        // after the lift
    bool longPressBegan;     // before the lift
  };
  const Case cases[] = {
      {"quick tap", 100ms, {62, 62}, GestureState::ended, false},
      {"slow tap", 400ms, {60, 60}, GestureState::failed, false},
      {"tap moved away", 100ms, {75, 60}, GestureState::failed, false},
      {"long press", 500ms, {65, 65}, GestureState::failed, true},
      {"press moved 12 px", 600ms, {72, 60}, GestureState::failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tap = std::make_shared<TapGestureRecognizer>();
    auto press = std::make_shared<LongPressGestureRecognizer>();
    tap->attach(canvas_);
    press->attach(canvas_);
    tap->setRecognizesSimultaneouslyWith(press);
    QList<int> tapStates, pressStates;
    tap->addTarget([&](GestureRecognizer& r) { tapStates << static_cast<int>(r.state()); });
    press->addTarget([&](GestureRecognizer& r) { pressStates << static_cast<int>(r.state()); });
    auto a = touch({60, 60});
    down({a});
    move(a, c.moveTo);
    wait(c.hold);
    EXPECT_EQ(press->state() == GestureState::began, c.longPressBegan);
    up({a});
    EXPECT_EQ(tap->state(), c.tap);
    if (c.longPressBegan) {
      EXPECT_EQ(pressStates, QList<int>({1, 3}));
    }
    if (c.tap == GestureState::ended) {
      EXPECT_EQ(tapStates, QList<int>({3}));
    }
    drain();
    EXPECT_EQ(tap->state(), GestureState::possible);
    EXPECT_EQ(press->state(), GestureState::possible);
    tap->detach();
    press->detach();
  }
}

// A recognizer that must wait for another's failure recognizes only once that one fails.
TEST_F(GestureTest, RequireToFailHoldsTheRecognitionUntilTheOtherFails) {
  auto tap = std::make_shared<TapGestureRecognizer>();
  auto press = std::make_shared<LongPressGestureRecognizer>();
  tap->attach(canvas_);
  press->attach(canvas_);
  tap->requireToFail(press);
  auto a = touch({60, 60});
  down({a});
  wait(100ms);
  up({a});
  // The lift fails the long press, so the tap goes through.
  EXPECT_EQ(press->state(), GestureState::failed);
  EXPECT_EQ(tap->state(), GestureState::ended);
  drain();

  auto b = touch({60, 60});
  down({b});
  wait(500ms);
  EXPECT_EQ(press->state(), GestureState::began);
  up({b});
  EXPECT_EQ(tap->state(), GestureState::failed);
  drain();
}

// Content delay: held touches reach the view after 0.15 s, at once on a short tap, never when a
// pan claimed them.
TEST_F(GestureTest, TouchViewGetsTouchesUnlessARecognizerClaimsThem) {
  auto a = touch({60, 60});
  down({a});
  move(a, {61, 60});
  up({a});
  EXPECT_EQ(canvas_->calls, QStringList({"began 1", "moved", "ended"}));
  canvas_->calls.clear();

  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->attach(host_.get());
  auto b = touch({60, 60});
  down({b});
  move(b, {60, 90});
  up({b});
  drain();
  EXPECT_EQ(canvas_->calls, QStringList({"began 1", "cancelled"}));
}

}  // namespace
}  // namespace ui
