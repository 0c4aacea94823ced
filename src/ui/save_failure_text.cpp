#include "ui/save_failure_text.h"

#include "platform/document.h"

namespace ui {

QString saveFailureReason(const platform::Document& document) {
  const auto& error = document.saveError();
  if (!error) return {};
  QString words = QString::fromStdString(platform::Document::reasonForFailure(*error));
  if (words.isEmpty()) return {};
  words[0] = words[0].toUpper();
  if (!words.endsWith(QLatin1Char('.'))) words += QLatin1Char('.');
  return words;
}

QString saveFailureMessage(const platform::Document& document, const QString& verb) {
  QString message =
      QStringLiteral("The document “%1” %2 be saved.").arg(QString::fromStdString(document.localizedName()), verb);
  if (const QString reason = saveFailureReason(document); !reason.isEmpty()) message += QLatin1Char(' ') + reason;
  return message;
}

}  // namespace ui
