/*
 * Converts the two document models to and from chunked archive bytes. Writing first emits the
 * parts both models share: export info, whichever backgrounds are present, and the grid. It then
 * writes the model's own chunks, either one canvas chunk or a loop flag and one chunk per frame,
 * each canvas read through its drawing snapshot. Reading opens a record of the expected kind,
 * gathers its chunks by tag, refuses duplicates and any chunk that fails its bounds, and rebuilds
 * the model through its factory. Every public entry point runs its work inside guarded.
 */
#include "tessellum/core/serializer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tessellum/core/archive.h"
#include "tessellum/core/guarded.h"

namespace vl {

namespace {

using archive::Cursor;
using archive::Kind;
using archive::readExactly;
using archive::tag;
using archive::Writer;
using detail::guarded;

constexpr std::uint32_t kExportInfo = tag("EXPI");
constexpr std::uint32_t kMainBackground = tag("BGMN");
constexpr std::uint32_t kAlternateBackground = tag("BGAL");
constexpr std::uint32_t kPreviewBackground = tag("BGPV");
constexpr std::uint32_t kWindowBackground = tag("BGWN");
constexpr std::uint32_t kGrid = tag("GRID");
constexpr std::uint32_t kCanvas = tag("CNVS");
constexpr std::uint32_t kLoop = tag("LOOP");
constexpr std::uint32_t kFrame = tag("FRAM");

// Chunks are written in a fixed order with fixed field widths, so the same model gives the same
// bytes.
void writeParts(Writer& w, const DocumentModelBase& model) {
  w.beginChunk(kExportInfo);
  w.u32(model.exportInfo().version);
  w.endChunk();
  const std::pair<std::uint32_t, std::shared_ptr<Background>> backgrounds[] = {
      {kMainBackground, model.mainBackground()},
      {kAlternateBackground, model.alternateBackground()},
      {kPreviewBackground, model.previewBackground()},
      {kWindowBackground, model.windowBackground()},
  };
  for (const auto& [chunkTag, background] : backgrounds) {
    // The alternate and window backgrounds are optional and are left out when null; the reader
    // turns their absence back into null.
    if (!background) continue;
    w.beginChunk(chunkTag);
    archive::writeBackground(w, *background);
    w.endChunk();
  }
  const Grid grid = model.grid();
  w.beginChunk(kGrid);
  // The field order must match readParts: two flag bytes, the unit width and height, then the
  // colour word.
  w.u8(grid.shouldDraw());
  w.u8(grid.isometric());
  w.i32(grid.unitSize().width);
  w.i32(grid.unitSize().height);
  w.u32(grid.color().word());
  w.endChunk();
}

bool writeCanvasChunk(Writer& w, std::uint32_t chunkTag, const Canvas& canvas,
                      const std::function<void(Writer&)>& before = nullptr) {
  // The canvas is read through its drawing snapshot, as the header requires for archiving off the
  // main thread; without a snapshot nothing is written.
  auto snapshot = canvas.canvasForDrawing();
  if (!snapshot) return false;
  w.beginChunk(chunkTag);
  // Fields written by before, such as a frame's duration and skip flag, go inside the same chunk
  // ahead of the canvas, in the order the frame reader expects.
  if (before) before(w);
  // A failed canvas write returns false at once, and each caller then gives up on the whole
  // writer.
  if (!archive::writeCanvas(w, *snapshot)) return false;
  w.endChunk();
  return true;
}

// The parts both models share, read from a record's chunks.
struct ReadParts {
  ImageExportInfo exportInfo;
  std::shared_ptr<Background> main, alternate, preview, window;
  Grid grid;
};

// The export info, the grid and the main and preview backgrounds are required; a record missing
// any of them is refused.
std::optional<ReadParts> readParts(const archive::Fields& f) {
  const auto find = [&](std::uint32_t t) { return f.get(t); };
  ReadParts parts;
  auto info = find(kExportInfo);
  auto grid = find(kGrid);
  auto main = find(kMainBackground);
  auto preview = find(kPreviewBackground);
  if (!info || !grid || !main || !preview) return std::nullopt;
  if (!readExactly(*info, [&](Cursor& c) { parts.exportInfo.version = c.u32(); })) return std::nullopt;
  if (!readExactly(*grid, [&](Cursor& c) {
        const bool draw = c.boolean(), iso = c.boolean();
        const Size unit{c.i32(), c.i32()};
        const Color color = Color::fromWord(c.u32());
        // A unit side outside 1...kMaxUnitSide fails the cursor, and the failed readExactly
        // refuses the record.
        if (unit.width < 1 || unit.height < 1 || unit.width > Grid::kMaxUnitSide || unit.height > Grid::kMaxUnitSide) c.fail();
        parts.grid = Grid::make(draw, iso, unit, color);
      })) {
    return std::nullopt;
  }
  parts.main = archive::readBackground(*main);
  parts.preview = archive::readBackground(*preview);
  if (!parts.main || !parts.preview) return std::nullopt;
  // An optional background that is present must still decode; a damaged one refuses the whole
  // record instead of reading as absent.
  if (auto alternate = find(kAlternateBackground)) {
    if (!(parts.alternate = archive::readBackground(*alternate))) return std::nullopt;
  }
  if (auto window = find(kWindowBackground)) {
    if (!(parts.window = archive::readBackground(*window))) return std::nullopt;
  }
  return parts;
}

}  // namespace

std::shared_ptr<CanvasDocumentModel> NSerializer::unarchiveCanvasFromData(const Data& data) {
  return guarded([&]() -> std::shared_ptr<CanvasDocumentModel> {
    auto chunks = archive::openRecord(data, Kind::CanvasModel);
    if (!chunks) return nullptr;
    // Only these tags are collected, so chunks with other tags are passed over; a tag seen twice
    // sets duplicate.
    const archive::Fields f(*chunks, {kExportInfo, kMainBackground, kAlternateBackground, kPreviewBackground,
                                      kWindowBackground, kGrid, kCanvas});
    if (f.duplicate()) return nullptr;
    auto parts = readParts(f);
    auto canvasChunk = f.get(kCanvas);
    if (!parts || !canvasChunk) return nullptr;
    auto canvas = archive::readCanvas(*canvasChunk);
    if (!canvas) return nullptr;
    return CanvasDocumentModel::initWithExportInfo(parts->exportInfo, parts->main, parts->alternate, parts->preview,
                                                   parts->window, parts->grid, canvas);
  });
}

std::shared_ptr<AnimationDocumentModel> NSerializer::unarchiveAnimationFromData(const Data& data) {
  return guarded([&]() -> std::shared_ptr<AnimationDocumentModel> {
    auto chunks = archive::openRecord(data, Kind::AnimationModel);
    if (!chunks) return nullptr;
    const archive::Fields f(*chunks, {kExportInfo, kMainBackground, kAlternateBackground, kPreviewBackground,
                                      kWindowBackground, kGrid, kLoop}, kFrame);
    if (f.duplicate()) return nullptr;
    auto parts = readParts(f);
    auto loopChunk = f.get(kLoop);
    if (!parts || !loopChunk) return nullptr;
    bool loop = true;
    if (!readExactly(*loopChunk, [&](Cursor& c) { loop = c.boolean(); })) return nullptr;
    std::vector<std::shared_ptr<Cel>> frames;
    for (const auto& payload : f.repeats()) {
      Cursor c(payload);
      const double duration = c.f64();
      const bool skipped = c.boolean();
      // The negated range test also rejects NaN, because every comparison with NaN is false.
      if (c.failed() || !(duration >= Cel::kMinDuration && duration <= Cel::kMaxDuration)) return nullptr;
      // After the duration and the skip flag, the rest of the frame payload is the canvas record.
      auto canvas = archive::readCanvas(c.rest());
      if (!canvas) return nullptr;
      auto cel = Cel::initWithCanvas(std::move(canvas), duration);
      if (!cel) return nullptr;
      cel->basicSetSkipped(skipped);
      frames.push_back(std::move(cel));
    }
    // An empty frame list is accepted, as the bare animation round trip relies on.
    auto animation = Animation::initWithFrames(std::move(frames));
    if (!animation) return nullptr;
    animation->basicSetShouldLoop(loop);
    return AnimationDocumentModel::initWithExportInfo(parts->exportInfo, parts->main, parts->alternate, parts->preview,
                                                      parts->window, parts->grid, animation);
  });
}

std::optional<Data> NSerializer::archivedDataWithCanvasModel(const CanvasDocumentModel& model) {
  return guarded([&]() -> std::optional<Data> {
    Writer w(Kind::CanvasModel);
    writeParts(w, model);
    // If the snapshot or the canvas write fails, no data is returned at all.
    if (!writeCanvasChunk(w, kCanvas, *model.canvas())) return std::nullopt;
    return w.finish();
  });
}

std::optional<Data> NSerializer::archivedDataWithAnimationModel(const AnimationDocumentModel& model) {
  return guarded([&]() -> std::optional<Data> {
    Writer w(Kind::AnimationModel);
    writeParts(w, model);
    const Animation& animation = *model.animation();
    w.beginChunk(kLoop);
    // Stored as a byte and read back with boolean.
    w.u8(animation.shouldLoop());
    w.endChunk();
    for (const auto& cel : animation.frames()) {
      // Each frame is one kFrame chunk: the duration as f64, the skip flag as a byte, then the
      // canvas.
      const bool ok = writeCanvasChunk(w, kFrame, *cel->canvas(), [&](Writer& fw) {
        fw.f64(cel->duration());
        fw.u8(cel->isSkipped());
      });
      if (!ok) return std::nullopt;
    }
    return w.finish();
  });
}

}  // namespace vl
