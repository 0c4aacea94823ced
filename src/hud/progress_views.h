#pragma once
// The views the progress overlay is built from: the round and bar progress indicators, the
// background view (a plain colour or a translucent material) and the outlined pill button.
#include <QColor>
#include <QPainterPath>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kh {

// Single-precision pi, as the drawing uses it.
inline constexpr float kPi = 3.1415927f;

// An indicator (or custom view) that shows a progress from 0 to 1.
class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual void setProgress(float progress) = 0;
};

// A task's progress, read by the overlay on every frame while set. Any thread.
class Progress {
 public:
  double fractionCompleted() const { return fraction_.load(); }
  void setFractionCompleted(double fraction) { fraction_.store(fraction); }

 private:
  std::atomic<double> fraction_{0.0};
};

class RoundProgressView : public QWidget, public ProgressIndicator {
  Q_OBJECT
 public:
  explicit RoundProgressView(QWidget* parent = nullptr);
  float progress() const { return progress_; }
  void setProgress(float progress) override;
  QColor progressTintColor() const { return progressTint_; }
  void setProgressTintColor(const QColor& color);
  QColor backgroundTintColor() const { return backgroundTint_; }
  void setBackgroundTintColor(const QColor& color);
  bool isAnnular() const { return annular_; }
  void setAnnular(bool annular) { annular_ = annular; }
  QSize sizeHint() const override { return {37, 37}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float progress_ = 0;
  QColor progressTint_{255, 255, 255, 255};
  QColor backgroundTint_{QColor::fromRgbF(1, 1, 1, 0.1f)};
  bool annular_ = false;
};

class BarProgressView : public QWidget, public ProgressIndicator {
  Q_OBJECT
 public:
  explicit BarProgressView(QWidget* parent = nullptr);
  float progress() const { return progress_; }
  void setProgress(float progress) override;
  QColor lineColor() const { return lineColor_; }
  void setLineColor(const QColor& color) { lineColor_ = color; }
  QColor progressRemainingColor() const { return remainingColor_; }
  void setProgressRemainingColor(const QColor& color);
  QColor progressColor() const { return progressColor_; }
  void setProgressColor(const QColor& color);
  QSize sizeHint() const override { return {120, 10}; }

  // The outline and the fill for a size and progress (the drawing's paths, for tests).
  static QPainterPath outlinePath(QSizeF size);
  static QPainterPath fillPath(QSizeF size, float progress);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float progress_ = 0;
  QColor lineColor_{Qt::white};
  QColor remainingColor_{Qt::transparent};
  QColor progressColor_{Qt::white};
};

// The platform's path operations the bar's rounded ends are written with, on a QPainterPath whose
// y axis grows downwards.
// From the current point, a line towards the tangent point and an arc of `radius` that turns from
// the direction (current -> p1) into the direction (p1 -> p2).
void addArcToPoint(QPainterPath& path, QPointF p1, QPointF p2, double radius);
// An arc of the circle at `center` from `startAngle` to `endAngle` (radians, the view's angles:
// 0 along +x, growing towards +y), running clockwise on screen when `clockwise` is false, as the
// platform's flipped coordinates have it; a line joins the current point to the arc's start.
void addArc(QPainterPath& path, QPointF center, double radius, double startAngle, double endAngle, bool clockwise);

class BackgroundView : public QWidget {
  Q_OBJECT
 public:
  enum Style { solidColor = 0, blur = 1 };
  explicit BackgroundView(QWidget* parent = nullptr);
  int style() const { return style_; }
  void setStyle(int style);
  int blurEffectStyle() const { return blurEffectStyle_; }
  void setBlurEffectStyle(int style);
  std::optional<QColor> color() const { return color_; }
  void setColor(std::optional<QColor> color);
  // The translucent material drawn under the colour in the blur style; none in the solid style.
  QWidget* effectView() const { return effectView_; }
  QSize sizeHint() const override { return {0, 0}; }
  // The rounded corners everything inside is clipped to (the overlay's bezel uses 5).
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  QPainterPath clipPath() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateForBackgroundStyle();
  int style_ = blur;
  int blurEffectStyle_ = 9;
  std::optional<QColor> color_;
  QWidget* effectView_ = nullptr;
  double cornerRadius_ = 0;
};

class ProgressHUDRoundedButton : public QPushButton {
  Q_OBJECT
 public:
  explicit ProgressHUDRoundedButton(QWidget* parent = nullptr);
  // The actions a click runs; the button "has a target" once one was added.
  void addTarget(std::function<void()> action);
  bool hasTarget() const { return !actions_.empty(); }
  enum class State { normal, highlighted, selected };
  void setTitleColor(const QColor& color, State state);
  QColor titleColor(State state) const;
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return highlighted_; }
  QColor borderColor() const { return borderColor_; }
  QColor highlightBackground() const;
  // Half the height, rounded up, at every layout.
  int cornerRadius() const { return (height() + 1) / 2; }
  // Zero without a target or a title; else the usual size hint 20 wider.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::function<void()>> actions_;
  std::map<State, QColor> titleColors_;
  QColor borderColor_;
  bool highlighted_ = false;
};

}  // namespace kh
