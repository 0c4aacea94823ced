// The editor's layer list and film strip: embedding them, handing them the canvas and the
// animation, the strip's delegate calls, the layer and frame commands, the previous-frame overlay
// and the preview.
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "animation/film_strip_view_controller.h"
#include "animation/preview_view_controller.h"
#include "editor/project_view_controller.h"
#include "layers/layers_view_controller.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "ui/navigation_controller.h"
#include "ui/table_view.h"

namespace velto {

namespace {

// The strip holds its delegate weakly; the editor keeps this forwarder, which holds the editor
// weakly in turn.
class FilmStripForwarder : public FilmStripViewControllerDelegate {
 public:
  explicit FilmStripForwarder(std::weak_ptr<ProjectViewController> editor) : editor_(std::move(editor)) {}

  void filmStripViewControllerDidSelectFrame(FilmStripViewController&) override {
    if (auto editor = editor_.lock()) editor->reloadCurrentCanvas();
  }
  void filmStripViewControllerDidBeginDragging(FilmStripViewController&) override {
    if (auto editor = editor_.lock()) editor->filmStripDidBeginDragging();
  }
  void filmStripViewController(FilmStripViewController&, double didDragBy) override {
    if (auto editor = editor_.lock()) editor->filmStripDidDragBy(didDragBy);
  }
  void filmStripViewControllerDidEndDragging(FilmStripViewController&) override {
    if (auto editor = editor_.lock()) editor->filmStripDidEndDragging();
  }
  void filmStripViewControllerToggleDrawer(FilmStripViewController&) override {
    if (auto editor = editor_.lock()) editor->toggleFilmStripDrawer();
  }
  void filmStripViewController(FilmStripViewController&, const std::string& showStatus) override {
    if (auto editor = editor_.lock()) editor->showMessageHUD(QString::fromStdString(showStatus));
  }

 private:
  std::weak_ptr<ProjectViewController> editor_;
};

std::shared_ptr<vl::Animation> animationOf(const VeltoDocument& document) {
  if (!document.model()) return nullptr;
  const auto* animation = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document.model());
  return animation != nullptr && *animation != nullptr ? (*animation)->animation() : nullptr;
}

// The position of `frame` among the animation's frames.
std::optional<std::size_t> positionOf(const vl::Animation& animation, const std::shared_ptr<vl::Cel>& frame) {
  if (frame == nullptr) return std::nullopt;
  const auto frames = animation.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->isEqual(frame.get())) return i;
  }
  return std::nullopt;
}

}  // namespace

LayersViewController& ProjectViewController::layersViewController() {
  if (layersViewController_ == nullptr) layersViewController_ = std::make_shared<LayersViewController>();
  return *layersViewController_;
}

FilmStripViewController& ProjectViewController::filmStripViewController() {
  Q_ASSERT_X(isAnimation(), "ProjectViewController", "the film strip exists only for animations");
  if (filmStripViewController_ == nullptr) {
    filmStripViewController_ = FilmStripViewController::create(animationOf(*document_));
    filmStripDelegate_ = std::make_shared<FilmStripForwarder>(std::static_pointer_cast<ProjectViewController>(shared_from_this()));
    filmStripViewController_->setDelegate(filmStripDelegate_);
  }
  return *filmStripViewController_;
}

void ProjectViewController::embedLayersAndFilmStrip(QWidget* root) {
  // The list fills its place in regular width; in compact width it exists without being shown.
  if (!compact_) {
    layersViewController();
    addChild(layersViewController_);
    auto* layout = new QVBoxLayout(layersView());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(layersViewController_->view());
  }
  if (isAnimation()) {
    auto& strip = filmStripViewController();
    addChild(filmStripViewController_);
    strip.view()->setParent(root);
  }

  if (!layerCommandHook) {
    layerCommandHook = [](ProjectViewController& editor, const char* command) {
      auto& list = editor.layersViewController();
      const std::string name = command;
      if (name == "delete") list.deleteSelectedLayer();
      else if (name == "duplicate") list.duplicateSelectedLayer();
      else if (name == "toggle") list.toggleSelectedLayerVisibility();
    };
  }
  if (!frameCommandHook && isAnimation()) {
    frameCommandHook = [](ProjectViewController& editor, const char* command) {
      auto& strip = editor.filmStripViewController();
      const std::string name = command;
      if (name == "add") {
        strip.addFrame();
      } else if (name == "delete") {
        strip.deleteSelectedFrame();
      } else if (name == "next") {
        strip.selectNextFrame();
      } else if (name == "previous") {
        strip.selectPreviousFrame();
      } else if (name == "duplicate" && strip.animation() != nullptr) {
        if (const auto position = positionOf(*strip.animation(), strip.selectedFrame())) {
          strip.duplicateFrame({0, int(*position)});
        }
      }
    };
  }
  if (!reloadFilmStripHook && isAnimation()) {
    reloadFilmStripHook = [](ProjectViewController& editor) {
      editor.filmStripViewController().collectionController().collectionView()->reloadData();
    };
  }
  if (!showPreviewHook) {
    showPreviewHook = [](ProjectViewController& editor) {
      auto preview = std::make_shared<PreviewViewController>(editor.document());
      auto navigation = std::make_shared<ui::NavigationController>(preview);
      navigation->setBarStyle(ui::BarStyle::black);
      navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
      editor.present(navigation, true);
    };
  }
}

