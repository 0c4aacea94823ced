/*
 * Tests the document archive end to end. Both models must round-trip every field and re-archive to
 * identical bytes, and an archive of one kind must not open as the other. Truncated, bit-flipped,
 * foreign or hand-built hostile records must all be refused. Helper builders wrap a bare-canvas
 * record, assembled field by field, in a minimal canvas model, so single header fields or pixel
 * streams can be made wrong one at a time. Further tests cover archiving on a worker thread,
 * deterministic output for large canvases, the zlib pixel stream, and a stored archive file that
 * must keep decoding.
 */
#include "tessellum/core/serializer.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/testing/build_path.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

using archive::Kind;
using archive::tag;
using archive::Writer;

const std::string kGoldenPath = std::string(VELTO_SOURCE_DIR) + "/testdata/vl_core/canvas_model_v1.vli";

TEST(Serializer, CanvasModelRoundTripsEveryField) {
  auto model = testing::richCanvasModel({70, 65});
  auto data = NSerializer::archivedDataWithCanvasModel(*model);
  ASSERT_TRUE(data);
  auto back = NSerializer::unarchiveCanvasFromData(*data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameModel(*model, *back));
  // Deterministic: the same model, and the model read back, give the same bytes.
  EXPECT_EQ(NSerializer::archivedDataWithCanvasModel(*model), data);
  // Archiving the decoded model gives the same bytes, so decoding loses nothing the writer stores.
  EXPECT_EQ(NSerializer::archivedDataWithCanvasModel(*back), data);
}

TEST(Serializer, AnimationModelRoundTripsEveryField) {
  auto model = testing::richAnimationModel({33, 130});
  auto data = NSerializer::archivedDataWithAnimationModel(*model);
  ASSERT_TRUE(data);
  auto back = NSerializer::unarchiveAnimationFromData(*data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameModel(*model, *back));
  // The models compare equal and looping is off, so the flag is read back rather than left at the
  // reader's default of true.
  EXPECT_FALSE(back->animation()->shouldLoop());
  EXPECT_EQ(NSerializer::archivedDataWithAnimationModel(*back), data);

  // No frames and no optional backgrounds are fine too.
  auto bare = AnimationDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr,
                                                         MonotoneBackground::init(), nullptr, Grid{},
                                                         Animation::initWithFrames({}));
  auto bareBack = NSerializer::unarchiveAnimationFromData(*NSerializer::archivedDataWithAnimationModel(*bare));
  ASSERT_TRUE(bareBack);
  EXPECT_TRUE(testing::sameModel(*bare, *bareBack));
  // The absent alternate background comes back as null, not as a default background.
  EXPECT_EQ(bareBack->alternateBackground(), nullptr);
  EXPECT_EQ(bareBack->animation()->countOfFrames(), 0);
}

TEST(Serializer, DecodedUniformFillsShareOneTile) {
  auto model = CanvasDocumentModel::initWithExportInfo({}, SlashyBackground::init(), nullptr, MonotoneBackground::init(),
                                                       nullptr, Grid{}, Canvas::initWithSize({200, 130}, Color{1, 2, 3, 255}));
  auto back = NSerializer::unarchiveCanvasFromData(*NSerializer::archivedDataWithCanvasModel(*model));
  // A 200×130 canvas in one colour: every tile entry equals the first, so the decoded fill shares
  // one tile.
  const auto& tiles = back->canvas()->activeLayer()->tiles()->tiles();
  for (const auto& t : tiles) EXPECT_EQ(t, tiles[0]);
}

TEST(Serializer, KindsAreNotInterchangeable) {
  auto animation = NSerializer::archivedDataWithAnimationModel(*testing::richAnimationModel({4, 4}));
  auto canvas = NSerializer::archivedDataWithCanvasModel(*testing::richCanvasModel({4, 4}));
  // Each reader checks the record kind, so a valid archive of the other model is refused.
  EXPECT_FALSE(NSerializer::unarchiveCanvasFromData(*animation));
  EXPECT_FALSE(NSerializer::unarchiveAnimationFromData(*canvas));
}

