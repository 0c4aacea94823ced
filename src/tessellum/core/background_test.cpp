/*
 * Tests how backgrounds draw onto a layer and how their pattern tiles are built. RecordingLayer
 * implements BackgroundLayer by logging each call's name and keeping the latest arguments, and
 * reports a chosen screen scale. Flat and image kinds are judged by their call sequences;
 * checkered and slashy kinds by sampling their tiles across several repeats, and by whether an
 * unchanged pattern hands back the same tile object.
 */
#include "tessellum/core/background.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

// Records every call a background makes on its layer.
class RecordingLayer : public BackgroundLayer {
 public:
  // Backgrounds read this scale to size their pattern tiles in pixels.
  explicit RecordingLayer(int scale) : scale_(scale) {}
  int screenScale() const override { return scale_; }
  // Each override appends its name first, so calls keeps the order of calls while the fields hold
  // only the latest arguments.
  void setFillColor(Color color) override { calls.push_back("fill"), fill = color; }
  void setPattern(std::shared_ptr<const Image> t, int s) override { calls.push_back("pattern"), tile = t, tileScale = s; }
  void setImage(std::shared_ptr<const Image> i, int g, bool s) override {
    calls.push_back("image"), image = i, gravity = g, smoothing = s;
  }
  void clear() override { calls.push_back("clear"); }

  std::vector<std::string> calls;
  Color fill;
  std::shared_ptr<const Image> tile, image;
  int tileScale = 0, gravity = -1;
  bool smoothing = true;

 private:
  int scale_;
};

using Calls = std::vector<std::string>;

// Flat kinds clear then fill; an image background without an image only fills, and with one adds
// an image call whose gravity is the option's value and whose smoothing follows setAllowSmoothing.
TEST(BackgroundDrawing, FlatAndImageKinds) {
  RecordingLayer flat(1);
  MonotoneBackground::initWithName("Sky", Color{1, 2, 3, 4})->updateLayer(flat);
  EXPECT_EQ(flat.calls, (Calls{"clear", "fill"}));
  EXPECT_EQ(flat.fill, (Color{1, 2, 3, 4}));

  auto background = ImageBackground::init();
  background->setColor(Color{9, 8, 7, 255});
  RecordingLayer bare(2);
  background->updateLayer(bare);  // without an image only the colour
  EXPECT_EQ(bare.calls, (Calls{"clear", "fill"}));
  EXPECT_EQ(bare.fill, (Color{9, 8, 7, 255}));

  background->setImage(testing::patternImage({5, 4}, 1));
  for (const auto& [options, smoothing] : {std::pair{ImageBackground::kStretch, true}, std::pair{ImageBackground::kFit, false},
                                          std::pair{ImageBackground::kCover, true}}) {
    background->setOptions(options);
    background->setAllowSmoothing(smoothing);
    RecordingLayer layer(1);
    background->updateLayer(layer);
    EXPECT_EQ(layer.calls, (Calls{"clear", "fill", "image"}));
    EXPECT_EQ(layer.image, background->image());
    EXPECT_EQ(layer.gravity, int(options));
    EXPECT_EQ(layer.smoothing, smoothing);
  }
}

// The pattern's colour at any point of the plane, tiled from the origin.
Color tiled(const Image& tile, int x, int y) { return tile.pixel(x % tile.width(), y % tile.height()); }

// Tiles must repeat without seams at scales 1 and 2: checks are compared with the parity of whole
// checks across three tiles each way, slashes with their neighbour one step right and up.
TEST(BackgroundDrawing, PatternsAtScreenScaleTileSeamlessly) {
  const Color front{200, 10, 10, 255}, back{10, 10, 200, 128};
  auto checks = CheckeredBackground::init();
  checks->setColor(front);
  checks->setBackColor(back);
  auto slashes = SlashyBackground::init();
  slashes->setColor(front);
  slashes->setBackColor(back);
  for (const int scale : {1, 2}) {
    RecordingLayer c(scale), s(scale);
    checks->updateLayer(c);
    slashes->updateLayer(s);
    EXPECT_EQ(c.calls, (Calls{"clear", "pattern"}));
    EXPECT_EQ(s.calls, (Calls{"clear", "pattern"}));
    ASSERT_TRUE(c.tile && s.tile);
    EXPECT_EQ(c.tileScale, scale);
    EXPECT_EQ(s.tileScale, scale);

    // Checks of 8 points: over three tiles each way, every pixel is the check formula's.
    const int check = CheckeredBackground::kCheckPoints * scale;
    EXPECT_EQ(c.tile->size(), (Size{2 * check, 2 * check}));
    for (int y = 0; y < 3 * c.tile->height(); ++y) {
      for (int x = 0; x < 3 * c.tile->width(); ++x) {
        ASSERT_EQ(tiled(*c.tile, x, y), ((x / check + y / check) % 2 ? front : back)) << x << "," << y;
      }
    }
    // Slashes: constant along each 45° line, across tile edges, 2 points on in every 8.
    const int period = (SlashyBackground::kStripePoints + SlashyBackground::kGapPoints) * scale;
    // At scale 2 the period is 16 pixels, so row 0 must hold 4 front pixels.
    EXPECT_EQ(s.tile->size(), (Size{period, period}));
    int on = 0;
    for (int y = 1; y < 3 * period; ++y) {
      for (int x = 0; x + 1 < 3 * period; ++x) {
        // y starts at 1 so that y − 1 stays non-negative for the modulo in tiled.
        ASSERT_EQ(tiled(*s.tile, x, y), tiled(*s.tile, x + 1, y - 1)) << x << "," << y;
      }
    }
    // Counts front pixels along row 0 over exactly one period.
    for (int x = 0; x < period; ++x) on += tiled(*s.tile, x, 0) == front;
    EXPECT_EQ(on, SlashyBackground::kStripePoints * scale);
  }
  // The same pattern again is the same tile, not a new one.
  RecordingLayer first(2), second(2);
  checks->updateLayer(first);
  checks->copy()->updateLayer(second);
  EXPECT_EQ(first.tile, second.tile);
  // After a colour change the cached tile must not be handed back.
  checks->setColor(back);
  checks->updateLayer(second);
  EXPECT_NE(first.tile, second.tile);
}

}  // namespace
}  // namespace vl
