#include "tessellum/core/archive.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "platform/large_buffer.h"

namespace vl::archive {

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'L', 'A', 'R'};
constexpr std::size_t kHeaderBytes = 4 + 2 + 1;
constexpr std::size_t kCrcBytes = 4;
constexpr std::size_t kChunkHeaderBytes = 8;
// Fast deflate: documents are mostly flat colour and transparency, where level 1 compresses
// nearly as well as the default at several times the speed (see archive_benchmark).
constexpr int kDeflateLevel = 1;
constexpr std::size_t kDeflateStep = 64 * 1024;
// Canvases of at least this many pixels compress their layers in parallel, on at most
// kMaxCompressionThreads threads.
constexpr std::int64_t kParallelPixels = 512 * 512;
constexpr unsigned kMaxCompressionThreads = 8;
#ifdef VELTO_FUZZ_IGNORES_CHECKSUMS
// Fuzz builds only: a checksum would stop the fuzzer at the first changed byte, so it is
// checked nowhere and the parsers behind it get explored.
constexpr bool kVerifyChecksums = false;
#else
constexpr bool kVerifyChecksums = true;
#endif

// Background fields.
constexpr std::uint32_t kClass = tag("CLSS");
constexpr std::uint32_t kName = tag("NAME");
constexpr std::uint32_t kBuiltIn = tag("BLTN");
constexpr std::uint32_t kColor = tag("COLR");
constexpr std::uint32_t kBackColor = tag("BACK");
constexpr std::uint32_t kImageOptions = tag("IMGO");
constexpr std::uint32_t kImage = tag("IMAG");
// Canvas fields.
constexpr std::uint32_t kSize = tag("SIZE");
constexpr std::uint32_t kLayer = tag("LAYR");
constexpr std::uint32_t kActive = tag("ACTV");

// Runs task(0) … task(count - 1), each on its own thread (the calling thread takes the first),
// and returns when all have finished. Without threads to spare the tasks run here in turn.
template <typename Task>
void runInParallel(std::size_t count, const Task& task) {
  std::vector<std::future<void>> running;
  running.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    try {
      running.push_back(std::async(std::launch::async, [&task, i] { task(i); }));
    } catch (const std::system_error&) {
      running.push_back(std::async(std::launch::deferred, [&task, i] { task(i); }));
    }
  }
  if (count > 0) task(0);
  for (auto& r : running) r.get();
}

std::uint32_t crcOf(std::span<const std::uint8_t> body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes uInt lengths: feed large bodies in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, body.size() - at);
    crc = crc32(crc, body.data() + at, uInt(n));
  }
  return std::uint32_t(crc);
}

std::uint32_t readLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// ---- Writer ----

Writer::Writer(Kind kind) {
  out_.insert(out_.end(), std::begin(kMagic), std::end(kMagic));
  u16(kVersion);
  u8(std::uint8_t(kind));
}

void Writer::u16(std::uint16_t v) {
  u8(std::uint8_t(v));
  u8(std::uint8_t(v >> 8));
}

void Writer::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(std::uint8_t(v >> (8 * i)));
}

void Writer::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) u8(std::uint8_t(v >> (8 * i)));
}

void Writer::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

