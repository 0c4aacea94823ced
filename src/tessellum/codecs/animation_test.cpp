// Animation files: the animated GIF and PNG importers against ImageMagick and apngdis, the
// animation writer read back by gifsicle, ffprobe, ffmpeg, pngcheck and apngdis, and the sprite
// sheet, slicer and image-sequence exporter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>

#include <zlib.h>
#include <sstream>

#include "platform/file_manager.h"
#include "platform/testing/build_path.h"
#include "platform/testing/temp_folder.h"
#include "tessellum/codecs/animated_importers.h"
#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::runPeer;

platform::UTType typeNamed(const char* identifier) { return platform::UTType{identifier, {}, {}, {}, "", false}; }

struct FrameSpec {
  std::shared_ptr<const Image> image;
  double duration = 0.1;
  bool skipped = false;
};

// Builds a cel from each spec's bitmap, sets its skipped flag, then wraps the frames in a document
// model with every background kind and an unusual grid, so the writers are handed non-default
// backgrounds and grid along with the frames. The loop flag goes on the animation itself, not on
// the model.
std::shared_ptr<AnimationDocumentModel> animationModel(const std::vector<FrameSpec>& specs, bool loop) {
  std::vector<std::shared_ptr<Cel>> cels;
  for (const FrameSpec& spec : specs) {
    // The duration is in seconds: a 0.155 here later reads back from gifsicle as a delay of 0.16
    // s.
    auto cel = Cel::initWithCanvas(Canvas::initWithBitmapImage(*spec.image), spec.duration);
    cel->basicSetSkipped(spec.skipped);
    cels.push_back(cel);
  }
  auto animation = Animation::initWithFrames(cels);
  animation->basicSetShouldLoop(loop);
  // All four backgrounds come from one helper call and are passed in the order the model's
  // initialiser takes them.
  const auto b = testing::allBackgroundKinds();
  return AnimationDocumentModel::initWithExportInfo(ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                    testing::unusualGrid(), animation);
}

// A picture with hard-edged areas in a few colours and a transparent corner, different per seed.
// `cell` widens the areas (movies keep colour at half resolution, as every H.264 viewer expects).
std::shared_ptr<const Image> blockImage(Size size, int seed, int colors = 6, int cell = 1) {
  // Pixels go in row by row, four bytes each in red, green, blue, alpha order, which is the layout
  // Image::create receives here.
  Data bytes;
  for (std::int32_t y = 0; y < size.height; ++y)
    for (std::int32_t x = 0; x < size.width; ++x) {
      // The colour index steps every 3·cell columns and every 2·cell rows. For x=4, y=3, cell 1,
      // seed 1 and 6 colours it is (1 + 1·3 + 1) % 6 = 5, giving red 200 and green 105.
      const int k = ((x / cell / 3) + (y / cell / 2) * 3 + seed) % colors;
      // Only the top-left triangle where x+y < seed%4 is cleared. Seed 1 clears one pixel, seed 3
      // clears six, and seed 4 clears none.
      const bool clear = x + y < seed % 4;
      bytes.insert(bytes.end(), {std::uint8_t(40 * k), std::uint8_t(255 - 30 * k), std::uint8_t(17 * seed % 256),
                                 std::uint8_t(clear ? 0 : 255)});
    }
  return Image::create(size, std::move(bytes));
}

// The colours halfway to grey.
std::shared_ptr<const Image> muted(const Image& image) {
  Data bytes(image.data());
  // Alpha, every fourth byte, is left alone. Each colour byte moves halfway to 128, so 0 becomes
  // 64 and 255 becomes 191.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i % 4 != 3) bytes[i] = std::uint8_t((bytes[i] + 128) / 2);
  return Image::create(image.size(), std::move(bytes));
}

// Flattens a cel's canvas into one picture. This is what every frame comparison in these tests
// checks against.
std::shared_ptr<const Image> composite(const Cel& cel) { return cel.canvas()->createImageRep(); }

// The picture with alpha below 128 made fully transparent and the rest opaque.
std::shared_ptr<const Image> thresholded(const Image& image) {
  // GIF keeps a single transparent colour, so this is the form a GIF frame can carry back. Alpha
  // 127 becomes fully clear with its colour zeroed, while 128 becomes 255.
  Data bytes(image.data());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    if (bytes[i + 3] < 128) bytes[i] = bytes[i + 1] = bytes[i + 2] = bytes[i + 3] = 0;
    else bytes[i + 3] = 255;
  }
  return Image::create(image.size(), std::move(bytes));
}

// Every frame ImageMagick coalesces from the file, in order.
std::vector<std::shared_ptr<const Image>> magickFrames(const fs::path& file, const fs::path& folder) {
  // The output folder is created first, because convert is handed only a file pattern inside it.
  fs::create_directories(folder);
  int status = 0;
  // The exit status is not checked. The frames are counted from the files convert left behind,
  // named f-000.png onward.
  runPeer("convert " + quoted(file) + " -coalesce " + quoted(folder / "f-%03d.png"), &status);
  std::vector<std::shared_ptr<const Image>> frames;
  // Stops at the first missing index, so the folder must be fresh for each file; leftovers from an
  // earlier run would be read as extra frames.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f-%03d.png", i);
    if (!fs::exists(folder / name)) break;
    // A frame that fails to decode is still pushed, as null, which the callers assert against.
    frames.push_back(decodeImageData(testing::readBytes(folder / name)));
  }
  return frames;
}

// ---- GIF ----

