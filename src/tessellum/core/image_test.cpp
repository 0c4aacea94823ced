/*
 * Tests the image size rules, exact byte counts, packed stride and pixel addressing.
 */
#include "tessellum/core/image.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(Image, SizeRulesAndByteCount) {
  struct Case {
    Size size;
    bool validSize;
  };
  for (const Case& c : {Case{{1, 1}, true}, Case{{32767, 2}, true}, Case{{10240, 10240}, true},
                        Case{{0, 4}, false}, Case{{4, -1}, false}, Case{{32768, 1}, false},
                        Case{{32767, 3201}, false} /* more pixels than 10240 × 10240 */}) {
    EXPECT_EQ(Image::isValidSize(c.size), c.validSize) << c.size.width << "x" << c.size.height;
  }
  EXPECT_FALSE(Image::create({2, 2}, Data(15)));
  EXPECT_FALSE(Image::create({2, 2}, Data(17)));
  EXPECT_FALSE(Image::create({0, 2}, Data{}));
  auto image = Image::create({2, 3}, Data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  ASSERT_TRUE(image);
  EXPECT_EQ(CGImageGetVeltoSize(*image), (Size{2, 3}));
  EXPECT_EQ(image->stride(), 8u);
  // Pixel (1, 2) starts at byte 2 × 8 + 1 × 4 = 20, so it reads the values 21...24.
  EXPECT_EQ(image->pixel(1, 2), (Color{21, 22, 23, 24}));
}

}  // namespace
}  // namespace vl
