/*
 * Checks layer compositing against a double-precision reference of the blend formulas and against
 * the canvas's own output drawn several ways. `imageOf` and `canvasOf` turn per-pixel functions or
 * images into canvases, `compositeRef` computes the expected straight 8-bit colour of one source
 * over one backdrop, and `near` compares colours with a per-channel tolerance. `drawTile` clips
 * and translates a context so tiles, scaled views and stroke previews can be compared pixel for
 * pixel with `createImageRep`. Other tests cover the row blender's vector and single-pixel paths,
 * an outside comparison with the vips tool, layer thumbnails, context state restoration, and tile
 * threads drawing one snapshot while the canvas changes.
 */
#include "tessellum/core/render.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <thread>

#include <unistd.h>

#include "tessellum/core/blend.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/pixel_ops.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

// ---- A double-precision reference of the compositing formulas ----

using RGB = std::array<double, 3>;

// Weighted luminance of an RGB triple in 0...1; pure red gives 0.3.
double lum(RGB c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
// Pulls every channel toward the luminance until none is below 0 or above 1, keeping the
// luminance. For (1.2, 0.5, 0.5): l = 0.71 and the factor (1 − 0.71) / (1.2 − 0.71) ≈ 0.592 brings
// red to exactly 1.
RGB clipColor(RGB c) {
  const double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0) for (double& v : c) v = l + (v - l) * l / (l - n);
  if (x > 1) for (double& v : c) v = l + (v - l) * (1 - l) / (x - l);
  return c;
}
// Shifts all three channels by the same amount so the luminance becomes `l`, then clips back into
// range.
RGB setLum(RGB c, double l) {
  const double d = l - lum(c);
  return clipColor({c[0] + d, c[1] + d, c[2] + d});
}
double sat(RGB c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
// Rescales so the smallest channel becomes 0, the largest `s` and the middle one proportional.
// `out` starts at zero, which is how the minimum channel ends at 0.
RGB setSat(RGB c, double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // A grey has no hue to keep, so it gets zero saturation; this also avoids dividing by zero
  // below.
  if (mx == mn) return {0, 0, 0};
  RGB out{};
  // The three indices sum to 3, so this is the remaining one: mx = 0 and mn = 2 give md = 1.
  const int md = 3 - mx - mn;
  out[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
  out[mx] = s;
  return out;
}

// One channel of a separable mode, with backdrop `b` and source `s` both in 0...1.
double separableRef(int mode, double b, double s) {
  // Hard light with the arguments in (backdrop, source) order. Overlay below is the same function
  // with them swapped.
  const auto hard = [](double b, double s) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); };
  switch (mode) {
    case kBlendMultiply: return b * s;
    case kBlendScreen: return b + s - b * s;
    case kBlendOverlay: return hard(s, b);
    case kBlendDarken: return std::min(b, s);
    case kBlendLighten: return std::max(b, s);
    // A black backdrop stays black before the s == 1 case is tested. b = 0.5 and s = 0.75 give 0.5
    // / 0.25 = 2, clamped to 1.
    case kBlendColorDodge: return b == 0 ? 0 : s == 1 ? 1 : std::min(1.0, b / (1 - s));
    case kBlendColorBurn: return b == 1 ? 1 : s == 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    case kBlendSoftLight: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      // The two pieces meet at b = 0.25: ((4 − 12) · 0.25 + 4) · 0.25 = 0.5, and the square root
      // of 0.25 is also 0.5.
      const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case kBlendHardLight: return hard(b, s);
    case kBlendDifference: return std::fabs(b - s);
    case kBlendExclusion: return b + s - 2 * b * s;
    case kBlendPlusDarker: return std::max(0.0, b + s - 1);
    case kBlendPlusLighter: return std::min(1.0, b + s);
    // Normal, and every mode not listed, takes the source colour.
    default: return s;
  }
}

// The four non-separable modes work on the whole triple through saturation and luminosity. All
// other modes blend each channel alone.
RGB blendRef(int mode, RGB b, RGB s) {
  switch (mode) {
    case kBlendHue: return setLum(setSat(s, sat(b)), lum(b));
    case kBlendSaturation: return setLum(setSat(b, sat(s)), lum(b));
    case kBlendColor: return setLum(s, lum(b));
    case kBlendLuminosity: return setLum(b, lum(s));
    default: return {separableRef(mode, b[0], s[0]), separableRef(mode, b[1], s[1]), separableRef(mode, b[2], s[2])};
  }
}

