// The image writer: every output type read back by independent decoders and checkers, and the
// round trips through our own readers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/testing/temp_folder.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::quoted;

// The fixture model's size; the icon, SVG and PSD checks below spell out 13 and 11 literally, so a
// change here means changing their expected strings too.
constexpr Size kModelSize{13, 11};

// Four layers: a few-colour base (transparent in its last column, half transparent in its last
// row), a 50 % multiply layer with partial alpha, a hidden layer, and a top layer with partial
// alpha on part of the picture.
std::shared_ptr<Canvas> writerCanvas(Size size = kModelSize, std::int32_t middleBlend = 1) {
  // Builds row-major RGBA bytes (y outer, x inner, four bytes per pixel) from a colour function
  // and turns them into a tile table; at 13×11 that is 143 pixels, 572 bytes.
  auto pixels = [&](auto color) {
    Data bytes;
    for (std::int32_t y = 0; y < size.height; ++y)
      for (std::int32_t x = 0; x < size.width; ++x) {
        const Color c = color(x, y);
        bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
      }
    return TileTable::fromImage(*Image::create(size, std::move(bytes)));
  };
  std::vector<Canvas::LayerRecord> layers;
  layers.push_back({{"Base", true, 100, 0}, pixels([&](int x, int y) {
                      // The column rule is tested first, so the bottom-right pixel (12, 10) gets
                      // alpha 0, not 100; every other pixel of the last row gets 100.
                      const std::uint8_t alpha = x == size.width - 1 ? 0 : y == size.height - 1 ? 100 : 255;
                      // Columns run in threes and rows in twos: (0, 0) gives 0 and is blue, (3, 0)
                      // gives 1 and is yellow, (6, 2) gives 2 + 1 = 3 and is blue again.
                      return (x / 3 + y / 2) % 3 == 0 ? Color{20, 120, 220, alpha} : Color{250, 230, 90, alpha};
                    })});
  // The blend mode comes from the caller so the PSD round trip can run the same picture through
  // many modes.
  layers.push_back({{"Multiply", true, 50, middleBlend}, pixels([](int x, int y) {
                      // Channels wrap modulo 256 on the wider canvases used below; here x·19
                      // reaches 228 and y·23 reaches 230. Every fourth column is clear, and alpha
                      // otherwise climbs from 90 in row 0 to 240 in row 10.
                      return Color{std::uint8_t(x * 19), std::uint8_t(y * 23), 140, std::uint8_t(x % 4 == 0 ? 0 : 90 + y * 15)};
                    })});
  // Opaque red over the whole picture, so any output that painted the hidden layer would differ
  // from the composite at every pixel.
  layers.push_back({{"Hidden", false, 100, 0}, pixels([](int, int) { return Color{255, 0, 0, 255}; })});
  // The non-ASCII bytes in the name must survive the PSD writer; the layer listing test expects
  // the same bytes back.
  layers.push_back({{"Top \xE2\x9C\x8F", true, 100, 0}, pixels([](int x, int y) {
                      // Only the top-left 4×5 block is drawn, with alpha 40, 80, 120, 160 across
                      // its four columns.
                      return x < 4 && y < 5 ? Color{10, 200, 30, std::uint8_t(40 * (x + 1))} : Color{0, 0, 0, 0};
                    })});
  return Canvas::initWithLayers(size, std::move(layers), 1);
}

// The model carries every background kind and a non-default grid, so the native archive comparison
// covers those settings, not just the pixels.
std::shared_ptr<CanvasDocumentModel> modelWith(std::shared_ptr<Canvas> canvas) {
  const auto b = testing::allBackgroundKinds();
  return CanvasDocumentModel::initWithExportInfo(ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                 testing::unusualGrid(), std::move(canvas));
}

// Precondition: the identifier names a registered still-image type, since both optional results
// are dereferenced without a check.
ImageType typeOf(const char* identifier) {
  return *ImageType::withType(*platform::TypeRegistry::shared().type(identifier));
}

