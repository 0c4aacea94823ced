// The drawing core's paste with the real codecs installed: PNG files written by other programs,
// put on the general pasteboard, come back as a new layer with their own pixels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "platform/pasteboard.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/temp_folder.h"
#include "platform/undo_manager.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/image_codecs.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// Where the pasted picture lands: the origin of the selection made before pasting.
constexpr Point kAt{3, 5};
constexpr Size kCanvasSize{40, 40};

class Paste : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    platform::Pasteboard::general()->setBackend(std::make_shared<platform::InMemoryPasteboardBackend>());
    installCodecs();
  }
  void TearDown() override {
    ImageCodecs::install(nullptr);
    PlatformFixture::TearDown();
  }

  // Pastes `png` from the general pasteboard into a fresh canvas with a selection at kAt, and
  // checks the new layer against `expected` (tolerance per channel) and its selection.
  void pasteAndCheck(const Data& png, const Image& expected, int tolerance) {
    auto canvas = Canvas::initWithSize(kCanvasSize, Color{});
    ASSERT_TRUE(canvas);
    canvas->setUndoManager(platform::UndoManager::create());
    const auto below = canvas->activeLayer();
    std::vector<std::uint8_t> selection(std::size_t(kCanvasSize.width) * kCanvasSize.height, 0);
    selection[std::size_t(kAt.y) * kCanvasSize.width + kAt.x] = 255;
    canvas->replaceSelectionMask(SelectionMask::fromValues(kCanvasSize, selection));
    platform::Pasteboard::general()->setImagePNG(png);

    bool asked = false;
    canvas->pasteWithHandler([&] {
      asked = true;
      return true;
    });
    EXPECT_FALSE(asked) << "the handler is only asked for a picture larger than the canvas";
    ASSERT_EQ(canvas->countOfLayers(), 2);
    const auto pasted = canvas->activeLayer();
    ASSERT_NE(pasted, below);
    EXPECT_EQ(canvas->layers()[1], pasted);

    Data shown(expected.data().size());
    for (std::int32_t y = 0; y < expected.height(); ++y) {
      for (std::int32_t x = 0; x < expected.width(); ++x) {
        const Color c = pasted->pixel(kAt.x + x, kAt.y + y);
        std::uint8_t* p = shown.data() + (std::size_t(y) * expected.width() + x) * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
    }
    const auto actual = Image::create(expected.size(), std::move(shown));
    ASSERT_TRUE(actual);
    EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(expected), *testing::withoutHiddenColor(*actual),
                                    tolerance));
    // Nothing outside the picture; its pixels with alpha > 0 are the selection.
    const auto mask = canvas->selectionMask();
    ASSERT_TRUE(mask);
    const Rect placed{kAt, expected.size()};
    for (std::int32_t y = 0; y < kCanvasSize.height; ++y) {
      for (std::int32_t x = 0; x < kCanvasSize.width; ++x) {
        const bool inside = placed.contains({x, y});
        const bool opaque = inside && expected.pixel(x - kAt.x, y - kAt.y).a > 0;
        if (!inside) {
          ASSERT_EQ(pasted->pixel(x, y).a, 0) << x << "," << y;
        }
        ASSERT_EQ(mask->value(x, y) != 0, opaque) << x << "," << y;
      }
    }
  }
};

TEST_F(Paste, APNGWrittenByImageMagickPastesWithItsPixels) {
  VL_REQUIRE_PEER("convert");
  // Seven colours, partial and full transparency.
  const Size size{5, 3};
  const Color colors[] = {{255, 0, 0, 255}, {0, 128, 255, 255}, {10, 200, 30, 128}, {0, 0, 0, 0},
                          {255, 255, 255, 255}, {90, 60, 30, 1}, {200, 100, 0, 254}};
  Data raw;
  for (std::int32_t i = 0; i < size.width * size.height; ++i) {
    const Color c = colors[std::size_t(i * 3 % 7)];
    raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
  }
  const auto expected = Image::create(size, raw);
  ASSERT_TRUE(expected);
  platform::testing::TempFolder folder;
  testing::writeBytes(folder / "in.rgba", raw);
  int status = 0;
  testing::runPeer("convert -size 5x3 -depth 8 rgba:" + testing::quoted(folder / "in.rgba") + " " +
                       testing::quoted(folder / "out.png"),
                   &status);
  ASSERT_EQ(status, 0);
  const Data png = testing::readBytes(folder / "out.png");
  ASSERT_GT(png.size(), 8u);
  pasteAndCheck(png, *expected, 0);
}

TEST_F(Paste, PngSuitePicturesPasteWithTheirExpectedPixels) {
  const fs::path suite = testing::sharedFixtures() / "pngsuite";
  VL_REQUIRE_FIXTURE(suite);
  // 8-bit RGBA, RGB with a transparent colour, interlaced palette, 16-bit grey with alpha.
  for (const char* stem : {"basn6a08", "tbrn2c08", "basi3p08", "basn4a16"}) {
    SCOPED_TRACE(stem);
    std::ifstream json(suite / "json" / (std::string(stem) + ".json"));
    ASSERT_TRUE(json);
    auto values = nlohmann::json::parse(json).get<std::vector<int>>();
    // 16-bit samples scaled down to 8 bits may round either way.
    int tolerance = 0;
    if (*std::max_element(values.begin(), values.end()) > 255) {
      for (int& v : values) v = (v * 255 + 32767) / 65535;
      tolerance = 1;
    }
    ASSERT_EQ(values.size(), 32u * 32u * 4u);
    const auto expected = Image::create({32, 32}, Data(values.begin(), values.end()));
    ASSERT_TRUE(expected);
    pasteAndCheck(testing::readBytes(suite / "png" / (std::string(stem) + ".png")), *expected, tolerance);
  }
}

}  // namespace
}  // namespace vl
