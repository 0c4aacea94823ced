#include "ui/quit_guard.h"

#include <QStringList>

#include <algorithm>

#include "platform/configured_value.h"
#include "platform/document.h"
#include "platform/main_queue.h"
#include "platform/timer.h"
#include "ui/alert_controller.h"
#include "ui/log.h"
#include "ui/save_failure_text.h"
#include "ui/window.h"

namespace ui {

namespace {

using Documents = std::vector<std::shared_ptr<platform::Document>>;

// “A”, “A” and “B”, “A”, “B” and “C”.
QString namesOf(const Documents& documents) {
  QStringList names;
  for (const auto& document : documents) {
    names << QStringLiteral("“%1”").arg(QString::fromStdString(document->localizedName()));
  }
  if (names.size() < 2) return names.join(QString());
  const QString last = names.takeLast();
  return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The documents a save or a copy of which is still on its way.
Documents beingWritten() {
  Documents writing;
  for (auto& document : platform::Document::openDocumentsWithUnsavedChanges()) {
    if (document->isWriting() || document->isWritingCopy()) writing.push_back(std::move(document));
  }
  return writing;
}

}  // namespace

// The waiting and the choice. The guard may take one away before it is even shown (its
// presentation waits behind a transition under way): it then leaves as soon as it appears.
class QuitGuard::WaitPanel final : public AlertController {
 public:
  using AlertController::AlertController;

  void withdraw() {
    withdrawn_ = true;
    if (presentingViewController() != nullptr) dismiss(false);
  }

 protected:
  void viewDidAppear(bool animated) override {
    AlertController::viewDidAppear(animated);
    if (withdrawn_) dismiss(false);
  }