// Flattens onto white, the reference a format without alpha is compared against.
std::shared_ptr<const Image> overWhite(const Image& image) {
  Data bytes = image.data();
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each colour becomes (c·a + 255·(255 − a) + 127) / 255, rounded: c = 20 at a = 100 gives
    // 41652 / 255 = 163.
    for (int c = 0; c < 3; ++c) bytes[i + c] = std::uint8_t((bytes[i + c] * bytes[i + 3] + 255 * (255 - bytes[i + 3]) + 127) / 255);
    bytes[i + 3] = 255;
  }
  return Image::create(image.size(), std::move(bytes));
}

// The mean absolute difference of the colour channels of two pictures of one size.
double meanColorError(const Image& a, const Image& b) {
  double sum = 0;
  // Alpha bytes (every fourth) are left out; the divisor is the count of colour samples, 429 for a
  // 13×11 picture. Both images must have the same byte count.
  for (std::size_t i = 0; i < a.data().size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.data()[i]) - int(b.data()[i]));
  return sum / (double(a.data().size()) * 3 / 4);
}

class Writer : public ::testing::Test {
 protected:
  // Empty when the writer refuses the type, the scale or the output size.
  std::optional<Data> write(const char* identifier, std::int32_t scale = 1) {
    return ImageWriter::dataForCanvas(*model_, scale, typeOf(identifier));
  }
  // On a failed write the test records the failure but still writes an empty file, so the caller's
  // later steps get a path.
  fs::path save(const char* identifier, const std::string& name) {
    const auto bytes = write(identifier);
    EXPECT_TRUE(bytes) << identifier;
    const fs::path path = folder_ / name;
    testing::writeBytes(path, bytes ? *bytes : Data{});
    return path;
  }

  platform::testing::TempFolder folder_;
  std::shared_ptr<CanvasDocumentModel> model_ = modelWith(writerCanvas());
  // Initialised after model_ because it is declared after it; moving the declaration above model_
  // would read a null model.
  std::shared_ptr<const Image> composite_ = model_->canvas()->createImageRep();
};

TEST_F(Writer, LosslessFormatsReadBackByImageMagickAsTheComposite) {
  VL_REQUIRE_PEER("convert");
  struct Case {
    const char* type;
    const char* file;
    const char* reader;  // ImageMagick's source for the written file
  };
  // Each reader pattern is a printf format whose %s becomes the quoted path of the written file.
  for (const Case& c : {Case{platform::types::kPNG, "out.png", "%s"}, Case{platform::types::kBMP, "out.bmp", "%s"},
                        Case{platform::types::kTIFF, "out.tif", "%s"}}) {
    SCOPED_TRACE(c.type);
    const fs::path path = save(c.type, c.file);
    char source[512];
    std::snprintf(source, sizeof source, c.reader, quoted(path).c_str());
    const auto theirs = testing::magickImage(source);
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*composite_), *testing::withoutHiddenColor(*theirs)));
  }
}

// Colours under partial alpha that come back within the rounding of a premultiplied or matted
// 8-bit store; alpha and opaque colours exactly.
::testing::AssertionResult withinAlphaRounding(const Image& expected, const Image& actual) {
  if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::int32_t y = 0; y < expected.height(); ++y)
    for (std::int32_t x = 0; x < expected.width(); ++x) {
      const Color a = expected.pixel(x, y), b = actual.pixel(x, y);
      // Opaque pixels must match exactly and clear ones may have any colour; otherwise the slack
      // is 255 / a + 1, so a = 100 allows 3 and a = 40 allows 7.
      const int tolerance = a.a == 255 ? 0 : a.a == 0 ? 255 : 255 / a.a + 1;
      // Alpha itself is never given slack.
      if (a.a != b.a || std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
          std::abs(a.b - b.b) > tolerance)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(b.r) << "," << int(b.g) << ","
                                             << int(b.b) << "," << int(b.a) << ", expected " << int(a.r) << ","
                                             << int(a.g) << "," << int(a.b) << "," << int(a.a);
    }
  return ::testing::AssertionSuccess();
}

