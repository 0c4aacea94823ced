/*
 * Builds the open-failure sentence only for file-domain read errors; no error, or an error from
 * another domain, gives an empty string.
 */
#include "ui/open_failure_text.h"

#include "platform/document.h"
#include "platform/file_manager.h"
#include "ui/save_failure_text.h"

namespace ui {

QString openFailureMessage(const platform::Document& document) {
  const auto& error = document.readError();
  if (!error || error->domain != platform::kFileErrorDomain) return {};
  QString message = QStringLiteral("The document “%1” could not be opened.")
                        .arg(QString::fromStdString(document.localizedName()));
  // The reason is joined with a space only when there is one.
  if (const QString reason = failureReasonSentence(*error); !reason.isEmpty()) message += QLatin1Char(' ') + reason;
  return message;
}

}  // namespace ui
