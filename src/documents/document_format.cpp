/*
 * Maps the two document formats to their extension and type identifier, and sorts paths into
 * formats by their last extension alone, compared after ASCII lower-casing.
 */
#include "documents/document_format.h"

#include "platform/type_registry.h"

namespace velto {

namespace {

constexpr const char* kImageExtension = "vli";
constexpr const char* kAnimationExtension = "vla";

// Only 'A' to 'Z' change, so bytes outside ASCII stay as they are and the result never depends on
// the locale.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// path::extension takes only the last part after a dot: "a.vli.png" gives "png", and "vli" or "x/"
// give an empty string.
std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  for (char& c : extension) c = asciiLower(c);
  return extension;
}

}  // namespace

std::string documentExtension(DocumentFormat format) {
  return format == DocumentFormat::image ? kImageExtension : kAnimationExtension;
}

std::string documentTypeIdentifier(DocumentFormat format) {
  return format == DocumentFormat::image ? platform::types::kVeltoImage : platform::types::kVeltoAnimation;
}

bool isDocumentFile(const std::filesystem::path& path) {
  const std::string extension = lowerExtension(path);
  return extension == kImageExtension || extension == kAnimationExtension;
}

DocumentFormat documentFormatOf(const std::filesystem::path& path) {
  return lowerExtension(path) == kImageExtension ? DocumentFormat::image : DocumentFormat::animation;
}

}  // namespace velto
