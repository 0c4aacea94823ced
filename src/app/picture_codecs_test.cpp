#include "app/picture_codecs.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/testing/build_path.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/image_codecs.h"
#include "ui/pickers.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PictureCodecs : public ::testing::Test {
 protected:
  void TearDown() override {
    ui::ImagePickerController::setDecoder(nullptr);
    vl::ImageCodecs::install(nullptr);
  }
};

// The picker reads what the drawing core reads: a TIFF (which Qt's reader has no plugin for here)
// comes with the pixels another program decoded, and a picture wider than the core's limit is
// refused as everywhere else in the program.
TEST_F(PictureCodecs, ThePickerDecodesWithTheDrawingCoresCodecs) {
  const fs::path fixtures = fs::path(VELTO_SOURCE_DIR) / "testdata" / "vl_codecs";
  const fs::path tiff = fixtures / "tiff_unassociated.tif";
  const std::string expected = readAll(fixtures / "tiff_unassociated.rgba");
  ASSERT_EQ(expected.size(), 9u * 7u * 4u);

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const fs::path wide = fs::path(folder.path().toStdString()) / "wide.png";
  {
    std::vector<std::uint8_t> rgba(std::size_t(vl::kMaxSide + 1) * 4, 0xFF);
    QImage qt(rgba.data(), vl::kMaxSide + 1, 1, QImage::Format_RGBA8888);
    ASSERT_TRUE(qt.save(QString::fromStdString(wide.string()), "PNG"));
  }
  // Before: Qt's reader, which reads the wide PNG.
  EXPECT_FALSE(ui::ImagePickerController::decode(wide).isNull());

  installPictureCodecs();
  installPictureCodecs();  // once or twice: the same

  const QImage picked = ui::ImagePickerController::decode(tiff);
  ASSERT_FALSE(picked.isNull());
  ASSERT_EQ(picked.size(), QSize(9, 7));
  const QImage rgba = picked.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(std::memcmp(rgba.constScanLine(y), expected.data() + std::size_t(y) * 9 * 4, 9 * 4), 0) << "row " << y;
  }
  EXPECT_TRUE(ui::ImagePickerController::decode(wide).isNull());
  EXPECT_TRUE(ui::ImagePickerController::decode(fixtures / "missing.png").isNull());
}

}  // namespace
}  // namespace velto