TEST_F(Writer, PSDCompositeReadsBackInImageMagick) {
  VL_REQUIRE_PEER("convert");
  // The '[0]' selector reads the first image of the file, the flattened composite, which the layer
  // listing test shows as entry 0 with no name.
  const auto theirs = testing::magickImage(quoted(save(platform::types::kPhotoshop, "out.psd")) + "'[0]'");
  ASSERT_TRUE(theirs);
  // Stored matted against white (as the format's readers expect), so partial alpha rounds.
  EXPECT_TRUE(withinAlphaRounding(*composite_, *theirs));
}

TEST_F(Writer, CheckersFindNothingWrong) {
  VL_REQUIRE_PEER("pngcheck");
  VL_REQUIRE_PEER("tiffinfo");
  VL_REQUIRE_PEER("xmllint");
  // The one status variable is overwritten by each tool run, so each check reads it right after
  // its own run.
  int status = 0;
  testing::runPeer("pngcheck -q " + quoted(save(platform::types::kPNG, "c.png")) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "pngcheck";
  const std::string info = testing::runPeer("tiffinfo " + quoted(save(platform::types::kTIFF, "c.tif")) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  // The TIFF must carry unassociated (straight) alpha and LZW compression.
  EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
  EXPECT_NE(info.find("LZW"), std::string::npos) << info;
  testing::runPeer("xmllint --noout " + quoted(save(platform::types::kSVG, "c.svg")) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xmllint";
}

TEST_F(Writer, IconHoldsOnePNGEntryOfThePicture) {
  VL_REQUIRE_PEER("icotool");
  const fs::path path = save(platform::types::kICO, "out.ico");
  EXPECT_EQ(testing::runPeer("icotool -l " + quoted(path)),
            "--icon --index=1 --width=13 --height=11 --bit-depth=32 --palette-size=0\n");
  int status = 0;
  testing::runPeer("icotool -x -o " + quoted(folder_.path()) + " " + quoted(path), &status);
  ASSERT_EQ(status, 0);
  // The extracted file's name follows icotool's pattern of base name, entry index and
  // width×height×depth.
  const auto theirs = testing::magickImage(quoted(folder_ / "out_1_13x11x32.png"));
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*composite_), *testing::withoutHiddenColor(*theirs)));
}

TEST_F(Writer, LargeIconsAreFittedInto256) {
  auto big = writerCanvas(Size{600, 300});
  const auto bytes = ImageWriter::dataForCanvas(*modelWith(big), 1, typeOf(platform::types::kICO));
  ASSERT_TRUE(bytes);
  const auto image = decodeImageData(*bytes);
  ASSERT_TRUE(image);
  // 600×300 fitted into 256 on its longer side keeps the 2:1 shape: 256 × 300 / 600 = 128.
  EXPECT_EQ(image->size(), (Size{256, 128}));
}

TEST_F(Writer, SVGDrawsThePictureAtOneToOne) {
  VL_REQUIRE_PEER("rsvg-convert");
  const fs::path path = save(platform::types::kSVG, "out.svg");
  int status = 0;
  // Zoom 1 renders one SVG unit per pixel, so the result must match the 13×11 composite.
  testing::runPeer("rsvg-convert -z 1 -o " + quoted(folder_ / "svg.png") + " " + quoted(path), &status);
  ASSERT_EQ(status, 0);
  const auto theirs = decodeImageData(testing::readBytes(folder_ / "svg.png"));
  ASSERT_TRUE(theirs);
  // The renderer keeps premultiplied 8-bit pixels.
  EXPECT_TRUE(withinAlphaRounding(*composite_, *theirs));
  const std::string svg = testing::runPeer("cat " + quoted(path));
  // The root element must carry the exact pixel size, the matching view box and crisp edges.
  EXPECT_NE(svg.find("width=\"13\" height=\"11\" viewBox=\"0 0 13 11\" shape-rendering=\"crispEdges\""), std::string::npos);
  // Partial alpha must be written as fill opacity.
  EXPECT_NE(svg.find("fill-opacity="), std::string::npos);
}

