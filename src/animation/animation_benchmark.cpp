// The frame pasteboard's copy-and-paste round trip, one paint of the tiled preview, one frame
// change of the preview, and the film strip's reload (thumbnails are rendered on main).
#include <benchmark/benchmark.h>

#include <QPixmap>

#include "animation/film_strip_view_controller.h"
#include "animation/frame_image_cache.h"
#include "animation/frame_pasteboard.h"
#include "animation/tiled_overlay.h"
#include "backgrounds/background_views.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

std::shared_ptr<vl::Canvas> layeredCanvas(int side, int layers) {
  auto canvas = vl::Canvas::initWithSize({side, side}, {0, 0, 0, 0});
  for (int i = 0; i < layers - 1; ++i) {
    canvas->pasteLayerWithImage(*vl::testing::patternImage({side, side}, std::uint32_t(i + 1)), [] { return false; });
  }
  return canvas;
}

void BM_FrameCopyPasteRoundTrip(benchmark::State& state) {
  auto cel = vl::Cel::initWithCanvas(layeredCanvas(1024, 8), 0.1);
  auto board = platform::Pasteboard::withName("bench.frames", true);
  for (auto _ : state) {
    copyFrame(*board, *cel);
    benchmark::DoNotOptimize(pasteFrame(*board));
  }
}
BENCHMARK(BM_FrameCopyPasteRoundTrip)->Unit(benchmark::kMillisecond);

void BM_TiledOverlayPaint(benchmark::State& state) {
  ui::testing::ensureApplication();
  const int side = int(state.range(0));
  TiledOverlay overlay;
  overlay.resize(1920, 1080);
  overlay.setImage(vl::testing::patternImage({side, side}, 3));
  overlay.setCenteredRect(QRectF(960 - side / 2.0, 540 - side / 2.0, side, side));
  QPixmap target(1920, 1080);
  for (auto _ : state) overlay.render(&target);
}
BENCHMARK(BM_TiledOverlayPaint)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_PreviewFrameChange(benchmark::State& state) {
  ui::testing::ensureApplication();
  auto canvas = layeredCanvas(1024, 8);
  BackgroundAndImageView view;
  view.resize(1024, 1024);
  QPixmap target(1024, 1024);
  for (auto _ : state) {
    view.setImage(canvas->createImageRepWithTransparency(true));
    view.render(&target);
  }
}
BENCHMARK(BM_PreviewFrameChange)->Unit(benchmark::kMillisecond);

// The preview as it plays: eight 1024² frames of 8 layers, each composited once on its first
// showing (outside the timing), then every frame change is a cache lookup, the hand-over and a
// repaint.
void BM_PreviewFrameChangeCached(benchmark::State& state) {
  ui::testing::ensureApplication();
  std::vector<std::shared_ptr<vl::Canvas>> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(layeredCanvas(1024, 8));
  FrameImageCache cache;
  for (const auto& frame : frames) cache.image(frame);
  BackgroundAndImageView view;
  view.resize(1024, 1024);
  QPixmap target(1024, 1024);
  std::size_t index = 0;
  for (auto _ : state) {
    view.setImage(cache.image(frames[index]));
    view.render(&target);
    index = (index + 1) % frames.size();
  }
}
BENCHMARK(BM_PreviewFrameChangeCached)->Unit(benchmark::kMillisecond);

void BM_FilmStripReload(benchmark::State& state) {
  ui::testing::ensureApplication();
  std::vector<std::shared_ptr<vl::Cel>> cels;
  for (int i = 0; i < 8; ++i) cels.push_back(vl::Cel::initWithCanvas(layeredCanvas(512, 8), 0.1));
  auto strip = FilmStripViewController::create(vl::Animation::initWithFrames(cels));
  strip->view()->resize(1600, 244);
  strip->view()->show();
  ui::testing::drain();
  for (auto _ : state) {
    strip->collectionView()->reloadData();
    ui::testing::drain();
  }
}
BENCHMARK(BM_FilmStripReload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto
