/*
 * Keeps one process-wide answerer function that stands in for the pickers' dialogs, and builds
 * file-dialog name filters from type identifiers. setPickerAnswerer replaces the stored function,
 * and pickerAnswer and deliverPickerAnswer read it; deliverPickerAnswer defers the question to the
 * main thread and drops it if the controller has gone. nameFiltersForTypes asks the shared type
 * registry for each identifier's extensions. When an identifier has none, it gathers the
 * extensions of the known concrete types that conform to it.
 */
#include "ui/picker_answers.h"

#include <QStringList>

#include <set>

#include "platform/type_registry.h"
#include "ui/main_thread.h"
#include "ui/view_controller.h"

namespace ui {

namespace {

// A function-local static, made on first use; every accessor below reads and writes this one
// instance.
PickerAnswerer& answerer() {
  static PickerAnswerer instance;
  return instance;
}

// The registry offers lookups only; these are the types it is known to hold.
const char* const kKnownTypes[] = {
    platform::types::kPNG,           platform::types::kJPEG,          platform::types::kHEIC,
    platform::types::kGIF,           platform::types::kBMP,           platform::types::kTIFF,
    platform::types::kSVG,           platform::types::kICO,           platform::types::kPhotoshop,
    platform::types::kQuickTimeMovie, platform::types::kMPEG4,        platform::types::kPlainText,
    platform::types::kJSON,          platform::types::kVeltoImage,    platform::types::kVeltoAnimation,
    platform::types::kVeltoPalette,  platform::types::kVeltoBackground, platform::types::kGimpPalette,
    platform::types::kRiffPalette,   platform::types::kAdobeColorTable,
};

}  // namespace

void setPickerAnswerer(PickerAnswerer value) { answerer() = std::move(value); }

bool hasPickerAnswerer() { return static_cast<bool>(answerer()); }

std::optional<PickerAnswer> pickerAnswer(PickerKind kind) {
  if (!answerer()) return std::nullopt;
  return answerer()(kind);
}

void deliverPickerAnswer(ViewController& controller, PickerKind kind, std::function<void(const PickerAnswer&)> act) {
  if (!hasPickerAnswerer()) return;
  // Only a weak reference is captured, so a controller that is freed before the queued call runs
  // is skipped rather than touched.
  std::weak_ptr<ViewController> weak = controller.weak_from_this();
  runOnMain([weak, kind, act = std::move(act)] {
    auto alive = weak.lock();
    if (!alive) return;
    // The answerer is asked inside the queued call, so one removed or replaced in the meantime
    // decides; a nullopt answer means act is never called.
    if (auto answer = pickerAnswer(kind)) act(*answer);
  });
}

QStringList nameFiltersForTypes(const std::vector<std::string>& typeIdentifiers) {
  const platform::TypeRegistry& registry = platform::TypeRegistry::shared();
  QStringList filters;
  QStringList everyPattern;
  for (const std::string& identifier : typeIdentifiers) {
    auto type = registry.type(identifier);
    // A type missing from the registry, or one with no extensions of its own (an abstract type),
    // starts with an empty list and falls through to the conformance search.
    std::vector<std::string> extensions = type ? type->filenameExtensions : std::vector<std::string>{};
    if (extensions.empty()) {
      // seen lets an extension that several conforming types list appear once, in the order it was
      // first met.
      std::set<std::string> seen;
      for (const char* known : kKnownTypes) {
        if (!registry.conforms(known, identifier)) continue;
        if (auto member = registry.type(known)) {
          for (const std::string& extension : member->filenameExtensions) {
            if (seen.insert(extension).second) extensions.push_back(extension);
          }
        }
      }
    }
    // An identifier with no extensions even after the search gets no filter and adds nothing to
    // the combined pattern list.
    if (extensions.empty()) continue;
    QStringList patterns;
    for (const std::string& extension : extensions) patterns << "*." + QString::fromStdString(extension);
    for (const QString& pattern : patterns)
      if (!everyPattern.contains(pattern)) everyPattern << pattern;
    // The label falls back to the raw identifier when the type is unknown or has no description.
    const QString name = type && !type->description.empty() ? QString::fromStdString(type->description)
                                                            : QString::fromStdString(identifier);
    // A type described as "X" with extensions a and b gives "X (*.a *.b)".
    filters << QString("%1 (%2)").arg(name, patterns.join(' '));
  }
  // Several types: the first filter (the dialog's default) shows every allowed file together.
  if (filters.size() > 1) filters.prepend(QString("%1 (%2)").arg(QString::fromUtf8(kAllSupportedFilter), everyPattern.join(' ')));
  // With four usable types the result has five entries, the combined one first; one type gives a
  // single entry and no combined one; no usable type gives an empty list.
  return filters;
}

}  // namespace ui
