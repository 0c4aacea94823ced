#include "tessellum/core/animation_context.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_fixture.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Hands out one animation and records (time since start, frame) for each frame change.
class Recorder : public AnimationContextDelegate {
 public:
  std::shared_ptr<Animation> animationForContext() override { return animation; }
  void animationContextDidChangeFrame(AnimationContext& context) override {
    changes.push_back({clock->now() - start, context.currentFrameIndex()});
  }

  std::shared_ptr<Animation> animation;
  platform::Clock* clock = nullptr;
  platform::MonoTime start{};
  std::vector<std::pair<platform::Duration, std::int64_t>> changes;
};

class Playback : public platform::testing::PlatformFixture {
 protected:
  std::shared_ptr<AnimationContext> start(std::vector<double> durations, std::vector<bool> skipped) {
    std::vector<std::shared_ptr<Cel>> cels;
    for (std::size_t i = 0; i < durations.size(); ++i) {
      cels.push_back(Cel::initWithSize({1, 1}, {}, durations[i]));
      cels.back()->basicSetSkipped(skipped[i]);
    }
    recorder->animation = Animation::initWithFrames(cels);
    recorder->clock = &clock();
    recorder->start = clock().now();
    auto context = AnimationContext::initWithDelegate(recorder);
    EXPECT_FALSE(context->isPlaying());
    EXPECT_EQ(context->currentFrameIndex(), 0);
    context->play();
    EXPECT_TRUE(context->isPlaying());
    return context;
  }
  // Moves time in small steps, letting the main queue run the timer's work after each.
  void advance(platform::Duration total, platform::Duration step = 10ms) {
    for (platform::Duration d{}; d < total; d += step) {
      clock().advance(step);
      runLoop().runUntilIdle();
    }
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Playback, FollowsDurationsSkipsSkippedFramesAndLoops) {
  auto context = start({0.1, 0.2, 0.3}, {false, true, false});
  advance(450ms);
  using Change = std::pair<platform::Duration, std::int64_t>;
  EXPECT_EQ(recorder->changes, (std::vector<Change>{{100ms, 2}, {400ms, 0}}));
  context->pause();
  advance(1s);
  EXPECT_EQ(recorder->changes.size(), 2u);
  EXPECT_EQ(context->currentFrameIndex(), 0);
}

TEST_F(Playback, NoDriftOverAThousandLoops) {
  auto context = start({0.1, 0.2, 0.3}, {false, true, false});
  // Coarse steps that never line up with the frame boundaries: each tick lands late, yet the
  // next boundary is measured from the exact one before it.
  advance(400s, 7ms);
  ASSERT_GE(recorder->changes.size(), 1000u * 2);
  for (std::size_t i = 0; i < recorder->changes.size(); ++i) {
    const auto loops = std::int64_t(i / 2);
    const platform::Duration exact = loops * 400ms + (i % 2 == 0 ? 100ms : 400ms);
    // Seen at the first 7 ms step at or after the boundary.
    EXPECT_GE(recorder->changes[i].first, exact);
    ASSERT_LT(recorder->changes[i].first, exact + 7ms) << "change " << i;
  }
}

TEST_F(Playback, SeveralFramesElapsedReportOnce) {
  auto context = start({0.1, 0.1, 0.1, 0.1}, {false, false, false, false});
  clock().advance(250ms);
  runLoop().runUntilIdle();
  ASSERT_EQ(recorder->changes.size(), 1u);
  EXPECT_EQ(recorder->changes[0].second, 2);
}

TEST_F(Playback, AllSkippedOrEmptyDoesNotAdvance) {
  auto context = start({0.1, 0.1}, {true, true});
  advance(1s);
  EXPECT_TRUE(recorder->changes.empty());
  EXPECT_EQ(context->currentFrameIndex(), 0);

  auto empty = start({}, {});
  advance(1s);
  EXPECT_TRUE(recorder->changes.empty());
  EXPECT_EQ(empty->currentFrameIndex(), 0);
}

}  // namespace
}  // namespace vl
