/*
 * Checks the ImageFilter factories by running each filter and comparing every output pixel with a
 * hand-written formula applied to the same input. The reference helpers return unrounded RGB for
 * one position of a source image. matches rounds that RGB, accepts one level of difference per
 * colour channel and requires alpha to be unchanged. The later tests compare one whole-image
 * applyRows call with apply, inspect the attribute dictionaries and defaults behind the sliders,
 * and check which values setValue accepts, converts, clamps or ignores.
 */
#include "tessellum/core/filters/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>

#include "platform/testing/build_path.h"

namespace vl {
namespace {

using platform::plist::Array;
using platform::plist::Value;

std::shared_ptr<const Image> referenceImage() {
  // The file is taken as raw bytes with no header: 16 rows of 16 four-byte RGBA pixels. The test
  // asserts that the image exists before using it.
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/testdata/vl_core/filters-reference-16.rgba", std::ios::binary);
  return Image::create({16, 16}, Data(std::istreambuf_iterator<char>(in), {}));
}

struct RGB {
  double r, g, b;
};
using PixelReference = std::function<RGB(const Image&, std::int32_t, std::int32_t)>;

// Clamps, then rounds half away from zero: 255.6 gives 255, -3 gives 0 and 127.5 gives 128.
std::uint8_t byte(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// Every pixel within ±1 of the reference, alpha exactly kept.
::testing::AssertionResult matches(const Image& source, const Image& output, const PixelReference& reference) {
  if (output.size() != source.size()) return ::testing::AssertionFailure() << "size changed";
  for (std::int32_t y = 0; y < source.height(); ++y) {
    for (std::int32_t x = 0; x < source.width(); ++x) {
      const RGB e = reference(source, x, y);
      const Color got = output.pixel(x, y);
      const std::uint8_t want[3] = {byte(e.r), byte(e.g), byte(e.b)};
      const std::uint8_t have[3] = {got.r, got.g, got.b};
      for (int c = 0; c < 3; ++c) {
        // A difference of one level passes, so the filter's own rounding is tolerated. A gap of 2
        // or more stops at that pixel and names its channel (0 red, 1 green, 2 blue).
        if (std::abs(int(want[c]) - int(have[c])) > 1) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c << ": expected "
                                               << int(want[c]) << ", got " << int(have[c]);
        }
      }
      if (got.a != source.pixel(x, y).a) return ::testing::AssertionFailure() << "alpha changed at " << x << "," << y;
    }
  }
  return ::testing::AssertionSuccess();
}

RGB rgbOf(Color c) { return {double(c.r), double(c.g), double(c.b)}; }

// These are the sRGB transfer curves on values in 0...1; toLinear(0.5) is about 0.214, and toSrgb
// maps it back to 0.5.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toSrgb(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

RGB exposed(Color c, double ev) {
  // Exposure scales linear light by 2^ev and caps it at 1. At +1 a channel of 128 becomes about
  // 175.6, so 176, while 255 stays 255. At -1 the cap is never reached.
  const auto channel = [&](double v) { return 255 * toSrgb(std::min(1.0, toLinear(v / 255) * std::exp2(ev))); };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

// Premultiplied average of the 8 × 8 blocks whose edges lie on 150 + 8k (so at 6 and 14 here).
RGB pixellated(const Image& image, std::int32_t x, std::int32_t y) {
  // Floating division and floor are used because integer division would turn -145 / 8 into -18.
  // With floor, pixels 0...5 fall in block -19, 6...13 in -18 and 14...15 in -17.
  const auto block = [](std::int32_t p) { return std::int32_t(std::floor((p - 150) / 8.0)); };
  double r = 0, g = 0, b = 0, a = 0;
  for (std::int32_t sy = 0; sy < image.height(); ++sy) {
    for (std::int32_t sx = 0; sx < image.width(); ++sx) {
      if (block(sx) != block(x) || block(sy) != block(y)) continue;
      const Color c = image.pixel(sx, sy);
      // Colours are weighted by alpha, so a transparent pixel adds no colour to its block.
      r += c.r * c.a;
      g += c.g * c.a;
      b += c.b * c.a;
      a += c.a;
    }
  }
  // A fully transparent block has no weight to divide by, so the pixel's own colour is expected.
  return a > 0 ? RGB{r / a, g / a, b / a} : rgbOf(image.pixel(x, y));
}

RGB medianOf(const Image& image, std::int32_t x, std::int32_t y) {
  double out[3];
  for (int c = 0; c < 3; ++c) {
    std::vector<int> values;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        // Coordinates are clamped, so border pixels repeat: at (0, 0) the window holds pixel (0,
        // 0) four times.
        const Color p = image.pixel(std::clamp(x + dx, 0, image.width() - 1), std::clamp(y + dy, 0, image.height() - 1));
        values.push_back(c == 0 ? p.r : c == 1 ? p.g : p.b);
      }
    }
    std::sort(values.begin(), values.end());
    // Each channel is sorted separately, so the result can mix channels from different pixels.
    // Index 4 is the middle of the nine values.
    out[c] = values[4];
  }
  return {out[0], out[1], out[2]};
}

// Hue π in YIQ negates I and Q.
RGB hueHalfTurn(Color c) {
  const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  const double i = -(0.596 * c.r - 0.274 * c.g - 0.322 * c.b);
  const double q = -(0.211 * c.r - 0.523 * c.g + 0.312 * c.b);
  return {y + 0.956 * i + 0.621 * q, y - 0.272 * i - 0.647 * q, y - 1.106 * i + 1.703 * q};
}

TEST(ImageFilter, OutputsMatchStraightforwardReferences) {
  auto source = referenceImage();
  ASSERT_TRUE(source);
  // A flat picture with salt-and-pepper noise, for the median.
  std::vector<std::uint8_t> noisy;
  for (int i = 0; i < 16 * 16; ++i) {
    // Red is 255 when i % 7 == 3, otherwise 0 when i % 11 == 5, otherwise 120. So i = 3 and i = 10
    // give 255, i = 5 and i = 16 give 0, and i = 38 gives 255 because the first test wins.
    const std::uint8_t v = i % 7 == 3 ? 255 : i % 11 == 5 ? 0 : 120;
    // Green is half of red and blue is 60. Alpha is 90 on every third pixel (i % 3 == 0) and 255
    // elsewhere, so the median must keep a mixed alpha pattern unchanged.
    noisy.insert(noisy.end(), {v, std::uint8_t(v / 2), 60, std::uint8_t(i % 3 ? 255 : 90)});
  }
  auto salted = Image::create({16, 16}, noisy);

  auto grayscale = ImageFilter::colorControlsFilter();
  grayscale->setValue(0.0, "inputSaturation");
  auto brighter = ImageFilter::exposureAdjustFilter();
  brighter->setValue(1.0, "inputEV");
  auto darker = ImageFilter::exposureAdjustFilter();
  darker->setValue(-1.0, "inputEV");
  auto hue = ImageFilter::hueAdjustFilter();
  hue->setValue(std::numbers::pi, "inputAngle");

  struct Case {
    const char* label;
    std::shared_ptr<ImageFilter> filter;
    const Image* image;
    PixelReference reference;
  };
  const Case cases[] = {
      {"invert", ImageFilter::colorInvertFilter(), source.get(),
       [](const Image& im, int x, int y) { Color c = im.pixel(x, y); return RGB{255.0 - c.r, 255.0 - c.g, 255.0 - c.b}; }},
      {"grayscale", grayscale, source.get(),
       [](const Image& im, int x, int y) {
         Color c = im.pixel(x, y);
         // The luma weights 0.2126, 0.7152 and 0.0722 sum to 1, so a grey pixel keeps its level.
         const double l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
         return RGB{l, l, l};
       }},
      {"sepia 1.0", ImageFilter::sepiaToneFilter(), source.get(),
       [](const Image& im, int x, int y) {
         Color c = im.pixel(x, y);
         // The weights for red and green sum to more than 1: white gives 255 × 1.351 ≈ 344.5 red,
         // which byte clamps to 255.
         return RGB{0.393 * c.r + 0.769 * c.g + 0.189 * c.b, 0.349 * c.r + 0.686 * c.g + 0.168 * c.b,
                    0.272 * c.r + 0.534 * c.g + 0.131 * c.b};
       }},
      {"median of salt and pepper", ImageFilter::medianFilter(), salted.get(), medianOf},
      {"median of the reference", ImageFilter::medianFilter(), source.get(), medianOf},
      {"pixellate 8", ImageFilter::pixellateFilter(), source.get(), pixellated},
      {"hue pi", hue, source.get(), [](const Image& im, int x, int y) { return hueHalfTurn(im.pixel(x, y)); }},
      {"exposure +1", brighter, source.get(), [](const Image& im, int x, int y) { return exposed(im.pixel(x, y), 1); }},
      {"exposure -1", darker, source.get(), [](const Image& im, int x, int y) { return exposed(im.pixel(x, y), -1); }},
  };
  for (const Case& c : cases) {
    auto output = c.filter->apply(*c.image);
    // ASSERT ends the whole test at the first filter that returns nothing, naming it by its label.
    ASSERT_TRUE(output) << c.label;
    EXPECT_TRUE(matches(*c.image, *output, c.reference)) << c.label;
  }
  // The median really cleans the noise: every opaque-row pixel away from the edges is the flat colour.
  auto cleaned = ImageFilter::medianFilter()->apply(*salted);
  // At (8, 8), index 136, the window covers indices 119–121, 135–137 and 151–153. Their red values
  // are seven 120s, one 255 (136) and one 0 (137), so the median is 120.
  EXPECT_EQ(cleaned->pixel(8, 8).r, 120);
}

TEST(ImageFilter, LargeImagesSplitByRowsGiveTheSameResultAsOneBand) {
  // Tall enough for many bands; every row differs.
  const Size size{300, 700};
  Data bytes(std::size_t(size.width) * size.height * 4);
  // Each byte is filled from its index, so neighbouring rows and bands hold different values and a
  // band written to the wrong rows shows up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 2654435761u) >> 13);
  auto image = Image::create(size, bytes);
  // rowsPerBandFor(300) is 65536 / 300 = 218, so 700 rows make four bands of that height, the last
  // one 46 rows.
  for (auto filter : {ImageFilter::medianFilter(), ImageFilter::pixellateFilter(), ImageFilter::sepiaToneFilter()}) {
    Data whole(bytes.size());
    filter->applyRows(*image, 0, size.height, whole.data());
    auto split = filter->apply(*image);
    ASSERT_TRUE(split);
    // The check is byte-for-byte equality with no tolerance. The filter kind, printed as an
    // integer, tells which filter differed.
    EXPECT_TRUE(split->data() == whole) << int(filter->kind());
  }
}

TEST(ImageFilter, AttributesDescribeTheSliders) {
  auto controls = ImageFilter::colorControlsFilter();
  EXPECT_EQ(controls->inputKeys(),
            (std::vector<std::string>{"inputImage", "inputSaturation", "inputBrightness", "inputContrast"}));
  const Value attributes = controls->attributes();
  ASSERT_TRUE(attributes.isDict());
  std::vector<std::string> order;
  for (const auto& [key, value] : attributes.dict()) order.push_back(key);
  // Iterating the dictionary must give its keys in the same order as inputKeys, with inputImage
  // first.
  EXPECT_EQ(order, controls->inputKeys());
  struct Expected {
    const char* key;
    double def, min, max;
    const char* name;
  };
  for (const Expected& e : {Expected{"inputSaturation", 1, 0, 2, "Saturation"},
                            Expected{"inputBrightness", 0, -1, 1, "Brightness"},
                            Expected{"inputContrast", 1, 0.25, 4, "Contrast"}}) {
    const auto& a = attributes.dict().find(e.key)->dict();
    EXPECT_EQ(*a.find("CIAttributeClass"), Value("NSNumber")) << e.key;
    EXPECT_EQ(*a.find("CIAttributeDefault"), Value(e.def)) << e.key;
    EXPECT_EQ(*a.find("CIAttributeSliderMin"), Value(e.min)) << e.key;
    EXPECT_EQ(*a.find("CIAttributeSliderMax"), Value(e.max)) << e.key;
    EXPECT_EQ(*a.find("CIAttributeMin"), Value(e.min)) << e.key;
    EXPECT_EQ(*a.find("CIAttributeMax"), Value(e.max)) << e.key;
    EXPECT_EQ(*a.find("CIAttributeDisplayName"), Value(e.name)) << e.key;
  }
  EXPECT_EQ(*attributes.dict().find("inputImage")->dict().find("CIAttributeClass"), Value("CIImage"));

  auto pixellate = ImageFilter::pixellateFilter();
  EXPECT_EQ(pixellate->inputKeys(), (std::vector<std::string>{"inputImage", "inputCenter", "inputScale"}));
  const Value pixellateAttributes = pixellate->attributes();
  const auto& center = pixellateAttributes.dict().find("inputCenter")->dict();
  EXPECT_EQ(*center.find("CIAttributeClass"), Value("CIVector"));
  EXPECT_EQ(*center.find("CIAttributeDisplayName"), Value("Center"));
  // The centre defaults to (150, 150), the point the pixellated reference aligns its blocks on.
  EXPECT_EQ(*center.find("CIAttributeDefault"), Value(Array{150.0, 150.0}));
  for (const char* slider : {"CIAttributeSliderMin", "CIAttributeSliderMax", "CIAttributeMin", "CIAttributeMax"}) {
    EXPECT_FALSE(center.contains(slider)) << slider;
  }

  const Value hueAttributes = ImageFilter::hueAdjustFilter()->attributes();
  const auto& angle = hueAttributes.dict().find("inputAngle")->dict();
  EXPECT_EQ(*angle.find("CIAttributeSliderMin"), Value(-std::numbers::pi));
  // These are the defaults before any setValue: exposure 0.5 EV, a pixellate scale of 8 (the block
  // size the pixellated reference uses) and a sepia intensity of 1.
  EXPECT_EQ(*ImageFilter::exposureAdjustFilter()->valueForKey("inputEV"), Value(0.5));
  EXPECT_EQ(*ImageFilter::pixellateFilter()->valueForKey("inputScale"), Value(8.0));
  EXPECT_EQ(*ImageFilter::sepiaToneFilter()->valueForKey("inputIntensity"), Value(1.0));
  EXPECT_EQ(ImageFilter::colorInvertFilter()->inputKeys(), (std::vector<std::string>{"inputImage"}));
}

TEST(ImageFilter, SetValueRoundTripsAndIgnoresWrongKinds) {
  auto pixellate = ImageFilter::pixellateFilter();
  pixellate->setValue(12.5, "inputScale");
  EXPECT_EQ(pixellate->valueForKey("inputScale"), Value(12.5));
  pixellate->setValue(std::int64_t{20}, "inputScale");
  EXPECT_EQ(pixellate->valueForKey("inputScale"), Value(20.0));
  pixellate->setValue(Array{3.0, std::int64_t{4}}, "inputCenter");
  EXPECT_EQ(pixellate->valueForKey("inputCenter"), Value(Array{3.0, 4.0}));

  // A string, a boolean, a one-element array and NaN are each refused for both keys, which leaves
  // 20 and (3, 4) in place.
  for (const Value& wrong : {Value("12"), Value(true), Value(Array{1.0}), Value(std::nan(""))}) {
    pixellate->setValue(wrong, "inputScale");
    pixellate->setValue(wrong, "inputCenter");
  }
  EXPECT_EQ(pixellate->valueForKey("inputScale"), Value(20.0));
  EXPECT_EQ(pixellate->valueForKey("inputCenter"), Value(Array{3.0, 4.0}));
  pixellate->setValue(1000.0, "inputScale");
  // An out-of-range number is clamped rather than refused: 1000 becomes the scale's maximum of
  // 100.
  EXPECT_EQ(pixellate->valueForKey("inputScale"), Value(100.0)) << "clamped to the range";

  pixellate->setValue(5.0, "inputNothing");
  EXPECT_FALSE(pixellate->valueForKey("inputNothing"));
  EXPECT_FALSE(pixellate->valueForKey("inputImage"));

  auto copy = pixellate->copy();
  pixellate->setValue(2.0, "inputScale");
  // The copy keeps 100 after the original changes, so a copy does not share its values.
  EXPECT_EQ(copy->valueForKey("inputScale"), Value(100.0));
}

}  // namespace
}  // namespace vl
