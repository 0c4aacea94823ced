// Small files whose headers claim huge pictures, chunks or strips: each is refused or read, and
// the decoding process's peak memory stays within 64 MB of the picture it gives. The decoding
// runs in a forked child whose peak resident size getrusage reports.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "platform/log.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/testing/peers.h"

namespace vl {
namespace {

using codecs::putBE16;
using codecs::putBE32;
using codecs::putBytes;
using codecs::putLE16;
using codecs::putLE32;

constexpr std::uint64_t kAllowance = 64u << 20;

struct Outcome {
  bool read = false;
  std::uint64_t pictureBytes = 0;
  std::uint64_t peakGrowth = 0;  // bytes of resident memory added at the peak
};

std::uint64_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::uint64_t(usage.ru_maxrss) * 1024;
}

// Runs `decode` in a child process, which fills in `read` and `pictureBytes`; the child's peak
// starts at what it inherits.
Outcome measureInChild(const std::function<void(Outcome&)>& decode) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::uint64_t before = peakResidentBytes();
    Outcome outcome;
    decode(outcome);
    const std::uint64_t after = peakResidentBytes();
    outcome.peakGrowth = after > before ? after - before : 0;
    [[maybe_unused]] const auto written = write(fds[1], &outcome, sizeof outcome);
    _exit(0);
  }
  close(fds[1]);
  // The outcome fits the pipe: the child has written it once it ended.
  int status = 0;
  const bool ended = platform::testing::waitForChild(child, &status);
  Outcome outcome;
  const bool complete = ended && read(fds[0], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
  close(fds[0]);
  EXPECT_TRUE(ended) << "the decoding child hung";
  EXPECT_TRUE(complete && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the decoding child failed";
  return outcome;
}

Outcome decodeInChild(const Data& bytes) {
  return measureInChild([&](Outcome& outcome) {
    const auto image = decodeImageData(bytes);
    outcome.read = image != nullptr;
    outcome.pictureBytes = image ? std::uint64_t(image->width()) * std::uint64_t(image->height()) * 4 : 0;
  });
}

// --- PNG ---

void putChunk(Data& out, const char* type, const Data& data, std::uint32_t claimedLength) {
  putBE32(out, claimedLength);
  const std::size_t start = out.size();
  putBytes(out, std::string_view(type, 4));
  out.insert(out.end(), data.begin(), data.end());
  putBE32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}
void putChunk(Data& out, const char* type, const Data& data) { putChunk(out, type, data, std::uint32_t(data.size())); }

Data pngHeader(std::uint32_t width, std::uint32_t height) {
  Data out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Data ihdr;
  putBE32(ihdr, width);
  putBE32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  putChunk(out, "IHDR", ihdr);
  return out;
}

Data deflated(const Data& plain) {
  uLongf size = compressBound(uLong(plain.size()));
  Data out(size);
  compress2(out.data(), &size, plain.data(), uLong(plain.size()), 9);
  out.resize(size);
  return out;
}

// A valid 9 × 7 PNG with `extra` chunk bytes after its header.
Data pngWith(const Data& extra) {
  Data out = pngHeader(9, 7);
  out.insert(out.end(), extra.begin(), extra.end());
  putChunk(out, "IDAT", deflated(Data(7 * (1 + 9 * 4), 0)));
  putChunk(out, "IEND", {});
  return out;
}

// A zlib stream of `size` zero bytes, made a megabyte at a time.
Data deflatedZeros(std::uint64_t size) {
  z_stream zip{};
  deflateInit(&zip, 9);
  const Data zeros(1 << 20, 0);
  Data out;
  std::uint8_t buffer[1 << 16];
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(zeros.size(), size - done);
    done += n;
    zip.next_in = const_cast<Bytef*>(zeros.data());
    zip.avail_in = uInt(n);
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      zip.next_out = buffer;
      zip.avail_out = sizeof buffer;
      deflate(&zip, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - zip.avail_out));
    } while (zip.avail_out == 0);
  }
  deflateEnd(&zip);
  return out;
}

// --- other formats ---

