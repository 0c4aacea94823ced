// The readers against pictures written by other programs: PngSuite with its expected pixels, the
// same images as BMP from a third-party encoder, and Photoshop documents against ImageMagick.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;

fs::path suite() {
  const fs::path root = testing::sharedFixtures();
  return root.empty() ? fs::path() : root / "pngsuite";
}

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The expected 8-bit pixels: the _to8 file when there is one, else the plain one (16-bit values
// scaled down when it holds any above 255).
std::optional<std::vector<int>> expectedPixels(const std::string& stem, bool* rounded) {
  const fs::path json = suite() / "json";
  fs::path file = json / (stem + "_to8.json");
  if (!fs::exists(file)) file = json / (stem + ".json");
  if (!fs::exists(file)) return std::nullopt;
  std::ifstream in(file);
  std::vector<int> values = nlohmann::json::parse(in).get<std::vector<int>>();
  *rounded = file.filename().string().find("_to8") != std::string::npos;
  if (*std::max_element(values.begin(), values.end()) > 255) {
    for (int& v : values) v = (v * 255 + 32767) / 65535;
    *rounded = true;
  }
  return values;
}

TEST(PngSuite, EveryImageDecodesToItsExpectedPixels) {
  VL_REQUIRE_FIXTURE(suite());
  int compared = 0;
  for (const fs::path& png : filesIn(suite() / "png", ".png")) {
    const std::string stem = png.stem().string();
    if (stem[0] == 'x') continue;
    SCOPED_TRACE(stem);
    bool rounded = false;
    const auto expected = expectedPixels(stem, &rounded);
    const auto image = decodeImageData(readBytes(png));
    ASSERT_TRUE(image);
    if (!expected) continue;
    ASSERT_EQ(expected->size(), image->data().size());
    // 16-bit images: their 8-bit form may differ by one through rounding.
    const int tolerance = rounded ? 1 : 0;
    for (std::size_t i = 0; i < expected->size(); ++i)
      ASSERT_LE(std::abs((*expected)[i] - int(image->data()[i])), tolerance) << "byte " << i;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

TEST(PngSuite, CorruptFilesGiveNull) {
  VL_REQUIRE_FIXTURE(suite());
  int corrupt = 0;
  for (const fs::path& png : filesIn(suite() / "png", ".png")) {
    if (png.stem().string()[0] != 'x') continue;
    EXPECT_FALSE(decodeImageData(readBytes(png))) << png.filename();
    ++corrupt;
  }
  EXPECT_GE(corrupt, 10);
}

TEST(PngSuite, ThirdPartyBMPsDecodeAsTheirPNGs) {
  VL_REQUIRE_FIXTURE(suite());
  int compared = 0;
  for (const fs::path& bmp : filesIn(suite() / "bmp", ".bmp")) {
    SCOPED_TRACE(bmp.filename());
    const auto fromBMP = decodeImageData(readBytes(bmp));
    const auto fromPNG = decodeImageData(readBytes(suite() / "png" / (bmp.stem().string() + ".png")));
    ASSERT_TRUE(fromBMP);
    ASSERT_TRUE(fromPNG);
    // That encoder drops the low byte of 16-bit samples where we round, and fills fully
    // transparent pixels with a colour of its own.
    const bool sixteen = bmp.stem().string().ends_with("16");
    EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*fromPNG), *testing::withoutHiddenColor(*fromBMP),
                                    sixteen ? 1 : 0));
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace vl
