/*
 * Connects the editor to one canvas: it builds the zooming scroll view and the canvas view inside
 * it on first use, then turns touches, stylus input and hover into tool calls at whole canvas
 * points. `create` must make the controller, because `self` and the weak observers rely on
 * `shared_from_this`. `loadView` then `viewDidLoad` add the drop shadow, the event filters, the
 * draw and hover recognizers and the foreground observer. While a stroke runs, an application-wide
 * event filter lets a bare Escape take the stroke back. Stylus mode changes which touches draw and
 * how many fingers pan, and the zoom snaps to a whole scale when a zoom ends.
 */
#include "editor/canvas_view_controller.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "documents/telemetry.h"
#include "editor/editor_notifications.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "ui/system_color.h"

namespace velto {

// The canvas's drop shadow: a blurred rectangle under the canvas view (radius 4, black at 0.2,
// offset (0, 1)), drawn from a small blurred nine-patch. It sits in the scroll view's viewport,
// under the content, since the content view clips its children to the canvas.
class CanvasShadowView : public QWidget {
 public:
  // With kCore the patch is 2 × (8 + 8) = 32 points square; kReach is how far the blur spreads
  // past the canvas rectangle.
  static constexpr int kReach = 8;  // beyond the canvas on every side
  static constexpr int kCore = 8;
  static constexpr double kOpacity = 0.2;

  // Clicks pass through to the canvas and scroll view under the shadow; the blurred patch is built
  // once per shadow view.
  CanvasShadowView(QWidget* parent, QWidget* canvas) : QWidget(parent), canvas_(canvas) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    pixmap_ = makePatch();
  }

  // Shifted down one point and grown by kReach on every side: a canvas at (10, 10) sized 100×50
  // gives a shadow at (2, 3) sized 116×66.
  void follow(const QRect& canvasInParent) {
    setGeometry(canvasInParent.translated(0, 1).adjusted(-kReach, -kReach, kReach, kReach));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QRegion area = event->region();
    // Under an opaque canvas nothing of the shadow shows: only the rim around it is painted (a
    // large canvas covers the whole view, and blending its middle cost a full-view pass).
    if (canvas_ != nullptr && canvas_->testAttribute(Qt::WA_OpaquePaintEvent)) {
      // The canvas's origin mapped into the shadow's parent, less the shadow's own position, gives
      // the canvas rectangle in the shadow's coordinates.
      area -= QRect(canvas_->mapTo(parentWidget(), QPoint(0, 0)) - pos(), canvas_->size());
    }
    if (area.isEmpty()) return;
    QPainter painter(this);
    painter.setClipRegion(area);
    // m = 8 + 4 = 12, so each 12×12 corner of the 32-point patch is drawn unscaled and only its
    // middle 8 points are stretched along the edges.
    const int m = kReach + kCore / 2;  // the corners; the middle kCore points stretch
    const QMargins margins(m, m, m, m);
    qDrawBorderPixmap(&painter, rect(), margins, pixmap_);
  }

 private:
  // A (2 reach + 2 core) square: the core rectangle blurred by three box passes of radius 2 (close
  // to a Gaussian of radius 4).
  static QPixmap makePatch() {
    // Starts with kOpacity over the core square from 8 to 24 and zero in the kReach margin around
    // it.
    const int side = 2 * (kReach + kCore);
    std::vector<double> alpha(std::size_t(side) * side, 0);
    for (int y = kReach; y < side - kReach; ++y) {
      for (int x = kReach; x < side - kReach; ++x) alpha[std::size_t(y) * side + x] = kOpacity;
    }
    // Replaces each value with the mean of the five along one axis; neighbours past the edge count
    // as zero, so the edges fade instead of wrapping.
    auto pass = [&](bool horizontal) {
      std::vector<double> out(alpha.size(), 0);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          double sum = 0;
          for (int d = -2; d <= 2; ++d) {
            const int sx = horizontal ? x + d : x, sy = horizontal ? y : y + d;
            if (sx >= 0 && sx < side && sy >= 0 && sy < side) sum += alpha[std::size_t(sy) * side + sx];
          }
          out[std::size_t(y) * side + x] = sum / 5;
        }
      }
      alpha.swap(out);
    };
    // Six passes of reach 2 spread the core by at most 6 points, which stays inside the 8-point
    // margin, so no alpha is cut off at the patch's border.
    for (int i = 0; i < 3; ++i) {
      pass(true);
      pass(false);
    }
    // The colour is black, so the premultiplied pixel is valid for any alpha; the darkest value is
    // 0.2 × 255 = 51.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int a = int(std::lround(alpha[std::size_t(y) * side + x] * 255));
        image.setPixel(x, y, qRgba(0, 0, 0, a));
      }
    }
    return QPixmap::fromImage(image);
  }

  QPointer<QWidget> canvas_;
  QPixmap pixmap_;
};