Data bmpClaiming(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                 std::size_t pixelBytes) {
  Data out;
  putBytes(out, "BM");
  putLE32(out, std::uint32_t(54 + pixelBytes));
  putLE32(out, 0);
  putLE32(out, 54 + (bits <= 8 ? 1024 : 0));
  putLE32(out, 40);
  putLE32(out, std::uint32_t(width));
  putLE32(out, std::uint32_t(height));
  putLE16(out, 1);
  putLE16(out, bits);
  putLE32(out, compression);
  out.resize(out.size() + 20, 0);
  if (bits <= 8) out.resize(out.size() + 1024, 0x80);
  for (std::size_t i = 0; i < pixelBytes; ++i) out.push_back(std::uint8_t(i));
  return out;
}

Data gifClaiming(std::uint16_t screenSide, std::uint16_t frameSide, std::size_t dataBytes) {
  Data out;
  putBytes(out, "GIF89a");
  putLE16(out, screenSide);
  putLE16(out, screenSide);
  out.insert(out.end(), {0x80, 0, 0});  // a global table of two colours
  out.insert(out.end(), {0, 0, 0, 255, 255, 255});
  out.push_back(',');
  putLE16(out, 0);
  putLE16(out, 0);
  putLE16(out, frameSide);
  putLE16(out, frameSide);
  out.push_back(0);
  out.push_back(2);  // minimum code size
  for (std::size_t left = dataBytes; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 255);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), n, 0x44);
    left -= n;
  }
  out.push_back(0);
  out.push_back(';');
  return out;
}

// A little-endian TIFF of one RGB strip whose byte count claims `claimed`, `held` bytes present.
Data tiffClaiming(std::uint32_t side, std::uint16_t compression, std::uint32_t claimed, std::size_t held) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const std::uint32_t dataOffset = 8 + 2 + 10 * 12 + 4 + 8;
  const Entry entries[] = {{256, 4, side}, {257, 4, side}, {258, 3, 8},         {259, 3, compression},
                           {262, 3, 2},    {273, 4, dataOffset}, {277, 3, 3},   {278, 4, side},
                           {279, 4, claimed}, {284, 3, 1}};
  Data out;
  putBytes(out, "II");
  putLE16(out, 42);
  putLE32(out, 8);
  putLE16(out, std::uint16_t(std::size(entries)));
  for (const Entry& e : entries) {
    putLE16(out, e.tag);
    putLE16(out, e.type);
    putLE32(out, 1);
    if (e.type == 3) putLE16(out, e.value), putLE16(out, 0);
    else putLE32(out, e.value);
  }
  putLE32(out, 0);
  out.resize(dataOffset, 0);
  const Data data = compression == 8 ? deflated(Data(held * 4, 7)) : Data(held, 7);
  out.insert(out.end(), data.begin(), data.begin() + std::ptrdiff_t(std::min(held, data.size())));
  return out;
}

Data psdHeader(std::uint32_t side, std::uint16_t channels) {
  Data out;
  putBytes(out, "8BPS");
  putBE16(out, 1);
  out.resize(out.size() + 6, 0);
  putBE16(out, channels);
  putBE32(out, side);
  putBE32(out, side);
  putBE16(out, 8);
  putBE16(out, 3);  // RGB
  putBE32(out, 0);  // colour mode data
  putBE32(out, 0);  // resources
  return out;
}

// The largest canvas, its composite `compression` with a few bytes after it.
Data psdComposite(std::uint16_t compression) {
  Data out = psdHeader(10240, 3);
  putBE32(out, 0);  // no layers
  putBE16(out, compression);
  if (compression == 1)
    for (int i = 0; i < 3 * 10240; ++i) putBE16(out, 2);  // every row claims two packed bytes
  out.resize(out.size() + 64, 0);
  return out;
}

// One layer of `side` × `side` on the largest canvas whose three channels (`compression`) hold
// `held` bytes each.
Data psdLayer(std::int32_t side, std::uint16_t compression, std::uint32_t held) {
  Data out = psdHeader(10240, 3);
  Data info;
  putBE16(info, 1);
  putBE32(info, 0), putBE32(info, 0), putBE32(info, std::uint32_t(side)), putBE32(info, std::uint32_t(side));
  putBE16(info, 3);
  for (std::int16_t id = 0; id < 3; ++id) putBE16(info, std::uint16_t(id)), putBE32(info, 2 + held);
  putBytes(info, "8BIMnorm");
  info.insert(info.end(), {255, 0, 0, 0});
  putBE32(info, 12);
  putBE32(info, 0), putBE32(info, 0);
  info.insert(info.end(), {0, 0, 0, 0});
  for (int c = 0; c < 3; ++c) {
    putBE16(info, compression);
    info.insert(info.end(), held, 0);
  }
  putBE32(out, std::uint32_t(info.size() + 4));
  putBE32(out, std::uint32_t(info.size()));
  out.insert(out.end(), info.begin(), info.end());
  putBE16(out, 0);
  out.resize(out.size() + 64, 0);
  return out;
}

