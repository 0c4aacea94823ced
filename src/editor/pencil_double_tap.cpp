/*
 * Maps the stored pen double-tap setting to the action the editor uses, deferring to the system's
 * preferred action when the setting does not choose one.
 */
#include "editor/pencil_double_tap.h"

#include "platform/user_defaults.h"
#include "settings/apple_pencil_double_tap.h"
#include "settings/settings_keys.h"

namespace velto {

ui::PencilPreferredAction effectiveTapAction() {
  const auto choice =
      applePencilDoubleTapFromRaw(platform::UserDefaults::standard().integer(kApplePencilDoubleTapKey));
  // A stored value the raw conversion cannot map is treated as the system-setting choice and falls
  // through to the return below.
  switch (choice.value_or(ApplePencilDoubleTap::systemSetting)) {
    case ApplePencilDoubleTap::ignore: return ui::PencilPreferredAction::ignore;
    case ApplePencilDoubleTap::switchEraser: return ui::PencilPreferredAction::switchEraser;
    case ApplePencilDoubleTap::switchPrevious: return ui::PencilPreferredAction::switchPrevious;
    case ApplePencilDoubleTap::showColorPalette: return ui::PencilPreferredAction::showColorPalette;
    case ApplePencilDoubleTap::systemSetting: break;
  }
  return ui::PencilInteraction::preferredTapAction();
}

}  // namespace velto
