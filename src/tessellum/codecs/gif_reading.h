#pragma once
// giflib reading shared by the still and the animated GIF readers (not for use outside the codecs
// library): memory input, the handle, and the rows of one image in file order.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "tessellum/codecs/formats.h"

namespace vl::codecs {

// giflib's input function over a ByteReader held in UserData.
inline int readGifFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<ByteReader*>(gif->UserData);
  if (count < 0) return 0;
  const std::size_t n = std::min<std::size_t>(std::size_t(count), reader->remaining());
  const std::uint8_t* p = reader->take(n);
  if (n) std::memcpy(out, p, n);
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

inline GifHandle openGif(ByteReader& reader) {
  int error = 0;
  return GifHandle(DGifOpen(&reader, readGifFromMemory, &error));
}

// Whether the data left in the file can hold the current image (after DGifGetImageDesc): an LZW
// code takes at least 12 bits once its string can reach the table's 4096 entries, so no byte
// yields more than 4096 pixels. Checked before a frame's screen is allocated.
inline bool gifDataCanFill(GifFileType* gif) {
  constexpr std::uint64_t kMaxPixelsPerByte = 4096;
  const auto* reader = static_cast<const ByteReader*>(gif->UserData);
  const std::uint64_t pixels = std::uint64_t(gif->Image.Width) * std::uint64_t(gif->Image.Height);
  return pixels <= std::uint64_t(reader->remaining()) * kMaxPixelsPerByte;
}

// Reads every row of the current image (after DGifGetImageDesc) into `line`, calling
// `store(row)` with the row's index in the image (interlaced images come in four passes). False
// on a library error.
template <typename Store>
bool readGifRows(GifFileType* gif, std::vector<GifPixelType>& line, Store&& store) {
  const GifImageDesc& desc = gif->Image;
  line.assign(std::size_t(desc.Width), 0);
  auto readRow = [&](std::int32_t row) {
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
    store(row);
    return true;
  };
  if (desc.Interlace) {
    constexpr std::array<int, 4> kStart{0, 4, 2, 1}, kStep{8, 8, 4, 2};
    for (std::size_t pass = 0; pass < 4; ++pass)
      for (std::int32_t row = kStart[pass]; row < desc.Height; row += kStep[pass])
        if (!readRow(row)) return false;
    return true;
  }
  for (std::int32_t row = 0; row < desc.Height; ++row)
    if (!readRow(row)) return false;
  return true;
}

}  // namespace vl::codecs
