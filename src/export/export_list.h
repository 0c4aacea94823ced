#pragma once
// The choices the export sheet offers for one open document: the format exports (the whole
// document in one file type, handed to a share writer) and, for animations, the special exports
// that open a page of their own (sprite sheet, image sequence).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_model.h"
#include "platform/type_registry.h"
#include "platform/uuid.h"

namespace vl {
class Animation;
class AnimationDocumentModel;
}  // namespace vl

namespace velto {

enum class SpecialExportType { spriteSheet, imageSequence };

// One choice. No equality of its own: tiles and writers tell entries apart by id().
struct Export {
  platform::Uuid uuid;
  std::string displayName;
  platform::UTType type;
  std::shared_ptr<vl::AnimationDocumentModel> animationModel;  // special exports only
  std::optional<SpecialExportType> specialExportType;           // special exports only

  // The uuid's canonical (upper-case) text.
  std::string id() const { return uuid.string(); }
};

struct ExportLists {
  std::vector<Export> exports;
  std::vector<Export> specialExports;
};

// The largest last frame (each side) that still offers the sprite sheet.
inline constexpr std::int32_t kSpriteSheetMaxFrameSide = 512;

// Both lists for the document, every entry new with a fresh uuid. Types come from the shared type
// registry; the native document types and the Photoshop type give no entry when it lacks them.
// Main thread (reads the animation's last frame).
ExportLists buildExports(const DocumentModel& model);

// The identity of an animation or an animation document: the object's address.
std::string animationId(const vl::Animation& animation);
std::string animationModelId(const vl::AnimationDocumentModel& model);

}  // namespace velto
