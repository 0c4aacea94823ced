#include "ui/scroll_view.h"

#include <QNativeGestureEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/main_queue.h"
#include "ui/animator.h"
#include "ui/desktop_scrolling.h"
#include "ui/touch_input_adapter.h"

namespace ui {

namespace {

constexpr Seconds kScrollAnimation{0.3};

}  // namespace

// The scroll view's own pan: it refuses to start over content that asks to keep its touches.
class ScrollView::ScrollPan : public PanGestureRecognizer {
 public:
  explicit ScrollPan(ScrollView* owner) : owner_(owner) {}

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override {
    PanGestureRecognizer::touchesBegan(touches, event);
    if (owner_ == nullptr) return;
    for (const TouchPtr& touch : touches) {
      QWidget* hit = touch->view;
      if (hit == nullptr || hit == owner_->contentView() || !owner_->contentView()->isAncestorOf(hit)) continue;
      if (!owner_->touchesShouldCancel(hit)) {
        setState(GestureState::failed);
        return;
      }
    }
  }

 private:
  QPointer<ScrollView> owner_;
};

ScrollView::ScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  contentView_ = new QWidget(viewport());
  // Touches on the background or the bare content belong to the scroll view itself.
  TouchInputAdapter::setHitsParent(viewport());
  TouchInputAdapter::setHitsParent(contentView_);
  pan_ = std::make_shared<ScrollPan>(this);
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pan_->setRecognizesSimultaneouslyWith(pinch_);
  // Qt shows or hides a bar on a queued call after its range changes, and lays the bars out
  // again; a queued call made after Qt's own puts them back along the visible area.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    connect(bar, &QScrollBar::rangeChanged, this, [this] { placeIndicators(); }, Qt::QueuedConnection);
  }
  pan_->attach(this);
  pinch_->attach(this);
  QPointer<ScrollView> self(this);
  pan_->addTarget([self](GestureRecognizer&) {
    if (self != nullptr) self->onPan();
  });
  pinch_->addTarget([self](GestureRecognizer&) {
    if (self != nullptr) self->onPinch();
  });
  layoutContent();
}

ScrollView::~ScrollView() {
  zoomEndTimer_.cancel();
  flashEnd_.cancel();
}

QSizeF ScrollView::boundsSize() const { return QSizeF(viewport()->size()); }

void ScrollView::setContentSize(const QSizeF& size) {
  const bool changed = size != contentSize_;
  contentSize_ = size;
  layoutContent();
  // Content of another size must not leave the offset past its new end (bars with nothing to
  // scroll, a blank view) nor a margin where smaller content once sat centred: the offset comes
  // back within the new range, through the subclass's rule (a centring view centres again). The
  // same size keeps an offset a zoom left outside.
  if (changed) setContentOffset(clampedToRange(offset_));
}

void ScrollView::setContentOffsetBase(const QPointF& offset) {
  if (offset == offset_) return;
  offset_ = offset;
  layoutContent();
  if (auto delegate = delegate_.lock()) delegate->didScroll(*this);
}

void ScrollView::setContentOffsetAnimated(const QPointF& offset, bool animated) {
  if (!animated) {
    setContentOffset(offset);
    return;
  }
  QPointer<ScrollView> self(this);
  Animator::run(kScrollAnimation, [&] { setContentOffset(offset); }, [self](bool) {
    if (self == nullptr) return;
    if (auto delegate = self->delegate_.lock()) delegate->didEndScrollingAnimation(*self);
  });
}

void ScrollView::setContentInset(const QMarginsF& inset) {
  if (inset == inset_) return;
  inset_ = inset;
  layoutContent();
  setContentOffset(clampedToRange(offset_));
}

QPointF ScrollView::visibleCentre() const {
  const QSizeF bounds = boundsSize();
  return QPointF(inset_.left() + (bounds.width() - inset_.left() - inset_.right()) / 2,
                 inset_.top() + (bounds.height() - inset_.top() - inset_.bottom()) / 2);
}

