#pragma once
// The preview of a new document: a rectangle of the document's aspect ratio fitted into the
// view, showing a background with the fill colour over it. Main thread.
#include <algorithm>
#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "tessellum/core/background.h"

namespace vl {

// A background layer that paints with QPainter.
class PaintedBackgroundLayer : public BackgroundLayer {
 public:
  explicit PaintedBackgroundLayer(int screenScale = 1) : screenScale_(screenScale) {}

  int screenScale() const override { return screenScale_; }
  void setScreenScale(int scale) { screenScale_ = std::max(1, scale); }
  void setFillColor(Color color) override;
  void setPattern(std::shared_ptr<const Image> tile, int screenScale) override;
  void setImage(std::shared_ptr<const Image> image, int gravity, bool smoothing) override;
  void clear() override;
  // Paints the fill, then the pattern, then the image into `rect`. The scaled image is kept
  // for the next paint of the same image, size, gravity and smoothing.
  void paint(class QPainter& painter, const QRectF& rect) const;
  // True when `paint` covers its whole rectangle with opaque pixels: an opaque fill, or a pattern
  // tile without any translucent pixel.
  bool isOpaque() const;

 private:
  // The visible part of the placed image at device resolution, and what it was made from.
  struct ScaledImage {
    std::weak_ptr<const Image> source;
    QRectF rect;
    double pixelRatio = 0;
    int gravity = -1;
    bool smoothing = false;
    QImage raster;
    QRectF target;  // where the raster goes, in the painter's coordinates
  };
  const ScaledImage& scaledImage(const QRectF& rect, double pixelRatio) const;

  int screenScale_;
  std::optional<Color> fill_;
  std::shared_ptr<const Image> pattern_;
  bool patternOpaque_ = false;
  int patternScale_ = 1;
  std::shared_ptr<const Image> image_;
  int gravity_ = 0;
  bool smoothing_ = false;
  mutable ScaledImage scaled_;
};

class NewImageView : public QWidget {
  Q_OBJECT

 public:
  explicit NewImageView(QWidget* parent = nullptr);

  void setBackground(std::shared_ptr<Background> background);
  const std::shared_ptr<Background>& background() const { return background_; }
  void setSize(Size size);
  Size documentSize() const { return size_; }
  // Clear by default.
  void setFillColor(PlatformColor color);
  PlatformColor fillColor() const { return fill_; }
  // The rectangle showing the document, in the view's coordinates; empty for an empty size.
  QRectF previewRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<Background> background_;
  Size size_{1, 1};
  PlatformColor fill_{0, 0, 0, 0};
};

}  // namespace vl
