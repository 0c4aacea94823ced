#pragma once
// The settings screen's model: the six editor settings as accessors over the standard user
// defaults (read anew at every call, written only by the setters), the two iCloud alert flags and
// the actions of the screen's rows. Main thread. Qt-free.
#include <memory>
#include <string>

#include "platform/observable.h"
#include "settings/apple_pencil_double_tap.h"

namespace velto {

// The maker's page behind "Follow on Twitter".
inline constexpr const char* kSocialPageURL = "https://velto.invalid/social";

class SettingsView : public platform::Observable {
 public:
  SettingsView();

  // Stored settings. A setter stores its key, then runs the change reaction of that key (a post on
  // the default centre). The previous-frame overlay's post and usage event come from the shared
  // announcer (settings/previous_frame_overlay.h) this model holds, for any writer of the key.
  bool blendTransparentPixels() const;
  void setBlendTransparentPixels(bool on);
  bool previousFrameOverlay() const;
  void setPreviousFrameOverlay(bool on);
  bool displayLayersOnRightSide() const;
  void setDisplayLayersOnRightSide(bool on);
  bool showToolPreviewOnHover() const;
  void setShowToolPreviewOnHover(bool on);
  bool allowScrollingCanvasWithOneFinger() const;
  void setAllowScrollingCanvasWithOneFinger(bool on);
  // A stored integer outside the cases (or a value of another type) reads as systemSetting.
  ApplePencilDoubleTap applePencilDoubleTap() const;
  void setApplePencilDoubleTap(ApplePencilDoubleTap value);

  // View state.
  platform::Published<bool> showEnableAlert{*this, false};
  platform::Published<bool> showDisableAlert{*this, false};

  // The iCloud switch. Switching on raises the "Note" alert only when cloud storage really is on
  // afterwards; otherwise the switch simply reads off again.
  bool isCloudEnabled() const;
  void setCloudEnabled(bool on);
  // One operation on the document queue that lists the local documents and moves them into the
  // cloud folder; returns at once.
  void moveLocalDocumentsToCloud();
  // Asks the application services to open kSocialPageURL; nothing without services.
  void followOnSocial();

 private:
  std::shared_ptr<void> overlayAnnouncer_;
};

}  // namespace velto