QRectF ScrollView::scrollRange() const {
  const QSizeF bounds = boundsSize();
  const double minX = -inset_.left();
  const double minY = -inset_.top();
  const double maxX = std::max(minX, contentSize_.width() + inset_.right() - bounds.width());
  const double maxY = std::max(minY, contentSize_.height() + inset_.bottom() - bounds.height());
  return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

void ScrollView::scrollRectToVisible(const QRectF& rect) {
  const QRectF visible(offset_, boundsSize());
  auto along = [](double low, double high, double shownLow, double shownHigh) {
    if (low < shownLow || high - low > shownHigh - shownLow) return low - shownLow;
    if (high > shownHigh) return high - shownHigh;
    return 0.0;
  };
  const QPointF delta(along(rect.left(), rect.right(), visible.left(), visible.right()),
                      along(rect.top(), rect.bottom(), visible.top(), visible.bottom()));
  if (!delta.isNull()) scrollBy(delta);
}

bool ScrollView::canScrollHorizontally() const { return scrollRange().width() > 0; }
bool ScrollView::canScrollVertically() const { return scrollRange().height() > 0; }

void ScrollView::scrollBy(const QPointF& delta) {
  if (delta.isNull()) return;
  setContentOffset(clampedForUser(offset_ + delta, offset_));
}

void ScrollView::setMinimumZoomScale(double scale) {
  if (scale > 0) minimumZoomScale_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
  if (scale > 0) maximumZoomScale_ = scale;
}

void ScrollView::setZoomScale(double scale, bool animated) {
  (void)animated;  // the zoom lands at once; its end is never announced for programmatic zooms
  zoomAbout(scale, visibleCentre());
}

double ScrollViewDelegate::zoomScaleForWheel(ScrollView& scrollView, double scale, int notches) {
  (void)scrollView;
  return scale * std::pow(ScrollView::kWheelZoomFactorPerNotch, notches);
}

void ScrollView::zoomAbout(double scale, const QPointF& anchor) {
  auto delegate = delegate_.lock();
  QWidget* zoomView = delegate ? delegate->viewForZooming(*this) : nullptr;
  const double target = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
  if (zoomView == nullptr) return;
  zoomAnchor_ = anchor;
  const double old = zoomScale_;
  const QSizeF unscaled = QSizeF(zoomView->size()) / old;
  const QPointF origin = QPointF(zoomView->pos());
  const QPointF contentPoint = (offset_ + anchor - origin) / old;
  zoomScale_ = target;
  const QSizeF scaled = unscaled * target;
  zoomView->resize(QSize(static_cast<int>(std::lround(scaled.width())), static_cast<int>(std::lround(scaled.height()))));
  contentSize_ = QSizeF(zoomView->size());
  layoutContent();
  setContentOffset(contentPoint * target + origin - anchor);
  if (delegate) delegate->didZoom(*this);
}

void ScrollView::setShowsIndicators(bool shows) {
  showsIndicators_ = shows;
  const Qt::ScrollBarPolicy policy = shows ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  layoutContent();
}

void ScrollView::flashScrollIndicators() {
  if (!showsIndicators_) return;
  flashEnd_.cancel();
  flashingIndicators_ = true;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layoutContent();
  QPointer<ScrollView> self(this);
  flashEnd_ = platform::MainQueue::shared()->after(std::chrono::seconds(1), [self] {
    if (!self) return;
    self->flashingIndicators_ = false;
    self->setShowsIndicators(self->showsIndicators_);
  });
}

bool ScrollView::delaysTouchesOf(const QWidget* content) const {
  return delaysContentTouches_ && content != nullptr && contentView_->isAncestorOf(content);
}

QPointF ScrollView::clampedToRange(const QPointF& offset) const {
  const QRectF range = scrollRange();
  return QPointF(std::clamp(offset.x(), range.left(), range.right()), std::clamp(offset.y(), range.top(), range.bottom()));
}

QPointF ScrollView::clampedForUser(const QPointF& offset, const QPointF& from) const {
  // The range widened to take in `from`, so an axis left outside by a zoom is not pulled in with a
  // jump when the user scrolls along the other one.
  const QRectF range = scrollRange();
  auto axis = [](double value, double low, double high, double start) {
    return std::clamp(value, std::min(low, start), std::max(high, start));
  };
  return QPointF(axis(offset.x(), range.left(), range.right(), from.x()),
                 axis(offset.y(), range.top(), range.bottom(), from.y()));
}

void ScrollView::layoutContent() {
  const QSize size(static_cast<int>(std::ceil(contentSize_.width())), static_cast<int>(std::ceil(contentSize_.height())));
  contentView_->setGeometry(QRect(QPoint(static_cast<int>(std::lround(-offset_.x())), static_cast<int>(std::lround(-offset_.y()))),
                                  size.expandedTo(QSize(0, 0))));
  syncIndicators();
  placeIndicators();
}

void ScrollView::placeIndicators() {
  // The scroll bars run along the visible area: a panel lying over an edge (the inset) would
  // otherwise hide them. Qt lays their containers out at the area's edges; they move in from
  // there, and Qt's next layout is noticed by a geometry other than the one set here.
  for (int i = 0; i < 2; ++i) {
    const bool horizontal = i == 0;
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    QWidget* container = bar->parentWidget();
    if (container == nullptr || container == this) continue;
    IndicatorPlace& place = indicatorPlaces_[i];
    if (container->geometry() != place.placed) place.qtPlaced = container->geometry();
    QRect target = place.qtPlaced;
    const int left = static_cast<int>(inset_.left()), top = static_cast<int>(inset_.top());
    const int right = static_cast<int>(inset_.right()), bottom = static_cast<int>(inset_.bottom());
    target = horizontal ? target.adjusted(left, -bottom, -right, -bottom) : target.adjusted(-right, top, -right, -bottom);
    place.placed = target;
    if (container->geometry() != target) container->setGeometry(target);
  }
}

bool ScrollView::event(QEvent* event) {
  const bool handled = QAbstractScrollArea::event(event);
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange) placeIndicators();
  return handled;
}

