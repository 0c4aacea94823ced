// The editor's selection menu (the select button) and its commands.
#include <QLineEdit>

#include "editor/project_view_controller.h"
#include "platform/pasteboard.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "ui/alert_controller.h"

namespace velto {

std::shared_ptr<ui::Menu> ProjectViewController::makeSelectionMenu() {
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto deferred = ui::DeferredElement::make([weak](std::function<void(ui::MenuElements)> completion) {
    auto strong = weak.lock();
    completion(strong != nullptr ? strong->selectionMenuElements() : ui::MenuElements{});
  });
  return ui::Menu::make(QString(), {deferred}, ui::kMenuDisplayInline);
}

ui::MenuElements ProjectViewController::selectionMenuElements() {
  if (currentCanvas_ == nullptr) return {};
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  const bool selection = currentCanvas_->hasSelection();
  const bool images = platform::Pasteboard::general()->hasImages();
  const unsigned needsSelection = selection ? 0u : unsigned(ui::kMenuElementDisabled);
  auto onEditor = [weak](void (ProjectViewController::*action)()) {
    return [weak, action](ui::MenuAction&) {
      if (auto strong = weak.lock()) ((*strong).*action)();
    };
  };
  auto onCanvas = [canvas](void (vl::Canvas::*action)()) {
    return [canvas, action](ui::MenuAction&) {
      if (auto strong = canvas.lock()) ((*strong).*action)();
    };
  };
  using ui::MenuAction;
  auto group1 = ui::Menu::make(
      QString(),
      {MenuAction::make("Select All", "square.dashed.inset.filled", onEditor(&ProjectViewController::performSelectAll)),
       MenuAction::make("Select None", "square.dashed", onEditor(&ProjectViewController::performSelectNone)),
       MenuAction::make("Invert Selection", "square.lefthalf.filled", onCanvas(&vl::Canvas::invertSelection)),
       MenuAction::make("Reselect", "arrow.uturn.backward.square", onCanvas(&vl::Canvas::reselect))},
      ui::kMenuDisplayInline);
  auto group2 = ui::Menu::make(
      QString(),
      {MenuAction::make("Copy Selection", "arrow.up.doc", onEditor(&ProjectViewController::performCopySelection),
                        needsSelection),
       MenuAction::make("Copy Merged", "arrow.up.doc.fill", onEditor(&ProjectViewController::performCopyMerged)),
       MenuAction::make("Paste", "arrow.down.doc", onEditor(&ProjectViewController::performPasteSelection),
                        images ? 0u : unsigned(ui::kMenuElementDisabled))},
      ui::kMenuDisplayInline);
  auto group3 = ui::Menu::make(
      QString(),
      {MenuAction::make("Delete Selection", "delete.backward", onEditor(&ProjectViewController::deleteSelection),
                        needsSelection),
       MenuAction::make("Promote Selection to Layer", "square.on.square.dashed",
                        onCanvas(&vl::Canvas::promoteSelection), needsSelection),
       MenuAction::make(isAnimation() ? "Crop Frame to Selection" : "Crop Canvas to Selection", "crop",
                        onEditor(&ProjectViewController::cropToSelection), needsSelection)},
      ui::kMenuDisplayInline);
  auto group4 = ui::Menu::make(
      QString(),
      {MenuAction::make("Fill Selection", "square.fill", onEditor(&ProjectViewController::fillSelection), needsSelection),
       MenuAction::make("Stroke Selection", "square", onEditor(&ProjectViewController::strokeSelection), needsSelection)},
      ui::kMenuDisplayInline);
  // The filters' submenu and live panel come with the filter screens.
  return {group1, group2, group3, group4};
}

void ProjectViewController::performCopyMerged() {
  if (currentCanvas_ != nullptr) currentCanvas_->copyMergedSelection();
  showMessageHUD(QStringLiteral("Copied Merged"));
}

void ProjectViewController::cropToSelection() {
  if (currentCanvas_ == nullptr || !document_->model()) return;
  if (auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document_->model())) {
    if ((*model)->animation() != nullptr) (*model)->animation()->cropToSelectionFromCanvas(*currentCanvas_);
    return;
  }
  currentCanvas_->cropToSelection();
}

void ProjectViewController::fillSelection() {
  if (currentCanvas_ != nullptr) currentCanvas_->fillWithColor(colorWheel()->color());
}

void ProjectViewController::strokeSelection() {
  if (currentCanvas_ == nullptr) return;
  auto alert = ui::AlertController::create(QStringLiteral("Parameters"), QStringLiteral("Enter a stroke width:"),
                                           ui::AlertStyle::alert);
  alert->addTextField([](QLineEdit& field) { field.setText(QStringLiteral("1")); });
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  alert->addAction(QStringLiteral("Stroke"), ui::AlertActionStyle::standard, [weak, canvas, weakAlert](ui::AlertAction&) {
    auto strong = weak.lock();
    auto target = canvas.lock();
    auto shown = weakAlert.lock();
    if (strong == nullptr || target == nullptr) return;
    bool ok = false;
    long long width = shown != nullptr && !shown->textFields().empty() ? shown->textFields().front()->text().toLongLong(&ok) : 1;
    if (!ok || width < 1 || width > 2147483647LL) width = 1;
    target->strokeWithColor(strong->colorWheel()->color(), static_cast<std::int32_t>(width));
  });
  presentDismissingCurrent(alert);
}

}  // namespace velto
