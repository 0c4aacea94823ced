/*
 * Lays out the feedback form over a FeedbackView and wires the two together both ways through a
 * BindingSet. configure adds the Cancel and Send bar items. build makes the fields, binds the line
 * edits and keeps the message editor in step by hand. It also enables inputs only while not
 * sending, shows the failure alert from the model's didFail flag, and gives the model a close
 * handler that dismisses the host. makeFeedbackController reads the configuration and wraps a
 * fresh model in a form-sheet navigation controller.
 */
#include "settings/feedback_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "settings/feedback_configuration.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/system_color.h"

namespace velto {

FeedbackScreen::FeedbackScreen(std::shared_ptr<FeedbackView> model) : model_(std::move(model)) {}
FeedbackScreen::~FeedbackScreen() = default;

void FeedbackScreen::configure(ui::NavigationItem& item) {
  item.setTitle(QObject::tr("Send Feedback"));
  cancel_ = ui::BarButtonItem::titled(QObject::tr("Cancel"), [this] { cancel(); });
  // Send goes straight to the model; its enabled state is driven from build.
  send_ = ui::BarButtonItem::titled(QObject::tr("Send"), [this] { model_->sendFeedback(); });
  item.setLeftBarButtonItem(cancel_);
  item.setRightBarButtonItem(send_);
}

QWidget* FeedbackScreen::build(ui::BindingSet& bindings) {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(16, 20, 16, 20);
  column->setSpacing(8);

  name_ = new QLineEdit;
  name_->setPlaceholderText(QObject::tr("Name (optional)"));
  email_ = new QLineEdit;
  email_->setPlaceholderText(QObject::tr("Email (if you want a response)"));
  ui::setKeyboardType(*email_, ui::KeyboardType::emailAddress);
  email_->setInputMethodHints(email_->inputMethodHints() | Qt::ImhNoAutoUppercase);
  for (QLineEdit* field : {name_.data(), email_.data()}) {
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhNoPredictiveText);  // no autocorrection
    field->setMinimumHeight(36);
    column->addWidget(field);
  }
  column->addSpacing(16);
  auto* header = new QLabel(QObject::tr("Message"));
  QPalette headerPalette = header->palette();
  headerPalette.setColor(QPalette::WindowText, ui::SystemColor::secondaryLabel());
  header->setPalette(headerPalette);
  column->addWidget(header);
  message_ = new QPlainTextEdit;
  message_->setMinimumHeight(kMessageMinimumHeight);
  column->addWidget(message_, 1);

  FeedbackView* model = model_.get();
  bindings.observe(*model);
  bindings.textField(
      name_, [model] { return QString::fromStdString(model->userName.get()); },
      [model](const QString& text) { model->userName = text.toStdString(); });
  bindings.textField(
      email_, [model] { return QString::fromStdString(model->userEmail.get()); },
      [model](const QString& text) { model->userEmail = text.toStdString(); });
  // The kit binds line edits only: the editor writes the model itself, and a refresh writes the
  // editor only when the texts differ (so the cursor stays where the user typed).
  QObject::connect(message_, &QPlainTextEdit::textChanged, message_, [this, model] {
    // Writing only on a real change avoids notifying observers with an unchanged text.
    const std::string text = message_->toPlainText().toStdString();
    if (text != model->message.get()) model->message = text;
  });
  // Guarded pointer so the binding does nothing once the editor is destroyed.
  QPointer<QPlainTextEdit> editor = message_;
  bindings.enabled(name_, [model] { return !model->isSending.get(); });
  bindings.enabled(email_, [model] { return !model->isSending.get(); });
  // This enabled binding doubles as the model-to-editor refresh, since it runs whenever the
  // bindings refresh. The signal blocker keeps setPlainText from firing textChanged back into the
  // model.
  bindings.enabled(message_, [model, editor] {
    if (editor != nullptr) {
      const QString wanted = QString::fromStdString(model->message.get());
      if (editor->toPlainText() != wanted) {
        const QSignalBlocker block(editor);
        editor->setPlainText(wanted);
      }
    }
    return !model->isSending.get();
  });
  std::weak_ptr<ui::BarButtonItem> send = send_;
  // The send item is not a widget, so its state rides on the form's binding, which always returns
  // true to leave the form itself enabled.
  bindings.enabled(form, [model, send] {
    if (auto item = send.lock()) item->setEnabled(model->canSend());
    return true;
  });

  std::weak_ptr<FeedbackView> weak = model_;
  // Shows the alert while didFail is true; the setter writes the shown state back, and the OK
  // action clears the flag.
  bindings.presentWhen(
      host(), [model] { return model->didFail.get(); },
      [weak](bool shown) {
        if (auto view = weak.lock()) view->didFail = shown;
      },
      [weak]() -> std::shared_ptr<ui::ViewController> {
        auto alert = ui::AlertController::create(QObject::tr("Your feedback could not be sent."), QString(),
                                                 ui::AlertStyle::alert);
        alert->addAction(QObject::tr("OK"), ui::AlertActionStyle::cancel, [weak](ui::AlertAction&) {
          if (auto view = weak.lock()) view->didFail = false;
        });
        return alert;
      });

  QPointer<ui::HostingController> hosting = host();
  // Lets the model close the form itself, as after an accepted reply; the guarded pointer makes a
  // call after the host is gone do nothing.
  model_->setCloseHandler([hosting] {
    if (hosting != nullptr) hosting->dismiss(true);
  });
  return form;
}

void FeedbackScreen::cancel() {
  // Tells the model the form closed before dismissing; the tests expect a reply arriving after
  // this to change nothing on screen.
  model_->formClosed();
  if (host() != nullptr) host()->dismiss(true);
}

std::shared_ptr<ui::NavigationController> makeFeedbackController() {
  const FeedbackConfiguration configuration = feedbackConfiguration();
  // Empty texts and both flags false. The configuration is read at each call, so settings changed
  // between presentations take effect.
  auto model = std::make_shared<FeedbackView>("", "", "", false, false, configuration.token, kFeedbackProductName,
                                              configuration.recipient, configuration.endpoint);
  auto hosting = std::make_shared<ui::HostingController>(std::make_unique<FeedbackScreen>(std::move(model)));
  auto navigation = std::make_shared<ui::NavigationController>(hosting);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::formSheet);
  return navigation;
}

void presentFeedbackForm(ui::ViewController& presenter) { presenter.present(makeFeedbackController(), true); }

}  // namespace velto
