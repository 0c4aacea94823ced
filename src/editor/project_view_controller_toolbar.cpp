// The editor's toolbar menus and the colour picker it opens.
#include "editor/project_view_controller.h"
#include "colors/present_color_picker.h"
#include "platform/undo_manager.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/settings_screen.h"
#include "tessellum/core/undo.h"

namespace velto {

// The enabled state is computed inside the deferred element's provider, not when the menu is made,
// so it reflects the undo stack at that time. The controller is held weakly so the menu never
// keeps it alive.
std::shared_ptr<ui::Menu> ProjectViewController::makeUndoMenu() {
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto deferred = ui::DeferredElement::make([weak](std::function<void(ui::MenuElements)> completion) {
    auto strong = weak.lock();
    // If the controller is gone or its document has no undo manager, both items come out disabled.
    auto manager = strong != nullptr ? strong->document_->undoManager() : nullptr;
    const bool canUndo = manager != nullptr && manager->canUndo();
    const bool canRedo = manager != nullptr && vl::canRedo(*manager);
    // Each action locks the weak pointer again when it is triggered, so a tap after the controller
    // is destroyed does nothing.
    auto undo = ui::MenuAction::make(QStringLiteral("Undo"), QStringLiteral("arrow.uturn.left"), [weak](ui::MenuAction&) {
      if (auto editor = weak.lock()) editor->undo();
    }, canUndo ? 0u : unsigned(ui::kMenuElementDisabled));
    auto redo = ui::MenuAction::make(QStringLiteral("Redo"), QStringLiteral("arrow.uturn.right"), [weak](ui::MenuAction&) {
      if (auto editor = weak.lock()) editor->redo();
    }, canRedo ? 0u : unsigned(ui::kMenuElementDisabled));
    completion({undo, redo});
  });
  return ui::Menu::make(QString(), {deferred}, ui::kMenuDisplayInline);
}

// Feedback and settings end any stroke in progress before presenting their screens over the
// canvas; the product page action does not.
std::shared_ptr<ui::Menu> ProjectViewController::makeSettingsMenu() {
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto feedback = ui::MenuAction::make(QStringLiteral("Send Feedback"), QStringLiteral("envelope"), [weak](ui::MenuAction&) {
    auto editor = weak.lock();
    if (editor == nullptr) return;
    editor->endStrokeInProgress();
    presentFeedbackForm(*editor);
  });
  auto learn = ui::MenuAction::make(QStringLiteral("Learn About Velto for macOS"), QStringLiteral("desktopcomputer"),
                                    [weak](ui::MenuAction&) {
                                      auto editor = weak.lock();
                                      if (editor == nullptr) return;
                                      // A set hook takes precedence over openProductPage.
                                      if (editor->showProductPageHook) {
                                        editor->showProductPageHook(*editor);
                                      } else {
                                        openProductPage();
                                      }
                                    });
  auto settings = ui::MenuAction::make(QStringLiteral("Show Settings"), QStringLiteral("gear"), [weak](ui::MenuAction&) {
    auto editor = weak.lock();
    if (editor == nullptr) return;
    editor->endStrokeInProgress();
    presentSettingsScreen(*editor);
  });
  return ui::Menu::make(QString(), {feedback, learn, settings}, ui::kMenuDisplayInline);
}

void ProjectViewController::presentDismissingCurrent(const std::shared_ptr<ui::ViewController>& controller) {
  // Whatever comes up over the canvas (a dialog, an alert, a sheet that arrives while the pen is
  // down) ends the stroke first.
  endStrokeInProgress();
  // Only one controller can be presented at a time, so with nothing up the new one is shown at
  // once.
  if (presentedViewController() == nullptr) {
    present(controller, true);
    return;
  }
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  // Otherwise the current one is dismissed and the new one is presented in the completion.
  // `controller` is captured strongly so it survives until then, while the editor is captured
  // weakly.
  dismiss(true, [weak, controller] {
    if (auto strong = weak.lock()) strong->present(controller, true);
  });
}

void ProjectViewController::colorWheelViewWasTapped(ColorWheelView&) { showColorPicker(); }

// Uses the same dismiss-then-present order as presentDismissingCurrent, opening the picker in the
// dismissal's completion.
void ProjectViewController::showColorPicker() {
  if (presentedViewController() == nullptr) {
    openColorPicker();
    return;
  }
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  dismiss(true, [weak] {
    if (auto strong = weak.lock()) strong->openColorPicker();
  });
}

void ProjectViewController::openColorPicker() {
  // The picker is created once, seeded with the wheel's colour at that moment, and reused on every
  // later open.
  if (colorPickerViewController == nullptr) {
    colorPickerViewController = ColorPickerViewController::create(colorWheel()->color());
  }
  // The popover is anchored to the colour wheel with its arrow pointing up.
  presentColorPicker(shared_from_this(), colorPickerViewController, colorWheel(), ui::kPopoverArrowUp,
                     {QPointer<QWidget>(canvasViewController().scrollView())});
}

void ProjectViewController::colorPickerViewControllerDidPickColor(vl::Color color) {
  setCurrentColor(color);
  // currentTool_ is weak; if the tool is gone, only the current colour changes.
  if (auto tool = currentTool_.lock()) tool->setColor(color);
}

std::shared_ptr<vl::RecentsPalette> ProjectViewController::recentsPaletteForColorPickerViewController() {
  return recentsPalette_;
}

// Rebuilt on each call from the current canvas's layers, and null when there is no canvas.
std::shared_ptr<vl::Palette> ProjectViewController::documentPaletteForColorPickerViewController() {
  if (currentCanvas_ == nullptr) return nullptr;
  auto palette = vl::FrequencyPaletteForLayers(currentCanvas_->layers());
  if (palette != nullptr) palette->setIsSystemPalette(true);
  return palette;
}

void ProjectViewController::dismissColorPickerIfPresented() {
  auto* presented = presentedViewController();
  // Dismisses only when the colour picker is what is presented, so another sheet that is up stays
  // open.
  if (presented != nullptr && presented == colorPickerViewController.get()) {
    dismiss(true);
  }
}

}  // namespace velto
