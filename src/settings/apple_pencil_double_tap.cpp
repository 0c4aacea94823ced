/*
 * Converts stored raw values back to the double-tap choice and lists every choice for the
 * settings.
 */
#include "settings/apple_pencil_double_tap.h"

namespace velto {

std::optional<ApplePencilDoubleTap> applePencilDoubleTapFromRaw(std::int64_t raw) {
  // Range check against the last case: 5 or -1 give none, while 0 to 4 cast straight across.
  if (raw < 0 || raw > static_cast<std::int64_t>(ApplePencilDoubleTap::showColorPalette)) return std::nullopt;
  return static_cast<ApplePencilDoubleTap>(raw);
}

const std::vector<ApplePencilDoubleTap>& allApplePencilDoubleTapCases() {
  static const std::vector<ApplePencilDoubleTap> cases{
      ApplePencilDoubleTap::systemSetting, ApplePencilDoubleTap::ignore, ApplePencilDoubleTap::switchEraser,
      ApplePencilDoubleTap::switchPrevious, ApplePencilDoubleTap::showColorPalette};
  return cases;
}

}  // namespace velto
