#pragma once
// What the filter panel shows and reports, apart from its widgets: the sliders a filter's own
// published input descriptions give, the text of a slider's value, and the reports to the owner.
#include <memory>
#include <string>
#include <vector>

#include "platform/plist_value.h"

namespace vl {
class ImageFilter;
}

namespace velto {

// Reported by the panel: `live` after every input change (show a preview), `apply` when the user
// pressed Apply. Both carry the panel's filter, the owner's object changed in place.
struct FilterState {
  enum class Kind { live, apply };
  Kind kind;
  std::shared_ptr<vl::ImageFilter> filter;
};

// One slider, identified by its input key.
struct SliderState {
  double defaultValue = 0;
  double min = 0;
  double max = 0;
  std::string name;
  std::string key;

  bool operator==(const SliderState&) const = default;
};

// One slider per numeric input, in input order: the image input is skipped; the input's
// description must be a dictionary of class "NSNumber" with a numeric default, slider minimum and
// maximum and a text display name. An input whose slider minimum is above its maximum gets none
// (no slider range can hold it).
std::vector<SliderState> makeSliderStates(const std::vector<std::string>& inputKeys,
                                          const platform::plist::Value& attributes);

// Two decimals: 0.5 -> "0.50", -pi -> "-3.14".
std::string formatSliderValue(double value);

}  // namespace velto
