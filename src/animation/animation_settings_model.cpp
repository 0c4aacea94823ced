/*
 * Reads and writes the loop flag on the held animation, which may be null (reads then give false
 * and writes do nothing). Reads and writes the overlay flag directly in the standard user
 * defaults.
 */
#include "animation/animation_settings_model.h"

#include "documents/telemetry.h"
#include "settings/previous_frame_overlay.h"
#include "platform/user_defaults.h"

namespace velto {

AnimationSettingsModel::AnimationSettingsModel(std::shared_ptr<vl::Animation> animation)
    : animation_(std::move(animation)), overlayAnnouncer_(holdPreviousFrameOverlayAnnouncer()) {}

AnimationSettingsModel::~AnimationSettingsModel() = default;

bool AnimationSettingsModel::shouldLoop() const { return animation_ && animation_->shouldLoop(); }

void AnimationSettingsModel::setShouldLoop(bool loop) {
  if (!animation_ || loop == animation_->shouldLoop()) return;
  // Observers are told before the core changes the flag, and only once the early return has ruled
  // out a null animation or an unchanged value.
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
