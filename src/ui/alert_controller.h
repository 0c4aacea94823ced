#pragma once
// Alerts and action sheets. An alert is a small centred modal panel; an action sheet with an
// anchor is a popover, without one a panel at the bottom of the window. Tapping an action
// dismisses the alert and then runs the action's handler. Escape runs the cancel action, or the one
// action of an alert when that loses nothing; Return the preferred action, or the only standard one.
#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "ui/view_controller.h"

class QPushButton;
class QVBoxLayout;

namespace ui {

enum class AlertStyle { alert, actionSheet };
enum class AlertActionStyle { standard, cancel, destructive };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  AlertAction(QString title, AlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  const QString& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

 private:
  friend class AlertController;
  QString title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
  QPointer<QPushButton> button_;
};

// Keyboard kinds of a text field (numbered as the screens number them); they become input-method
// hints. A number pad or a decimal pad takes only what it could type (digits, the decimal pad's
// point, the locale's separators), from keys and pastes alike; setText is not checked. A field
// with a validator of its own keeps that one.
enum class KeyboardType {
  standard = 0,
  asciiCapable = 1,
  numbersAndPunctuation = 2,
  url = 3,
  numberPad = 4,
  emailAddress = 7,
  decimalPad = 8,
};
void setKeyboardType(QLineEdit& field, KeyboardType type);
// The dark keyboard appearance is only recorded (the desktop has no on-screen keyboard).
void setKeyboardAppearanceDark(QLineEdit& field, bool dark);
bool keyboardAppearanceDark(const QLineEdit& field);

class AlertController : public ViewController {
  Q_OBJECT
 public:
  static std::shared_ptr<AlertController> create(const QString& title, const QString& message,
                                                 AlertStyle style);
  AlertController(QString title, QString message, AlertStyle style);

  std::shared_ptr<AlertAction> addAction(const QString& title, AlertActionStyle style,
                                         AlertAction::Handler handler = {});
  void addTextField(const std::function<void(QLineEdit&)>& configure = {});
  std::vector<QLineEdit*> textFields();
  void setPreferredAction(const std::shared_ptr<AlertAction>& action);
  std::shared_ptr<AlertAction> preferredAction() const { return preferred_; }
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  QString alertTitle() const { return title_; }
  QString message() const { return message_; }
  AlertStyle preferredStyle() const { return style_; }

  // The action Return performs: the preferred one, else the only standard one; none otherwise.
  std::shared_ptr<AlertAction> returnAction() const;
  // The action Escape performs: the cancel one, else the only action of an alert (a message with
  // its one button) unless it is destructive: what would drop the person's work takes a deliberate
  // click or Return. None otherwise.
  std::shared_ptr<AlertAction> escapeAction() const;

  // Runs `action` as a tap on its button would.
  void perform(const std::shared_ptr<AlertAction>& action);
  QPushButton* buttonFor(const QString& title);

  ModalPresentationStyle effectivePresentationStyle() const override;
  bool handlePresentedKey(int key) override;

 protected:
  void loadView() override;

 private:
  void rebuildButtons();

  QString title_;
  QString message_;
  AlertStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::shared_ptr<AlertAction> preferred_;
  std::vector<QPointer<QLineEdit>> fields_;
  std::vector<std::function<void(QLineEdit&)>> pendingFields_;
  QPointer<QVBoxLayout> fieldsLayout_;
  QPointer<QWidget> buttons_;
  bool performing_ = false;
};

}  // namespace ui
