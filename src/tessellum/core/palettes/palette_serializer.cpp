// Palette files: the kind-3 record of the native archive and the older JSON form. Any thread:
// the palette is read through its own lock, so one archive is one consistent state even while
// the main thread edits the palette.
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/hex_color.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/palettes/palette_formats.h"
#include "tessellum/core/serializer.h"

namespace vl {

namespace {

using archive::Cursor;
using archive::readExactly;
using archive::tag;

// The three chunk tags of the palette record. readRecord needs each exactly once and rejects the
// record if any is repeated or missing.
constexpr std::uint32_t kName = tag("NAME");
constexpr std::uint32_t kSystem = tag("SYST");
constexpr std::uint32_t kColors = tag("COLR");
// unarchivePaletteFromData compares the first four bytes with this to pick the native reader.
// Anything shorter or different goes to the JSON reader, and only when that is allowed.
constexpr std::string_view kMagic = "VLAR";
// The only version of the JSON form there is.
constexpr std::int64_t kLegacyVersion = 0;

// Returns null on any failure: a record of another kind, a missing or duplicated chunk, a chunk
// with bytes left over or too few (readExactly), too many colours, or a name that is not valid
// UTF-8.
std::shared_ptr<Palette> readRecord(const Data& data) {
  auto chunks = archive::openRecord(data, archive::Kind::Palette);
  if (!chunks) return nullptr;
  archive::Fields f(*chunks, {kName, kSystem, kColors});
  if (f.duplicate() || !f.get(kName) || !f.get(kSystem) || !f.get(kColors)) return nullptr;
  std::string name;
  bool isSystem = false;
  ColorArray colors;
  if (!readExactly(*f.get(kName), [&](Cursor& c) { name = c.string(); })) return nullptr;
  if (!readExactly(*f.get(kSystem), [&](Cursor& c) { isSystem = c.boolean(); })) return nullptr;
  const bool colorsRead = readExactly(*f.get(kColors), [&](Cursor& c) {
    const std::uint32_t count = c.u32();
    // Refusing counts above kMaxPaletteColors first keeps count × 4 small. A forged count is
    // rejected before any allocation.
    if (count > kMaxPaletteColors) return c.fail();
    // Taken whole (bounded by the bytes there are) before anything is reserved.
    const auto words = c.bytes(std::size_t(count) * 4);
    // bytes() fails when the chunk holds fewer than count × 4 bytes. Because reserve comes after
    // this check, a short chunk claiming many colours allocates nothing.
    if (c.failed()) return;
    colors.colors().reserve(count);
    for (std::size_t at = 0; at < words.size(); at += 4) {
      colors.add(Color{words[at], words[at + 1], words[at + 2], words[at + 3]});
    }
  });
  // The name is checked only after all three chunks parsed, so one bad chunk anywhere yields null.
  if (!colorsRead || !platform::isValidUTF8(name)) return nullptr;
  return Palette::initWithColorArray(std::move(colors), std::move(name), isSystem);
}

// Caps the input size before parsing. The parser runs without exceptions, so malformed text comes
// back as a discarded value, not a throw.
std::shared_ptr<Palette> readLegacy(const Data& data) {
  if (data.size() > kMaxPaletteFileBytes) return nullptr;
  auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return nullptr;
  // The version is optional. If present it must be an integer equal to 0, so "version": 1 or 0.0
  // rejects the file.
  if (auto version = json.find("version"); version != json.end()) {
    if (!version->is_number_integer() || version->get<std::int64_t>() != kLegacyVersion) return nullptr;
  }
  std::string name;
  // A missing or null name gives an empty name. A number or object rejects the file.
  if (auto field = json.find("name"); field != json.end() && !field->is_null()) {
    if (!field->is_string()) return nullptr;
    name = field->get<std::string>();
  }
  const auto list = json.find("colors");
  // The colour list is required. Its length is bounded before any entry is converted.
  if (list == json.end() || !list->is_array() || list->size() > kMaxPaletteColors) return nullptr;
  ColorArray colors;
  for (const auto& entry : *list) {
    // One entry that is not accepted hex text rejects the whole file. Legacy palettes always load
    // as non-system.
    if (!entry.is_string()) return nullptr;
    const auto color = colorFromHexText(entry.get_ref<const std::string&>());
    if (!color) return nullptr;
    colors.add(*color);
  }
  return Palette::initWithColorArray(std::move(colors), std::move(name), false);
}

}  // namespace

std::optional<Data> NSerializer::archivedDataWithPalette(const Palette& palette) {
  return detail::guarded([&]() -> std::optional<Data> {
    // One copy under the palette's lock: name, flag and colours of the same moment.
    const auto state = palette.copy();
    if (!state) return std::nullopt;
    const ColorArray colors = state->colors();
    // Refuses to write more colours than readRecord accepts, so every archive this produces reads
    // back.
    if (std::size_t(colors.count()) > kMaxPaletteColors) return std::nullopt;
    archive::Writer w(archive::Kind::Palette);
    w.beginChunk(kName);
    w.string(state->name());
    w.endChunk();
    w.beginChunk(kSystem);
    w.u8(state->isSystemPalette() ? 1 : 0);
    w.endChunk();
    w.beginChunk(kColors);
    // The count is followed by one 32-bit word per colour, which readRecord reads back as four
    // bytes per colour.
    w.u32(std::uint32_t(colors.count()));
    for (Color c : colors.colors()) w.u32(c.word());
    w.endChunk();
    return w.finish();
  });
}

// With allowLegacy false, anything lacking the native magic, including data under four bytes,
// yields null.
std::shared_ptr<Palette> NSerializer::unarchivePaletteFromData(const Data& data, bool allowLegacy) {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    const bool native = data.size() >= kMagic.size() && std::memcmp(data.data(), kMagic.data(), kMagic.size()) == 0;
    if (native) return readRecord(data);
    return allowLegacy ? readLegacy(data) : nullptr;
  });
}

}  // namespace vl
