#include "colors/palette_import.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/palettes/palette_formats.h"
#include "tessellum/core/serializer.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

// Native archives are bounded by their colour count; this leaves room for the largest and their
// older JSON form.
constexpr std::size_t kMaxPaletteReadBytes = std::size_t{16} << 20;
constexpr const char* kPALReadFailure = "Could not read the PAL file: ";
constexpr const char* kNotUTF8 = "The file is not UTF-8 text.";
constexpr std::string_view kJASCMagic = "JASC-PAL";

std::string lowercasedExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

platform::Result<platform::Data> readBytes(const fs::path& path) {
  return platform::FileManager::defaultManager().readFile(path, kMaxPaletteReadBytes);
}

enum class Reader { none, gpl, act, jasc, riff };

// A "pal" file is JASC-PAL text when it reads as UTF-8 starting with the magic; anything else
// (unreadable or not text) goes to the RIFF reader, the unreadable after one line.
Reader palReader(const fs::path& path) {
  auto bytes = readBytes(path);
  if (!bytes) {
    platform::log::out(kPALReadFailure + bytes.error().description);
    return Reader::riff;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!platform::isValidUTF8(text)) {
    platform::log::out(std::string(kPALReadFailure) + kNotUTF8);
    return Reader::riff;
  }
  return text.starts_with(kJASCMagic) ? Reader::jasc : Reader::riff;
}

std::shared_ptr<vl::Palette> readWith(Reader reader, const platform::Data& bytes) {
  switch (reader) {
    case Reader::gpl: return vl::GPLReader().paletteWithData(bytes);
    case Reader::act: return vl::OSACTReader().paletteWithData(bytes);
    case Reader::jasc: return vl::OSJASCPALReader().paletteWithData(bytes);
    case Reader::riff: return vl::OSPALReader().paletteWithData(bytes);
    case Reader::none: break;
  }
  return nullptr;
}

}  // namespace

bool isPaletteFile(const fs::path& path) {
  const std::string extension = lowercasedExtension(path);
  for (const char* known : {"gpl", "act", "pal", "vlpalette"}) {
    if (extension == known) return true;
  }
  return false;
}

std::shared_ptr<vl::Palette> importPalette(const fs::path& path) {
  const std::string extension = lowercasedExtension(path);
  Reader reader = Reader::none;
  if (extension == "pal") reader = palReader(path);
  else if (extension == "gpl") reader = Reader::gpl;
  else if (extension == "act") reader = Reader::act;

  std::shared_ptr<vl::Palette> palette;
  if (reader != Reader::none) {
    if (auto bytes = readBytes(path)) palette = readWith(reader, *bytes);
  }
  if (!palette) {
    // The native archive, also for every foreign file its reader did not take.
    auto bytes = readBytes(path);
    if (!bytes) return nullptr;
    palette = vl::NSerializer::unarchivePaletteFromData(*bytes, true);
    if (!palette) return nullptr;
  }
  if (palette->name().empty()) palette->setName(path.stem().string());
  palette->setIsSystemPalette(false);
  return palette;
}

}  // namespace velto
