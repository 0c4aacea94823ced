#pragma once
// The model of the animation settings screen, Qt-free: the animation's loop flag, written through
// the core (one undo step), and the previous-frame overlay default. While the model lives, every
// change of that default, by any writer, posts "ShowPreviousFrameOverlayChanged" on main and
// sends "EnableOnionSkin" when it turned on. Main thread, except the defaults observer, which
// hands over to main.
#include <memory>

#include "platform/notification_center.h"
#include "platform/observable.h"
#include "tessellum/core/animation.h"

namespace velto {

inline constexpr const char* kShowPreviousFrameOverlayKey = "ShowPreviousFrameOverlay";
inline constexpr const char* kShowPreviousFrameOverlayChangedNotification = "ShowPreviousFrameOverlayChanged";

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
  platform::ObserverToken overlayToken_;
};

}  // namespace velto
