#pragma once
// A view showing one image pixel-exact (nearest neighbour), placed and scaled by simple modes.
// Main thread.
#include <memory>

#include <QRectF>
#include <QRgb>
#include <QWidget>

#include "tessellum/core/image.h"

namespace vl {

class NSImageView : public QWidget {
  Q_OBJECT

 public:
  enum Scaling { kScaleNone = 0, kScaleProportionally = 1, kScaleToFill = 2 };
  enum Position { kCenter = 0, kBottomCenter = 1 };

  // The checkerboard under a picture: squares of this side (points), light at the picture's top
  // left, in these two colours.
  static constexpr int kCheckerSide = 11;
  static constexpr QRgb kCheckerLight = 0xFFFFFFFF;
  static constexpr QRgb kCheckerDark = 0xFFD1D1D6;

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
  // Off by default. On, the checkerboard fills the functional rect under the image, so its
  // transparent pixels show as such and its dark ones stand out on a dark ground; the two fade
  // together, as one picture, at the view's opacity.
  void setShowsCheckerboard(bool shows);
  bool showsCheckerboard() const { return showsCheckerboard_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const Image> image_;
  QImage qimage_;
  int position_ = kCenter;
  int scaling_ = kScaleProportionally;
  double opacity_ = 1.0;
  bool showsCheckerboard_ = false;
};

}  // namespace vl
