// Photoshop documents written by other programs, against ImageMagick's reading of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

struct MagickLayer {
  Rect frame;
  std::string name;
};

// The layers ImageMagick lists after the composite (index 0), with their frames and names.
std::vector<MagickLayer> magickLayers(const fs::path& file) {
  std::vector<MagickLayer> layers;
  std::istringstream lines(testing::runPeer("identify -format '%p %X %Y %w %h %l\\n' " + testing::quoted(file) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    int index = 0, x = 0, y = 0, w = 0, h = 0, consumed = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %n", &index, &x, &y, &w, &h, &consumed) < 5) continue;
    layers.push_back({Rect{{x, y}, {w, h}}, line.substr(std::size_t(consumed))});
  }
  return layers;
}

TEST(PSDFixtures, CompositeAndLayersMatchImageMagick) {
  VL_REQUIRE_PEER("convert");
  const fs::path dir = testing::sharedFixtures() / "psd";
  VL_REQUIRE_FIXTURE(dir);
  struct Case {
    const char* file;
    bool readable;  // false: a depth or colour mode we do not read
    // False where ImageMagick misreads the layers' pixels (fill layers with a user mask channel
    // come out black and white); the composite still checks them.
    bool layerPixels = true;
    // ImageMagick shows the Pascal name ("?" for what it cannot spell); we keep the Unicode one.
    const char* unicodeName = nullptr;
  };
  for (const Case& c : {Case{"1layer.psd", true}, Case{"2layers.psd", true}, Case{"colormodes_4x4_8bit_rgb.psd", true, false},
                        Case{"colormodes_4x4_8bit_rgba.psd", true, false}, Case{"colormodes_4x4_8bit_grayscale.psd", true, false},
                        Case{"layer-name-emoji.psd", true, true, "\xF0\x9F\x91\xBD"}, Case{"layers-minimal_pixel-layer.psd", true},
                        Case{"layers_group.psd", true}, Case{"transparentbg-gimp.psd", true},
                        Case{"16bit5x5.psd", false}, Case{"colormodes_4x4_16bit_rgb.psd", false},
                        Case{"colormodes_4x4_1bit_bitmap.psd", false}, Case{"colormodes_4x4_8bit_index_color.psd", false}}) {
    SCOPED_TRACE(c.file);
    const auto canvas = PSDSerializer::canvasWithURL(dir / c.file);
    if (!c.readable) {
      EXPECT_FALSE(canvas);
      continue;
    }
    ASSERT_TRUE(canvas);
    const auto merged = testing::magickImage(testing::quoted(dir / c.file) + "'[0]'");
    ASSERT_TRUE(merged);
    const auto ours = canvas->createImageRep();
    EXPECT_GE(testing::psnr(*testing::withoutHiddenColor(*merged), *testing::withoutHiddenColor(*ours)), 40.0)
        << testing::samePixels(*merged, *ours, 0).message();
    auto expected = magickLayers(dir / c.file);
    ASSERT_FALSE(expected.empty());
    expected.erase(expected.begin());  // the composite
    if (expected.empty()) continue;  // ImageMagick lists no layers for it
    // ImageMagick leaves out layers without pixels: match its layers to ours in order by name.
    const auto all = canvas->layers();
    std::vector<std::shared_ptr<Layer>> layers;
    for (const auto& theirs : expected) {
      auto from = layers.empty() ? all.begin() : std::find(all.begin(), all.end(), layers.back()) + 1;
      const std::string name = c.unicodeName ? c.unicodeName : theirs.name;
      auto found = std::find_if(from, all.end(), [&](const auto& l) { return l->name() == name; });
      ASSERT_NE(found, all.end()) << "no layer named " << name;
      layers.push_back(*found);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!c.layerPixels) continue;
      const auto theirs = testing::magickImage(testing::quoted(dir / c.file) + "'[" + std::to_string(i + 1) + "]'");
      ASSERT_TRUE(theirs);
      const auto pixels = layers[i]->createQuickImage();
      const Rect frame = expected[i].frame.intersect(Rect{{0, 0}, canvas->size()});
      for (std::int64_t y = frame.minY(); y < frame.maxY(); ++y)
        for (std::int64_t x = frame.minX(); x < frame.maxX(); ++x) {
          const Color a = theirs->pixel(std::int32_t(x - expected[i].frame.minX()), std::int32_t(y - expected[i].frame.minY()));
          const Color b = pixels->pixel(std::int32_t(x), std::int32_t(y));
          // ImageMagick folds the layer's opacity into its alpha; we keep them apart.
          const long opacity = std::lround(layers[i]->opacity() * 255 / 100);
          ASSERT_NEAR(a.a, std::lround(b.a * opacity / 255.0), 1) << "layer " << i << " at " << x << "," << y;
          if (a.a) {
            ASSERT_EQ((Color{a.r, a.g, a.b, 0}), (Color{b.r, b.g, b.b, 0})) << "layer " << i << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST(PSDFixtures, LayerPropertiesOfAPhotoshopFile) {
  const fs::path file = testing::sharedFixtures() / "psd" / "layer-name-emoji.psd";
  VL_REQUIRE_FIXTURE(file);
  const auto canvas = PSDSerializer::canvasWithURL(file);
  ASSERT_TRUE(canvas);
  ASSERT_EQ(canvas->countOfLayers(), 1);
  const auto layer = canvas->layers()[0];
  EXPECT_EQ(layer->name(), "\xF0\x9F\x91\xBD");  // from its Unicode name record
  EXPECT_EQ(layer->blendMode(), 27);            // linear dodge
  EXPECT_EQ(layer->opacity(), 50);              // 128 of 255
  EXPECT_TRUE(layer->visible());
}

}  // namespace
}  // namespace vl
