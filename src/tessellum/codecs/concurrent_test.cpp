// The codecs are called from the document queue, the share queue and the slicer's background
// queue at once: decoding and encoding on several threads must give each the same result.
#include <gtest/gtest.h>

#include <thread>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

TEST(CodecsConcurrent, ThreadsDecodeAndEncodeIndependently) {
  std::vector<Data> files;
  for (const char* name : {"png_16bit.png", "gif_local_palette_transparent.gif", "jpeg_orientation8.jpg",
                           "heic_alpha.heic", "tiff_unassociated.tif", "bmp_rle4.bmp", "ico_dib_entries.ico",
                           "psd_three_layers.psd"})
    files.push_back(testing::readBytes(testing::codecFixtures() / name));
  std::vector<std::shared_ptr<const Image>> expected;
  for (const Data& file : files) expected.push_back(decodeImageData(file));
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto image = decodeImageData(files[i]);
          if (!image || image->data() != expected[i]->data()) {
            ++mismatches[std::size_t(t)];
            continue;
          }
          const auto png = encodePNGData(*image);
          const auto tiff = codecs::encodeTIFF(*image);
          if (!png || !tiff || decodeImageData(*png)->data() != image->data()) ++mismatches[std::size_t(t)];
        }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[std::size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace vl
