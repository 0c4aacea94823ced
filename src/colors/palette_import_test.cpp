/*
 * Tests which names count as palette files and how importPalette picks a reader, falls back to the
 * native archive, names the palette and logs. Files are written into a temporary folder from test
 * data, from helpers that build GIMP text, colour tables and native archives, or from literal
 * bytes. The log is captured for each case separately.
 */
#include "colors/palette_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "documents/testing/pictures.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Only the last extension counts, in any case; a name with no dot or an empty extension is not a
// palette file.
TEST(PaletteFiles, RecognisedByTheLowerCasedExtensionAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"a.gpl", true},      {"a.Gpl", true},  {"A.ACT", true},      {"x/y.pal", true},   {"p.VLPalette", true},
      {"a.vlpalettes", false}, {"a.gpl.txt", false}, {"gpl", false}, {"a", false},    {"a.", false},
      {"a.png", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isPaletteFile(name), expected) << name;
}

std::string bytesOf(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// Two colours follow the header, so a GIMP read gives 2 entries, and a "Name:" line in the header
// names the palette.
std::string gpl(const std::string& header) {
  return "GIMP Palette\n" + header + "#\n255 0 0 red\n0 255 0 green\n";
}

// Room for 256 three-byte entries, all zero except the red of the first `colours`.
std::string act(std::size_t colours) {
  std::string bytes(768, '\0');
  for (std::size_t i = 0; i < colours; ++i) bytes[i * 3] = static_cast<char>(10 * i + 1);
  return bytes;
}

// A native archive of two colours with the given name and system flag.
std::string nativeArchive(const std::string& name, bool system) {
  auto palette = vl::Palette::initWithColorArray({{1, 2, 3, 255}, {4, 5, 6, 255}}, name, system);
  return bytesOf(*vl::NSerializer::archivedDataWithPalette(*palette));
}

TEST(PaletteImport, ChoosesTheReaderAndFinishesThePalette) {
  platform::testing::TempFolder folder;
  const std::string jasc = platform::testing::readText(velto::testing::testData() / "colors" / "jasc.pal");
  const std::string riff = platform::testing::readText(velto::testing::testData() / "colors" / "riff.pal");
  ASSERT_FALSE(jasc.empty());
  ASSERT_FALSE(riff.empty());
  struct Case {
    const char* file;
    std::string bytes;  // written unless `missing`
    std::optional<std::string> name;  // none: no palette
    std::int64_t colours = 0;
    bool palLine = false;  // "Could not read the PAL file: " written
    bool missing = false;
  };
  // A palette whose name is empty after reading takes the file's stem, as for "Archive.act".
  // "Archive.pal" expects the log line only when the archive's bytes are not UTF-8. A missing
  // "pal" file logs its read failure once, while a missing "gpl" file logs nothing.
  const Case cases[] = {
      {"Colors.PAL", jasc, "Colors", 3},
      // The JASC reader would take both; only text that starts exactly with "JASC-PAL" goes to it.
      {"space.pal", " " + jasc, std::nullopt},
      {"lower.pal", "jasc-pal" + jasc.substr(8), std::nullopt},
      // Not UTF-8 text: one line, then the RIFF reader.
      {"Riff.pal", riff, "Riff", 4, true},
      {"Colors.Gpl", gpl(""), "Colors", 2},
      {"named.gpl", gpl("Name: Fire\n"), "Fire", 2},
      {"Spaces.act", nativeArchive("  ", false), "  ", 2},  // a name of blanks is a name
      {"Sunset.act", act(256), "Sunset", 256},
      // Every foreign file its reader refuses is tried as a native archive.
      {"Archive.gpl", nativeArchive("Stored", true), "Stored", 2},
      {"Archive.act", nativeArchive("", false), "Archive", 2},
      {"Archive.pal", nativeArchive("Stored", false), "Stored", 2, !platform::isValidUTF8(nativeArchive("Stored", false))},
      {"notes.txt", nativeArchive("Plain", true), "Plain", 2},
      {"legacy.vlpalette", R"({"name": "Old", "colors": ["FF0000FF"]})", "Old", 1},
      {"garbage.act", "not a palette", std::nullopt},
      {"empty.vlpalette", "", std::nullopt},
      {"missing.gpl", "", std::nullopt, 0, false, true},
      {"missing.pal", "", std::nullopt, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = folder / c.file;
    if (!c.missing) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    // Collects only the lines this case writes.
    platform::log::Capture capture;
    auto palette = importPalette(path);
    ASSERT_EQ(palette != nullptr, c.name.has_value());
    if (palette) {
      EXPECT_EQ(palette->name(), *c.name);
      EXPECT_EQ(palette->colorCount(), c.colours);
      EXPECT_FALSE(palette->isSystemPalette());
    }
    const auto lines = capture.lines();
    if (c.palLine) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].stream, platform::log::Stream::out);
      EXPECT_TRUE(lines[0].text.starts_with("Could not read the PAL file: ")) << lines[0].text;
    } else {
      // The streamed message, and with it lines.front(), is evaluated only when the expectation
      // fails, that is, when there is a line.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    }
  }
  // The JASC colours themselves.
  auto palette = importPalette(folder / "Colors.PAL");
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->colors(), (vl::ColorArray{{255, 0, 0, 255}, {0, 128, 255, 255}, {12, 34, 56, 255}}));
}

}  // namespace
}  // namespace velto
