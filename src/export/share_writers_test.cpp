// The share writers: every format's bytes read back by an independent reader, the type
// identifiers, provider ids, and encoding on workers while main archives the same model.
#include "export/share_writers.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "export/testing/models.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

using vl::testing::runPeer;

// Throws when no export has the display name, so the test fails with that name.
const Export& shareExportNamed(const std::vector<Export>& exports, const std::string& name) {
  for (const Export& e : exports)
    if (e.displayName == name) return e;
  throw std::runtime_error("no export " + name);
}

// Strips trailing newlines and spaces from tool output, so "PNG 24 16\n" compares equal to "PNG 24
// 16".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(ShareWritersTest, CanvasWriterBytesReadBackByIndependentReaders) {
  // The rows below rely on these three external tools.
  VL_REQUIRE_PEER("identify");
  VL_REQUIRE_PEER("rsvg-convert");
  VL_REQUIRE_PEER("icotool");
  platform::testing::TempFolder folder;
  auto model = testing::canvasModel({24, 16});
  const ExportLists lists = buildExports(DocumentModel(model));
  struct Row {
    const char* name;
    const char* magick;  // ImageMagick's format name, or "" for the rows checked otherwise
  };
  // Rows with a format name are checked by identify; the svg, ico and vli rows each use their own
  // reader below.
  const Row rows[] = {{"png", "PNG"},   {"jpg", "JPEG"}, {"heic", "HEIC"}, {"gif", "GIF"}, {"bmp", "BMP"},
                      {"tiff", "TIFF"}, {"psd", "PSD"},  {"svg", ""},      {"ico", ""},    {"vli", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Export& format = shareExportNamed(lists.exports, row.name);
    CanvasWriter writer(model, format);
    // A writer's placeholder is empty data; its real bytes come only from item().
    EXPECT_TRUE(writer.placeholderItem().empty());
    const platform::Data bytes = writer.item();
    ASSERT_FALSE(bytes.empty());
    const fs::path file = folder / (std::string("image.") + row.name);
    vl::testing::writeBytes(file, bytes);
    if (std::string(row.magick).size() > 0) {
      // "[0]" makes identify read only the first image, so a multi-image file still prints one
      // line, e.g. "PNG 24 16".
      std::string info = trimmed(runPeer("identify -format '%m %w %h\\n' " + vl::testing::quoted(file.string() + "[0]")));
      // identify may name a bitmap BMP3; it is rewritten to BMP so the row can expect "BMP 24 16".
      if (info.rfind("BMP3", 0) == 0) info.replace(0, 4, "BMP");
      EXPECT_EQ(info, std::string(row.magick) + " 24 16");
    } else if (std::string(row.name) == "svg") {
      const fs::path png = folder / "svg.png";
      int status = 0;
      // The svg is rendered to a PNG, and that PNG's size is compared instead.
      runPeer("rsvg-convert -o " + vl::testing::quoted(png) + " " + vl::testing::quoted(file), &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(trimmed(runPeer("identify -format '%w %h' " + vl::testing::quoted(png))), "24 16");
    } else if (std::string(row.name) == "ico") {
      const std::string list = runPeer("icotool -l " + vl::testing::quoted(file));
      // icotool lists each icon entry with width and height flags; one must match the canvas's
      // 24×16.
      EXPECT_NE(list.find("--width=24 --height=16"), std::string::npos) << list;
    } else {
      // vli is the native archive: it is unarchived and compared with the source model.
      auto back = vl::NSerializer::unarchiveCanvasFromData(bytes);
      ASSERT_TRUE(back);
      EXPECT_TRUE(vl::testing::sameModel(*model, *back));
    }
  }
}

TEST(ShareWritersTest, AnimationWriterBytesReadBackByIndependentReaders) {
  VL_REQUIRE_PEER("gifsicle");
  VL_REQUIRE_PEER("ffprobe");
  platform::testing::TempFolder folder;
  // Five frames, the third skipped: four in every format but the native archive.
  auto model = testing::animationModel({{{16, 16}}, {{16, 16}}, {{16, 16}, true}, {{16, 16}}, {{16, 16}}});
  const ExportLists lists = buildExports(DocumentModel(model));
  struct Row {
    const char* name;
    const char* codec;  // ffprobe's codec name, or "" for the rows checked otherwise
  };
  // The png row expects the apng codec, an animated PNG.
  const Row rows[] = {{"vla", ""}, {"gif", ""}, {"png", "apng"}, {"mov", "h264"}, {"mp4", "h264"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnimationWriter writer(model, shareExportNamed(lists.exports, row.name));
    const platform::Data bytes = writer.item();
    ASSERT_FALSE(bytes.empty());
    const fs::path file = folder / (std::string("animation.") + row.name);
    vl::testing::writeBytes(file, bytes);
    if (std::string(row.name) == "vla") {
      auto back = vl::NSerializer::unarchiveAnimationFromData(bytes);
      ASSERT_TRUE(back);
      // The native archive keeps all five frames, the skipped one included.
      EXPECT_EQ(back->animation()->countOfFrames(), 5);
    } else if (std::string(row.name) == "gif") {
      const std::string info = runPeer("gifsicle --info " + vl::testing::quoted(file));
      // gifsicle must report four images, the skipped frame left out.
      EXPECT_NE(info.find("4 images"), std::string::npos) << info;
    } else {
      // -count_frames decodes the whole stream so nb_read_frames is the real frame count, printed
      // as e.g. "h264,4".
      const std::string probe = trimmed(runPeer(
          "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames -of csv=p=0 " +
          vl::testing::quoted(file)));
      EXPECT_EQ(probe, std::string(row.codec) + ",4");
    }
  }
}

TEST(ShareWritersTest, IdentifiersAndProviderIds) {
  auto canvas = testing::canvasModel({4, 4});
  auto animation = testing::animationModel(2, {4, 4});
  const ExportLists images = buildExports(DocumentModel(canvas));
  const ExportLists animations = buildExports(DocumentModel(animation));
  for (const Export& format : images.exports) {
    CanvasWriter writer(canvas, format);
    // The identifier does not depend on the activity: no activity and a copy activity both give
    // the export's type.
    for (const auto& activity : {std::optional<std::string>(), std::optional<std::string>("velto.activity.copyToPasteboard")})
      EXPECT_EQ(writer.dataTypeIdentifier(activity), format.type.identifier);
    EXPECT_EQ(providerId(writer), format.id());
  }
  for (const Export& format : animations.exports) {
    AnimationWriter writer(animation, format);
    EXPECT_EQ(writer.dataTypeIdentifier(std::string("velto.activity.saveToFile")), format.type.identifier);
    EXPECT_EQ(providerId(writer), format.id());
  }

  // A provider that is no writer type, with a two-byte placeholder, to reach providerId's
  // address-hash branch.
  struct Other : ui::ActivityItemProvider {
    Other() : ActivityItemProvider(platform::Data{1, 2}) {}
    platform::Data item() override { return {}; }
    std::string dataTypeIdentifier(const std::optional<std::string>&) const override { return "public.data"; }
  } other;
  // The optional minus is there because the hash is cast to a signed integer.
  EXPECT_TRUE(std::regex_match(providerId(other), std::regex("^-?[0-9]+$"))) << providerId(other);
  // The same object gives the same id on repeated calls.
  EXPECT_EQ(providerId(other), providerId(other));
  EXPECT_EQ(other.placeholderItem(), (platform::Data{1, 2}));
}

TEST(ShareWritersTest, PaletteWriterFormats) {
  auto palette = vl::Palette::initWithColorArray(
      vl::ColorArray{vl::Color{255, 0, 0, 255}, vl::Color{0, 128, 255, 255}, vl::Color{12, 34, 56, 255}}, "Sunset",
      false);
  struct Row {
    PaletteWriterFormat format;
    const char* name;
    const char* identifier;
    std::string leading;  // the file's first bytes
  };
  // The expected first bytes per format; the velto row expects none, so only its round trip is
  // checked.
  const Row rows[] = {
      {PaletteWriterFormat::adobe, "adobe", "com.adobe.act", std::string("\xff\x00\x00\x00\x80\xff", 6)},
      {PaletteWriterFormat::gimp, "gimp", "com.gimp.palette", "GIMP Palette"},
      {PaletteWriterFormat::jasc, "jasc", "com.riff.pal", "JASC-PAL"},
      {PaletteWriterFormat::riff, "riff", "com.riff.pal", "RIFF"},
      {PaletteWriterFormat::velto, "velto", "com.Velto.palette", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PaletteWriter writer(palette, row.format);
    EXPECT_EQ(paletteWriterFormatName(row.format), row.name);
    EXPECT_EQ(writer.dataTypeIdentifier(std::nullopt), row.identifier);
    // A palette writer's provider id is its type identifier.
    EXPECT_EQ(providerId(writer), row.identifier);
    const platform::Data bytes = writer.item();
    ASSERT_GE(bytes.size(), row.leading.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(row.leading.size())), row.leading);
    // item() encodes again on each call; two calls must give equal bytes.
    EXPECT_EQ(writer.item(), bytes) << "encodes anew, the same each time";
    if (row.format == PaletteWriterFormat::velto) {
      // The velto bytes must unarchive to a palette with the same name and the same three colours.
      auto back = vl::NSerializer::unarchivePaletteFromData(bytes, false);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->name(), "Sunset");
      EXPECT_EQ(back->colors(), palette->colors());
    }
  }
  // jasc and riff share an identifier but must still write different bytes.
  EXPECT_NE(PaletteWriter(palette, PaletteWriterFormat::jasc).item(), PaletteWriter(palette, PaletteWriterFormat::riff).item());
}

// An encoder that produces nothing: empty bytes, still of the export's type.
TEST(ShareWritersTest, FailedEncoderGivesEmptyDataOfTheType) {
  // Three frames with the flag set; the GIF writer over this model must give nothing.
  auto skipped = testing::animationModel(3, {8, 8}, true);
  const ExportLists lists = buildExports(DocumentModel(skipped));
  AnimationWriter writer(skipped, shareExportNamed(lists.exports, "gif"));
  EXPECT_TRUE(writer.item().empty());
  EXPECT_EQ(writer.dataTypeIdentifier(std::nullopt), platform::types::kGIF);
}

// Two workers encode while main archives the same model (run under the sanitizers).
TEST(ShareWritersTest, ConcurrentItemsWhileMainArchives) {
  // One 64×64 canvas is shared by both writers and the archiver.
  auto model = testing::canvasModel({64, 64});
  const ExportLists lists = buildExports(DocumentModel(model));
  CanvasWriter gif(model, shareExportNamed(lists.exports, "gif"));
  CanvasWriter png(model, shareExportNamed(lists.exports, "png"));
  // Each item() runs on its own thread while the main thread archives the same model.
  auto a = std::async(std::launch::async, [&] { return gif.item(); });
  auto b = std::async(std::launch::async, [&] { return png.item(); });
  // Five archives of the same model overlap the workers' encoding; every archive must succeed.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(vl::NSerializer::archivedDataWithCanvasModel(*model));
  EXPECT_FALSE(a.get().empty());
  EXPECT_FALSE(b.get().empty());
}

}  // namespace
}  // namespace velto