void Writer::string(const std::string& text) {
  u32(std::uint32_t(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

void Writer::beginChunk(std::uint32_t chunkTag) {
  u32(chunkTag);
  chunkStart_ = out_.size();
  u32(0);  // length, patched by endChunk
}

void Writer::endChunk() {
  const auto length = std::uint32_t(out_.size() - chunkStart_ - 4);
  for (int i = 0; i < 4; ++i) out_[chunkStart_ + i] = std::uint8_t(length >> (8 * i));
}

Data Writer::finish() {
  const std::uint32_t crc = crcOf(std::span(out_).subspan(kHeaderBytes));
  u32(crc);
  return std::move(out_);
}

namespace {

// Switches the stream's level between bands; what was fed so far is compressed with the old one.
bool setDeflateLevel(z_stream& zs, Data& out, int level) {
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + kDeflateStep);
    zs.next_out = out.data() + old;
    zs.avail_out = uInt(kDeflateStep);
    const int result = deflateParams(&zs, level, Z_DEFAULT_STRATEGY);
    out.resize(old + kDeflateStep - zs.avail_out);
    if (result == Z_OK && zs.avail_out > 0) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
  }
}

// Appends the rows as one zlib stream to `out`. Pictures that do not compress (photographs,
// noise) cost deflate's search for nothing: every kProbeBands-th band of rows is deflated at
// kDeflateLevel as a probe, and when a probe saved less than a tenth the following bands are
// stored (level 0, still plain deflate that every reader inflates) until the next probe.
bool deflateRowsInto(Data& out, Size size, const std::function<void(std::int32_t, std::uint8_t*)>& row) {
  constexpr std::int32_t kBandRows = 64;
  constexpr std::int32_t kProbeBands = 8;
  z_stream zs{};
  if (deflateInit(&zs, kDeflateLevel) != Z_OK) return false;
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  int level = kDeflateLevel;
  uLong bandIn = 0, bandOut = 0;
  Data line(std::size_t(size.width) * 4);
  // Room for the worst case up front: the stream never moves while it grows (pages of the room
  // that compression does not reach are never touched).
  const std::uint64_t raw = std::uint64_t(line.size()) * std::uint64_t(std::max(size.height, 0));
  if (raw <= std::numeric_limits<uLong>::max()) {
    platform::reserveLarge(out, out.size() + deflateBound(&zs, uLong(raw)) + kDeflateStep);
  }
  for (std::int32_t y = 0; y < size.height; ++y) {
    if (y % kBandRows == 0 && y > 0) {
      const std::int32_t band = y / kBandRows;
      int wanted = level;
      if (level == kDeflateLevel && band % kProbeBands == 1) {
        // The probe band just ended: keep deflating only when it paid.
        const uLong in = zs.total_in - bandIn, produced = zs.total_out - bandOut;
        if (produced * 10 > in * 9) wanted = 0;
      } else if (band % kProbeBands == 0) {
        wanted = kDeflateLevel;
      }
      if (wanted != level) {
        if (!setDeflateLevel(zs, out, wanted)) return false;
        level = wanted;
      }
      bandIn = zs.total_in;
      bandOut = zs.total_out;
    }
    row(y, line.data());
    zs.next_in = line.data();
    zs.avail_in = uInt(line.size());
    const int flush = y + 1 == size.height ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      const std::size_t old = out.size();
      out.resize(old + kDeflateStep);
      zs.next_out = out.data() + old;
      zs.avail_out = uInt(kDeflateStep);
      result = deflate(&zs, flush);
      out.resize(old + kDeflateStep - zs.avail_out);
      if (result == Z_STREAM_ERROR) return false;
    } while (zs.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }
  return true;
}

}  // namespace

std::optional<Data> Writer::compressedPixels(const TileTable& tiles) {
  Data out;
  if (!deflateRowsInto(out, tiles.size(), [&](std::int32_t y, std::uint8_t* row) { tiles.copyRows(y, 1, row); })) {
    return std::nullopt;
  }
  // A stream that compressed well gives back the worst-case room it was written into (moving
  // what is left costs less than holding the room while the other layers finish).
  if (out.capacity() > 2 * out.size()) out.shrink_to_fit();
  return out;
}

void Writer::pixels(Size size, const Data& compressed) {
  i32(size.width);
  i32(size.height);
  bytes(compressed);
}

bool Writer::pixels(const Image& image) {
  i32(image.width());
  i32(image.height());
  return deflateRowsInto(out_, image.size(), [&](std::int32_t y, std::uint8_t* row) {
    std::memcpy(row, image.bytes() + std::size_t(y) * image.stride(), image.stride());
  });
}

// ---- Cursor ----

std::span<const std::uint8_t> Cursor::bytes(std::size_t count) {
  if (failed_ || count > data_.size() - pos_) {
    failed_ = true;
    return {};
  }
  auto result = data_.subspan(pos_, count);
  pos_ += count;
  return result;
}

std::span<const std::uint8_t> Cursor::rest() { return bytes(data_.size() - pos_); }

std::uint8_t Cursor::u8() {
  auto b = bytes(1);
  return b.empty() ? 0 : b[0];
}

std::uint16_t Cursor::u16() {
  auto b = bytes(2);
  return b.empty() ? 0 : std::uint16_t(b[0] | b[1] << 8);
}

std::uint32_t Cursor::u32() {
  auto b = bytes(4);
  return b.empty() ? 0 : readLE32(b.data());
}

std::uint64_t Cursor::u64() {
  const std::uint64_t lo = u32();
  const std::uint64_t hi = u32();
  return lo | hi << 32;
}

double Cursor::f64() { return std::bit_cast<double>(u64()); }

bool Cursor::boolean() {
  const std::uint8_t v = u8();
  if (v > 1) failed_ = true;
  return v == 1;
}

std::string Cursor::string() {
  const std::uint32_t length = u32();
  auto b = bytes(length);  // bounded by the bytes left before anything is allocated
  return failed_ ? std::string() : std::string(b.begin(), b.end());
}

bool Cursor::inflateRows(Size size, const std::function<bool(std::int32_t, const std::uint8_t*)>& row) {
  auto input = rest();
  if (failed_) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(), false;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  // Chunk payloads are below 4 GiB, so the whole input fits one uInt.
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = uInt(input.size());
  Data line(std::size_t(size.width) * 4);
  bool ended = false;
  for (std::int32_t y = 0; y < size.height; ++y) {
    zs.next_out = line.data();
    zs.avail_out = uInt(line.size());
    while (zs.avail_out > 0) {
      if (ended) return fail(), false;  // shorter than promised
      const int result = inflate(&zs, Z_NO_FLUSH);
      if (result == Z_STREAM_END) ended = true;
      else if (result != Z_OK) return fail(), false;  // corrupt, or truncated (no progress)
    }
    if (!row(y, line.data())) return fail(), false;
  }
  if (!ended) {
    // The stream must end exactly at the promised size: one more byte of output is too long.
    std::uint8_t extra;
    zs.next_out = &extra;
    zs.avail_out = 1;
    if (inflate(&zs, Z_NO_FLUSH) != Z_STREAM_END || zs.avail_out != 1) return fail(), false;
  }
  if (zs.avail_in != 0) return fail(), false;  // bytes after the stream
  return true;
}

TileTablePtr Cursor::tilePixels() {
  const Size size{i32(), i32()};
  if (failed_ || !isValidCanvasSize(size)) return fail(), nullptr;
  const std::int32_t cols = TileTable::tilesAcross(size.width), rows = TileTable::tilesAcross(size.height);
  std::vector<TilePtr> tiles(std::size_t(cols) * std::size_t(rows));
  std::vector<std::shared_ptr<Tile>> band(static_cast<std::size_t>(cols));
  // Uniform tiles of one colour share one object, as in a freshly filled canvas.
  std::map<std::uint32_t, TilePtr> uniform;
  // Tiles are allocated one band of rows at a time, as the stream delivers it, so a header
  // promising a large canvas costs nothing until the pixels are really there.
  const bool ok = inflateRows(size, [&](std::int32_t y, const std::uint8_t* line) {
    const std::int32_t ty = y / Tile::kSide, iy = y % Tile::kSide;
    if (iy == 0) {
      // A tile of the last band that went unused (transparent or one colour) takes this band's
      // rows: only tiles the table keeps are new (every in-bounds pixel is overwritten).
      for (auto& t : band) {
        if (!t) t = std::make_shared<Tile>();
      }
    }
    for (std::int32_t tx = 0; tx < cols; ++tx) {
      const std::int32_t x0 = tx * Tile::kSide;
      std::memcpy(band[tx]->row(iy), line + std::size_t(x0) * 4, std::size_t(std::min(Tile::kSide, size.width - x0)) * 4);
    }
    if (iy + 1 == Tile::kSide || y + 1 == size.height) {
      const std::int32_t h = iy + 1;
      for (std::int32_t tx = 0; tx < cols; ++tx) {
        const std::int32_t w = std::min(Tile::kSide, size.width - tx * Tile::kSide);
        TilePtr& slot = tiles[std::size_t(ty) * cols + tx];
        if (TileTable::isTransparent(*band[tx], w, h)) continue;
        if (auto color = TileTable::uniformColor(*band[tx], w, h)) {
          TilePtr& shared = uniform[color->word()];
          if (!shared) shared = Tile::filled(*color);
          slot = shared;
        } else {
          slot = std::move(band[tx]);
        }
      }
    }
    return true;
  });
  if (!ok) return nullptr;
  return TileTable::fromTiles(size, std::move(tiles));
}

std::shared_ptr<const Image> Cursor::imagePixels() {
  const Size size{i32(), i32()};
  if (failed_ || !isValidCanvasSize(size)) return fail(), nullptr;
  Data bytes;  // grows with the rows that really arrive
  const bool ok = inflateRows(size, [&](std::int32_t, const std::uint8_t* line) {
    bytes.insert(bytes.end(), line, line + std::size_t(size.width) * 4);
    return true;
  });
  if (!ok) return nullptr;
  auto image = Image::create(size, std::move(bytes));
  if (!image) fail();
  return image;
}

// ---- Records ----

std::optional<std::vector<Chunk>> openRecord(std::span<const std::uint8_t> record, Kind kind) {
  if (record.size() < kHeaderBytes + kCrcBytes) return std::nullopt;
  if (std::memcmp(record.data(), kMagic, 4) != 0) return std::nullopt;
  if ((record[4] | record[5] << 8) != kVersion || record[6] != std::uint8_t(kind)) return std::nullopt;
  const auto body = record.subspan(kHeaderBytes, record.size() - kHeaderBytes - kCrcBytes);
  if (kVerifyChecksums && crcOf(body) != readLE32(record.data() + record.size() - kCrcBytes)) return std::nullopt;
  std::vector<Chunk> chunks;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (body.size() - pos < kChunkHeaderBytes) return std::nullopt;
    const std::uint32_t chunkTag = readLE32(body.data() + pos);
    const std::uint32_t length = readLE32(body.data() + pos + 4);
    pos += kChunkHeaderBytes;
    if (length > body.size() - pos) return std::nullopt;
    chunks.push_back(Chunk{chunkTag, body.subspan(pos, length)});
    pos += length;
  }
  return chunks;
}

