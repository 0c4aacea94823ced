/*
 * Builds the list of image formats the sequence export offers, picks the default one, derives and
 * checks the file-name template, and runs the export itself. The format list is made once from a
 * fixed table and keeps only the rows whose identifier the type registry knows.
 * exportImageSequence starts security-scoped access on the folder before anything else. Both of
 * its exits go through finish, which prints the failure or records the event and then stops that
 * access, so each start is paired with a stop.
 */
#include "export/image_sequence_model.h"

#include <functional>

#include "documents/telemetry.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/image_type.h"

namespace velto {

namespace {

namespace types = platform::types;

// Each row pairs a display name with a type identifier. The registry lookup gives an optional, and
// a row whose type is missing is dropped, so later rows move up by one.
std::vector<SequenceFormat> makeFormats() {
  const std::pair<const char*, const char*> rows[] = {
      {"VLI", types::kVeltoImage}, {"PNG", types::kPNG},   {"JPG", types::kJPEG}, {"HEIC", types::kHEIC},
      {"GIF", types::kGIF},        {"BMP", types::kBMP},   {"TIFF", types::kTIFF}, {"ICO", types::kICO},
      {"SVG", types::kSVG}};
  std::vector<SequenceFormat> formats;
  for (const auto& [name, identifier] : rows) {
    if (auto type = platform::TypeRegistry::shared().type(identifier)) formats.push_back({name, *type});
  }
  return formats;
}

// The shared end of every export: a set error is printed with its description, and otherwise the
// success event is recorded. Stopping the folder's access comes last in both branches and balances
// the start in exportImageSequence.
void finish(const std::filesystem::path& folder, const std::optional<platform::Error>& error) {
  if (error) {
    platform::log::out("Could not export image sequence: " + error->description);
  } else {
    Analytics::trackEvent("ExportImageSequence");
  }
  platform::SecurityScopedAccess::stop(folder);
}

}  // namespace

// The identifier is lowercased before hashing, so formats whose identifiers differ only in letter
// case hash alike.
std::size_t SequenceFormatHash::operator()(const SequenceFormat& format) const {
  std::string identifier = format.type.identifier;
  for (char& c : identifier) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t a = std::hash<std::string>{}(format.displayName);
  // The second hash is mixed with shifted copies of the first before the XOR, so equal name and
  // identifier hashes do not cancel to zero as a plain XOR would.
  return a ^ (std::hash<std::string>{}(identifier) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

const std::vector<SequenceFormat>& sequenceFormats() {
  // A function-local static, so the registry is queried only on the first call, and the language
  // runs this initialisation once even if several first calls happen at the same time.
  static const std::vector<SequenceFormat> formats = makeFormats();
  return formats;
}

// Scans for the row named "PNG". If the registry lacked the PNG type, it falls back to a static
// PNG format built here, so callers always get a reference that lives for the whole program.
const SequenceFormat& defaultSequenceFormat() {
  for (const SequenceFormat& format : sequenceFormats())
    if (format.displayName == "PNG") return format;
  static const SequenceFormat png{"PNG", platform::UTType{types::kPNG, {"png"}, {"image/png"}, {types::kImage}, "PNG image", false}};
  return png;
}

std::string defaultNameTemplate(const std::filesystem::path& originalURL) {
  // filename() is checked first, so an empty path or one ending in a separator yields no stem.
  // stem() drops only the last extension, so "/d/Walk.Cycle.vla" gives "Walk.Cycle" and the
  // template "Walk.Cycle %f".
  const std::string stem = originalURL.filename().empty() ? std::string() : originalURL.stem().string();
  return (stem.empty() ? std::string("Untitled") : stem) + " %f";
}

bool isNameTemplateValid(const std::string& nameTemplate) {
  // A template holding "%f" is never blank once trimmed, and a blank one holds no "%f": the one
  // test decides both rules.
  return nameTemplate.find("%f") != std::string::npos;
}

void exportImageSequence(std::shared_ptr<vl::AnimationDocumentModel> model, const std::filesystem::path& folder,
                         const std::string& nameTemplate, const SequenceFormat& format) {
  // Access starts before anything can fail, which is why the unsupported-type exit below still
  // goes through finish.
  platform::SecurityScopedAccess::start(folder);
  auto exporter = std::make_shared<vl::AnimationSequenceExporter>();
  auto imageType = vl::ImageType::withType(format.type);
  if (!imageType) {
    // Reported at once on the calling thread with the unsupported-type text. No file is written
    // and no event is recorded.
    finish(folder, platform::Error{"velto.export", 1, kUnsupportedImageTypeText, nullptr});
    return;
  }
  // The completion lambda holds a shared_ptr to the exporter, which keeps it alive after this
  // function returns. The main-queue block holds it again until finish has run. The folder is
  // captured by value because finish needs it to stop access.
  exporter->exportAnimationModel(std::move(model), folder, nameTemplate, *imageType,
                                 [exporter, folder](std::optional<platform::Error> error) mutable {
                                   platform::DispatchQueue::main()->async(
                                       [exporter, folder, error = std::move(error)] { finish(folder, error); });
                                 });
}

}  // namespace velto
