// The editor's document menu and its document-level commands.
#include "backgrounds/backgrounds_popover_view.h"
#include "documents/telemetry.h"
#include "editor/canvas_size_dialogs.h"
#include "editor/project_view_controller.h"
#include "export/export_view.h"
#include "platform/application.h"
#include "platform/log.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/undo.h"
#include "ui/alert_controller.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"

namespace velto {

// Nothing is built when the menu is made: the deferred element builds the entries each time the
// menu opens. That way titles such as the size always match the canvas at that moment. If the
// editor is gone or has no canvas, the menu opens empty.
std::shared_ptr<ui::Menu> ProjectViewController::makeDocumentMenu() {
  // The menu holds the controller only weakly, so a menu still on screen does not keep a closed
  // editor alive.
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto deferred = ui::DeferredElement::make([weak](std::function<void(ui::MenuElements)> completion) {
    auto strong = weak.lock();
    if (strong == nullptr || strong->currentCanvas_ == nullptr) {
      completion({});
      return;
    }
    // The menu comes up over the canvas: its edits act on what a stroke under way leaves.
    strong->endStrokeInProgress();
    completion(strong->documentMenuElements());
  });
  return ui::Menu::make(QString(), {deferred}, ui::kMenuDisplayInline);
}

// This reads currentCanvas_ without checking it, so callers need a canvas; makeDocumentMenu checks
// for one before calling. The noun is "Frame" for an animation and "Canvas" otherwise, so the
// entries read, for example, "Rotate Frame" or "Flatten Canvas".
ui::MenuElements ProjectViewController::documentMenuElements() {
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  const bool animation = isAnimation();
  const QString noun = animation ? QStringLiteral("Frame") : QStringLiteral("Canvas");
  // Turns a member function of the controller into a menu handler. If the controller is gone by
  // the time of the tap, the tap does nothing.
  auto onEditor = [weak](void (ProjectViewController::*action)()) {
    return [weak, action](ui::MenuAction&) {
      if (auto strong = weak.lock()) ((*strong).*action)();
    };
  };
  // Captures the canvas that was current when the menu was built, not when it is tapped. A rotate
  // or flip therefore acts on the canvas the menu was opened over, and does nothing if that canvas
  // has been freed.
  auto onCanvas = [canvas](void (vl::Canvas::*action)()) {
    return [canvas, action](ui::MenuAction&) {
      if (auto strong = canvas.lock()) ((*strong).*action)();
    };
  };
  using ui::MenuAction;
  auto group1 = ui::Menu::make(QString(), {MenuAction::make("Share", "square.and.arrow.up", onEditor(&ProjectViewController::share))},
                               ui::kMenuDisplayInline);
  auto group2 = ui::Menu::make(
      QString(),
      {MenuAction::make("Show Preview", "magnifyingglass", onEditor(&ProjectViewController::showPreview)),
       MenuAction::make(QStringLiteral("Set Background\u2026"), "square.3.layers.3d.down.left",
                        onEditor(&ProjectViewController::showBackgrounds))},
      ui::kMenuDisplayInline);
  // At feature level 16 or above, the rotate and flip sections are shown inline and each entry
  // carries the kMenuElementKeepsMenuPresented flag. Below that level, the flag is 0 and the
  // sections become submenus titled "Rotate Canvas" and "Flip Canvas".
  const bool inlineSections = platform::Application::shared().featureLevel() >= 16;
  const unsigned keeps = inlineSections ? unsigned(ui::kMenuElementKeepsMenuPresented) : 0u;
  auto group3 = ui::Menu::make(
      "Rotate " + noun,
      {MenuAction::make(QStringLiteral("90\u00B0 Left"), "rotate.left", onCanvas(&vl::Canvas::rotate90Counterclockwise), keeps),
       MenuAction::make(QStringLiteral("90\u00B0 Right"), "rotate.right", onCanvas(&vl::Canvas::rotate90Clockwise), keeps),
       MenuAction::make(QStringLiteral("180\u00B0"), "arrow.triangle.2.circlepath", onCanvas(&vl::Canvas::rotate180Degrees), keeps)},
      inlineSections ? ui::kMenuDisplayInline : 0u);
  auto group4 = ui::Menu::make(
      "Flip " + noun,
      {MenuAction::make("Horizontally", "arrow.left.and.right.righttriangle.left.righttriangle.right",
                        onCanvas(&vl::Canvas::flipHorizontally), keeps),
       MenuAction::make("Vertically", "arrow.up.and.down.righttriangle.up.righttriangle.down",
                        onCanvas(&vl::Canvas::flipVertically), keeps)},
      inlineSections ? ui::kMenuDisplayInline : 0u);
  // The size goes into a section title, such as "Canvas Size: 64x48". The title is re-read each
  // time the deferred menu rebuilds.
  const vl::Size size = currentCanvas_->size();
  auto group5 = ui::Menu::make(
      noun + " Size: " + QString::number(size.width) + "x" + QString::number(size.height),
      {MenuAction::make("Resize " + noun + QStringLiteral("\u2026"), "rectangle.and.arrow.up.right.and.arrow.down.left",
                        onEditor(&ProjectViewController::showResize)),
       MenuAction::make("Scale " + noun + QStringLiteral("\u2026"), "arrow.up.right.and.arrow.down.left.rectangle",
                        onEditor(&ProjectViewController::showScale)),
       MenuAction::make("Flatten " + noun, "arrow.down.to.line.compact", onCanvas(&vl::Canvas::flattenImage))},
      ui::kMenuDisplayInline);
  return {group1, group2, group3, group4, group5};
}


// Does nothing without a model.
void ProjectViewController::share() {
  if (!document_->model()) return;
  // The export reads the document as the canvas shows it: a stroke under way and a text being
  // typed become part of it first.
  document_->commitAllEditing();
  present(ExportView::makePresentedController(*document_->model(), document_->fileURL()), true);
}

void ProjectViewController::showPreview() {
  if (!document_->model()) return;
  // The preview plays the frames as the canvas shows them, as the export does.
  document_->commitAllEditing();
  // The preview is shown only through the optional hook. With no hook, the edits are still
  // committed but nothing is presented.
  if (showPreviewHook) showPreviewHook(*this);
}

void ProjectViewController::showBackgrounds() {
  // Ends any stroke under way before the popover covers the canvas.
  endStrokeInProgress();
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  // The picker's callback holds the editor weakly, so a pick after the editor has gone is dropped.
  present(BackgroundsPopoverView::makePresentedController([weak](std::shared_ptr<vl::Background> background) {
            if (auto strong = weak.lock()) strong->pickedBackground(std::move(background));
          }),
          true);
}

void ProjectViewController::pickedBackground(std::shared_ptr<vl::Background> background) {
  // If no background was picked, or there is no model, nothing changes and the picker is only
  // dismissed.
  if (background != nullptr && document_->model()) {
    auto model = modelBase(document_->model());
    // Gives the model the document's undo manager first, if it has none yet, so that the
    // background change is made with the undo manager attached.
    if (model->undoManager() == nullptr) model->setUndoManager(document_->undoManager());
    // The canvas follows the model's notice, as it does for undo and redo.
    model->setMainBackground(background);
  }
  // Dismisses in every case, including when no background was picked.
  if (presentedViewController() != nullptr) dismiss(true);
}

void ProjectViewController::showResize() { showSizeDialog(false); }
void ProjectViewController::showScale() { showSizeDialog(true); }

// Returns silently unless there is a canvas, an undo manager and a model. Only an animation with
// at least two frames gets the alert. A still image, or an animation with one frame, goes straight
// to a dialog for the current canvas.
void ProjectViewController::showSizeDialog(bool scale) {
  auto undo = document_->undoManager();
  if (currentCanvas_ == nullptr || undo == nullptr || !document_->model()) return;
  std::shared_ptr<vl::Animation> animation;
  // The model is a variant, and only its animation alternative supplies an animation. For any
  // other model, animation stays null.
  if (auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document_->model())) {
    animation = (*model)->animation();
  }
  if (animation != nullptr && animation->countOfFrames() >= 2) {
    const QString verb = scale ? QStringLiteral("scale") : QStringLiteral("resize");
    const QString Verb = scale ? QStringLiteral("Scale") : QStringLiteral("Resize");
    auto alert = ui::AlertController::create(
        QStringLiteral("Info"),
        "You are trying to " + verb + " one frame of an animation. Did you mean to " + verb +
            " all of the animation's frames?",
        ui::AlertStyle::alert);
    std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
    std::weak_ptr<vl::Animation> weakAnimation = animation;
    // The frames are read when the button is tapped, not when the alert was built. The animation
    // is held weakly, so an alert left open does not keep the animation alive.
    alert->addAction(Verb + " All", ui::AlertActionStyle::standard, [weak, weakAnimation, scale](ui::AlertAction&) {
      auto strong = weak.lock();
      auto all = weakAnimation.lock();
      if (strong != nullptr && all != nullptr) strong->openSizeDialog(scale, all->canvases());
    });
    alert->addAction(Verb + " This One", ui::AlertActionStyle::standard, [weak, scale](ui::AlertAction&) {
      auto strong = weak.lock();
      // Reads currentCanvas_ again when tapped, so it uses whichever canvas is current at that
      // moment.
      if (strong != nullptr && strong->currentCanvas_ != nullptr) strong->openSizeDialog(scale, {strong->currentCanvas_});
    });
    alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
    presentDismissingCurrent(alert);
    return;
  }
  openSizeDialog(scale, {currentCanvas_});
}

