/*
 * Draws the progress overlay's parts with QPainter: a round indicator (outlined disc with a thick
 * arc, or a thin annular ring), a pill-shaped bar whose fill follows its rounded ends, a
 * background that is either a plain rounded colour or a dark translucent child widget, and an
 * outlined pill button. Two free helpers, addArcToPoint and addArc, build corners and arcs on a
 * QPainterPath in y-down radian angles, and both progress views draw through them. The progress
 * and colour setters store a value and call update() only when it changed, so drawing always reads
 * the fields at the next paint event. BackgroundView rebuilds its material child on every style
 * change, and the material paints the owner's clipPath and colour.
 */
#include "hud/progress_views.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace kh {

namespace {

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

// Degrees for QPainterPath from an angle of the view (radians, y down): Qt counts angles
// counter-clockwise on screen, so the sign flips.
double toQtDegrees(double radians) { return -radians * 180.0 / M_PI; }

}  // namespace

// Rounds the corner at p1 between the legs p0→p1 and p1→p2: the tangent points lie
// radius/tan(angle/2) from p1 along each leg, and the centre lies radius/sin(angle/2) out along
// the bisector. For example, from (2,10) with corner (2,2), towards (8,2), radius 6: the angle is
// π/2, the tangent points are (2,8) and (8,2), and the centre is (8,8).
void addArcToPoint(QPainterPath& path, QPointF p1, QPointF p2, double radius) {
  const QPointF p0 = path.currentPosition();
  const QPointF u = p0 - p1;
  const QPointF v = p2 - p1;
  const double lu = length(u), lv = length(v);
  // A zero radius or a zero-length leg has no corner to round, so the path just runs to p1.
  if (radius <= 0 || lu == 0 || lv == 0) {
    path.lineTo(p1);
    return;
  }
  const QPointF du = u / lu, dv = v / lv;
  const double cosAngle = std::clamp(du.x() * dv.x() + du.y() * dv.y(), -1.0, 1.0);
  const double angle = std::acos(cosAngle);  // between the two legs at p1
  // Straight or folded-back legs make tan(angle/2) zero or du+dv zero; both would divide by zero
  // below.
  if (angle < 1e-9 || std::abs(angle - M_PI) < 1e-9) {
    path.lineTo(p1);
    return;
  }
  const double tangentDistance = radius / std::tan(angle / 2);
  const QPointF t0 = p1 + du * tangentDistance;
  const QPointF t1 = p1 + dv * tangentDistance;
  const QPointF bisector = (du + dv) / length(du + dv);
  const QPointF center = p1 + bisector * (radius / std::sin(angle / 2));
  path.lineTo(t0);
  const double start = std::atan2(t0.y() - center.y(), t0.x() - center.x());
  double end = std::atan2(t1.y() - center.y(), t1.x() - center.x());
  // Folding the sweep into [-π, π] picks the short way round, which is the corner's arc. In the
  // example above, start π and end -π/2 give -3π/2, folded to π/2.
  double sweep = end - start;
  while (sweep > M_PI) sweep -= 2 * M_PI;
  while (sweep < -M_PI) sweep += 2 * M_PI;
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  // Qt's angles grow counter-clockwise on screen, so both the start and the sweep change sign.
  path.arcTo(box, toQtDegrees(start), -sweep * 180.0 / M_PI);
}

// Turns the requested direction into a signed sweep, then draws it with Qt's arcTo.
// Counter-clockwise (false) sweeps lie in [0, 2π) except an exact full turn: progress 1 gives end
// - start = 2π, which is not below 0 and so stays a full circle. Equal angles give a zero sweep,
// not a full turn.
void addArc(QPainterPath& path, QPointF center, double radius, double startAngle, double endAngle, bool clockwise) {
  // In the platform's flipped view coordinates "clockwise = false" runs with growing angles (which
  // is clockwise on a y-down screen).
  double sweep = endAngle - startAngle;
  if (!clockwise) {
    while (sweep < 0) sweep += 2 * M_PI;
  } else {
    while (sweep > 0) sweep -= 2 * M_PI;
  }
  const QPointF start(center.x() + radius * std::cos(startAngle), center.y() + radius * std::sin(startAngle));
  // On an empty path the arc begins the path; otherwise a line joins the bar fill's last point to
  // the arc.
  if (path.elementCount() == 0) {
    path.moveTo(start);
  } else {
    path.lineTo(start);
  }
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  path.arcTo(box, toQtDegrees(startAngle), -sweep * 180.0 / M_PI);
}

