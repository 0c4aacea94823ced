#pragma once
// A view showing one image pixel-exact (nearest neighbour), placed and scaled by simple modes.
// Main thread.
#include <memory>

#include <QRectF>
#include <QWidget>

#include "tessellum/core/image.h"

namespace vl {

class NSImageView : public QWidget {
  Q_OBJECT

 public:
  enum Scaling { kScaleNone = 0, kScaleProportionally = 1, kScaleToFill = 2 };
  enum Position { kCenter = 0, kBottomCenter = 1 };

  explicit NSImageView(QWidget* parent = nullptr);

  void setImage(std::shared_ptr<const Image> image);
  const std::shared_ptr<const Image>& image() const { return image_; }
  // Where the image is drawn, in the view's coordinates; empty without an image.
  QRectF functionalRect() const;
  // Unknown values are ignored.
  void setPosition(int position);
  int position() const { return position_; }
  void setScaling(int scaling);
  int scaling() const { return scaling_; }
  // 0...1.
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const Image> image_;
  QImage qimage_;
  int position_ = kCenter;
  int scaling_ = kScaleProportionally;
  double opacity_ = 1.0;
};

}  // namespace vl
