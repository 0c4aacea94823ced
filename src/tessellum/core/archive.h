#pragma once
// The native archive format shared by documents, pasteboard frames, palettes and backgrounds.
//
// A record is: magic "VLAR", uint16 version, uint8 kind, a body of tagged chunks (uint32 tag,
// uint32 length, payload; all little-endian; unknown tags are skipped), then the CRC-32 of the
// body. Text is length-prefixed UTF-8; pixels are one zlib stream of RGBA8 rows, inflated only
// up to the size the already validated header promises. Records nest as chunk payloads.
// Every reader bounds each count and length by the bytes left, so hostile input gives null.
// Pure functions over objects no other thread changes meanwhile.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/values.h"

namespace vl::archive {

constexpr std::uint16_t kVersion = 1;

enum class Kind : std::uint8_t {
  CanvasModel = 1,
  AnimationModel = 2,
  Palette = 3,
  Background = 4,
  Frame = 5,
  BareCanvas = 6,
};

constexpr std::uint32_t tag(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
         std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

// Little-endian record builder.
class Writer {
 public:
  explicit Writer(Kind kind);

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void i32(std::int32_t v) { u32(std::uint32_t(v)); }
  void i64(std::int64_t v) { u64(std::uint64_t(v)); }
  void f64(double v);
  void string(const std::string& text);
  void bytes(std::span<const std::uint8_t> data);
  // The table's pixels as one zlib stream of rows; empty when zlib fails. Any thread.
  static std::optional<Data> compressedPixels(const TileTable& tiles);
  // Width, height, then a stream made by compressedPixels.
  void pixels(Size size, const Data& compressed);
  // Width, height, then the image's pixels as one zlib stream. False when zlib fails.
  bool pixels(const Image& image);

  // Makes room for `bytes` more, so a writer that knows its size appends without moving.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Chunks do not nest inside one record (records nest as payloads instead).
  void beginChunk(std::uint32_t chunkTag);
  void endChunk();
  // Appends the CRC and hands the record over.
  Data finish();

 private:
  Data out_;
  std::size_t chunkStart_ = 0;
};

// A cursor over one chunk payload. Any read past the end sets failed() and answers zero.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int32_t i32() { return std::int32_t(u32()); }
  std::int64_t i64() { return std::int64_t(u64()); }
  double f64();
  bool boolean();  // 0 or 1; anything else fails
  std::string string();
  std::span<const std::uint8_t> bytes(std::size_t count);
  std::span<const std::uint8_t> rest();
  // Width and height (each 1...kMaxSide) and exactly that many zlib-compressed pixels; the
  // stream must end exactly there and fill the rest of the payload.
  TileTablePtr tilePixels();
  std::shared_ptr<const Image> imagePixels();

  bool failed() const { return failed_; }
  bool atEnd() const { return pos_ == data_.size(); }
  void fail() { failed_ = true; }

 private:
  bool inflateRows(Size size, const std::function<bool(std::int32_t, const std::uint8_t*)>& row);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

struct Chunk {
  std::uint32_t tag;
  std::span<const std::uint8_t> payload;
};

// The chunks of a record sorted by tag: each of `singles` may appear once (duplicate() tells
// otherwise), `repeated` chunks are kept in order, unknown tags are skipped.
class Fields {
 public:
  Fields(const std::vector<Chunk>& chunks, std::initializer_list<std::uint32_t> singles, std::uint32_t repeated = 0);
  bool duplicate() const { return duplicate_; }
  std::optional<std::span<const std::uint8_t>> get(std::uint32_t chunkTag) const;
  const std::vector<std::span<const std::uint8_t>>& repeats() const { return repeats_; }

 private:
  std::map<std::uint32_t, std::span<const std::uint8_t>> singles_;
  std::vector<std::span<const std::uint8_t>> repeats_;
  bool duplicate_ = false;
};

// Reads a payload with `read`; true when nothing failed and every byte was used.
template <typename Read>
bool readExactly(std::span<const std::uint8_t> payload, Read read) {
  Cursor c(payload);
  read(c);
  return !c.failed() && c.atEnd();
}

// The chunks of a record of the kind, after checking magic, version, kind and CRC; empty on
// any fault (a record of another kind is a fault).
std::optional<std::vector<Chunk>> openRecord(std::span<const std::uint8_t> record, Kind kind);

// Nested records.
void writeBackground(Writer& writer, const Background& background);
// The background's kind-4 record on its own (what writeBackground nests).
Data backgroundRecord(const Background& background);
std::shared_ptr<Background> readBackground(std::span<const std::uint8_t> record);
// A bare canvas (kind 6): size, layers and their pixels, active index. Selection and tool
// state are not stored. `canvas` should be a snapshot.
bool writeCanvas(Writer& writer, const Canvas& canvas);
// The same record on its own (a frame on the pasteboard carries one); empty when zlib fails.
std::optional<Data> canvasRecord(const Canvas& canvas);
std::shared_ptr<Canvas> readCanvas(std::span<const std::uint8_t> record);

}  // namespace vl::archive
