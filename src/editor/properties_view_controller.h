#pragma once
// The base of every tool property panel, and the rule by which panels turn typed text into whole
// numbers for the drawing core. GUI thread only.

#include <QString>

#include <cstdint>
#include <memory>

#include "tessellum/core/tools/tool.h"
#include "ui/view_controller.h"

namespace velto {

// One number field of a panel: whether typed text keeps only its digits, the value for absent,
// empty or unparsable text, the least value typed text gives, and what a value of 2147483647 or
// more becomes for the 32-bit core property. `showsReadBack`: field and stepper show the property
// read back from the tool (true) or the 64-bit value handed over (false).
struct NumberRow {
  bool filtersDigits = true;
  std::int64_t defaultValue = 1;
  std::int64_t minimum = 1;
  std::int32_t overflowValue = 1;
  bool showsReadBack = true;
};

// The characters of `text` that are decimal digits of any script, in order.
QString filterDigits(const QString& text);

// The value a field's text gives; null `text` means the field is gone.
std::int64_t typedValue(const QString* text, const NumberRow& row);

// The value handed to a 32-bit core property.
std::int32_t coreValue(std::int64_t value, const NumberRow& row);

class PropertiesViewController : public ui::ViewController {
  Q_OBJECT
 public:
  explicit PropertiesViewController(std::shared_ptr<vl::Tool> tool) : tool_(std::move(tool)) {}

  const std::shared_ptr<vl::Tool>& tool() const { return tool_; }
  // The name of the panel's layout, built in code by loadView().
  virtual QString nibName() const = 0;
  QString typeName() const override { return QStringLiteral("velto.") + nibName(); }

 private:
  const std::shared_ptr<vl::Tool> tool_;
};

}  // namespace velto
