/*
 * Parses and writes the four foreign palette formats, with each reader and writer body running
 * inside detail::guarded. The two text readers (GIMP and JASC) share splitLines, trim, takeNumber
 * and takeRGB: text is cut at LF with a trailing CR dropped, and each row is read as three decimal
 * channels of 0-255. The two binary readers (ACT and RIFF) compare every size field with the bytes
 * present before indexing them. Every reader builds a new non-system Palette whose colours are
 * opaque unless the format marks transparency. Each writer takes one ColorArray copy from the
 * palette and builds its bytes from that copy alone.
 */
#include "tessellum/core/palettes/palette_formats.h"

#include <charconv>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"
#include "tessellum/core/guarded.h"

namespace vl {

namespace {

constexpr std::string_view kGPLMagic = "GIMP Palette";
constexpr std::string_view kGPLNameKey = "Name:";
constexpr std::string_view kJASCMagic = "JASC-PAL";
constexpr std::string_view kJASCVersion = "0100";
// An ACT table always holds 256 three-byte RGB entries (768 bytes); the optional footer adds a
// 16-bit count and a 16-bit transparent index.
constexpr std::size_t kACTEntries = 256;
constexpr std::size_t kACTTableBytes = kACTEntries * 3;
constexpr std::size_t kACTFooterBytes = 4;
// A transparent index meaning that no entry is transparent; it is above every entry index 0-255,
// so the reader's comparison never matches it.
constexpr std::uint16_t kACTNoTransparency = 0xFFFF;
constexpr std::uint16_t kRIFFVersion = 0x0300;
// The RIFF count field is 16 bits wide, so 65 535 is the largest count a file can state.
constexpr std::size_t kRIFFMaxColors = 0xFFFF;
constexpr std::uint8_t kOpaque = 255;

// The GPL, JASC and RIFF readers call this first, so no splitting or chunk walking runs over input
// above 1 MiB; ACT needs no such check because it accepts only two exact sizes.
bool tooLarge(const Data& data) { return data.size() > kMaxPaletteFileBytes; }

// The text's lines without their LF or CRLF ends.
std::vector<std::string_view> splitLines(const Data& data) {
  // The lines are views into the caller's buffer, so they are valid only while `data` lives.
  // Example: "a" CRLF "b" gives "a" and "b"; a final LF adds no empty line because the loop stops
  // once the text is empty, and empty data gives no lines.
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number 0...max at the front of `s` (after blanks); `s` moves past it.
std::optional<std::uint32_t> takeNumber(std::string_view& s, std::uint32_t max) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  std::uint32_t value = 0;
  // from_chars accepts no sign, so "-2" and "+2" both fail; a value too big for 32 bits fails with
  // result_out_of_range. On failure `s` has only lost its leading blanks.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || value > max) return std::nullopt;
  s.remove_prefix(std::size_t(end - s.data()));
  return value;
}

// "r g b" at the front of the line; the rest is given back in `rest`.
std::optional<Color> takeRGB(std::string_view& line) {
  // Alpha starts at 255 because none of the text formats stores it. Example: "12 34 56 Navy" gives
  // {12, 34, 56, 255} and leaves " Navy" in the line.
  Color c{0, 0, 0, kOpaque};
  std::uint8_t* channels[] = {&c.r, &c.g, &c.b};
  for (std::uint8_t* channel : channels) {
    const auto value = takeNumber(line, 255);
    if (!value) return std::nullopt;
    *channel = std::uint8_t(*value);
  }
  // A number must end at a blank or the line's end ("12x" is no number).
  if (!line.empty() && !isSpace(line.front())) return std::nullopt;
  return c;
}

// ACT stores its footer fields big-endian, while RIFF stores every number little-endian.
std::uint16_t readBE16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint16_t readLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t readLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void putLE16(Data& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void putLE32(Data& out, std::uint32_t v) {
  putLE16(out, v & 0xFFFF);
  putLE16(out, v >> 16);
}
void putText(Data& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::shared_ptr<Palette> GPLReader::paletteWithData(const Data& data) const {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    if (tooLarge(data)) return nullptr;
    const auto lines = splitLines(data);
    // Only the first line identifies the format, and blanks around it are ignored.
    if (lines.empty() || trim(lines[0]) != kGPLMagic) return nullptr;
    std::string name;
    ColorArray colors;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string_view line = trim(lines[i]);
      if (line.empty() || line.front() == '#') continue;
      // A later Name line replaces an earlier one wherever it appears, even among the colour rows.
      if (line.substr(0, kGPLNameKey.size()) == kGPLNameKey) {
        name = std::string(trim(line.substr(kGPLNameKey.size())));
        continue;
      }
      // Other header lines ("Columns: 16") hold no colour.
      if (line.front() < '0' || line.front() > '9') continue;
      // Every line that starts with a digit must parse fully, so one bad row makes the whole file
      // null rather than losing one colour.
      const auto color = takeRGB(line);
      if (!color) return nullptr;
      // The check runs before adding, so 65 536 rows are accepted and a 65 537th row gives null.
      if (std::size_t(colors.count()) >= kMaxPaletteColors) return nullptr;
      colors.add(*color);
    }
    // A name that is not text is dropped rather than carried into the interface.
    if (!platform::isValidUTF8(name)) name.clear();
    return Palette::initWithColorArray(std::move(colors), std::move(name), false);
  });
}

std::optional<Data> GPLWriter::dataForPalette(const Palette& palette) const {
  return detail::guarded([&]() -> std::optional<Data> {
    std::string name = palette.name();
    // A line break in the name would start a line the reader takes for a colour.
    for (char& c : name) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    Data out;
    // The reader skips both "Columns: 0" and the lone "#" line, so only the colour rows come back
    // as colours.
    putText(out, std::string(kGPLMagic) + "\n" + std::string(kGPLNameKey) + " " + name + "\nColumns: 0\n#\n");
    char row[32];
    for (Color c : palette.colors().colors()) {
      // %3d right-aligns each channel, so 1 becomes two spaces then "1". The longest row, "255 255
      // 255", a tab, "#FFFFFF" and LF, is 20 characters, well inside the 32-byte buffer.
      const int n = std::snprintf(row, sizeof row, "%3d %3d %3d\t#%02X%02X%02X\n", c.r, c.g, c.b, c.r, c.g, c.b);
      putText(out, std::string_view(row, std::size_t(n)));
    }
    return out;
  });
}

std::shared_ptr<Palette> OSACTReader::paletteWithData(const Data& data) const {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    // Only 768 bytes (the table alone) or 772 bytes (table plus footer) are accepted, which keeps
    // every entry below 256 inside the buffer.
    const bool withFooter = data.size() == kACTTableBytes + kACTFooterBytes;
    if (data.size() != kACTTableBytes && !withFooter) return nullptr;
    std::size_t count = kACTEntries;
    std::size_t transparent = kACTNoTransparency;
    if (withFooter) {
      // The footer's count can make the palette shorter than 256; entries after it are not read.
      count = readBE16(data.data() + kACTTableBytes);
      transparent = readBE16(data.data() + kACTTableBytes + 2);
      if (count > kACTEntries) return nullptr;
    }
    ColorArray colors;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = data.data() + i * 3;
      colors.add(Color{p[0], p[1], p[2], std::uint8_t(i == transparent ? 0 : kOpaque)});
    }
    return Palette::initWithColorArray(std::move(colors), "", false);
  });
}

