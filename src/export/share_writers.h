#pragma once
// The items the export sheet and the palette grid hand to the share sheet: a writer holds what is
// to be written and the chosen format, and encodes it anew each time the share sheet asks for
// item() (on the share sheet's worker). An encoder that produces nothing gives empty data of the
// format's type, which the share sheet refuses with its error alert. The writers keep nothing
// between calls, send no events and do not check their input.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/export_list.h"
#include "ui/activity_item_provider.h"

namespace vl {
class CanvasDocumentModel;
class AnimationDocumentModel;
class Palette;
}  // namespace vl

namespace velto {

class CanvasWriter : public ui::ActivityItemProvider {
 public:
  CanvasWriter(std::shared_ptr<vl::CanvasDocumentModel> canvas, Export format);
  platform::Data item() override;
  std::string dataTypeIdentifier(const std::optional<std::string>& activityType) const override;
  const Export& format() const { return format_; }

 private:
  std::shared_ptr<vl::CanvasDocumentModel> canvas_;
  Export format_;
};

class AnimationWriter : public ui::ActivityItemProvider {
 public:
  AnimationWriter(std::shared_ptr<vl::AnimationDocumentModel> animation, Export format);
  platform::Data item() override;
  std::string dataTypeIdentifier(const std::optional<std::string>& activityType) const override;
  const Export& format() const { return format_; }

 private:
  std::shared_ptr<vl::AnimationDocumentModel> animation_;
  Export format_;
};

enum class PaletteWriterFormat { adobe, gimp, jasc, riff, velto };

// The case name ("adobe" … "velto"), which the palette grid reports as the event's "format".
std::string_view paletteWriterFormatName(PaletteWriterFormat format);
// "com.adobe.act", "com.gimp.palette", "com.riff.pal" (JASC and RIFF alike), "com.Velto.palette".
std::string_view paletteWriterTypeIdentifier(PaletteWriterFormat format);

class PaletteWriter : public ui::ActivityItemProvider {
 public:
  PaletteWriter(std::shared_ptr<vl::Palette> palette, PaletteWriterFormat format);
  platform::Data item() override;
  std::string dataTypeIdentifier(const std::optional<std::string>& activityType) const override;
  PaletteWriterFormat format() const { return format_; }

 private:
  std::shared_ptr<vl::Palette> palette_;
  PaletteWriterFormat format_;
};

// The identity a screen gives the provider it shares: a canvas or animation writer's export id, a
// palette writer's type identifier, else a hash of the provider's address as a signed decimal.
std::string providerId(const ui::ActivityItemProvider& provider);

}  // namespace velto
