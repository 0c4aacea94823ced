// The Photoshop reader on documents written by ImageMagick (zip-compressed layers), and what it
// refuses.
#include <gtest/gtest.h>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

// The layers are expected in the file's record order, "Back" at index 0, and the last layer is
// expected to come back as the active one.
TEST(PSDReader, ThreeLayersKeepNamesPositionsAndPixels) {
  const auto canvas = PSDSerializer::canvasWithURL(testing::codecFixtures() / "psd_three_layers.psd");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->size(), (Size{12, 10}));
  const auto layers = canvas->layers();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]->name(), "Back");
  EXPECT_EQ(layers[1]->name(), "Half red");
  EXPECT_EQ(layers[2]->name(), "Strip");
  EXPECT_EQ(canvas->activeLayer(), layers[2]);
  // "Half red" is 5 x 4 at (2, 3): red at half alpha there, nothing around it.
  for (std::int32_t y = 0; y < 10; ++y)
    for (std::int32_t x = 0; x < 12; ++x) {
      // "Half red" spans x 2 to 6 and y 3 to 6, which is 5 columns and 4 rows starting at (2, 3).
      const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7;
      const Color c = layers[1]->pixel(x, y);
      EXPECT_EQ(c.a, inside ? 128 : 0) << x << "," << y;
      if (inside) {
        // Alpha is set to 0 on both sides so that only the colour is compared; alpha was checked
        // just above.
        EXPECT_EQ((Color{c.r, c.g, c.b, 0}), (Color{255, 0, 0, 0}));
      }
    }
  // The bottom-right corner shows that the background layer covers the whole 12 x 10 canvas and is
  // opaque.
  EXPECT_EQ(layers[0]->pixel(11, 9), (Color{0x20, 0x40, 0x60, 255}));
  // These two pixels on row 6 bracket the left edge of "Strip", which falls between x 6 and x 7.
  EXPECT_EQ(layers[2]->pixel(6, 6).a, 0);
  EXPECT_EQ(layers[2]->pixel(7, 6).a, 255);
}

// Colour under fully transparent pixels differs between writers, so both pictures pass through
// withoutHiddenColor before they are compared.
TEST(PSDReader, FlatDocumentBecomesOneLayerAndOtherModesAreRefused) {
  const auto flat = PSDSerializer::canvasWithURL(testing::codecFixtures() / "psd_flat.psd");
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->countOfLayers(), 1);
  const auto png = decodeImageData(testing::readBytes(testing::codecFixtures() / "png_interlaced.png"));
  EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*png), *testing::withoutHiddenColor(*flat->createImageRep())));
  // Each of these three must give null: 16 bits per channel, CMYK mode, and a file that does not
  // exist.
  EXPECT_FALSE(PSDSerializer::canvasWithURL(testing::codecFixtures() / "psd_16bit.psd"));
  EXPECT_FALSE(PSDSerializer::canvasWithURL(testing::codecFixtures() / "psd_cmyk.psd"));
  EXPECT_FALSE(PSDSerializer::canvasWithURL(testing::codecFixtures() / "missing.psd"));
}

TEST(PSDReader, HiddenLayerOpacityAndBlendModeComeBack) {
  // Written by our writer, checked field by field; the reader must not take any as default.
  std::vector<Canvas::LayerRecord> records;
  const Size size{3, 2};
  // The values are chosen away from the usual defaults: a multi-byte UTF-8 name, opacity 37 and
  // mode 1. The second record has an empty name and the flag set.
  records.push_back({{"\xD0\xA4\xD0\xBE\xD0\xBD \xF0\x9F\x91\xBD", false, 37, 1}, TileTable::filled(size, Color{1, 2, 3, 255})});
  records.push_back({{"", true, 100, 27}, TileTable::filled(size, Color{9, 8, 7, 40})});
  const auto canvas = Canvas::initWithLayers(size, std::move(records), 0);
  const auto bytes = PSDSerializer::dataWithCanvas(*canvas);
  ASSERT_TRUE(bytes);
  const auto back = PSDSerializer::canvasWithData(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->countOfLayers(), 2);
  EXPECT_EQ(back->layers()[0]->properties(), (Layer::Properties{"\xD0\xA4\xD0\xBE\xD0\xBD \xF0\x9F\x91\xBD", false, 37, 1}));
  EXPECT_EQ(back->layers()[1]->properties(), (Layer::Properties{"", true, 100, 27}));
  // Alpha 40 must come back exactly together with its colour, so the round trip cannot round
  // colour under partial alpha.
  EXPECT_EQ(back->layers()[1]->pixel(2, 1), (Color{9, 8, 7, 40}));
}

}  // namespace
}  // namespace vl