Fields::Fields(const std::vector<Chunk>& chunks, std::initializer_list<std::uint32_t> singles, std::uint32_t repeated) {
  for (const Chunk& c : chunks) {
    if (repeated != 0 && c.tag == repeated) {
      repeats_.push_back(c.payload);
    } else if (std::find(singles.begin(), singles.end(), c.tag) != singles.end()) {
      if (!singles_.emplace(c.tag, c.payload).second) duplicate_ = true;
    }
  }
}

std::optional<std::span<const std::uint8_t>> Fields::get(std::uint32_t chunkTag) const {
  auto it = singles_.find(chunkTag);
  if (it == singles_.end()) return std::nullopt;
  return it->second;
}

void writeBackground(Writer& writer, const Background& background) { writer.bytes(backgroundRecord(background)); }

Data backgroundRecord(const Background& background) {
  Writer w(Kind::Background);
  w.beginChunk(kClass);
  w.string(background.classForCoder());
  w.endChunk();
  if (background.name()) {
    w.beginChunk(kName);
    w.string(*background.name());
    w.endChunk();
  }
  w.beginChunk(kBuiltIn);
  w.u8(background.isBuiltIn());
  w.endChunk();
  const auto color = [&](std::uint32_t t, Color c) {
    w.beginChunk(t);
    w.u32(c.word());
    w.endChunk();
  };
  if (auto* m = dynamic_cast<const MonotoneBackground*>(&background)) {
    color(kColor, m->color());
  } else if (auto* d = dynamic_cast<const DuotoneBackground*>(&background)) {
    color(kColor, d->color());
    color(kBackColor, d->backColor());
  } else if (auto* i = dynamic_cast<const ImageBackground*>(&background)) {
    color(kColor, i->color());
    w.beginChunk(kImageOptions);
    w.i64(i->options());
    w.u8(i->allowSmoothing());
    w.endChunk();
    if (i->image()) {
      w.beginChunk(kImage);
      w.pixels(*i->image());
      w.endChunk();
    }
  }
  return w.finish();
}