void ScrollView::syncIndicators() {
  syncing_ = true;
  const QSizeF bounds = boundsSize();
  auto sync = [&](QScrollBar* bar, double offset, double minimum, double content, double visible) {
    // The offset as the bar shows it: a centred offset of half a point, widened outwards, would
    // give a bar of one point's range where there is nothing to scroll.
    const int at = static_cast<int>(std::lround(offset));
    const int low = std::min(static_cast<int>(std::floor(minimum)), at);
    const int high = std::max(static_cast<int>(std::ceil(content - visible)), at);
    bar->setRange(low, std::max(low, high));
    bar->setPageStep(static_cast<int>(visible));
    bar->setValue(at);
  };
  sync(horizontalScrollBar(), offset_.x(), -inset_.left(), contentSize_.width() + inset_.right(), bounds.width());
  sync(verticalScrollBar(), offset_.y(), -inset_.top(), contentSize_.height() + inset_.bottom(), bounds.height());
  syncing_ = false;
}

void ScrollView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutContent();
  // A view that got smaller must not leave a margin where the content once sat centred, nor the
  // content short of its end; then the subclass's rule for the new bounds (a centring view
  // re-centres). Only the view's own new size counts: the viewport also changes when a zoom makes
  // the bars come or go, and a zoom keeps the point it was anchored on.
  const bool resized = size() != lastSize_;
  lastSize_ = size();
  setContentOffset(resized ? clampedToRange(offset_) : offset_);
  if (auto delegate = delegate_.lock()) delegate->didLayout(*this);
}

void ScrollView::scrollContentsBy(int dx, int dy) {
  (void)dx;
  (void)dy;
  if (syncing_) return;
  // The user moved an indicator.
  setContentOffset(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void ScrollView::noteZoomEvent() {
  zooming_ = true;
  zoomEndTimer_.cancel();
  QPointer<ScrollView> self(this);
  zoomEndTimer_ = platform::MainQueue::shared()->after(std::chrono::duration_cast<platform::Duration>(kZoomEndDelay), [self] {
    if (self == nullptr || !self->zooming_) return;
    self->zooming_ = false;
    self->wheelZoomUnits_ = 0;
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    delegate->didEndZooming(*self, delegate->viewForZooming(*self), self->zoomScale_);
  });
}

void ScrollView::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  if ((event->modifiers() & Qt::ControlModifier) != 0) {
    auto delegate = delegate_.lock();
    if (!delegate || delegate->viewForZooming(*this) == nullptr) {
      event->ignore();
      return;
    }
    // A high-resolution wheel or a touchpad sends parts of a notch: they add up to whole notches,
    // and a turn the other way starts afresh.
    const int units = angle.y() != 0 ? angle.y() : angle.x();
    if (units == 0) {
      event->accept();
      return;
    }
    if ((units > 0) != (wheelZoomUnits_ > 0)) wheelZoomUnits_ = 0;
    wheelZoomUnits_ += units;
    const int notches = wheelZoomUnits_ / kWheelNotch;
    wheelZoomUnits_ -= notches * kWheelNotch;
    noteZoomEvent();
    if (notches != 0) zoomAbout(delegate->zoomScaleForWheel(*this, zoomScale_, notches), event->position());
    event->accept();
    return;
  }
  if (!canScrollVertically() && !canScrollHorizontally()) {
    // Nothing to scroll here: the wheel goes on to what holds the view (a panel that scrolls).
    event->ignore();
    return;
  }
  scrollBy(wheelDeltaFor(wheelScrollDistance(*event), canScrollVertically(), canScrollHorizontally()));
  event->accept();
}

bool ScrollView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      noteZoomEvent();
      zoomAbout(zoomScale_ * (1.0 + gesture->value()), gesture->position());
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void ScrollView::onPan() {
  switch (pan_->state()) {
    case GestureState::began:
      panStartOffset_ = offset_;
      dragging_ = true;
      [[fallthrough]];
    case GestureState::changed:
      setContentOffset(clampedForUser(panStartOffset_ - pan_->translationIn(this), panStartOffset_));
      break;
    default:
      dragging_ = false;
      break;
  }
}

void ScrollView::onPinch() {
  switch (pinch_->state()) {
    case GestureState::began:
      pinchStartScale_ = zoomScale_;
      zooming_ = true;
      zoomEndTimer_.cancel();
      [[fallthrough]];
    case GestureState::changed:
      zoomAbout(pinchStartScale_ * pinch_->scale(), pinch_->locationIn(viewport()));
      break;
    default:
      if (!zooming_) break;
      zooming_ = false;
      if (auto delegate = delegate_.lock()) delegate->didEndZooming(*this, delegate->viewForZooming(*this), zoomScale_);
      break;
  }
}

}  // namespace ui
