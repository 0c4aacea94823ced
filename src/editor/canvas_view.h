#pragma once
// Shows one canvas of the drawing core inside the canvas controller's zooming scroll view, as seven
// painting passes: the background pattern, the canvas pixels and the faint overlay image
// (magnified without smoothing), the grid, the current tool's own drawing, and the selection
// outline with its marching ants. The pixels and the tool's drawing are tiled layers drawn on the
// drawing threads; a change notification redraws only the tiles its rectangle touches. The view
// also takes typed text for the text tool. GUI thread only.

#include <QPainterPath>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/notification_center.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/grid.h"
#include "tessellum/core/image.h"
#include "tessellum/core/render.h"
#include "tessellum/core/selection_marquee.h"
#include "tessellum/core/tools/tool.h"
#include "tessellum/ui/new_image_view.h"
#include "tessellum/ui/selection_layer.h"
#include "ui/scroll_view.h"


namespace velto {

class StaticTiledLayer;

class CanvasViewDelegate {
 public:
  virtual ~CanvasViewDelegate() = default;
  // The editor's current tool, or none.
  virtual std::shared_ptr<vl::Tool> currentTool() = 0;
};

class CanvasView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double linePhase READ linePhase WRITE setLinePhase)

 public:
  static constexpr const char* kLinePhaseAnimationKey = "linePhase";
  static constexpr double kOverlayAlpha = 0.33;

  explicit CanvasView(std::weak_ptr<CanvasViewDelegate> delegate, QWidget* parent = nullptr);
  ~CanvasView() override;

  // The canvas size in points, unscaled.
  QSize bounds() const;
  // A uniform scale (the zoom), pushed in by the canvas controller.
  QTransform transform() const { return transform_; }
  void setTransform(const QTransform& transform);
  // Widget point -> bounds point.
  QPointF mapToBounds(QPointF point) const;
  // The zoom rounded half away from zero.
  std::int32_t roundedScale() const;

  std::shared_ptr<vl::Canvas> canvas() const { return canvas_; }
  void setCanvas(std::shared_ptr<vl::Canvas> canvas);
  std::shared_ptr<vl::Background> background() const { return background_; }
  void setBackground(std::shared_ptr<vl::Background> background);
  vl::Grid grid() const { return grid_; }
  void setGrid(const vl::Grid& grid);
  std::shared_ptr<const vl::Image> overlayImage() const;
  void setOverlayImage(std::shared_ptr<const vl::Image> image);
  // The scroll view that zooms this view (while it zooms nothing is re-rendered).
  void setEnclosingScrollView(ui::ScrollView* scrollView) { enclosingScrollView_ = scrollView; }

  void redrawAll();
  void updateGrid();
  void updateToolLayer();
  void updateSelectionMarquee();
  void updateLayerTransforms();

  // The stroke in progress over the active layer, for the canvas layer. Main thread.
  std::shared_ptr<const vl::MeldConfiguration> makeMeldConfiguration();

  // Text input for the text tool.
  bool canBecomeFirstResponder() const;
  bool becomeFirstResponder();
  void resignFirstResponder();
  bool isFirstResponder() const { return firstResponder_; }
  bool hasText() const;
  void insertText(const QString& text);
  void deleteBackward();
  void applyTypedText();
  // Ends the typing without applying it: the tool's transient text is dropped and the keyboard
  // given back (Escape).
  void cancelTypedText();
  // Ends what a tool keeps pending on the canvas as that tool commits it, and gives the keyboard
  // back (another tool, another canvas): typed text is applied as Return applies it, and an edit
  // with nothing typed just ends, without a word.
  void endToolState();

  // What tests and benchmarks read.
  bool isGridVisible() const { return gridVisible_; }
  bool isToolLayerVisible() const;
  bool isOverlayVisible() const;
  bool isSelectionVisible() const { return selectionVisible_; }
  std::int32_t gridScale() const { return gridScale_; }
  std::int32_t marqueeScale() const { return marqueeScale_; }
  double linePhase() const { return selectionLayer_.lineDashPhase(); }
  void setLinePhase(double phase);
  StaticTiledLayer& canvasLayer() const { return *canvasLayer_; }
  StaticTiledLayer& overlayLayer() const { return *overlayLayer_; }
  StaticTiledLayer& toolLayer() const { return *toolLayer_; }
  // Jobs run on the main queue at its next turn instead of the drawing threads.
  void setSynchronousDrawingForTesting(bool synchronous);
  int pendingTileCount() const;
  int redrawAllCount() const { return redrawAllCount_; }
  int gridUpdateCount() const { return gridUpdates_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void observeCanvas();
  void canvasChanged(const platform::Notification& note);
  void updateBackgroundLayer();
  void updateLayerGeometry();
  double zoom() const { return transform_.m11(); }
  // The scale the grid, tool and selection passes were built for.
  double layerScale() const { return layerScale_ > 0 ? layerScale_ : 1; }
  QRectF visibleRect() const;
  void showOopsAlert();

  std::weak_ptr<CanvasViewDelegate> delegate_;
  std::shared_ptr<vl::Background> background_;
  vl::Grid grid_;
  std::shared_ptr<vl::Canvas> canvas_;
  QPointer<ui::ScrollView> enclosingScrollView_;
  QTransform transform_;
  std::int32_t layerScale_ = 1;

  vl::PaintedBackgroundLayer backgroundLayer_;
  std::unique_ptr<StaticTiledLayer> canvasLayer_;
  std::unique_ptr<StaticTiledLayer> overlayLayer_;
  std::unique_ptr<StaticTiledLayer> toolLayer_;
  QBrush gridBrush_;
  bool gridVisible_ = false;
  std::int32_t gridScale_ = 0;
  vl::SelectionMarquee marquee_;
  QPainterPath selectionPath_;
  vl::SelectionLayer selectionLayer_;
  bool selectionVisible_ = false;
  std::int32_t marqueeScale_ = 0;

  // What the canvas layer's drawing threads read: the canvas for drawing and the stroke in
  // progress, taken on the main thread at the end of each turn that changed them (before the
  // turn's changes go to the drawing threads), so that no job waits for the main thread. The
  // state object is also the layer's content stamp: a new one whenever the pixels may differ.
  struct CanvasDrawingState {
    std::shared_ptr<const vl::Canvas> snapshot;
    std::shared_ptr<const vl::MeldConfiguration> meld;
  };
  struct CanvasSource {
    std::mutex mutex;
    std::shared_ptr<const CanvasDrawingState> state;
  };
  void refreshCanvasSource();
  std::shared_ptr<CanvasSource> canvasSource_ = std::make_shared<CanvasSource>();

  // What the overlay's drawing threads read: one snapshot of the image and the bounds under the
  // lock (the main thread replaces the image at every frame change).
  struct OverlayState {
    std::mutex mutex;
    std::shared_ptr<const vl::Image> image;
    QSize bounds;
  };
  std::shared_ptr<OverlayState> overlay_ = std::make_shared<OverlayState>();

  platform::ObserverBag canvasObservers_;
  // The closest enclosing view that takes the keyboard on a click (the editor's screen).
  QWidget* keyboardTakerAround() const;
  bool firstResponder_ = false;
  // While text is typed, the views around the canvas that a click gives the keyboard to (the
  // scroll view, the editor's screen) hand it on to the canvas: a click on a button of the editor
  // leaves the keyboard with the text.
  std::vector<QPointer<QWidget>> keyboardProxyOf_;
  void dropKeyboardProxies();
  int redrawAllCount_ = 0;
  int gridUpdates_ = 0;
};

}  // namespace velto