TEST(Serializer, EveryTruncationAndFlippedByteIsRefused) {
  const Data data = *NSerializer::archivedDataWithCanvasModel(*testing::richCanvasModel({3, 2}));
  for (std::size_t n = 0; n < data.size(); ++n) {
    // Every proper prefix, including the empty one, must be refused.
    ASSERT_FALSE(NSerializer::unarchiveCanvasFromData(Data(data.begin(), data.begin() + std::ptrdiff_t(n)))) << n;
  }
  // Any single flipped bit is caught by a checksum, a magic or a bound.
  for (std::size_t i = 0; i < data.size(); i += 7) {
    Data flipped = data;
    // Flips bit 4 in every seventh byte, so the damage lands at offsets spread over the header,
    // the chunks and the checksum.
    flipped[i] ^= 0x10;
    ASSERT_FALSE(NSerializer::unarchiveCanvasFromData(flipped)) << i;
  }
  // The untouched bytes still decode, so the refusals above come from the damage alone.
  ASSERT_TRUE(NSerializer::unarchiveCanvasFromData(data));
  // Bytes of another file format must fail the record's opening check.
  EXPECT_FALSE(NSerializer::unarchiveCanvasFromData(Data{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0}));
}

// A canvas model around a hand-made bare-canvas record.
Data modelAround(const Data& canvasRecord) {
  Writer w(Kind::CanvasModel);
  // Export info with version 1, then the two required backgrounds; the optional ones are left out.
  w.beginChunk(tag("EXPI"));
  w.u32(1);
  w.endChunk();
  for (std::uint32_t t : {tag("BGMN"), tag("BGPV")}) {
    w.beginChunk(t);
    archive::writeBackground(w, *MonotoneBackground::init());
    w.endChunk();
  }
  w.beginChunk(tag("GRID"));
  w.u8(0);
  w.u8(0);
  // A 1×1 grid unit, the smallest side the reader accepts.
  w.i32(1);
  w.i32(1);
  w.u32(0);
  w.endChunk();
  w.beginChunk(tag("CNVS"));
  // The bare-canvas record goes in as the canvas chunk's raw payload.
  w.bytes(canvasRecord);
  w.endChunk();
  return w.finish();
}

Data zlibOf(std::size_t rawBytes, std::uint8_t value = 0x80) {
  Data raw(rawBytes, value);
  // compressBound gives room for the worst case; the buffer is then trimmed to the length compress
  // reports.
  uLongf length = compressBound(uLong(raw.size()));
  Data out(length);
  compress(out.data(), &length, raw.data(), uLong(raw.size()));
  out.resize(length);
  return out;
}

struct CanvasSpec {
  std::int32_t width = 4, height = 3;
  std::int32_t pixelWidth = 4, pixelHeight = 3;
  std::int64_t active = 0;
  double opacity = 100;
  // The defaults describe a valid 4×3 canvas: 48 bytes of pixels at 4 bytes each, one layer,
  // active index 0, opacity 100 and nothing after the stream.
  Data pixels = zlibOf(4 * 3 * 4);
  int layers = 1;
  Data trailing;
};

Data canvasRecord(const CanvasSpec& s) {
  Writer w(Kind::BareCanvas);
  w.beginChunk(tag("SIZE"));
  w.i32(s.width);
  w.i32(s.height);
  w.endChunk();
  for (int i = 0; i < s.layers; ++i) {
    w.beginChunk(tag("LAYR"));
    w.string("L");
    w.u8(1);
    w.f64(s.opacity);
    w.i32(0);
    w.i32(s.pixelWidth);
    w.i32(s.pixelHeight);
    // The compressed pixels and any trailing bytes end the layer chunk; the stream cases show that
    // the inflated size must be exactly pixelWidth × pixelHeight × 4.
    w.bytes(s.pixels);
    w.bytes(s.trailing);
    w.endChunk();
  }
  w.beginChunk(tag("ACTV"));
  w.i64(s.active);
  w.endChunk();
  return w.finish();
}

