/*
 * Wraps a background as a share sheet item whose bytes come from the transfer export when the
 * sheet asks for them. It first checks that the background type is declared in the type registry.
 */
#include "backgrounds/background_share_item.h"

#include "backgrounds/background_transfer.h"
#include "platform/log.h"
#include "platform/type_registry.h"
#include "tessellum/core/background.h"

namespace velto {

std::optional<ui::ShareItem> backgroundShareItem(std::shared_ptr<vl::Background> background) {
  if (!background) return std::nullopt;
  if (!platform::TypeRegistry::shared().type(platform::types::kVeltoBackground)) {
    platform::log::system(std::string("Cannot share a background: the type ") + platform::types::kVeltoBackground +
                              " is not declared",
                          platform::log::kLevelWarning);
    return std::nullopt;
  }
  ui::ShareItem item;
  item.typeIdentifier = platform::types::kVeltoBackground;
  item.suggestedName = QString::fromStdString(background->name().value_or("Untitled"));
  // The lambda holds its own shared_ptr copy, so the background stays alive until the sheet
  // produces the bytes; an export error maps to no bytes.
  item.produce = [background]() -> std::optional<platform::Data> {
    auto bytes = exportBackgroundTransfer(*background);
    if (!bytes.ok()) return std::nullopt;
    return std::move(bytes).value();
  };
  return item;
}

}  // namespace velto