 private:
  bool withdrawn_ = false;
};

QuitGuard::QuitGuard(Window* window) : QObject(window), window_(window) {}

QuitGuard::~QuitGuard() = default;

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
  setStep(Step::saving);
  after(waitNoticeDelay(), &QuitGuard::showWaiting);
  QPointer<QuitGuard> self(this);
  platform::Document::saveAllOpenDocuments([self](std::vector<std::shared_ptr<platform::Document>> unwritten) {
    if (self != nullptr) self->didSave(unwritten);
  });
  return false;
}

QString QuitGuard::waitTitle(const std::vector<std::shared_ptr<platform::Document>>& writing) {
  if (writing.empty()) return QStringLiteral("Saving…");
  if (writing.size() == 1) return QStringLiteral("Saving %1…").arg(namesOf(writing));
  return QStringLiteral("Saving %1 Documents…").arg(writing.size());
}

QString QuitGuard::waitMessage(const std::vector<std::shared_ptr<platform::Document>>& writing) {
  if (writing.empty()) return QStringLiteral("Velto quits once the documents are saved.");
  return QStringLiteral("Velto quits once %1 %2 saved.")
      .arg(namesOf(writing), writing.size() == 1 ? "is" : "are");
}

QString QuitGuard::choiceMessage(const std::vector<std::shared_ptr<platform::Document>>& unsaved) {
  const QString slow = QStringLiteral(
      "Saving takes longer than it should: the disk or the network it goes to may not be answering.\n\n");
  // What a quit without waiting does (quitWithoutWaiting): quitting's own save writes a copy of
  // each, which lands where the library or the data root can still be written, and is lost only
  // where none can.
  const QString copy = QStringLiteral("“%1”").arg(QString::fromUtf8(platform::kRecoveredSuffix).trimmed());
  if (unsaved.empty())
    return slow + QStringLiteral("If you quit now, Velto stops waiting and keeps the unsaved changes in %1 copies "
                                 "instead, if they can be written.")
                      .arg(copy);
  if (unsaved.size() == 1)
    return slow + QStringLiteral("If you quit now, Velto stops waiting for %1 to be saved and keeps its unsaved "
                                 "changes in a %2 copy instead, if one can be written.")
                      .arg(namesOf(unsaved), copy);
  return slow + QStringLiteral("If you quit now, Velto stops waiting for %1 to be saved and keeps their unsaved "
                               "changes in %2 copies instead, if they can be written.")
                    .arg(namesOf(unsaved), copy);
}

std::chrono::milliseconds QuitGuard::waitNoticeDelay() {
  return platform::configuredSeconds(kWaitNoticeDelayVariable, kWaitNoticeDelayKey, kWaitNoticeDelay);
}

std::chrono::milliseconds QuitGuard::waitChoiceDelay() {
  return platform::configuredSeconds(kWaitChoiceDelayVariable, kWaitChoiceDelayKey, kWaitChoiceDelay);
}

void QuitGuard::after(std::chrono::milliseconds delay, void (QuitGuard::*then)()) {
  QPointer<QuitGuard> self(this);
  waitTimer_ = platform::Timer::start(platform::MainQueue::shared(), platform::TimerSchedule::once(delay),
                                      [self, then] {
                                        if (self != nullptr && self->step_ == Step::saving) (self->*then)();
                                      });
}

void QuitGuard::showPanel(std::shared_ptr<WaitPanel> panel) {
  takeAwayPanel();
  if (window_ == nullptr) return;
  panel_ = panel;
  // Taken away by a screen below, to say something of its own: the waiting goes on, and the
  // choice comes as it would have. When it was an answer, its handler runs after this.
  QPointer<QuitGuard> self(this);
  std::weak_ptr<WaitPanel> weak = panel;
  connect(panel.get(), &ViewController::dismissed, this, [self, weak] {
    if (self == nullptr || self->panel_ == nullptr || self->panel_ != weak.lock()) return;
    self->panel_ = nullptr;
    if (self->step_ == Step::saving && self->waitTimer_ == nullptr)
      self->after(waitChoiceDelay(), &QuitGuard::offerChoice);
  });
  window_->presentOverTopmost(std::move(panel));
}

void QuitGuard::takeAwayPanel() {
  if (auto panel = std::exchange(panel_, nullptr)) panel->withdraw();
}

void QuitGuard::showWaiting() {
  const Documents writing = beingWritten();
  showPanel(std::make_shared<WaitPanel>(waitTitle(writing), waitMessage(writing), AlertStyle::alert));
  after(waitChoiceDelay(), &QuitGuard::offerChoice);
}

void QuitGuard::offerChoice() {
  waitTimer_ = nullptr;
  Documents unsaved = platform::Document::openDocumentsWithUnsavedChanges();
  auto choice = std::make_shared<WaitPanel>(waitTitle(beingWritten()), choiceMessage(unsaved), AlertStyle::alert);
  QPointer<QuitGuard> self(this);
  choice->addAction(kQuitTitle, AlertActionStyle::destructive, [self, unsaved](AlertAction&) {
    if (self != nullptr && self->step_ == Step::saving) self->quitWithoutWaiting(unsaved);
  });
  // Escape and Return keep waiting: quitting without the saves is never a key's default.
  auto keep = choice->addAction(kKeepWaitingTitle, AlertActionStyle::cancel, [self](AlertAction&) {
    if (self != nullptr && self->step_ == Step::saving) self->showWaiting();
  });
  choice->setPreferredAction(keep);
  showPanel(std::move(choice));
}

void QuitGuard::quitWithoutWaiting(const std::vector<std::shared_ptr<platform::Document>>& unsaved) {
  // As the choice said: quitting's own save, once the window is gone, does not wait for their
  // files again (a write stuck there may never end) but keeps their changes in copies at once,
  // with the copies' own time limit; standard error then says where each went.
  for (const auto& document : unsaved) {
    // A save that landed since the choice came up leaves nothing to keep.
    if (!document->hasUnsavedChanges()) continue;
    log::system(QStringLiteral("Quit without waiting for “%1” to be saved: its unsaved changes go to a copy")
                    .arg(QString::fromStdString(document->localizedName())));
    document->skipFileWhenQuitting();
  }
  quit();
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
  // What a quit now does (quitting's own save): it tries the file once more, then writes a copy of
  // each where a place takes it, and only where none does are the changes lost.
  const QString copy = QStringLiteral("“%1”").arg(QString::fromUtf8(platform::kRecoveredSuffix).trimmed());
  text += one ? QStringLiteral("\n\nIf you quit now, its unsaved changes go to a %1 copy, if one can be written. "
                               "Cancel keeps them open, so that you can export them")
                    .arg(copy)
              : QStringLiteral("\n\nIf you quit now, their unsaved changes go to %1 copies, if they can be written. "
                               "Cancel keeps them open, so that you can export them")
                    .arg(copy);
  if (!retried) return text + QLatin1Char('.');
  return text + (one ? QStringLiteral(", and keeping them is tried again by itself.")
                     : QStringLiteral(", and keeping those whose file is gone is tried again by itself."));
}

void QuitGuard::didSave(const std::vector<std::shared_ptr<platform::Document>>& unwritten) {
  if (step_ != Step::saving) return;  // quit without waiting meanwhile
  waitTimer_ = nullptr;
  takeAwayPanel();
  if (unwritten.empty() || window_ == nullptr) {
    quit();
    return;
  }
  setStep(Step::asking);
  // Said on standard error too: what a person was asked, for whoever reads the log of a quit.
  log::system(QStringLiteral("Asking “%1” about %2").arg(kTitle, namesOf(unwritten)));
  auto alert = AlertController::create(kTitle, message(unwritten), AlertStyle::alert);
  QPointer<QuitGuard> self(this);
  alert->addAction(kQuitTitle, AlertActionStyle::destructive, [self, unwritten](AlertAction&) {
    // As the alert said: their changes stay, and quitting's own save, once the window is gone,
    // keeps them in copies wherever a place takes them (as a quit by signal does), naming on
    // standard error where each went or, when no place took them, that they are lost.
    for (const auto& document : unwritten) {
      if (!document->hasUnsavedChanges()) continue;
      log::system(QStringLiteral("Quit without saving “%1”: its unsaved changes go to a copy")
                      .arg(QString::fromStdString(document->localizedName())));
    }
    if (self != nullptr) self->quit();
  });
  auto cancel = alert->addAction(kCancelTitle, AlertActionStyle::cancel, [self](AlertAction&) {
    if (self != nullptr) self->setStep(Step::idle);
  });
  alert->setPreferredAction(cancel);
  // Taken away without an answer (a screen below dismissed what it presents to say something of
  // its own): the next close asks again. An answer's handler runs after this.
  connect(alert.get(), &ViewController::dismissed, this, [self] {
    if (self != nullptr && self->step_ == Step::asking) self->setStep(Step::idle);
  });
  window_->presentOverTopmost(alert);
}

void QuitGuard::setStep(Step step) {
  const bool was = step_ != Step::idle;
  step_ = step;
  if (was != (step != Step::idle)) emit quittingChanged(step != Step::idle);
}

void QuitGuard::quit() {
  setStep(Step::quitting);
  waitTimer_ = nullptr;
  takeAwayPanel();
  if (window_ != nullptr) window_->close();
}

}  // namespace ui