TEST(AnimatedGif, ImportMatchesImageMagickForEveryDisposal) {
  VL_REQUIRE_PEER("convert");
  platform::testing::TempFolder folder;
  const Size size{9, 7};
  // Frames with transparent areas and a smaller middle frame at an offset, so that disposal shows.
  std::vector<fs::path> inputs;
  // Four inputs, seeded 1 to 4 so that each has a different transparent corner. The third is 5 × 4
  // rather than 9 × 7.
  for (int i = 0; i < 4; ++i) {
    const auto image = blockImage(i == 2 ? Size{5, 4} : size, i + 1);
    inputs.push_back(folder / ("in" + std::to_string(i) + ".png"));
    testing::writeBytes(inputs.back(), *encodePNGData(*image));
  }
  // One convert run per case: the -dispose method, the other options, the durations expected back
  // in seconds, and the loop flag expected back.
  struct Case {
    const char* dispose;
    const char* extra;  // further options: interlacing, delays, loop
    std::vector<double> durations;
    bool loop;
  };
  // The durations show the importer's delay rule. Delays of 0 and 1 hundredth read back as 0.1 s,
  // 2 hundredths as 0.02 s, and 10 hundredths as 0.1 s.
  const Case cases[] = {
      {"None", "-delay 0 -loop 0", {0.1, 0.1, 0.1, 0.1}, true},
      {"Background", "-delay 1 -loop 0 -interlace GIF", {0.1, 0.1, 0.1, 0.1}, true},
      {"Previous", "-delay 2 -loop 0", {0.02, 0.02, 0.02, 0.02}, true},
      {"None", "-delay 10", {0.1, 0.1, 0.1, 0.1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dispose) + " " + c.extra);
    const fs::path gif = folder / "anim.gif";
    fs::remove(gif);
    // convert applies -page to the images after it: "+2+1" places the small third frame at offset
    // (2, 1), and "+0+0" puts the last frame back at the origin.
    std::string command = std::string("convert ") + c.extra + " -dispose " + c.dispose + " " + quoted(inputs[0]) +
                          " " + quoted(inputs[1]) + " -page +2+1 " + quoted(inputs[2]) + " -page +0+0 " +
                          quoted(inputs[3]) + " " + quoted(gif);
    // For the case without -loop, gifsicle rewrites the file in place with no loop count, and that
    // file must import as not looping.
    if (std::string(c.extra).find("-loop") == std::string::npos) command += " && gifsicle --no-loopcount -b " + quoted(gif);
    int status = 0;
    runPeer(command, &status);
    ASSERT_EQ(status, 0) << command;
    const Data bytes = testing::readBytes(gif);
    EXPECT_TRUE(GifImporter::isFileAnimatedWithData(bytes));
    EXPECT_TRUE(GifImporter::isFileAnimatedAtURL(gif));
    // Each case gets its own frame folder, because magickFrames reads until the first missing file
    // and would otherwise pick up a longer earlier run.
    const auto expected = magickFrames(gif, folder / ("frames-" + std::string(c.dispose) + c.extra));
    // The import adds to the existing frames, as the refusal tests show, so starting empty makes
    // the frame count equal the file's.
    auto animation = Animation::initWithFrames({});
    ASSERT_TRUE(animation->importFramesFromAnimatedGIFData(bytes));
    const auto frames = animation->frames();
    ASSERT_EQ(frames.size(), expected.size());
    EXPECT_EQ(animation->shouldLoop(), c.loop);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(expected[i]);
      EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*expected[i]),
                                      *testing::withoutHiddenColor(*composite(*frames[i]))));
      EXPECT_NEAR(frames[i]->duration(), c.durations[i], 1e-9);
    }
  }
}

TEST(AnimatedGif, StillAndBrokenFilesAreRefusedWithoutChange) {
  // A GIF of one picture, encoded directly rather than through the animation writer.
  const auto still = codecs::encodeGIF(*blockImage({6, 5}, 1));
  ASSERT_TRUE(still);
  EXPECT_FALSE(GifImporter::isFileAnimatedWithData(*still));
  // Only the signature letters are present. This must be refused rather than read past the end.
  EXPECT_FALSE(GifImporter::isFileAnimatedWithData(Data{'G', 'I', 'F'}));
  // A path that cannot be opened reports "not animated" rather than failing.
  EXPECT_FALSE(GifImporter::isFileAnimatedAtURL("/nonexistent/x.gif"));

  // Two frames make the writer's GIF count as animated. The test then cuts this file short.
  auto model = animationModel({{blockImage({6, 5}, 1)}, {blockImage({6, 5}, 2)}}, true);
  const auto animated = AnimationWriter::dataForAnimation(*model, 1, typeNamed(platform::types::kGIF));
  ASSERT_TRUE(animated);
  EXPECT_TRUE(GifImporter::isFileAnimatedWithData(*animated));
  // A known one-frame, non-looping animation, so the checks below can show that each failed import
  // left both the frames and the loop flag untouched.
  auto animation = Animation::initWithFrames({Cel::initWithSize({3, 3}, Color{1, 2, 3, 255}, 1)});
  animation->basicSetShouldLoop(false);
  // Three truncation points: half the file, all but two bytes, and a short fixed prefix. Each must
  // make the whole import fail.
  for (std::size_t cut : {animated->size() / 2, animated->size() - 2, std::size_t(13)}) {
    const Data truncated(animated->begin(), animated->begin() + std::ptrdiff_t(cut));
    EXPECT_FALSE(animation->importFramesFromAnimatedGIFData(truncated)) << cut;
  }
  EXPECT_EQ(animation->countOfFrames(), 1);
  EXPECT_FALSE(animation->shouldLoop());
  // The still GIF is one frame, imported as such.
  EXPECT_TRUE(animation->importFramesFromAnimatedGIFData(*still));
  EXPECT_EQ(animation->countOfFrames(), 2);
}

TEST(AnimationWriter, GifReadByGifsicleAndImageMagick) {
  VL_REQUIRE_PEER("gifsicle");
  VL_REQUIRE_PEER("convert");
  platform::testing::TempFolder folder;
  // Spec index 1 is skipped, so four images are expected. Frames 3 and 4 are equal pictures, yet
  // both stay images of their own.
  const Size size{12, 10};
  // Frame 3 clears pixels frame 2 showed; frame 4 equals frame 3; frame 2 is skipped.
  auto clearing = blockImage(size, 3);
  {
    Data bytes(clearing->data());
    // The first 40 pixels, three full 12-pixel rows and the first 4 of the fourth row, are made
    // clear.
    for (std::size_t i = 0; i < 40; ++i) bytes[i * 4 + 3] = 0;
    clearing = Image::create(size, std::move(bytes));
  }
  const std::vector<FrameSpec> specs{{blockImage(size, 1), 0.001},
                                     {blockImage(size, 9), 0.5, true},
                                     {blockImage(size, 2), 0.155},
                                     {clearing, 0.1},
                                     {clearing, 1.0}};
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    auto model = animationModel(specs, loop);
    const auto gif = AnimationWriter::dataForAnimation(*model, 1, typeNamed(platform::types::kGIF));
    ASSERT_TRUE(gif);
    const fs::path file = folder / (loop ? "loop.gif" : "once.gif");
    testing::writeBytes(file, *gif);
    const std::string info = runPeer("gifsicle --info " + quoted(file));
    EXPECT_NE(info.find("4 images"), std::string::npos) << info;
    // "loop forever" must appear exactly when the model loops, and not appear otherwise.
    EXPECT_EQ(info.find("loop forever") != std::string::npos, loop) << info;
    // Expected delays: 0.001 s is raised to 0.02 s, 0.155 s rounds to 0.16 s (15.5 hundredths to
    // 16), and 0.1 s and 1.0 s stay as they are.
    for (const char* delay : {"delay 0.02s", "delay 0.16s", "delay 0.10s", "delay 1.00s"})
      EXPECT_NE(info.find(delay), std::string::npos) << delay << "\n" << info;

    const auto expected = magickFrames(file, folder / (loop ? "loop" : "once"));
    auto imported = Animation::initWithFrames({});
    ASSERT_TRUE(imported->importFramesFromAnimatedGIFData(*gif));
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(imported->countOfFrames(), 4);
    EXPECT_EQ(imported->shouldLoop(), loop);
    int k = 0;
    // Spec indices of the frames that are written (skipping index 1). k counts the frames in the
    // file.
    for (std::size_t i : {0, 2, 3, 4}) {
      SCOPED_TRACE(i);
      // The same one-bit-alpha expectation must match both ImageMagick's coalesced frame and this
      // code's own import.
      const auto want = testing::withoutHiddenColor(*thresholded(*specs[i].image));
      EXPECT_TRUE(testing::samePixels(*want, *testing::withoutHiddenColor(*expected[std::size_t(k)])));
      EXPECT_TRUE(testing::samePixels(*want, *testing::withoutHiddenColor(*composite(*imported->frames()[std::size_t(k)]))));
      ++k;
    }
  }
}

