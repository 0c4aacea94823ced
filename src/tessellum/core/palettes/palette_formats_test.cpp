/*
 * Tests the palette file readers and writers, and the native archive, against fixture files, exact
 * byte layouts and hostile input. readWith and writeWith choose a reader or writer by a short
 * format name. Any other name goes to the native serializer, with the older JSON form allowed. The
 * tests read each golden file, check the exact bytes each writer emits, and check what survives a
 * write and read in each format. They also check the counts each writer refuses, that malformed or
 * oversized input gives null, and that the native archive reproduces its golden bytes, reads
 * legacy JSON only on request and refuses damaged data.
 */
#include "tessellum/core/palettes/palette_formats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/build_path.h"
#include "tessellum/core/serializer.h"

namespace vl {
namespace {

// Fixtures are read from the source tree; a missing file reads as empty Data, so the test fails an
// assertion instead of faulting.
const std::string kFolder = std::string(VELTO_SOURCE_DIR) + "/testdata/vl_core/palettes/";

Data readFixture(const std::string& name) {
  std::ifstream in(kFolder + name, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), {});
}

Data text(std::string_view s) { return Data(s.begin(), s.end()); }

constexpr Color kRed{255, 0, 0, 255}, kSky{0, 128, 255, 255}, kNavy{12, 34, 56, 255}, kFormatsWhite{255, 255, 255, 255};
const std::vector<Color> kSunset{kRed, kSky, kNavy, kFormatsWhite};

std::shared_ptr<Palette> readWith(const std::string& format, const Data& data) {
  if (format == "gpl") return GPLReader().paletteWithData(data);
  if (format == "act") return OSACTReader().paletteWithData(data);
  if (format == "jasc") return OSJASCPALReader().paletteWithData(data);
  if (format == "riff") return OSPALReader().paletteWithData(data);
  // Any other name, such as "native", uses the native archive reader with legacy JSON allowed.
  return NSerializer::unarchivePaletteFromData(data, true);
}

std::optional<Data> writeWith(const std::string& format, const Palette& palette) {
  if (format == "gpl") return GPLWriter().dataForPalette(palette);
  if (format == "act") return OSACTWriter().dataForPalette(palette);
  if (format == "jasc") return OSJASCPALWriter().dataForPalette(palette);
  if (format == "riff") return OSPALWriter().dataForPalette(palette);
  return NSerializer::archivedDataWithPalette(palette);
}

TEST(PaletteFormats, ReadsTheGoldenFiles) {
  struct Case {
    const char* file;
    const char* format;
    std::string name;
    std::vector<Color> colors;
  };
  // A 768-byte table has no footer, so all 256 entries come back, and the fixture's entries after
  // the four colours read as opaque black.
  std::vector<Color> act768 = kSunset;
  act768.resize(256, Color{0, 0, 0, 255});
  // The 772-byte fixture's footer states four colours and marks entry 2 as transparent.
  std::vector<Color> act772 = kSunset;
  act772[2].a = 0;  // the transparent index
  // The legacy JSON fixture keeps its stored alpha values.
  std::vector<Color> legacy{kRed, kSky, {12, 34, 56, 128}, {255, 255, 255, 0}};
  const Case cases[] = {
      {"sunset.gpl", "gpl", "Sunset Glow", kSunset},
      {"sunset-lf.pal", "jasc", "", kSunset},
      {"sunset-crlf.pal", "jasc", "", kSunset},
      {"sunset-768.act", "act", "", act768},
      {"sunset-772.act", "act", "", act772},
      {"sunset-riff.pal", "riff", "", kSunset},
      {"legacy.json", "native", "Old Sunset", legacy},
  };
  for (const Case& c : cases) {
    auto palette = readWith(c.format, readFixture(c.file));
    ASSERT_TRUE(palette) << c.file;
    EXPECT_EQ(palette->name(), c.name) << c.file;
    EXPECT_EQ(palette->colors().colors(), c.colors) << c.file;
    EXPECT_FALSE(palette->isSystemPalette()) << c.file;
  }
}

TEST(PaletteFormats, WritersMakeTheDocumentedBytes) {
  // The line break in the name tests the GPL writer's name cleaning, and the alpha-0 second colour
  // tests the ACT writer's transparent index.
  auto palette = Palette::initWithColorArray({kRed, {1, 2, 3, 0}}, "Two\nLines", false);
  // The line break in the name has become a space, and %3d pads 1, 2 and 3 to three characters
  // each.
  const std::string gpl = "GIMP Palette\nName: Two Lines\nColumns: 0\n#\n255   0   0\t#FF0000\n  1   2   3\t#010203\n";
  EXPECT_EQ(GPLWriter().dataForPalette(*palette), text(gpl));
  EXPECT_EQ(OSJASCPALWriter().dataForPalette(*palette), text("JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n1 2 3\r\n"));

  auto act = OSACTWriter().dataForPalette(*palette);
  ASSERT_TRUE(act);
  ASSERT_EQ(act->size(), 772u);
  EXPECT_EQ(Data(act->begin(), act->begin() + 6), (Data{255, 0, 0, 1, 2, 3}));
  EXPECT_EQ(Data(act->begin() + 768, act->end()), (Data{0, 2, 0, 1}));  // count 2, transparent index 1

  auto riff = OSPALWriter().dataForPalette(*palette);
  // 24 is the RIFF size (4 + 8 + 12) and 12 the data chunk size (4 + 2 × 4). Then come version
  // 0x0300 as the bytes 0, 3, the count 2, and each entry with flags 0.
  const Data expected{'R', 'I', 'F', 'F', 24, 0, 0, 0, 'P', 'A', 'L', ' ', 'd', 'a', 't', 'a', 12, 0, 0, 0,
                      0,   3,   2,   0,   255, 0, 0, 0, 1,   2,   3,   0};
  EXPECT_EQ(riff, expected);

  // An opaque palette has no transparent index.
  auto opaque = OSACTWriter().dataForPalette(*Palette::initWithColorArray({kRed}, "", false));
  // Bytes 770 and 771 hold the transparent index, 0xFFFF when no colour has alpha 0.
  EXPECT_EQ(Data(opaque->begin() + 770, opaque->end()), (Data{0xFF, 0xFF}));
}

TEST(PaletteFormats, WriteThenReadKeepsWhatEachFormatCanHold) {
  // There are two alpha-0 entries, at indexes 1 and 4, to show that the colour table marks only
  // the first.
  std::vector<Color> colors{kRed, {1, 2, 3, 0}, {9, 8, 7, 100}, kFormatsWhite, {1, 2, 3, 0}};
  auto palette = Palette::initWithColorArray(colors, "Round Trip", true);
  // Only the native archive keeps the system flag. Only GPL and the native archive keep the name;
  // the other readers give an empty name.
  for (const std::string format : {"gpl", "act", "jasc", "riff", "native"}) {
    auto bytes = writeWith(format, *palette);
    ASSERT_TRUE(bytes) << format;
    auto back = readWith(format, *bytes);
    ASSERT_TRUE(back) << format;
    std::vector<Color> expected = colors;
    if (format == "native") {
      EXPECT_TRUE(back->isSystemPalette());
    } else {
      // The text and RIFF formats carry no alpha, so every colour comes back opaque.
      for (Color& c : expected) c.a = 255;
      // The colour table marks one transparent entry: the first with alpha 0.
      if (format == "act") expected[1].a = 0;
    }
    EXPECT_EQ(back->colors().colors(), expected) << format;
    EXPECT_EQ(back->name(), format == "gpl" || format == "native" ? "Round Trip" : "") << format;
  }
}

TEST(PaletteFormats, WritersRefuseWhatTheFormatCannotHold) {
  // 65 536 is one above the largest RIFF count; 257 and 256 lie on either side of the colour
  // table's 256 entries.
  std::vector<Color> many(65536, kRed);
  auto huge = Palette::initWithColorArray(many, "", false);
  EXPECT_FALSE(OSPALWriter().dataForPalette(*huge));
  many.resize(257);
  EXPECT_FALSE(OSACTWriter().dataForPalette(*Palette::initWithColorArray(many, "", false)));
  many.resize(256);
  EXPECT_TRUE(OSACTWriter().dataForPalette(*Palette::initWithColorArray(many, "", false)));
}

TEST(PaletteFormats, HostileInputGivesNull) {
  const Data riff = readFixture("sunset-riff.pal");
  Data riffCountTooLarge = riff;
  // The count's low byte lies just before the four 4-byte entries that end the fixture.
  riffCountTooLarge[riff.size() - 4 * 4 - 2] = 5;  // 5 entries claimed, 4 present
  Data riffSizeTooLarge = riff;
  // The form now claims one byte more than the file holds, so its end falls outside the buffer.
  riffSizeTooLarge[4] += 1;
  Data riffChunkTooLarge = riff;
  riffChunkTooLarge[16] = 200;  // the skipped chunk claims more than the file
  Data actBadCount = readFixture("sunset-772.act");
  actBadCount[768] = 1;  // 257 colours
  std::string twoMegabytes = "GIMP Palette\n";
  while (twoMegabytes.size() < (2u << 20)) twoMegabytes += "1 2 3\n";
  std::string seventyThousand = "GIMP Palette\n";
  // 70 000 rows take about 420 000 bytes, which is under the size limit, so the 65 536-colour cap
  // is what refuses them.
  for (int i = 0; i < 70000; ++i) seventyThousand += "1 2 3\n";
  std::string jascBig = "JASC-PAL\n0100\n70000\n";
  // The stated count of 70 000 is above the cap, so the reader refuses the file at the count line.
  for (int i = 0; i < 70000; ++i) jascBig += "1 2 3\n";

  struct Case {
    const char* label;
    const char* format;
    Data data;
  };
  // A RIFF size of 4 ends the form at 12 bytes, so no chunk header fits and no data chunk is
  // found.
  const Case cases[] = {
      {"riff count larger than the chunk", "riff", riffCountTooLarge},
      {"riff size larger than the file", "riff", riffSizeTooLarge},
      {"riff chunk larger than the file", "riff", riffChunkTooLarge},
      {"riff cut short", "riff", Data(riff.begin(), riff.begin() + 30)},
      {"riff without data chunk", "riff", Data{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'P', 'A', 'L', ' '}},
      {"jasc count mismatch", "jasc", text("JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n")},
      {"jasc extra rows", "jasc", text("JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n")},
      {"jasc channel above 255", "jasc", text("JASC-PAL\n0100\n1\n1 256 3\n")},
      {"jasc negative channel", "jasc", text("JASC-PAL\n0100\n1\n1 -2 3\n")},
      {"jasc wrong version", "jasc", text("JASC-PAL\n0200\n1\n1 2 3\n")},
      {"jasc 70 000 colours", "jasc", text(jascBig)},
      {"gpl without header", "gpl", text("1 2 3\n")},
      {"gpl bad row", "gpl", text("GIMP Palette\n1 2\n")},
      {"gpl glued label", "gpl", text("GIMP Palette\n1 2 3x\n")},
      {"gpl 2 MiB", "gpl", text(twoMegabytes)},
      {"gpl 70 000 colours", "gpl", text(seventyThousand)},
      {"act 767 bytes", "act", Data(767, 0)},
      {"act 769 bytes", "act", Data(769, 0)},
      {"act count above 256", "act", actBadCount},
      {"empty", "gpl", Data{}},
      {"empty", "jasc", Data{}},
      {"empty", "riff", Data{}},
      {"empty", "act", Data{}},
      {"empty", "native", Data{}},
  };
  for (const Case& c : cases) EXPECT_FALSE(readWith(c.format, c.data)) << c.label << " (" << c.format << ")";
}

TEST(PaletteArchive, GoldenRecordReadsAsStoredAndWritesBackTheSameBytes) {
  // The stored record has the system flag set and a default Color as its third entry, and writing
  // it back must reproduce the fixture byte for byte.
  const Data golden = readFixture("sunset.vlpalette");
  auto palette = NSerializer::unarchivePaletteFromData(golden, false);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->name(), "Sunset");
  EXPECT_TRUE(palette->isSystemPalette()) << "the flag is read back as stored";
  EXPECT_EQ(palette->colors().colors(), (std::vector<Color>{kRed, {0, 0x80, 0xFF, 0x80}, {}}));
  EXPECT_EQ(NSerializer::archivedDataWithPalette(*palette), golden);
}

