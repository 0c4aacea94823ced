/*
 * Checks which input descriptions become sliders and in what order, both on hand-built attribute
 * dictionaries and on the core filters' own published inputs, and checks the two-decimal value
 * text.
 */
#include "editor/filter_control_model.h"

#include <gtest/gtest.h>

#include <numbers>

#include "tessellum/core/filters/filters.h"

namespace velto {
namespace {

using platform::plist::Dict;
using platform::plist::Value;

// Builds a description complete in every field; a null name leaves out only the display name, so
// one input can fail on that alone.
Dict number(const char* name, Value fallback, Value min, Value max) {
  Dict d;
  d.set("CIAttributeClass", "NSNumber");
  if (name != nullptr) d.set("CIAttributeDisplayName", name);
  d.set("CIAttributeDefault", std::move(fallback));
  d.set("CIAttributeSliderMin", std::move(min));
  d.set("CIAttributeSliderMax", std::move(max));
  return d;
}

// Complete in every field but its class, so only the class check can reject it.
Dict ofClass(const char* attributeClass) {
  Dict d = number("Thing", 1.0, 0.0, 2.0);
  d.set("CIAttributeClass", attributeClass);
  return d;
}

TEST(FilterSliderStates, OnlyCompleteNumericInputsInInputOrder) {
  Dict attributes;
  Dict image;
  image.set("CIAttributeClass", "CIImage");
  attributes.set("inputImage", image);
  attributes.set("inputCenter", ofClass("CIVector"));
  attributes.set("inputColor", ofClass("CIColor"));
  attributes.set("inputNoName", number(nullptr, 1.0, 0.0, 2.0));
  // Minimum 5 above maximum 2, so no slider.
  attributes.set("inputUpsideDown", number("Upside Down", 1.0, 5.0, 2.0));
  attributes.set("inputTextDefault", number("Text Default", "1", 0.0, 2.0));
  attributes.set("inputNotADict", 3.0);
  attributes.set("inputB", number("B", std::int64_t(2), std::int64_t(0), 10.0));
  attributes.set("inputA", number("A", 0.5, -1.0, 1.0));
  attributes.set("inputFlat", number("Flat", 3.0, 3.0, 3.0));

  // inputMissing has no entry at all; only inputB, inputA and inputFlat pass every check, and they
  // come out in key order, B before A, with inputB's integer default and minimum read as doubles.
  const std::vector<std::string> keys = {"inputImage", "inputCenter", "inputColor",  "inputNoName",
                                         "inputUpsideDown", "inputTextDefault", "inputNotADict", "inputMissing",
                                         "inputB", "inputA", "inputFlat"};
  const std::vector<SliderState> expected = {
      {2.0, 0.0, 10.0, "B", "inputB"}, {0.5, -1.0, 1.0, "A", "inputA"}, {3.0, 3.0, 3.0, "Flat", "inputFlat"}};
  EXPECT_EQ(makeSliderStates(keys, Value(attributes)), expected);

  // Image alone, image and a vector: no sliders. Attributes that are no dictionary: none.
  EXPECT_TRUE(makeSliderStates({"inputImage"}, Value(attributes)).empty());
  EXPECT_TRUE(makeSliderStates({"inputImage", "inputCenter"}, Value(attributes)).empty());
  // A string in place of the attributes dictionary.
  EXPECT_TRUE(makeSliderStates(keys, Value("attributes")).empty());
}

TEST(FilterSliderStates, TheCoreFiltersPublishedInputs) {
  auto pixellate = vl::ImageFilter::pixellateFilter();
  // Pixellate gives a single slider, Scale, defaulting to 8 over 1 to 100.
  EXPECT_EQ(makeSliderStates(pixellate->inputKeys(), pixellate->attributes()),
            (std::vector<SliderState>{{8.0, 1.0, 100.0, "Scale", "inputScale"}}));
  auto controls = vl::ImageFilter::colorControlsFilter();
  std::vector<std::string> names;
  for (const auto& s : makeSliderStates(controls->inputKeys(), controls->attributes())) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Saturation", "Brightness", "Contrast"}));
}

TEST(FilterSliderStates, ValueTextHasTwoDecimals) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.50"}, {-std::numbers::pi, "-3.14"}, {8.0, "8.00"}, {0.0, "0.00"}, {99.999, "100.00"}, {-0.001, "-0.00"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(formatSliderValue(value), text) << value;
}

}  // namespace
}  // namespace velto
