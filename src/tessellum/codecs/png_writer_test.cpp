// The PNG writer: the colour type it picks from the pixels, and every kind of picture read back
// pixel for pixel by ImageMagick and passed by pngcheck, through both deflate paths; the HEIC
// writer's alpha plane.
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/temp_folder.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

using testing::quoted;

// Builds a width × height RGBA8 picture row by row, asking `color` for each pixel, so
// Image::create receives exactly width × height × 4 bytes.
std::shared_ptr<const Image> picture(Size size, const std::function<Color(std::int32_t, std::int32_t)>& color) {
  Data bytes;
  bytes.reserve(std::size_t(size.width) * std::size_t(size.height) * 4);
  for (std::int32_t y = 0; y < size.height; ++y)
    for (std::int32_t x = 0; x < size.width; ++x) {
      const Color c = color(x, y);
      bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
    }
  return Image::create(size, std::move(bytes));
}

// `count` colours in blocks, the first `translucent` of them with partial or no alpha; a fully
// transparent colour keeps its red, green and blue.
std::shared_ptr<const Image> fewColours(Size size, std::int32_t count, std::int32_t translucent) {
  return picture(size, [=](std::int32_t x, std::int32_t y) {
    // Runs of three pixels share an index, and each row starts 172 indices further on; for count
    // 4, row 0 reads 0,0,0,1,1,1,2… and row 1 starts at 0 again because 172 % 4 = 0.
    const std::int32_t i = (x / 3 + y * 172) % count;
    // Index 0 of a translucent set gets alpha 0 and the rest rise toward 255: with translucent =
    // 2, indices 0 and 1 get 0 and 127.
    const auto alpha = std::uint8_t(i < translucent ? i * 255 / std::max(translucent, 1) : 255);
    // Red and green wrap at 256 but blue is i / 2, so indices 0 and 256 still differ (blue 0 and
    // 128) and the 257-colour cases really hold 257 colours.
    return Color{std::uint8_t(i * 37), std::uint8_t(i * 11 + 5), std::uint8_t(i / 2), alpha};
  });
}

struct Header {
  int depth;
  int colourType;
};

// Bytes 24 and 25 are IHDR's bit depth and colour type: 8 signature bytes, the chunk's 4-byte
// length and type, then 4-byte width and height.
Header headerOf(const Data& png) { return {png.at(24), png.at(25)}; }