TEST(AnimationWriter, GifQuantisesManyColoursAndRefusesAllSkipped) {
  const Size size{20, 15};
  Data bytes;
  // Red wraps at 256 (i mod 256), green is i/3, and blue is 7i mod 256. This gives more distinct
  // colours than a 256-entry GIF palette can hold, so the writer has to quantise.
  for (int i = 0; i < size.width * size.height; ++i)
    bytes.insert(bytes.end(), {std::uint8_t(i), std::uint8_t(i / 3), std::uint8_t(i * 7), 255});
  const auto many = Image::create(size, std::move(bytes));
  auto model = animationModel({{many}, {blockImage(size, 2)}}, true);
  const auto gif = AnimationWriter::dataForAnimation(*model, 1, typeNamed(platform::types::kGIF));
  ASSERT_TRUE(gif);
  auto imported = Animation::initWithFrames({});
  ASSERT_TRUE(imported->importFramesFromAnimatedGIFData(*gif));
  // The quantised frame only has to come within 30 dB PSNR.
  EXPECT_GT(testing::psnr(*many, *composite(*imported->frames()[0])), 30.0);
  // The six-colour second frame fits in a palette, so after thresholding it must come back
  // exactly.
  EXPECT_TRUE(testing::samePixels(*thresholded(*blockImage(size, 2)), *composite(*imported->frames()[1])));

  // With every frame skipped there is nothing to write, and GIF, PNG and MPEG-4 all return
  // nothing.
  auto skipped = animationModel({{many, 0.1, true}, {many, 0.1, true}}, true);
  for (const char* type : {platform::types::kGIF, platform::types::kPNG, platform::types::kMPEG4})
    EXPECT_FALSE(AnimationWriter::dataForAnimation(*skipped, 1, typeNamed(type))) << type;
  // The second argument is a scale factor (the animated PNG test shows frames enlarged by it).
  // Zero is refused, and so is a still-image type such as JPEG.
  EXPECT_FALSE(AnimationWriter::dataForAnimation(*model, 0, typeNamed(platform::types::kGIF)));
  EXPECT_FALSE(AnimationWriter::dataForAnimation(*model, 1, typeNamed(platform::types::kJPEG)));
}

// ---- Animated PNG ----

TEST(AnimationWriter, AnimatedPngReadByFfprobePngcheckAndApngdis) {
  VL_REQUIRE_PEER("ffprobe");
  VL_REQUIRE_PEER("pngcheck");
  VL_REQUIRE_PEER("apngdis");
  platform::testing::TempFolder folder;
  // Frames of two sizes: the smaller sits at the top-left of the larger.
  const std::vector<FrameSpec> specs{{blockImage({10, 8}, 1), 0.25},
                                     {blockImage({10, 8}, 5), 0.5, true},
                                     {blockImage({6, 5}, 2), 0.125},
                                     {blockImage({10, 8}, 3), 1.5}};
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    auto model = animationModel(specs, loop);
    // Scale 2 makes a 20 × 16 canvas from the largest frame, which is 10 × 8.
    const auto png = AnimationWriter::dataForAnimation(*model, 2, typeNamed(platform::types::kPNG));
    ASSERT_TRUE(png);
    const fs::path file = folder / (loop ? "loop.png" : "once.png");
    testing::writeBytes(file, *png);
    int status = 0;
    // pngcheck -q must exit with status 0.
    runPeer("pngcheck -q " + quoted(file), &status);
    EXPECT_EQ(status, 0);
    const std::string probe = runPeer("ffprobe -v error -count_frames -show_entries stream=nb_read_frames:frame=duration_time "
                                      "-of default=nw=1 " + quoted(file));
    // ffprobe must decode three frames: four specs, with one skipped.
    EXPECT_NE(probe.find("nb_read_frames=3"), std::string::npos) << probe;
    EXPECT_TRUE(PNGImporter::isFileAtURLAnimated(file));

    // apngdis runs inside the folder, where the test then reads part_1.png onward.
    runPeer("cd " + quoted(folder.path()) + " && apngdis " + quoted(file) + " part_", &status);
    auto imported = Animation::initWithFrames({});
    ASSERT_TRUE(imported->importFramesFromAnimatedPNGData(*png));
    ASSERT_EQ(imported->countOfFrames(), 3);
    EXPECT_EQ(imported->shouldLoop(), loop);
    // Durations of the three written frames, in order. The skipped frame's 0.5 s does not appear.
    const double durations[] = {0.25, 0.125, 1.5};
    int k = 0;
    for (std::size_t i : {0, 2, 3}) {
      SCOPED_TRACE(i);
      // The frame flattened through a one-frame model, exactly as the writer sees it before
      // scaling.
      const auto single = animationModel({specs[i]}, true);
      const auto expected = composite(*single->animation()->frames()[0]);
      // The expected frame, enlarged twice at the top-left of a 20 × 16 canvas.
      Data bytes(20 * 16 * 4, 0);
      for (int y = 0; y < expected->height() * 2; ++y)
        for (int x = 0; x < expected->width() * 2; ++x) {
          // Each output pixel takes its source pixel at half its coordinates, giving an exact 2×
          // nearest-neighbour enlargement.
          const Color c = expected->pixel(x / 2, y / 2);
          std::memcpy(&bytes[std::size_t(y * 20 + x) * 4], &c, 4);
        }
      const auto want = testing::withoutHiddenColor(*Image::create({20, 16}, std::move(bytes)));
      const auto peer = decodeImageData(testing::readBytes(folder / ("part_" + std::to_string(k + 1) + ".png")));
      ASSERT_TRUE(peer);
      EXPECT_TRUE(testing::samePixels(*want, *testing::withoutHiddenColor(*peer)));
      EXPECT_TRUE(testing::samePixels(*want, *testing::withoutHiddenColor(*composite(*imported->frames()[std::size_t(k)]))));
      EXPECT_NEAR(imported->frames()[std::size_t(k)]->duration(), durations[k], 1e-9);
      ++k;
    }
  }
}

