#pragma once
// A scrolling, zooming view. Its content lives in contentView(); the content offset is the visible
// origin in content coordinates (double, and negative when a subclass centres small content). The
// scroll bars are its indicators. It scrolls by touch pan, the wheel (the desktop's step, see
// wheelScrollDistance), Space held with a left drag and a middle-button drag, and zooms the
// delegate's zoom view by touch pinch, Ctrl+wheel (whole notches, the step asked of the delegate)
// and trackpad pinch about the point under the pinch or pointer (programmatic zooms: about the
// centre of the visible area). The zoom view's size is zoomScale x its unscaled size; it paints
// itself at that scale. A wheel or trackpad zoom ends 200 ms after its last event with one
// didEndZooming; programmatic changes never call it. GUI thread only.
#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <memory>

#include "platform/dispatch_queue.h"
#include "ui/gesture_recognizers.h"
#include "ui/main_thread.h"
#include "ui/touch.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual QWidget* viewForZooming(ScrollView& scrollView) { (void)scrollView; return nullptr; }
  virtual void didScroll(ScrollView& scrollView) { (void)scrollView; }
  virtual void didZoom(ScrollView& scrollView) { (void)scrollView; }
  // The view took a new size and laid its content out (a centring subclass has centred it again).
  virtual void didLayout(ScrollView& scrollView) { (void)scrollView; }
  virtual void didEndZooming(ScrollView& scrollView, QWidget* view, double scale) {
    (void)scrollView, (void)view, (void)scale;
  }
  virtual void didEndScrollingAnimation(ScrollView& scrollView) { (void)scrollView; }
  // The zoom that `notches` whole Ctrl+wheel notches ask for from `scale` (negative: zoom out); the
  // scroll view then clamps it to its limits.
  virtual double zoomScaleForWheel(ScrollView& scrollView, double scale, int notches);
  // Kept for callers that answer it; nothing on the desktop asks.
  virtual bool shouldScrollToTop(ScrollView& scrollView) { (void)scrollView; return true; }
};

class ScrollView : public QAbstractScrollArea, public TouchView, public ContentTouchDelaying {
  Q_OBJECT
 public:
  static constexpr Seconds kZoomEndDelay{0.2};  // after the last wheel or trackpad zoom event
  static constexpr double kWheelZoomFactorPerNotch = 1.25;  // the delegate's default step

  explicit ScrollView(QWidget* parent = nullptr);
  ~ScrollView() override;

  QWidget* contentView() const { return contentView_; }
  // The visible size, in the scroll view's coordinates.
  QSizeF boundsSize() const;

  QSizeF contentSize() const { return contentSize_; }
  void setContentSize(const QSizeF& size);

  QPointF contentOffset() const { return offset_; }
  // Subclasses may adjust the requested offset (centring) and pass it to setContentOffsetBase.
  virtual void setContentOffset(const QPointF& offset) { setContentOffsetBase(offset); }
  // Sets the offset as given; didScroll when it changed.
  void setContentOffsetBase(const QPointF& offset);
  // Through setContentOffset; animated, didEndScrollingAnimation follows once the move is over.
  void setContentOffsetAnimated(const QPointF& offset, bool animated);

  // Room around the content that the user can scroll into view (a panel lying over the view's
  // edge takes its height at that edge). A change, like a new size, keeps the offset within the
  // scrollable range and passes it through setContentOffset again.
  QMarginsF contentInset() const { return inset_; }
  void setContentInset(const QMarginsF& inset);
  // The middle of the bounds less the insets, in the scroll view's coordinates.
  QPointF visibleCentre() const;

  // Moves the content as a user's scroll does: by `delta` points within the scrollable range (the
  // insets included); an axis already outside that range (after a zoom about a point near an edge)
  // may only come back towards it.
  void scrollBy(const QPointF& delta);
  // Scrolls as little as brings `rect` (in the content view's coordinates) into view, as far as
  // the scrollable range allows; its top-left when it is larger than the view.
  void scrollRectToVisible(const QRectF& rect);
  bool canScrollHorizontally() const;
  bool canScrollVertically() const;

