#include "ui/alert_controller.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QValidator>
#include <QVariant>

#include <algorithm>

#include "ui/system_color.h"
#include "ui/system_font.h"
#include "ui/wrapping_label.h"

namespace ui {

namespace {
constexpr const char* kDarkKeyboardProperty = "velto.keyboardAppearanceDark";
constexpr int kButtonHeight = 44;  // pixels
constexpr int kMinimumWidth = 270;  // pixels, also of action sheets shown as popovers
constexpr int kTitleFontSize = 17;
constexpr int kMessageFontSize = 13;
constexpr int kSideMargin = 16;     // pixels left and right of the texts
constexpr int kTextBottomGap = 8;   // pixels between the texts (or fields) and the actions
constexpr int kButtonTitleMargin = 8;  // pixels at least on each side of an action's title
constexpr int kMessageMinimumLines = 2;  // what a message held short by the window keeps in view

// The message: as high as its wrapped lines at the width it has, so the alert grows with it. When
// the window holds the alert lower than that, the message is what gives way: it keeps a couple of
// lines in view and scrolls the rest. Its height is a plain size hint (not a height-for-width),
// because a box layout never shrinks a height-for-width item below its natural height.
class MessageArea : public QScrollArea {
 public:
  explicit MessageArea(QLabel* label) : label_(label) {
    setObjectName("alertMessageArea");
    // Read, never typed in: the alert's first field (or nothing) keeps the keyboard.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWidget(label);
    // On the alert's own ground (a scroll area fills its content by default).
    setAutoFillBackground(false);
    label->setAutoFillBackground(false);
  }
  QSize sizeHint() const override { return {width_, label_->heightForWidth(width_)}; }
  QSize minimumSizeHint() const override {
    return {0, std::min(sizeHint().height(), kMessageMinimumLines * label_->fontMetrics().lineSpacing())};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // The text's width once the alert is placed (an action sheet is wider than an alert).
    const int width = event->size().width();
    if (width > 0 && width != width_) {
      width_ = width;
      updateGeometry();
    }
  }

 private:
  QLabel* label_;
  int width_ = kMinimumWidth - 2 * kSideMargin;
};

}  // namespace

void AlertAction::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (button_ != nullptr) button_->setEnabled(enabled);
}

namespace {

// What a number keyboard can type: digits, the decimal pad's point too, and the separators the
// field's locale writes numbers with (a field may show 1,024). Every text it lets through is
// acceptable, so Return and the end of editing are never held back.
class NumberKeysValidator : public QValidator {
 public:
  NumberKeysValidator(bool decimals, QLineEdit* field) : QValidator(field), field_(field), decimals_(decimals) {}

  State validate(QString& text, int& position) const override {
    (void)position;
    const QLocale locale = field_ != nullptr ? field_->locale() : QLocale();
    const QString group = locale.groupSeparator();
    const QString point = locale.decimalPoint();
    for (const QChar c : text) {
      if (c >= u'0' && c <= u'9') continue;
      if (group.contains(c)) continue;
      if (decimals_ && (c == u'.' || point.contains(c))) continue;
      return Invalid;
    }
    return Acceptable;
  }

 private:
  QPointer<QLineEdit> field_;
  bool decimals_;
};

}  // namespace

void setKeyboardType(QLineEdit& field, KeyboardType type) {
  // A field with a validator of its own (an arithmetic field) keeps it; one this set is replaced.
  const QValidator* current = field.validator();
  if (current == nullptr || dynamic_cast<const NumberKeysValidator*>(current) != nullptr) {
    QValidator* keys = nullptr;
    if (type == KeyboardType::numberPad || type == KeyboardType::decimalPad) {
      keys = new NumberKeysValidator(type == KeyboardType::decimalPad, &field);
    }
    field.setValidator(keys);
    delete current;
  }
  Qt::InputMethodHints hints = Qt::ImhNone;
  switch (type) {
    case KeyboardType::standard: break;
    case KeyboardType::numberPad: hints = Qt::ImhDigitsOnly; break;
    case KeyboardType::decimalPad: hints = Qt::ImhFormattedNumbersOnly; break;
    case KeyboardType::emailAddress: hints = Qt::ImhEmailCharactersOnly; break;
    case KeyboardType::url: hints = Qt::ImhUrlCharactersOnly; break;
    case KeyboardType::asciiCapable: hints = Qt::ImhLatinOnly; break;
    case KeyboardType::numbersAndPunctuation: hints = Qt::ImhPreferNumbers; break;
  }
  field.setInputMethodHints(hints);
}

void setKeyboardAppearanceDark(QLineEdit& field, bool dark) {
  field.setProperty(kDarkKeyboardProperty, dark);
}

bool keyboardAppearanceDark(const QLineEdit& field) {
  return field.property(kDarkKeyboardProperty).toBool();
}

std::shared_ptr<AlertController> AlertController::create(const QString& title, const QString& message,
                                                         AlertStyle style) {
  return std::make_shared<AlertController>(title, message, style);
}

AlertController::AlertController(QString title, QString message, AlertStyle style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {
  setModalPresentationStyle(style == AlertStyle::alert ? ModalPresentationStyle::alert
                                                       : ModalPresentationStyle::actionSheet);
}

ModalPresentationStyle AlertController::effectivePresentationStyle() const {
  if (style_ == AlertStyle::alert) return ModalPresentationStyle::alert;
  return const_cast<AlertController*>(this)->popoverPresentation().hasAnchor()
             ? ModalPresentationStyle::popover
             : ModalPresentationStyle::actionSheet;
}

std::shared_ptr<AlertAction> AlertController::addAction(const QString& title, AlertActionStyle style,
                                                        AlertAction::Handler handler) {
  auto action = std::make_shared<AlertAction>(title, style, std::move(handler));
  actions_.push_back(action);
  if (isViewLoaded()) rebuildButtons();
  return action;
}

void AlertController::addTextField(const std::function<void(QLineEdit&)>& configure) {
  auto* field = new QLineEdit();
  field->setFont(systemFont(kMessageFontSize));
  field->setObjectName(QString("alertTextField%1").arg(fields_.size()));
  if (configure) configure(*field);
  fields_.emplace_back(field);
  if (fieldsLayout_ != nullptr) {
    fieldsLayout_->addWidget(field);
    fieldsLayout_->parentWidget()->setVisible(true);
  }
}

std::vector<QLineEdit*> AlertController::textFields() {
  std::vector<QLineEdit*> result;
  for (const auto& field : fields_) {
    if (field != nullptr) result.push_back(field);
  }
  return result;
}

void AlertController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("alert");
  root->setStyleSheet(QString("QLabel { color: white; }"
                              "QLineEdit { background: %1; color: white; border: 1px solid %2;"
                              " border-radius: 5px; padding: 4px; }")
                          .arg(SystemColor::systemGray5().name(), SystemColor::systemGray3().name()));
  root->setMinimumWidth(kMinimumWidth);
  auto* column = new QVBoxLayout(root);
  const bool hasText = !title_.isEmpty() || !message_.isEmpty();
  column->setContentsMargins(kSideMargin, hasText ? 18 : 0, kSideMargin, 0);
  column->setSpacing(6);
  if (!title_.isEmpty()) {
    auto* title = new WrappingLabel(title_, root);
    title->setObjectName("alertTitle");
    title->setFont(systemFont(kTitleFontSize, FontWeight::semibold));
    title->setAlignment(Qt::AlignCenter);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(title);
  }
  if (!message_.isEmpty()) {
    auto* message = new WrappingLabel(message_);
    message->setObjectName("alertMessage");
    message->setFont(systemFont(kMessageFontSize));
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(new MessageArea(message), 1);
  }
  auto* fields = new QWidget(root);
  fieldsLayout_ = new QVBoxLayout(fields);
  fieldsLayout_->setContentsMargins(0, 6, 0, 6);
  for (const auto& field : fields_) {
    if (field != nullptr) fieldsLayout_->addWidget(field);
  }
  fields->setVisible(!fields_.empty());
  column->addWidget(fields);
  // Some air between the texts and the row of actions.
  if (hasText) column->addSpacing(kTextBottomGap);
  buttons_ = new QWidget(root);
  column->addWidget(buttons_);
  setView(root);
  rebuildButtons();
}

