/*
 * Gathers files that failed to import or stayed behind, and turns them into one alert on the
 * topmost view controller. ImportFailurePresenter queues failures and leftover paths until flush
 * builds a title and message from them. If a view is mid-transition, flush retries later, and
 * entries queued meanwhile join the same alert. ImportBatch counts outstanding imports on the main
 * queue and judges each failure on the document queue. Once it is closed and every import has
 * ended, it hands its failures to the presenter and flushes.
 */
#include "app/import_failure_presenter.h"

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "documents/document_queue.h"
#include "documents/failed_imports.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "ui/alert_controller.h"
#include "ui/window.h"

namespace velto {

namespace {

// A path breaks after each "/" when it is longer than the alert is wide.
QString wrappablePath(const std::filesystem::path& path) {
  QString text = QString::fromStdString(path.string());
  text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  return text;
}

// “A”, “A” and “B”, “A”, “B” and “C”: the files' names, sorted.
QString namedFiles(const std::vector<std::filesystem::path>& files) {
  QStringList names;
  for (const std::filesystem::path& file : files)
    names << QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(file.filename().string()));
  names.sort(Qt::CaseInsensitive);
  // Needs at least one file, and sayLeft only calls it with a non-empty list. For “C”, “A”, “B”
  // the sorted list's last name is “C”, and the rest join as "“A”, “B”", giving "“A”, “B” and
  // “C”".
  QString named = names.takeLast();
  if (!names.isEmpty()) named = names.join(QStringLiteral(", ")) + QObject::tr(" and ") + named;
  return named;
}

}  // namespace

ImportFailure judgeFailedImport(const std::filesystem::path& file, const std::optional<platform::Error>& why) {
  ImportFailure failure{file, IncomingFileFailure::damaged, std::nullopt, std::nullopt, {}};
  // Without an error the file alone is diagnosed. With one, the diagnosis may also fill
  // diskReason, which message shows in place of the stock text for notWritten.
  failure.reason = why ? diagnoseIncomingFile(file, *why, &failure.diskReason) : diagnoseIncomingFile(file);
  return failure;
}

// self_ points back at this object, and the retry in flush holds it only weakly, so a retry firing
// after destruction finds the pointer expired.
ImportFailurePresenter::ImportFailurePresenter() : self_(std::make_shared<ImportFailurePresenter*>(this)) {}

ImportFailurePresenter::~ImportFailurePresenter() { retry_.cancel(); }

QString ImportFailurePresenter::reasonText(IncomingFileFailure reason) {
  switch (reason) {
    case IncomingFileFailure::missing: return QObject::tr("not found");
    case IncomingFileFailure::unknownKind: return QObject::tr("not a file Velto can read");
    case IncomingFileFailure::notAPicture: return QObject::tr("not a picture Velto can read");
    case IncomingFileFailure::damaged: return QObject::tr("damaged");
    case IncomingFileFailure::tooLarge: return QObject::tr("too large");
    case IncomingFileFailure::notCopied: return QObject::tr("could not be copied");
    case IncomingFileFailure::notWritten: return QObject::tr("could not be written");
  }
  // Reached only when reason holds a value outside the listed cases.
  return QObject::tr("damaged");
}

// With no failures, the title speaks of removal. For example, 2 files left in the Inbox and 1 in a
// recovery folder give "Could Not Remove 3 Files". The folder name comes from the first recovery
// path's parent directory.
QString ImportFailurePresenter::title(const std::vector<ImportFailure>& failures,
                                      const std::vector<std::filesystem::path>& leftInInbox,
                                      const std::vector<std::filesystem::path>& leftInRecoveryFolder) {
  if (failures.empty()) {
    if (leftInRecoveryFolder.empty()) {
      return leftInInbox.size() == 1
                 ? QObject::tr("Could Not Remove a File from the Inbox")
                 : QObject::tr("Could Not Remove %1 Files from the Inbox").arg(leftInInbox.size());
    }
    if (leftInInbox.empty()) {
      const QString folder =
          QString::fromStdString(leftInRecoveryFolder.front().parent_path().filename().string());
      return leftInRecoveryFolder.size() == 1
                 ? QObject::tr("Could Not Remove a File from the Folder \u201C%1\u201D").arg(folder)
                 : QObject::tr("Could Not Remove %1 Files from the Folder \u201C%2\u201D")
                       .arg(leftInRecoveryFolder.size())
                       .arg(folder);
    }
    return QObject::tr("Could Not Remove %1 Files").arg(leftInInbox.size() + leftInRecoveryFolder.size());
  }
  return failures.size() == 1 ? QObject::tr("Could Not Import a File")
                              : QObject::tr("Could Not Import %1 Files").arg(failures.size());
}