// A baseline JPEG whose frame header is changed to claim `side` × `side`.
Data jpegClaiming(std::uint16_t side) {
  const auto image = Image::create({16, 16}, Data(16 * 16 * 4, 200));
  Data out = *codecs::encodeJPEG(*image, 92);
  for (std::size_t i = 2; i + 9 < out.size(); ++i)
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {
      out[i + 5] = std::uint8_t(side >> 8), out[i + 6] = std::uint8_t(side);
      out[i + 7] = std::uint8_t(side >> 8), out[i + 8] = std::uint8_t(side);
      break;
    }
  return out;
}

struct Case {
  std::string name;
  std::function<Data()> make;
};

std::vector<Case> hostileFiles() {
  std::vector<Case> cases;
  cases.push_back({"PNG: a text chunk's header alone at the end claims 1.7 GB", [] {
                     return testing::readBytes(std::filesystem::path(VELTO_SOURCE_DIR) / "testdata/fuzz/decode_image" /
                                               "text-chunk-header-at-the-end-claims-gigabytes.png");
                   }});
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "pCAL", "sCAL", "sBIT", "bKGD", "hIST",
                           "tRNS", "pHYs", "tIME", "gAMA", "cHRM", "sRGB", "oFFs", "prVt"}) {
    cases.push_back({std::string("PNG: a ") + type + " chunk claims 2 GB", [type] {
                       Data chunk;
                       putChunk(chunk, type, Data{'a', 0, 0, 'b'}, 0x7ffffff0u);
                       return pngWith(chunk);
                     }});
  }
  cases.push_back({"PNG: a zTXt chunk inflates to 512 MB", [] {
                     Data body{'k', 0, 0};
                     const Data stream = deflatedZeros(512u << 20);
                     body.insert(body.end(), stream.begin(), stream.end());
                     Data chunk;
                     putChunk(chunk, "zTXt", body);
                     return pngWith(chunk);
                   }});
  cases.push_back({"PNG: an iCCP profile inflates to 512 MB", [] {
                     Data body{'p', 0, 0};
                     const Data stream = deflatedZeros(512u << 20);
                     body.insert(body.end(), stream.begin(), stream.end());
                     Data chunk;
                     putChunk(chunk, "iCCP", body);
                     return pngWith(chunk);
                   }});
  cases.push_back({"PNG: 10240 × 10240 from a few bytes of image data", [] {
                     Data out = pngHeader(10240, 10240);
                     putChunk(out, "IDAT", deflated(Data(4096, 0)));
                     putChunk(out, "IEND", {});
                     return out;
                   }});
  cases.push_back({"BMP: 10240 × 10240 at 32 bits with 64 bytes of pixels", [] {
                     return testing::readBytes(std::filesystem::path(VELTO_SOURCE_DIR) / "testdata/fuzz/decode_image" /
                                               "bmp-claims-largest-side-with-64-pixel-bytes.bmp");
                   }});
  cases.push_back({"BMP: 10240 × 10240 RLE8 with a few runs", [] { return bmpClaiming(10240, 10240, 8, 1, 64); }});
  cases.push_back({"TIFF: an uncompressed strip claims 1.5 GB", [] {
                     return tiffClaiming(10240, 1, 1500u << 20, 256);
                   }});
  cases.push_back({"TIFF: a deflated strip claims 1.5 GB", [] { return tiffClaiming(10240, 8, 1500u << 20, 4096); }});
  cases.push_back({"GIF: a screen of 65535 × 65535", [] { return gifClaiming(65535, 1, 16); }});
  cases.push_back({"GIF: a frame of 10240 × 10240 from 64 bytes", [] { return gifClaiming(10240, 10240, 64); }});
  cases.push_back({"JPEG: 10240 × 10240 from a 16 × 16 picture's data", [] { return jpegClaiming(10240); }});
  cases.push_back({"PSD: the largest raw composite with 64 bytes", [] { return psdComposite(0); }});
  cases.push_back({"PSD: the largest packed composite with rows too short", [] { return psdComposite(1); }});
  cases.push_back({"PSD: a raw layer of 30000 × 30000 with 16 bytes a channel", [] { return psdLayer(30000, 0, 16); }});
  cases.push_back({"PSD: a deflated layer of 30000 × 30000 with 16 bytes a channel", [] {
                     return psdLayer(30000, 2, 16);
                   }});
  cases.push_back({"ICO: a bitmap entry claiming 10240 × 10240", [] {
                     Data dib = bmpClaiming(10240, 20480, 32, 0, 64);
                     dib.erase(dib.begin(), dib.begin() + 14);
                     Data out;
                     putLE16(out, 0), putLE16(out, 1), putLE16(out, 1);
                     out.insert(out.end(), {0, 0, 0, 0});
                     putLE16(out, 1), putLE16(out, 32);
                     putLE32(out, std::uint32_t(dib.size()));
                     putLE32(out, 22);
                     out.insert(out.end(), dib.begin(), dib.end());
                     return out;
                   }});
  return cases;
}

