// The editor as a person uses it, driven offscreen through the editor's end-to-end fixture: a real
// document opened from its file, the real canvas controller and view on the drawing threads, Qt
// events. Each figure is a median and a 99th percentile over at least kMinSamples samples
// (VELTO_BENCH_SAMPLES raises or lowers the count), reported as counters in milliseconds. A paint
// counts from when it has returned (a marker posted as it starts is delivered after it).
// editor_benchmark_runs.py beside this file takes the median of several runs.
//
// Canvases: 4096² with 8 visible layers of noise (every layer different, half of the pixels
// opaque, the top layer active) and 512² with 1 such layer; the canvas area is 1440 × 900.
//
// BM_SampleToScreen: a pencil stroke of thickness 1 or 16 at zoom 1, 10 or 40; from a mouse-move
//   event to the end of the paint that put the sample's new pixels into the window's backing
//   store (read back there). Strokes snake across the visible part; each stroke has a colour of
//   its own, so the pixel watched changes only when this sample shows ("early" counts samples
//   whose pixel showed before the event: none, or the figure is wrong). Aim: median ≤ 8 ms,
//   p99 ≤ 16 ms.
// BM_Pan: a scroll of 100 points at zoom 1 and 10, to the end of the last paint once every tile
//   in sight is drawn. Aim ≤ 16 ms.
// BM_Repaint: one full repaint of the canvas view with every tile drawn (what a scroll costs the
//   main thread at least).
// BM_ZoomStep: a whole-number zoom step as a wheel or pinch ends it (the new zoom, then the end of
//   the zoom), to the end of the first complete paint, about zoom 2 and zoom 10. Aim ≤ 33 ms.
// BM_Open: a 2048² document of 8 layers opened as the browser opens one (the file read, the
//   editor made and presented), to the end of the first complete paint of the canvas ("read":
//   until the document is loaded; "main_turn": the longest single turn of the main loop
//   meanwhile, "main_turn_cpu" its processor time). Aims: 300 ms wall, 100 ms a turn.
//   BM_OpenStages splits the read: the file into memory, then its unarchiving.
// BM_ToolSwitch: selectTool with its panel shown ("call"), and until it is painted ("painted").
//   Aim ≤ 2 ms.
// BM_FilmStripReload: the strip's reload with 100 frames of 256² (8 layers each), until it is
//   painted: frames unchanged since shown (anew:0) or every thumbnail made anew (anew:1).
//   Aim ≤ 30 ms.
// BM_FilterSlider: a filter panel slider move on a 1024² layer to the end of the paint of the
//   preview ("preview_ready": until the preview is computed). Aim ≤ 50 ms.
// BM_Save: the saves of an open 2048² or 4096² × 8 document. The autosave: a stroke drawn in
//   the editor, then the autosave delay passed while a second stroke goes on, one mouse move a
//   turn, until the file is written ("autosave_turn": the longest turn of the main loop meanwhile,
//   what the person drawing feels; "autosave_turn_cpu": the most processor time the main thread
//   spent in one turn meanwhile; "stroke_turn": the longest turn of the same stroke just before,
//   with no save running, for as long as the last autosave took; "autosave_written": until the change count is clear). The
//   closing save of an open document with one change ("close_call": the close call itself;
//   "close_turn": the longest turn until it completes; "close_done": until it completes). Every
//   sample is a whole save: kSaveSamples of them.
// BM_Memory: peak resident memory after opening the 4096² × 8 document and after a 1,000-sample
//   stroke, against the layers' raw bytes (8 × 64 MiB). Aim ≤ 2.5 ×. Run it alone
//   (--benchmark_filter=Memory) so that no earlier benchmark's peak counts.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSlider>
#include <QTimer>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation/film_strip_view_controller.h"
#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/filter_control_view.h"
#include "editor/project_view_controller.h"
#include "editor/testing/editor_fixture.h"
#include "layers/layers_view_controller.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "documents/document_model.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/tile.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/stroke_geometry.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMinSamples = 200;
constexpr QSize kViewSize{1440, 900};  // the canvas area, in points
constexpr double kStuckMs = 2000;      // a sample not shown by then is counted at this and reported

