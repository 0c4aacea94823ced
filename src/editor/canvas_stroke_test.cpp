// A stroke on screen: what the canvas view shows after drawing it piece by piece (each sample
// redraws and repaints only what it changed) is exactly what a view drawing everything afresh
// shows; and a fast stroke through the editor's window, on the drawing threads, ends up on screen
// exactly like the same stroke drawn slowly.
#include <QApplication>
#include <QBackingStore>
#include <QMouseEvent>

#include <fstream>

#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/testing/fresh_canvas_view.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "tessellum/core/background.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tile.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// What the window's backing store holds under `widget`: the pixels as last painted, whatever
// parts the paints covered.
QImage strokeShownPixels(QWidget* widget) {
  QWidget* window = widget->window();
  QBackingStore* store = window->backingStore();
  if (store == nullptr || store->paintDevice() == nullptr || store->paintDevice()->devType() != QInternal::Image) {
    return QImage();
  }
  const auto* image = static_cast<const QImage*>(store->paintDevice());
  const QRect area = widget->visibleRegion().boundingRect().translated(widget->mapTo(window, QPoint(0, 0)));
  return image->copy(area).convertToFormat(QImage::Format_RGB32);
}

class StrokeToolHolder : public CanvasViewDelegate {
 public:
  std::shared_ptr<vl::Tool> tool;
  std::shared_ptr<vl::Tool> currentTool() override { return tool; }
};

class CanvasStrokeTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    holder_ = std::make_shared<StrokeToolHolder>();
    undo_ = platform::UndoManager::create();
  }
  void TearDown() override {
    delete view_;
    drain();
    UiFixture::TearDown();
  }
  // A new view of the canvas at `zoom` in the window's corner; everything in it drawn afresh.
  void newView(const std::shared_ptr<vl::Canvas>& canvas, double zoom) {
    delete view_;
    view_ = new CanvasView(holder_, &window());
    view_->setSynchronousDrawingForTesting(true);
    view_->setCanvas(canvas);
    view_->setTransform(QTransform::fromScale(zoom, zoom));
    view_->setGeometry(QRect(QPoint(0, 0), (QSizeF(view_->bounds()) * zoom).toSize()));
    view_->show();
    drain();
    ASSERT_EQ(view_->pendingTileCount(), 0);
  }

  std::shared_ptr<StrokeToolHolder> holder_;
  std::shared_ptr<platform::UndoManager> undo_;
  CanvasView* view_ = nullptr;
};

// Piece by piece against afresh, in the middle of a stroke (the stroke shown over a translucent
// layer in a blend mode) and after it, at whole and fractional zooms, across a tile boundary.
TEST_F(CanvasStrokeTest, PartialRedrawsMatchAFullRedraw) {
  for (const double zoom : {1.0, 3.0, 2.5}) {
    SCOPED_TRACE(zoom);
    auto canvas = vl::testing::threeLayerCanvas({300, 200});
    canvas->setUndoManager(undo_);
    auto pencil = std::make_shared<vl::PencilTool>();
    pencil->setLineThickness(5);
    pencil->setBlendsPixelsWhileDrawing(true);
    pencil->setColor({200, 40, 90, 160});
    holder_->tool = pencil;
    newView(canvas, zoom);
    ASSERT_TRUE(pencil->mouseDownAt({240, 20}, *canvas));
    vl::Point last{240, 20};
    auto drawTo = [&](vl::Point next) {
      pencil->mouseDraggedFrom(last, next, *canvas);
      last = next;
      drain();  // each sample's own redraw and repaint, nothing more
    };
    for (int i = 1; i <= 30; ++i) drawTo({240 + i, 20 + (i % 7) * 4});
    const QImage during = strokeShownPixels(view_);
    ASSERT_FALSE(during.isNull());
    newView(canvas, zoom);
    EXPECT_EQ(strokeShownPixels(view_), during) << "in the middle of the stroke";
    for (int i = 1; i <= 30; ++i) drawTo({270 - i * 2, 20 + i * 5});
    pencil->mouseUpAt(last, *canvas);
    drain();
    const QImage after = strokeShownPixels(view_);
    newView(canvas, zoom);
    EXPECT_EQ(strokeShownPixels(view_), after) << "after the stroke";
  }
}

// Noise layers, each different, half of their pixels opaque.
std::shared_ptr<vl::Canvas> strokeNoiseCanvas(vl::Size size, int layers) {
  std::vector<vl::Canvas::LayerRecord> records;
  std::uint32_t state = 12345;
  for (int i = 0; i < layers; ++i) {
    platform::Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4, 0);
    for (std::size_t p = 0; p < bytes.size(); p += 4) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 31) == 0) continue;
      bytes[p] = std::uint8_t(state >> 8), bytes[p + 1] = std::uint8_t(state >> 16), bytes[p + 2] = std::uint8_t(state >> 24);
      bytes[p + 3] = 255;
    }
    records.push_back({{"Layer", true, 100.0, 0}, vl::TileTable::fromImage(*vl::Image::create(size, std::move(bytes)))});
  }
  return vl::Canvas::initWithLayers(size, std::move(records), layers - 1);
}