QString ImportFailurePresenter::message(const std::vector<ImportFailure>& failures,
                                        const std::vector<std::filesystem::path>& leftInInbox,
                                        const std::vector<std::filesystem::path>& leftInRecoveryFolder) {
  // By name, whatever order the imports ended in.
  std::vector<const ImportFailure*> sorted;
  for (const ImportFailure& failure : failures) sorted.push_back(&failure);
  // Sorting pointers avoids copying the failures, and a stable sort keeps arrival order for names
  // that differ only in case.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ImportFailure* a, const ImportFailure* b) {
    return QString::fromStdString(a->file.filename().string())
               .compare(QString::fromStdString(b->file.filename().string()), Qt::CaseInsensitive) < 0;
  });
  QStringList lines;
  std::optional<std::filesystem::path> folder, recovery;
  std::vector<std::filesystem::path> notMovedAside;
  for (const ImportFailure* entry : sorted) {
    const ImportFailure& failure = *entry;
    // The disk's own reason is used only for notWritten failures that carry one.
    const QString reason = failure.reason == IncomingFileFailure::notWritten && !failure.diskReason.empty()
                               ? QString::fromStdString(failure.diskReason)
                               : reasonText(failure.reason);
    lines << QStringLiteral("%1: %2").arg(QString::fromStdString(failure.file.filename().string()), reason);
    // Only the first movedTo and leftIn in name order are kept, so the message names one folder of
    // each kind.
    if (failure.movedTo && !folder) folder = failure.movedTo;
    if (failure.leftIn && !recovery) recovery = failure.leftIn;
    if (failure.notMovedAside) notMovedAside.push_back(failure.file);
  }
  QString text = lines.join(QLatin1Char('\n'));
  // Where the files that did not come in are, each place once.
  const auto sayWhere = [&text](const QString& where, const std::filesystem::path& place) {
    text += QStringLiteral("\n\n") + where.arg(QString::fromStdString(place.filename().string()));
    text += QLatin1Char('\n') + wrappablePath(place);
  };
  if (folder) sayWhere(QObject::tr("Moved from the Inbox to the folder \u201C%1\u201D:"), *folder);
  if (recovery) sayWhere(QObject::tr("Recovered files are kept in the folder \u201C%1\u201D:"), *recovery);
  // The files that stay where they came from, each place once, named as `place`, with its path.
  const auto sayLeft = [&text](const std::vector<std::filesystem::path>& files, const QString& place,
                               const QString& one, const QString& several) {
    if (files.empty()) return;
    // The blank line goes in only if something came before, so an alert with no failures does not
    // start with empty lines.
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += (files.size() == 1 ? one : several).arg(namedFiles(files), place);
    // Only the first file's directory is printed, as the place shared by the whole list.
    text += QLatin1Char('\n') + wrappablePath(files.front().parent_path());
  };
  const QString inbox = QObject::tr("the Inbox");
  sayLeft(notMovedAside, inbox, QObject::tr("%1 could not be moved out of %2, so it stays there:"),
          QObject::tr("%1 could not be moved out of %2, so they stay there:"));
  // The same wording serves both the Inbox and the recovery folder, with the place filled in as
  // %2.
  const QString cameIn = QObject::tr("%1 came in, but it could not be removed from %2, so it stays there:");
  const QString cameInSeveral =
      QObject::tr("%1 came in, but they could not be removed from %2, so they stay there:");
  sayLeft(leftInInbox, inbox, cameIn, cameInSeveral);
  if (!leftInRecoveryFolder.empty()) {
    const QString folder =
        QString::fromStdString(leftInRecoveryFolder.front().parent_path().filename().string());
    sayLeft(leftInRecoveryFolder, QObject::tr("the folder \u201C%1\u201D").arg(folder), cameIn,
            cameInSeveral);
  }
  return text;
}

void ImportFailurePresenter::add(ImportFailure failure) { pending_.push_back(std::move(failure)); }

void ImportFailurePresenter::addLeftInInbox(std::filesystem::path file) { leftInInbox_.push_back(std::move(file)); }

void ImportFailurePresenter::addLeftInRecoveryFolder(std::filesystem::path file) {
  leftInRecoveryFolder_.push_back(std::move(file));
}