namespace {

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// such as "0.5" rather than "0.500000".
std::string shortest(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A setting that was never stored reads as true; one that was stored reads as its stored value.
bool readsTrueWhenAbsent(const char* key) {
  auto& defaults = platform::UserDefaults::standard();
  return !defaults.object(key).has_value() || defaults.boolean(key);
}

}  // namespace

// The aliasing constructor shares the controller's ownership while pointing at its T base, so a
// delegate pointer keeps the whole controller alive. shared_from_this throws unless a shared_ptr
// already owns the controller, which `create` sets up.
template <typename T>
std::shared_ptr<T> CanvasViewController::self() {
  auto owner = shared_from_this();
  return std::shared_ptr<T>(owner, static_cast<T*>(this));
}

// The redraw observer holds only a weak pointer, so the notification centre never keeps the
// controller alive. It does nothing until the canvas view exists.
std::shared_ptr<CanvasViewController> CanvasViewController::create(std::weak_ptr<CanvasViewControllerDelegate> delegate) {
  auto controller = std::shared_ptr<CanvasViewController>(new CanvasViewController(std::move(delegate)));
  std::weak_ptr<CanvasViewController> weak = controller;
  controller->observers_ += platform::NotificationCenter::defaultCenter().addObserver(
      kRedrawNotification, nullptr, [weak](const platform::Notification&) {
        auto strong = weak.lock();
        if (strong && strong->canvasView_ != nullptr) strong->canvasView_->redrawAll();
      });
  return controller;
}

CanvasViewController::CanvasViewController(std::weak_ptr<CanvasViewControllerDelegate> delegate)
    : delegate_(std::move(delegate)) {}

// Ends every observer before the members go, so no notification reaches a controller that is being
// destroyed.
CanvasViewController::~CanvasViewController() {
  observers_.removeAll();
  sizeObserver_ = {};
}

// Created on first call and reused. Panning needs two direct touches, so a single finger is left
// free to draw. The gray is set on the scroll view, its viewport and the viewport's Base role, so
// no other colour shows around the canvas.
ui::CenteringScrollView* CanvasViewController::scrollView() {
  if (scrollView_ == nullptr) {
    auto* scroll = new ui::CenteringScrollView();
    scroll->setCenteringDelegate(self<ui::CenteringScrollViewDelegate>());
    ui::setBackgroundColor(scroll, ui::SystemColor::systemGray2());
    ui::setBackgroundColor(scroll->viewport(), ui::SystemColor::systemGray2());
    QPalette palette = scroll->viewport()->palette();
    palette.setColor(QPalette::Base, ui::SystemColor::systemGray2());
    scroll->viewport()->setPalette(palette);
    scroll->setMinimumZoomScale(kMinimumZoomScale);
    scroll->setMaximumZoomScale(kMaximumZoomScale);
    scroll->setDelaysContentTouches(false);
    scroll->panGestureRecognizer().setMinimumNumberOfTouches(2);
    scroll->panGestureRecognizer().setAllowedTouchTypes({ui::TouchType::direct});
    scroll->pinchGestureRecognizer().setAllowedTouchTypes({ui::TouchType::direct});
    scroll->setDelegate(self<ui::ScrollViewDelegate>());
    scrollView_ = scroll;
  }
  return scrollView_;
}

// Its first transform is taken from the scroll view's current zoom, which also creates the scroll
// view if it does not exist yet.
CanvasView* CanvasViewController::canvasView() {
  if (canvasView_ == nullptr) {
    canvasView_ = new CanvasView(self<CanvasViewDelegate>());
    canvasView_->setTransform(QTransform::fromScale(scrollView()->zoomScale(), scrollView()->zoomScale()));
  }
  return canvasView_;
}

// The scroll view becomes the controller's view, and the canvas view is told which scroll view
// zooms it.
void CanvasViewController::loadView() {
  ui::CenteringScrollView* scroll = scrollView();
  canvasView()->setEnclosingScrollView(scroll);
  setView(scroll);
}

// A canvas set before the view loaded is handed to the canvas view here. The event filters on the
// canvas and the content view let the shadow follow their moves and resizes. The shadow is lowered
// below the content so it draws underneath it.
void CanvasViewController::viewDidLoad() {
  ui::CenteringScrollView* scroll = scrollView();
  CanvasView* canvas = canvasView();
  shadow_ = new CanvasShadowView(scroll->viewport(), canvas);
  shadow_->lower();
  shadow_->show();
  scroll->setCenteringView(canvas);
  canvas->installEventFilter(this);
  scroll->contentView()->installEventFilter(this);
  canvas->setCanvas(canvas_);
  updateCanvasLayout();

  QPointer<CanvasView> view = canvas;
  // Gesture points go from widget to bounds coordinates through the canvas view; once that view is
  // gone, the point passes through unchanged.
  drawGestureRecognizer_ = DrawGestureRecognizer::create(self<DrawGestureRecognizerDelegate>(), canvas,
                                                         [view](QPointF p) { return view ? view->mapToBounds(p) : p; });
  drawGestureRecognizer_->setRequiresExclusiveTouchType(true);
  drawGestureRecognizer_->setAllowedTouchTypes({ui::TouchType::pencil, ui::TouchType::direct});
  drawGestureRecognizer_->attach(scroll);

  hover_ = std::make_shared<ui::HoverGestureRecognizer>();
  std::weak_ptr<CanvasViewController> weak = std::static_pointer_cast<CanvasViewController>(shared_from_this());
  hover_->addTarget([weak](ui::GestureRecognizer&) {
    if (auto strong = weak.lock()) strong->hoverGesture();
  });
  hover_->attach(canvas);
  pointer_ = ui::PointerInteraction::create(canvas);

  observers_ += platform::NotificationCenter::defaultCenter().addObserver(
      platform::kApplicationWillEnterForegroundNotification, &platform::Application::shared(),
      [weak](const platform::Notification&) {
        if (auto strong = weak.lock()) strong->didEnterForeground();
      });
}

// While a stroke runs this filter is installed on the whole application, so Escape is checked
// first for every object. Moving or resizing the canvas or content view moves the shadow to the
// canvas's new place in the viewport.
bool CanvasViewController::eventFilter(QObject* watched, QEvent* event) {
  if (strokeRuns_ && filterEscape(event)) return true;
  if ((watched == canvasView_ || (scrollView_ != nullptr && watched == scrollView_->contentView())) &&
             (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    if (shadow_ != nullptr && canvasView_ != nullptr && scrollView_ != nullptr) {
      shadow_->follow(QRect(canvasView_->mapTo(scrollView_->viewport(), QPoint(0, 0)), canvasView_->size()));
    }
  }
  return ui::ViewController::eventFilter(watched, event);
}

void CanvasViewController::didLayout(ui::ScrollView&) { viewDidLayoutSubviews(); }

void CanvasViewController::viewDidLayoutSubviews() {
  // Once the scroll view has its size and has centred the canvas in it, so the zoom about the
  // visible centre keeps the canvas's middle there.
  if (doneFirstLayout_ || scrollView()->boundsSize().width() <= 0) return;
  // Runs once only, the first time the scroll view has a positive width.
  scrollView()->setZoomScale(kInitialZoomScale);
  canvasView()->redrawAll();
  doneFirstLayout_ = true;
}

// Without a canvas the content size is zero and nothing else is laid out. Otherwise the view is
// sized to the canvas times the zoom, rounded: 33×20 at zoom 3 gives 99×60. The offset base is
// then re-centred.
void CanvasViewController::updateCanvasLayout() {
  ui::CenteringScrollView* scroll = scrollView();
  if (!canvas_) {
    scroll->setContentSize(QSizeF(0, 0));
    return;
  }
  const QPointF previous = scroll->contentOffset();
  platform::log::out("Previous content offset: (" + shortest(previous.x()) + ", " + shortest(previous.y()) + ")");
  const double zoom = scroll->zoomScale();
  const vl::Size size = canvas_->size();
  const QSize zoomed(int(std::lround(size.width * zoom)), int(std::lround(size.height * zoom)));
  CanvasView* view = canvasView();
  view->setGeometry(QRect(view->pos(), zoomed));
  // A new size brings the offset back within the new range (and centres a smaller canvas); the
  // same size keeps the offset as it was.
  scroll->setContentSize(QSizeF(zoomed));
  view->redrawAll();
  scroll->setContentOffsetBase(scroll->centredOffset(scroll->contentOffset()));
}

// The old size observer is dropped before the canvas is replaced, so it never relays the old
// canvas's size changes. If the view has not loaded yet, `viewDidLoad` passes the canvas on later.
// The new observer listens only to notifications sent by this canvas.
void CanvasViewController::setCanvas(std::shared_ptr<vl::Canvas> canvas) {
  // Its release reaches the tool on the canvas it began on.
  if (canvas != canvas_) endStrokeInProgress();
  sizeObserver_ = {};
  canvas_ = std::move(canvas);
  if (isViewLoaded()) {
    canvasView()->setCanvas(canvas_);
    updateCanvasLayout();
  }
  if (canvas_) {
    std::weak_ptr<CanvasViewController> weak = std::static_pointer_cast<CanvasViewController>(shared_from_this());
    sizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        vl::CanvasSizeChangedNotificationName, canvas_.get(), [weak](const platform::Notification&) {
          if (auto strong = weak.lock()) strong->updateCanvasLayout();
        });
  }
}

void CanvasViewController::setBackground(std::shared_ptr<vl::Background> background) {
  canvasView()->setBackground(std::move(background));
}

void CanvasViewController::setGrid(const vl::Grid& grid) { canvasView()->setGrid(grid); }

void CanvasViewController::setOverlayImage(std::shared_ptr<const vl::Image> image) {
  canvasView()->setOverlayImage(std::move(image));
}

// ---- scroll view ------------------------------------------------------------------------------

QWidget* CanvasViewController::viewForZooming(ui::ScrollView&) { return canvasView(); }

void CanvasViewController::didScroll(ui::ScrollView& scroll) {
  // While a drag pans, the canvas moves with the pointer and the pixel under it stays the same.
  if (!scroll.isDragging()) refreshHover();
}

void CanvasViewController::didZoom(ui::ScrollView& scroll) {
  // Pushed on every zoom step, so the view's mapping and the hover point follow the zoom while it
  // runs.
  canvasView()->setTransform(QTransform::fromScale(scroll.zoomScale(), scroll.zoomScale()));
  refreshHover();
}

void CanvasViewController::didEndZooming(ui::ScrollView& scroll, QWidget*, double) {
  if (!canvas_) return;
  // About the point the pinch or the wheel zoomed about, so the snap does not shift the picture.
  scroll.zoomAbout(std::round(scroll.zoomScale()), scroll.zoomAnchor());
  canvasView()->redrawAll();
}

// Each notch goes at least to the next whole scale up or down and at least one factor further, and
// the result is always whole before the clamp. kWhole makes 2.9999999 count as 3, so one notch in
// gives 4 rather than 3 again. The clamp after each notch keeps every step within the scroll
// view's limits.
double CanvasViewController::zoomScaleForWheel(ui::ScrollView& scroll, double scale, int notches) {
  constexpr double kWhole = 1e-6;  // closer than this to a whole number counts as that number
  double target = scale;
  for (int i = 0; i < std::abs(notches); ++i) {
    if (notches > 0) {
      target = std::max(std::floor(target + kWhole) + 1, std::ceil(target * kWheelZoomFactor - kWhole));
    } else {
      target = std::min(std::ceil(target - kWhole) - 1, std::floor(target / kWheelZoomFactor + kWhole));
    }
    target = std::clamp(target, scroll.minimumZoomScale(), scroll.maximumZoomScale());
  }
  return target;
}

bool CanvasViewController::shouldScrollToTop(ui::ScrollView&) { return false; }

// A single touch that starts on the scroll view closes the colour picker, if the delegate shows
// one.
void CanvasViewController::centeringScrollViewDidBeginSingleTouch(ui::CenteringScrollView&) {
  if (auto delegate = delegate_.lock()) delegate->dismissColorPickerIfPresented();
}

// ---- strokes ----------------------------------------------------------------------------------

vl::Point CanvasViewController::canvasPoint(QPointF point) {
  // Truncates toward zero, so −0.7 becomes 0, not −1, and (3.9, −0.7) maps to (3, 0). NaN maps to
  // 0, and values past the int32 range saturate at its limits.
  auto axis = [](double value) -> std::int32_t {
    if (std::isnan(value)) return 0;
    const double truncated = std::trunc(value);
    if (truncated >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (truncated <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(truncated);
  };
  return vl::Point{axis(point.x()), axis(point.y())};
}

std::shared_ptr<vl::Tool> CanvasViewController::currentTool() {
  auto delegate = delegate_.lock();
  // Returns none once the delegate is gone, and every gesture handler then returns early.
  return delegate ? delegate->currentTool() : nullptr;
}

bool CanvasViewController::drawGestureDidBegin(QPointF point) {
  auto tool = currentTool();
  if (!tool || !canvas_) return false;
  // A tool that declines the press leaves strokeRuns_ false, so no Escape filter is installed and
  // the recognizer is told the gesture did not begin.
  const bool began = tool->mouseDownAt(canvasPoint(point), *canvas_);
  setStrokeRuns(began);
  return began;
}

void CanvasViewController::drawGestureDidMove(QPointF from, QPointF to) {
  auto tool = currentTool();
  if (!tool || !canvas_) return;
  const vl::Point a = canvasPoint(from), b = canvasPoint(to);
  // Moves within the same canvas pixel are dropped: 3.2 to 3.8 is one pixel, so the tool sees no
  // drag.
  if (a == b) return;
  tool->mouseDraggedFrom(a, b, *canvas_);
}

void CanvasViewController::drawGestureDidEnd(QPointF point) {
  // Cleared before any early return, so the application-wide Escape filter is always removed, even
  // when the tool or canvas is gone.
  setStrokeRuns(false);
  auto tool = currentTool();
  if (!tool || !canvas_) return;
  tool->mouseUpAt(canvasPoint(point), *canvas_);
}

// A cancelled gesture reaches the tool as an ordinary release at the last point.
void CanvasViewController::drawGestureWasCancelled(QPointF point) { drawGestureDidEnd(point); }

void CanvasViewController::drawGestureDidUseStylus() {
  // Every stylus use renews the timestamp; the analytics event fires only when stylus mode is
  // entered.
  lastStylusTimestamp_ = platform::Clock::shared()->wallNow();
  if (!isInStylusMode_) {
    isInStylusMode_ = true;
    Analytics::trackEvent("StylusActivated");
  }
  applyStylusMode();
}

// Outside stylus mode both finger and pencil draw, and panning needs two fingers. In stylus mode
// only the pencil draws, so one finger can pan unless the user turned that setting off. Before the
// view loads, the state is kept and applied later.
void CanvasViewController::applyStylusMode() {
  if (!isViewLoaded() || !drawGestureRecognizer_) return;
  ui::PanGestureRecognizer& pan = scrollView()->panGestureRecognizer();
  if (!isInStylusMode_) {
    pan.setMinimumNumberOfTouches(2);
    drawGestureRecognizer_->setAllowedTouchTypes({ui::TouchType::pencil, ui::TouchType::direct});
    return;
  }
  drawGestureRecognizer_->setAllowedTouchTypes({ui::TouchType::pencil});
  pan.setMinimumNumberOfTouches(readsTrueWhenAbsent(kAllowScrollingCanvasWithOneFingerKey) ? 1 : 2);
}

// On return to the foreground, stylus mode ends once the time since the last stylus use exceeds
// kStylusIdleLimit seconds. The absolute value means a clock set backwards counts as well.
void CanvasViewController::didEnterForeground() {
  if (!isInStylusMode_ || !lastStylusTimestamp_) return;
  const auto elapsed = std::chrono::duration<double>(platform::Clock::shared()->wallNow() - *lastStylusTimestamp_);
  if (std::abs(elapsed.count()) <= kStylusIdleLimit) return;
  isInStylusMode_ = false;
  applyStylusMode();
  platform::log::out("Turning off stylus mode after inactivity");
  Analytics::trackEvent("StylusDeactivatedDueToInactivity");
}

// ---- ending a stroke early -------------------------------------------------------------------

void CanvasViewController::endStrokeInProgress() {
  // Turning the recognizer off and on again cuts short the gesture it is running, and leaves it
  // ready for the next one.
  if (!drawGestureRecognizer_) return;
  drawGestureRecognizer_->setEnabled(false);
  drawGestureRecognizer_->setEnabled(true);
}

// Only a running stroke that the tool agrees to cancel is taken back. Returning true tells
// filterEscape to consume the Escape press.
bool CanvasViewController::takeBackStrokeInProgress() {
  if (!strokeRuns_) return false;
  auto tool = currentTool();
  if (!tool || !canvas_ || !tool->cancelGestureInCanvas(*canvas_)) return false;
  // The release the recognizer still delivers finds no gesture in the tool.
  endStrokeInProgress();
  return true;
}

// Without a draw recognizer nothing can be in progress, so the work runs at once; otherwise it
// waits until the recognizer is idle.
void CanvasViewController::performAfterStroke(std::function<void()> work) {
  if (!drawGestureRecognizer_) {
    if (work) work();
    return;
  }
  drawGestureRecognizer_->performWhenIdle(std::move(work));
}

void CanvasViewController::setStrokeRuns(bool runs) {
  // The early return keeps installing and removing the application filter paired, once per stroke.
  if (runs == strokeRuns_) return;
  strokeRuns_ = runs;
  // The keyboard goes wherever the focus is, so Escape is looked for application-wide, and only
  // while a stroke runs.
  if (runs) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

// Only Escape with no modifiers is considered. Accepting the ShortcutOverride stops shortcuts from
// taking it. The key press itself is consumed only if the stroke was taken back; otherwise it goes
// on as usual.
bool CanvasViewController::filterEscape(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
  if (type == QEvent::ShortcutOverride) {
    // No shortcut takes Escape from the stroke: the key press comes here next.
    event->accept();
    return true;
  }
  return takeBackStrokeInProgress();
}

// ---- hover ------------------------------------------------------------------------------------

void CanvasViewController::updateHoverPreview() {
  // The hover preview is on only for pencil tools that are not shape tools, and only while its
  // setting is true or has never been stored.
  if (!hover_ || !pointer_) return;
  auto tool = currentTool();
  const bool pencilLike = dynamic_cast<vl::PencilTool*>(tool.get()) != nullptr &&
                          dynamic_cast<vl::ShapeTool*>(tool.get()) == nullptr;
  const bool enabled = pencilLike && readsTrueWhenAbsent(kShowToolPreviewOnHoverKey);
  hover_->setEnabled(enabled);
  pointer_->setEnabled(enabled);
}

void CanvasViewController::hoverGesture() {
  auto tool = currentTool();
  if (!tool || !canvas_ || !hover_ || canvasView_ == nullptr) return;
  // Any state other than changed, such as hovering ending, sends (−1, −1), which sits outside the
  // canvas.
  vl::Point point{-1, -1};
  if (hover_->state() == ui::GestureState::changed) {
    point = canvasPoint(canvasView_->mapToBounds(hover_->locationIn(canvasView_)));
  }
  lastHoverPoint_ = point;
  tool->mouseMovedTo(point, *canvas_);
}

// After a scroll or zoom the pointer stays still but the canvas moves under it, so the point is
// worked out again. Location (50, 30) at zoom 4 gives (12, 7), and an unchanged pixel does not
// reach the tool.
void CanvasViewController::refreshHover() {
  if (!hover_ || !hover_->isEnabled() || !hover_->isHovering() || canvasView_ == nullptr || scrollView_ == nullptr) return;
  auto tool = currentTool();
  if (!tool || !canvas_) return;
  // The scroll view's zoom, not the canvas view's transform, which follows only after the zoom.
  const double zoom = scrollView_->zoomScale();
  const vl::Point point = canvasPoint(hover_->locationIn(canvasView_) / (zoom > 0 ? zoom : 1.0));
  if (point == lastHoverPoint_) return;
  lastHoverPoint_ = point;
  tool->mouseMovedTo(point, *canvas_);
}

}  // namespace velto