std::shared_ptr<Background> readBackground(std::span<const std::uint8_t> record) {
  auto chunks = openRecord(record, Kind::Background);
  if (!chunks) return nullptr;
  Fields f(*chunks, {kClass, kName, kBuiltIn, kColor, kBackColor, kImageOptions, kImage});
  if (f.duplicate() || !f.get(kClass) || !f.get(kColor)) return nullptr;
  std::string className;
  if (!readExactly(*f.get(kClass), [&](Cursor& c) { className = c.string(); })) return nullptr;
  Color color;
  if (!readExactly(*f.get(kColor), [&](Cursor& c) { color = Color::fromWord(c.u32()); })) return nullptr;

  std::shared_ptr<Background> result;
  const auto duotone = [&](auto made) -> bool {
    auto back = f.get(kBackColor);
    Color backColor;
    if (!back || !readExactly(*back, [&](Cursor& c) { backColor = Color::fromWord(c.u32()); })) return false;
    made->setColor(color);
    made->setBackColor(backColor);
    result = made;
    return true;
  };
  if (className == "VLMonotoneBackground") {
    auto m = MonotoneBackground::init();
    m->setColor(color);
    result = m;
  } else if (className == "VLCheckeredBackground") {
    if (!duotone(CheckeredBackground::init())) return nullptr;
  } else if (className == "VLSlashyBackground") {
    if (!duotone(SlashyBackground::init())) return nullptr;
  } else if (className == "VLImageBackground") {
    auto i = ImageBackground::init();
    i->setColor(color);
    auto options = f.get(kImageOptions);
    std::int64_t value = 0;
    bool smoothing = false;
    if (!options || !readExactly(*options, [&](Cursor& c) { value = c.i64(); smoothing = c.boolean(); })) return nullptr;
    if (value < ImageBackground::kStretch || value > ImageBackground::kCover) return nullptr;
    i->setOptions(value);
    i->setAllowSmoothing(smoothing);
    if (auto image = f.get(kImage)) {
      std::shared_ptr<const Image> pixels;
      if (!readExactly(*image, [&](Cursor& c) { pixels = c.imagePixels(); })) return nullptr;
      i->setImage(std::move(pixels));
    }
    result = i;
  } else {
    return nullptr;
  }
  if (auto name = f.get(kName)) {
    std::string text;
    if (!readExactly(*name, [&](Cursor& c) { text = c.string(); })) return nullptr;
    result->setName(std::move(text));
  }
  if (auto builtIn = f.get(kBuiltIn)) {
    bool value = false;
    if (!readExactly(*builtIn, [&](Cursor& c) { value = c.boolean(); })) return nullptr;
    result->setBuiltIn(value);
  }
  return result;
}