// `src` with opacity 0...1 over `dst` by the general formula, straight 8-bit out.
Color compositeRef(Color dst, Color src, int mode, double opacity = 1) {
  // Opacity is folded into the source alpha, so a half-transparent source at 60 % acts as alpha
  // 0.3.
  const double ab = dst.a / 255.0, as = src.a / 255.0 * opacity;
  const RGB cb{dst.r / 255.0, dst.g / 255.0, dst.b / 255.0}, cs{src.r / 255.0, src.g / 255.0, src.b / 255.0};
  const RGB b = blendRef(mode, cb, cs);
  // Union of the coverages: 0.5 over 0.5 gives 0.75.
  const double ao = as + ab * (1 - as);
  // Both inputs transparent gives transparent black, which also avoids dividing by zero below.
  if (ao <= 0) return Color{};
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // Where the backdrop is transparent, the source shows unblended. Where it is opaque, the blend
    // result shows.
    const double mixed = (1 - ab) * cs[c] + ab * b[c];
    // Premultiplied result colour; dividing by the output alpha below returns it to straight form
    // before rounding to 8 bits.
    const double co = as * mixed + (1 - as) * ab * cb[c];
    out[c] = std::uint8_t(std::lround(std::clamp(co / ao, 0.0, 1.0) * 255));
  }
  return Color{out[0], out[1], out[2], std::uint8_t(std::lround(ao * 255))};
}

::testing::AssertionResult near(Color expected, Color actual, int tolerance) {
  // Largest difference over all four channels, alpha included.
  const int d = std::max({std::abs(expected.r - actual.r), std::abs(expected.g - actual.g),
                          std::abs(expected.b - actual.b), std::abs(expected.a - actual.a)});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  // Formats colours for the failure message only.
  const auto text = [](Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
  };
  return ::testing::AssertionFailure() << "expected " << text(expected) << " got " << text(actual);
}

// ---- Canvases made of images ----

struct LayerSpec {
  std::shared_ptr<const Image> image;
  // Percent, 0...100. Tests divide it by 100 for `compositeRef`.
  double opacity = 100;
  // Mode 0 is the one `compositeRef` treats through its default branch, plain source over
  // backdrop.
  std::int32_t mode = 0;
  bool visible = true;
};

// Each spec becomes a visible-or-hidden layer named "L" built from the image's tile table. The
// canvas size comes from the first image, so `specs` must not be empty. `active` is the index of
// the active layer.
std::shared_ptr<Canvas> canvasOf(const std::vector<LayerSpec>& specs, std::int64_t active = 0) {
  std::vector<Canvas::LayerRecord> records;
  for (const LayerSpec& s : specs) {
    records.push_back({{"L", s.visible, s.opacity, s.mode}, TileTable::fromImage(*s.image)});
  }
  return Canvas::initWithLayers(specs.front().image->size(), std::move(records), active);
}

// Fills straight RGBA8 bytes row by row, calling `at` once per pixel in that order. A stateful
// `at` therefore gives each image its own part of the sequence.
std::shared_ptr<const Image> imageOf(Size size, const std::function<Color(std::int32_t, std::int32_t)>& at) {
  Data bytes(std::size_t(size.width) * size.height * 4);
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      const Color c = at(x, y);
      std::uint8_t* p = bytes.data() + (std::size_t(y) * size.width + x) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return Image::create(size, std::move(bytes));
}

// The unknown-mode test below uses values just outside this set (16, 25, 28) and expects normal
// compositing for them.
constexpr std::int32_t kAllModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 26, 27};

