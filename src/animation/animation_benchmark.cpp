// The frame pasteboard's copy-and-paste round trip, one paint of the tiled preview, one frame
// change of the preview, and the film strip's reload (thumbnails are rendered on main).
#include <benchmark/benchmark.h>

#include <QPixmap>

#include <chrono>
#include <cstring>

#include "animation/film_strip_view_controller.h"
#include "animation/frame_image_cache.h"
#include "animation/frame_pasteboard.h"
#include "animation/tiled_overlay.h"
#include "backgrounds/background_views.h"
#include "platform/property_list.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/frame_pasteboard.h"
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

// Pixel art as people draw it: flat 8-pixel blocks of a small palette over transparency, a
// different figure on each layer.
std::shared_ptr<const vl::Image> pixelArtImage(int side, std::uint32_t seed) {
  static const std::uint8_t palette[][4] = {{0, 0, 0, 0},       {29, 43, 83, 255},  {126, 37, 83, 255},
                                            {0, 135, 81, 255},  {171, 82, 54, 255}, {255, 241, 232, 255},
                                            {255, 0, 77, 255},  {41, 173, 255, 255}};
  vl::Data bytes(std::size_t(side) * std::size_t(side) * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const std::uint32_t bx = std::uint32_t(x / 8), by = std::uint32_t(y / 8);
      // Mostly empty, with shapes: a block is filled inside a few discs.
      const int cx = int((seed * 97) % 700) + 150, cy = int((seed * 53) % 700) + 150;
      const int dx = x - cx, dy = y - cy;
      const bool inside = dx * dx + dy * dy < 300 * 300;
      const std::uint32_t index = inside ? 1 + ((bx * 7 + by * 3 + seed) / 5) % 7 : 0;
      std::memcpy(&bytes[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4], palette[index], 4);
    }
  }
  return vl::Image::create({side, side}, std::move(bytes));
}

// Arg 0: pixel art; arg 1: the incompressible worst case (every pixel different).
std::shared_ptr<vl::Canvas> frameCanvas(int side, int layers, bool noise) {
  if (noise) return layeredCanvas(side, layers);
  auto canvas = vl::Canvas::initWithSize({side, side}, {0, 0, 0, 0});
  for (int i = 0; i < layers - 1; ++i) {
    canvas->pasteLayerWithImage(*pixelArtImage(side, std::uint32_t(i + 1)), [] { return false; });
  }
  return canvas;
}

void BM_FrameCopyPasteRoundTrip(benchmark::State& state) {
  auto cel = vl::Cel::initWithCanvas(frameCanvas(1024, 8, state.range(0) != 0), 0.1);
  auto board = platform::Pasteboard::withName("bench.frames", true);
  for (auto _ : state) {
    copyFrame(*board, *cel);
    benchmark::DoNotOptimize(pasteFrame(*board));
  }
  state.counters["bytes"] = double(board->data(vl::FrameUTIType().identifier)->size());
}
BENCHMARK(BM_FrameCopyPasteRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FrameCopy(benchmark::State& state) {
  auto cel = vl::Cel::initWithCanvas(frameCanvas(1024, 8, state.range(0) != 0), 0.1);
  auto board = platform::Pasteboard::withName("bench.frames", true);
  for (auto _ : state) copyFrame(*board, *cel);
}
BENCHMARK(BM_FrameCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FramePaste(benchmark::State& state) {
  auto cel = vl::Cel::initWithCanvas(frameCanvas(1024, 8, state.range(0) != 0), 0.1);
  auto board = platform::Pasteboard::withName("bench.frames", true);
  copyFrame(*board, *cel);
  for (auto _ : state) benchmark::DoNotOptimize(pasteFrame(*board));
}
BENCHMARK(BM_FramePaste)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Where a round trip's time goes, in wall milliseconds per stage: the core's canvas record (the
// layers' deflate), the frame's property list (a record again, plus the dictionary), its binary
// encoding, the decoding, and the core's reader (inflate and tiles).
void BM_FrameCopyPasteStages(benchmark::State& state) {
  auto cel = vl::Cel::initWithCanvas(frameCanvas(1024, 8, state.range(0) != 0), 0.1);
  const std::string type = vl::FrameUTIType().identifier;
  double record = 0, list = 0, encode = 0, decode = 0, read = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto lap = [&t] {
      const auto now = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double, std::milli>(now - t).count();
      t = now;
      return elapsed;
    };
    benchmark::DoNotOptimize(vl::archive::canvasRecord(*cel->canvas()->canvasForDrawing()));
    record += lap();
    auto value = cel->pasteboardPropertyListForType(type);
    list += lap();
    auto bytes = platform::plist::encodeBinary(*value);
    encode += lap();
    auto decoded = platform::plist::decode(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    decode += lap();
    benchmark::DoNotOptimize(vl::Cel::initWithPasteboardPropertyList(*decoded, type));
    read += lap();
  }
  const double n = double(state.iterations());
  state.counters["record_ms"] = record / n;
  state.counters["list_ms"] = list / n;
  state.counters["encode_ms"] = encode / n;
  state.counters["decode_ms"] = decode / n;
  state.counters["read_ms"] = read / n;
}
BENCHMARK(BM_FrameCopyPasteStages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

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
