// Fuzz target: document file bytes of either type are read without fault, and whatever reads
// gives a thumbnail that fits its box (no empty side) and archives again.
#include <cstdint>
#include <cstdlib>

#include "documents/document_model.h"
#include "platform/type_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::Data bytes(data, data + size);
  for (const char* type : {platform::types::kVeltoImage, platform::types::kVeltoAnimation}) {
    auto model = velto::readDocumentModel(bytes, type, nullptr);
    if (!model) {
      if (velto::documentError(model.error()) != velto::DocumentError::cannotRead) std::abort();
      continue;
    }
    for (vl::Size box : {vl::Size{220, 220}, vl::Size{1, 1}, vl::Size{7, 300}}) {
      auto thumbnail = velto::documentThumbnail(box, *model);
      if (!thumbnail) continue;  // an animation without frames
      if (thumbnail->width() < 1 || thumbnail->height() < 1 || thumbnail->width() > box.width ||
          thumbnail->height() > box.height)
        std::abort();
    }
    if (!velto::archiveDocumentModel(*model)) std::abort();
  }
  return 0;
}