TEST(Serializer, HostileHeadersAndStreamsAreRefused) {
  struct Case {
    const char* what;
    CanvasSpec spec;
    bool ok;
  };
  // Each case changes one field of a default spec, so a refusal points at that field.
  const auto with = [](auto change) {
    CanvasSpec s;
    change(s);
    return s;
  };
  // The stream cases inflate to 47 and 49 bytes against the 48 expected, and the cut stream loses
  // its last three bytes.
  const Case cases[] = {
      {"well formed", CanvasSpec{}, true},
      {"side above the limit", with([](CanvasSpec& s) { s.width = s.pixelWidth = 10241; }), false},
      {"huge side with a tiny stream", with([](CanvasSpec& s) { s.width = s.height = s.pixelWidth = s.pixelHeight = 10240; }), false},
      {"negative side", with([](CanvasSpec& s) { s.height = s.pixelHeight = -3; }), false},
      {"pixels of another size", with([](CanvasSpec& s) { s.pixelWidth = 3; }), false},
      {"huge active index", with([](CanvasSpec& s) { s.active = std::int64_t{1} << 40; }), false},
      {"negative active index", with([](CanvasSpec& s) { s.active = -1; }), false},
      {"no layers", with([](CanvasSpec& s) { s.layers = 0; }), false},
      {"stream one byte short", with([](CanvasSpec& s) { s.pixels = zlibOf(4 * 3 * 4 - 1); }), false},
      {"stream one byte long", with([](CanvasSpec& s) { s.pixels = zlibOf(4 * 3 * 4 + 1); }), false},
      {"bytes after the stream", with([](CanvasSpec& s) { s.trailing = {0}; }), false},
      {"cut stream", with([](CanvasSpec& s) { s.pixels.resize(s.pixels.size() - 3); }), false},
      {"not a stream", with([](CanvasSpec& s) { s.pixels = Data(20, 0xAB); }), false},
      {"opacity NaN", with([](CanvasSpec& s) { s.opacity = std::nan(""); }), false},
      {"opacity above 100", with([](CanvasSpec& s) { s.opacity = 100.5; }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NSerializer::unarchiveCanvasFromData(modelAround(canvasRecord(c.spec))) != nullptr, c.ok) << c.what;
  }
}

TEST(Serializer, UnknownChunksAreSkippedAndDuplicatesRefused) {
  const Data record = canvasRecord(CanvasSpec{});
  Writer extra(Kind::CanvasModel);
  extra.beginChunk(tag("ZZZZ"));
  extra.string("from a later version");
  extra.endChunk();
  Data withUnknown = modelAround(record);
  // Splice the unknown chunk in front of the body and fix the checksum.
  const Data unknown = extra.finish();
  // The record body starts after a 7-byte header and ends before a 4-byte checksum, so the unknown
  // chunk's body is spliced in at offset 7.
  withUnknown.insert(withUnknown.begin() + 7, unknown.begin() + 7, unknown.end() - 4);
  // The checksum is CRC-32 over the body between header and checksum (size − 11 bytes), stored low
  // byte first in the last four bytes.
  const uLong crc = crc32(0, withUnknown.data() + 7, uInt(withUnknown.size() - 11));
  for (int i = 0; i < 4; ++i) withUnknown[withUnknown.size() - 4 + i] = std::uint8_t(crc >> (8 * i));
  // A chunk with an unknown tag is passed over and the record still decodes.
  EXPECT_TRUE(NSerializer::unarchiveCanvasFromData(withUnknown));

  Writer twice(Kind::BareCanvas);
  // A bare-canvas record holding SIZE twice, and nothing else, must be refused.
  for (int i = 0; i < 2; ++i) {
    twice.beginChunk(tag("SIZE"));
    twice.i32(4);
    twice.i32(3);
    twice.endChunk();
  }
  EXPECT_FALSE(NSerializer::unarchiveCanvasFromData(modelAround(twice.finish())));
}

TEST(Serializer, ConcurrentArchiveOnAWorkerDecodesEqual) {
  auto model = testing::richCanvasModel({150, 90});
  std::optional<Data> data;
  std::thread worker([&] { data = NSerializer::archivedDataWithCanvasModel(*model); });
  // Meanwhile the owning thread keeps reading the document.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(model->canvas()->layers().size(), 3u);
  worker.join();
  ASSERT_TRUE(data);
  auto back = NSerializer::unarchiveCanvasFromData(*data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameModel(*model, *back));
}

TEST(Serializer, ConcurrentLayerCompressionOfLargeCanvasesIsDeterministic) {
  // Large enough for the layers to be compressed on several threads.
  auto model = testing::richCanvasModel({600, 520});
  auto first = NSerializer::archivedDataWithCanvasModel(*model);
  ASSERT_TRUE(first);
  // A second archive of the same model must be byte-identical even when its layers are compressed
  // on several threads.
  EXPECT_EQ(NSerializer::archivedDataWithCanvasModel(*model), first);
  auto back = NSerializer::unarchiveCanvasFromData(*first);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameModel(*model, *back));
}

