#pragma once
// The image-sequence page's Qt-free half: the offered formats, the page's state, the template rule
// and the export itself (every non-skipped frame as a numbered file in a folder, through the
// drawing core's sequence exporter).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "platform/type_registry.h"

namespace vl {
class AnimationDocumentModel;
}

namespace velto {

struct SequenceFormat {
  std::string displayName;
  platform::UTType type;

  // The list identity: the type's identifier.
  const std::string& id() const { return type.identifier; }
  bool operator==(const SequenceFormat& other) const {
    return displayName == other.displayName && platform::TypeRegistry::equal(type.identifier, other.type.identifier);
  }
};

struct SequenceFormatHash {
  std::size_t operator()(const SequenceFormat& format) const;
};

// "VLI", "PNG", "JPG", "HEIC", "GIF", "BMP", "TIFF", "ICO", "SVG" (a type the registry lacks is
// left out). Built once.
const std::vector<SequenceFormat>& sequenceFormats();
// The "PNG" row.
const SequenceFormat& defaultSequenceFormat();

// The file name of `originalURL` without its last extension, then " %f"; "Untitled %f" without a
// file name.
std::string defaultNameTemplate(const std::filesystem::path& originalURL);
// Not blank (spaces and line breaks trimmed) and holding "%f".
bool isNameTemplateValid(const std::string& nameTemplate);

class ImageSequenceState : public platform::Observable {
 public:
  explicit ImageSequenceState(const std::filesystem::path& originalURL)
      : nameTemplate(*this, defaultNameTemplate(originalURL)) {}
  platform::Published<std::string> nameTemplate;
  platform::Published<SequenceFormat> selectedFormat{*this, defaultSequenceFormat()};
  platform::Published<bool> showFilePicker{*this, false};
};

// Starts writing the frames into `folder` (main thread; returns at once). The folder's
// security-scoped access is held until the exporter completes; then, on main, "ExportImageSequence"
// on success or the line "Could not export image sequence: <description>" on standard output.
// The export runs to its end whatever happens to the page.
void exportImageSequence(std::shared_ptr<vl::AnimationDocumentModel> model, const std::filesystem::path& folder,
                         const std::string& nameTemplate, const SequenceFormat& format);

inline constexpr const char* kUnsupportedImageTypeText = "The image type is not supported.";

}  // namespace velto
