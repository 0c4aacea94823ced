#pragma once
// The words that say a document could not be saved, shared by every alert that says it: the
// document's name, what failed (its file, the version another program wrote that had to be kept
// first, or the copy of the unsaved changes of a file that went), then the reason as a sentence
// ("The document “Name” could not be saved. No space left on device."). GUI thread.
#include <QString>

namespace platform {
class Document;
struct Error;
}

namespace ui {

// "The document “Name” <verb> be saved.", followed by the reason of the document's latest failed
// save when it has one; when a copy failed rather than the file itself, the sentence says which.
// `verb` is "could not" or "cannot".
QString saveFailureMessage(const platform::Document& document, const QString& verb = QStringLiteral("could not"));
// The reason of the document's latest failed save as a sentence ("Not a directory."); empty when
// there is none.
QString saveFailureReason(const platform::Document& document);
// The reason of any failure of a document as a sentence (platform::Document::reasonForFailure,
// capitalised and ended with a full stop); empty when it has no words.
QString failureReasonSentence(const platform::Error& error);
// What failed, for a line of a list that names the document itself: empty when its file could
// not be written, else "its file is gone, and its unsaved changes could not be kept" or
// "another program changed its file, and that version could not be kept beside it".
QString saveFailureCause(const platform::Document& document);
// Whether the document's unsaved changes are those of a file that went, which no copy holds.
bool changesOfGoneFileNotKept(const platform::Document& document);

}  // namespace ui
