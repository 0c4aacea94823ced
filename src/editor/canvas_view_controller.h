#pragma once
// The drawing area of the editor: a zooming centering scroll view whose only content is the
// canvas view, and the drawing gesture that turns one touch into a stroke of the current tool.
// It fixes the zoom limits and the first zoom, snaps the zoom to whole numbers, switches between
// finger drawing and stylus mode, drives the hover preview of pencil-like tools and hands the
// canvas, background, grid and overlay on to the canvas view. GUI thread only.

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "editor/canvas_view.h"
#include "editor/draw_gesture_recognizer.h"
#include "platform/notification_center.h"
#include "platform/wall_time.h"
#include "tessellum/core/values.h"
#include "ui/centering_scroll_view.h"
#include "ui/gesture_recognizers.h"
#include "ui/pencil_interaction.h"
#include "ui/view_controller.h"

namespace velto {

class CanvasShadowView;

class CanvasViewControllerDelegate {
 public:
  virtual ~CanvasViewControllerDelegate() = default;
  virtual std::shared_ptr<vl::Tool> currentTool() = 0;
  // Dismisses the colour picker when it is presented.
  virtual void dismissColorPickerIfPresented() = 0;
};

class CanvasViewController : public ui::ViewController,
                             public ui::ScrollViewDelegate,
                             public ui::CenteringScrollViewDelegate,
                             public DrawGestureRecognizerDelegate,
                             public CanvasViewDelegate {
 public:
  static constexpr double kMinimumZoomScale = 1.0;
  static constexpr double kMaximumZoomScale = 40.0;
  static constexpr double kInitialZoomScale = 10.0;
  static constexpr double kZoomStep = 1.0;  // the key commands' step
  // A wheel notch's least factor: the next whole zoom at least this far in its direction.
  static constexpr double kWheelZoomFactor = 1.2;
  static constexpr double kStylusIdleLimit = 300.0;  // seconds

  static std::shared_ptr<CanvasViewController> create(std::weak_ptr<CanvasViewControllerDelegate> delegate);
  ~CanvasViewController() override;

  QString typeName() const override { return QStringLiteral("velto.CanvasViewController"); }

  ui::CenteringScrollView* scrollView();
  CanvasView* canvasView();
  std::shared_ptr<DrawGestureRecognizer> drawGestureRecognizer() const { return drawGestureRecognizer_; }
  std::shared_ptr<ui::HoverGestureRecognizer> hoverGestureRecognizer() const { return hover_; }
  std::shared_ptr<ui::PointerInteraction> hoverPointerInteraction() const { return pointer_; }

  std::shared_ptr<vl::Canvas> canvas() const { return canvas_; }
  // A stroke belongs to its canvas: another canvas ends the stroke in progress first.
  void setCanvas(std::shared_ptr<vl::Canvas> canvas);
  void setBackground(std::shared_ptr<vl::Background> background);
  void setGrid(const vl::Grid& grid);
  void setOverlayImage(std::shared_ptr<const vl::Image> image);

  // Ends the stroke in progress as a release there would (the tool commits it), so that nothing
  // else acts on the canvas while it runs: the drawing gesture gives up its touch until the next
  // press.
  void endStrokeInProgress();
  // Escape while a stroke runs: the tool takes its gesture back (a move or a shape being dragged;
  // the pixels as before the press) and the stroke ends. False, with the stroke going on, when
  // the tool does not take its gesture back.
  bool takeBackStrokeInProgress();
  // Runs `work` once the drawing gesture follows no press: at once when none is down, else after
  // every touch of the one it follows has lifted (on the main queue, at the turn after).
  void performAfterStroke(std::function<void()> work);

  void updateHoverPreview();
  void applyStylusMode();
  bool isInStylusMode() const { return isInStylusMode_; }
  bool doneFirstLayout() const { return doneFirstLayout_; }

  // A view point as a canvas point: each axis truncated toward zero and clamped to 32 bits; NaN
  // gives 0.
  static vl::Point canvasPoint(QPointF point);

  // ui::ScrollViewDelegate
  QWidget* viewForZooming(ui::ScrollView& scrollView) override;
  void didScroll(ui::ScrollView& scrollView) override;
  void didLayout(ui::ScrollView& scrollView) override;
  void didZoom(ui::ScrollView& scrollView) override;
  void didEndZooming(ui::ScrollView& scrollView, QWidget* view, double scale) override;
  // Each notch asks for the next whole zoom at least kWheelZoomFactor away in its direction (1, 2,
  // 3, 4, 5, 6, 8, 10, 12, 15, 18, 22, 27, 33, 40 and back; 4.3 up gives 6, down 3), within the
  // limits, so one notch at a time always leaves a whole zoom and quick notches add up.
  double zoomScaleForWheel(ui::ScrollView& scrollView, double scale, int notches) override;
  bool shouldScrollToTop(ui::ScrollView& scrollView) override;
  // ui::CenteringScrollViewDelegate
  void centeringScrollViewDidBeginSingleTouch(ui::CenteringScrollView& scrollView) override;
  // DrawGestureRecognizerDelegate
  bool drawGestureDidBegin(QPointF point) override;
  void drawGestureDidMove(QPointF from, QPointF to) override;
  void drawGestureDidEnd(QPointF point) override;
  void drawGestureWasCancelled(QPointF point) override;
  void drawGestureDidUseStylus() override;
  // CanvasViewDelegate
  std::shared_ptr<vl::Tool> currentTool() override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit CanvasViewController(std::weak_ptr<CanvasViewControllerDelegate> delegate);
  void viewDidLayoutSubviews();
  void updateCanvasLayout();
  void didEnterForeground();
  void hoverGesture();
  // After a zoom or a wheel scroll the pointer lies over another canvas pixel: the hover preview
  // follows at once.
  void refreshHover();
  template <typename T>
  std::shared_ptr<T> self();

  std::weak_ptr<CanvasViewControllerDelegate> delegate_;
  bool doneFirstLayout_ = false;
  std::shared_ptr<DrawGestureRecognizer> drawGestureRecognizer_;
  // While a stroke runs the controller watches the application's keys for Escape.
  bool strokeRuns_ = false;
  void setStrokeRuns(bool runs);
  bool filterEscape(QEvent* event);
  bool isInStylusMode_ = false;
  std::optional<platform::WallTime> lastStylusTimestamp_;
  std::shared_ptr<ui::HoverGestureRecognizer> hover_;
  std::shared_ptr<ui::PointerInteraction> pointer_;
  std::optional<vl::Point> lastHoverPoint_;
  std::shared_ptr<vl::Canvas> canvas_;
  QPointer<ui::CenteringScrollView> scrollView_;
  QPointer<CanvasView> canvasView_;
  QPointer<CanvasShadowView> shadow_;
  platform::ObserverBag observers_;
  platform::ObserverToken sizeObserver_;
};

}  // namespace velto
