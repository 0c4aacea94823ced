// The importers over small files made with other programs (testdata/vl_codecs, see its
// make_fixtures.py), each against the pixels ImageMagick decodes from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/image_codecs.h"
#include "platform/log.h"
#include "platform/testing/temp_folder.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// One line of expected.tsv: the file to decode, its size, and the file of raw pixel bytes the
// decoded picture must match.
struct Fixture {
  std::string file;
  Size size;
  std::string expected;
};

// Lines that are blank or start with # are skipped, and fields are split on whitespace; a missing
// table gives an empty list, which the first test's size check turns into a failure.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  std::ifstream in(testing::codecFixtures() / "expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Fixture f;
    fields >> f.file >> f.size.width >> f.size.height >> f.expected;
    list.push_back(f);
  }
  return list;
}

TEST(Importers, EveryFixtureDecodesAsImageMagickDoes) {
  const auto list = fixtures();
  // At least 20 fixtures, so an unreadable or truncated table cannot pass by testing nothing.
  ASSERT_GE(list.size(), 20u);
  for (const Fixture& f : list) {
    SCOPED_TRACE(f.file);
    const auto image = decodeImageData(testing::readBytes(testing::codecFixtures() / f.file));
    ASSERT_TRUE(image);
    const auto expected = Image::create(f.size, testing::readBytes(testing::codecFixtures() / f.expected));
    ASSERT_TRUE(expected);
    // The png_ prefix marks files such as png_named.jpg whose bytes are PNG despite the extension,
    // so they are compared exactly; true JPEG and HEIC files need only the same size and a PSNR of
    // at least 40 dB.
    const bool lossy = (f.file.ends_with(".jpg") && !f.file.starts_with("png_")) || f.file.ends_with(".heic");
    // Undoing associated alpha rounds; ImageMagick may round the other way.
    const int tolerance = f.file == "tiff_associated.tif" ? 1 : 0;
    if (lossy) {
      EXPECT_EQ(image->size(), expected->size());
      EXPECT_GE(testing::psnr(*expected, *image), 40.0);
    } else {
      EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*expected), *testing::withoutHiddenColor(*image),
                                      tolerance));
    }
  }
}

TEST(Importers, FormatComesFromTheBytesNotTheName) {
  const Data bytes = testing::readBytes(testing::codecFixtures() / "png_named.jpg");
  EXPECT_EQ(detectImageFormat(bytes.data(), bytes.size()), ImageFormat::png);
  struct Case {
    const char* prefix;
    std::size_t size;
    std::optional<ImageFormat> format;
  };
  // Each prefix carries its length, since several hold zero bytes that would end a C string early;
  // text starting with <svg and empty input must both give no format.
  for (const Case& c : {Case{"\xFF\xD8\xFF\xE0", 4, ImageFormat::jpeg}, Case{"GIF89a", 6, ImageFormat::gif},
                        Case{"8BPS", 4, ImageFormat::psd}, Case{"MM\0*", 4, ImageFormat::tiff},
                        Case{"\0\0\0\x18" "ftypheic", 12, ImageFormat::heic}, Case{"\0\0\1\0\1\0", 6, ImageFormat::ico},
                        Case{"\0\0\1\0\0\0", 6, std::nullopt}, Case{"<svg", 4, std::nullopt}, Case{"", 0, std::nullopt}}) {
    EXPECT_EQ(detectImageFormat(reinterpret_cast<const std::uint8_t*>(c.prefix), c.size), c.format) << c.prefix;
  }
}

TEST(Importers, SidesAboveTheLimitAreRefusedBeforeDecoding) {
  // Made by our own writer, which takes any image size; the readers must refuse it.
  for (Size size : {Size{kMaxSide + 1, 1}, Size{1, kMaxSide + 1}}) {
    // Every byte is 200; the content does not matter, only the sides.
    const auto wide = Image::create(size, Data(std::size_t(size.width) * std::size_t(size.height) * 4, 200));
    ASSERT_TRUE(wide);
    for (const auto& bytes : {codecs::encodePNG(*wide, 1), codecs::encodeBMP(*wide), codecs::encodeTIFF(*wide),
                              codecs::encodeGIF(*wide)}) {
      ASSERT_TRUE(bytes);
      EXPECT_FALSE(decodeImageData(*bytes));
    }
  }
  // Exactly kMaxSide wide still decodes, so the limit is inclusive.
  const auto edge = Image::create({kMaxSide, 1}, Data(std::size_t(kMaxSide) * 4, 7));
  EXPECT_TRUE(decodeImageData(*codecs::encodePNG(*edge, 1)));
}

