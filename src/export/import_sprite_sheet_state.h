#pragma once
// The state of the sprite-sheet import form, Qt-free: the tile size and spacing, the import in
// progress and the error to show.
#include <cstdint>
#include <limits>
#include <string>

#include "platform/observable.h"

namespace velto {

class ImportSpriteSheetState : public platform::Observable {
 public:
  static constexpr std::int64_t kDefaultTileSide = 256;
  static constexpr const char* kWidthKey = "VLLastSpriteSheetImportWidth";
  static constexpr const char* kHeightKey = "VLLastSpriteSheetImportHeight";

  platform::Published<std::int64_t> tileWidth{*this, kDefaultTileSide};
  platform::Published<std::int64_t> tileHeight{*this, kDefaultTileSide};
  platform::Published<std::int64_t> spacing{*this, 0};
  platform::Published<bool> isImporting{*this, false};
  platform::Published<bool> showError{*this, false};
  platform::Published<std::string> errorMessage{*this, std::string()};

  bool canCancel() const { return !isImporting.get(); }
  // Sides of at least 2 and a spacing of at least 0, each within 32 bits, while not importing.
  bool canImport() const {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    return !isImporting.get() && tileWidth.get() >= 2 && tileWidth.get() <= kMax && tileHeight.get() >= 2 &&
           tileHeight.get() <= kMax && spacing.get() >= 0 && spacing.get() <= kMax;
  }
};

}  // namespace velto
