/*
 * Builds the sentences that report a failed document save. failedCopy reads the document's save
 * error to tell whether a kept copy failed rather than the file itself. saveFailureCause and
 * saveFailureMessage test the gone-file case first, then the other-version copy, and otherwise
 * fall back to the plain wording. The message then has the reason sentence appended.
 */
#include "ui/save_failure_text.h"

#include <optional>

#include "platform/document.h"

namespace ui {

namespace {

// The kind of copy whose failure failed the save; none when it was the file itself (or nothing
// failed).
std::optional<platform::DocumentErrorCode> failedCopy(const platform::Document& document) {
  const auto& error = document.saveError();
  // An error from another domain is never taken as a copy failure, even when its code matches one
  // of the two codes.
  if (!error || error->domain != platform::kDocumentErrorDomain) return std::nullopt;
  for (const auto copy : {platform::kDocumentOtherVersionNotKept, platform::kDocumentChangesNotKept}) {
    if (error->code == copy) return copy;
  }
  return std::nullopt;
}

QString quotedName(const platform::Document& document) {
  return QStringLiteral("“%1”").arg(QString::fromStdString(document.localizedName()));
}

}  // namespace

QString failureReasonSentence(const platform::Error& error) {
  QString words = QString::fromStdString(platform::Document::reasonForFailure(error));
  if (words.isEmpty()) return {};
  // Only the first character is raised, so "no space left on device" becomes "No space left on
  // device." once the full stop is added.
  words[0] = words[0].toUpper();
  if (!words.endsWith(QLatin1Char('.'))) words += QLatin1Char('.');
  return words;
}

QString saveFailureReason(const platform::Document& document) {
  const auto& error = document.saveError();
  return error ? failureReasonSentence(*error) : QString();
}

bool changesOfGoneFileNotKept(const platform::Document& document) {
  // Unkept changes count even when the latest save error names nothing.
  return document.hasUnkeptChanges() || failedCopy(document) == platform::kDocumentChangesNotKept;
}

QString saveFailureCause(const platform::Document& document) {
  if (changesOfGoneFileNotKept(document)) return QStringLiteral("its file is gone, and its unsaved changes could not be kept");
  if (failedCopy(document) == platform::kDocumentOtherVersionNotKept)
    return QStringLiteral("another program changed its file, and that version could not be kept beside it");
  return {};
}

QString saveFailureMessage(const platform::Document& document, const QString& verb) {
  QString message;
  if (changesOfGoneFileNotKept(document)) {
    // When a copy already holds earlier changes, the latest ones are said to be added to it;
    // otherwise they go to a new document.
    message = document.keptChanges()
                  ? QStringLiteral("The latest unsaved changes of %1 %2 be kept: its file is gone, and they %2 be "
                                   "added to the copy that holds the earlier ones.")
                  : QStringLiteral("The unsaved changes of %1 %2 be kept: its file is gone, and they %2 be written "
                                   "to a new document.");
    // The two-argument arg fills every %2 with the verb, so both clauses read "could not" or
    // "cannot".
    message = message.arg(quotedName(document), verb);
  } else if (failedCopy(document) == platform::kDocumentOtherVersionNotKept) {
    message = QStringLiteral("The document %1 %2 be saved: another program changed its file, and that version %2 be "
                             "kept beside it.")
                  .arg(quotedName(document), verb);
  } else {
    message = QStringLiteral("The document %1 %2 be saved.").arg(quotedName(document), verb);
  }
  // The reason follows after one space, and only when there is one.
  if (const QString reason = saveFailureReason(document); !reason.isEmpty()) message += QLatin1Char(' ') + reason;
  return message;
}

}  // namespace ui