  double zoomScale() const { return zoomScale_; }
  // Clamped to the limits; about the visible centre; didZoom (and didScroll when the offset moved).
  void setZoomScale(double scale, bool animated = false);
  double minimumZoomScale() const { return minimumZoomScale_; }
  double maximumZoomScale() const { return maximumZoomScale_; }
  void setMinimumZoomScale(double scale);
  void setMaximumZoomScale(double scale);

  bool isZooming() const { return zooming_; }
  bool isDragging() const { return dragging_; }

  PanGestureRecognizer& panGestureRecognizer() const { return *pan_; }
  PinchGestureRecognizer& pinchGestureRecognizer() const { return *pinch_; }

  // When set (the default), a touch on content reaches its TouchView after 0.15 s unless a pan
  // began meanwhile.
  bool delaysContentTouches() const { return delaysContentTouches_; }
  void setDelaysContentTouches(bool delays) { delaysContentTouches_ = delays; }
  // False keeps a pan from starting over that content view (a control that follows the finger).
  virtual bool touchesShouldCancel(QWidget* contentView) { (void)contentView; return true; }

  bool showsIndicators() const { return showsIndicators_; }
  void setShowsIndicators(bool shows);
  // Shows the scroll bars (when indicators are shown at all) for 1 s on the platform clock.
  void flashScrollIndicators();
  bool isFlashingIndicators() const { return flashingIndicators_; }

  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

  // ContentTouchDelaying
  bool delaysTouchesOf(const QWidget* content) const override;

  // Zooms to `scale` (clamped) keeping the content point under `anchor` (viewport coordinates) in
  // place. Used by the input paths; didZoom follows.
  void zoomAbout(double scale, const QPointF& anchor);
  // The anchor of the last zoom (a pinch's centre, the pointer of a Ctrl+wheel, the visible centre
  // of a programmatic zoom), so a snap after a pinch can keep the same point in place.
  QPointF zoomAnchor() const { return zoomAnchor_; }

  // Space held over a scroll view (and no text field focused) turns a left drag into a pan, with
  // an open hand while Space is held and a closed one while dragging; a middle-button drag pans
  // too. Each window installs this once its touch adapter is in place, so that the pan sees a
  // press before touch routing does. Touches keep their own handling.
  static void installDesktopPanning();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class ScrollPan;
  friend class DesktopPanning;
  // The offsets a user's scroll may reach: x from left() to right(), y from top() to bottom().
  QRectF scrollRange() const;
  QPointF clampedToRange(const QPointF& offset) const;
  // `offset` kept within scrollRange(), widened on an axis where `from` lies outside it.
  QPointF clampedForUser(const QPointF& offset, const QPointF& from) const;
  void layoutContent();
  void syncIndicators();
  void placeIndicators();
  void noteZoomEvent();
  void onPan();
  void onPinch();

  QWidget* contentView_ = nullptr;
  QSizeF contentSize_;
  QPointF offset_;
  QMarginsF inset_;
  double zoomScale_ = 1;
  double minimumZoomScale_ = 1;
  double maximumZoomScale_ = 1;
  bool zooming_ = false;
  bool dragging_ = false;
  bool delaysContentTouches_ = true;
  bool flashingIndicators_ = false;
  platform::CancelHandle flashEnd_;
  bool showsIndicators_ = true;
  bool syncing_ = false;
  struct IndicatorPlace {
    QRect qtPlaced;  // where Qt's layout put a bar's container
    QRect placed;    // where it was moved to
  };
  IndicatorPlace indicatorPlaces_[2];  // horizontal, vertical
  std::weak_ptr<ScrollViewDelegate> delegate_;
  std::shared_ptr<PanGestureRecognizer> pan_;
  std::shared_ptr<PinchGestureRecognizer> pinch_;
  QPointF panStartOffset_;
  double pinchStartScale_ = 1;
  QPointF zoomAnchor_;
  QSize lastSize_;  // the view's own size at the last layout
  int wheelZoomUnits_ = 0;  // angle units of a high-resolution wheel short of a whole notch
  platform::CancelHandle zoomEndTimer_;
};

}  // namespace ui
