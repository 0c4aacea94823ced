#pragma once
// A background handed to the share sheet as a background file ("com.Velto.background").
#include <memory>
#include <optional>

#include "ui/share_sheet.h"

namespace vl {
class Background;
}

namespace velto {

// The item's bytes are exportBackgroundTransfer's, made on the share sheet's worker; an archive
// failure gives no bytes, which the share sheet refuses with its error alert. Its name is the
// background's, else "Untitled". None, with one system-log line, when the type registry does not
// know the background type.
std::optional<ui::ShareItem> backgroundShareItem(std::shared_ptr<vl::Background> background);

}  // namespace velto