namespace {

// The layers' pixel streams. Large canvases compress their layers on several threads: the
// tile tables are immutable, each task writes only its own stream, and the streams are joined
// in layer order, so the bytes are the same as sequential compression gives.
std::optional<std::vector<Data>> compressLayers(const std::vector<std::shared_ptr<Layer>>& layers) {
  std::vector<Data> streams(layers.size());
  const Size size = layers.empty() ? Size{} : layers.front()->size();
  const bool parallel = layers.size() > 1 && std::int64_t{size.width} * size.height >= kParallelPixels;
  const std::size_t batch = parallel ? std::max(1u, std::min(kMaxCompressionThreads, std::thread::hardware_concurrency())) : 1;
  for (std::size_t first = 0; first < layers.size(); first += batch) {
    const std::size_t end = std::min(layers.size(), first + batch);
    std::vector<std::future<std::optional<Data>>> running;
    for (std::size_t i = first + 1; i < end; ++i) {
      try {
        running.push_back(std::async(std::launch::async, [&tiles = *layers[i]->tiles()] { return Writer::compressedPixels(tiles); }));
      } catch (const std::system_error&) {
        running.push_back(std::async(std::launch::deferred, [&tiles = *layers[i]->tiles()] { return Writer::compressedPixels(tiles); }));
      }
    }
    // The calling thread takes the first of each batch itself.
    auto own = Writer::compressedPixels(*layers[first]->tiles());
    bool ok = own.has_value();
    if (ok) streams[first] = std::move(*own);
    for (std::size_t i = first + 1; i < end; ++i) {
      auto stream = running[i - first - 1].get();  // always joined, even after a failure
      if (!stream) ok = false;
      else streams[i] = std::move(*stream);
    }
    if (!ok) return std::nullopt;
  }
  return streams;
}

}  // namespace

