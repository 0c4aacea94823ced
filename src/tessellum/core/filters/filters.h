#pragma once
// vl::ImageFilter: the image filters of the editor's filter menu and filter panel, each with
// the input keys and attribute dictionaries the panel builds its sliders from.
//
// A filter object is the panel's: it is made, read and changed on the main thread. apply() is
// pure (it reads the filter's inputs and the image only) and runs on any thread, so a copy()
// may be handed to worker threads while the panel keeps changing the original.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist_value.h"
#include "tessellum/core/image.h"

namespace vl {

class ImageFilter {
 public:
  enum class Kind { ColorInvert, ColorControls, SepiaTone, Median, Pixellate, HueAdjust, ExposureAdjust };

  // Attribute dictionary keys and classes.
  static constexpr const char* kAttributeClass = "CIAttributeClass";
  static constexpr const char* kAttributeDefault = "CIAttributeDefault";
  static constexpr const char* kAttributeSliderMin = "CIAttributeSliderMin";
  static constexpr const char* kAttributeSliderMax = "CIAttributeSliderMax";
  static constexpr const char* kAttributeMin = "CIAttributeMin";
  static constexpr const char* kAttributeMax = "CIAttributeMax";
  static constexpr const char* kAttributeDisplayName = "CIAttributeDisplayName";
  static constexpr const char* kClassNumber = "NSNumber";
  static constexpr const char* kClassVector = "CIVector";
  static constexpr const char* kClassImage = "CIImage";
  static constexpr const char* kInputImageKey = "inputImage";

  // Each with its default inputs.
  static std::shared_ptr<ImageFilter> colorInvertFilter();
  static std::shared_ptr<ImageFilter> colorControlsFilter();
  static std::shared_ptr<ImageFilter> sepiaToneFilter();
  static std::shared_ptr<ImageFilter> medianFilter();
  static std::shared_ptr<ImageFilter> pixellateFilter();
  static std::shared_ptr<ImageFilter> hueAdjustFilter();
  static std::shared_ptr<ImageFilter> exposureAdjustFilter();

  Kind kind() const { return kind_; }
  // inputImage first, then the filter's own inputs in their published order.
  std::vector<std::string> inputKeys() const;
  // A dictionary, in input order, of key → attribute dictionary: class, display name, and for
  // numbers the default, slider range and range (equal to the slider range).
  platform::plist::Value attributes() const;
  // A real for a number, an array of two reals for a vector; none for the image (it is given to
  // apply) and for an unknown key.
  std::optional<platform::plist::Value> valueForKey(const std::string& key) const;
  // Numbers take an integer or a real (clamped to the range; NaN ignored); vectors an array of
  // two finite numbers. Unknown keys and values of the wrong kind are ignored.
  void setValue(const platform::plist::Value& value, const std::string& key);

  // A copy with the inputs as they are now.
  std::shared_ptr<ImageFilter> copy() const;

  // The filtered image, straight RGBA, each pixel's alpha kept. Large images are split by rows
  // over the global queue. Null when memory runs out. Any thread.
  std::shared_ptr<const Image> apply(const Image& image) const;
  // Filters rows [y0, y1) of `image` into the same rows of `out` (packed, image-sized). Pure;
  // any thread; bands of one image may run concurrently.
  void applyRows(const Image& image, std::int32_t y0, std::int32_t y1, std::uint8_t* out) const;

  struct Input {
    std::string key;
    const char* attributeClass;
    std::string displayName;
    // Numbers: value, default and range; vectors: vector and default.
    double value = 0, defaultValue = 0, min = 0, max = 0;
    double vector[2] = {0, 0}, defaultVector[2] = {0, 0};
  };
  ImageFilter(Kind kind, std::vector<Input> inputs) : kind_(kind), inputs_(std::move(inputs)) {}  // use the factories

 private:
  const Input* find(const std::string& key) const;
  double number(const char* key) const;

  Kind kind_;
  std::vector<Input> inputs_;
};

}  // namespace vl