void ImportFailurePresenter::flush() {
  // Any waiting retry is dropped first, so a call made directly does not also run again later.
  retry_.cancel();
  if (pending_.empty() && leftInInbox_.empty() && leftInRecoveryFolder_.empty()) return;
  ui::Window* window = ui::Window::shared();
  ui::ViewController* top = window != nullptr ? window->topmostViewController() : nullptr;
  if (top == nullptr) {
    // No window to say it in: nothing is said, nothing is kept.
    pending_.clear();
    leftInInbox_.clear();
    leftInRecoveryFolder_.clear();
    return;
  }
  // Presenting during a transition is put off by kTransitionRetry. Nothing is taken from the
  // queues, so later adds join the same alert.
  if (top->isBeingPresented() || top->isBeingDismissed()) {
    std::weak_ptr<ImportFailurePresenter*> weak = self_;
    retry_ = platform::MainQueue::shared()->after(kTransitionRetry, [weak] {
      if (auto self = weak.lock()) (*self)->flush();
    });
    return;
  }
  // The queues are emptied before presenting, so anything added while the alert shows starts a new
  // batch.
  std::vector<ImportFailure> batch = std::exchange(pending_, {});
  std::vector<std::filesystem::path> left = std::exchange(leftInInbox_, {});
  std::vector<std::filesystem::path> recovered = std::exchange(leftInRecoveryFolder_, {});
  auto alert = ui::AlertController::create(title(batch, left, recovered), message(batch, left, recovered),
                                           ui::AlertStyle::alert);
  // OK is the only button, styled as cancel and marked as the preferred action.
  alert->setPreferredAction(alert->addAction(QObject::tr("OK"), ui::AlertActionStyle::cancel));
  top->present(alert, true);
}

void sayFailedImportsWith(std::weak_ptr<ImportFailurePresenter> presenter) {
  setFailedImportsHandler([presenter = std::move(presenter)](const std::vector<std::filesystem::path>& files) {
    // Locked once per call. If the presenter is gone, each file is logged instead.
    auto shown = presenter.lock();
    for (const std::filesystem::path& file : files) {
      if (shown == nullptr) {
        platform::log::out("Could not import file: " + file.string());
      } else {
        shown->add(judgeFailedImport(file, std::nullopt));
      }
    }
    if (shown != nullptr) shown->flush();
  });
}

std::shared_ptr<ImportBatch> ImportBatch::create(std::weak_ptr<ImportFailurePresenter> presenter) {
  return std::make_shared<ImportBatch>(std::move(presenter));
}

void ImportBatch::import(const std::filesystem::path& file) {
  // Each import adds one to the count, and ended or failed takes it off later.
  ++pending_;
  auto self = shared_from_this();
  const IncomingFileResult result = importIncomingFile(file, [self, file](platform::Result<std::filesystem::path> made) {
    // Wherever the import ended (the document queue, main).
    platform::MainQueue::shared()->async([self, file, made = std::move(made)] {
      if (made) {
        self->ended();
      } else {
        self->failed(file, made.error());
      }
    });
  });
  // A file that is not handled is judged as a failure with no error, which also ends the count
  // taken above.
  if (result == IncomingFileResult::notHandled) failed(file, std::nullopt);
}

void ImportBatch::close() {
  closed_ = true;
  // close adds one and ends it at once, so the count is unchanged but ended re-checks now that
  // closed_ is set. For example, after importing A and B, pending_ is 2; close goes to 3 and back
  // to 2. A ends, leaving 1, and then B fails, leaving 0, so B's failure is shown.
  ++pending_;
  ended();
}

void ImportBatch::failed(const std::filesystem::path& file, std::optional<platform::Error> why) {
  // Judged on the document queue, where a document is read whole, after the import's own work.
  DocumentQueue::shared().addOperation([self = shared_from_this(), file, why = std::move(why)] {
    ImportFailure failure = judgeFailedImport(file, why);
    platform::MainQueue::shared()->async([self, failure] {
      // The judged failure is recorded before ended, so the last end sees it.
      self->failures_.push_back(failure);
      self->ended();
    });
  });
}

void ImportBatch::ended() {
  // Goes on only for the last outstanding end, after close, and when at least one failure exists,
  // so a batch that fully succeeded says nothing.
  if (--pending_ > 0 || !closed_ || failures_.empty()) return;
  auto presenter = presenter_.lock();
  // With no presenter left, the failures stay in this batch and are never shown.
  if (presenter == nullptr) return;
  // The failures are moved out, and the emptied shells are then cleared.
  for (ImportFailure& failure : failures_) presenter->add(std::move(failure));
  failures_.clear();
  presenter->flush();
}

}  // namespace velto