// Builds an animated PNG chunk by chunk, so the importer meets every blend and disposal.
class ApngBuilder {
 public:
  // Starts the byte stream with the eight-byte PNG signature. The calls that follow must come in
  // file order: header, then frame control and data, then finish.
  explicit ApngBuilder(Size size) : size_(size) { bytes_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }
  // Writes one chunk: the big-endian body length, the four type letters and body, then a zlib
  // CRC-32 taken over the type and body together, as PNG requires.
  void chunk(const char* type, const Data& body) {
    codecs::putBE32(bytes_, std::uint32_t(body.size()));
    Data typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    bytes_.insert(bytes_.end(), typed.begin(), typed.end());
    codecs::putBE32(bytes_, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
  }
  // The IHDR and IDAT chunks of an RGBA PNG of the image (every frame shares the header).
  static std::vector<std::pair<std::string, Data>> chunksOf(const Image& image) {
    // Encodes the picture on its own as an RGBA PNG and splits it into chunks. Walking starts at
    // offset 8, just past the signature.
    const Data png = *codecs::encodePNG(image, 6, codecs::PngColours::rgba);
    std::vector<std::pair<std::string, Data>> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
      // The chunk length is big-endian. Each chunk adds 12 bytes around its body, so a 13-byte
      // IHDR moves the offset by 25.
      const std::uint32_t length = std::uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
      out.emplace_back(std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)),
                       Data(png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length)));
      at += 12 + length;
    }
    return out;
  }
  // Writes an fcTL chunk: the next sequence number, the frame's width, height, x and y, the delay
  // as a 16-bit numerator and denominator, then one byte each for dispose and blend.
  void frameControl(std::uint32_t x, std::uint32_t y, Size size, int num, int den, int dispose, int blend) {
    Data body;
    // fcTL and fdAT chunks share one running sequence counter, so calls must follow the order the
    // chunks take in the file.
    codecs::putBE32(body, sequence_++);
    codecs::putBE32(body, std::uint32_t(size.width));
    codecs::putBE32(body, std::uint32_t(size.height));
    codecs::putBE32(body, x);
    codecs::putBE32(body, y);
    codecs::putBE16(body, std::uint32_t(num));
    codecs::putBE16(body, std::uint32_t(den));
    body.push_back(std::uint8_t(dispose));
    body.push_back(std::uint8_t(blend));
    chunk("fcTL", body);
  }
  // Each IDAT body from the frame's own PNG becomes an fdAT chunk, prefixed with the next sequence
  // number.
  void frameData(const Image& image) {
    for (const auto& [type, body] : chunksOf(image)) {
      if (type != "IDAT") continue;
      Data framed;
      codecs::putBE32(framed, sequence_++);
      framed.insert(framed.end(), body.begin(), body.end());
      chunk("fdAT", framed);
    }
  }
  // The default image goes in plain IDAT chunks, which take no sequence number.
  void imageData(const Image& image) {
    for (const auto& [type, body] : chunksOf(image))
      if (type == "IDAT") chunk("IDAT", body);
  }
  // The IHDR comes from this image's own PNG, so the canvas size and colour type are this image's.
  // The acTL chunk then gives the frame count and the play count, where 0 means looping forever.
  void header(const Image& image, std::uint32_t frames, std::uint32_t plays) {
    chunk("IHDR", chunksOf(image).front().second);
    Data control;
    codecs::putBE32(control, frames);
    codecs::putBE32(control, plays);
    chunk("acTL", control);
  }
  // Appends IEND and returns a copy of the bytes. Another call would add a second IEND.
  Data finish() {
    chunk("IEND", {});
    return bytes_;
  }
  // Leaves a gap in the sequence numbers so a test can build a file with a broken sequence.
  void skipSequenceNumber() { ++sequence_; }

 private:
  Size size_;
  Data bytes_;
  std::uint32_t sequence_ = 0;
};

TEST(AnimatedPng, ImportMatchesApngdisForEveryBlendAndDisposal) {
  VL_REQUIRE_PEER("apngdis");
  platform::testing::TempFolder folder;
  const Size size{8, 6};
  // Half-transparent pixels, so "over" and "source" differ.
  auto translucent = [](Size s, int seed) {
    Data bytes;
    for (int i = 0; i < s.width * s.height; ++i)
      bytes.insert(bytes.end(), {std::uint8_t(seed * 50), std::uint8_t(i * 9), std::uint8_t(200 - seed * 20),
                                 std::uint8_t(i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0)});
    return Image::create(s, std::move(bytes));
  };
  const auto background = blockImage(size, 1);
  // dispose and blend are the raw APNG codes: dispose 0 none, 1 background, 2 previous; blend 0
  // source, 1 over. plays 0 means looping.
  struct Case {
    int dispose, blend;
    bool defaultIsFrame;
    std::uint32_t plays;
  };
  // Every case yields three frames. When defaultIsFrame is false, the default image is hidden and
  // an extra fdAT frame (seed 4) comes first in its place.
  const Case cases[] = {{0, 0, true, 0}, {0, 1, true, 3}, {1, 1, false, 0}, {2, 1, true, 0}, {2, 0, false, 3}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dispose " << c.dispose << " blend " << c.blend << " default " << c.defaultIsFrame);
    ApngBuilder builder(size);
    const std::uint32_t frameCount = 3;
    builder.header(*background, frameCount, c.plays);
    // An fcTL before the IDAT makes the default image the first frame, with a delay of 1/10 s.
    if (c.defaultIsFrame) builder.frameControl(0, 0, size, 1, 10, 0, 0);
    builder.imageData(*background);
    if (!c.defaultIsFrame) {
      builder.frameControl(0, 0, size, 0, 0, 0, 0);  // den 0 counts as hundredths
      builder.frameData(*blockImage(size, 4));
    }
    // A 4 × 3 frame at (2, 1) with a delay of 3/100 = 0.03 s, which is what the second frame's
    // duration is checked against.
    builder.frameControl(2, 1, {4, 3}, 3, 100, c.dispose, c.blend);
    builder.frameData(*translucent({4, 3}, 2));
    // A 5 × 4 frame at (1, 2) with a delay of 1/4 = 0.25 s.
    builder.frameControl(1, 2, {5, 4}, 1, 4, 0, c.blend);
    builder.frameData(*translucent({5, 4}, 3));
    if (c.defaultIsFrame) {
      // Three frames are announced: the default image and two more.
    }
    Data png = builder.finish();
    const fs::path file = folder / ("case" + std::to_string(n) + ".png");
    testing::writeBytes(file, png);
    auto animation = Animation::initWithFrames({});
    ASSERT_TRUE(animation->importFramesFromAnimatedPNGData(png));
    EXPECT_TRUE(PNGImporter::isDataAnimated(png));
    // Zero plays is the only case that loops.
    EXPECT_EQ(animation->shouldLoop(), c.plays == 0);
    ASSERT_EQ(animation->countOfFrames(), 3);
    const std::string prefix = "out" + std::to_string(n) + "_";
    int status = 0;
    runPeer("cd " + quoted(folder.path()) + " && apngdis " + quoted(file) + " " + prefix, &status);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const auto peer = decodeImageData(testing::readBytes(folder / (prefix + std::to_string(i + 1) + ".png")));
      ASSERT_TRUE(peer);
      // apngdis blends in integers of its own: allow one step.
      EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*peer),
                                      *testing::withoutHiddenColor(*composite(*animation->frames()[std::size_t(i)])), 1));
    }
    EXPECT_NEAR(animation->frames()[1]->duration(), 0.03, 1e-9);
    EXPECT_NEAR(animation->frames()[2]->duration(), 0.25, 1e-9);
    ++n;
  }
}

