/*
 * Builds and drives the round colour swatch. The wheel stacks two views pinned to its edges: a
 * transparency backdrop masked to a disc, and a ring shape view filled with the wheel's colour.
 * Both ignore the mouse, so clicks reach the wheel itself. Resizes and inset changes recompute the
 * ring path and the disc mask from the same inset, so the two stay aligned. Focus swaps the ring's
 * stroke between white and system blue, and a tap or an unmodified Space press both end in
 * wasTapped, which reaches the delegate only while it still exists.
 */
#include "colors/color_wheel_view.h"

#include "backgrounds/background_views.h"
#include "tessellum/core/color.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/controls.h"
#include "ui/gesture_recognizers.h"
#include "ui/system_color.h"

#include <QKeyEvent>

namespace velto {

namespace {

constexpr double kRingWidth = 2.0;

// Shrinks the rect by `inset` on every side; a 40×40 bounds with inset 4 gives a 32×32 rect at
// (4,4).
QRectF insetBy(const QRect& bounds, double inset) { return QRectF(bounds).adjusted(inset, inset, -inset, -inset); }

QPainterPath disc(const QRect& bounds, double inset) {
  QPainterPath path;
  const QRectF rect = insetBy(bounds, inset);
  // An inset of half the side or more leaves no area; the path then stays empty, so the backdrop
  // is masked to nothing.
  if (rect.width() > 0 && rect.height() > 0) path.addEllipse(rect);
  return path;
}

}  // namespace

void ColorWheelShapeView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  shapeLayer().setStrokeColor(QColor(Qt::white));
  shapeLayer().setLineWidth(kRingWidth);
  // Built from the size at set-up; layoutSubviews rebuilds the path whenever the view is resized.
  shapeLayer().setPath(ringPath(insetBy(rect(), inset_), kRingWidth));
}

void ColorWheelShapeView::layoutSubviews() { shapeLayer().setPath(ringPath(insetBy(rect(), inset_), kRingWidth)); }

void ColorWheelView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  // Every wheel is a stop of its form's Tab order; a click keeps the keyboard where it was.
  setFocusPolicy(Qt::TabFocus);
  ui::setPressedBySpace(this);
  // Created before the shape view, so the disc and ring are stacked above the backdrop.
  auto* backdrop = new ColorBackgroundView(this);
  backdrop->setAttribute(Qt::WA_TransparentForMouseEvents);
  backgroundView_ = backdrop;
  ui::pinEdges(backdrop, this, 0);
  shapeView_ = CommonView::make<ColorWheelShapeView>(this);
  shapeView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui::pinEdges(shapeView_, this, 0);
  backdrop->setMaskingPath(disc(rect(), inset_));
  backdrop->setNeedsLayout();
  // Filled from the stored colour (opaque black until setColor runs), so a wheel that is never
  // given a colour still shows a disc.
  shapeView_->shapeLayer().setFillColor(vl::toQColor(vl::CGColorCreateWithVLColor(color_)));
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget([this](ui::GestureRecognizer& recognizer) {
    // Only the recognized state reaches the delegate; other gesture states are ignored.
    if (recognizer.state() == ui::kGestureRecognized) wasTapped(this);
  });
  tap->attach(this);
}

void ColorWheelView::layoutSubviews() {
  auto* backdrop = backgroundView_;
  backdrop->setMaskingPath(disc(rect(), inset_));
  backdrop->setNeedsLayout();
}

void ColorWheelView::setColor(vl::Color color) {
  color_ = color;
  shapeView_->shapeLayer().setFillColor(vl::toQColor(vl::CGColorCreateWithVLColor(color_)));
}

void ColorWheelView::setInset(double inset) {
  inset_ = inset;
  shapeView_->setInset(inset);
  // Rebuilt here from the shape view's own rect because its layoutSubviews runs only on its next
  // resize.
  shapeView_->shapeLayer().setPath(ringPath(insetBy(shapeView_->rect(), inset), kRingWidth));
  auto* backdrop = backgroundView_;
  backdrop->setMaskingPath(disc(rect(), inset_));
  backdrop->setNeedsLayout();
}

void ColorWheelView::keyPressEvent(QKeyEvent* event) {
  // Space with any modifier held falls through to the base handler, as does every other key.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    wasTapped(this);
    return;
  }
  CommonView::keyPressEvent(event);
}

void ColorWheelView::focusInEvent(QFocusEvent* event) {
  CommonView::focusInEvent(event);
  shapeView_->shapeLayer().setStrokeColor(ui::SystemColor::systemBlue());
}

void ColorWheelView::focusOutEvent(QFocusEvent* event) {
  CommonView::focusOutEvent(event);
  shapeView_->shapeLayer().setStrokeColor(QColor(Qt::white));
}

void ColorWheelView::wasTapped(QObject*) {
  // The delegate is held weakly; once it is gone, a tap does nothing.
  if (auto delegate = delegate_.lock()) delegate->colorWheelViewWasTapped(*this);
}

}  // namespace velto
