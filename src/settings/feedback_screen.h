#pragma once
// The feedback form: name and reply address, the message, "Cancel" and "Send", and the alert that
// says the feedback could not be sent. Over a FeedbackView.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <memory>

#include "settings/feedback_view.h"
#include "ui/binding.h"



class QScrollArea;

namespace ui {
class BarButtonItem;
class NavigationController;
}  // namespace ui

namespace velto {

class FeedbackScreen : public ui::Screen {
 public:
  static constexpr int kMessageMinimumHeight = 220;

  explicit FeedbackScreen(std::shared_ptr<FeedbackView> model);
  ~FeedbackScreen() override;

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;

  FeedbackView& model() { return *model_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* emailField() const { return email_; }
  QPlainTextEdit* messageEditor() const { return message_; }
  const std::shared_ptr<ui::BarButtonItem>& cancelItem() const { return cancel_; }
  const std::shared_ptr<ui::BarButtonItem>& sendItem() const { return send_; }

  void cancel();

 private:
  std::shared_ptr<FeedbackView> model_;
  QPointer<QLineEdit> name_, email_;
  QPointer<QPlainTextEdit> message_;
  std::shared_ptr<ui::BarButtonItem> cancel_, send_;
};

// A new form as both callers make it (empty texts, the configured token, endpoint and recipient),
// in a navigation controller presented as a form sheet; unpresented.
std::shared_ptr<ui::NavigationController> makeFeedbackController();
// Presents makeFeedbackController() from `presenter`, animated, without a completion.
void presentFeedbackForm(ui::ViewController& presenter);

}  // namespace velto