void AlertController::rebuildButtons() {
  if (buttons_ == nullptr) return;
  delete buttons_->layout();
  for (QPushButton* old : buttons_->findChildren<QPushButton*>()) delete old;
  // Two actions of an alert sit side by side when each title fits in its half, with a line
  // between them; otherwise they stack, cancel last in action sheets.
  std::vector<std::shared_ptr<AlertAction>> ordered = actions_;
  if (style_ == AlertStyle::actionSheet) {
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const auto& action) { return action->style() != AlertActionStyle::cancel; });
  }
  const auto isBold = [this](const std::shared_ptr<AlertAction>& action) {
    return action->style() == AlertActionStyle::cancel || action == preferred_;
  };
  const auto fitsHalf = [&](const std::shared_ptr<AlertAction>& action) {
    const QFontMetrics metrics(systemFont(kTitleFontSize, isBold(action) ? FontWeight::semibold : FontWeight::regular));
    return metrics.horizontalAdvance(action->title()) + 2 * kButtonTitleMargin <= kMinimumWidth / 2;
  };
  const bool sideBySide =
      style_ == AlertStyle::alert && ordered.size() == 2 && std::all_of(ordered.begin(), ordered.end(), fitsHalf);
  QBoxLayout* layout = nullptr;
  if (sideBySide) {
    layout = new QHBoxLayout(buttons_);
  } else {
    layout = new QVBoxLayout(buttons_);
  }
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& action : ordered) {
    auto* button = new QPushButton(action->title(), buttons_);
    button->setObjectName(QString("alertAction:%1").arg(action->title()));
    button->setMinimumHeight(kButtonHeight);
    button->setFont(systemFont(kTitleFontSize, isBold(action) ? FontWeight::semibold : FontWeight::regular));
    const QColor color = action->style() == AlertActionStyle::destructive ? SystemColor::systemRed()
                                                                           : SystemColor::systemBlue();
    const bool lineBefore = sideBySide && action != ordered.front();
    button->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none;"
                                  " border-top: 1px solid %2;%4 } QPushButton:disabled { color: %3; }")
                              .arg(color.name(), SystemColor::systemGray3().name(), SystemColor::systemGray().name(),
                                   lineBefore ? QString(" border-left: 1px solid %1;").arg(SystemColor::systemGray3().name())
                                              : QString()));
    button->setEnabled(action->isEnabled());
    // The action Return performs is the alert's default button.
    button->setDefault(action == returnAction());
    action->button_ = button;
    std::weak_ptr<AlertAction> weak = action;
    connect(button, &QPushButton::clicked, this, [this, weak] {
      if (auto strong = weak.lock()) perform(strong);
    });
    layout->addWidget(button);
  }
}

QPushButton* AlertController::buttonFor(const QString& title) {
  view();
  for (const auto& action : actions_) {
    if (action->title() == title) return action->button_;
  }
  return nullptr;
}

void AlertController::perform(const std::shared_ptr<AlertAction>& action) {
  if (action == nullptr || !action->isEnabled() || performing_) return;
  performing_ = true;  // one action per showing, however fast the taps come
  std::shared_ptr<ViewController> keep = shared_from_this();
  dismiss(true, [keep, action, this] {
    performing_ = false;
    if (action->handler_) action->handler_(*action);
  });
}

bool AlertController::handlePresentedKey(int key) {
  if (key == Qt::Key_Escape) {
    if (std::shared_ptr<AlertAction> action = escapeAction()) {
      perform(action);
      return true;
    }
    if (effectivePresentationStyle() == ModalPresentationStyle::popover) return false;  // plain dismissal
    return true;  // an alert without a cancel action stays
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    std::shared_ptr<AlertAction> chosen = returnAction();
    if (chosen != nullptr) perform(chosen);
    // Several standard actions and none preferred: Return picks none.
    return chosen != nullptr || preferred_ != nullptr ||
           std::count_if(actions_.begin(), actions_.end(),
                         [](const auto& action) { return action->style() == AlertActionStyle::standard; }) > 1;
  }
  return false;
}

void AlertController::setPreferredAction(const std::shared_ptr<AlertAction>& action) {
  preferred_ = action;
  rebuildButtons();
}

std::shared_ptr<AlertAction> AlertController::escapeAction() const {
  for (const auto& action : actions_) {
    if (action->style() == AlertActionStyle::cancel) return action;
  }
  // A message with one button closes on Escape as it does on that button; an action sheet's one
  // choice is still a choice, which Escape never makes.
  if (style_ == AlertStyle::alert && actions_.size() == 1 &&
      actions_.front()->style() != AlertActionStyle::destructive) {
    return actions_.front();
  }
  return nullptr;
}

std::shared_ptr<AlertAction> AlertController::returnAction() const {
  if (preferred_ != nullptr) return preferred_;
  std::shared_ptr<AlertAction> chosen;
  for (const auto& action : actions_) {
    if (action->style() != AlertActionStyle::standard) continue;
    if (chosen != nullptr) return nullptr;
    chosen = action;
  }
  return chosen;
}

}  // namespace ui
