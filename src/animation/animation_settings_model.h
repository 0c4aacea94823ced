#pragma once
// The model of the animation settings screen, Qt-free: the animation's loop flag, written through
// the core (one undo step), and the previous-frame overlay default. While the model lives it holds
// the shared announcer of that default (settings/previous_frame_overlay.h): every change, by any
// writer, posts "ShowPreviousFrameOverlayChanged" on main and sends "EnableOnionSkin" when it
// turned on, once even while the settings screen is open too. Main thread.
#include <memory>

#include "platform/observable.h"
#include "settings/settings_keys.h"
#include "tessellum/core/animation.h"

namespace velto {

class AnimationSettingsModel : public platform::Observable {
 public:
  explicit AnimationSettingsModel(std::shared_ptr<vl::Animation> animation);
  ~AnimationSettingsModel() override;

  const std::shared_ptr<vl::Animation>& animation() const { return animation_; }
  bool shouldLoop() const;
  // Nothing when the value is already the animation's; else sets it and sends "UsedAnimationSettings".
  void setShouldLoop(bool loop);
  bool showsPreviousFrameOverlay() const;
  void setShowsPreviousFrameOverlay(bool show);

 private:
  std::shared_ptr<vl::Animation> animation_;
  std::shared_ptr<void> overlayAnnouncer_;
};

}  // namespace velto
