#pragma once
// The fourteen tools the editor offers, and the strip's table of them: title, image, whether a
// property panel exists, key and tag (the kind's raw value). GUI thread for the table.

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessellum/core/tools/tool.h"

namespace velto {

using ToolKind = vl::ToolKind;

inline constexpr int kToolKindCount = 14;

// None outside 0...13, negative values included.
std::optional<ToolKind> toolKindFromRaw(std::int64_t raw);

// One button of the tools strip.
struct Tool {
  std::string name;
  QImage icon;
  bool hasProperties = false;
  std::string key;  // one upper-case letter
  int tag = 0;      // the kind's raw value
};

// The fourteen entries in raw order (entry n has tag n). Loads the images on first use; a missing
// image is a fault of the bundle and aborts.
const std::vector<Tool>& toolItems();

}  // namespace velto
