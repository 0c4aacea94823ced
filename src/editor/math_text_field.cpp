/*
 * Evaluates the field's text as arithmetic. A recursive-descent Parser computes a double, and
 * evaluateArithmetic caps the input length, rejects non-finite results and truncates into int64.
 * MathTextField filters typing with a validator and, on Return, swaps the expression for its
 * result. The Parser's methods share one read position and one nesting counter.
 */
#include "editor/math_text_field.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <cmath>
#include <string>

#include "platform/log.h"
#include "platform/notification_center.h"

namespace velto {

namespace {

// Recursive descent over: expr = term {(+|-) term}; term = unary {(*|/) unary};
// unary = (+|-) unary | primary; primary = number | "(" expr ")".
class Parser {
 public:
  // text_ is a reference, so a Parser must not outlive the string it reads; evaluateArithmetic
  // uses it within one expression.
  explicit Parser(const QString& text) : text_(text) {}

  std::optional<double> parse() {
    auto value = expression();
    skipBlanks();
    // Text left over after a full expression fails the parse: "2 3" reads 2 and stops before 3.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool take(QChar c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<double> expression() {
    // Each expression and each unary adds a level, so one parenthesis pair costs two. The
    // innermost unary of n nested pairs sits at depth 2n + 2, which allows 31 pairs.
    if (++depth_ > MathTextField::kMaximumDepth) return std::nullopt;
    auto left = term();
    // Operators apply left to right, so "8-2-1" gives 5.
    while (left) {
      if (take('+')) {
        auto right = term();
        if (!right) return std::nullopt;
        *left += *right;
      } else if (take('-')) {
        auto right = term();
        if (!right) return std::nullopt;
        *left -= *right;
      } else {
        break;
      }
    }
    --depth_;
    return left;
  }
  std::optional<double> term() {
    auto left = unary();
    while (left) {
      if (take('*')) {
        auto right = unary();
        if (!right) return std::nullopt;
        *left *= *right;
      } else if (take('/')) {
        auto right = unary();
        if (!right) return std::nullopt;
        *left /= *right;
      } else {
        break;
      }
    }
    return left;
  }
  std::optional<double> unary() {
    if (++depth_ > MathTextField::kMaximumDepth) return std::nullopt;
    std::optional<double> value;
    // Signs stack: "--3" gives 3.
    if (take('-')) {
      value = unary();
      if (value) *value = -*value;
    } else if (take('+')) {
      value = unary();
    } else {
      value = primary();
    }
    --depth_;
    return value;
  }
  std::optional<double> primary() {
    if (take('(')) {
      auto value = expression();
      if (!value || !take(')')) return std::nullopt;
      return value;
    }
    skipBlanks();
    const qsizetype start = pos_;
    // At most one decimal point is read: "1.2.3" reads "1.2" and leaves the second point, which
    // fails the whole parse.
    bool point = false;
    while (pos_ < text_.size()) {
      const QChar c = text_[pos_];
      if (c >= '0' && c <= '9') {
        ++pos_;
      } else if (c == '.' && !point) {
        point = true;
        ++pos_;
      } else {
        break;
      }
    }
    const QString number = text_.mid(start, pos_ - start);
    if (number.isEmpty() || number == ".") return std::nullopt;
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
  }

  const QString& text_;
  qsizetype pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<std::int64_t> evaluateArithmetic(const QString& text) {
  // The length cap is checked before parsing, which bounds the parser's work.
  if (text.size() > MathTextField::kMaximumLength) return std::nullopt;
  auto value = Parser(text).parse();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Truncation goes toward zero: "7/2" gives 3 and "-7/2" gives -3.
  const double cut = std::trunc(*value);
  // 2^63 is the first double outside int64.
  if (cut >= 9223372036854775808.0 || cut < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(cut);
}

MathTextField::MathTextField(QWidget* parent) : ui::TextField(parent) {
  // Only what the arithmetic understands can be typed or pasted; every such text is acceptable, so
  // Return always reaches didEnd. It stays when a number keyboard is asked for.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(R"([0-9.+\-*/() \t]*)")), this));
  connect(this, &QLineEdit::returnPressed, this, &MathTextField::didEnd);
}

void MathTextField::didEnd() {
  auto value = evaluateArithmetic(text());
  // Text that does not evaluate is left as typed.
  if (!value) return;
  const QString result = QString::number(*value);
  // When the text, blanks aside, already is the result, nothing is rewritten or posted: " 16 "
  // stays as it is.
  if (text().trimmed() == result) return;
  platform::log::out("MathTextField: setting result: " + result.toStdString());
  setText(result);
  // setText emits no textEdited, so listeners learn of the rewrite through this notification.
  platform::NotificationCenter::defaultCenter().post(kTextDidChangeNotification, this);
}

}  // namespace velto
