/*
 * Turns one line of UTF-8 into a one-byte-per-pixel ink raster. fontconfig chooses the face file
 * and FreeType renders monochrome glyphs. findFace resolves the PostScript name, falls back to the
 * sans-serif match, and then looks for a bold or italic member of the same family. render loads
 * that face, fakes bold or italic when the chosen face lacks them, and collects each glyph's
 * bitmap at its pen position. It then copies the glyph bits into a width × line-height array and
 * draws the underline. The FreeType library is made once, on first use, and kept for the life of
 * the process.
 */
#include "tessellum/core/tools/text_raster.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <memory>

namespace vl::text {

namespace {

// The same bit values as TextTool's style constants, so a style passes through unchanged.
constexpr std::int32_t kBold = 1, kItalic = 2, kUnderline = 4;

FT_Library library() {
  // The function-local static is initialised only once. If initialisation fails, the cached null
  // is returned from then on, and render gives up at its `!lib` check.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

// Runs the config and default substitutions on the pattern before FcFontMatch. The caller owns the
// returned match, which is null when nothing matched.
PatternPtr match(FcPattern* pattern) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  return PatternPtr(FcFontMatch(nullptr, pattern, &result));
}

// Gives an empty string for a null pattern or a missing key. The string is copied because `value`
// points into the pattern.
std::string stringOf(const FcPattern* pattern, const char* key) {
  FcChar8* value = nullptr;
  if (!pattern || FcPatternGetString(pattern, key, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

PatternPtr sansSerif() {
  PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
  return pattern ? match(pattern.get()) : nullptr;
}

// The face of the PostScript name, or the default; then, within its family, the face with the
// wanted weight and slant when there is one.
PatternPtr findFace(const std::string& postScriptName, std::int32_t style) {
  if (!FcInit()) return nullptr;
  PatternPtr base;
  if (!postScriptName.empty()) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
    base = match(pattern.get());
    // fontconfig returns its nearest match even for an unknown name, so a face with a different
    // PostScript name means the name is unknown and the default face is used.
    if (stringOf(base.get(), FC_POSTSCRIPT_NAME) != postScriptName) base.reset();
  }
  if (!base) base = sansSerif();
  if (!base || !(style & (kBold | kItalic))) return base;
  const std::string family = stringOf(base.get(), FC_FAMILY);
  PatternPtr styled(FcPatternCreate());
  FcPatternAddString(styled.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (style & kBold) FcPatternAddInteger(styled.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  if (style & kItalic) FcPatternAddInteger(styled.get(), FC_SLANT, FC_SLANT_ITALIC);
  PatternPtr found = match(styled.get());
  // If the styled match left the family, the plain face is kept; render then fakes the missing
  // weight or slant.
  if (found && stringOf(found.get(), FC_FAMILY) == family) return found;
  return base;
}

// An invalid lead byte or a sequence cut short at the end of the string becomes U+FFFD and
// consumes one byte.
std::vector<char32_t> codePoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The number of continuation bytes is read from the lead byte's prefix: 110 gives 1, 1110
    // gives 2, 11110 gives 3; a stray continuation byte gives -1.
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + std::size_t(extra) >= utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps only the payload bits of the lead byte. For example, "é" is C3 A9: the lead gives
    // 0x03, and (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + std::size_t(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad continuation byte, only the lead byte is consumed, so the bytes after it are
    // decoded again as new sequences.
    i += ok ? std::size_t(extra) + 1 : 1;
  }
  return out;
}

struct FaceDeleter {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};

}  // namespace

std::string defaultFontName() {
  if (!FcInit()) return {};
  return stringOf(sansSerif().get(), FC_POSTSCRIPT_NAME);
}

Raster render(const std::string& utf8, const std::string& fontName, std::int32_t pixels, std::int32_t style, Point origin) {
  Raster raster;
  // Every early return leaves an empty box at the origin with advance and lineHeight at 0.
  raster.box = Rect{origin, {0, 0}};
  pixels = std::clamp(pixels, 1, 1000);
  FT_Library lib = library();
  if (!lib) return raster;
  PatternPtr pattern = findFace(fontName, style);
  const std::string file = stringOf(pattern.get(), FC_FILE);
  if (file.empty()) return raster;
  int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(pattern.get(), FC_INDEX, 0, &index);
  FcPatternGetInteger(pattern.get(), FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(pattern.get(), FC_SLANT, 0, &slant);
  FT_Face rawFace = nullptr;
  if (FT_New_Face(lib, file.c_str(), index, &rawFace) != 0) return raster;
  std::unique_ptr<FT_FaceRec_, FaceDeleter> face(rawFace);
  if (FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(pixels)) != 0) return raster;
  // Bold is faked only when it is requested and the chosen face is lighter than bold. Italic is
  // faked only when the face is upright.
  const bool fakeBold = (style & kBold) && weight < FC_WEIGHT_BOLD;
  const bool fakeItalic = (style & kItalic) && slant == FC_SLANT_ROMAN;
  if (fakeItalic) {
    // A shear of about 12 degrees, as slanted faces commonly lean.
    FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
    FT_Set_Transform(face.get(), &shear, nullptr);
  }
  // FreeType metrics are in 26.6 fixed point, so >> 6 gives whole pixels. The descender is
  // negative, so ascender - descender is the full line height.
  const std::int32_t ascender = std::int32_t(face->size->metrics.ascender >> 6);
  const std::int32_t descender = std::int32_t(face->size->metrics.descender >> 6);
  const std::int32_t height = std::max(1, ascender - descender);
  // The em size in 26.6 units divided by 24: at 24 pixels, 1536 / 24 = 64, which is one pixel of
  // emboldening.
  const FT_Pos boldStrength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;

  struct Glyph {
    std::int32_t left, top, width, rows, pitch;
    std::vector<std::uint8_t> bits;
  };
  std::vector<Glyph> glyphs;
  std::int32_t pen = 0, right = 0;
  for (const char32_t cp : codePoints(utf8)) {
    // A character that fails to load or render is skipped and does not move the pen.
    if (FT_Load_Char(face.get(), cp, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    if (fakeBold && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&slot->outline, boldStrength);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    // `top` is measured from the top of the line, so a glyph reaching up to the ascender starts at
    // row 0.
    Glyph g{pen + slot->bitmap_left, ascender - slot->bitmap_top, std::int32_t(bm.width), std::int32_t(bm.rows),
            std::abs(bm.pitch), {}};
    // Only monochrome bitmaps are copied. Any other glyph gets zero width, so it leaves no ink,
    // though its advance still counts.
    if (bm.buffer && bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      g.bits.assign(bm.buffer, bm.buffer + std::size_t(g.pitch) * std::size_t(g.rows));
    } else {
      g.width = g.rows = 0;
    }
    // `right` keeps track of ink that reaches past the pen, such as a sheared italic's last glyph.
    right = std::max(right, g.left + g.width);
    glyphs.push_back(std::move(g));
    pen += std::int32_t((slot->advance.x + (fakeBold ? boldStrength : 0)) >> 6);
  }
  raster.advance = pen;
  raster.lineHeight = height;
  const std::int32_t width = std::max(pen, right);
  // Empty or unrenderable text ends here: the box stays empty, but advance and lineHeight are
  // already set.
  if (width <= 0) return raster;
  raster.box = Rect{origin, {width, height}};
  raster.ink.assign(std::size_t(width) * std::size_t(height), 0);
  for (const Glyph& g : glyphs) {
    for (std::int32_t y = 0; y < g.rows; ++y) {
      for (std::int32_t x = 0; x < g.width; ++x) {
        // Monochrome rows are packed most significant bit first: pixel x is bit 0x80 >> (x % 8) of
        // byte x / 8.
        if (!(g.bits[std::size_t(y) * std::size_t(g.pitch) + std::size_t(x / 8)] & (0x80 >> (x % 8)))) continue;
        const std::int32_t bx = g.left + x, by = g.top + y;
        // Ink that falls left of or above the box, or past its width or height, is dropped.
        if (bx < 0 || by < 0 || bx >= width || by >= height) continue;
        raster.ink[std::size_t(by) * std::size_t(width) + std::size_t(bx)] = 1;
      }
    }
  }
  if (style & kUnderline) {
    // For example, at 28 pixels the line is 2 thick and starts 2 rows below the baseline. The min
    // keeps it inside the box when the descender is too short for that.
    const std::int32_t thickness = std::max(1, pixels / 14);
    const std::int32_t top = std::min(height - thickness, ascender + std::max(1, pixels / 12));
    for (std::int32_t y = std::max(0, top); y < std::min(height, top + thickness); ++y) {
      // The underline runs from column 0 to the pen position, not over any overhang; pen is at
      // most width, so it stays within the row.
      std::fill_n(raster.ink.begin() + std::ptrdiff_t(y) * width, pen, std::uint8_t{1});
    }
  }
  return raster;
}

}  // namespace vl::text