// In regular width, the dialog is a popover anchored on the document button. In compact width, it
// is wrapped in a navigation controller on the system background.
void ProjectViewController::openSizeDialog(bool scale, std::vector<std::shared_ptr<vl::Canvas>> canvases) {
  auto undo = document_->undoManager();
  std::shared_ptr<CanvasSizeViewController> dialog;
  if (scale) {
    dialog = ScaleCanvasViewController::create(std::move(canvases), undo);
  } else {
    dialog = std::make_shared<ResizeCanvasViewController>(std::move(canvases), undo);
  }
  // Only the scale branch can give null here, from its factory. make_shared either returns an
  // object or throws, and in that case no dialog is shown.
  if (dialog == nullptr) return;
  // The dialog asks for the size its view's layout hints at.
  dialog->setPreferredContentSize(dialog->view()->sizeHint());
  if (!compact_) {
    dialog->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    dialog->popoverPresentation().sourceView = documentButton();
    dialog->popoverPresentation().sourceRect = documentButton()->rect();
    presentDismissingCurrent(dialog);
  } else {
    ui::setBackgroundColor(dialog->view(), ui::SystemColor::systemBackground());
    dialog->configureForNavigation();
    presentDismissingCurrent(std::make_shared<ui::NavigationController>(dialog));
  }
}

