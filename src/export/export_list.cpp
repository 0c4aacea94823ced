/*
 * Turns a document model into the export sheet's two lists. Fixed candidate tables give display
 * names and type identifiers in display order. formatExports keeps only the candidates the shared
 * type registry knows. buildExports picks the table by document kind and, for animations, adds the
 * sprite-sheet and image-sequence entries, which carry the model and a PNG type.
 */
#include "export/export_list.h"

#include <cstdint>
#include <sstream>

#include "tessellum/core/animation.h"
#include "tessellum/core/document_model.h"

namespace velto {

namespace {

namespace types = platform::types;

struct Candidate {
  const char* displayName;
  const char* identifier;
};

// The order here is the order of the entries in the list.
constexpr Candidate kImageExports[] = {
    {"vli", types::kVeltoImage}, {"png", types::kPNG}, {"jpg", types::kJPEG}, {"heic", types::kHEIC},
    {"gif", types::kGIF},        {"bmp", types::kBMP}, {"tiff", types::kTIFF}, {"svg", types::kSVG},
    {"ico", types::kICO},        {"psd", types::kPhotoshop},
};

constexpr Candidate kAnimationExports[] = {
    {"vla", types::kVeltoAnimation}, {"gif", types::kGIF},         {"png", types::kPNG},
    {"mov", types::kQuickTimeMovie}, {"mp4", types::kMPEG4},
};

template <std::size_t N>
std::vector<Export> formatExports(const Candidate (&candidates)[N]) {
  std::vector<Export> exports;
  const auto& registry = platform::TypeRegistry::shared();
  for (const Candidate& candidate : candidates) {
    auto type = registry.type(candidate.identifier);
    // A type the registry lacks gives no entry; the rest keep their table order.
    if (!type) continue;
    exports.push_back(Export{platform::Uuid::random(), candidate.displayName, std::move(*type), nullptr, std::nullopt});
  }
  return exports;
}

platform::UTType pngType() {
  if (auto type = platform::TypeRegistry::shared().type(types::kPNG)) return *type;
  // Fallback for when the registry lacks PNG, so special exports still carry the PNG identifier.
  return platform::UTType{types::kPNG, {"png"}, {"image/png"}, {types::kImage}, "PNG image", false};
}

std::string addressText(const void* address) {
  std::ostringstream text;
  // Decimal text of the address, so two live objects never share an id.
  text << reinterpret_cast<std::uintptr_t>(address);
  return text.str();
}

}  // namespace

ExportLists buildExports(const DocumentModel& model) {
  ExportLists lists;
  if (std::holds_alternative<std::shared_ptr<vl::CanvasDocumentModel>>(model)) {
    lists.exports = formatExports(kImageExports);
    return lists;
  }
  const auto& animationModel = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(model);
  lists.exports = formatExports(kAnimationExports);
  // A null model or a null animation counts as 0×0, which still offers the sprite sheet.
  const vl::Size last = animationModel && animationModel->animation() ? animationModel->animation()->lastFrameSize()
                                                                      : vl::Size{0, 0};
  // Both sides must be within the bound: 512×512 qualifies, while 513×10 and 10×513 do not.
  if (last.width <= kSpriteSheetMaxFrameSide && last.height <= kSpriteSheetMaxFrameSide) {
    lists.specialExports.push_back(
        Export{platform::Uuid::random(), "Sprite Sheet", pngType(), animationModel, SpecialExportType::spriteSheet});
  }
  // The image sequence is offered for every animation.
  lists.specialExports.push_back(
      Export{platform::Uuid::random(), "Image Sequence", pngType(), animationModel, SpecialExportType::imageSequence});
  return lists;
}

std::string animationId(const vl::Animation& animation) { return addressText(&animation); }
std::string animationModelId(const vl::AnimationDocumentModel& model) { return addressText(&model); }

}  // namespace velto