TEST(PaletteArchive, LegacyJsonOnlyWhenAskedAndDamageRefused) {
  const Data legacy = readFixture("legacy.json");
  // Legacy JSON is accepted only when legacy reading is allowed.
  EXPECT_FALSE(NSerializer::unarchivePaletteFromData(legacy, false));
  EXPECT_TRUE(NSerializer::unarchivePaletteFromData(legacy, true));
  // Each of these texts must be refused even with legacy reading allowed.
  for (const char* bad : {R"({"version": 1, "colors": []})", R"({"colors": ["FF0000"]})", R"({"colors": [5]})",
                          R"({"name": 3, "colors": []})", R"({"name": "x"})", "[]", "not json"}) {
    EXPECT_FALSE(NSerializer::unarchivePaletteFromData(text(bad), true)) << bad;
  }

  auto archived = NSerializer::archivedDataWithPalette(*Palette::initWithColorArray({kRed, kSky}, "Mine", false));
  ASSERT_TRUE(archived);
  // Cutting 1 byte, 4 bytes or half of the archive from its end must each give null.
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, archived->size() / 2}) {
    EXPECT_FALSE(NSerializer::unarchivePaletteFromData(Data(archived->begin(), archived->end() - std::ptrdiff_t(cut)), true));
  }
  Data flipped = *archived;
  // Flips one bit in the middle of a valid archive.
  flipped[flipped.size() / 2] ^= 0x40;
  EXPECT_FALSE(NSerializer::unarchivePaletteFromData(flipped, true)) << "the checksum catches damage";
}

}  // namespace
}  // namespace vl
