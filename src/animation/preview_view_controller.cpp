/*
 * This controller builds and runs the preview screen: a grey centring scroll view holding a
 * BackgroundAndImageView, with a PreviewShadow behind its content. The document's model variant
 * picks the mode. An animation model gets an AnimationContext that calls back into this
 * controller, a play button as the title view, and playback started on the next main-queue turn. A
 * canvas model gets a tile button instead. refreshImage chooses the picture, and setCurrentImage
 * pushes it to the image view, the scroll content size and any tiling overlay. A chosen background
 * is stored in the model and marks the document changed. Every button and key callback holds a
 * QPointer, so it does nothing once the controller is gone.
 */
#include "animation/preview_view_controller.h"

#include "animation/preview_shadow.h"
#include "backgrounds/backgrounds_popover_view.h"
#include "documents/telemetry.h"
#include "platform/main_queue.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace velto {
namespace {

// The play and pause icons, and the button's icon size, are all this side.
constexpr int kPlayButtonSide = 28;
constexpr const char* kEnableTileModeEvent = "EnableTileMode";

// Fills a widget, and what a scroll area paints from its base colour, with a colour.
void fill(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  palette.setColor(QPalette::Base, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

// The background is white until viewDidLoad applies the model's own preview background.
PreviewViewController::PreviewViewController(std::shared_ptr<VeltoDocument> document)
    : document_(std::move(document)),
      background_(vl::MonotoneBackground::initWithName("Default", {255, 255, 255, 255})) {}

PreviewViewController::~PreviewViewController() {
  // Only an animation preview has a context; playback is paused as the controller goes.
  if (context_) context_->pause();
}

std::shared_ptr<vl::DocumentModelBase> PreviewViewController::modelBase() const {
  return document_ != nullptr ? velto::modelBase(document_->model()) : nullptr;
}

std::shared_ptr<vl::AnimationDocumentModel> PreviewViewController::animationModel() const {
  if (!document_ || !document_->model()) return nullptr;
  // The model is a variant; get_if yields null when it holds the other kind, so only one of these
  // two accessors ever returns a model.
  const auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document_->model());
  return model ? *model : nullptr;
}

std::shared_ptr<vl::CanvasDocumentModel> PreviewViewController::canvasModel() const {
  if (!document_ || !document_->model()) return nullptr;
  const auto* model = std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&*document_->model());
  return model ? *model : nullptr;
}

void PreviewViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("PreviewView");
  scrollView_ = new ui::CenteringScrollView(root);
  fill(scrollView_, ui::SystemColor::systemGray2());
  fill(scrollView_->viewport(), ui::SystemColor::systemGray2());
  fill(root, ui::SystemColor::systemGray2());
  // The scroll view is pinned with zero inset, so it fills the root.
  ui::pinEdges(scrollView_, root, 0);
  setView(root);
}

void PreviewViewController::viewDidLoad() {
  // The bar button closures capture this weak pointer and go quiet after destruction.
  QPointer<PreviewViewController> weakSelf(this);
  doneButton = ui::BarButtonItem::system(ui::SystemItem::done, [weakSelf] {
    if (weakSelf != nullptr) weakSelf->dismiss(true);
  });
  backgroundButton = ui::BarButtonItem::titled(tr("Set Background\u2026"), [weakSelf] {
    if (weakSelf != nullptr) weakSelf->showBackgrounds();
  });
  tileButton = ui::BarButtonItem::titled(tr("Tile Image"), [weakSelf] {
    if (weakSelf != nullptr) weakSelf->toggleTiling();
  });
  navigationItem().setLeftBarButtonItem(doneButton);

  imageView_ = new BackgroundAndImageView();
  scrollView_->setCenteringView(imageView_);
  // Behind the scroll view's content view, following it: never an effect on the picture itself.
  new PreviewShadow(scrollView_->contentView(), scrollView_->viewport());
  imageView_->setBackground(background_);

  if (auto model = animationModel()) {
    // shared_from_this requires the controller to be owned by a shared_ptr before the view loads.
    context_ = vl::AnimationContext::initWithDelegate(
        std::static_pointer_cast<PreviewViewController>(shared_from_this()));
    playButton_ = new QToolButton();
    playButton_->setObjectName("playButton");
    playButton_->setAutoRaise(true);
    playButton_->setIconSize(QSize(kPlayButtonSide, kPlayButtonSide));
    playButton_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    // Passing this as the connection's context disconnects the lambda when the controller is
    // destroyed.
    QObject::connect(playButton_, &QToolButton::clicked, this, [this] { togglePlayback(); });
    updatePlayButton();
    navigationItem().setTitleView(playButton_);
    navigationItem().setRightBarButtonItems({backgroundButton});
    // A null model background is ignored by setBackground, so the white default stays.
    setBackground(model->previewBackground());
    refreshImage();
    // Playback starts one main-queue turn later, after loading finishes; a drain is enough to see
    // it playing.
    platform::MainQueue::shared()->async([weakSelf] {
      if (weakSelf != nullptr) weakSelf->togglePlayback();
    });
  } else if (auto still = canvasModel()) {
    navigationItem().setRightBarButtonItems({tileButton, backgroundButton});
    setBackground(still->previewBackground());
    refreshImage();
  }
  // This sets the tile button's initial title in both modes.
  updateTileTitle();
}

void PreviewViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Only leaving the preview pauses playback; a page-sheet chooser presented over it does not
  // reach this.
  if (context_) {
    context_->pause();
    updatePlayButton();
  }
}

void PreviewViewController::setBackground(std::shared_ptr<vl::Background> background) {
  // Null is ignored, so a missing background never clears the current one.
  if (!background) return;
  background_ = std::move(background);
  if (imageView_ != nullptr) imageView_->setBackground(background_);
  if (overlay_ != nullptr) overlay_->setBackground(background_);
}

void PreviewViewController::setCurrentImage(std::shared_ptr<const vl::Image> image) {
  currentImage_ = std::move(image);
  if (imageView_ != nullptr) {
    imageView_->setImage(currentImage_);
    // A null image gives an empty size, collapsing the image view to 0 × 0.
    const QSize size = currentImage_ ? QSize(currentImage_->width(), currentImage_->height()) : QSize();
    imageView_->setGeometry(QRect(QPoint(0, 0), size));
    if (scrollView_ != nullptr) {
      scrollView_->setContentSize(QSizeF(size));
      // The content size has just changed, so the view is recentred.
      scrollView_->setContentOffset(scrollView_->centredOffset(QPointF(0, 0)));
    }
  }
  if (overlay_ != nullptr) overlay_->setImage(currentImage_);
}

void PreviewViewController::refreshImage() {
  if (auto model = animationModel()) {
    const auto animation = model->animation();
    if (!animation) return;
    // lock() returns null once the old animation is freed, so a replaced or expired animation both
    // reset the cache.
    if (cachedAnimation_.lock() != animation) {
      frameImages_.reset();
      cachedAnimation_ = animation;
    }
    const auto canvases = animation->canvases();
    // Without a context the first frame is shown.
    const auto index = context_ ? context_->currentFrameIndex() : 0;
    // An out-of-range index leaves the current picture unchanged.
    if (index >= 0 && index < std::int64_t(canvases.size())) {
      setCurrentImage(frameImages_.image(canvases[std::size_t(index)]));
    }
  } else if (auto still = canvasModel()) {
    // A still image is rendered afresh on every refresh, with no cache.
    setCurrentImage(still->canvas()->createImageRepWithTransparency(true));
  }
}

std::shared_ptr<vl::Animation> PreviewViewController::animationForContext() {
  auto model = animationModel();
  return model ? model->animation() : nullptr;
}

void PreviewViewController::animationContextDidChangeFrame(vl::AnimationContext&) { refreshImage(); }

void PreviewViewController::updatePlayButton() {
  if (playButton_ == nullptr) return;
  // The symbol tracks the context's state; there is no context for a still image, so it shows
  // play.
  playSymbol_ = context_ && context_->isPlaying() ? kPauseSymbol : kPlaySymbol;
  playButton_->setIcon(ui::SymbolImage::icon(playSymbol_, kPlayButtonSide, ui::SymbolWeight::regular, Qt::white));
  playButton_->setAccessibleName(context_ && context_->isPlaying() ? tr("Pause") : tr("Play"));
}

