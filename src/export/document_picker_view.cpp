/*
 * Builds the folder picker and its delegate: the constructor wraps the callback in one shared
 * coordinator, and each controller made later gets that same coordinator as its delegate.
 */
#include "export/document_picker_view.h"

#include "platform/type_registry.h"

namespace velto {

DocumentPickerView::DocumentPickerView(std::function<void(const std::filesystem::path&)> didPickURL)
    : coordinator_(std::make_shared<Coordinator>(std::move(didPickURL))) {}

void DocumentPickerView::Coordinator::didPickDocuments(ui::DocumentPickerController&,
                                                       const std::vector<std::filesystem::path>& urls) {
  // An empty pick or a missing callback does nothing; of several picked URLs only the first
  // reaches the callback.
  if (urls.empty() || !didPickURL_) return;
  didPickURL_(urls.front());
}

std::shared_ptr<ui::DocumentPickerController> DocumentPickerView::makeController() const {
  auto picker = std::make_shared<ui::DocumentPickerController>(std::vector<std::string>{platform::types::kFolder}, false,
                                                               ui::DocumentPickerController::Mode::folder);
  picker->setDelegate(coordinator_);
  return picker;
}

}  // namespace velto