int sampleCount() {
  const char* text = std::getenv("VELTO_BENCH_SAMPLES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : kMinSamples;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = p * double(values.size() - 1);
  const auto low = std::size_t(std::floor(rank));
  const auto high = std::min(values.size() - 1, low + 1);
  return values[low] + (values[high] - values[low]) * (rank - double(low));
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  state.counters[name + "_median_ms"] = percentile(ms, 0.5);
  state.counters[name + "_p99_ms"] = percentile(ms, 0.99);
  state.counters[name + "_max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters[name + "_samples"] = double(ms.size());
}

// ---- documents ------------------------------------------------------------------------------

// One layer of noise: every pixel a random colour, half of them opaque and the rest transparent.
vl::TileTablePtr noiseTiles(vl::Size size, std::uint32_t seed) {
  std::vector<vl::TilePtr> tiles;
  const std::int32_t columns = vl::TileTable::tilesAcross(size.width), rows = vl::TileTable::tilesAcross(size.height);
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::int32_t i = 0; i < columns * rows; ++i) {
    auto tile = std::make_shared<vl::Tile>();
    for (std::size_t p = 0; p < vl::Tile::kBytes; p += 4) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      if ((state >> 40) & 1) {
        tile->bytes[p] = std::uint8_t(state), tile->bytes[p + 1] = std::uint8_t(state >> 8);
        tile->bytes[p + 2] = std::uint8_t(state >> 16), tile->bytes[p + 3] = 255;
      }
    }
    tiles.push_back(std::move(tile));
  }
  return vl::TileTable::fromTiles(size, std::move(tiles));
}

std::shared_ptr<vl::Canvas> noiseCanvas(vl::Size size, int layers, std::uint32_t seed = 1) {
  std::vector<vl::Canvas::LayerRecord> records;
  for (int i = 0; i < layers; ++i) {
    records.push_back({{"Layer " + std::to_string(i + 1), true, 100.0, 0}, noiseTiles(size, seed * 131 + std::uint32_t(i))});
  }
  return vl::Canvas::initWithLayers(size, std::move(records), layers - 1);
}

enum class Kind { large, small, open, filter, film };

// The document of a benchmark whose first argument is the canvas side: 4096 or 512.
Kind largeOrSmall(const benchmark::State& state) { return state.range(0) == 4096 ? Kind::large : Kind::small; }

struct DocumentSpec {
  const char* name;
  bool animation;
};

DocumentSpec spec(Kind kind) {
  switch (kind) {
    case Kind::large: return {"Large", false};
    case Kind::small: return {"Small", false};
    case Kind::open: return {"Open", false};
    case Kind::filter: return {"Filter", false};
    case Kind::film: return {"Film", true};
  }
  return {"", false};
}

std::optional<platform::Data> documentBytes(Kind kind) {
  const auto backgrounds = [] { return vl::SlashyBackground::init(); };
  auto image = [&](vl::Size size, int layers) {
    return vl::NSerializer::archivedDataWithCanvasModel(*vl::CanvasDocumentModel::initWithExportInfo(
        {}, backgrounds(), nullptr, vl::MonotoneBackground::init(), nullptr, vl::Grid{}, noiseCanvas(size, layers)));
  };
  switch (kind) {
    case Kind::large: return image({4096, 4096}, 8);
    case Kind::small: return image({512, 512}, 1);
    case Kind::open: return image({2048, 2048}, 8);
    case Kind::filter: return image({1024, 1024}, 1);
    case Kind::film: {
      std::vector<std::shared_ptr<vl::Cel>> frames;
      for (int i = 0; i < 100; ++i) frames.push_back(vl::Cel::initWithCanvas(noiseCanvas({256, 256}, 8, std::uint32_t(i + 7)), 0.1));
      return vl::NSerializer::archivedDataWithAnimationModel(*vl::AnimationDocumentModel::initWithExportInfo(
          {}, backgrounds(), nullptr, vl::MonotoneBackground::init(), nullptr, vl::Grid{},
          vl::Animation::initWithFrames(frames)));
    }
  }
  return std::nullopt;
}

// The documents, each written once per process into a folder of its own, by a child process so
// that making them leaves nothing in this process's memory.
platform::testing::TempFolder& documentFolder() {
  static auto* folder = new platform::testing::TempFolder();
  return *folder;
}