TEST(AnimatedPng, BrokenSequencesAndRectanglesAreRefusedWithoutChange) {
  const Size size{8, 6};
  const auto image = blockImage(size, 1);
  enum Fault { none, sequence, outside, missingFrame };
  auto build = [&](Fault fault) {
    ApngBuilder builder(size);
    // Two frames are announced: the default image and one 4 × 3 frame.
    builder.header(*image, 2, 0);
    builder.frameControl(0, 0, size, 1, 10, 0, 0);
    builder.imageData(*image);
    if (fault == sequence) builder.skipSequenceNumber();
    if (fault != missingFrame) {
      // The outside fault puts the frame at x = 5, and 5 + 4 = 9 is wider than the 8-pixel canvas.
      builder.frameControl(fault == outside ? 5 : 0, 0, {4, 3}, 1, 10, 0, 0);
      builder.frameData(*blockImage({4, 3}, 2));
    }
    return builder.finish();
  };
  // One known frame and loop set to false, so refused imports can be seen to change neither.
  auto animation = Animation::initWithFrames({Cel::initWithSize(size, Color{1, 2, 3, 255}, 1)});
  animation->basicSetShouldLoop(false);
  // A gap in the sequence numbers, a rectangle outside the canvas, and fewer frames than
  // announced: each must be refused.
  for (Fault fault : {sequence, outside, missingFrame}) EXPECT_FALSE(animation->importFramesFromAnimatedPNGData(build(fault))) << fault;
  const Data good = build(none);
  // A file missing only its last byte, and one cut in half, must both be refused.
  for (std::size_t cut : {good.size() - 1, good.size() / 2}) {
    EXPECT_FALSE(animation->importFramesFromAnimatedPNGData(Data(good.begin(), good.begin() + std::ptrdiff_t(cut))));
  }
  EXPECT_FALSE(animation->importFramesFromAnimatedPNGData(*encodePNGData(*image)));  // no animation chunk
  EXPECT_EQ(animation->countOfFrames(), 1);
  EXPECT_FALSE(animation->shouldLoop());
  // The good file appends its two frames to the one already there, making three.
  EXPECT_TRUE(animation->importFramesFromAnimatedPNGData(good));
  EXPECT_EQ(animation->countOfFrames(), 3);
  EXPECT_FALSE(PNGImporter::isDataAnimated(*encodePNGData(*image)));
}

// ---- Movies ----

TEST(AnimationWriter, MoviesReadByFfprobeAndFfmpeg) {
  VL_REQUIRE_PEER("ffprobe");
  VL_REQUIRE_PEER("ffmpeg");
  platform::testing::TempFolder folder;
  struct Case {
    Size size;
    const char* expected;
  };
  // With index 1 skipped, the shown frames last 0.1, 0.25, 1.0 and 0.7 s. Their start times add up
  // to 0, 0.1, 0.35 and 1.35.
  const double durations[] = {0.1, 0.4, 0.25, 1.0, 0.7};  // the second is skipped
  // Expected output sizes: 1 × 1 at scale 256 gives 256 × 256; 17 × 9 at scale 29 gives 493 × 261,
  // padded up to 494 × 262; 512 × 512 stays at scale 1.
  for (const Case& c : {Case{{1, 1}, "256x256"}, Case{{17, 9}, "494x262"}, Case{{512, 512}, "512x512"}}) {
    std::vector<FrameSpec> specs;
    // Muted colours in wide areas: H.264 viewers keep colour at half resolution, so a saturated
    // edge at an odd position blurs by design, whatever the encoder does.
    for (int i = 0; i < 5; ++i) specs.push_back({muted(*blockImage(c.size, i + 1, 6, 8)), durations[i], i == 1});
    auto model = animationModel(specs, true);
    for (const char* type : {platform::types::kQuickTimeMovie, platform::types::kMPEG4}) {
      SCOPED_TRACE(::testing::Message() << c.expected << " " << type);
      const auto movie = AnimationWriter::dataForAnimation(*model, 1, typeNamed(type));
      ASSERT_TRUE(movie);
      const bool mp4 = std::string(type) == platform::types::kMPEG4;
      const fs::path file = folder / (std::string(c.expected) + (mp4 ? ".mp4" : ".mov"));
      testing::writeBytes(file, *movie);
      const std::string streams = runPeer("ffprobe -v error -select_streams v:0 -show_entries "
                                          "stream=codec_name,pix_fmt,width,height -of csv=p=0 " + quoted(file));
      const std::string size(c.expected);
      // ffprobe must report one line: h264, then width and height, then yuv420p.
      EXPECT_EQ(streams, "h264," + size.substr(0, size.find('x')) + "," + size.substr(size.find('x') + 1) + ",yuv420p\n");
      const std::string times = runPeer("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                        quoted(file));
      std::istringstream lines(times);
      std::vector<double> pts;
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) pts.push_back(std::strtod(line.c_str(), nullptr));
      const std::vector<double> expected{0.0, 0.1, 0.35, 1.35};
      ASSERT_EQ(pts.size(), expected.size()) << times;
      // Each frame's start time must be within 0.0011 s of the running sum of the shown durations.
      for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i], expected[i], 0.0011);
      if (mp4) {
        // The index ("moov") comes before the media data ("mdat").
        const std::string text(movie->begin(), movie->end());
        // The first "moov" must come before the first "mdat" in the raw bytes.
        EXPECT_LT(text.find("moov"), text.find("mdat"));
      }
      const fs::path first = folder / "first.png";
      fs::remove(first);
      int status = 0;
      // ffmpeg decodes only the first frame to PNG. first.png is removed beforehand so a stale
      // file cannot pass.
      runPeer("ffmpeg -v error -i " + quoted(file) + " -frames:v 1 " + quoted(first), &status);
      const auto decoded = decodeImageData(testing::readBytes(first));
      ASSERT_TRUE(decoded);
      // The composite over white, enlarged and padded as the writer does.
      const auto original = composite(*model->animation()->frames()[0]);
      const std::int32_t k = movieScale(c.size);
      // Starting every byte at 255 leaves the padding white and opaque.
      Data bytes(std::size_t(decoded->width()) * decoded->height() * 4, 255);
      for (int y = 0; y < original->height() * k; ++y)
        for (int x = 0; x < original->width() * k; ++x) {
          const Color p = original->pixel(x / k, y / k);
          std::uint8_t* out = &bytes[(std::size_t(y) * decoded->width() + x) * 4];
          // Each channel is composited over white with rounding. Colour 100 at alpha 128 gives
          // (12800 + 32385 + 127) / 255 = 177.
          for (int ch = 0; ch < 3; ++ch) out[ch] = std::uint8_t(((&p.r)[ch] * p.a + 255 * (255 - p.a) + 127) / 255);
        }
      const auto want = Image::create(decoded->size(), std::move(bytes));
      // The decoded frame only has to come within 35 dB PSNR of this composite.
      EXPECT_GT(testing::psnr(*want, *decoded, false), 35.0);
    }
  }
}