// Rows that do not compress are stored, rows that do are deflated, in one plain zlib stream: any
// inflater reads it back exactly (older readers of the format included), and a picture half
// noise, half flat costs about the noise alone.
TEST(Serializer, IncompressibleBandsAreStoredInAPlainZlibStream) {
  const Size size{256, 512};
  const std::size_t rowBytes = std::size_t(size.width) * 4;
  Data pixels(rowBytes * std::size_t(size.height));
  // A fixed seed makes the noise the same on every run; only the top byte of each step's state is
  // used.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < pixels.size() / 2; ++i) {
    state = state * 1664525u + 1013904223u;
    pixels[i] = std::uint8_t(state >> 24);  // the top half: noise
  }
  for (std::size_t i = pixels.size() / 2; i < pixels.size(); i += 4) {
    // Bottom half: one repeated colour, which deflates to almost nothing.
    pixels[i] = 40, pixels[i + 1] = 90, pixels[i + 2] = 200, pixels[i + 3] = 255;  // the bottom: flat
  }
  auto canvas = Canvas::initWithBitmapImage(*Image::create(size, pixels));
  ASSERT_TRUE(canvas);
  const auto stream = Writer::compressedPixels(*canvas->layers().front()->tiles());
  ASSERT_TRUE(stream);
  // 256 × 512 × 4 = 524288 raw bytes, so the bound is 262144 + 32768 = 294912: the noise half may
  // cost at most about its own size plus one sixteenth.
  EXPECT_LT(stream->size(), pixels.size() / 2 + pixels.size() / 16);
  Data inflated(pixels.size());
  uLongf length = uLongf(inflated.size());
  // A plain zlib uncompress must give back exactly the raw bytes, with none of the archive's own
  // framing.
  ASSERT_EQ(uncompress(inflated.data(), &length, stream->data(), uLong(stream->size())), Z_OK);
  EXPECT_EQ(length, pixels.size());
  EXPECT_TRUE(inflated == pixels);

  // Through the canvas record and the reader, equal again.
  auto record = archive::canvasRecord(*canvas);
  ASSERT_TRUE(record);
  auto back = archive::readCanvas(*record);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameCanvas(*canvas, *back));
}

TEST(Serializer, GoldenVersionOneArchiveKeepsDecoding) {
  std::ifstream in(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(in) << kGoldenPath;
  const Data golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto model = NSerializer::unarchiveCanvasFromData(golden);
  ASSERT_TRUE(model);
  // The stored file must decode to the same model that the fixture builds at 9×7.
  EXPECT_TRUE(testing::sameModel(*testing::richCanvasModel({9, 7}), *model));
}

}  // namespace
}  // namespace vl
