#include "animation/animation_settings_model.h"

#include "documents/telemetry.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

namespace velto {
namespace {

// Main thread.
void announceOverlayChange() {
  platform::NotificationCenter::defaultCenter().post(kShowPreviousFrameOverlayChangedNotification);
  if (platform::UserDefaults::standard().boolean(kShowPreviousFrameOverlayKey)) {
    Analytics::trackEvent("EnableOnionSkin");
  }
}

}  // namespace

AnimationSettingsModel::AnimationSettingsModel(std::shared_ptr<vl::Animation> animation)
    : animation_(std::move(animation)) {
  // Runs on the writer's thread; the announcement is made on main.
  overlayToken_ = platform::UserDefaults::standard().observe(
      kShowPreviousFrameOverlayKey,
      [](const std::optional<platform::plist::Value>&) { platform::MainQueue::performOnMain(&announceOverlayChange); });
}

AnimationSettingsModel::~AnimationSettingsModel() { overlayToken_.remove(); }

bool AnimationSettingsModel::shouldLoop() const { return animation_ && animation_->shouldLoop(); }

void AnimationSettingsModel::setShouldLoop(bool loop) {
  if (!animation_ || loop == animation_->shouldLoop()) return;
  objectWillChange();
  animation_->setShouldLoop(loop);
  Analytics::trackEvent("UsedAnimationSettings");
}

bool AnimationSettingsModel::showsPreviousFrameOverlay() const {
  return platform::UserDefaults::standard().boolean(kShowPreviousFrameOverlayKey);
}

void AnimationSettingsModel::setShowsPreviousFrameOverlay(bool show) {
  platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, show);
}

}  // namespace velto
