#pragma once
// The words that say a document could not be saved, shared by every alert that says it: the
// document's name, then the reason as a sentence ("The document “Name” could not be saved. No
// space left on device."). GUI thread.
#include <QString>

namespace platform {
class Document;
}

namespace ui {

// "The document “Name” <verb> be saved.", followed by the reason of the document's latest failed
// save when it has one. `verb` is "could not" or "cannot".
QString saveFailureMessage(const platform::Document& document, const QString& verb = QStringLiteral("could not"));
// The reason of the document's latest failed save as a sentence ("Not a directory."); empty when
// there is none.
QString saveFailureReason(const platform::Document& document);

}  // namespace ui
