/*
 * Builds picture files for tests through the drawing core. blockPicture fills an RGBA buffer with
 * a block pattern. stillPictureData and animatedPictureData wrap one or more such pictures in a
 * document model and encode it with the image or animation writer for a registered type
 * identifier. writeBytes puts the bytes on disk. Failures are reported as gtest expectations and
 * yield empty data, so a test keeps running and fails on its own checks.
 */
#include "documents/testing/pictures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "documents/document_manager.h"
#include "platform/testing/build_path.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/image_type.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/image.h"

namespace velto::testing {

namespace fs = std::filesystem;

namespace {

// An identifier the shared registry doesn't know fails the test and yields a bare type carrying
// that identifier with empty fields, so callers still get a value.
platform::UTType typeNamed(const char* identifier) {
  auto type = platform::TypeRegistry::shared().type(identifier);
  EXPECT_TRUE(type) << identifier;
  return type ? *type : platform::UTType{identifier, {}, {}, {}, "", false};
}

}  // namespace

// Pixels come in 2x2 blocks and k = (x/2 + 3*(y/2) + seed) % 5 picks one of five colours. For
// example, seed 1 at (3,2) gives 1 + 3 + 1 = 5, so k = 0 and the pixel is red 0, green 255, blue
// 31.
std::shared_ptr<const vl::Image> blockPicture(vl::Size size, int seed) {
  platform::Data bytes;
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      const int k = (x / 2 + (y / 2) * 3 + seed) % 5;
      // Four bytes per pixel, row by row, with alpha always 255; the blue byte depends only on the
      // seed.
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(50 * k), static_cast<std::uint8_t>(255 - 40 * k),
                                 static_cast<std::uint8_t>(31 * seed % 256), 255});
    }
  }
  return vl::Image::create(size, std::move(bytes));
}

platform::Data stillPictureData(const char* typeIdentifier, vl::Size size, int seed) {
  auto canvas = vl::Canvas::initWithBitmapImage(*blockPicture(size, seed));
  auto model = DocumentManager::makeDocumentModel(canvas);
  auto type = vl::ImageType::withType(typeNamed(typeIdentifier));
  EXPECT_TRUE(type) << typeIdentifier;
  // A type identifier the image writer can't map gives empty data after the failed expectation.
  if (!type) return {};
  auto data = vl::ImageWriter::dataForCanvas(*model, 1, *type);
  EXPECT_TRUE(data) << typeIdentifier;
  return data ? *data : platform::Data{};
}

platform::Data animatedPictureData(const char* typeIdentifier, const std::vector<double>& durations, vl::Size size) {
  std::vector<std::shared_ptr<vl::Cel>> frames;
  // Each frame gets the next seed, starting at 1, so neighbouring frames differ.
  int seed = 1;
  for (double duration : durations) {
    frames.push_back(vl::Cel::initWithCanvas(vl::Canvas::initWithBitmapImage(*blockPicture(size, seed++)), duration));
  }
  auto animation = vl::Animation::initWithFrames(frames);
  animation->basicSetShouldLoop(true);
  auto model = DocumentManager::makeDocumentModel(animation);
  auto data = vl::AnimationWriter::dataForAnimation(*model, 1, typeNamed(typeIdentifier));
  EXPECT_TRUE(data) << typeIdentifier;
  return data ? *data : platform::Data{};
}

fs::path writeBytes(const fs::path& path, const platform::Data& bytes) {
  fs::create_directories(path.parent_path());
  // trunc replaces any earlier file at the path, so a rewritten file never keeps stale trailing
  // bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

fs::path testData() { return fs::path(VELTO_SOURCE_DIR) / "testdata"; }

}  // namespace velto::testing
