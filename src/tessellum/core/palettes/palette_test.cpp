/*
 * Tests of palette editing, duplicate handling, stable sorting, the built-in system palettes and
 * deep copies. Also covered are the recents palette fed by colour notifications from canvases, and
 * palettes built from the colour frequencies of layers. The last test runs archive round trips and
 * copies on a second thread while this thread appends and removes colours, checking each snapshot
 * is internally consistent.
 */
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/tools/tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessellum/core/canvas.h"
#include "tessellum/core/serializer.h"

namespace vl {
namespace {

// kHalfRed differs from kPaletteRed only in alpha; kDarkRed has the same hue with lower
// brightness.
constexpr Color kPaletteRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
constexpr Color kGrey{128, 128, 128, 255}, kHalfRed{255, 0, 0, 128}, kDarkRed{100, 0, 0, 255};

std::vector<Color> colorsOf(const Palette& p) { return p.colors().colors(); }

// Indices below zero, one past the end and one beyond 32 bits all read as Color{}. Removing at
// them leaves the palette untouched.
TEST(Palette, ReadsOutOfRangeAsTransparentAndIgnoresBadRemovals) {
  auto p = Palette::initWithColorArray({kPaletteRed, kGreen}, "Mine", false);
  for (std::int64_t i : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 40}) {
    EXPECT_EQ(p->colorAtIndex(i), Color{}) << i;
    p->removeColorAtIndex(i);
  }
  EXPECT_EQ(colorsOf(*p), (std::vector<Color>{kPaletteRed, kGreen}));
  p->removeColorAtIndex(0);
  EXPECT_EQ(colorsOf(*p), (std::vector<Color>{kGreen}));
}

// kHalfRed is added because its alpha differs, even though its RGB matches red.
TEST(Palette, AddWithoutDuplicatingComparesAllFourChannels) {
  auto p = Palette::initWithColorArray({kPaletteRed}, "", false);
  p->addColorWithoutDuplicating(kPaletteRed);
  p->addColorWithoutDuplicating(kHalfRed);
  EXPECT_EQ(colorsOf(*p), (std::vector<Color>{kPaletteRed, kHalfRed}));
}

// Blue repeats at positions 2 and 5 and red at 4, so three are removed. A second pass finds none.
TEST(Palette, RemoveDuplicatesKeepsFirstOccurrencesAndCountsRemovals) {
  auto p = Palette::initWithColorArray({kBlue, kPaletteRed, kBlue, kHalfRed, kPaletteRed, kBlue}, "", false);
  EXPECT_EQ(p->removeDuplicateColors(), 3);
  EXPECT_EQ(colorsOf(*p), (std::vector<Color>{kBlue, kPaletteRed, kHalfRed}));
  EXPECT_EQ(p->removeDuplicateColors(), 0);
}

TEST(Palette, SortOrdersAreStableOnTies) {
  // kPaletteRed and kHalfRed tie on every key (hue 0, saturation 100, brightness 100); the grey has
  // hue 0 too, so it ties with the reds on hue.
  const ColorArray start{kHalfRed, kBlue, kGrey, kPaletteRed, kDarkRed, kGreen};
  struct Case {
    std::int64_t order;
    std::vector<Color> expected;
  };
  // With hue ascending, the four hue-0 colours keep their starting order (kHalfRed, kGrey,
  // kPaletteRed, kDarkRed), then green, then blue. The orders 119 and 126 are expected to leave
  // the palette as given.
  const Case cases[] = {
      {Palette::kSortHueAscending, {kHalfRed, kGrey, kPaletteRed, kDarkRed, kGreen, kBlue}},
      {Palette::kSortHueDescending, {kBlue, kGreen, kHalfRed, kGrey, kPaletteRed, kDarkRed}},
      {Palette::kSortSaturationAscending, {kGrey, kHalfRed, kBlue, kPaletteRed, kDarkRed, kGreen}},
      {Palette::kSortSaturationDescending, {kHalfRed, kBlue, kPaletteRed, kDarkRed, kGreen, kGrey}},
      {Palette::kSortBrightnessAscending, {kDarkRed, kGrey, kHalfRed, kBlue, kPaletteRed, kGreen}},
      {Palette::kSortBrightnessDescending, {kHalfRed, kBlue, kPaletteRed, kGreen, kGrey, kDarkRed}},
      {119, start.colors()},
      {126, start.colors()},
  };
  // A fresh palette for each case, so one sort never feeds the next.
  for (const Case& c : cases) {
    auto p = Palette::initWithColorArray(start, "", false);
    p->sortWithOrder(c.order);
    EXPECT_EQ(colorsOf(*p), c.expected) << c.order;
  }
}

// Each call builds a new object, so renaming one leaves the other at "1-bit".
TEST(Palette, SystemPalettesAreNewObjectsWithTheirColours) {
  auto a = Palette::oneBitPalette(), b = Palette::oneBitPalette();
  EXPECT_NE(a, b);
  a->setName("changed");
  EXPECT_EQ(b->name(), "1-bit");
  EXPECT_TRUE(b->isSystemPalette());
  EXPECT_EQ(colorsOf(*b), (std::vector<Color>{{0, 0, 0, 255}, {255, 255, 255, 255}}));

  auto eight = Palette::eightBitPalette();
  ASSERT_EQ(eight->colorCount(), 256);
  EXPECT_EQ(eight->name(), "8-bit");
  EXPECT_EQ(eight->colorAtIndex(0), (Color{0, 0, 0, 255}));
  EXPECT_EQ(eight->colorAtIndex(255), (Color{255, 255, 255, 255}));
  // In the 8-bit palette, the index with only its top three bits set reads pure red, and the index
  // with only its low two bits set reads pure blue.
  EXPECT_EQ(eight->colorAtIndex(0b111'000'00), (Color{255, 0, 0, 255}));
  EXPECT_EQ(eight->colorAtIndex(0b000'000'11), (Color{0, 0, 255, 255}));
  EXPECT_EQ(eight->removeDuplicateColors(), 0);

  auto grey = Palette::grayscalePalette();
  ASSERT_EQ(grey->colorCount(), 256);
  EXPECT_EQ(grey->name(), "Grayscale");
  EXPECT_EQ(grey->colorAtIndex(77), (Color{77, 77, 77, 255}));
}

// The copy is taken while p is a system palette. The later edits to p must not reach it.
TEST(Palette, CopyIsDeep) {
  auto p = Palette::initWithColorArray({kPaletteRed}, "Mine", true);
  auto q = p->copy();
  p->addColor(kBlue);
  p->setName("Other");
  p->setIsSystemPalette(false);
  EXPECT_EQ(q->name(), "Mine");
  EXPECT_TRUE(q->isSystemPalette());
  EXPECT_EQ(colorsOf(*q), (std::vector<Color>{kPaletteRed}));
}

TEST(RecentsPalette, KeepsTheLastDistinctColoursNewestFirst) {
  auto mine = Canvas::initWithSize({4, 4}, Color{});
  auto other = Canvas::initWithSize({4, 4}, Color{});
  // The handler accepts only the canvas `mine`, so notifications about `other` are dropped.
  auto recents = RecentsPalette::initWithObservationHandler([&](const Canvas& c) { return &c == mine.get(); });
  auto empty = recents->palette();
  EXPECT_EQ(empty->colorCount(), 0);
  EXPECT_EQ(empty->name(), "Recents");
  EXPECT_TRUE(empty->isSystemPalette());
  EXPECT_EQ(recents->palette(), empty) << "no change, same object";

  notifyRecentsPalettesOfColor(*other, kPaletteRed);
  EXPECT_EQ(recents->palette(), empty) << "another document's canvas is ignored";

  detail::notifyColorUsed(*mine, kPaletteRed);
  EXPECT_EQ(recents->palette()->colorAtIndex(0), kPaletteRed) << "a colour a tool used";

  // Forty distinct reds against a cap of 32 keep the newest: 39 at index 0 down to 39 − 31 = 8 at
  // index 31.
  for (std::uint8_t i = 0; i < 40; ++i) notifyRecentsPalettesOfColor(*mine, Color{i, 0, 0, 255});
  auto full = recents->palette();
  EXPECT_NE(full, empty);
  ASSERT_EQ(full->colorCount(), 32);
  EXPECT_EQ(full->colorAtIndex(0), (Color{39, 0, 0, 255}));
  EXPECT_EQ(full->colorAtIndex(31), (Color{8, 0, 0, 255}));

  notifyRecentsPalettesOfColor(*mine, Color{39, 0, 0, 255});
  EXPECT_EQ(recents->palette(), full) << "the newest colour again changes nothing";

  // Colour 20 is already present, so it moves to the front. The count stays 32 and no duplicate
  // appears.
  notifyRecentsPalettesOfColor(*mine, Color{20, 0, 0, 255});
  auto moved = recents->palette();
  EXPECT_NE(moved, full);
  ASSERT_EQ(moved->colorCount(), 32);
  EXPECT_EQ(moved->colorAtIndex(0), (Color{20, 0, 0, 255}));
  EXPECT_EQ(moved->colorAtIndex(1), (Color{39, 0, 0, 255}));
  EXPECT_EQ(moved->removeDuplicateColors(), 0);
}

TEST(FrequencyPalette, MostFrequentFirstTiesByFirstAppearanceCappedAt256) {
  // Row 0: blue, red, red, (transparent); row 1: green, blue, transparent red, green.
  std::vector<std::uint8_t> bytes;
  // Blue (pixels 0, 5), red (1, 2) and green (4, 7) each count twice, so ties fall back to first
  // appearance: blue, red, green. Pixels with zero alpha, including the transparent red, are not
  // counted.
  for (Color c : {kBlue, kPaletteRed, kPaletteRed, Color{}, kGreen, kBlue, Color{255, 0, 0, 0}, kGreen}) {
    bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  }
  auto canvas = Canvas::initWithBitmapImage(*Image::create({4, 2}, bytes));
  canvas->addNewLayer();  // transparent: adds nothing
  auto palette = FrequencyPaletteForLayers(canvas->layers());
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->name(), "Document");
  EXPECT_EQ(colorsOf(*palette), (std::vector<Color>{kBlue, kPaletteRed, kGreen}));

