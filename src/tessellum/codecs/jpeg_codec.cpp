// JPEG through libjpeg-turbo. Its errors longjmp back to the setjmp of the function that called
// it (readHeader, readRows, compressAll), so those functions hold no C++ object with a destructor;
// buffers are made by their callers. EXIF orientation is read by a small bounded APP1 parser.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/orientation.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

// Progressive files may hold any number of scans; each costs a pass over the coefficients.
constexpr long kMaxScans = 1000;
// The whole-image coefficient buffers of progressive and multi-scan files may take at most this
// much; the library has no backing store, so a larger need fails instead of allocating.
constexpr long kMaxCoefficientMemory = 256L << 20;
// The lowest quality written with full-resolution chroma.
constexpr int kFullChromaQuality = 90;

struct JpegError {
  jpeg_error_mgr manager;  // first, so the library's pointer is ours
  std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}
void quietMessage(j_common_ptr) {}

struct JpegProgress {
  jpeg_progress_mgr manager;
};

void limitScans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) jumpBack(info);
}

struct JpegRead {
  jpeg_decompress_struct info;
  JpegError error;
  JpegProgress progress;
  int orientation;
  bool cmyk;
  bool invertedCMYK;
};

// Holds the setjmp.
bool readHeader(JpegRead* read, const std::uint8_t* bytes, std::size_t size) {
  if (setjmp(read->error.jump)) return false;
  jpeg_mem_src(&read->info, bytes, static_cast<unsigned long>(size));
  jpeg_save_markers(&read->info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&read->info, TRUE);
  if (read->info.image_width > unsigned(kMaxSide) || read->info.image_height > unsigned(kMaxSide)) return false;
  // Huffman coding spends at least one bit on every 8 × 8 block of a full-resolution component
  // (its DC difference), so data shorter than that cannot fill the picture: the library would make
  // it up as grey. Arithmetic coding can go below a bit a block and is left to the library.
  if (!read->info.arith_code) {
    const std::uint64_t blocks =
        std::uint64_t((read->info.image_width + 7) / 8) * std::uint64_t((read->info.image_height + 7) / 8);
    if (std::uint64_t(read->info.src->bytes_in_buffer) * 8 < blocks) return false;
  }
  read->info.mem->max_memory_to_use = kMaxCoefficientMemory;
  for (jpeg_saved_marker_ptr marker = read->info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1) {
      const int found = exifOrientation(marker->data, marker->data_length);
      if (found) {
        read->orientation = found;
        break;
      }
    }
  }
  read->cmyk = read->info.jpeg_color_space == JCS_CMYK || read->info.jpeg_color_space == JCS_YCCK;
  read->invertedCMYK = read->cmyk && read->info.saw_Adobe_marker;
  read->info.out_color_space = read->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&read->info);
  return read->info.output_components == 4;
}

// Decodes every row into `pixels` (4 bytes a pixel). Holds the setjmp.
bool readRows(JpegRead* read, std::uint8_t* pixels) {
  if (setjmp(read->error.jump)) return false;
  const std::size_t stride = std::size_t(read->info.output_width) * 4;
  while (read->info.output_scanline < read->info.output_height) {
    JSAMPROW row = pixels + std::size_t(read->info.output_scanline) * stride;
    if (jpeg_read_scanlines(&read->info, &row, 1) != 1) return false;
  }
  return true;
}

struct JpegWrite {
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* out;
  unsigned long outSize;
};

// Holds the setjmp.
bool compressAll(JpegWrite* write, const std::uint8_t* rgb, int width, int height, int quality) {
  if (setjmp(write->error.jump)) return false;
  jpeg_mem_dest(&write->info, &write->out, &write->outSize);
  write->info.image_width = JDIMENSION(width);
  write->info.image_height = JDIMENSION(height);
  write->info.input_components = 4;
  write->info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&write->info);
  jpeg_set_quality(&write->info, quality, TRUE);
  // From quality 90 up, chroma at full resolution (4:4:4): pixel art's hard colour edges would
  // bleed at half resolution. Below, 4:2:0: luma at full resolution, chroma at half each way.
  const int lumaFactor = quality >= kFullChromaQuality ? 1 : 2;
  write->info.comp_info[0].h_samp_factor = write->info.comp_info[0].v_samp_factor = lumaFactor;
  write->info.comp_info[1].h_samp_factor = write->info.comp_info[1].v_samp_factor = 1;
  write->info.comp_info[2].h_samp_factor = write->info.comp_info[2].v_samp_factor = 1;
  jpeg_start_compress(&write->info, TRUE);
  const std::size_t stride = std::size_t(width) * 4;
  while (write->info.next_scanline < write->info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(write->info.next_scanline) * stride);
    jpeg_write_scanlines(&write->info, &row, 1);
  }
  jpeg_finish_compress(&write->info);
  return true;
}

}  // namespace

ImagePtr decodeJPEG(const std::uint8_t* bytes, std::size_t size) {
  auto* read = static_cast<JpegRead*>(std::calloc(1, sizeof(JpegRead)));
  if (!read) return nullptr;
  read->info.err = jpeg_std_error(&read->error.manager);
  read->error.manager.error_exit = jumpBack;
  read->error.manager.output_message = quietMessage;
  read->progress.manager.progress_monitor = limitScans;
  read->orientation = 1;
  struct Cleanup {
    JpegRead* read;
    ~Cleanup() {
      jpeg_destroy_decompress(&read->info);
      std::free(read);
    }
  } cleanup{read};
  // jpeg_create_decompress may itself fail (longjmp) only on a library version mismatch.
  if (setjmp(read->error.jump)) return nullptr;
  jpeg_create_decompress(&read->info);
  read->info.progress = &read->progress.manager;
  if (!readHeader(read, bytes, size)) return nullptr;
  const Size decoded{std::int32_t(read->info.output_width), std::int32_t(read->info.output_height)};
  if (!isValidCanvasSize(decoded)) return nullptr;
  try {
    Data pixels = detail::largeBuffer(std::size_t(decoded.width) * std::size_t(decoded.height) * 4);
    if (!readRows(read, pixels.data())) return nullptr;
    if (read->cmyk) {
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::uint32_t c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
        if (!read->invertedCMYK) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        pixels[i] = std::uint8_t((c * k + 127) / 255);
        pixels[i + 1] = std::uint8_t((m * k + 127) / 255);
        pixels[i + 2] = std::uint8_t((y * k + 127) / 255);
        pixels[i + 3] = 255;
      }
    }
    Size oriented = decoded;
    Data turned = applyOrientation(std::move(pixels), decoded, read->orientation, &oriented);
    return makeImage(oriented, std::move(turned));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::optional<Data> encodeJPEG(const Image& image, int quality) {
  auto* write = static_cast<JpegWrite*>(std::calloc(1, sizeof(JpegWrite)));
  if (!write) return std::nullopt;
  write->info.err = jpeg_std_error(&write->error.manager);
  write->error.manager.error_exit = jumpBack;
  write->error.manager.output_message = quietMessage;
  struct Cleanup {
    JpegWrite* write;
    ~Cleanup() {
      jpeg_destroy_compress(&write->info);
      std::free(write->out);
      std::free(write);
    }
  } cleanup{write};
  if (setjmp(write->error.jump)) return std::nullopt;
  jpeg_create_compress(&write->info);
  if (!compressAll(write, image.bytes(), image.width(), image.height(), quality)) return std::nullopt;
  try {
    return Data(write->out, write->out + write->outSize);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
