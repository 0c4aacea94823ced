// The editor's grid, its dialog, the film-strip drawer and the short messages.
#include "editor/grid_view_controller.h"
#include "editor/project_view_controller.h"
#include "hud/progress_hud.h"
#include "platform/log.h"
#include "platform/undo_manager.h"
#include "tessellum/core/document_model.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"

namespace velto {

// An undo step is recorded only when an undo manager exists, registeringUndo is true and the grid
// actually differs. The canvas view is updated in every case.
void ProjectViewController::applyGrid(const vl::Grid& grid, bool registeringUndo) {
  auto model = modelBase(document_->model());
  auto undo = document_->undoManager();
  // A dialog closed with the grid as it was (nothing changed, or changed and changed back) is no
  // step and no change of the document.
  const bool changed = model == nullptr || model->grid() != grid;
  if (undo != nullptr && registeringUndo && changed) {
    // The grouping makes the undo registration and the model change a single undo step.
    undo->beginUndoGrouping();
    const vl::Grid old = model != nullptr ? model->grid() : vl::Grid();
    std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
    // Undoing calls applyGrid with registeringUndo true, so the undo registers the reverse step,
    // which the undo manager can offer as the redo.
    undo->registerUndo(this, [weak, old] {
      if (auto strong = weak.lock()) strong->applyGrid(old, true);
    });
    if (model != nullptr) model->setGrid(grid);
    undo->endUndoGrouping();
  }
  // The view follows the argument even when no step was recorded, for example when undo runs with
  // no model.
  canvasViewController().setGrid(grid);
}

void ProjectViewController::toggleGrid() {
  auto model = modelBase(document_->model());
  // Toggles the model's grid, or a default grid when there is no model, as one undoable step.
  applyGrid((model != nullptr ? model->grid() : vl::Grid()).toggledGrid(), true);
}

void ProjectViewController::showGridOptions() {
  auto model = modelBase(document_->model());
  auto dialog = std::make_shared<GridViewController>(model != nullptr ? model->grid() : vl::Grid(),
                                                     std::shared_ptr<GridViewControllerDelegate>(shared_from_this(), this));
  dialog->setPreferredContentSize(dialog->view()->sizeHint());
  if (!compact_) {
    dialog->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    dialog->popoverPresentation().sourceView = gridButton();
    dialog->popoverPresentation().sourceRect = gridButton()->rect();
    presentDismissingCurrent(dialog);
  } else {
    ui::setBackgroundColor(dialog->view(), ui::SystemColor::systemBackground());
    presentDismissingCurrent(std::make_shared<ui::NavigationController>(dialog));
  }
}

// ---- the film-strip drawer ------------------------------------------------------------------

namespace {

// Names the animated value on the view. The spring, the springing check and the stop on drag all
// use this same key.
constexpr const char* kFilmStripDrawerKey = "filmStripDrawer";

}  // namespace

// With a constraint, the drawer either collapses to -filmStripDrawerHeight or opens, reloading the
// strip's contents, and then springs there. Without a constraint, only the flag flips.
void ProjectViewController::toggleFilmStripDrawer() {
  ui::Animator::run(ui::Seconds(kFilmStripSpringSeconds), kFilmStripSpring, [&] {
    if (filmStripTopConstraint_) {
      if (!filmStripHidden_) {
        filmStripTopConstraint_->constant = -filmStripDrawerHeight;
        filmStripHidden_ = true;
      } else {
        openFilmStrip(true);
      }
      springFilmStripToConstant();
    } else {
      filmStripHidden_ = !filmStripHidden_;
    }
    layoutEditor();
  });
}

void ProjectViewController::toggleFilmStrip() { toggleFilmStripDrawer(); }

void ProjectViewController::openFilmStrip(bool reload) {
  if (reload && reloadFilmStripHook) reloadFilmStripHook(*this);
  if (filmStripTopConstraint_) filmStripTopConstraint_->constant = -filmStripHeight;
  filmStripHidden_ = false;
}

bool ProjectViewController::isFilmStripSpringing() {
  // False before the view has loaded, because no value can be animating on it yet.
  return isViewLoaded() && ui::Animator::isAnimatingValue(view(), kFilmStripDrawerKey);
}

// The constraint holds the target, and filmStripShownConstant_ holds what is on screen. Each
// animation step moves the shown value toward the target and places the strip there.
void ProjectViewController::springFilmStripToConstant() {
  if (!isViewLoaded() || !filmStripTopConstraint_) return;
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  ui::Animator::animateValue(view(), kFilmStripDrawerKey, filmStripShownConstant_, filmStripTopConstraint_->constant,
                             [weak](double constant) {
                               if (auto strong = weak.lock()) {
                                 strong->filmStripShownConstant_ = constant;
                                 strong->placeFilmStrip();
                               }
                             });
}

void ProjectViewController::filmStripDidBeginDragging() {
  // A drag that starts with the drawer collapsed reloads the strip first, so the strip shows
  // current content as it opens.
  if (filmStripHidden_ && reloadFilmStripHook) reloadFilmStripHook(*this);
  if (isFilmStripSpringing() && filmStripTopConstraint_) {
    // Caught mid-spring: the drag takes the drawer from where it is seen.
    ui::Animator::stopValue(view(), kFilmStripDrawerKey);
    filmStripTopConstraint_->constant = filmStripShownConstant_;
  }
  // With no constraint, startY is cleared, and filmStripDidDragBy then ignores the drag.
  startY = filmStripTopConstraint_ ? std::optional<double>(filmStripTopConstraint_->constant) : std::nullopt;
}

void ProjectViewController::filmStripDidDragBy(double dy) {
  if (!startY || !filmStripTopConstraint_) return;
  // Clamps the drag between fully open and collapsed. With a strip height of 120 and a drawer
  // height of 30, starting from -30: a dy of -200 gives -230, clamped to -120 (open); a dy of +50
  // gives 20, clamped to -30 (collapsed).
  double constant = std::min(*startY + dy, -filmStripDrawerHeight);
  constant = std::max(constant, -filmStripHeight);
  filmStripTopConstraint_->constant = constant;
  layoutEditor();
}

void ProjectViewController::filmStripDidEndDragging() {
  if (!filmStripTopConstraint_) return;
  ui::Animator::run(ui::Seconds(kFilmStripSpringSeconds), kFilmStripSpring, [&] {
    // On release, a constant above the snap threshold collapses the drawer, and anything else
    // opens it. Opening here does not reload, because the drag start has already reloaded when
    // needed.
    if (filmStripTopConstraint_->constant > kFilmStripSnapThreshold) {
      filmStripTopConstraint_->constant = -filmStripDrawerHeight;
      filmStripHidden_ = true;
    } else {
      openFilmStrip(false);
    }
    springFilmStripToConstant();
    layoutEditor();
  });
}

// ---- messages -------------------------------------------------------------------------------

void ProjectViewController::showMessageHUD(const QString& text) {
  // A short message with no detail text, removed after kMessageHUDSeconds.
  kh::ProgressHUD::showMessage(view(), text, QString(), kMessageHUDSeconds);
}

}  // namespace velto