std::optional<Data> OSACTWriter::dataForPalette(const Palette& palette) const {
  return detail::guarded([&]() -> std::optional<Data> {
    const ColorArray colors = palette.colors();
    if (std::size_t(colors.count()) > kACTEntries) return std::nullopt;
    // The buffer is zero-filled, so entries past the palette's colours come out black.
    Data out(kACTTableBytes + kACTFooterBytes, 0);
    std::uint16_t transparent = kACTNoTransparency;
    for (std::size_t i = 0; i < colors.colors().size(); ++i) {
      const Color c = colors.colors()[i];
      out[i * 3] = c.r;
      out[i * 3 + 1] = c.g;
      out[i * 3 + 2] = c.b;
      // The format marks a single entry, so only the first alpha-0 colour becomes the transparent
      // index; later ones are written like any other entry.
      if (c.a == 0 && transparent == kACTNoTransparency) transparent = std::uint16_t(i);
    }
    // This fits in 16 bits because the count is at most 256 here. Example: two colours, the second
    // with alpha 0, give footer bytes 0, 2, 0, 1.
    const auto count = std::uint16_t(colors.count());
    out[kACTTableBytes] = std::uint8_t(count >> 8);
    out[kACTTableBytes + 1] = std::uint8_t(count);
    out[kACTTableBytes + 2] = std::uint8_t(transparent >> 8);
    out[kACTTableBytes + 3] = std::uint8_t(transparent);
    return out;
  });
}

std::shared_ptr<Palette> OSJASCPALReader::paletteWithData(const Data& data) const {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    if (tooLarge(data)) return nullptr;
    auto lines = splitLines(data);
    // Blank lines at the end are no rows.
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    // After trimming, the version line must be exactly 0100; any other version is refused.
    if (lines.size() < 3 || trim(lines[0]) != kJASCMagic || trim(lines[1]) != kJASCVersion) return nullptr;
    std::string_view countText = lines[2];
    // The count is capped at kMaxPaletteColors while it is parsed, so a stated 70 000 fails here
    // before any row is read.
    const auto count = takeNumber(countText, kMaxPaletteColors);
    // The stated count must equal the number of lines left. Example: count 3 with two rows gives 5
    // lines, and 5 - 3 = 2, so the result is null.
    if (!count || !trim(countText).empty() || lines.size() - 3 != *count) return nullptr;
    ColorArray colors;
    // The reservation is bounded by the lines actually present, because the count has just been
    // matched against them.
    colors.colors().reserve(*count);
    for (std::size_t i = 3; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      const auto color = takeRGB(line);
      // A row must hold exactly three numbers; unlike a GPL row, any label or fourth value refuses
      // the file.
      if (!color || !trim(line).empty()) return nullptr;
      colors.add(*color);
    }
    return Palette::initWithColorArray(std::move(colors), "", false);
  });
}

