/*
 * Presents a colour picker as a popover from a view controller, anchored to a widget or to a bar
 * button item, and connects colour wells so that a well's picker hook opens it. The first overload
 * requires the presenter to be the picker's delegate; the second sets up the popover, sizes the
 * picker before its view first loads, presents it and then searches for cutouts in the presenter's
 * window. A well's delegate is kept alive by a holder object parented to the picker and reaches
 * the well only while the well exists.
 */
#include "colors/present_color_picker.h"

#include <cassert>

#include "documents/telemetry.h"
#include "ui/window.h"

namespace velto {

void presentColorPicker(const std::shared_ptr<ui::ViewController>& presenter,
                        const std::shared_ptr<ColorPickerViewController>& picker, ColorPickerAnchor anchor,
                        unsigned arrowDirections, std::vector<QPointer<QWidget>> passthroughViews,
                        std::function<void()> completion) {
  // Null when the presenter is not a delegate; the assert catches this in debug builds only.
  auto delegate = std::dynamic_pointer_cast<ColorPickerViewControllerDelegate>(presenter);
  assert(delegate != nullptr && "the presenter of the colour picker must be its delegate");
  presentColorPicker(presenter, delegate, picker, std::move(anchor), arrowDirections, std::move(passthroughViews),
                     std::move(completion));
}

void presentColorPicker(const std::shared_ptr<ui::ViewController>& presenter,
                        const std::shared_ptr<ColorPickerViewControllerDelegate>& delegate,
                        const std::shared_ptr<ColorPickerViewController>& picker, ColorPickerAnchor anchor,
                        unsigned arrowDirections, std::vector<QPointer<QWidget>> passthroughViews,
                        std::function<void()> completion) {
  assert(presenter != nullptr && picker != nullptr && delegate != nullptr);
  // Presenting an already presented picker again is only tracked, never repeated.
  if (picker->isBeingPresented()) {
    Analytics::trackEvent("ColorAlreadyPresented");
    return;
  }

  picker->setDelegate(delegate);
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  auto& popover = picker->popoverPresentation();
  // An empty list keeps the popover's current passthrough views.
  if (!passthroughViews.empty()) popover.passthroughViews = std::move(passthroughViews);
  if (auto* const* view = std::get_if<QWidget*>(&anchor)) {
    popover.sourceView = *view;
    popover.barButtonItem.reset();
    // Grows the widget's rect by 4 pixels on each side, e.g. 0,0 20x20 becomes -4,-4 28x28.
    if (*view != nullptr) popover.sourceRect = (*view)->rect().adjusted(-4, -4, 4, 4);
  } else {
    popover.sourceView = nullptr;
    popover.barButtonItem = std::get<std::shared_ptr<ui::BarButtonItem>>(anchor);
  }
  popover.permittedArrowDirections = arrowDirections;

  // Measures the fitting size only on first presentation; calling view() loads the view.
  if (!picker->isViewLoaded()) picker->setPreferredContentSize(ui::compressedFittingSize(picker->view()));

  presenter->present(picker, true, std::move(completion));
  // Runs after present and only when the presenter is in a window.
  if (auto* window = presenter->window()) picker->searchForCutout(ColorPickerViewController::kCutoutRetries, *window);
}

}  // namespace velto

namespace velto {

namespace {

// What a well's picker reports to: the well, while it exists.
class WellPickerDelegate : public ColorPickerViewControllerDelegate {
 public:
  explicit WellPickerDelegate(ui::ColorWell* well) : well_(well) {}
  void colorPickerViewControllerDidPickColor(vl::Color color) override {
    // The QPointer becomes null when the well is destroyed, so a late pick is dropped.
    if (well_ != nullptr) well_->pickColor(QColor(color.r, color.g, color.b, color.a));
  }

 private:
  QPointer<ui::ColorWell> well_;
};

// Keeps a well's delegate for as long as its picker lives (the picker only holds it weakly).
class DelegateHolder : public QObject {
 public:
  DelegateHolder(QObject* picker, std::shared_ptr<WellPickerDelegate> delegate)
      : QObject(picker), delegate_(std::move(delegate)) {}

 private:
  std::shared_ptr<WellPickerDelegate> delegate_;
};

}  // namespace

void presentColorPicker(ui::ColorWell& well) {
  auto* window = dynamic_cast<ui::Window*>(well.window());
  // A well that is not in a ui::Window falls back to the shared window.
  if (window == nullptr) window = ui::Window::shared();
  ui::ViewController* top = window != nullptr ? window->topmostViewController() : nullptr;
  if (top == nullptr) return;
  const QColor color = well.color();
  auto picker = ColorPickerViewController::create(vl::Color{static_cast<std::uint8_t>(color.red()),
                                                            static_cast<std::uint8_t>(color.green()),
                                                            static_cast<std::uint8_t>(color.blue()),
                                                            static_cast<std::uint8_t>(color.alpha())});
  auto delegate = std::make_shared<WellPickerDelegate>(&well);
  // A QObject child of the picker, deleted with it, which releases the delegate at the same
  // moment.
  new DelegateHolder(picker.get(), delegate);
  presentColorPicker(top->shared_from_this(), delegate, picker, &well, ui::kPopoverArrowAny);
}

void installColorWellPicker() {
  ui::ColorWell::setPicker([](ui::ColorWell& well) { presentColorPicker(well); });
}

}  // namespace velto
