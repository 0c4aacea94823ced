#include "ui/quit_guard.h"

#include <QStringList>

#include <algorithm>

#include "platform/document.h"
#include "ui/alert_controller.h"
#include "ui/save_failure_text.h"
#include "ui/window.h"

namespace ui {

QuitGuard::QuitGuard(Window* window) : QObject(window), window_(window) {}

bool QuitGuard::allowsClose() {
  switch (step_) {
    case Step::quitting:
      return true;
    case Step::saving:
    case Step::asking:
      return false;
    case Step::idle:
      break;
  }
  // A stroke under way and a text being typed count: they become changes first.
  platform::Document::commitEditingOfOpenDocuments();
  if (!platform::Document::openDocumentsHaveUnsavedChanges()) return true;
  step_ = Step::saving;
  QPointer<QuitGuard> self(this);
  platform::Document::saveAllOpenDocuments([self](std::vector<std::shared_ptr<platform::Document>> unwritten) {
    if (self != nullptr) self->didSave(unwritten);
  });
  return false;
}

QString QuitGuard::message(const std::vector<std::shared_ptr<platform::Document>>& unwritten) {
  const bool one = unwritten.size() == 1;
  // The unsaved changes of a file that went stay open, and are written again by themselves.
  const bool retried = std::any_of(unwritten.begin(), unwritten.end(),
                                   [](const auto& document) { return changesOfGoneFileNotKept(*document); });
  QString text;
  if (one) {
    text = saveFailureMessage(*unwritten.front());
  } else {
    QStringList lines{QStringLiteral("These documents could not be saved:")};
    for (const auto& document : unwritten) {
      QString why = saveFailureCause(*document);
      if (!why.isEmpty()) why += QLatin1Char('.');
      if (const QString reason = saveFailureReason(*document); !reason.isEmpty())
        why += (why.isEmpty() ? QString() : QStringLiteral(" ")) + reason;
      lines << QStringLiteral("“%1”%2").arg(QString::fromStdString(document->localizedName()),
                                            why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    }
    text = lines.join(QLatin1Char('\n'));
  }
  text += one ? QStringLiteral("\n\nIf you quit now, its unsaved changes are lost. Cancel keeps them open, so that "
                               "you can export them")
              : QStringLiteral("\n\nIf you quit now, their unsaved changes are lost. Cancel keeps them open, so "
                               "that you can export them");
  if (!retried) return text + QLatin1Char('.');
  return text + (one ? QStringLiteral(", and keeping them is tried again by itself.")
                     : QStringLiteral(", and keeping those whose file is gone is tried again by itself."));
}

void QuitGuard::didSave(const std::vector<std::shared_ptr<platform::Document>>& unwritten) {
  if (unwritten.empty() || window_ == nullptr) {
    quit();
    return;
  }
  step_ = Step::asking;
  auto alert = AlertController::create(kTitle, message(unwritten), AlertStyle::alert);
  QPointer<QuitGuard> self(this);
  alert->addAction(kQuitTitle, AlertActionStyle::destructive, [self, unwritten](AlertAction&) {
    // The person agreed to lose them: quitting's last save does not keep them elsewhere after all.
    for (const auto& document : unwritten) document->updateChangeCount(platform::Document::ChangeKind::cleared);
    if (self != nullptr) self->quit();
  });
  auto cancel = alert->addAction(kCancelTitle, AlertActionStyle::cancel, [self](AlertAction&) {
    if (self != nullptr) self->step_ = Step::idle;
  });
  alert->setPreferredAction(cancel);
  // Taken away without an answer (a screen below dismissed what it presents to say something of
  // its own): the next close asks again. An answer's handler runs after this.
  connect(alert.get(), &ViewController::dismissed, this, [self] {
    if (self != nullptr && self->step_ == Step::asking) self->step_ = Step::idle;
  });
  window_->presentOverTopmost(alert);
}

void QuitGuard::quit() {
  step_ = Step::quitting;
  if (window_ != nullptr) window_->close();
}

}  // namespace ui
