#pragma once
// Uniform type identifiers: the names file formats and pasteboard items go by ("public.png",
// "com.Velto.vlim"), with their extensions, MIME types and conformance ("public.png" is a
// "public.image"). Identifiers compare without regard to case.
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct UTType {
  std::string identifier;
  std::vector<std::string> filenameExtensions;  // lower case; the first is the preferred one
  std::vector<std::string> mimeTypes;           // the first is the preferred one
  std::vector<std::string> conformsTo;          // direct parents
  std::string description;
  bool hidesExtension = false;                  // names of such files are shown without it

  std::string preferredFilenameExtension() const {
    return filenameExtensions.empty() ? std::string() : filenameExtensions.front();
  }
  std::string preferredMIMEType() const { return mimeTypes.empty() ? std::string() : mimeTypes.front(); }
};

// The identifiers of the built-in types, for callers that name them in code.
namespace types {
inline constexpr const char* kItem = "public.item";
inline constexpr const char* kData = "public.data";
inline constexpr const char* kContent = "public.content";
inline constexpr const char* kFolder = "public.folder";
inline constexpr const char* kDirectory = "public.directory";
inline constexpr const char* kImage = "public.image";
inline constexpr const char* kPNG = "public.png";
inline constexpr const char* kJPEG = "public.jpeg";
inline constexpr const char* kHEIC = "public.heic";
inline constexpr const char* kGIF = "com.compuserve.gif";
inline constexpr const char* kBMP = "public.bmp";
inline constexpr const char* kTIFF = "public.tiff";
inline constexpr const char* kSVG = "public.svg-image";
inline constexpr const char* kICO = "public.ico";
inline constexpr const char* kPhotoshop = "com.adobe.photoshop-image";
inline constexpr const char* kMovie = "public.movie";
inline constexpr const char* kQuickTimeMovie = "public.quicktime-movie";
inline constexpr const char* kMPEG4 = "public.mpeg-4";
inline constexpr const char* kText = "public.text";
inline constexpr const char* kPlainText = "public.plain-text";
inline constexpr const char* kJSON = "public.json";
inline constexpr const char* kVeltoImage = "com.Velto.vlim";
inline constexpr const char* kVeltoAnimation = "com.Velto.vlan";
inline constexpr const char* kVeltoPalette = "com.Velto.palette";
inline constexpr const char* kVeltoBackground = "com.Velto.background";
inline constexpr const char* kGimpPalette = "com.gimp.palette";
inline constexpr const char* kRiffPalette = "com.riff.pal";
inline constexpr const char* kAdobeColorTable = "com.adobe.act";
}  // namespace types

// Thread-safe: lookups take a shared lock, declare/remove an exclusive one.
class TypeRegistry {
 public:
  // The process's registry, filled with the built-in table on first use.
  static TypeRegistry& shared();

  TypeRegistry();  // a registry holding the built-in table (tests may make their own)

  std::optional<UTType> type(std::string_view identifier) const;
  std::optional<UTType> typeForExtension(std::string_view extension) const;  // any case
  std::optional<UTType> typeForMIME(std::string_view mimeType) const;         // any case
  // Whether `identifier` is `parent` or reaches it through conformsTo (undeclared types conform
  // only to themselves).
  bool conforms(std::string_view identifier, std::string_view parent) const;
  static bool equal(std::string_view a, std::string_view b);

  // Adds or replaces a type (matched by identifier, any case).
  void declare(UTType type);
  void removeForTesting(std::string_view identifier);

 private:
  const UTType* find(std::string_view identifier) const;
  std::optional<UTType> findByTag(std::vector<std::string> UTType::*tags, std::string_view tag) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, UTType> types_;  // keyed by lower-cased identifier
};

}  // namespace platform