TEST(AnimationWriter, MovieScaleRule) {
  struct Case {
    Size size;
    std::int32_t k;
  };
  // Pins the movie scale factor: 17 × 9 takes 29 (493 × 261), 300 × 100 takes 3, 2000 × 10 takes
  // 2, and 5000 × 10 and 512 × 512 take 1.
  for (const Case& c : {Case{{1, 1}, 256}, Case{{17, 9}, 29}, Case{{512, 512}, 1}, Case{{300, 100}, 3},
                        Case{{2000, 10}, 2}, Case{{5000, 10}, 1}})
    EXPECT_EQ(movieScale(c.size), c.k) << c.size.width << "x" << c.size.height;
}

TEST(AnimationWriter, NativeKeepsEverySkippedFrame) {
  auto model = testing::richAnimationModel({5, 4});
  // Written at scale 3 in the native type, the animation must unarchive as the same model, skipped
  // frames included.
  const auto bytes = AnimationWriter::dataForAnimation(*model, 3, typeNamed(platform::types::kVeltoAnimation));
  ASSERT_TRUE(bytes);
  const auto back = NSerializer::unarchiveAnimationFromData(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(testing::sameModel(*model, *back));
}

// ---- Sprite sheets ----

TEST(SpriteSheet, LayoutsMatchTheCompositesPixelForPixel) {
  // Two frame sizes, one skipped frame.
  const std::vector<FrameSpec> specs{{blockImage({4, 3}, 1)}, {blockImage({2, 5}, 2)}, {blockImage({4, 3}, 3), 0.1, true},
                                     {blockImage({3, 3}, 4)}, {blockImage({4, 4}, 5)}};
  auto model = animationModel(specs, true);
  const Animation& animation = *model->animation();
  // Indices of the frames that are not skipped, in sheet order.
  const std::vector<std::size_t> shown{0, 1, 3, 4};
  struct Case {
    std::int64_t limit;
    std::int32_t scale, margin, rowSpacing;
    Size expected;
  };
  // Cells are 4 × 5 (the largest sides) times the scale.
  const Case cases[] = {{0, 1, 2, 3, {4 * 4 + 3 * 2, 5}},      {1, 1, 2, 3, {4, 4 * 5 + 3 * 3}},
                        {4, 3, 1, 1, {4 * 12 + 3, 15}},        {-2, 3, -5, -1, {4 * 12, 15}},
                        {3, 1, 1, 2, {3 * 4 + 2, 2 * 5 + 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " scale " << c.scale);
    const auto sheet = animation.createSpriteSheetWithFrameMargin(c.margin, c.rowSpacing, c.limit, c.scale);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), c.expected);
    // A limit of zero or less means a single row of all four frames. Otherwise the limit is the
    // column count, capped at four.
    const std::int64_t columns = c.limit <= 0 ? 4 : std::min<std::int64_t>(4, c.limit);
    const int gapX = std::max(c.margin, 0), gapY = std::max(c.rowSpacing, 0);
    for (std::size_t n = 0; n < shown.size(); ++n) {
      const auto frame = composite(*animation.frames()[shown[n]]);
      // Cells are laid out in row order, and each cell's stride is its scaled size plus the
      // clamped gap.
      const int left = int(n % columns) * (4 * c.scale + gapX), top = int(n / columns) * (5 * c.scale + gapY);
      for (int y = 0; y < 5 * c.scale; ++y)
        for (int x = 0; x < 4 * c.scale; ++x) {
          // Each frame sits at the top-left of its cell. The rest of the cell must be Color{}.
          const bool inside = x / c.scale < frame->width() && y / c.scale < frame->height();
          const Color want = inside ? frame->pixel(x / c.scale, y / c.scale) : Color{};
          ASSERT_EQ(sheet->pixel(left + x, top + y), want) << "frame " << n << " at " << x << "," << y;
        }
    }
  }
  auto skipped = animationModel({{blockImage({4, 3}, 1), 0.1, true}}, true);
  // A sheet with no shown frame, and a scale of zero, both produce nothing.
  EXPECT_FALSE(skipped->animation()->createSpriteSheetWithFrameMargin(0, 0, 0, 1));
  EXPECT_FALSE(animation.createSpriteSheetWithFrameMargin(0, 0, 0, 0));
}