TEST(Importers, AChunkLongerThanTheFileIsRefusedBeforeItIsAllocated) {
  const auto image = Image::create({2, 2}, Data(16, 90));
  const auto png = codecs::encodePNG(*image, 1);
  ASSERT_TRUE(png);
  // A text chunk right after the header (8 + 25 bytes); only its length field tells the cases apart.
  auto withText = [&](std::uint32_t length) {
    Data bytes;
    bytes.reserve(png->size() + 64);
    // The signature and header chunk are copied first, then the new chunk, then the rest of the
    // file unchanged.
    bytes.insert(bytes.end(), png->begin(), png->begin() + 33);
    // A big-endian length, the type tEXt, three data bytes a, 0, b and a zeroed checksum.
    const std::uint8_t chunk[] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                  std::uint8_t(length), 't', 'E', 'X', 't', 'a', 0, 'b', 0, 0, 0, 0};
    bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));
    bytes.insert(bytes.end(), png->begin() + 33, png->end());
    return bytes;
  };
  EXPECT_FALSE(decodeImageData(withText(0x69746525u))) << "1.7 GB claimed by a file of a few dozen bytes";
  // The same chunk with its true length (its checksum is wrong, which libpng only warns about
  // for an ancillary chunk) still gives the picture.
  EXPECT_TRUE(decodeImageData(withText(3)));
}

TEST(Importers, TruncatedFilesNeverCrash) {
  // Every prefix of every small fixture: null or a picture, never a fault (ASan watches the rest).
  platform::log::Capture quiet;  // the TIFF reader's complaints
  for (const Fixture& f : fixtures()) {
    const Data bytes = testing::readBytes(testing::codecFixtures() / f.file);
    // Files above 2048 bytes are left out to bound the number of decodes, which grows with each
    // file's size.
    if (bytes.size() > 2048) continue;
    // n runs from 0, so the empty input and every proper prefix are decoded, but never the whole
    // file.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const Data cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
      const auto image = decodeImageData(cut);
      if (image) {
        // A prefix that decodes must still have a size a canvas accepts.
        EXPECT_TRUE(isValidCanvasSize(image->size()));
      }
    }
  }
}

TEST(Importers, CanvasFromFileHasOneLayerOfThePicture) {
  // Reading a canvas from a file goes through the installed codecs, as the next test shows.
  installCodecs();
  const fs::path file = testing::codecFixtures() / "tiff_unassociated.tif";
  const auto canvas = Canvas::initWithContentsOfURL(file);
  ASSERT_TRUE(canvas);
  ASSERT_EQ(canvas->countOfLayers(), 1);
  // The single layer takes the canvas's default first-layer name, and its pixels must equal a
  // direct decode.
  EXPECT_EQ(canvas->layers()[0]->name(), Canvas::kFirstLayerName);
  const auto expected = decodeImageData(testing::readBytes(file));
  EXPECT_TRUE(testing::samePixels(*expected, *canvas->createImageRep()));
  // A text file and a missing path both give no canvas.
  EXPECT_FALSE(Canvas::initWithContentsOfURL(testing::codecFixtures() / "expected.tsv"));
  EXPECT_FALSE(Canvas::initWithContentsOfURL(testing::codecFixtures() / "no such file.png"));
}

TEST(Importers, WithoutInstalledCodecsTheCanvasCannotReadFiles) {
  // Installing null removes the codecs; they are installed again at the end so that tests running
  // later are unaffected.
  ImageCodecs::install(nullptr);
  EXPECT_FALSE(Canvas::initWithContentsOfURL(testing::codecFixtures() / "png_16bit.png"));
  installCodecs();
  EXPECT_TRUE(Canvas::initWithContentsOfURL(testing::codecFixtures() / "png_16bit.png"));
}

TEST(Importers, InstalledCodecsGiveClipboardPNGThatOthersRead) {
  // Needs the external convert program, which reads the written file back.
  VL_REQUIRE_PEER("convert");
  installCodecs();
  const auto codecs = ImageCodecs::installed();
  ASSERT_TRUE(codecs);
  const auto image = decodeImageData(testing::readBytes(testing::codecFixtures() / "png_gray_alpha.png"));
  const auto bytes = codecs->encodePNG(*image);
  ASSERT_TRUE(bytes);
  platform::testing::TempFolder folder;
  testing::writeBytes(folder / "clip.png", *bytes);
  const auto theirs = testing::magickImage(testing::quoted(folder / "clip.png"));
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(testing::samePixels(*image, *theirs));
  // The installed decoder must also read its own output back to the same pixels.
  EXPECT_TRUE(testing::samePixels(*image, *codecs->decodeImage(*bytes)));
}

TEST(Importers, EveryReadableFormatOpensAsACanvas) {
  installCodecs();
  // One file per readable format; even the three-layer Photoshop file is expected to open as one
  // layer.
  for (const char* file : {"png_16bit.png", "gif_local_palette_transparent.gif", "jpeg_orientation6.jpg",
                           "heic_alpha.heic", "tiff_associated.tif", "bmp_rle8.bmp", "ico_png_entry.ico",
                           "psd_three_layers.psd"}) {
    const auto canvas = Canvas::initWithContentsOfURL(testing::codecFixtures() / file);
    ASSERT_TRUE(canvas) << file;
    EXPECT_EQ(canvas->countOfLayers(), 1) << file;
  }
}

}  // namespace
}  // namespace vl
