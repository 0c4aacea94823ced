#pragma once
// The round swatch showing a colour: a disc of the colour in a white ring, over the transparency
// backdrop cut to the same disc, that tells its delegate when it is clicked or tapped (or, with
// the keyboard focus, when Space is pressed). Main thread.
#include <memory>

#include "backgrounds/background_views.h"
#include "colors/color_views.h"
#include "tessellum/core/values.h"

namespace velto {

class ColorWheelView;

class ColorWheelViewDelegate {
 public:
  virtual ~ColorWheelViewDelegate() = default;
  virtual void colorWheelViewWasTapped(ColorWheelView& wheel) = 0;
};

// The ring: a white 2-point ring on the ellipse inset by `inset`, filled by the wheel's colour.
class ColorWheelShapeView : public ShapeView {
  Q_OBJECT
  friend class CommonView;

 public:
  double inset() const { return inset_; }
  void setInset(double inset) { inset_ = inset; }

 protected:
  using ShapeView::ShapeView;
  void commonSetup() override;
  void layoutSubviews() override;

 private:
  double inset_ = 0;
};

class ColorWheelView : public CommonView {
  Q_OBJECT
  friend class CommonView;

 public:
  void setDelegate(std::weak_ptr<ColorWheelViewDelegate> delegate) { delegate_ = std::move(delegate); }

  vl::Color color() const { return color_; }
  // Stores the colour and fills the disc with it.
  void setColor(vl::Color color);
  double inset() const { return inset_; }
  // Moves ring and disc inward together.
  void setInset(double inset);

  ColorBackgroundView* backgroundView() const { return backgroundView_; }
  ColorWheelShapeView* shapeView() const { return shapeView_; }

  // The tap recognizer's action: tells the delegate, if there still is one.
  void wasTapped(QObject* sender);

 protected:
  using CommonView::CommonView;
  void commonSetup() override;
  void layoutSubviews() override;
  // A stop of its form's Tab order: with the keyboard it shows a blue ring and opens on Space.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  ColorBackgroundView* backgroundView_ = nullptr;
  ColorWheelShapeView* shapeView_ = nullptr;
  std::weak_ptr<ColorWheelViewDelegate> delegate_;
  vl::Color color_{0, 0, 0, 255};
  double inset_ = 0;
};

}  // namespace velto
