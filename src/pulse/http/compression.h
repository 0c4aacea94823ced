#pragma once
// Gzip compression of request bodies. Any thread.
#include <optional>

#include "platform/data.h"

namespace tlm {

class Compression {
 public:
  // Gzip bytes of `data`; none for empty input or when zlib fails (logged at ERROR).
  static std::optional<platform::Data> compressData(const platform::Data& data);
};

}  // namespace tlm