TEST_F(Writer, LossyFormatsStayCloseToThePicture) {
  VL_REQUIRE_PEER("convert");
  VL_REQUIRE_PEER("heif-convert");
  // Hard-edged pixel art keeps its colour edges only with full-resolution chroma, which our JPEG
  // has at its quality, as ImageMagick's own encoder has from quality 90 up: the error read back
  // is held to that of ImageMagick's encoder on the same picture.
  const auto jpeg = testing::magickImage(quoted(save(platform::types::kJPEG, "out.jpg")));
  ASSERT_TRUE(jpeg);
  // Sampling 1x1 on all three channels means no chroma subsampling; 92 is the quality the encoder
  // must use.
  EXPECT_EQ(testing::runPeer("identify -format '%[jpeg:sampling-factor] %Q' " + quoted(folder_ / "out.jpg")), "1x1,1x1,1x1 92");
  // The reference is the composite flattened on white, encoded by ImageMagick at the same quality
  // 92 and measured against that same flattened picture.
  const auto white = overWhite(*composite_);
  testing::writeBytes(folder_ / "white.png", *encodePNGData(*white));
  int status = 0;
  testing::runPeer("convert " + quoted(folder_ / "white.png") + " -quality 92 " + quoted(folder_ / "peer.jpg"), &status);
  ASSERT_EQ(status, 0);
  const auto peer = testing::magickImage(quoted(folder_ / "peer.jpg"));
  ASSERT_TRUE(peer);
  // Our JPEG may be at most 10 % further from the picture than the peer's.
  EXPECT_LE(meanColorError(*white, *jpeg), 1.1 * meanColorError(*white, *peer));

  const auto heic = write(platform::types::kHEIC);
  // The JPEG checks above have already run; only the HEIC part is skipped.
  if (!heic) GTEST_SKIP() << "no HEVC encoder at run time";
  testing::writeBytes(folder_ / "out.heic", *heic);
  testing::runPeer("heif-convert " + quoted(folder_ / "out.heic") + " " + quoted(folder_ / "heic.png") + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  const auto theirs = testing::magickImage(quoted(folder_ / "heic.png"));
  ASSERT_TRUE(theirs);
  // At least 40 dB of PSNR against the composite.
  EXPECT_GE(testing::psnr(*testing::withoutHiddenColor(*composite_), *testing::withoutHiddenColor(*theirs)), 40.0);
}

TEST_F(Writer, GIFHasOneFrameWithTransparencyBelowHalfAlpha) {
  VL_REQUIRE_PEER("gifsicle");
  const fs::path path = save(platform::types::kGIF, "out.gif");
  const std::string info = testing::runPeer("gifsicle --info " + quoted(path));
  EXPECT_NE(info.find("1 image"), std::string::npos) << info;
  EXPECT_NE(info.find("transparent"), std::string::npos) << info;
  const auto theirs = testing::magickImage(quoted(path));
  ASSERT_TRUE(theirs);
  Data expected = composite_->data();
  // GIF alpha is one bit: alpha below 128 becomes a fully clear, zeroed pixel and 128 or more
  // becomes opaque with its colour kept. The 143 pixels hold at most 143 colours, within the exact
  // palette, so colours must come back exactly.
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (expected[i + 3] < 128) expected[i] = expected[i + 1] = expected[i + 2] = expected[i + 3] = 0;
    else expected[i + 3] = 255;
  }
  EXPECT_TRUE(testing::samePixels(*Image::create(kModelSize, expected), *testing::withoutHiddenColor(*theirs)));
}

