#include "colors/hex_view_controller.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <optional>

#include "ui/symbol_image.h"
#include "ui/system_font.h"

namespace velto {

namespace {

// Three rows of six keys (the last row's delete key two wide): the whole keypad fits where the
// editor's number rows were, so nothing has to scroll.
constexpr int kColumns = 6;
constexpr int kKeyHeight = 28;
constexpr int kKeySpacing = 5;
constexpr int kLabelHeight = 26;

// A pair of hexadecimal digits, either case; none otherwise.
std::optional<int> pairValue(const QString& pair) {
  if (pair.size() != 2) return std::nullopt;
  int value = 0;
  for (QChar c : pair) {
    const int digit = QLatin1String(HexViewController::kDigits).indexOf(c.toUpper());
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// A click on the label selects its digits, as a click on a field's text would.
class SelectOnClick : public QObject {
 public:
  SelectOnClick(QLabel* label, std::function<void()> select) : QObject(label), select_(std::move(select)) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) select_();
    return false;
  }

 private:
  std::function<void()> select_;
};

}  // namespace

vl::Color HexViewController::colorFromDigits(const QString& digits) {
  auto channel = [&](int index, int fallback) {
    return static_cast<std::uint8_t>(pairValue(digits.mid(index * 2, 2)).value_or(fallback));
  };
  return vl::Color{channel(0, 0), channel(1, 0), channel(2, 0), channel(3, 255)};
}

void HexViewController::loadView() {
  auto* view = new QWidget();
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(20, 0, 20, 6);
  column->setSpacing(kKeySpacing);
  labelField_ = new QLabel(view);
  labelField_->setObjectName(QStringLiteral("labelField"));
  labelField_->setAlignment(Qt::AlignCenter);
  labelField_->setFont(ui::monospacedSystemFont(18));
  labelField_->setStyleSheet(QStringLiteral("color: white;"));
  labelField_->setFixedHeight(kLabelHeight);
  labelField_->setCursor(Qt::IBeamCursor);
  // Clicked like a field (which also keeps the press a click, not a touch for the scroll view).
  labelField_->setFocusPolicy(Qt::ClickFocus);
  new SelectOnClick(labelField_, [this] { selectAll(); });
  column->addWidget(labelField_, 0, Qt::AlignHCenter);
  auto* grid = new QGridLayout();
  grid->setSpacing(kKeySpacing);
  const QString titles = QString::fromLatin1(kDigits);
  for (int i = 0; i < titles.size(); ++i) {
    auto* key = new QToolButton(view);
    key->setText(titles.mid(i, 1));
    key->setFixedHeight(kKeyHeight);
    key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    key->setFocusPolicy(Qt::ClickFocus);  // an ordinary control: clicks stay clicks
    QObject::connect(key, &QToolButton::clicked, this, [this, key] { press(key); });
    grid->addWidget(key, i / kColumns, i % kColumns);
    keys_.push_back(key);
  }
  auto* erase = new QToolButton(view);
  erase->setObjectName(QStringLiteral("deleteKey"));
  erase->setIcon(ui::SymbolImage::icon(QStringLiteral("delete.backward")));
  erase->setToolTip(tr("Delete"));
  erase->setFixedHeight(kKeyHeight);
  erase->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  erase->setFocusPolicy(Qt::ClickFocus);
  QObject::connect(erase, &QToolButton::clicked, this, [this, erase] { deleteChar(erase); });
  const int last = static_cast<int>(titles.size());
  grid->addWidget(erase, last / kColumns, last % kColumns, 1, kColumns - last % kColumns);
  deleteKey_ = erase;
  column->addLayout(grid);
  column->addStretch(1);
  setView(view);
}

void HexViewController::pressDigit(QChar digit) {
  const QChar upper = digit.toUpper();
  for (QAbstractButton* key : keys_) {
    if (key->text() == QString(upper)) {
      key->click();
      return;
    }
  }
}

void HexViewController::viewDidLoad() {
  setHexColor(hexColor_);
  setSelected(selected_);
}

void HexViewController::setHexColor(QString text) {
  hexColor_ = std::move(text);
  if (labelField_) labelField_->setText(QStringLiteral("#") + hexColor_);
}

void HexViewController::setSelected(bool selected) {
  selected_ = selected && !hexColor_.isEmpty();
  if (labelField_ == nullptr) return;
  // The selection looks like a text field's: the digits on the highlight colour.
  labelField_->setStyleSheet(selected_ ? QStringLiteral("color: white; background: %1; border-radius: 4px; padding: 0 4px;")
                                             .arg(labelField_->palette().color(QPalette::Highlight).name())
                                       : QStringLiteral("color: white; padding: 0 4px;"));
}

void HexViewController::selectAll() { setSelected(true); }

QString HexViewController::digitsOf(vl::Color color) {
  return QStringLiteral("%1%2%3%4")
      .arg(color.r, 2, 16, QLatin1Char('0'))
      .arg(color.g, 2, 16, QLatin1Char('0'))
      .arg(color.b, 2, 16, QLatin1Char('0'))
      .arg(color.a, 2, 16, QLatin1Char('0'))
      .toUpper();
}

void HexViewController::setColor(vl::Color color) {
  color_ = color;
  setHexColor(digitsOf(color));
  setSelected(true);
}

std::optional<vl::Color> HexViewController::opaqueColorFromDigits(const QString& digits) {
  if (digits.size() != 6) return std::nullopt;
  for (int pair = 0; pair < 3; ++pair) {
    if (!pairValue(digits.mid(pair * 2, 2))) return std::nullopt;
  }
  return colorFromDigits(digits + QStringLiteral("FF"));
}

bool HexViewController::finishEntry() {
  if (!isTyping() || hexColor_.isEmpty()) {
    setColor(color_);
    return true;
  }
  if (hexColor_.size() == 8) return true;  // taken at the eighth digit
  const std::optional<vl::Color> typed = opaqueColorFromDigits(hexColor_);
  if (!typed) return false;
  // Taken as the sixth was typed, unless the delegate chose another colour then.
  const bool taken = *typed == color_;
  // The delegate shows the colour taken through setColor; without one the keypad shows it itself.
  setColor(*typed);
  if (auto delegate = delegate_.lock(); delegate && !taken) delegate->hexViewControllerDidChangeColor(*typed);
  return true;
}

void HexViewController::cancelEntry() { setColor(color_); }

void HexViewController::press(QAbstractButton* sender) {
  if (selected_) {
    setHexColor(QString());
    setSelected(false);
  }
  if (hexColor_.size() >= 8) return;
  setHexColor(hexColor_ + (sender ? sender->text() : QString()));
  if (hexColor_.size() == 8) {
    if (auto delegate = delegate_.lock()) delegate->hexViewControllerDidChangeColor(colorFromDigits(hexColor_));
    return;
  }
  const std::optional<vl::Color> opaque = opaqueColorFromDigits(hexColor_);
  if (!opaque) return;
  // Six digits are the opaque colour at once, as eight are: what is drawn next uses it. The
  // delegate shows it through setColor (all eight digits, selected); the keypad goes on from the
  // six typed, so that two more give the opacity.
  const QString typed = hexColor_;
  color_ = *opaque;
  if (auto delegate = delegate_.lock()) delegate->hexViewControllerDidChangeColor(*opaque);
  if (color_ != *opaque) return;  // the delegate took another colour
  setHexColor(typed);
  setSelected(false);
}

void HexViewController::deleteChar(QObject*) {
  if (selected_) {
    setHexColor(QString());
    setSelected(false);
    return;
  }
  if (hexColor_.isEmpty()) return;
  setHexColor(hexColor_.left(hexColor_.size() - 1));
}

}  // namespace velto
