/*
 * Holds the uniform type table: the identifiers, extensions, MIME types and parents of file
 * formats, kept in a map keyed by lower-cased identifier and guarded by a shared mutex. Lookups by
 * identifier, extension or MIME type lower-case their input and return copies made under the lock.
 * Conformance walks the declared parents breadth first up to a fixed depth. The constructor fills
 * the table from the built-in list through declare, which also lower-cases each extension.
 */
#include "platform/type_registry.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Guards conformance walks against a cycle someone declared.
constexpr int kMaxConformanceDepth = 32;

// Lowers ASCII letters only; any other byte, including bytes of UTF-8 sequences, is kept, so the
// length never changes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Field order: identifier, extensions, MIME types, parents, description, hidesExtension; only the
// two Velto image and animation types hide their extension.
std::vector<UTType> builtInTypes() {
  using namespace types;
  return {
      {kItem, {}, {}, {}, "item", false},
      {kData, {}, {"application/octet-stream"}, {kItem}, "data", false},
      {kContent, {}, {}, {kItem}, "content", false},
      {kDirectory, {}, {}, {kItem}, "directory", false},
      {kFolder, {}, {}, {kDirectory}, "folder", false},
      {kImage, {}, {}, {kData, kContent}, "image", false},
      {kPNG, {"png"}, {"image/png"}, {kImage}, "PNG image", false},
      {kJPEG, {"jpeg", "jpg"}, {"image/jpeg"}, {kImage}, "JPEG image", false},
      {kHEIC, {"heic"}, {"image/heic"}, {kImage}, "HEIF image", false},
      {kGIF, {"gif"}, {"image/gif"}, {kImage}, "GIF image", false},
      {kBMP, {"bmp"}, {"image/bmp"}, {kImage}, "Windows bitmap image", false},
      {kTIFF, {"tiff", "tif"}, {"image/tiff"}, {kImage}, "TIFF image", false},
      {kSVG, {"svg"}, {"image/svg+xml"}, {kImage}, "SVG image", false},
      {kICO, {"ico"}, {"image/x-icon"}, {kImage}, "Windows icon image", false},
      {kPhotoshop, {"psd"}, {"image/vnd.adobe.photoshop"}, {kImage}, "Photoshop image", false},
      {kMovie, {}, {}, {kData, kContent}, "movie", false},
      {kQuickTimeMovie, {"mov"}, {"video/quicktime"}, {kMovie}, "QuickTime movie", false},
      {kMPEG4, {"mp4"}, {"video/mp4"}, {kMovie}, "MPEG-4 movie", false},
      {kText, {}, {}, {kData, kContent}, "text", false},
      {kPlainText, {"txt"}, {"text/plain"}, {kText}, "plain text", false},
      {kJSON, {"json"}, {"application/json"}, {kText}, "JSON", false},
      {kVeltoImage, {"vli"}, {}, {kData, kContent}, "Velto image", true},
      {kVeltoAnimation, {"vla"}, {}, {kData, kContent}, "Velto animation", true},
      {kVeltoPalette, {"vlpalette"}, {}, {kData, kContent}, "Velto palette", false},
      {kVeltoBackground, {"vlbgnd"}, {}, {kData, kContent}, "Velto background", false},
      {kGimpPalette, {"gpl"}, {}, {kPlainText}, "GIMP palette", false},
      {kRiffPalette, {"pal"}, {}, {kData, kContent}, "RIFF palette", false},
      {kAdobeColorTable, {"act"}, {}, {kData, kContent}, "Adobe color table", false},
  };
}

}  // namespace

TypeRegistry& TypeRegistry::shared() {
  // A function-local static, so the first call builds it once even when several threads ask at the
  // same time.
  static TypeRegistry registry;
  return registry;
}

TypeRegistry::TypeRegistry() {
  // declare lower-cases the extensions, so tables typed in any case still match.
  for (auto& type : builtInTypes()) declare(std::move(type));
}

// Caller holds mutex_; the key is lowered to match how declare stores it.
const UTType* TypeRegistry::find(std::string_view identifier) const {
  auto it = types_.find(lower(identifier));
  return it == types_.end() ? nullptr : &it->second;
}

std::optional<UTType> TypeRegistry::type(std::string_view identifier) const {
  std::shared_lock lock(mutex_);
  // A copy is returned, so the caller keeps a valid type after the lock is released.
  if (const UTType* found = find(identifier)) return *found;
  return std::nullopt;
}

std::optional<UTType> TypeRegistry::findByTag(std::vector<std::string> UTType::*tags, std::string_view tag) const {
  const std::string wanted = lower(tag);
  // An empty tag matches nothing rather than any type with an empty entry.
  if (wanted.empty()) return std::nullopt;
  std::shared_lock lock(mutex_);
  // Prefer a type for which the tag is the preferred one ("jpg" and "jpeg" both find
  // public.jpeg, but a type listing a tag as an alternative does not shadow one preferring it).
  const UTType* alternative = nullptr;
  // Map order is unspecified, so when several types list the same tag first, or only as an
  // alternative, which one is returned is not fixed.
  for (const auto& [key, type] : types_) {
    const auto& list = type.*tags;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // MIME types are stored as declared, so each entry is lowered here too.
      if (lower(list[i]) != wanted) continue;
      // "jpeg" is entry 0 of public.jpeg and returns at once; "jpg" is entry 1, so it is kept as
      // an alternative.
      if (i == 0) return type;
      if (!alternative) alternative = &type;
    }
  }
  if (alternative) return *alternative;
  return std::nullopt;
}

std::optional<UTType> TypeRegistry::typeForExtension(std::string_view extension) const {
  return findByTag(&UTType::filenameExtensions, extension);
}

std::optional<UTType> TypeRegistry::typeForMIME(std::string_view mimeType) const {
  return findByTag(&UTType::mimeTypes, mimeType);
}

bool TypeRegistry::conforms(std::string_view identifier, std::string_view parent) const {
  // Checked before locking, so a type conforms to itself even when it is undeclared.
  if (equal(identifier, parent)) return true;
  std::shared_lock lock(mutex_);
  // Breadth-first over the declared parents, bounded so a declared cycle cannot loop forever.
  std::vector<std::string> frontier{std::string(identifier)};
  // public.png reaches public.image at depth 0, public.data and public.content at depth 1, then
  // public.item; a shared parent may enter the frontier more than once.
  for (int depth = 0; depth < kMaxConformanceDepth && !frontier.empty(); ++depth) {
    std::vector<std::string> next;
    for (const auto& id : frontier) {
      const UTType* type = find(id);
      // An undeclared parent has no parents of its own and ends that branch.
      if (!type) continue;
      for (const auto& up : type->conformsTo) {
        if (equal(up, parent)) return true;
        next.push_back(up);
      }
    }
    frontier = std::move(next);
  }
  return false;
}

bool TypeRegistry::equal(std::string_view a, std::string_view b) {
  // Lowering keeps the length, so unequal sizes are answered without making copies.
  return a.size() == b.size() && lower(a) == lower(b);
}

void TypeRegistry::declare(UTType type) {
  // Done before taking the lock, since it touches only the caller's argument.
  for (auto& ext : type.filenameExtensions) ext = lower(ext);
  std::unique_lock lock(mutex_);
  std::string key = lower(type.identifier);
  // Replaces an existing type with the same identifier in any case.
  types_.insert_or_assign(std::move(key), std::move(type));
}

void TypeRegistry::removeForTesting(std::string_view identifier) {
  std::unique_lock lock(mutex_);
  // Erasing an identifier that is not there does nothing.
  types_.erase(lower(identifier));
}

}  // namespace platform