TEST(SpriteSheet, CapsRefuseHugeSheets) {
  const auto frame = testing::solidImage({512, 512}, Color{1, 2, 3, 255});
  std::vector<std::shared_ptr<Cel>> cels;
  // 64 frames of 512 × 512.
  for (int i = 0; i < 64; ++i) cels.push_back(Cel::initWithCanvas(Canvas::initWithBitmapImage(*frame), 0.1));
  auto animation = Animation::initWithFrames(cels);
  // Eight columns at scale 8 would make a 32768-pixel square, and an enormous scale is refused
  // too. At scale 1 the 8 × 8 grid is 4096 pixels square and is accepted.
  EXPECT_FALSE(animation->createSpriteSheetWithFrameMargin(0, 0, 8, 8));
  EXPECT_FALSE(animation->createSpriteSheetWithFrameMargin(0, 0, 0, 100000));
  EXPECT_TRUE(animation->createSpriteSheetWithFrameMargin(0, 0, 8, 1));
}

// ---- Slicer ----

TEST(SpriteSheetSlicer, TilesErrorsAndLimits) {
  platform::testing::TempFolder folder;
  auto write = [&](const std::string& name, const Image& image) {
    testing::writeBytes(folder / name, *encodePNGData(image));
    return folder / name;
  };
  // 10 × 7 with 3 × 3 tiles and spacing 1: columns at 0 and 4 (8 would pass the edge), rows at 0 and 4.
  const auto sheet = blockImage({10, 7}, 2);
  Data withHoles(sheet->data());
  auto clearTile = [&](int x0, int y0) {
    for (int y = y0; y < y0 + 3; ++y)
      for (int x = x0; x < x0 + 3; ++x) withHoles[std::size_t(y * 10 + x) * 4 + 3] = 0;
  };
  clearTile(4, 0);  // interior: kept
  clearTile(4, 4);  // trailing: dropped
  const auto holes = Image::create({10, 7}, std::move(withHoles));
  const auto opaque100 = testing::solidImage({100, 100}, Color{5, 6, 7, 255});
  const auto opaque101 = testing::solidImage({101, 100}, Color{5, 6, 7, 255});
  const auto wide = testing::solidImage({kMaxSide + 1, 1}, Color{5, 6, 7, 255});
  testing::writeBytes(folder / "junk.png", Data{1, 2, 3});

  const char* kRead = "The file could not be read as an image.";
  const char* kTile = "The tile size must be at least 1 pixel and the spacing 0 or more.";
  // 100 × 100 one-pixel tiles make exactly 10000 frames and are allowed. 101 × 100 make 10100 and
  // are refused with this text.
  const char* kCount = "The sprite sheet would produce more than 10000 frames.";
  struct Case {
    fs::path file;
    Size tile;
    std::int32_t spacing;
    std::int64_t frames;  // -1: an error
    const char* error;
  };
  // frames is the expected tile count, or -1 when an error with the given text is expected. A tile
  // wider than the sheet yields zero frames with no error.
  const Case cases[] = {
      {write("sheet.png", *sheet), {3, 3}, 1, 4, nullptr},
      {write("holes.png", *holes), {3, 3}, 1, 3, nullptr},
      {folder / "sheet.png", {11, 3}, 0, 0, nullptr},
      {folder / "sheet.png", {0, 3}, 0, -1, kTile},
      {folder / "sheet.png", {3, 3}, -1, -1, kTile},
      {write("opaque100.png", *opaque100), {1, 1}, 0, 10000, nullptr},
      {write("opaque101.png", *opaque101), {1, 1}, 0, -1, kCount},
      {folder / "junk.png", {1, 1}, 0, -1, kRead},
      {folder / "missing.png", {1, 1}, 0, -1, kRead},
      {write("wide.png", *wide), {1, 1}, 0, -1, kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file.filename() << " " << c.tile.width << "x" << c.tile.height);
    platform::Error error;
    // A failure must return nothing and fill in the error. A success gives one cel per tile, each
    // lasting 0.25 s.
    const auto frames = Animation::animationFramesFromSpriteSheetAtURL(c.file, c.tile, c.spacing, 0.25, &error);
    if (c.frames < 0) {
      EXPECT_FALSE(frames);
      EXPECT_EQ(error.description, c.error);
      continue;
    }
    ASSERT_TRUE(frames);
    EXPECT_EQ(std::int64_t(frames->size()), c.frames);
  }
  // Pixels of the tiles, in row order.
  const auto frames = *Animation::animationFramesFromSpriteSheetAtURL(folder / "sheet.png", {3, 3}, 1, 0.0001, nullptr);
  // Top-left corners of the four tiles: columns at 0 and 4, rows at 0 and 4.
  const Point origins[] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]->duration(), Cel::kMinDuration);
    const auto tile = composite(*frames[i]);
    ASSERT_EQ(tile->size(), (Size{3, 3}));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(tile->pixel(x, y), sheet->pixel(origins[i].x + x, origins[i].y + y));
  }
}

TEST(SpriteSheetSlicer, PhotoshopFileIsSlicedFromItsComposite) {
  const fs::path psd = testing::sharedFixtures() / "psd";
  VL_REQUIRE_FIXTURE(psd);
  // Only the first .psd that decodes to at least 2 × 2 is checked; the test returns after it.
  for (const auto& entry : fs::directory_iterator(psd)) {
    if (entry.path().extension() != ".psd") continue;
    const auto image = decodeImageData(testing::readBytes(entry.path()));
    if (!image || image->width() < 2 || image->height() < 2) continue;
    // Half-size tiles, so the first frame must equal the top-left quarter of the composite,
    // sampled every 7 pixels.
    const Size tile{image->width() / 2, image->height() / 2};
    const auto frames = Animation::animationFramesFromSpriteSheetAtURL(entry.path(), tile, 0, 1, nullptr);
    ASSERT_TRUE(frames) << entry.path();
    ASSERT_FALSE(frames->empty());
    const auto first = composite(*frames->front());
    for (int y = 0; y < tile.height; y += 7)
      for (int x = 0; x < tile.width; x += 7) ASSERT_EQ(first->pixel(x, y), image->pixel(x, y));
    return;
  }
  // Reached only when no fixture could be used.
  GTEST_SKIP() << "no Photoshop fixture";
}

// ---- Image sequences ----

struct SequenceResult {
  // The number of completion calls, and the error passed by the first call, if any.
  int calls = 0;
  std::optional<platform::Error> error;
};