TEST(PngWriter, PicksTheSmallestColourTypeAndReadsBackExactly) {
  VL_REQUIRE_PEER("convert");
  VL_REQUIRE_PEER("pngcheck");
  platform::testing::TempFolder folder;
  struct Case {
    const char* name;
    std::shared_ptr<const Image> image;
    Header expected;
  };
  // Red, green and x ^ y give far more than 256 colours on 256 × 256, so no palette; only the
  // diagonal takes alpha0, so 255 gives an opaque RGB picture and 0 an RGBA one.
  const auto gradient = [](std::uint8_t alpha0) {
    return [=](std::int32_t x, std::int32_t y) {
      return Color{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), std::uint8_t(x == y ? alpha0 : 255)};
    };
  };
  // Pairs are {depth, colour type}: 3 with depth 1, 2, 4 or 8 for up to 2, 4, 16 or 256 colours,
  // else 2 when opaque and 6 when not. In "tallest" x is 0 and 172 % 3 = 1, so three colours give
  // depth 2; in "widest" x = 0 (alpha 7) and x = 256 (alpha 255) differ only by alpha, making 257
  // colours.
  const Case cases[] = {
      {"rgba", picture({256, 256}, gradient(0)), {8, 6}},
      {"rgb", picture({256, 256}, gradient(255)), {8, 2}},
      {"one-colour", fewColours({40, 30}, 1, 0), {1, 3}},
      {"two", fewColours({41, 30}, 2, 1), {1, 3}},
      {"four", fewColours({37, 9}, 4, 2), {2, 3}},
      {"sixteen", fewColours({35, 20}, 16, 3), {4, 3}},
      {"seventeen", fewColours({35, 20}, 17, 0), {8, 3}},
      {"256", fewColours({512, 64}, 256, 200), {8, 3}},
      {"257", fewColours({512, 64}, 257, 0), {8, 2}},
      {"257-translucent", fewColours({512, 64}, 257, 9), {8, 6}},
      {"1x1", fewColours({1, 1}, 1, 1), {1, 3}},
      {"widest", picture({kMaxSide, 1}, gradient(7)), {8, 6}},
      {"tallest", fewColours({1, kMaxSide}, 3, 1), {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    // The one-piece path, and strips of 32 rows with a bound that every picture passes.
    for (const std::size_t whole : {codecs::kWholeBufferBytes, std::size_t(0)}) {
      SCOPED_TRACE(whole);
      const auto png = codecs::encodePNG(*c.image, 6, codecs::PngColours::chosen, whole);
      ASSERT_TRUE(png);
      EXPECT_EQ(headerOf(*png).depth, c.expected.depth);
      EXPECT_EQ(headerOf(*png).colourType, c.expected.colourType);
      const auto path = folder.path() / (std::string(c.name) + ".png");
      testing::writeBytes(path, *png);
      int status = 0;
      const std::string said = testing::runPeer("pngcheck -q " + quoted(path) + " 2>&1", &status);
      EXPECT_EQ(status, 0) << said;
      const auto theirs = testing::magickImage("png:" + quoted(path));
      ASSERT_TRUE(theirs);
      // Compared byte for byte, so the red, green and blue under fully transparent pixels must
      // survive the palette and tRNS as well.
      EXPECT_EQ(theirs->data(), c.image->data());
      const auto ours = decodeImageData(*png);
      ASSERT_TRUE(ours);
      EXPECT_EQ(ours->data(), c.image->data());
    }
  }
}

TEST(PngWriter, AnimationFramesStayRGBAAndEveryLevelIsAccepted) {
  const auto image = fewColours({20, 20}, 2, 0);
  // PngColours::rgba keeps colour type 6 even for this two-colour picture, which a chosen type
  // would store as a 1-bit palette.
  const auto rgba = codecs::encodePNG(*image, 9, codecs::PngColours::rgba);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(headerOf(*rgba).colourType, 6);
  EXPECT_EQ(decodeImageData(*rgba)->data(), image->data());
  for (int level = 0; level <= 9; ++level) {
    const auto png = codecs::encodePNG(*image, level);
    ASSERT_TRUE(png) << level;
    EXPECT_EQ(decodeImageData(*png)->data(), image->data()) << level;
  }
  // Levels outside 0…9 are refused with no output.
  EXPECT_FALSE(codecs::encodePNG(*image, 10));
  EXPECT_FALSE(codecs::encodePNG(*image, -1));
}

// An opaque picture is stored without an alpha plane, a translucent one with it.
TEST(HeicWriter, AlphaPlaneOnlyWhereThePictureHasTransparency) {
  VL_REQUIRE_PEER("heif-info");
  platform::testing::TempFolder folder;
  for (const bool opaque : {true, false}) {
    SCOPED_TRACE(opaque);
    const auto image = fewColours({64, 48}, 5, opaque ? 0 : 2);
    const auto heic = codecs::encodeHEIF(*image);
    if (!heic) GTEST_SKIP() << "no HEVC encoder at run time";
    const auto path = folder.path() / "out.heic";
    testing::writeBytes(path, *heic);
    const std::string info = testing::runPeer("heif-info " + quoted(path) + " 2>&1");
    EXPECT_NE(info.find(opaque ? "alpha channel: no" : "alpha channel: yes"), std::string::npos) << info;
    const auto back = decodeImageData(*heic);
    ASSERT_TRUE(back);
    // Pixel (0,0) has index 0, so its alpha is 0 in the translucent picture and 255 in the opaque
    // one.
    EXPECT_EQ(back->pixel(0, 0).a, image->pixel(0, 0).a);
  }
}

}  // namespace
}  // namespace vl