  // No layers, or a layer that is fully transparent, gives no palette.
  EXPECT_FALSE(FrequencyPaletteForLayers({}));
  EXPECT_FALSE(FrequencyPaletteForLayers({canvas->layers()[1]}));

  // 300 colours, colour i appearing i + 1 times: the 256 most frequent are kept.
  std::vector<std::uint8_t> many;
  for (int i = 0; i < 300; ++i) {
    // Colour i is (i mod 256, i / 256, 7, 255) repeated i + 1 times. That is 45150 pixels, so 46
    // rows of 1000 with 850 transparent pixels of padding.
    for (int n = 0; n <= i; ++n) many.insert(many.end(), {std::uint8_t(i), std::uint8_t(i >> 8), 7, 255});
  }
  constexpr std::int32_t kWidth = 1000;
  const auto rows = std::int32_t((many.size() / 4 + kWidth - 1) / kWidth);
  many.resize(std::size_t(kWidth) * std::size_t(rows) * 4, 0);  // padded with transparent pixels
  auto big = Canvas::initWithBitmapImage(*Image::create({kWidth, rows}, many));
  auto capped = FrequencyPaletteForLayers(big->layers());
  ASSERT_EQ(capped->colorCount(), 256);
  // The most frequent is i = 299, whose red byte wraps to 43 with green 1. The 256th is i = 299 −
  // 255 = 44.
  EXPECT_EQ(capped->colorAtIndex(0), (Color{std::uint8_t(299), 1, 7, 255}));
  EXPECT_EQ(capped->colorAtIndex(255), (Color{44, 0, 7, 255}));
}

