// One long stroke through the touch dispatcher (a pan, a tap and a long press competing on the
// path, the stroke's view taking raw touches), and a Ctrl+wheel zoom burst on the scroll view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWheelEvent>

#include "ui/benchmark_application.h"
#include "ui/gesture_recognizers.h"
#include "ui/scroll_view.h"

namespace {

// Move samples per stroke; items processed are counted as iterations times this.
constexpr int kSamples = 1000;

// Counts the moves it receives, so DoNotOptimize below has a result to keep.
class Sink : public QWidget, public ui::TouchView {
 public:
  long moves = 0;
  void touchesMoved(const ui::Touches&, const ui::TouchEvent&) override { ++moves; }
};

void BM_DispatcherStroke1000Samples(benchmark::State& state) {
  ui::bench::app();
  QWidget host;
  host.resize(800, 800);
  auto* sink = new Sink();
  sink->setParent(&host);
  sink->setGeometry(0, 0, 800, 800);
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  // With a minimum of two touches, the one-touch stroke below keeps the pan from starting.
  pan->setMinimumNumberOfTouches(2);
  pan->attach(&host);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->attach(sink);
  auto dispatcher = ui::TouchDispatcher::create();
  for (auto _ : state) {
    // A new touch each iteration, so no state from the previous stroke carries over.
    auto touch = std::make_shared<ui::Touch>();
    touch->view = sink;
    touch->window = &host;
    dispatcher->touchesBegan({touch}, ui::TouchEvent({touch}));
    for (int i = 0; i < kSamples; ++i) {
      // The point walks from (0, 0) to (499.5, 249.75), staying inside the 800 by 800 sink.
      touch->moveTo(QPointF(i * 0.5, i * 0.25), touch->timestamp);
      dispatcher->touchesMoved({touch}, ui::TouchEvent({touch}));
    }
    dispatcher->touchesEnded({touch}, ui::TouchEvent({touch}));
    // Drains the events posted during the stroke inside the timed iteration, so they do not pile
    // up across iterations.
    QCoreApplication::processEvents();
  }
  benchmark::DoNotOptimize(sink->moves);
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DispatcherStroke1000Samples);

class ZoomDelegate : public ui::ScrollViewDelegate {
 public:
  QWidget* zoom = nullptr;
  QWidget* viewForZooming(ui::ScrollView&) override { return zoom; }
};

void BM_ScrollViewWheelZoomStep(benchmark::State& state) {
  ui::bench::app();
  ui::ScrollView view;
  view.resize(800, 600);
  view.setMaximumZoomScale(40);
  auto delegate = std::make_shared<ZoomDelegate>();
  delegate->zoom = new QWidget(view.contentView());
  delegate->zoom->resize(256, 256);
  view.setDelegate(delegate);
  int direction = 1;
  for (auto _ : state) {
    // The direction flips at the ends: at scale 39 or more it zooms out, at 1 or less it zooms in,
    // and in between it keeps going the same way.
    if (view.zoomScale() >= 39 || view.zoomScale() <= 1) direction = view.zoomScale() <= 1 ? 1 : -1;
    // Delta of 120 is one wheel notch; the Control modifier makes it a zoom step.
    QWheelEvent event(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, direction * 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers at once, so each iteration times one whole zoom step.
    QApplication::sendEvent(view.viewport(), &event);
  }
  benchmark::DoNotOptimize(view.zoomScale());
}
BENCHMARK(BM_ScrollViewWheelZoomStep);

}  // namespace