// ---- Round view -----------------------------------------------------------------------------

RoundProgressView::RoundProgressView(QWidget* parent) : QWidget(parent) {
  // Starts at 37 by 37, the same as its size hint.
  setGeometry(0, 0, 37, 37);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void RoundProgressView::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

void RoundProgressView::setProgressTintColor(const QColor& color) {
  if (color == progressTint_) return;
  progressTint_ = color;
  update();
}

void RoundProgressView::setBackgroundTintColor(const QColor& color) {
  if (color == backgroundTint_) return;
  backgroundTint_ = color;
  update();
}

// The arc starts at the top (-π/2) and grows clockwise on screen. Progress 0.25 ends it at angle
// 0, the three o'clock point.
void RoundProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF all = rect();
  const QPointF center = all.center();
  const float startAngle = -(kPi / 2);
  const float endAngle = progress_ * 2 * kPi + startAngle;
  // Ring style: a full faint ring in the background tint, then the progress arc over it in the
  // same 2-px band. The radius (width - 2)/2 keeps the stroke inside the widget, for example 17.5
  // at width 37.
  if (annular_) {
    const double lineWidth = 2.0;
    const double radius = (all.width() - lineWidth) / 2;
    QPainterPath ring;
    addArc(ring, center, radius, startAngle, 3 * kPi / 2, false);
    painter.setPen(QPen(backgroundTint_, lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(ring);
    QPainterPath arc;
    addArc(arc, center, radius, startAngle, endAngle, false);
    painter.setPen(QPen(progressTint_, lineWidth, Qt::SolidLine, Qt::SquareCap));
    // The arc is drawn only for positive progress, so progress 0 leaves only the faint ring.
    if (progress_ > 0) painter.drawPath(arc);
  } else {
    const double lineWidth = 2.0;
    painter.setPen(QPen(progressTint_, lineWidth));
    painter.setBrush(Qt::NoBrush);
    // The outline is inset by half its pen width, so the 2-px stroke stays inside the widget.
    painter.drawEllipse(all.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2));
    if (progress_ > 0) {
      const double arcWidth = 4.0;
      // At width 100 the radius is 48, so the 4-px band covers radii 46 to 50 and lies over the
      // outline's band of 48 to 50.
      const double radius = all.width() / 2 - arcWidth / 2;
      QPainterPath arc;
      addArc(arc, center, radius, startAngle, endAngle, false);
      // Source composition makes the arc's pixels replace what lies under them instead of blending
      // with the outline.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.setPen(QPen(progressTint_, arcWidth, Qt::SolidLine, Qt::FlatCap));
      painter.drawPath(arc);
    }
  }
}

// ---- Bar view -------------------------------------------------------------------------------

BarProgressView::BarProgressView(QWidget* parent) : QWidget(parent) {
  setGeometry(0, 0, 120, 20);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void BarProgressView::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

void BarProgressView::setProgressRemainingColor(const QColor& color) {
  if (color == remainingColor_) return;
  remainingColor_ = color;
  update();
}

void BarProgressView::setProgressColor(const QColor& color) {
  if (color == progressColor_) return;
  progressColor_ = color;
  update();
}

// Insets every point by 2 and uses radius h/2 - 2, so each pair of corners forms a semicircular
// end. At h = 20 the radius is 8 and the left end is centred on (10,10). The path starts on that
// end's midline, where the first tangent point coincides with the current point. At h ≤ 4 the
// radius is not positive, and the corners become square.
QPainterPath BarProgressView::outlinePath(QSizeF size) {
  const double w = size.width(), h = size.height();
  const double radius = h / 2 - 2;
  QPainterPath path;
  path.moveTo(2, h / 2);
  addArcToPoint(path, QPointF(2, 2), QPointF(radius + 2, 2), radius);
  addArcToPoint(path, QPointF(w - 2, 2), QPointF(w - 2, h / 2), radius);
  addArcToPoint(path, QPointF(w - 2, h - 2), QPointF(w - radius - 2, h - 2), radius);
  addArcToPoint(path, QPointF(2, h - 2), QPointF(2, h / 2), radius);
  path.closeSubpath();
  return path;
}

// The fill is inset by 4 and uses radius h/2 - 4. Amount is measured from x = 0, and left and
// right are the x positions of the two end-cap centres. Zero, negative or NaN amounts match no
// branch and return an empty path.
QPainterPath BarProgressView::fillPath(QSizeF size, float progress) {
  const double w = size.width(), h = size.height();
  const double radius = h / 2 - 4;
  const double amount = w * progress;
  const double left = radius + 4, right = w - radius - 4;
  QPainterPath path;
  // Middle case: the left cap, then a straight edge at x = amount.
  if (amount >= left && amount <= right) {
    path.moveTo(4, h / 2);
    addArcToPoint(path, QPointF(4, 4), QPointF(radius + 4, 4), radius);
    path.lineTo(amount, 4);
    path.lineTo(amount, h - 4);
    path.lineTo(radius + 4, h - 4);
    addArcToPoint(path, QPointF(4, h - 4), QPointF(4, h / 2), radius);
    path.closeSubpath();
  } else if (amount > right) {
    // Past the right cap's centre, the fill follows the cap down to where the circle's x equals
    // amount. At w = 200, h = 20, progress 0.97: amount 194, right 190, radius 6, so acos(4/6) ≈
    // 0.84 rad. When amount passes the cap's tip the ratio exceeds 1 and acos gives NaN. That NaN
    // is turned into 0, which fills the whole cap.
    double angle = std::acos((amount - right) / radius);
    if (std::isnan(angle)) angle = 0;
    // The top and bottom halves are separate closed subpaths that meet on the midline.
    path.moveTo(4, h / 2);
    addArcToPoint(path, QPointF(4, 4), QPointF(left, 4), radius);
    path.lineTo(right, 4);
    addArc(path, QPointF(right, h / 2), radius, -kPi / 2, -angle, false);
    path.lineTo(amount, h / 2);
    path.closeSubpath();
    path.moveTo(4, h / 2);
    addArcToPoint(path, QPointF(4, h - 4), QPointF(left, h - 4), radius);
    path.lineTo(right, h - 4);
    addArc(path, QPointF(right, h / 2), radius, kPi / 2, angle, true);
    path.lineTo(amount, h / 2);
    path.closeSubpath();
  } else if (amount < left && amount > 0) {
    path.moveTo(4, h / 2);
    addArcToPoint(path, QPointF(4, 4), QPointF(left, 4), radius);
    path.lineTo(left, h / 2);
    path.closeSubpath();
    path.moveTo(4, h / 2);
    addArcToPoint(path, QPointF(4, h - 4), QPointF(left, h - 4), radius);
    path.lineTo(left, h / 2);
    path.closeSubpath();
  }
  return path;
}

// The outline is stroked in the line colour and filled with the remaining colour first, so the
// progress fill, drawn without a pen, lies on top.
void BarProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(lineColor_, 2.0));
  painter.setBrush(remainingColor_);
  painter.drawPath(outlinePath(size()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(progressColor_);
  painter.drawPath(fillPath(size(), progress_));
}

// ---- Background view ------------------------------------------------------------------------

namespace {

// The material of the blur style: a translucent dark fill (no backdrop blur on this platform), with
// the background view's colour laid over it.
class MaterialView : public QWidget {
 public:
  explicit MaterialView(BackgroundView* owner) : QWidget(owner), owner_(owner) {
    // Mouse events pass through the material to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = owner_->clipPath();
    // The base fill is a fixed dark grey at 90% alpha. The optional colour is painted over it with
    // the owner's same rounded shape.
    QColor fill(0x1C, 0x1C, 0x1E);
    fill.setAlphaF(0.9f);
    painter.fillPath(shape, fill);
    if (auto color = owner_->color()) painter.fillPath(shape, *color);
  }

 private:
  BackgroundView* owner_;
};

}  // namespace

BackgroundView::BackgroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // style_ defaults to blur, so a new view starts with a material child.
  updateForBackgroundStyle();
}

void BackgroundView::setStyle(int style) {
  if (style == style_) return;
  style_ = style;
  updateForBackgroundStyle();
}

void BackgroundView::setBlurEffectStyle(int style) {
  if (style == blurEffectStyle_) return;
  blurEffectStyle_ = style;
  updateForBackgroundStyle();
}

void BackgroundView::setColor(std::optional<QColor> color) {
  if (color == color_) return;
  color_ = color;
  update();
  // The material child paints the colour in the blur style, so it must repaint too.
  if (effectView_ != nullptr) effectView_->update();
}

// Deletes any material and creates a fresh one only for the blur style. Lowering it keeps the
// view's other children painted above it.
void BackgroundView::updateForBackgroundStyle() {
  if (effectView_ != nullptr) {
    delete effectView_;
    effectView_ = nullptr;
  }
  if (style_ == blur) {
    effectView_ = new MaterialView(this);
    effectView_->setGeometry(rect());
    effectView_->lower();
    effectView_->show();
  }
  update();
}

void BackgroundView::resizeEvent(QResizeEvent* event) {
  // Keeps the material covering the whole view.
  if (effectView_ != nullptr) effectView_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void BackgroundView::paintEvent(QPaintEvent*) {
  // The blur style's material paints the colour itself, over its fill.
  if (!color_ || effectView_ != nullptr) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(clipPath(), *color_);
}

void BackgroundView::setCornerRadius(double radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  update();
  if (effectView_ != nullptr) effectView_->update();
}

QPainterPath BackgroundView::clipPath() const {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  return path;
}

// ---- Rounded button -------------------------------------------------------------------------

ProgressHUDRoundedButton::ProgressHUDRoundedButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Iterates over a copy, so an action that calls addTarget cannot invalidate the loop. Empty
  // functions are skipped.
  connect(this, &QPushButton::clicked, this, [this] {
    const auto actions = actions_;
    for (const auto& action : actions)
      if (action) action();
  });
  connect(this, &QPushButton::pressed, this, [this] { setHighlighted(true); });
  connect(this, &QPushButton::released, this, [this] { setHighlighted(false); });
}

void ProgressHUDRoundedButton::addTarget(std::function<void()> action) {
  actions_.push_back(std::move(action));
  // The size hint goes from zero to a real size once a target exists, so layouts must ask again.
  updateGeometry();
}

void ProgressHUDRoundedButton::setTitleColor(const QColor& color, State state) {
  // The border always takes the most recently set title colour, whatever its state.
  titleColors_[state] = color;
  setHighlighted(highlighted_);
  borderColor_ = color;
  update();
}

QColor ProgressHUDRoundedButton::titleColor(State state) const {
  // Falls back to the normal colour, then to white.
  if (auto it = titleColors_.find(state); it != titleColors_.end()) return it->second;
  if (auto it = titleColors_.find(State::normal); it != titleColors_.end()) return it->second;
  return QColor(Qt::white);
}

void ProgressHUDRoundedButton::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  update();
}

