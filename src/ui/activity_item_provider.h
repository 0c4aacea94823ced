#pragma once
// An item whose bytes are made only when the user has picked a destination in the share sheet:
// the share sheet calls item() on its worker. Held by std::shared_ptr.
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "platform/data.h"
#include "ui/share_sheet.h"

namespace ui {

class ActivityItemProvider {
 public:
  explicit ActivityItemProvider(platform::Data placeholder) : placeholder_(std::move(placeholder)) {}
  virtual ~ActivityItemProvider() = default;
  ActivityItemProvider(const ActivityItemProvider&) = delete;
  ActivityItemProvider& operator=(const ActivityItemProvider&) = delete;

  // The bytes to hand over. Called on the share sheet's worker thread.
  virtual platform::Data item() = 0;
  // What stands for the item until it is made.
  const platform::Data& placeholderItem() const { return placeholder_; }
  // The type identifier of item()'s bytes for the chosen activity (none before one is chosen).
  virtual std::string dataTypeIdentifier(const std::optional<std::string>& activityType) const = 0;

 private:
  platform::Data placeholder_;
};

// The share sheet's item for a provider: its type identifier and a producer that calls item() on
// the share sheet's worker (the provider is kept alive by the item).
ShareItem shareItem(std::shared_ptr<ActivityItemProvider> provider, QString suggestedName);

}  // namespace ui