TEST_F(Writer, PSDListsEveryLayerByName) {
  VL_REQUIRE_PEER("identify");
  const fs::path path = save(platform::types::kPhotoshop, "layers.psd");
  // Entry 0 is the composite with no label, then every layer in order, the hidden one included,
  // each at full canvas size.
  EXPECT_EQ(testing::runPeer("identify -format '%p %w %h %l|' " + quoted(path)),
            "0 13 11 |1 13 11 Base|2 13 11 Multiply|3 13 11 Hidden|4 13 11 Top \xE2\x9C\x8F|");
}

TEST_F(Writer, ScaleRepeatsEveryPixel) {
  const auto bytes = write(platform::types::kPNG, 3);
  ASSERT_TRUE(bytes);
  const auto image = decodeImageData(*bytes);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), (Size{kModelSize.width * 3, kModelSize.height * 3}));
  for (std::int32_t y = 0; y < image->height(); ++y)
    for (std::int32_t x = 0; x < image->width(); ++x) ASSERT_EQ(image->pixel(x, y), composite_->pixel(x / 3, y / 3));
}

TEST_F(Writer, RefusesBadScalesAndOversizeOutput) {
  EXPECT_FALSE(write(platform::types::kPNG, 0));
  EXPECT_FALSE(write(platform::types::kPNG, -2));
  // A strip 1024 wide reaches kMaxSide at scale 10 exactly.
  const auto strip = modelWith(writerCanvas(Size{kMaxSide / 10, 1}));
  // Scale 11 goes one step past the limit for both a flat and a layered format.
  for (const char* type : {platform::types::kPNG, platform::types::kPhotoshop}) {
    EXPECT_TRUE(ImageWriter::dataForCanvas(*strip, 10, typeOf(type))) << type;
    EXPECT_FALSE(ImageWriter::dataForCanvas(*strip, 11, typeOf(type))) << type;
  }
}

TEST_F(Writer, OurReadersGetTheExactPictureBack) {
  // Unlike the checks against other decoders, this comparison applies no hidden-colour step: our
  // own decoder must give back every byte.
  for (const char* type : {platform::types::kPNG, platform::types::kBMP, platform::types::kTIFF, platform::types::kICO}) {
    SCOPED_TRACE(type);
    const auto bytes = write(type);
    ASSERT_TRUE(bytes);
    const auto image = decodeImageData(*bytes);
    ASSERT_TRUE(image);
    EXPECT_TRUE(testing::samePixels(*composite_, *image));
  }
}

TEST_F(Writer, PSDRoundTripKeepsLayersAndBlendModes) {
  // Eighteen blend modes, each written in the middle layer and read back.
  for (std::int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 26, 27}) {
    SCOPED_TRACE(mode);
    const auto canvas = writerCanvas(kModelSize, mode);
    const auto bytes = ImageWriter::dataForCanvas(*modelWith(canvas), 1, typeOf(platform::types::kPhotoshop));
    ASSERT_TRUE(bytes);
    const auto back = PSDSerializer::canvasWithData(bytes->data(), bytes->size());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->countOfLayers(), canvas->countOfLayers());
    for (std::int64_t i = 0; i < canvas->countOfLayers(); ++i) {
      const auto a = canvas->layers()[std::size_t(i)];
      const auto b = back->layers()[std::size_t(i)];
      // Layer properties, blend mode included, must match one for one, and so must the layer
      // pixels.
      EXPECT_EQ(a->properties(), b->properties()) << "layer " << i;
      EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*a->createQuickImage()),
                                      *testing::withoutHiddenColor(*b->createQuickImage())));
    }
  }
}

TEST_F(Writer, NativeTypeIsTheModelArchive) {
  // A scale of 4 is passed, yet the bytes must equal an archive made without any scale, so the
  // native type ignores it.
  const auto bytes = write(platform::types::kVeltoImage, 4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, *NSerializer::archivedDataWithCanvasModel(*model_));
}

