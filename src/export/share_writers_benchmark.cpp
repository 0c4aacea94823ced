// The share writers against the bare drawing-core calls they wrap: a 512² three-layer canvas as
// PNG and GIF, a 64-frame 256² animation as GIF and MPEG-4.
#include <benchmark/benchmark.h>

#include "export/share_writers.h"
#include "export/testing/models.h"
#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/image_writer.h"

namespace velto {
namespace {

// Same lookup as in the tests; throws with the name when the export is missing.
const Export& exportNamed(const std::vector<Export>& exports, const std::string& name) {
  for (const Export& e : exports)
    if (e.displayName == name) return e;
  throw std::runtime_error(name);
}

// Built once on first use and shared by every canvas benchmark, so building the model stays
// outside the timed loops.
std::shared_ptr<vl::CanvasDocumentModel> canvas() {
  static auto model = testing::canvasModel({512, 512});
  return model;
}
// The 64-frame 256×256 animation, likewise built once and shared.
std::shared_ptr<vl::AnimationDocumentModel> animation() {
  static auto model = testing::animationModel(64, {256, 256});
  return model;
}

// Times the writer's item(), including its image-type lookup and its empty-result handling, as the
// counterpart to CanvasCoreCall.
void CanvasWriterItem(benchmark::State& state, const char* name) {
  CanvasWriter writer(canvas(), exportNamed(buildExports(DocumentModel(canvas())).exports, name));
  for (auto _ : state) benchmark::DoNotOptimize(writer.item());
}
void CanvasCoreCall(benchmark::State& state, const char* name) {
  const Export format = exportNamed(buildExports(DocumentModel(canvas())).exports, name);
  // The image type is resolved once, before the loop, so only the encoder call is timed.
  const auto type = *vl::ImageType::withType(format.type);
  for (auto _ : state) benchmark::DoNotOptimize(vl::ImageWriter::dataForCanvas(*canvas(), 1, type));
}
void AnimationWriterItem(benchmark::State& state, const char* name) {
  AnimationWriter writer(animation(), exportNamed(buildExports(DocumentModel(animation())).exports, name));
  for (auto _ : state) benchmark::DoNotOptimize(writer.item());
}
// The bare animation codec call with the export's type, for comparison with AnimationWriterItem.
void AnimationCoreCall(benchmark::State& state, const char* name) {
  const Export format = exportNamed(buildExports(DocumentModel(animation())).exports, name);
  for (auto _ : state) benchmark::DoNotOptimize(vl::AnimationWriter::dataForAnimation(*animation(), 1, format.type));
}

// Each writer benchmark is paired with its bare core call on the same format, and all report in
// milliseconds.
BENCHMARK_CAPTURE(CanvasWriterItem, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CanvasCoreCall, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CanvasWriterItem, gif, "gif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CanvasCoreCall, gif, "gif")->Unit(benchmark::kMillisecond);
// The animation encodes are fixed at three iterations each instead of letting the library choose a
// count.
BENCHMARK_CAPTURE(AnimationWriterItem, gif, "gif")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AnimationCoreCall, gif, "gif")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AnimationWriterItem, mp4, "mp4")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AnimationCoreCall, mp4, "mp4")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velto