// The palette store copies and archives on the document queue while the main thread edits.
TEST(PaletteConcurrent, CopiesAndArchivesSeeOneConsistentState) {
  auto palette = Palette::initWithColorArray({}, "Busy", false);
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The main thread only appends colour n at index n or removes the last one, so every
      // consistent state holds colour i at index i.
      auto archived = NSerializer::archivedDataWithPalette(*palette);
      // Native archives only, since archivedDataWithPalette always writes the magic.
      auto decoded = archived ? NSerializer::unarchivePaletteFromData(*archived, false) : nullptr;
      for (const auto& p : {palette->copy(), decoded}) {
        ASSERT_TRUE(p);
        ASSERT_EQ(p->name(), "Busy");
        const auto colors = p->colors().colors();
        for (std::size_t i = 0; i < colors.size(); ++i) ASSERT_EQ(colors[i], (Color{std::uint8_t(i), 1, 2, 255}));
      }
      checked.fetch_add(1);
    }
  });
  // At least 2000 rounds, continuing until the reader has checked 20 snapshots, capped at
  // 2,000,000. Phases of 60 rounds alternate appending and removing. A removal at index −1 on an
  // empty palette is ignored.
  for (int round = 0; round < 2000 || (checked.load() < 20 && round < 2000000); ++round) {
    const std::int64_t n = palette->colorCount();
    if ((round / 60) % 2 == 0) palette->addColor(Color{std::uint8_t(n), 1, 2, 255});
    else palette->removeColorAtIndex(n - 1);
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace vl
