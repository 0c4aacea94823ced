/*
 * Implements the three share writers, each an ActivityItemProvider built with an empty placeholder
 * that encodes its held model in its chosen format again every time item() is called. The canvas
 * and animation writers call the codec for their export's type; the palette writer picks one of
 * five palette encoders by its format. Any encoder that returns no bytes becomes empty data, while
 * dataTypeIdentifier still reports the format's type, so a failure shows up only as an empty item.
 * providerId turns a provider into a string key: an export id, a palette type identifier, or a
 * hash of the provider's address.
 */
#include "export/share_writers.h"

#include <functional>

#include "tessellum/codecs/animation_writer.h"
#include "tessellum/codecs/image_type.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/palettes/palette_formats.h"
#include "tessellum/core/serializer.h"

namespace velto {

namespace {

// Turns an encoder's missing result into empty data, the writers' only failure signal.
platform::Data orEmpty(std::optional<platform::Data> bytes) { return bytes ? std::move(*bytes) : platform::Data(); }

}  // namespace

CanvasWriter::CanvasWriter(std::shared_ptr<vl::CanvasDocumentModel> canvas, Export format)
    : ActivityItemProvider(platform::Data()), canvas_(std::move(canvas)), format_(std::move(format)) {}

platform::Data CanvasWriter::item() {
  auto type = vl::ImageType::withType(format_.type);
  // An export type with no image type gives empty data instead of throwing.
  if (!type) return {};
  return orEmpty(vl::ImageWriter::dataForCanvas(*canvas_, 1, *type));
}

std::string CanvasWriter::dataTypeIdentifier(const std::optional<std::string>&) const {
  return format_.type.identifier;
}

AnimationWriter::AnimationWriter(std::shared_ptr<vl::AnimationDocumentModel> animation, Export format)
    : ActivityItemProvider(platform::Data()), animation_(std::move(animation)), format_(std::move(format)) {}

platform::Data AnimationWriter::item() {
  // The export's type goes straight to the animation codec, without the image-type lookup the
  // canvas writer makes.
  return orEmpty(vl::AnimationWriter::dataForAnimation(*animation_, 1, format_.type));
}

std::string AnimationWriter::dataTypeIdentifier(const std::optional<std::string>&) const {
  return format_.type.identifier;
}

std::string_view paletteWriterFormatName(PaletteWriterFormat format) {
  switch (format) {
    case PaletteWriterFormat::adobe: return "adobe";
    case PaletteWriterFormat::gimp: return "gimp";
    case PaletteWriterFormat::jasc: return "jasc";
    case PaletteWriterFormat::riff: return "riff";
    case PaletteWriterFormat::velto: return "velto";
  }
  // Reached only for a value outside the enum's cases, and gives an empty name.
  return "";
}

std::string_view paletteWriterTypeIdentifier(PaletteWriterFormat format) {
  switch (format) {
    case PaletteWriterFormat::adobe: return platform::types::kAdobeColorTable;
    case PaletteWriterFormat::gimp: return platform::types::kGimpPalette;
    // The jasc and riff cases share one identifier, so the two differ only in the bytes item()
    // writes.
    case PaletteWriterFormat::jasc:
    case PaletteWriterFormat::riff: return platform::types::kRiffPalette;
    case PaletteWriterFormat::velto: return platform::types::kVeltoPalette;
  }
  return "";
}

PaletteWriter::PaletteWriter(std::shared_ptr<vl::Palette> palette, PaletteWriterFormat format)
    : ActivityItemProvider(platform::Data()), palette_(std::move(palette)), format_(format) {}

platform::Data PaletteWriter::item() {
  switch (format_) {
    case PaletteWriterFormat::adobe: return orEmpty(vl::OSACTWriter().dataForPalette(*palette_));
    case PaletteWriterFormat::gimp: return orEmpty(vl::GPLWriter().dataForPalette(*palette_));
    case PaletteWriterFormat::jasc: return orEmpty(vl::OSJASCPALWriter().dataForPalette(*palette_));
    case PaletteWriterFormat::riff: return orEmpty(vl::OSPALWriter().dataForPalette(*palette_));
    // The velto case uses the archive serializer rather than a palette writer object.
    case PaletteWriterFormat::velto: return orEmpty(vl::NSerializer::archivedDataWithPalette(*palette_));
  }
  return {};
}

std::string PaletteWriter::dataTypeIdentifier(const std::optional<std::string>&) const {
  return std::string(paletteWriterTypeIdentifier(format_));
}

std::string providerId(const ui::ActivityItemProvider& provider) {
  if (const auto* canvas = dynamic_cast<const CanvasWriter*>(&provider)) return canvas->format().id();
  if (const auto* animation = dynamic_cast<const AnimationWriter*>(&provider)) return animation->format().id();
  // A palette's id is its type identifier, so jasc and riff writers over any palette get the same
  // id.
  if (const auto* palette = dynamic_cast<const PaletteWriter*>(&provider)) return palette->dataTypeIdentifier(std::nullopt);
  // For any other provider, its address is hashed and cast to signed, so the decimal may start
  // with a minus; the same object gives the same id while it lives at that address.
  const auto hash = static_cast<std::int64_t>(std::hash<const void*>{}(static_cast<const void*>(&provider)));
  return std::to_string(hash);
}

}  // namespace velto