TEST(HostileFiles, AreRefusedOrReadWithinBoundedMemory) {
  platform::log::Capture quiet;  // the TIFF reader's complaints
  for (const Case& c : hostileFiles()) {
    SCOPED_TRACE(c.name);
    const Data bytes = c.make();
    const Outcome outcome = decodeInChild(bytes);
#if defined(__SANITIZE_ADDRESS__)
    (void)outcome;  // the sanitizer's quarantine and shadow memory hide the decoder's own peak
#else
    EXPECT_LE(outcome.peakGrowth, outcome.pictureBytes + kAllowance)
        << bytes.size() << " bytes of file; " << (outcome.read ? "read" : "refused");
#endif
  }
}

TEST(HostileFiles, AnAnimationOnALargeScreenHoldsOneFramePictureAtATime) {
  // Six one-pixel frames on a 4096 × 4096 screen: each frame is composited at the screen's size,
  // and that picture is let go as soon as the frame's cel is made.
  constexpr std::uint16_t kSide = 4096;
  constexpr int kFrames = 6;
  Data gif;
  putBytes(gif, "GIF89a");
  putLE16(gif, kSide);
  putLE16(gif, kSide);
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a global table of two colours
  for (int i = 0; i < kFrames; ++i) {
    gif.push_back(',');
    putLE16(gif, std::uint16_t(i)), putLE16(gif, 0), putLE16(gif, 1), putLE16(gif, 1);
    gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0});  // one pixel of colour 1
  }
  gif.push_back(';');
  const Outcome outcome = measureInChild([&](Outcome& out) {
    auto animation = Animation::initWithFrames({});
    out.read = animation->importFramesFromAnimatedGIFData(gif);
    out.pictureBytes = std::uint64_t(animation->countOfFrames()) * kSide * kSide * 4;
  });
  EXPECT_TRUE(outcome.read);
  EXPECT_EQ(outcome.pictureBytes, std::uint64_t(kFrames) * kSide * kSide * 4);
#if !defined(__SANITIZE_ADDRESS__)
  // The screen being composited and one frame's picture; the cels keep only the tiles that
  // hold something. Holding every frame's picture until the end cost 470 MB here.
  constexpr std::uint64_t kScreenBytes = std::uint64_t(kSide) * kSide * 4;
  EXPECT_LE(outcome.peakGrowth, 2 * kScreenBytes + kAllowance) << gif.size() << " bytes of file";
#endif
}

TEST(HostileFiles, TheMeasureSeesALargePicture) {
  // The same measure over a real 4096 × 4096 picture sees its 64 MB: the bound above is not
  // met by a measure blind to allocations.
  const auto image = Image::create({4096, 4096}, Data(std::size_t(4096) * 4096 * 4, 90));
  const auto png = codecs::encodePNG(*image, 1);
  ASSERT_TRUE(png);
  const Outcome outcome = decodeInChild(*png);
  EXPECT_TRUE(outcome.read);
  EXPECT_GE(outcome.peakGrowth, outcome.pictureBytes * 9 / 10);
}

}  // namespace
}  // namespace vl
