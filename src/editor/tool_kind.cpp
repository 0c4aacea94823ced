/*
 * Builds the tools strip's table from a fixed row per tool kind and maps raw integers back to
 * kinds. The rows are turned into Tool entries once, on first use of toolItems(), loading each
 * icon by its asset name; a missing icon is logged and aborts the process. The row's index becomes
 * the entry's tag, so the table's order must match ToolKind's raw order.
 */
#include "editor/tool_kind.h"

#include <cstdlib>

#include "platform/log.h"
#include "ui/symbol_image.h"

namespace velto {

namespace {

// Drawn at 22 points; asked at twice that so it stays sharp on a high-density screen.
constexpr int kIconPixels = 44;

// One tool's fixed data: shown title, image asset name, whether it has a property panel, and its
// key letter.
struct Row {
  const char* name;
  const char* asset;
  bool hasProperties;
  const char* key;
};

// Indexed by raw kind: row n describes the kind whose raw value is n, so reordering rows changes
// which kind each button selects.
constexpr Row kRows[kToolKindCount] = {
    {"Pencil", "Pencil", true, "P"},
    {"Eraser", "Eraser", true, "E"},
    {"Eyedropper", "Eyedropper", true, "D"},
    {"Rectangle", "Rectangle", true, "R"},
    {"Ellipse", "Ellipse", true, "O"},
    {"Line", "Line", true, "L"},
    {"Text", "Text", true, "T"},
    {"Lighten", "Lighten", true, "Y"},
    {"Darken", "Darken", true, "U"},
    {"Flood Fill", "FloodFill", true, "F"},
    {"Rectangular Selection", "SquareSelect", false, "S"},
    {"Magic Wand", "MagicWand", true, "W"},
    {"Lasso", "Lasso", false, "A"},
    {"Move", "Move", false, "M"},
};

std::vector<Tool> makeItems() {
  std::vector<Tool> items;
  items.reserve(kToolKindCount);
  for (int tag = 0; tag < kToolKindCount; ++tag) {
    const Row& row = kRows[tag];
    QImage icon = ui::AssetImage::named(QString::fromLatin1(row.asset), QSize(kIconPixels, kIconPixels));
    // A null image means the asset could not be loaded at that size.
    if (icon.isNull()) {
      platform::log::system(std::string("Missing tool image: ") + row.asset, platform::log::kLevelError);
      std::abort();
    }
    items.push_back(Tool{row.name, std::move(icon), row.hasProperties, row.key, tag});
  }
  return items;
}

}  // namespace

// The range check runs before the cast, so an out-of-range value never becomes a ToolKind.
std::optional<ToolKind> toolKindFromRaw(std::int64_t raw) {
  if (raw < 0 || raw >= kToolKindCount) return std::nullopt;
  return static_cast<ToolKind>(raw);
}

const std::vector<Tool>& toolItems() {
  // Built once, by the first caller; every later call returns the same vector.
  static const std::vector<Tool> items = makeItems();
  return items;
}

}  // namespace velto
