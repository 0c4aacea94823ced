#pragma once
// A text field that works out simple arithmetic on Return: "2*8" becomes "16". Only decimal
// numbers, + - * /, parentheses and blanks are understood, and only they can be typed or pasted;
// text set otherwise that is none of them, a division by zero or a result outside 64 bits is left
// as it is. GUI thread only.

#include <QString>

#include <cstdint>
#include <optional>

#include "ui/controls.h"

namespace velto {

// The whole-number value of `text` as an arithmetic expression (evaluated in double, the fraction
// cut off), or none. Nesting is capped at 64 and the text at 256 characters.
std::optional<std::int64_t> evaluateArithmetic(const QString& text);

class MathTextField : public ui::TextField {
  Q_OBJECT
 public:
  static constexpr int kMaximumLength = 256;
  static constexpr int kMaximumDepth = 64;
  explicit MathTextField(QWidget* parent = nullptr);

  // What Return runs.
  void didEnd();
};

}  // namespace velto