// Each column holds one source and each row one backdrop, so the 6 × 6 image tests every pair in
// one composite. The tolerance of 1 allows for 8-bit rounding.
TEST(BlendModes, EveryModeFollowsTheGeneralFormula) {
  // Opaque, half and zero alpha; saturated colours, greys, black and white.
  const std::vector<Color> sources{{255, 0, 0, 255},   {40, 200, 90, 128}, {0, 0, 0, 0},
                                   {255, 255, 255, 255}, {0, 0, 0, 255},   {128, 128, 128, 200}};
  const std::vector<Color> backdrops{{0, 0, 255, 255},   {128, 128, 128, 255}, {30, 60, 250, 128},
                                     {200, 180, 20, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  const Size size{std::int32_t(sources.size()), std::int32_t(backdrops.size())};
  const auto bottom = imageOf(size, [&](std::int32_t, std::int32_t y) { return backdrops[std::size_t(y)]; });
  const auto top = imageOf(size, [&](std::int32_t x, std::int32_t) { return sources[std::size_t(x)]; });
  for (std::int32_t mode : kAllModes) {
    for (double opacity : {100.0, 60.0}) {
      // Opacity is in percent here and is passed as a fraction to the reference.
      auto image = canvasOf({{bottom}, {top, opacity, mode}})->createImageRep();
      ASSERT_TRUE(image);
      for (std::int32_t y = 0; y < size.height; ++y) {
        for (std::int32_t x = 0; x < size.width; ++x) {
          EXPECT_TRUE(near(compositeRef(backdrops[std::size_t(y)], sources[std::size_t(x)], mode, opacity / 100),
                           image->pixel(x, y), 1))
              << "mode " << mode << " opacity " << opacity << " source " << x << " backdrop " << y;
        }
      }
    }
  }
}

// Rows are blended several pixels at a time where the processor allows; single pixels take the
// plain path. Both must give the same bits.
TEST(BlendModes, VectorAndSinglePixelPathsAgreeBitForBit) {
  std::uint32_t state = 77;
  const auto next = [&] { return state = state * 1664525u + 1013904223u; };
  constexpr std::int32_t kCount = 64;
  // Full opacity, a middle value and the smallest nonzero one.
  for (std::uint32_t opacity : {blend::kOne, 40000u, 1u}) {
    std::vector<std::uint8_t> src(kCount * 4);
    std::vector<std::uint16_t> row(kCount * 4), single;
    for (auto& b : src) b = std::uint8_t(next() >> 24);
    for (std::int32_t i = 0; i < kCount; ++i) {
      const std::uint16_t a = std::uint16_t(next() >> 16);
      row[i * 4 + 3] = a;
      // Keeps each colour channel no greater than the pixel's alpha, and a zero alpha gets zero
      // colour.
      for (int c = 0; c < 3; ++c) row[i * 4 + c] = std::uint16_t(a ? (next() >> 16) % (a + 1u) : 0);
    }
    // Sets the source alpha bytes of pixels 0, 1 and 2.
    src[3] = 255, src[7] = 0, src[11] = 0;  // opaque and transparent pairs
    // Copied before the row call, so both paths start from the same destination.
    single = row;
    blend::compositeRow(row.data(), src.data(), kCount, opacity, kBlendNormal);
    for (std::int32_t i = 0; i < kCount; ++i) {
      // One pixel per call forces the plain path for every pixel.
      blend::compositeRow(single.data() + i * 4, src.data() + i * 4, 1, opacity, kBlendNormal);
    }
    EXPECT_EQ(row, single) << opacity;
  }
}

TEST(BlendModes, UnknownModesCompositeAsNormal) {
  const auto bottom = testing::patternImage({8, 8}, 3), top = testing::patternImage({8, 8}, 4);
  auto normal = canvasOf({{bottom}, {top, 70, 0}})->createImageRep();
  for (std::int32_t mode : {-1, 16, 25, 28, 1000}) {
    // Compares whole byte buffers, so even a one-bit difference from normal fails.
    EXPECT_EQ(canvasOf({{bottom}, {top, 70, mode}})->createImageRep()->data(), normal->data()) << mode;
  }
}

// vips is an independent implementation of the separable modes. It feeds premultiplied colours
// to the blend function, which matches the recommendation only for opaque pixels, so the images
// compared here are opaque.
TEST(BlendModes, SeparableModesAgreeWithVips) {
  // Skips rather than fails when the command-line tool is missing.
  if (std::system("vips --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "vips (libvips-tools) is not installed";
  // The process id keeps the folders of parallel test runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("vl_blend_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Size size{32, 32};
  std::uint32_t state = 12345;
  // Always opaque, since only opaque pixels are comparable. The shared `state` keeps running, so
  // `top` continues the sequence after `bottom`.
  const auto noise = [&](std::int32_t, std::int32_t) {
    state = state * 1664525u + 1013904223u;
    return Color{std::uint8_t(state >> 24), std::uint8_t(state >> 16), std::uint8_t(state >> 8), 255};
  };
  const auto bottom = imageOf(size, noise), top = imageOf(size, noise);
  // Writes the raw bytes, loads them as a 32 × 32 four-band image and tags it sRGB. It returns the
  // shell's exit status. The 32 32 4 must match `size`.
  const auto save = [&](const Image& image, const std::string& name) {
    std::ofstream(dir / (name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes()), std::streamsize(image.data().size()));
    const std::string d = dir.string() + "/";
    return std::system(("vips rawload " + d + name + ".raw " + d + name + "0.v 32 32 4 && vips copy " + d + name +
                        "0.v " + d + name + ".v --interpretation srgb")
                           .c_str());
  };
  ASSERT_EQ(save(*bottom, "base"), 0);
  ASSERT_EQ(save(*top, "over"), 0);
  const std::pair<std::int32_t, const char*> modes[] = {
      {kBlendNormal, "over"},          {kBlendMultiply, "multiply"},       {kBlendScreen, "screen"},
      {kBlendOverlay, "overlay"},      {kBlendDarken, "darken"},           {kBlendLighten, "lighten"},
      {kBlendColorDodge, "colour-dodge"}, {kBlendColorBurn, "colour-burn"}, {kBlendHardLight, "hard-light"},
      {kBlendSoftLight, "soft-light"}, {kBlendDifference, "difference"},   {kBlendExclusion, "exclusion"}};
  const std::string d = dir.string() + "/";
  for (const auto& [mode, name] : modes) {
    // `base` is the backdrop and `over` the source, blended in sRGB and written back as raw bytes.
    ASSERT_EQ(std::system(("vips composite2 " + d + "base.v " + d + "over.v " + d + "out.v " + name +
                           " --compositing-space srgb && vips rawsave " + d + "out.v " + d + "out.raw")
                              .c_str()),
              0)
        << name;
    std::ifstream in(dir / "out.raw", std::ios::binary);
    const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
    // Guards the byte loop below against a short or missing output file.
    ASSERT_EQ(theirs.size(), bottom->data().size()) << name;
    auto ours = canvasOf({{bottom}, {top, 100, mode}})->createImageRep();
    int worst = 0;
    // Worst difference over every byte, alpha included.
    for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(int(theirs[i]) - ours->data()[i]));
    EXPECT_LE(worst, 2) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST(Compositing, OpacityVisibilityAndTransparency) {
  const Size size{3, 2};
  const Color below{10, 200, 30, 255}, above{250, 20, 100, 255};
  const auto bottom = testing::solidImage(size, below), top = testing::solidImage(size, above);
  struct Case {
    double opacity;
    bool visible;
    Color expected;
  };
  // Opacity 0 and a hidden layer must both leave the backdrop. 37.5 % must match the reference.
  for (const Case& c : {Case{0, true, below}, Case{37.5, true, compositeRef(below, above, 0, 0.375)},
                        Case{100, true, above}, Case{100, false, below}}) {
    auto image = canvasOf({{bottom}, {top, c.opacity, 0, c.visible}})->createImageRep();
    EXPECT_TRUE(near(c.expected, image->pixel(2, 1), 1)) << c.opacity << " " << c.visible;
  }
  auto empty = Canvas::initWithSize(size, Color{});
  // With no arguments the composite keeps transparency.
  EXPECT_EQ(empty->createImageRep()->pixel(1, 1), Color{});
  EXPECT_EQ(empty->createImageRepWithTransparency(true)->pixel(1, 1), Color{});
  // Without transparency, opaque white goes under the result.
  EXPECT_EQ(empty->createImageRepWithTransparency(false)->pixel(1, 1), (Color{255, 255, 255, 255}));
  // Half-transparent black over white is mid grey, opaque.
  auto half = Canvas::initWithSize(size, Color{0, 0, 0, 128});
  // 255 · (1 − 128/255) = 127 for each colour channel.
  EXPECT_TRUE(near(Color{127, 127, 127, 255}, half->createImageRepWithTransparency(false)->pixel(0, 0), 1));
}

// Drawing onto a context drops the colour of fully transparent pixels.
Color seen(Color c) { return c.a == 0 ? Color{} : c; }

// Draws the canvas into a context of `device` pixels showing user rectangle `clip` at its origin.
std::shared_ptr<const Image> drawTile(const Canvas& canvas, Rect clip, std::int32_t scale,
                                      std::shared_ptr<const MeldConfiguration> meld = nullptr) {
  // The context is exactly the clip's size. The translation moves the clip's origin to the
  // context's origin, and the clip limits drawing to that rectangle.
  auto context = Context::create(clip.size);
  Context& c = *context;
  c.translate(-clip.origin.x, -clip.origin.y);
  c.clipToRect(RectD{double(clip.origin.x), double(clip.origin.y), double(clip.size.width), double(clip.size.height)});
  // `scale` screen points per canvas pixel; a null meld draws no stroke preview.
  canvas.drawInContext(c, scale, std::move(meld));
  return context->takeImage();
}

TEST(DrawInContext, ClippedTileEqualsTheSameRegionOfTheComposite) {
  const Size size{150, 90};
  auto canvas = canvasOf({{testing::patternImage(size, 1)},
                          {testing::patternImage(size, 2), 80, kBlendOverlay},
                          {testing::patternImage(size, 3), 50, kBlendHue}});
  auto whole = canvas->createImageRep();
  const auto snapshot = canvas->canvasForDrawing();
  // The last clip reaches past the 150 × 90 canvas, so some pixels fall outside it.
  for (const Rect clip : {Rect{{63, 17}, {67, 45}}, Rect{{1, 1}, {149, 89}}, Rect{{140, 80}, {30, 30}}}) {
    auto tile = drawTile(*snapshot, clip, 1);
    for (std::int32_t y = 0; y < clip.size.height; ++y) {
      for (std::int32_t x = 0; x < clip.size.width; ++x) {
        const Point p{clip.origin.x + x, clip.origin.y + y};
        // Pixels outside the canvas must stay transparent. Those inside must match the composite
        // after transparent colour is dropped.
        const Color expected = p.x < size.width && p.y < size.height ? seen(whole->pixel(p.x, p.y)) : Color{};
        ASSERT_EQ(tile->pixel(x, y), expected) << p.x << "," << p.y;
      }
    }
  }
}

TEST(DrawInContext, ScaleFactorRepeatsEveryPixel) {
  const Size size{10, 7};
  auto canvas = canvasOf({{testing::patternImage(size, 5)}});
  auto whole = canvas->createImageRep();
  const Rect clip{{4, 5}, {20, 13}};  // points at scale 3: canvas pixels (1, 1) ... (7, 5)
  auto tile = drawTile(*canvas->canvasForDrawing(), clip, 3);
  for (std::int32_t y = 0; y < clip.size.height; ++y) {
    for (std::int32_t x = 0; x < clip.size.width; ++x) {
      // Integer division maps each point to its canvas pixel: tile column 0 is point 4, which is
      // pixel 1.
      ASSERT_EQ(tile->pixel(x, y), seen(whole->pixel((clip.origin.x + x) / 3, (clip.origin.y + y) / 3))) << x << "," << y;
    }
  }
}

// A pencil stroke: one square per pixel along a line, overlapping where it turns back.
Path pencilStroke() {
  Path path;
  // Moves right one pixel per square and down every second one; i = 5 lands at (7, 5).
  for (std::int32_t i = 0; i < 12; ++i) path.addRect(RectD{2.0 + i, 3.0 + i / 2, 1, 1});
  // Runs back left along row 8 from x = 12, so the square at (12, 8) is added twice.
  for (std::int32_t i = 0; i < 8; ++i) path.addRect(RectD{12.0 - i, 8.0, 1, 1});
  return path;
}

TEST(Meld, PreviewEqualsTheCommittedStroke) {
  const Size size{20, 14};
  const auto base = testing::patternImage(size, 7), active = testing::patternImage(size, 8);
  const auto above = testing::patternImage(size, 9);
  // `blends` false commits with Copy, replacing the pixels; true commits with Normal. The colours
  // are one opaque and one half-transparent.
  for (bool blends : {false, true}) {
    for (Color color : {Color{20, 220, 40, 255}, Color{200, 10, 90, 128}}) {
      const std::vector<LayerSpec> layers{{base}, {active, 100, kBlendMultiply}, {above, 60, 0}};
      auto canvas = canvasOf(layers, 1);
      // Committing the stroke: the context's own fill into the layer's pixels.
      auto context = Context::create(size);
      // Nearest sampling makes the layer copy into the context exact.
      context->setInterpolation(Interpolation::None);
      context->drawImage(*active, RectD{0, 0, double(size.width), double(size.height)});
      context->setBlendMode(blends ? BlendMode::Normal : BlendMode::Copy);
      context->setFillColor(color);
      context->fillPath(pencilStroke());
      auto committedLayers = layers;
      // Only the active layer, index 1 (multiply), gets the committed stroke.
      committedLayers[1].image = context->makeImage();
      auto committed = canvasOf(committedLayers, 1)->createImageRep();

      auto meld = MeldConfiguration::initWithBezierPath(pencilStroke(), color, blends);
      auto tile = drawTile(*canvas->canvasForDrawing(), Rect{{0, 0}, size}, 1, meld);
      // The preview through a drawing snapshot must match the committed composite byte for byte.
      EXPECT_EQ(tile->data(), committed->data()) << "blends " << blends << " alpha " << int(color.a);
      // The live canvas itself draws the same.
      EXPECT_EQ(drawTile(*canvas, Rect{{0, 0}, size}, 1, meld)->data(), committed->data());
    }
  }
}

TEST(Meld, SelfOverlappingPathTouchesEachPixelOnce) {
  const Size size{16, 16};
  auto canvas = Canvas::initWithSize(size, Color{});
  // A five-pointed star drawn in one stroke: its centre is wound twice.
  Path star;
  for (int k = 0; k < 5; ++k) {
    // Steps of 4π/5 (144°) visit every second point of a pentagon of radius 7 around (8, 8), so
    // the outline crosses itself.
    const double angle = -M_PI / 2 + k * 4 * M_PI / 5;
    const double x = 8 + 7 * std::cos(angle), y = 8 + 7 * std::sin(angle);
    if (k == 0) star.moveTo(x, y);
    else star.lineTo(x, y);
  }
  auto meld = MeldConfiguration::initWithBezierPath(star, Color{0, 0, 255, 128}, true);
  auto tile = drawTile(*canvas, Rect{{0, 0}, size}, 1, meld);
  // Alpha 128 here shows the centre was painted once. A second pass over transparency would give
  // about 191.
  EXPECT_EQ(tile->pixel(8, 8), (Color{0, 0, 255, 128}));  // the doubly wound centre
  EXPECT_EQ(tile->pixel(8, 4), (Color{0, 0, 255, 128}));  // in an arm, wound once
  EXPECT_EQ(tile->pixel(0, 15), Color{});
}

TEST(RenderLayer, SizesAndAreaAverage) {
  auto small = canvasOf({{testing::patternImage({64, 64}, 1)}});
  auto snap = small->canvasForDrawing();
  // 240 is the size limit. A 64 × 64 layer is below it, so it comes back at its own size and equal
  // to its quick image.
  auto native = snap->renderLayer(*snap->layers()[0], 240);
  ASSERT_TRUE(native);
  EXPECT_EQ(native->size(), (Size{64, 64}));
  EXPECT_EQ(native->data(), snap->layers()[0]->createQuickImage()->data());

  // A one-pixel checker of opaque black and white averages to mid grey.
  const Size big{2048, 1024};
  auto checker = canvasOf({{imageOf(big, [](std::int32_t x, std::int32_t y) {
    return (x + y) % 2 ? Color{255, 255, 255, 255} : Color{0, 0, 0, 255};
  })}});
  auto bigSnap = checker->canvasForDrawing();
  auto thumb = bigSnap->renderLayer(*bigSnap->layers()[0], 240);
  ASSERT_TRUE(thumb);
  // The longer side becomes 240 and the other keeps the aspect: 1024 · 240 / 2048 = 120.
  EXPECT_EQ(thumb->size(), (Size{240, 120}));
  for (Point p : {Point{0, 0}, Point{117, 61}, Point{239, 119}}) {
    EXPECT_TRUE(near(Color{128, 128, 128, 255}, thumb->pixel(p.x, p.y), 2)) << p.x << "," << p.y;
  }
  // Premultiplied: transparent pixels do not darken their opaque neighbours.
  auto half = canvasOf({{imageOf({480, 10}, [](std::int32_t x, std::int32_t) {
    return x % 2 ? Color{200, 100, 50, 255} : Color{0, 0, 0, 0};
  })}});
  auto halfSnap = half->canvasForDrawing();
  // Each thumbnail pixel averages one transparent and one opaque column. Premultiplied averaging
  // keeps the colour (200, 100, 50) at alpha 128, where straight averaging would halve it.
  EXPECT_TRUE(near(Color{200, 100, 50, 128}, halfSnap->renderLayer(*halfSnap->layers()[0], 240)->pixel(3, 2), 1));

  // A layer from another snapshot gives null, as does a size of 0 below.
  EXPECT_FALSE(snap->renderLayer(*bigSnap->layers()[0], 240));  // a foreign layer
  EXPECT_FALSE(snap->renderLayer(*snap->layers()[0], 0));
}

TEST(RenderLayer, QuickImageIgnoresOpacityModeAndVisibility) {
  const auto pixels = testing::patternImage({70, 33}, 4);
  // Half opacity, screen mode and hidden: the quick image must still be the raw pixels.
  auto canvas = canvasOf({{pixels, 50, kBlendScreen, false}});
  EXPECT_EQ(canvas->layers()[0]->createQuickImage()->data(), pixels->data());
}

TEST(Rendering, PreservingStateRestoresAfterAnEarlyExit) {
  auto context = Context::create({4, 4});
  context->setFillColor(Color{255, 0, 0, 255});
  try {
    CGContextPerformBlockPreservingState(*context, [&] {
      context->setFillColor(Color{0, 0, 255, 255});
      // Leaves the block by an exception after changing the fill colour.
      throw 1;
    });
  } catch (int) {
  }
  context->fillRect(RectD{0, 0, 4, 4});
  // Red shows the saved fill colour came back despite the throw.
  EXPECT_EQ(context->makeImage()->pixel(0, 0), (Color{255, 0, 0, 255}));
}

// Runs on 8 tile threads while the main thread keeps changing the canvas: every tile of the
// snapshot equals the snapshot's own composite.
TEST(DrawingConcurrent, TileThreadsDrawOneSnapshotWhileTheMainThreadEdits) {
  const Size size{256, 192};
  auto canvas = canvasOf({{testing::patternImage(size, 1)},
                          {testing::patternImage(size, 2), 70, kBlendSoftLight},
                          {testing::patternImage(size, 3), 100, kBlendColor}});
  const auto snapshot = canvas->canvasForDrawing();
  const auto whole = snapshot->createImageRep();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // 256 × 192 is 4 × 3 tiles of 64, and the 48 draws cover each tile 4 times. Thread t takes
      // every eighth index; i = 13 is column 1, row 0.
      for (std::int32_t i = t; i < 12 * 4; i += 8) {
        const Rect clip{{(i % 4) * 64, (i / 4 % 3) * 64}, {64, 64}};
        auto tile = drawTile(*snapshot, clip, 1);
        for (std::int32_t y = 0; y < 64; ++y) {
          for (std::int32_t x = 0; x < 64; ++x) {
            if (tile->pixel(x, y) != whole->pixel(clip.origin.x + x, clip.origin.y + y)) ++mismatches;
          }
        }
      }
    });
  }
  std::vector<std::uint8_t> values(std::size_t(size.width) * size.height, 0);
  for (int round = 0; round < 50; ++round) {
    // Each round marks one more pixel selected, replaces the mask and takes a new drawing
    // snapshot. The earlier snapshot the threads draw must not change.
    values[std::size_t(round) * 7] = 255;
    canvas->replaceSelectionMask(SelectionMask::fromValues(size, values));
    (void)canvas->canvasForDrawing();
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vl
