#include "colors/present_color_picker.h"

#include <cassert>

#include "documents/telemetry.h"
#include "ui/window.h"

namespace velto {

void presentColorPicker(const std::shared_ptr<ui::ViewController>& presenter,
                        const std::shared_ptr<ColorPickerViewController>& picker, ColorPickerAnchor anchor,
                        unsigned arrowDirections, std::vector<QPointer<QWidget>> passthroughViews,
                        std::function<void()> completion) {
  assert(presenter != nullptr && picker != nullptr);
  auto delegate = std::dynamic_pointer_cast<ColorPickerViewControllerDelegate>(presenter);
  assert(delegate != nullptr && "the presenter of the colour picker must be its delegate");

  if (picker->isBeingPresented()) {
    Analytics::trackEvent("ColorAlreadyPresented");
    return;
  }

  picker->setDelegate(delegate);
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  auto& popover = picker->popoverPresentation();
  if (!passthroughViews.empty()) popover.passthroughViews = std::move(passthroughViews);
  if (auto* const* view = std::get_if<QWidget*>(&anchor)) {
    popover.sourceView = *view;
    popover.barButtonItem.reset();
    if (*view != nullptr) popover.sourceRect = (*view)->rect().adjusted(-4, -4, 4, 4);
  } else {
    popover.sourceView = nullptr;
    popover.barButtonItem = std::get<std::shared_ptr<ui::BarButtonItem>>(anchor);
  }
  popover.permittedArrowDirections = arrowDirections;

  if (!picker->isViewLoaded()) picker->setPreferredContentSize(ui::compressedFittingSize(picker->view()));

  presenter->present(picker, true, std::move(completion));
  if (auto* window = presenter->window()) picker->searchForCutout(ColorPickerViewController::kCutoutRetries, *window);
}

}  // namespace velto