std::optional<Data> OSJASCPALWriter::dataForPalette(const Palette& palette) const {
  return detail::guarded([&]() -> std::optional<Data> {
    const ColorArray colors = palette.colors();
    // The writer uses the same cap as the reader, so every file it writes can be read back.
    if (std::size_t(colors.count()) > kMaxPaletteColors) return std::nullopt;
    Data out;
    putText(out, std::string(kJASCMagic) + "\r\n" + std::string(kJASCVersion) + "\r\n" +
                     std::to_string(colors.count()) + "\r\n");
    for (Color c : colors.colors()) {
      putText(out, std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\r\n");
    }
    return out;
  });
}

std::shared_ptr<Palette> OSPALReader::paletteWithData(const Data& data) const {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    constexpr std::size_t kHeader = 12, kChunkHeader = 8, kDataHeader = 4, kEntry = 4;
    if (tooLarge(data) || data.size() < kHeader) return nullptr;
    const std::uint8_t* p = data.data();
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "PAL ", 4) != 0) return nullptr;
    // The RIFF size counts from byte 8, so the form ends at that size plus 8. The sum is held in
    // 64 bits, so a size near 4 GiB cannot wrap.
    const std::uint64_t riffEnd = std::uint64_t(readLE32(p + 4)) + 8;
    // The form must fit inside the buffer and cover at least the 12-byte header; bytes after the
    // form's end are ignored.
    if (riffEnd > data.size() || riffEnd < kHeader) return nullptr;
    std::uint64_t at = kHeader;
    // Walks the chunks while a full 8-byte chunk header fits before the form's end. The first
    // chunk named data is used, and a form without one gives null.
    while (at + kChunkHeader <= riffEnd) {
      const std::uint8_t* chunk = p + at;
      const std::uint64_t chunkSize = readLE32(chunk + 4);
      const std::uint64_t payload = at + kChunkHeader;
      // Each chunk's payload must end inside the form before any of its bytes are read or skipped.
      if (payload + chunkSize > riffEnd) return nullptr;
      if (std::memcmp(chunk, "data", 4) == 0) {
        if (chunkSize < kDataHeader) return nullptr;
        const std::uint8_t* body = p + payload;
        if (readLE16(body) != kRIFFVersion) return nullptr;
        const std::size_t count = readLE16(body + 2);
        // Example: count 4 needs 4 + 4 × 4 = 20 bytes of the chunk. The flags byte of each entry
        // is never read.
        if (kDataHeader + std::uint64_t(count) * kEntry > chunkSize) return nullptr;
        ColorArray colors;
        colors.colors().reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t* e = body + kDataHeader + i * kEntry;
          colors.add(Color{e[0], e[1], e[2], kOpaque});
        }
        return Palette::initWithColorArray(std::move(colors), "", false);
      }
      // Chunks are padded to an even length.
      at = payload + chunkSize + (chunkSize & 1);
    }
    return nullptr;
  });
}

std::optional<Data> OSPALWriter::dataForPalette(const Palette& palette) const {
  return detail::guarded([&]() -> std::optional<Data> {
    const ColorArray colors = palette.colors();
    const auto count = std::size_t(colors.count());
    if (count > kRIFFMaxColors) return std::nullopt;
    // Example: two colours give a dataSize of 4 + 2 × 4 = 12.
    const std::uint32_t dataSize = std::uint32_t(4 + count * 4);
    Data out;
    out.reserve(20 + dataSize);
    putText(out, "RIFF");
    // The RIFF size covers the PAL form type, the data chunk's 8-byte header and the chunk itself:
    // 4 + 8 + 12 = 24 for two colours.
    putLE32(out, 4 + 8 + dataSize);
    // Writes the form type and the data chunk's id together; no other chunk is written.
    putText(out, "PAL data");
    putLE32(out, dataSize);
    putLE16(out, kRIFFVersion);
    putLE16(out, std::uint32_t(count));
    for (Color c : colors.colors()) {
      // The fourth byte of each entry is the flags byte, always 0, and alpha is not written.
      out.insert(out.end(), {c.r, c.g, c.b, 0});
    }
    return out;
  });
}

}  // namespace vl