TEST(ImageTypes, AcceptTheTenStillTypesOnly) {
  namespace t = platform::types;
  struct Case {
    const char* identifier;
    std::optional<ImageFormat> format;
  };
  // The ten still types map to their formats, an upper-case identifier still maps to PNG, and a
  // movie type or an unknown identifier yields nothing.
  for (const Case& c : {Case{t::kVeltoImage, ImageFormat::vlim}, Case{t::kPNG, ImageFormat::png},
                        Case{t::kJPEG, ImageFormat::jpeg}, Case{t::kHEIC, ImageFormat::heic},
                        Case{t::kGIF, ImageFormat::gif}, Case{t::kBMP, ImageFormat::bmp}, Case{t::kTIFF, ImageFormat::tiff},
                        Case{t::kSVG, ImageFormat::svg}, Case{t::kICO, ImageFormat::ico},
                        Case{t::kPhotoshop, ImageFormat::psd}, Case{"PUBLIC.PNG", ImageFormat::png},
                        Case{t::kMovie, std::nullopt}, Case{"org.example.unknown", std::nullopt}}) {
    platform::UTType type;
    type.identifier = c.identifier;
    const auto imageType = ImageType::withType(type);
    ASSERT_EQ(imageType.has_value(), c.format.has_value()) << c.identifier;
    if (imageType) {
      EXPECT_EQ(imageType->format(), *c.format) << c.identifier;
    }
  }
}

// An image of `colors` distinct opaque colours (each on a run of pixels), the last row transparent
// when asked.
std::shared_ptr<const Image> manyColors(int colors, bool transparentRow) {
  const Size size{64, 64};
  Data bytes;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      // Colour indices cycle along the rows, so all `colors` values appear. b = 255 − i/2 tells
      // pairs of indices apart, and r = 7i (mod 256) tells the two in a pair apart, so up to 512
      // colours stay distinct.
      const int i = (y * size.width + x) % colors;
      const bool clear = transparentRow && y == size.height - 1;
      bytes.insert(bytes.end(), {std::uint8_t(i * 7), std::uint8_t(i * 13 / 2), std::uint8_t(255 - i / 2),
                                 std::uint8_t(clear ? 0 : 255)});
    }
  return Image::create(size, std::move(bytes));
}

TEST(GIFPalette, ExactUpTo255ColoursElseMedianCut) {
  struct Case {
    int colors;
    bool transparent;
    std::size_t paletteSize;
  };
  // Up to 255 colours the palette is exact; 256 and 300 colours must be cut down to 255. The clear
  // last row adds no colour, since every index already appears in opaque rows.
  for (const Case& c : {Case{200, true, 200}, Case{255, false, 255}, Case{256, true, 255}, Case{300, false, 255}}) {
    SCOPED_TRACE(c.colors);
    const auto image = manyColors(c.colors, c.transparent);
    EXPECT_EQ(codecs::gifPalette(*image, 255).size(), c.paletteSize);
    const auto bytes = codecs::encodeGIF(*image);
    ASSERT_TRUE(bytes);
    const auto back = decodeImageData(*bytes);
    ASSERT_TRUE(back);
    std::set<std::uint32_t> used;
    double error = 0;
    for (std::int32_t y = 0; y < image->height(); ++y)
      for (std::int32_t x = 0; x < image->width(); ++x) {
        const Color a = image->pixel(x, y), b = back->pixel(x, y);
        // Alpha in these pictures is only 0 or 255 and must come back exactly.
        ASSERT_EQ(a.a, b.a);
        if (!a.a) continue;
        used.insert(b.word());
        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    EXPECT_LE(used.size(), 255u);
    // The divisor counts every pixel, clear ones too, though their colours were skipped above.
    const double meanError = error / (3.0 * image->width() * image->height());
    if (c.paletteSize == std::size_t(c.colors)) EXPECT_EQ(meanError, 0);
    else EXPECT_LT(meanError, 2.0);
  }
}

}  // namespace
}  // namespace vl