// Uses the selected colour at 10% alpha, with titleColor's fallbacks applying. When not
// highlighted it is fully transparent.
QColor ProgressHUDRoundedButton::highlightBackground() const {
  if (!highlighted_) return QColor(Qt::transparent);
  QColor color = titleColor(State::selected);
  color.setAlphaF(0.1f);
  return color;
}

QSize ProgressHUDRoundedButton::sizeHint() const {
  // Zero size lets layouts collapse a button that has no title or nothing to run.
  if (!hasTarget() || text().isEmpty()) return QSize(0, 0);
  const QSize natural = QPushButton::sizeHint();
  return QSize(natural.width() + 20, natural.height());
}

void ProgressHUDRoundedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A half-pixel inset keeps the 1-px border inside the widget's pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // cornerRadius rounds up, so an odd height such as 25 gives 13. The cap at 12.5 keeps the ends
  // semicircular.
  const double radius = std::min<double>(cornerRadius(), height() / 2.0);
  // An unset (invalid) border colour falls back to the normal title colour.
  painter.setPen(QPen(borderColor_.isValid() ? borderColor_ : titleColor(State::normal), 1.0));
  painter.setBrush(highlightBackground());
  painter.drawRoundedRect(box, radius, radius);
  painter.setPen(titleColor(highlighted_ ? State::highlighted : State::normal));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace kh