void ProjectViewController::layoutFilmStrip(int, int) {
  if (filmStripViewController_ == nullptr || !filmStripViewController_->isViewLoaded()) return;
  filmStripViewController_->setIsHidden(filmStripHidden_);
  if (!filmStripTopConstraint_) return;
  // Outside a spring the drawer stands where its constraint says.
  if (!isFilmStripSpringing()) filmStripShownConstant_ = filmStripTopConstraint_->constant;
  placeFilmStrip();
}

void ProjectViewController::placeFilmStrip() {
  if (filmStripViewController_ == nullptr || !filmStripViewController_->isViewLoaded() || !filmStripTopConstraint_) return;
  auto& strip = *filmStripViewController_;
  // The strip hangs from the safe area's bottom by the top constraint; its height takes in the
  // bottom inset (filmStripHeightConstraint_), so the open strip reaches the view's bottom edge.
  const int top = view()->height() - safeAreaInsets().bottom() + int(std::lround(filmStripShownConstant_));
  const int stripHeight = filmStripHeightConstraint_ ? int(filmStripHeightConstraint_->constant) : int(filmStripHeight);
  strip.view()->setGeometry(0, top, view()->width(), stripHeight);
  strip.view()->raise();
  // The open drawer lies over the canvas's bottom: the canvas's visible area ends at its top edge,
  // so the canvas centres in what remains and its last rows can be scrolled above the drawer.
  if (canvasViewController_ && canvasViewController_->isViewLoaded()) {
    QWidget* canvasArea = canvasViewController_->view();
    const int covered = std::max(0, canvasArea->geometry().bottom() + 1 - top);
    canvasViewController_->scrollView()->setContentInset(QMarginsF(0, 0, 0, covered));
  }
  // The layer list beside the canvas lies under the drawer too: its last rows scroll above it.
  if (layersViewController_ != nullptr && layersViewController_->isViewLoaded() && !compact_) {
    ui::TableView* list = layersViewController_->tableView();
    const int bottom = list->mapTo(view(), QPoint(0, list->height())).y();
    const int covered = std::max(0, bottom - top);
    QMargins inset = list->contentInset();
    inset.setBottom(covered);
    list->setContentInset(inset);
  }
  if (sizeHUDView_ != nullptr) {
    // The size badge keeps 8 above the strip's top.
    const QSize size = sizeHUDView_->sizeHint();
    sizeHUDView_->move(sizeHUDView_->x(), top - int(kSizeHUDMargin) - size.height());
    sizeHUDView_->raise();
  }
}

std::shared_ptr<vl::Canvas> ProjectViewController::selectedFrameCanvas() {
  auto& strip = filmStripViewController();
  strip.selectFirstFrameIfNeeded();
  const auto frame = strip.selectedFrame();
  return frame != nullptr ? frame->canvas() : nullptr;
}

void ProjectViewController::reloadFilmStripAnimation() {
  if (filmStripViewController_ == nullptr || !isAnimation()) return;
  auto& strip = *filmStripViewController_;
  auto animation = animationOf(*document_);
  if (animation == strip.animation()) return;
  // The reloaded animation keeps the position of the frame being edited.
  const auto old = strip.animation();
  const auto position = old != nullptr ? positionOf(*old, strip.selectedFrame()) : std::nullopt;
  strip.setAnimation(animation);
  if (animation == nullptr || !position) return;
  const auto count = animation->frames().size();
  if (count == 0) return;
  strip.selectFrame({0, int(std::min(*position, count - 1))}, true);
}

void ProjectViewController::updatePreviousFrameOverlay() {
  if (!canvasViewController_) return;
  std::shared_ptr<const vl::Image> overlay;
  if (isAnimation() && platform::UserDefaults::standard().boolean(kShowPreviousFrameOverlayKey)) {
    auto& strip = filmStripViewController();
    if (const auto animation = strip.animation()) {
      const auto position = positionOf(*animation, strip.selectedFrame());
      if (position && *position >= 1) overlay = animation->frames()[*position - 1]->canvas()->createImageRep();
    }
  }
  canvasViewController_->setOverlayImage(std::move(overlay));
}

}  // namespace velto
