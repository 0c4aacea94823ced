#pragma once
// The views that show a background: the plain background view and its declarative wrapper, the
// chooser's labelled tile, a background under a picture (the animation preview) and the slashed
// backdrop behind translucent colours. Patterns and pictures are magnified without smoothing, so
// pixel art stays sharp at any size. Main thread.
#include <memory>
#include <optional>

#include <QLabel>
#include <QPainterPath>
#include <QString>
#include <QPointer>
#include <QWidget>

#include "tessellum/core/background.h"
#include "tessellum/ui/internal_background_layer.h"
#include "tessellum/ui/new_image_view.h"

namespace velto {

// A view whose layer is the drawing core's background layer: setBackground draws the background
// over the view's bounds.
class BackgroundUIView : public vl::InternalBackgroundLayer {
  Q_OBJECT

 public:
  explicit BackgroundUIView(QWidget* parent = nullptr);
};

// The background view of the declarative screens (ui::BindingSet): made once, then given its
// background again at every refresh, so changes to the same object show.
struct BackgroundView {
  static BackgroundUIView* make(std::shared_ptr<vl::Background> background);
  static void update(BackgroundUIView& view, std::shared_ptr<vl::Background> background);
};

// One line of text cut at the end with "…" to the label's width.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString fullText_;
};

// The chooser's tile: the background in a 108-point square over its name and, smaller, "Built-in"
// or the kind's name.
class BackgroundPreviewView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPreviewSide = 108;

  explicit BackgroundPreviewView(std::shared_ptr<vl::Background> background, QWidget* parent = nullptr);

  const std::shared_ptr<vl::Background>& background() const { return background_; }
  // Shows `background` (or the same object's new state).
  void setBackground(std::shared_ptr<vl::Background> background);

  BackgroundUIView* backgroundView() const { return backgroundView_; }
  ElidedLabel* nameLabel() const { return nameLabel_; }
  ElidedLabel* detailLabel() const { return detailLabel_; }

  ~BackgroundPreviewView() override;

 protected:
  // Keeps the square's frame around the square.
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::shared_ptr<vl::Background> background_;
  BackgroundUIView* backgroundView_;
  void placeFrame();

  // A thin frame one pixel outside the square, so a background as dark as the sheet still shows its
  // edges. It lives beside the tile, in the tile's parent, so the tile itself paints only the square.
  QPointer<QWidget> frameView_;
  ElidedLabel* nameLabel_;
  ElidedLabel* detailLabel_;
};

// A picture painted over its whole rectangle, without smoothing.
class PixelImageView : public QWidget {
  Q_OBJECT

 public:
  explicit PixelImageView(QWidget* parent = nullptr);
  const std::shared_ptr<const vl::Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const vl::Image> image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const vl::Image> image_;
};

// A picture over a background, both kept on the view's rectangle (the animation preview).
class BackgroundAndImageView : public QWidget {
  Q_OBJECT

 public:
  explicit BackgroundAndImageView(QWidget* parent = nullptr);

  // A flat opaque white named "Default" at first.
  const std::shared_ptr<vl::Background>& background() const { return background_; }
  void setBackground(std::shared_ptr<vl::Background> background);
  const std::shared_ptr<const vl::Image>& image() const { return image_; }
  // None clears the picture.
  void setImage(std::shared_ptr<const vl::Image> image);

  BackgroundUIView* backgroundView() const { return backgroundView_; }
  PixelImageView* imageView() const { return imageView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<vl::Background> background_;
  std::shared_ptr<const vl::Image> image_;
  BackgroundUIView* backgroundView_;
  PixelImageView* imageView_;
};

// The layer a ColorBackgroundView paints: the drawing core's painted background layer, cut to a
// path when one is applied.
class PaintedLayerView : public QWidget {
  Q_OBJECT

 public:
  explicit PaintedLayerView(QWidget* parent = nullptr);
  vl::PaintedBackgroundLayer& layer() { return layer_; }
  const std::optional<QPainterPath>& clipPath() const { return clip_; }
  void setClipPath(std::optional<QPainterPath> path);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  vl::PaintedBackgroundLayer layer_;
  std::optional<QPainterPath> clip_;
};

// The slashed backdrop shown behind translucent colours, optionally cut to a shape (the colour
// swatch's ellipse). The pattern is drawn once, at creation.
class ColorBackgroundView : public QWidget {
  Q_OBJECT

 public:
  explicit ColorBackgroundView(QWidget* parent = nullptr);

  PaintedLayerView* backgroundLayer() const { return backgroundLayer_; }
  const std::shared_ptr<vl::Background>& background() const { return background_; }
  const std::optional<QPainterPath>& maskingPath() const { return maskingPath_; }
  // Only stored: the shape takes effect at the next layout.
  void setMaskingPath(std::optional<QPainterPath> path);
  // Asks for a layout at the next turn of the event loop.
  void setNeedsLayout();
  // Runs a requested layout now.
  void layoutIfNeeded();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutSubviews();

  PaintedLayerView* backgroundLayer_;
  std::shared_ptr<vl::Background> background_;
  std::optional<QPainterPath> maskingPath_;
  bool needsLayout_ = false;
};

}  // namespace velto
