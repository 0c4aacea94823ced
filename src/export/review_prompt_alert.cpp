/*
 * Builds the Feedback alert whose No and Yes actions reach the prompt through weak references, so
 * an answer given after the prompt is freed does nothing. It also reads the last input time from
 * the shared window, which is none when there is no window.
 */
#include "export/review_prompt.h"
#include "ui/alert_controller.h"
#include "ui/window.h"

namespace velto {

std::optional<platform::MonoTime> ReviewPrompt::lastInputAtWindow() {
  const ui::Window* window = ui::Window::shared();
  return window != nullptr ? window->lastInput() : std::nullopt;
}

std::shared_ptr<ui::AlertController> ReviewPrompt::makeAlert() {
  auto alert = ui::AlertController::create(kAlertTitle, kAlertMessage, ui::AlertStyle::alert);
  std::weak_ptr<ReviewPrompt> weak = weak_from_this();
  alert->addAction(kNoTitle, ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
    if (auto self = weak.lock()) self->reviewDeclined();
  });
  alert->addAction(kYesTitle, ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
    if (auto self = weak.lock()) self->reviewAccepted();
  });
  return alert;
}

}  // namespace velto
