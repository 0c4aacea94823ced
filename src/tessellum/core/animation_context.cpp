/*
 * Drives preview playback from a one-shot timer on the main queue. play() arms it for the current
 * frame's duration. Each tick then fetches the delegate's animation afresh, steps past every frame
 * whose time is up while skipping skipped frames, and re-arms the same timer for the new due time.
 * due_ moves only by exact frame durations or whole loops, so a late tick never shifts later
 * boundaries. The timer callback holds a weak reference, so a destroyed context stops ticking.
 */
#include "tessellum/core/animation_context.h"

#include <cmath>

#include "platform/dispatch_queue.h"
#include "platform/timer.h"

namespace vl {

namespace {

platform::Duration frameDuration(const Cel& cel) {
  // Seconds to whole nanoseconds, rounded: 0.1 s gives 100 000 000 ns.
  return platform::Duration(std::llround(cel.duration() * 1e9));
}

}  // namespace

std::shared_ptr<AnimationContext> AnimationContext::initWithDelegate(std::weak_ptr<AnimationContextDelegate> delegate) {
  try {
    return std::make_shared<AnimationContext>(std::move(delegate));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

AnimationContext::~AnimationContext() {
  // Cancelled so that no callback already scheduled runs after destruction.
  if (timer_) timer_->cancel();
}

void AnimationContext::play() {
  if (playing_) return;
  playing_ = true;
  clock_ = platform::Clock::shared();
  const auto now = clock_->now();
  auto delegate = delegate_.lock();
  auto animation = delegate ? delegate->animationForContext() : nullptr;
  const auto frames = animation ? animation->frames() : std::vector<std::shared_ptr<Cel>>{};
  // Frames may have been removed while paused; an index past the end restarts at 0.
  if (index_ >= std::int64_t(frames.size())) index_ = 0;
  due_ = frames.empty() ? now + kIdleRecheck : now + frameDuration(*frames[std::size_t(index_)]);
  std::weak_ptr<AnimationContext> weak = weak_from_this();
  timer_ = platform::Timer::start(platform::DispatchQueue::main(), platform::TimerSchedule::once(due_ - now), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void AnimationContext::pause() {
  if (!playing_) return;
  playing_ = false;
  if (timer_) timer_->cancel();
  timer_.reset();
}

void AnimationContext::scheduleAt(platform::MonoTime when) {
  // An overdue time is clamped to a zero delay so it fires at once; without a timer this does
  // nothing.
  if (timer_) timer_->reschedule(platform::TimerSchedule::once(std::max(when - clock_->now(), platform::Duration::zero())));
}

void AnimationContext::tick() {
  if (!playing_) return;
  const auto now = clock_->now();
  auto delegate = delegate_.lock();
  auto animation = delegate ? delegate->animationForContext() : nullptr;
  const auto frames = animation ? animation->frames() : std::vector<std::shared_ptr<Cel>>{};
  const auto count = std::int64_t(frames.size());
  if (count == 0) {
    index_ = 0;
    due_ = now + kIdleRecheck;
    return scheduleAt(due_);
  }
  // Frames removed since the last tick bring the index back to the last frame.
  if (index_ >= count) index_ = count - 1;
  platform::Duration loop{};
  for (const auto& cel : frames) {
    if (!cel->isSkipped()) loop += frameDuration(*cel);
  }
  if (loop == platform::Duration::zero()) {
    // Every frame skipped: stay where we are.
    due_ = now + kIdleRecheck;
    return scheduleAt(due_);
  }
  const std::int64_t before = index_;
  // After a long stall, jump whole loops at once; the phase stays exact.
  if (now - due_ > loop) due_ += ((now - due_) / loop) * loop;
  while (due_ <= now) {
    std::int64_t next = index_;
    // This ends because the loop total is non-zero, so at least one frame is not skipped: from
    // frame 0 of {0.1, skipped, 0.3} it passes 1 and lands on 2.
    do {
      next = (next + 1) % count;
    } while (frames[std::size_t(next)]->isSkipped());
    index_ = next;
    due_ += frameDuration(*frames[std::size_t(next)]);
  }
  scheduleAt(due_);
  // One notification even when several frames elapsed; delegate is non-null here, since an
  // animation with frames came from it.
  if (index_ != before) delegate->animationContextDidChangeFrame(*this);
}

}  // namespace vl
