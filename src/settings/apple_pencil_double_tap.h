#pragma once
// What a double tap on the pen does in the editor, as the user chose it in the settings (stored
// as its raw value under kApplePencilDoubleTapKey).

#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

enum class ApplePencilDoubleTap : int {
  systemSetting = 0,  // follow the system's pen setting
  ignore = 1,
  switchEraser = 2,
  switchPrevious = 3,
  showColorPalette = 4,
};

// None outside 0...4, negative values included.
std::optional<ApplePencilDoubleTap> applePencilDoubleTapFromRaw(std::int64_t raw);

// Every case in raw order.
const std::vector<ApplePencilDoubleTap>& allApplePencilDoubleTapCases();

}  // namespace velto