void PreviewViewController::togglePlayback() {
  if (!context_) return;
  if (context_->isPlaying()) {
    context_->pause();
  } else {
    context_->play();
  }
  updatePlayButton();
}

void PreviewViewController::updateTileTitle() {
  if (!tileButton) return;
  // The title reads "Stop Tiling" only while tiling is on and there is a view and a picture.
  const bool shown = scrollView_ != nullptr && currentImage_ && tiling_;
  tileButton->setTitle(shown ? tr("Stop Tiling") : tr("Tile Image"));
}

void PreviewViewController::toggleTiling() {
  tiling_ = !tiling_;
  // When unloaded or without a picture, the flag still flips but no overlay is made; loading later
  // does not create one.
  if (!isViewLoaded() || scrollView_ == nullptr || !currentImage_) {
    updateTileTitle();
    return;
  }
  if (tiling_) {
    // The centred rectangle: the content offset is negative for a small image.
    const QPointF offset = scrollView_->contentOffset();
    // For example, a 16 × 16 picture centred in 400 × 300 has offset (−192, −142), giving the
    // rectangle (192, 142, 16, 16).
    const QRectF centered(-offset, scrollView_->contentSize());
    // The overlay is a child of the root view, pinned to its edges and raised above the scroll
    // view.
    overlay_ = new TiledOverlay(view());
    overlay_->setBackground(background_);
    overlay_->setImage(currentImage_);
    overlay_->setCenteredRect(centered);
    ui::pinEdges(overlay_, view(), 0);
    overlay_->show();
    overlay_->raise();
    Analytics::trackEvent(kEnableTileModeEvent);
  } else if (overlay_ != nullptr) {
    overlay_->hide();
    // deleteLater frees the overlay on a later event-loop turn, and the QPointers to it then read
    // null.
    overlay_->deleteLater();
    overlay_ = nullptr;
  }
  updateTileTitle();
}

void PreviewViewController::showBackgrounds() {
  QPointer<PreviewViewController> weakSelf(this);
  // The chooser reports null on cancel.
  auto chooser = BackgroundsPopoverView::makePresentedController([weakSelf](std::shared_ptr<vl::Background> picked) {
    if (weakSelf != nullptr) weakSelf->pickedBackground(std::move(picked));
  });
  present(chooser, true);
}

void PreviewViewController::pickedBackground(std::shared_ptr<vl::Background> background) {
  auto model = modelBase();
  // With no background or no model nothing is stored, yet the chooser is still dismissed below.
  if (background && model) {
    model->setPreviewBackground(background);
    // The change count is marked directly and no undo step is registered, so undoing earlier edits
    // leaves the document changed.
    document_->updateChangeCount(platform::Document::ChangeKind::done);
    setBackground(background);
    Analytics::trackEvent("ChangePreviewBackground");
  }
  // Dismissal happens only when something is presented over the preview.
  if (presentedViewController() != nullptr) dismiss(true);
}

std::vector<std::shared_ptr<ui::KeyCommand>> PreviewViewController::keyCommands() const {
  // The command list is rebuilt on every call; const_cast is needed only to form the weak pointer.
  QPointer<PreviewViewController> weakSelf(const_cast<PreviewViewController*>(this));
  if (animationModel()) {
    // An animation gets a bare space key; a still image gets Command-T; no model gets no keys.
    return {ui::KeyCommand::make(tr("Toggle Playback"), " ", 0, [weakSelf](ui::KeyCommand&) {
      if (weakSelf != nullptr) weakSelf->togglePlayback();
    })};
  }
  if (canvasModel()) {
    return {ui::KeyCommand::make(tr("Toggle Tiling"), "T", ui::KeyCommand::kCommand, [weakSelf](ui::KeyCommand&) {
      if (weakSelf != nullptr) weakSelf->toggleTiling();
    })};
  }
  return {};
}

}  // namespace velto
