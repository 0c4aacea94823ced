/*
 * Turns a filter's published input descriptions, a property-list dictionary keyed by input name,
 * into slider rows, and formats a slider value as text. makeSliderStates walks the given input
 * keys in order and keeps only those whose description passes every check, so slider order follows
 * the keys, not the dictionary.
 */
#include "editor/filter_control_model.h"

#include <cstdio>

#include "tessellum/core/filters/filters.h"

namespace velto {

namespace {

using platform::plist::Value;

// Integer entries are widened to double, so an integer default or bound such as 2 reads as 2.0;
// callers check isNumber first.
double number(const Value& value) { return value.isInteger() ? double(value.integer()) : value.real(); }

}  // namespace

std::vector<SliderState> makeSliderStates(const std::vector<std::string>& inputKeys, const Value& attributes) {
  std::vector<SliderState> sliders;
  // Attributes that are not a dictionary yield an empty list rather than an error.
  if (!attributes.isDict()) return sliders;
  for (const auto& key : inputKeys) {
    if (key == vl::ImageFilter::kInputImageKey) continue;
    const Value* description = attributes.dict().find(key);
    if (description == nullptr || !description->isDict()) continue;
    const auto& entries = description->dict();
    const Value* kind = entries.find(vl::ImageFilter::kAttributeClass);
    if (kind == nullptr || !kind->isString() || kind->string() != vl::ImageFilter::kClassNumber) continue;
    const Value* fallback = entries.find(vl::ImageFilter::kAttributeDefault);
    const Value* min = entries.find(vl::ImageFilter::kAttributeSliderMin);
    const Value* max = entries.find(vl::ImageFilter::kAttributeSliderMax);
    const Value* name = entries.find(vl::ImageFilter::kAttributeDisplayName);
    if (fallback == nullptr || !fallback->isNumber() || min == nullptr || !min->isNumber() || max == nullptr ||
        !max->isNumber() || name == nullptr || !name->isString()) {
      continue;
    }
    // Example: default 2 (integer), minimum 0 (integer), maximum 10.0 gives {2.0, 0.0, 10.0}; a
    // minimum equal to the maximum passes the range check below.
    SliderState slider{number(*fallback), number(*min), number(*max), name->string(), key};
    // Not `min > max`: a NaN bound gives no usable range either.
    if (!(slider.min <= slider.max)) continue;
    sliders.push_back(std::move(slider));
  }
  return sliders;
}

std::string formatSliderValue(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace velto
