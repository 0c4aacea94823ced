/*
 * Wraps a provider as a share item whose bytes come lazily from item().
 */
#include "ui/activity_item_provider.h"

namespace ui {

ShareItem shareItem(std::shared_ptr<ActivityItemProvider> provider, QString suggestedName) {
  ShareItem share;
  share.typeIdentifier = provider ? provider->dataTypeIdentifier(std::nullopt) : std::string();
  share.suggestedName = std::move(suggestedName);
  share.produce = [provider]() -> std::optional<platform::Data> {
    // A null provider yields no data and an empty type identifier.
    if (!provider) return std::nullopt;
    return provider->item();
  };
  return share;
}

}  // namespace ui