bool writeCanvas(Writer& writer, const Canvas& canvas) {
  auto record = canvasRecord(canvas);
  if (!record) return false;
  writer.bytes(*record);
  return true;
}

std::optional<Data> canvasRecord(const Canvas& canvas) {
  Writer w(Kind::BareCanvas);
  const Size size = canvas.size();
  w.beginChunk(kSize);
  w.i32(size.width);
  w.i32(size.height);
  w.endChunk();
  const auto layers = canvas.layers();
  const auto streams = compressLayers(layers);
  if (!streams) return std::nullopt;
  // The record is written once into room of its final size (a large canvas's streams are tens
  // of megabytes; growing by doubling would move them several times).
  std::size_t room = 64;
  for (std::size_t i = 0; i < layers.size(); ++i) room += 64 + layers[i]->name().size() + (*streams)[i].size();
  w.reserve(room);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = *layers[i];
    w.beginChunk(kLayer);
    w.string(layer.name());
    w.u8(layer.visible());
    w.f64(layer.opacity());
    w.i32(layer.blendMode());
    w.pixels(size, (*streams)[i]);
    w.endChunk();
  }
  w.beginChunk(kActive);
  w.i64(canvas.indexOfActiveLayer());
  w.endChunk();
  return w.finish();
}

std::shared_ptr<Canvas> readCanvas(std::span<const std::uint8_t> record) {
  auto chunks = openRecord(record, Kind::BareCanvas);
  if (!chunks) return nullptr;
  Fields f(*chunks, {kSize, kActive}, kLayer);
  if (f.duplicate() || !f.get(kSize) || !f.get(kActive) || f.repeats().empty()) return nullptr;
  Size size;
  std::int64_t active = 0;
  if (!readExactly(*f.get(kSize), [&](Cursor& c) { size = Size{c.i32(), c.i32()}; })) return nullptr;
  if (!isValidCanvasSize(size)) return nullptr;
  if (!readExactly(*f.get(kActive), [&](Cursor& c) { active = c.i64(); })) return nullptr;
  if (active < 0 || std::uint64_t(active) >= f.repeats().size()) return nullptr;
  const auto& payloads = f.repeats();
  std::vector<Canvas::LayerRecord> layers(payloads.size());
  std::vector<char> read(payloads.size(), 0);
  auto readLayer = [&](std::size_t i) {
    Canvas::LayerRecord& layer = layers[i];
    const bool ok = readExactly(payloads[i], [&](Cursor& c) {
      layer.properties.name = c.string();
      layer.properties.visible = c.boolean();
      layer.properties.opacity = c.f64();
      layer.properties.blendMode = c.i32();
      if (!(layer.properties.opacity >= 0 && layer.properties.opacity <= Layer::kMaxOpacity)) c.fail();
      if (c.failed()) return;
      layer.tiles = c.tilePixels();
    });
    read[i] = ok && layer.tiles && layer.tiles->size() == size;
  };
  // Large canvases inflate their layers on several threads, as they are written.
  const bool parallel = payloads.size() > 1 && std::int64_t{size.width} * size.height >= kParallelPixels;
  const std::size_t batch = parallel ? std::max(1u, std::min(kMaxCompressionThreads, std::thread::hardware_concurrency())) : 1;
  for (std::size_t first = 0; first < payloads.size(); first += batch) {
    const std::size_t count = std::min(batch, payloads.size() - first);
    runInParallel(count, [&](std::size_t i) { readLayer(first + i); });
    for (std::size_t i = first; i < first + count; ++i) {
      if (!read[i]) return nullptr;
    }
  }
  return Canvas::initWithLayers(size, std::move(layers), active);
}

}  // namespace vl::archive
