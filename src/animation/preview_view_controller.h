#pragma once
// The preview of a document: the picture at one point per pixel, centred over its preview
// background. An animation plays on the core's playback clock; a still image can be tiled over the
// whole screen. The preview background is chosen from the background library and stored in the
// document. Main thread.
#include <QPointer>
#include <QToolButton>

#include <memory>

#include "animation/frame_image_cache.h"
#include "animation/tiled_overlay.h"
#include "backgrounds/background_views.h"
#include "documents/velto_document.h"
#include "tessellum/core/animation_context.h"
#include "ui/bar_button_item.h"
#include "ui/centering_scroll_view.h"
#include "ui/key_command.h"
#include "ui/view_controller.h"

namespace velto {

class PreviewViewController : public ui::ViewController, public vl::AnimationContextDelegate {
  Q_OBJECT
 public:
  static constexpr const char* kPlaySymbol = "play.circle";
  static constexpr const char* kPauseSymbol = "pause.circle";

  explicit PreviewViewController(std::shared_ptr<VeltoDocument> document);
  ~PreviewViewController() override;

  QString typeName() const override { return "velto.PreviewViewController"; }

  const std::shared_ptr<VeltoDocument>& document() const { return document_; }
  const std::shared_ptr<vl::AnimationContext>& context() const { return context_; }
  const std::shared_ptr<vl::Background>& background() const { return background_; }
  void setBackground(std::shared_ptr<vl::Background> background);
  const std::shared_ptr<const vl::Image>& currentImage() const { return currentImage_; }
  void setCurrentImage(std::shared_ptr<const vl::Image> image);
  bool isTiling() const { return tiling_; }
  // The frames' pictures, composited once for the preview's life.
  const FrameImageCache& frameImages() const { return frameImages_; }

  ui::CenteringScrollView* scrollView() const { return scrollView_; }
  BackgroundAndImageView* imageView() const { return imageView_; }
  TiledOverlay* overlay() const { return overlay_; }
  QToolButton* playButton() const { return playButton_; }
  // The symbol the play button shows.
  QString playSymbol() const { return playSymbol_; }

  std::shared_ptr<ui::BarButtonItem> doneButton;
  std::shared_ptr<ui::BarButtonItem> backgroundButton;
  std::shared_ptr<ui::BarButtonItem> tileButton;

  void togglePlayback();
  void toggleTiling();
  void showBackgrounds();
  void pickedBackground(std::shared_ptr<vl::Background> background);

  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
  bool canBecomeFirstResponder() const override { return true; }

  // vl::AnimationContextDelegate.
  std::shared_ptr<vl::Animation> animationForContext() override;
  void animationContextDidChangeFrame(vl::AnimationContext& context) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<vl::DocumentModelBase> modelBase() const;
  std::shared_ptr<vl::AnimationDocumentModel> animationModel() const;
  std::shared_ptr<vl::CanvasDocumentModel> canvasModel() const;
  void refreshImage();
  void updatePlayButton();
  void updateTileTitle();

  std::shared_ptr<VeltoDocument> document_;
  std::shared_ptr<vl::AnimationContext> context_;
  std::shared_ptr<vl::Background> background_;
  std::shared_ptr<const vl::Image> currentImage_;
  bool tiling_ = false;
  QPointer<ui::CenteringScrollView> scrollView_;
  QPointer<BackgroundAndImageView> imageView_;
  QPointer<TiledOverlay> overlay_;
  QPointer<QToolButton> playButton_;
  QString playSymbol_ = kPlaySymbol;
  // While the preview covers the editor the animation does not change, so each frame is
  // composited once; a replaced animation (a reverted document) starts the cache afresh.
  FrameImageCache frameImages_;
  std::weak_ptr<vl::Animation> cachedAnimation_;
};

}  // namespace velto
