#pragma once
// The three graphic controls of the colour editor: the saturation/value square, the hue strip and
// the alpha strip. Each turns a mouse drag, a touch or a pen into a value, moves its white marker
// and tells its delegate; values pushed in from outside (assigning the colour or the hue, clearing
// the picture, asking for a layout) never reach the delegate. Main thread.
//
// Each control's widget is its content rectangle grown by kMarkerOverhang on every side, so the
// markers may stick out over the edges; every coordinate below is taken in contentRect().
#include <QRect>

#include <memory>

#include "backgrounds/background_views.h"
#include "colors/color_views.h"
#include "tessellum/core/values.h"
#include "ui/touch.h"

namespace vl {
class NSImageView;
}

namespace velto {

inline constexpr int kMarkerOverhang = 5;

class SaturationValueViewDelegate {
 public:
  virtual ~SaturationValueViewDelegate() = default;
  virtual void saturationValueViewDidChangeColor(vl::Color color) = 0;
};

class HueViewDelegate {
 public:
  virtual ~HueViewDelegate() = default;
  // 0...359.
  virtual void hueViewDidChangeHue(int hue) = 0;
};

class AlphaViewDelegate {
 public:
  virtual ~AlphaViewDelegate() = default;
  // 0...255.
  virtual void alphaViewDidChangeAlpha(int alpha) = 0;
};

// The pixel scale pictures are rendered at: the widget's window's, or the primary screen's while
// the widget is in no window.
double pixelScale(const QWidget* widget);

// The shared frame of the three controls.
class ColorControl : public CommonView, public ui::TouchView {
  Q_OBJECT

 public:
  // The control's area without the marker overhang.
  QRect contentRect() const;
  // The widget size for a content size.
  static QSize sizeForContent(QSize content);

  void touchesBegan(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void touchesMoved(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void touchesEnded(const ui::Touches& touches, const ui::TouchEvent& event) override;

 protected:
  using CommonView::CommonView;
  // A touch sample at `location`, in content coordinates.
  virtual void handleTouch(QPointF location) = 0;

 private:
  void handle(const ui::TouchEvent& event);
};

// Every saturation (left to right, 0...100) and value (top to bottom, 100...0) of the colour's
// hue, with a white ring on the current colour. Touches map over a fixed 200-point span.
class SaturationValueView : public ColorControl {
  Q_OBJECT
  friend class CommonView;

 public:
  vl::Color color() const { return color_; }
  // Stores the colour; the caller clears the picture when the hue may have changed and asks for
  // a layout.
  void setColor(vl::Color color) { color_ = color; }
  void setDelegate(std::weak_ptr<SaturationValueViewDelegate> delegate) { delegate_ = std::move(delegate); }

  vl::NSImageView* imageView() const { return imageView_; }
  CircleView* circleView() const { return circleView_; }
  // Drops the picture: the next layout renders a new one.
  void clearImage();
  // Test hook: pictures rendered so far.
  int renderCount() const { return renderCount_; }

 protected:
  using ColorControl::ColorControl;
  void commonSetup() override;
  void layoutSubviews() override;
  void handleTouch(QPointF location) override;

 private:
  void render(int width, int height);

  vl::NSImageView* imageView_ = nullptr;
  CircleView* circleView_ = nullptr;
  std::weak_ptr<SaturationValueViewDelegate> delegate_;
  vl::Color color_{0, 0, 0, 255};
  int renderCount_ = 0;
};

// All hues at full saturation and value, left to right, with a white triangle above the current
// hue in a 6-point band.
class HueView : public ColorControl {
  Q_OBJECT
  friend class CommonView;

 public:
  int hue() const { return hue_; }
  void setHue(int hue) { hue_ = hue; }
  void setDelegate(std::weak_ptr<HueViewDelegate> delegate) { delegate_ = std::move(delegate); }

  vl::NSImageView* imageView() const { return imageView_; }
  TriangleView* triangleView() const { return triangleView_; }
  int renderCount() const { return renderCount_; }

 protected:
  using ColorControl::ColorControl;
  void commonSetup() override;
  void layoutSubviews() override;
  void handleTouch(QPointF location) override;

 private:
  vl::NSImageView* imageView_ = nullptr;
  TriangleView* triangleView_ = nullptr;
  std::weak_ptr<HueViewDelegate> delegate_;
  int hue_ = 0;
  int renderCount_ = 0;
};

// Opacity from transparent to opaque over the transparency backdrop, with a white triangle above
// the current alpha. Touches and the marker use a fixed 200-point span. The gradient's colours are
// the editor's to set.
class AlphaView : public ColorControl {
  Q_OBJECT
  friend class CommonView;

 public:
  vl::Color color() const { return color_; }
  void setColor(vl::Color color) { color_ = color; }
  void setDelegate(std::weak_ptr<AlphaViewDelegate> delegate) { delegate_ = std::move(delegate); }

  ColorBackgroundView* backgroundView() const { return backgroundView_; }
  HorizontalGradientView* gradientView() const { return gradientView_; }
  TriangleView* triangleView() const { return triangleView_; }

 protected:
  using ColorControl::ColorControl;
  void commonSetup() override;
  void layoutSubviews() override;
  void handleTouch(QPointF location) override;

 private:
  ColorBackgroundView* backgroundView_ = nullptr;
  HorizontalGradientView* gradientView_ = nullptr;
  TriangleView* triangleView_ = nullptr;
  std::weak_ptr<AlphaViewDelegate> delegate_;
  vl::Color color_{0, 0, 0, 255};
};

}  // namespace velto
