/*
 * Gzip-compresses a byte buffer in one zlib deflate pass into a single preallocated output buffer,
 * answering none and logging zlib's reason at ERROR on any failure. Once initialisation succeeds,
 * the stream is always ended before returning, on failure as on success.
 */
#include "pulse/http/compression.h"

#include <zlib.h>

#include <string>

#include "pulse/util/logger.h"

namespace tlm {

std::optional<platform::Data> Compression::compressData(const platform::Data& data) {
  if (data.empty()) return std::nullopt;
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  // Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer instead of a
  // zlib wrapper.
  int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    std::string reason;
    switch (status) {
      case Z_VERSION_ERROR: reason = "Version of zlib.h & libz library do not match!"; break;
      case Z_MEM_ERROR: reason = "Not enough memory."; break;
      case Z_STREAM_ERROR: reason = "Invalid parameter passed in to function."; break;
      default: reason = "Unknown error!"; break;
    }
    TLM_LOG_ERROR(kPulseLogTag, "Compression failed with error: " + reason);
    return std::nullopt;
  }
  // One buffer, never grown: output that does not fit ends in a buffer error.
  platform::Data out(static_cast<std::size_t>(static_cast<double>(data.size()) * 1.01 + 12));
  // Each pass points zlib at the unused tail of the buffer; Z_OK means progress was made but the
  // stream is not finished, so it loops.
  do {
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = deflate(&stream, Z_FINISH);
  } while (status == Z_OK);
  if (status != Z_STREAM_END) {
    const std::string reason = status == Z_STREAM_ERROR ? "Inconsistent stream state."
                               : status == Z_BUF_ERROR  ? "No progress is possible."
                                                        : "Unknown error!";
    TLM_LOG_ERROR(kPulseLogTag, "Deflate failed with error: " + reason);
    deflateEnd(&stream);
    return std::nullopt;
  }
  // Trims the buffer to the bytes zlib actually wrote.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace tlm
