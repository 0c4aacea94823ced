#pragma once
// The playback clock of the animation preview: steps through the frames by their durations,
// skipping skipped frames and always looping. Main thread: its timer fires on the main queue,
// measured on platform::Clock's monotonic clock.
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "tessellum/core/animation.h"

namespace platform {
class Timer;
}

namespace vl {

class AnimationContext;

class AnimationContextDelegate {
 public:
  virtual ~AnimationContextDelegate() = default;
  // Asked on each tick, so edits to the animation take effect at once.
  virtual std::shared_ptr<Animation> animationForContext() = 0;
  // Called once per tick that lands on a new frame.
  virtual void animationContextDidChangeFrame(AnimationContext&) {}
};

class AnimationContext : public std::enable_shared_from_this<AnimationContext> {
 public:
  // While there is nothing to play (no frame, or every frame skipped), how often playback looks
  // again.
  static constexpr platform::Duration kIdleRecheck = std::chrono::milliseconds(100);

  // Paused at frame 0.
  static std::shared_ptr<AnimationContext> initWithDelegate(std::weak_ptr<AnimationContextDelegate> delegate);
  ~AnimationContext();
  AnimationContext(const AnimationContext&) = delete;
  AnimationContext& operator=(const AnimationContext&) = delete;

  bool isPlaying() const { return playing_; }
  void play();
  void pause();
  // 0...count − 1; 0 for an empty animation.
  std::int64_t currentFrameIndex() const { return index_; }

  explicit AnimationContext(std::weak_ptr<AnimationContextDelegate> delegate) : delegate_(std::move(delegate)) {}

 private:
  void tick();
  void scheduleAt(platform::MonoTime when);

  std::weak_ptr<AnimationContextDelegate> delegate_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::Timer> timer_;
  bool playing_ = false;
  std::int64_t index_ = 0;
  // When the current frame's time is up. Advanced by exact frame durations, never re-read from
  // "now", so playback does not drift.
  platform::MonoTime due_{};
};

}  // namespace vl