// Starts an export, runs meanwhile on this thread, then blocks until the first completion call.
// The counter is shared through a pointer so calls made after the return still have something to
// count.
SequenceResult exportSequence(std::shared_ptr<AnimationDocumentModel> model, const fs::path& folder,
                              const std::string& fileTemplate, const char* type,
                              const std::function<void()>& meanwhile = {}) {
  auto exporter = std::make_shared<AnimationSequenceExporter>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::promise<std::optional<platform::Error>> done;
  auto future = done.get_future();
  exporter->exportAnimationModel(model, folder, fileTemplate, *ImageType::withType(typeNamed(type)),
                                 [calls, &done](std::optional<platform::Error> error) {
                                   // Only the first call fulfils the promise, since a second
                                   // set_value would throw. Later calls just increment the count.
                                   if (calls->fetch_add(1) == 0) done.set_value(std::move(error));
                                 });
  if (meanwhile) meanwhile();
  SequenceResult result;
  result.error = future.get();
  result.calls = calls->load();
  return result;
}

TEST(ImageSequence, NamesFilesAndReportsOnce) {
  platform::testing::TempFolder folder;
  std::vector<FrameSpec> specs;
  // Twelve frames with indices 3 and 7 skipped, so ten files are expected.
  for (int i = 0; i < 12; ++i) specs.push_back({blockImage({5, 4}, i), 0.1, i == 3 || i == 7});
  auto model = animationModel(specs, true);
  // Edits made on this thread while the export runs reach no file.
  auto canvas = model->animation()->frames()[0]->canvas();
  const auto before = composite(*model->animation()->frames()[0]);
  // %f becomes the frame number, padded to the width of the count (10 frames gives 01 to 10). %d
  // stays as written.
  const auto result = exportSequence(model, folder.path(), "a %f %d", platform::types::kPNG, [&] {
    canvas->pasteLayerWithImage(*testing::solidImage({5, 4}, Color{1, 1, 1, 255}), [] { return false; });
  });
  EXPECT_EQ(result.calls, 1);
  EXPECT_FALSE(result.error);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "a 01 %d.png");
  EXPECT_EQ(names.back(), "a 10 %d.png");
  const auto first = decodeImageData(testing::readBytes(folder / "a 01 %d.png"));
  ASSERT_TRUE(first);
  // The first file must show the frame as it was before the paste, made while the export ran.
  EXPECT_TRUE(testing::samePixels(*before, *first));

  // Every %f is replaced: frame 9 of 9 takes one digit. With a count of 100 the number takes three
  // digits, and any % not followed by f stays as written, so "x%%f%" becomes "x%003%".
  EXPECT_EQ(sequenceFileName("%f-%f", 9, 9), "9-9");
  EXPECT_EQ(sequenceFileName("x%%f%", 3, 100), "x%003%");
}

TEST(ImageSequence, NativeFilesCarryTheBackgrounds) {
  platform::testing::TempFolder folder;
  auto model = animationModel({{blockImage({5, 4}, 1)}, {blockImage({5, 4}, 2)}}, true);
  // In the native image type the second frame is named f2.vli, and it must carry the model's
  // background, grid and pixels.
  const auto result = exportSequence(model, folder.path(), "f%f", platform::types::kVeltoImage);
  ASSERT_FALSE(result.error);
  const auto frame = NSerializer::unarchiveCanvasFromData(testing::readBytes(folder / "f2.vli"));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(testing::sameBackground(model->mainBackground().get(), frame->mainBackground().get()));
  EXPECT_EQ(frame->grid(), model->grid());
  EXPECT_TRUE(testing::samePixels(*composite(*model->animation()->frames()[1]), *frame->canvas()->createImageRep()));
}

TEST(ImageSequence, FailuresAreReportedOnce) {
  platform::testing::TempFolder folder;
  auto model = animationModel({{blockImage({5, 4}, 1)}, {blockImage({5, 4}, 2)}}, true);
  // Templates that climb out of the folder, name a subfolder, or are "." or "..". Each must be
  // refused with one call and kBadNameText.
  for (const char* bad : {"../x %f", "sub/%f", "..", "."}) {
    const auto result = exportSequence(model, folder.path(), bad, platform::types::kPNG);
    EXPECT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error) << bad;
    EXPECT_EQ(result.error->description, AnimationSequenceExporter::kBadNameText);
  }
  // The refusals wrote nothing in the folder, nor in its parent.
  EXPECT_TRUE(fs::is_empty(folder.path()));
  EXPECT_FALSE(fs::exists(folder.path().parent_path() / "x 1.png"));

  auto skipped = animationModel({{blockImage({5, 4}, 1), 0.1, true}}, true);
  // An animation whose only frame is skipped reports kNoFramesText.
  const auto none = exportSequence(skipped, folder.path(), "%f", platform::types::kPNG);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->description, AnimationSequenceExporter::kNoFramesText);

  // A folder in the place of the second file makes its write fail: the first file stays.
  const fs::path target = folder / "target";
  fs::create_directories(target / "2.png" / "inside");
  // The export must still report exactly once, with an error, and leave 1.png in place.
  const auto failed = exportSequence(model, target, "%f", platform::types::kPNG);
  EXPECT_EQ(failed.calls, 1);
  EXPECT_TRUE(failed.error);
  EXPECT_TRUE(fs::is_regular_file(target / "1.png"));
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Animated PNGs written by another program (FFmpeg's muxer, which uses blending and disposal):
// the frame count ffprobe reads, and the frames apngdis extracts.
TEST(AnimatedPng, OtherWritersFilesMatchApngdis) {
  VL_REQUIRE_PEER("apngdis");
  platform::testing::TempFolder folder;
  // Fixture files copied into the temporary folder, so that apngdis, run there, writes its x_N.png
  // files beside them.
  const fs::path seeds = fs::path(VELTO_SOURCE_DIR) / "testdata/fuzz/animated_png";
  for (const char* name : {"loop.png", "translucent.png"}) {
    SCOPED_TRACE(name);
    const Data bytes = testing::readBytes(seeds / name);
    auto animation = Animation::initWithFrames({});
    ASSERT_TRUE(animation->importFramesFromAnimatedPNGData(bytes));
    fs::copy_file(seeds / name, folder / name);
    int status = 0;
    runPeer("cd " + quoted(folder.path()) + " && apngdis " + name + " x_", &status);
    // Every imported frame must match apngdis's frame within one step.
    for (std::int64_t i = 0; i < animation->countOfFrames(); ++i) {
      const auto peer = decodeImageData(testing::readBytes(folder / ("x_" + std::to_string(i + 1) + ".png")));
      ASSERT_TRUE(peer) << i;
      EXPECT_TRUE(testing::samePixels(*testing::withoutHiddenColor(*peer),
                                      *testing::withoutHiddenColor(*composite(*animation->frames()[std::size_t(i)])), 1));
    }
    // apngdis must extract no more frames than were imported.
    EXPECT_FALSE(fs::exists(folder / ("x_" + std::to_string(animation->countOfFrames() + 1) + ".png")));
  }
}

}  // namespace
}  // namespace vl