void ProjectViewController::redo() {
  // A text being typed is a new edit, which ends what can be redone: Redo is offered disabled
  // then, and its key leaves the typing going.
  auto manager = document_->undoManager();
  // Checked before the stroke is ended, so a Redo that cannot run leaves a stroke under way
  // untouched.
  if (manager == nullptr || !vl::canRedo(*manager)) return;
  endStrokeInProgress();
  vl::redo(*manager);
}

void ProjectViewController::setCurrentColor(vl::Color color) {
  colorWheel()->setColor(color);
  auto& defaults = platform::UserDefaults::standard();
  // Stored under "lastColor" as the four components in r, g, b, a order.
  defaults.set("lastColor", platform::plist::Value(platform::Data{color.r, color.g, color.b, color.a}));
  // A failed save is only logged. The wheel already shows the new color either way.
  if (const auto saved = defaults.synchronize(); !saved) {
    platform::log::out("lastColor not saved: " + saved.error().description);
  }
}

// The second argument is ignored. The open picker and its inner color view are updated before the
// shared current color.
void ProjectViewController::eyedropperToolDidPickColor(vl::Color color, std::int32_t) {
  if (colorPickerViewController != nullptr) {
    colorPickerViewController->setColor(color);
    const auto& colors = colorPickerViewController->colorViewController();
    colors->setColor(color);
    colors->updateColorViews();
  }
  setCurrentColor(color);
}

}  // namespace velto