class EditorStrokeTest : public testing::EditorFixture {
 protected:
  // The editor on a document of eight noise layers, at its first zoom (10), tiles on the
  // drawing threads.
  void SetUp() override {
    EditorFixture::SetUp();
    auto model = vl::CanvasDocumentModel::initWithExportInfo({}, vl::SlashyBackground::init(), nullptr,
                                                             vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                             strokeNoiseCanvas({512, 512}, 8));
    const auto bytes = vl::NSerializer::archivedDataWithCanvasModel(*model);
    ASSERT_TRUE(bytes.has_value());
    const auto path = dataRoot() / "Noise.vli";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    document_ = std::make_shared<VeltoDocument>(path);
    std::optional<bool> opened;
    document_->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(pumpUntil([&] { return opened.has_value(); }));
    presentEditor(std::make_shared<testing::ClosingDelegate>(), kWindowWidth, /*threadedDrawing=*/true);
    editor_->selectTool(ToolKind::Pencil, false);  // no panel over the canvas
    // The corner where four of the view's tiles meet in the middle: the stroke crosses them.
    auto* scroll = editor_->canvasViewController().scrollView();
    const double z = scroll->zoomScale();
    scroll->setContentOffset(QPointF(view()->pos()) + QPointF(256, 256) * z -
                             QPointF(scroll->viewport()->width(), scroll->viewport()->height()) / 2);
    settle();
  }
  CanvasView* view() { return editor_->canvasViewController().canvasView(); }
  // Every tile drawn and painted.
  void settle() {
    ASSERT_TRUE(pumpUntil([&] { return view()->pendingTileCount() == 0; }));
    drain();
  }
  void mouse(QEvent::Type type, vl::Point at) {
    const double z = editor_->canvasViewController().scrollView()->zoomScale();
    const QPointF local(at.x * z + z / 2, at.y * z + z / 2);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, view()->mapTo(view()->window(), local), view()->mapToGlobal(local), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view(), &event);
  }
  // The stroke's points: a zigzag through the canvas pixels in sight.
  std::vector<vl::Point> strokePoints() {
    const double z = editor_->canvasViewController().scrollView()->zoomScale();
    const QRect r = view()->visibleRegion().boundingRect();
    const int x0 = int(r.left() / z) + 4, y0 = int(r.top() / z) + 4, w = int(r.width() / z) - 8, h = int(r.height() / z) - 8;
    std::vector<vl::Point> points;
    for (int i = 0; i < 60; ++i) points.push_back({x0 + (i * 3) % w, y0 + (i * 7 + (i / 10) * 5) % h});
    return points;
  }
  // Draws the stroke; `slowly` lets every sample reach the screen before the next. Returns what
  // the screen shows before the release and after it.
  std::pair<QImage, QImage> draw(bool slowly) {
    const auto points = strokePoints();
    auto pencil = std::dynamic_pointer_cast<vl::PencilTool>(editor_->tools().at(ToolKind::Pencil));
    pencil->setLineThickness(3);
    pencil->setColor({250, 10, 200, 255});
    mouse(QEvent::MouseButtonPress, points.front());
    clock().advance(std::chrono::milliseconds(100));  // the drawing gesture's hold
    drain();
    for (std::size_t i = 1; i < points.size(); ++i) {
      mouse(QEvent::MouseMove, points[i]);
      if (slowly) settle();
    }
    settle();
    QImage during = strokeShownPixels(view());
    mouse(QEvent::MouseButtonRelease, points.back());
    settle();
    return {during, strokeShownPixels(view())};
  }
};

// The composite's bytes, for comparing canvases.
std::vector<std::uint8_t> compositeBytes(const vl::Canvas& canvas) {
  const auto image = canvas.createImageRep();
  return std::vector<std::uint8_t>(image->bytes(), image->bytes() + image->stride() * std::size_t(image->height()));
}

TEST_F(EditorStrokeTest, FastStrokeShowsWhatASlowOneShows) {
  const auto before = compositeBytes(*editor_->currentCanvas());
  const QImage untouched = strokeShownPixels(view());
  const auto [fastDuring, fastAfter] = draw(false);
  const auto fastCanvas = compositeBytes(*editor_->currentCanvas());
  ASSERT_NE(fastCanvas, before);
  ASSERT_NE(fastAfter, untouched);
  {
    // The threaded tiles against a new view that draws everything afresh.
    const QRect shown = view()->visibleRegion().boundingRect();
    const QImage threaded = view()->grab(shown).toImage();
    EXPECT_TRUE(threaded == testing::freshlyDrawn(*view(), editor_->currentTool(), shown)) << "the fast stroke";
  }
  editor_->undo();
  settle();
  ASSERT_EQ(compositeBytes(*editor_->currentCanvas()), before);
  EXPECT_EQ(strokeShownPixels(view()), untouched) << "the undone stroke";
  // Every sample reached the canvas: the same points given to the tool directly draw the same.
  {
    const auto points = strokePoints();
    auto& canvas = *editor_->currentCanvas();
    auto pencil = std::dynamic_pointer_cast<vl::PencilTool>(editor_->tools().at(ToolKind::Pencil));
    ASSERT_TRUE(pencil->mouseDownAt(points.front(), canvas));
    for (std::size_t i = 1; i < points.size(); ++i) pencil->mouseDraggedFrom(points[i - 1], points[i], canvas);
    pencil->mouseUpAt(points.back(), canvas);
    EXPECT_EQ(compositeBytes(canvas), fastCanvas) << "a sample was lost";
    editor_->undo();
    settle();
  }
  const auto [slowDuring, slowAfter] = draw(true);
  EXPECT_EQ(compositeBytes(*editor_->currentCanvas()), fastCanvas);
  EXPECT_EQ(fastDuring, slowDuring) << "the stroke in progress";
  EXPECT_EQ(fastAfter, slowAfter) << "the stroke committed";
}

}  // namespace
}  // namespace velto