fs::path documentFile(Kind kind) {
  platform::testing::TempFolder& folder = documentFolder();
  static std::map<Kind, fs::path> made;
  if (auto found = made.find(kind); found != made.end()) return found->second;
  const DocumentSpec s = spec(kind);
  const fs::path path = folder / (std::string(s.name) + (s.animation ? ".vla" : ".vli"));
  const pid_t child = ::fork();
  if (child == 0) {
    auto bytes = documentBytes(kind);
    std::ofstream out(path, std::ios::binary);
    if (bytes) out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    out.close();
    ::_exit(bytes && out ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  made[kind] = path;
  return path;
}

// ---- the editor -----------------------------------------------------------------------------

class NoDelegate : public ProjectViewControllerDelegate {
 public:
  void documentDidClose(std::shared_ptr<VeltoDocument>, bool) override {}
};

// Turns the event loop and notes when each paint of the watched view has returned: at a paint's
// start it posts itself a marker, which the loop delivers once the window's repaint is over (and
// before whatever the drawing threads posted after it).
class Loop {
 public:
  explicit Loop(QWidget* watched) : spy_(std::make_unique<PaintSpy>(watched)) {}

  // One turn; true when the view painted in it.
  bool turn() {
    spy_->painted = false;
    QCoreApplication::sendPostedEvents();
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->processEvents(QEventLoop::AllEvents);
    return spy_->painted;
  }
  // A paint began whose end was not seen yet.
  bool painting() const { return spy_->markers > 0; }
  Clock::time_point lastPaintEnd() const { return spy_->paintEnd; }
  int paints() const { return spy_->paints; }
  // Called at the end of each paint.
  void setPaintEnded(std::function<void()> ended) { spy_->ended = std::move(ended); }

 private:
  class PaintSpy : public QObject {
   public:
    explicit PaintSpy(QWidget* watched) : watched_(watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
      if (object == watched_ && event->type() == QEvent::Paint) {
        ++paints;
        painted = true;
        ++markers;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
      }
      return false;
    }
    bool event(QEvent* event) override {
      if (event->type() != QEvent::User) return QObject::event(event);
      --markers;
      paintEnd = Clock::now();
      if (ended) ended();
      return true;
    }
    bool painted = false;
    int paints = 0;
    int markers = 0;
    Clock::time_point paintEnd;
    std::function<void()> ended;

   private:
    QWidget* watched_;
  };
  std::unique_ptr<PaintSpy> spy_;
};

// A session: the fixture set up, one document opened from its file and shown in the editor, the
// canvas area 1440 × 900, the tiles drawn on the drawing threads, and the layer list's thumbnails
// that the open asked for drawn on their queue: a sample shares the processor with none of that
// (a 4096² document's take over a second of it).
class Session : public testing::EditorFixture {
 public:
  explicit Session(Kind kind) : kind_(kind) {
    SetUp();
    platform::log::setSink(platform::log::Stream::out, [](const platform::log::Line&) {});
    const fs::path file = dataRoot() / documentFile(kind).filename();
    fs::copy_file(documentFile(kind), file);
    document_ = openFile(file);
    presentEditor(std::make_shared<NoDelegate>(), kWindowWidth, /*threadedDrawing=*/true);
    fitView();
    loop_ = std::make_unique<Loop>(canvasView());
    settle();
    editor_->layersViewController().thumbnailQueue().sync([] {});
    settle();
  }
  ~Session() override {
    loop_.reset();
    // What the benchmark drew is not saved.
    if (document_) document_->updateChangeCount(platform::Document::ChangeKind::cleared);
    TearDown();
  }
  void TestBody() override {}

  Kind kind() const { return kind_; }
  fs::path dataFolder() const { return dataRoot(); }
  ProjectViewController& editor() { return *editor_; }
  CanvasViewController& controller() { return editor_->canvasViewController(); }
  CanvasView* canvasView() { return controller().canvasView(); }
  ui::CenteringScrollView* scroll() { return controller().scrollView(); }
  ui::Window& mainWindow() { return window(); }
  std::shared_ptr<VeltoDocument> document() { return document_; }
  Loop& loop() { return *loop_; }
  void advance(std::chrono::milliseconds ms) { clock().advance(ms); }
  // The editor's navigation controller as the window's root again.
  void restoreRoot() {
    window().setRootViewController(navigation_);
    fitView();
    settle();
  }

  // Opens the file as the browser does and waits for the load.
  std::shared_ptr<VeltoDocument> openFile(const fs::path& file) {
    auto document = std::make_shared<VeltoDocument>(file);
    bool opened = false;
    document->open([&](bool) { opened = true; });
    while (!opened) drain();
    return document;
  }

  // The window grown so that the scroll view's viewport is kViewSize.
  void fitView() {
    drain();
    const QSize now = scroll()->viewport()->size();
    window().resize(window().size() + (kViewSize - now));
    drain();
  }

  // Turns the loop until every tile is drawn and nothing more is painted; returns when the last
  // paint ended, measured from `start`.
  double settle(Clock::time_point start = Clock::now()) {
    double last = 0;
    int quiet = 0;
    while (quiet < 3) {
      const bool painted = loop_->turn();
      if (!loop_->painting() && loop_->lastPaintEnd() > start) {
        last = std::chrono::duration<double, std::milli>(loop_->lastPaintEnd() - start).count();
      }
      quiet = canvasView()->pendingTileCount() == 0 && !painted && !loop_->painting() ? quiet + 1 : 0;
    }
    return last;
  }

  // Zoom and offset through the scroll view's public calls; the offset puts canvas point
  // `centre` in the middle of the view.
  void show(double zoom, QPointF centre) {
    scroll()->setZoomScale(zoom);
    lookAt(centre);
    settle();
  }
  // show() with the middle of the canvas in the middle of the view.
  void showMiddle(double zoom) {
    const vl::Size size = canvasView()->canvas()->size();
    show(zoom, QPointF(size.width / 2.0, size.height / 2.0));
  }
  void lookAt(QPointF centre) {
    const QPointF origin = canvasView()->pos();  // the view in the scroll view's content
    scroll()->setContentOffset(origin + centre * scroll()->zoomScale() -
                               QPointF(kViewSize.width() / 2.0, kViewSize.height() / 2.0));
  }
  // The canvas pixels in sight.
  QRect visibleCanvasRect() {
    const double z = scroll()->zoomScale();
    const QRect r = canvasView()->visibleRegion().boundingRect();
    return QRect(QPoint(int(std::ceil(r.left() / z)), int(std::ceil(r.top() / z))),
                 QPoint(int(std::floor((r.right() + 1) / z)) - 1, int(std::floor((r.bottom() + 1) / z)) - 1));
  }

  // The window's backing store, where paints land.
  QImage* backingStore() {
    QBackingStore* store = window().backingStore();
    if (store == nullptr || store->paintDevice() == nullptr || store->paintDevice()->devType() != QInternal::Image) {
      return nullptr;
    }
    return static_cast<QImage*>(store->paintDevice());
  }
  QPoint windowPoint(vl::Point canvasPoint) {
    const double z = scroll()->zoomScale();
    return canvasView()->mapTo(&window(), QPoint(int(canvasPoint.x * z + z / 2), int(canvasPoint.y * z + z / 2)));
  }

  void mouse(QEvent::Type type, vl::Point canvasPoint) {
    const double z = scroll()->zoomScale();
    const QPointF local(canvasPoint.x * z + z / 2, canvasPoint.y * z + z / 2);
    const QPointF global = canvasView()->mapToGlobal(local);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, canvasView()->mapTo(&window(), local), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvasView(), &event);
  }

 private:
  Kind kind_;
  std::unique_ptr<Loop> loop_;
};

// One session at a time, kept across the benchmarks that use the same document.
std::unique_ptr<Session>& currentSession() {
  static std::unique_ptr<Session> current;
  return current;
}

Session& session(Kind kind) {
  auto& current = currentSession();
  if (!current || current->kind() != kind) {
    current.reset();
    current = std::make_unique<Session>(kind);
  }
  // At exit the files go and the process ends at once: the editor is not torn down, since Qt's
  // own statics may already be gone by then. Registered late, so it runs before them.
  static bool cleanup = [] {
    std::atexit([] {
      std::fflush(nullptr);
      std::error_code ec;
      if (currentSession()) fs::remove_all(currentSession()->dataFolder(), ec);
      fs::remove_all(documentFolder().path(), ec);
      ::_exit(0);
    });
    return true;
  }();
  (void)cleanup;
  return *current;
}

std::shared_ptr<vl::PencilTool> pencil(Session& s, std::int32_t thickness) {
  s.editor().selectTool(ToolKind::Pencil, false);
  auto tool = std::dynamic_pointer_cast<vl::PencilTool>(s.editor().tools().at(ToolKind::Pencil));
  tool->setLineThickness(thickness);
  s.settle();
  return tool;
}

// A colour of its own for stroke `n`, opaque; none of them is used twice.
vl::Color strokeColor(int n) {
  return vl::Color{std::uint8_t(37 * n + 11), std::uint8_t(255 - (n & 0x3f)), std::uint8_t(97 + ((n >> 6) & 0x7f)), 255};
}

// The points of a stroke snaking through `area` by `step` along rows `pitch` apart.
std::vector<vl::Point> snake(QRect area, int step, int pitch, int count) {
  std::vector<vl::Point> points;
  int y = area.top();
  bool right = true;
  int x = area.left();
  while (int(points.size()) < count && y <= area.bottom()) {
    points.push_back({x, y});
    const int next = right ? x + step : x - step;
    if (next > area.right() || next < area.left()) {
      y += pitch;
      right = !right;
    } else {
      x = next;
    }
  }
  return points;
}

struct StrokeResult {
  std::vector<double> ms;
  int stuck = 0;
  int early = 0;
};

// Draws strokes until `samples` moves were timed, each from its event to the turn that painted
// its first new pixel into the backing store.
StrokeResult timeStrokes(Session& s, int zoom, std::int32_t thickness, int samples) {
  auto tool = pencil(s, thickness);
  const vl::Size size = s.canvasView()->canvas()->size();
  s.showMiddle(zoom);
  const QRect visible = s.visibleCanvasRect();
  const int margin = thickness / 2 + 2;
  const QRect area = visible.adjusted(margin, margin, -margin, -margin);
  const int step = std::max(1, 4 / zoom);
  const int pitch = thickness + 2;
  StrokeResult result;
  static int strokes = 0;
  while (int(result.ms.size()) < samples) {
    const vl::Color color = strokeColor(++strokes);
    tool->setColor(color);
    const auto points = snake(area, step, pitch, std::min(samples - int(result.ms.size()) + 1, 400));
    if (points.size() < 2) break;
    vl::stroke::CoverageMask mask(size);
    for (const auto& span : vl::stroke::clip(vl::stroke::thickLine(points[0], points[0], thickness), size, nullptr)) {
      mask.add(span, nullptr);
    }
    s.mouse(QEvent::MouseButtonPress, points[0]);
    s.advance(std::chrono::milliseconds(100));  // the drawing gesture's hold
    s.settle();
    for (std::size_t i = 1; i < points.size(); ++i) {
      std::vector<vl::stroke::Span> fresh;
      for (const auto& span : vl::stroke::clip(vl::stroke::thickLine(points[i - 1], points[i], thickness), size, nullptr)) {
        mask.add(span, &fresh);
      }
      const auto start = Clock::now();
      s.mouse(QEvent::MouseMove, points[i]);
      if (fresh.empty()) continue;  // nothing new to watch for
      // The newest pixel of the sample: the middle of its last new run.
      const vl::stroke::Span& last = fresh.back();
      const QPoint at = s.windowPoint({(last.x0 + last.x1 - 1) / 2, last.y});
      const QRgb expected = qRgb(color.r, color.g, color.b);
      auto shown = [&] {
        QImage* store = s.backingStore();
        return store != nullptr && store->rect().contains(at) && (store->pixel(at) & 0xffffff) == (expected & 0xffffff);
      };
      if (shown()) ++result.early;  // would mean the watched pixel was not new
      // Checked as each paint of the view returns.
      double elapsed = 0;
      s.loop().setPaintEnded([&] {
        if (elapsed == 0 && shown()) elapsed = msSince(start);
      });
      while (elapsed == 0) {
        s.loop().turn();
        if (elapsed == 0 && msSince(start) > kStuckMs) {
          elapsed = kStuckMs;
          ++result.stuck;
        }
      }
      s.loop().setPaintEnded({});
      result.ms.push_back(elapsed);
    }
    s.mouse(QEvent::MouseButtonRelease, points.back());
    s.settle();
    s.document()->updateChangeCount(platform::Document::ChangeKind::cleared);  // no autosave meanwhile
  }
  return result;
}

void BM_SampleToScreen(benchmark::State& state) {
  const Kind kind = largeOrSmall(state);
  const int zoom = int(state.range(1));
  const auto thickness = std::int32_t(state.range(2));
  for (auto _ : state) {
    Session& s = session(kind);
    const StrokeResult result = timeStrokes(s, zoom, thickness, sampleCount());
    report(state, "sample", result.ms);
    state.counters["stuck"] = result.stuck;
    state.counters["early"] = result.early;
  }
}
BENCHMARK(BM_SampleToScreen)
    ->ArgNames({"side", "zoom", "thickness"})
    ->ArgsProduct({{4096, 512}, {1, 10, 40}, {1, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Pan(benchmark::State& state) {
  const Kind kind = largeOrSmall(state);
  const double zoom = double(state.range(1));
  for (auto _ : state) {
    Session& s = session(kind);
    pencil(s, 1);
    const vl::Size size = s.canvasView()->canvas()->size();
    s.showMiddle(zoom);
    std::vector<double> ms;
    // Back and forth along a row, 100 points a step, turning where the canvas ends.
    double direction = 1;
    const double reach = std::max(0.0, size.width * zoom - kViewSize.width());
    while (int(ms.size()) < sampleCount()) {
      QPointF offset = s.scroll()->contentOffset();
      if (reach < 100) {
        direction = -direction;  // too small to scroll: still a move of 100 each time
      } else if (offset.x() + direction * 100 > reach || offset.x() + direction * 100 < 0) {
        direction = -direction;
      }
      const auto start = Clock::now();
      s.scroll()->setContentOffset(offset + QPointF(direction * 100, 0));
      ms.push_back(s.settle(start));
    }
    report(state, "pan", ms);
  }
}
BENCHMARK(BM_Pan)
    ->ArgNames({"side", "zoom"})
    ->Args({4096, 1})
    ->Args({4096, 10})
    ->Args({512, 10})  // at zoom 1 the small canvas fits in the view: nothing scrolls
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One full repaint of the view, everything drawn already: what a scroll or a zoom costs the main
// thread at least.
void BM_Repaint(benchmark::State& state) {
  const Kind kind = largeOrSmall(state);
  const double zoom = double(state.range(1));
  for (auto _ : state) {
    Session& s = session(kind);
    pencil(s, 1);
    s.showMiddle(zoom);
    std::vector<double> ms;
    while (int(ms.size()) < sampleCount()) {
      const auto start = Clock::now();
      s.canvasView()->update();
      for (int turns = 0; !s.loop().turn() && turns < 100000; ++turns) {
      }
      ms.push_back(msSince(start));
    }
    report(state, "repaint", ms);
  }
}
BENCHMARK(BM_Repaint)
    ->ArgNames({"side", "zoom"})
    ->Args({4096, 1})
    ->Args({4096, 10})
    ->Args({4096, 40})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ZoomStep(benchmark::State& state) {
  const Kind kind = largeOrSmall(state);
  const int around = int(state.range(1));
  for (auto _ : state) {
    Session& s = session(kind);
    pencil(s, 1);
    s.showMiddle(around);
    std::vector<double> ms;
    const int cycle[] = {around + 1, around, around - 1 >= 1 ? around - 1 : around + 2, around};
    int i = 0;
    while (int(ms.size()) < sampleCount()) {
      const double next = cycle[i++ % 4];
      const auto start = Clock::now();
      s.scroll()->setZoomScale(next);
      s.controller().didEndZooming(*s.scroll(), s.canvasView(), next);
      ms.push_back(s.settle(start));
    }
    report(state, "zoom", ms);
  }
}
BENCHMARK(BM_ZoomStep)
    ->ArgNames({"side", "around"})
    ->ArgsProduct({{4096, 512}, {2, 10}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The calling thread's processor time.
double threadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A zero timer fires at every turn of the main loop: the longest gap between two firings is the
// longest the main thread was held in one turn.
class TurnWatch {
 public:
  TurnWatch() {
    QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    longest_ = longestCpu_ = 0;
    last_ = Clock::now();
    lastCpu_ = threadCpuMs();
    ticker_.start(0);
  }
  void stop() {
    tick();
    ticker_.stop();
  }
  double longest() const { return longest_; }
  double longestCpu() const { return longestCpu_; }

 private:
  void tick() {
    const auto now = Clock::now();
    const double cpu = threadCpuMs();
    longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
    longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
    last_ = now;
    lastCpu_ = cpu;
  }
  QTimer ticker_;
  Clock::time_point last_;
  double lastCpu_ = 0;
  double longest_ = 0;
  double longestCpu_ = 0;
};

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    // A small document's editor as the starting point; the benchmark's own editor replaces it.
    Session& s = session(Kind::small);
    const fs::path file = s.document()->fileURL().parent_path() / documentFile(Kind::open).filename();
    if (!fs::exists(file)) fs::copy_file(documentFile(Kind::open), file);
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    navigation->setNavigationBarHidden(true);
    std::vector<double> wall, turns, turnsCpu, read, firstPaint;
    TurnWatch watch;
    s.mainWindow().setRootViewController(navigation);
    ui::testing::drain();
    auto delegate = std::make_shared<NoDelegate>();
    while (int(wall.size()) < sampleCount()) {
      watch.start();
      const auto start = Clock::now();
      auto document = std::make_shared<VeltoDocument>(file);
      bool opened = false;
      document->open([&](bool ok) { opened = ok; });
      while (!opened) ui::testing::drain();
      read.push_back(msSince(start));
      auto editor = ProjectViewController::create(document, delegate);
      auto presented = std::make_shared<ui::NavigationController>(editor);
      presented->setNavigationBarHidden(true);
      presented->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
      navigation->present(presented, true);
      CanvasView* view = editor->canvasViewController().canvasView();
      Loop loop(view);
      double last = 0;
      int quiet = 0;
      bool shown = false;
      while (!shown || quiet < 3) {
        const bool painted = loop.turn();
        const bool ended = loop.paints() > 0 && !loop.painting();
        if (ended) last = std::chrono::duration<double, std::milli>(loop.lastPaintEnd() - start).count();
        if (!shown && editor->hasAppeared() && ended) {
          firstPaint.push_back(last);
          shown = true;
        }
        quiet = shown && view->pendingTileCount() == 0 && !painted && !loop.painting() ? quiet + 1 : 0;
      }
      watch.stop();
      wall.push_back(last);
      turns.push_back(watch.longest());
      turnsCpu.push_back(watch.longestCpu());
      navigation->dismiss(false);
      editor.reset();
      presented.reset();
      bool closed = false;
      document->close([&](bool) { closed = true; });
      while (!closed) ui::testing::drain();
      ui::testing::drain();
    }
    s.restoreRoot();
    report(state, "open", wall);
    report(state, "read", read);
    report(state, "first_paint", firstPaint);
    report(state, "main_turn", turns);
    report(state, "main_turn_cpu", turnsCpu);
  }
}
BENCHMARK(BM_Open)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the open's time goes: the file read, the unarchiving (both on the document's file queue).
void BM_OpenStages(benchmark::State& state) {
  const fs::path file = documentFile(Kind::open);
  std::vector<double> read, decode;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      auto bytes = platform::FileManager::defaultManager().readFile(file, platform::Document::kMaxFileBytes);
      read.push_back(msSince(start));
      start = Clock::now();
      auto model = readDocumentModel(*bytes, "com.Velto.vlim", nullptr);
      decode.push_back(msSince(start));
    }
  }
  report(state, "read_file", read);
  report(state, "decode", decode);
}
BENCHMARK(BM_OpenStages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolSwitch(benchmark::State& state) {
  for (auto _ : state) {
    Session& s = session(Kind::large);
    s.show(10, QPointF(2048, 2048));
    const ToolKind kinds[] = {ToolKind::Pencil, ToolKind::Eraser, ToolKind::Rectangle, ToolKind::FloodFill,
                              ToolKind::Ellipse, ToolKind::Eyedropper, ToolKind::Line, ToolKind::Lighten};
    // Every tool once first: each is made on its first selection.
    for (ToolKind kind : kinds) {
      s.editor().selectTool(kind, true);
      s.settle();
    }
    std::vector<double> call, painted;
    int i = 0;
    while (int(call.size()) < sampleCount()) {
      const ToolKind kind = kinds[i++ % std::size(kinds)];
      const auto start = Clock::now();
      s.editor().selectTool(kind, true);
      call.push_back(msSince(start));
      ui::testing::drain();
      painted.push_back(msSince(start));
      s.settle();
    }
    report(state, "call", call);
    report(state, "painted", painted);
  }
}
BENCHMARK(BM_ToolSwitch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: frames unchanged since they were last shown (the drawer opened again); arg 1: every
// thumbnail made anew (the strip given its animation again, as after the document was reverted).
void BM_FilmStripReload(benchmark::State& state) {
  const bool anew = state.range(0) != 0;
  for (auto _ : state) {
    Session& s = session(Kind::film);
    if (s.editor().filmStripHidden()) s.editor().toggleFilmStrip();
    s.advance(std::chrono::seconds(1));  // the drawer's spring
    s.settle();
    FilmStripViewController& strip = s.editor().filmStripViewController();
    std::vector<double> ms;
    const int composited = strip.compositedCount();
    while (int(ms.size()) < sampleCount()) {
      const auto start = Clock::now();
      if (anew) {
        strip.setAnimation(strip.animation());
      } else {
        strip.collectionView()->reloadData();
      }
      ui::testing::drain();
      ms.push_back(msSince(start));
    }
    report(state, "reload", ms);
    state.counters["frames_in_sight"] = double(strip.collectionView()->indexPathsForVisibleItems().size());
    state.counters["composited_per_reload"] = double(strip.compositedCount() - composited) / double(ms.size());
  }
}
BENCHMARK(BM_FilmStripReload)->ArgName("anew")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterSlider(benchmark::State& state) {
  for (auto _ : state) {
    Session& s = session(Kind::filter);
    s.show(1, QPointF(512, 512));
    auto canvas = s.editor().currentCanvas();
    s.editor().showFilterPanel(vl::ImageFilter::colorControlsFilter(), "color", canvas);
    s.settle();
    auto host = s.editor().filterPanelHost();
    if (!host) {
      state.SkipWithError("no filter panel");
      return;
    }
    QSlider* slider = host->view()->findChild<QSlider*>();
    int previews = 0;
    Clock::time_point previewAt;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        vl::CanvasTempChangedNotificationName, canvas.get(), [&](const platform::Notification&) {
          ++previews;
          previewAt = Clock::now();
        });
    std::vector<double> computed;
    std::vector<double> ms;
    int position = slider->value();
    while (int(ms.size()) < sampleCount()) {
      position = (position + 37) % (slider->maximum() + 1);
      const int before = previews;
      const auto start = Clock::now();
      slider->setValue(position);
      // The preview arrived, its tiles were drawn and painted.
      double last = 0;
      int quiet = 0;
      while (previews == before || quiet < 3) {
        const bool painted = s.loop().turn();
        if (previews != before && !s.loop().painting() && s.loop().lastPaintEnd() > start) {
          last = std::chrono::duration<double, std::milli>(s.loop().lastPaintEnd() - start).count();
        }
        quiet = previews != before && s.canvasView()->pendingTileCount() == 0 && !painted && !s.loop().painting()
                    ? quiet + 1
                    : 0;
      }
      ms.push_back(last);
      computed.push_back(std::chrono::duration<double, std::milli>(previewAt - start).count());
    }
    report(state, "preview_ready", computed);
    token.remove();
    s.editor().dismiss(false);
    s.settle();
    report(state, "slider", ms);
  }
}
BENCHMARK(BM_FilterSlider)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSaveSamples = 5;

void BM_Save(benchmark::State& state) {
  const Kind kind = state.range(0) == 4096 ? Kind::large : Kind::open;
  for (auto _ : state) {
    Session& s = session(kind);
    auto tool = pencil(s, 1);
    s.showMiddle(10);
    const QRect area = s.visibleCanvasRect().adjusted(4, 4, -4, -4);
    const auto points = snake(area, 1, 3, 4000);
    std::vector<double> turn, turnCpu, strokeTurn, written;
    TurnWatch watch;
    static int strokes = 0;
    std::size_t next = 0;
    const auto move = [&] {
      s.mouse(QEvent::MouseMove, points[next++ % points.size()]);
    };
    while (int(turn.size()) < kSaveSamples) {
      // One stroke: a change, and the autosave delay starts.
      tool->setColor(strokeColor(++strokes));
      s.mouse(QEvent::MouseButtonPress, points[next % points.size()]);
      s.advance(std::chrono::milliseconds(100));  // the drawing gesture's hold
      for (int i = 0; i < 20; ++i) move();
      s.mouse(QEvent::MouseButtonRelease, points[next % points.size()]);
      s.settle();
      if (!s.document()->hasUnsavedChanges()) {
        state.SkipWithError("the stroke made no change");
        return;
      }
      // The next stroke goes on while the autosave runs.
      tool->setColor(strokeColor(++strokes));
      s.mouse(QEvent::MouseButtonPress, points[next % points.size()]);
      s.advance(std::chrono::milliseconds(100));
      s.settle();
      // The same stroke with no save running, as long as the last autosave took: what its own
      // turns take, a stroke's later turns costing more on a large canvas.
      const double drawingMs = written.empty() ? 2000 : written.back();
      watch.start();
      for (const auto drawing = Clock::now(); msSince(drawing) < drawingMs;) {
        move();
        s.loop().turn();
      }
      watch.stop();
      strokeTurn.push_back(watch.longest());
      watch.start();
      const auto start = Clock::now();
      s.advance(std::chrono::duration_cast<std::chrono::milliseconds>(platform::Document::kAutosaveDelay));
      while (s.document()->hasUnsavedChanges()) {
        move();
        s.loop().turn();
        if (msSince(start) > 60'000) {
          state.SkipWithError("the autosave did not finish");
          return;
        }
      }
      written.push_back(msSince(start));
      watch.stop();
      turn.push_back(watch.longest());
      turnCpu.push_back(watch.longestCpu());
      s.mouse(QEvent::MouseButtonRelease, points[next % points.size()]);
      s.settle();
      s.document()->updateChangeCount(platform::Document::ChangeKind::cleared);  // one autosave a sample
    }
    report(state, "autosave_turn", turn);
    report(state, "autosave_turn_cpu", turnCpu);
    report(state, "stroke_turn", strokeTurn);
    report(state, "autosave_written", written);

    // The closing save, of a document of the same file opened beside the editor's.
    std::vector<double> call, closeTurn, done;
    const fs::path file = s.dataFolder() / ("Closing " + documentFile(kind).filename().string());
    for (int i = 0; i < kSaveSamples; ++i) {
      fs::copy_file(documentFile(kind), file, fs::copy_options::overwrite_existing);
      auto document = std::make_shared<VeltoDocument>(file);
      bool opened = false;
      document->open([&](bool) { opened = true; });
      while (!opened) ui::testing::drain();
      auto model = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*document->model());
      model->canvas()->layers()[0]->setOpacity(50 + i);
      ui::testing::drain();  // the event ends: the undo step counts
      if (!document->hasUnsavedChanges()) {
        state.SkipWithError("the edit made no change");
        return;
      }
      watch.start();
      const auto start = Clock::now();
      std::optional<bool> closed;
      document->close([&](bool ok) { closed = ok; });
      call.push_back(msSince(start));
      while (!closed) s.loop().turn();
      done.push_back(msSince(start));
      watch.stop();
      closeTurn.push_back(watch.longest());
      if (!*closed) {
        state.SkipWithError("the closing save failed");
        return;
      }
    }
    fs::remove(file);
    report(state, "close_call", call);
    report(state, "close_turn", closeTurn);
    report(state, "close_done", done);
  }
}
BENCHMARK(BM_Save)->ArgName("side")->Arg(2048)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident and peak resident memory of the process, in MiB.
std::pair<double, double> residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

void BM_Memory(benchmark::State& state) {
  constexpr double kRawMiB = 8 * 64;
  for (auto _ : state) {
    documentFile(Kind::large);
    currentSession().reset();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const double before = residentMiB().first;
    Session& s = session(Kind::large);
    const auto opened = residentMiB();
    auto tool = pencil(s, 16);
    s.show(1, QPointF(2048, 2048));
    const QRect area = s.visibleCanvasRect().adjusted(20, 20, -20, -20);
    const auto points = snake(area, 4, 18, 1001);
    tool->setColor(strokeColor(9999));
    s.mouse(QEvent::MouseButtonPress, points[0]);
    s.advance(std::chrono::milliseconds(100));
    for (std::size_t i = 1; i < points.size(); ++i) {
      s.mouse(QEvent::MouseMove, points[i]);
      s.loop().turn();
    }
    s.mouse(QEvent::MouseButtonRelease, points.back());
    s.settle();
    const auto stroked = residentMiB();
    state.counters["before_open_rss_mib"] = before;
    state.counters["open_rss_mib"] = opened.first;
    state.counters["open_peak_mib"] = opened.second;
    state.counters["stroke_rss_mib"] = stroked.first;
    state.counters["stroke_peak_mib"] = stroked.second;
    state.counters["open_peak_ratio"] = opened.second / kRawMiB;
    state.counters["stroke_peak_ratio"] = stroked.second / kRawMiB;
    s.document()->updateChangeCount(platform::Document::ChangeKind::cleared);
  }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velto
