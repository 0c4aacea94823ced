#pragma once
// The words that say a document could not be opened because the disk would not let its file be
// looked at or read (a disk that fails for a moment, a network or user-space disk, a file without
// read permission): the document's name and the disk's own reason, as a failed save says it
// ("The document “Name” could not be opened. Input/output error."). GUI thread.
#include <QString>

namespace platform {
class Document;
}

namespace ui {

// "The document “Name” could not be opened.", followed by the disk's reason, when the document's
// latest read failed on the file layer (platform::Document::readError in kFileErrorDomain). Empty
// when it did not: the file was read and what it holds is not a document the program reads (or
// nothing failed), which the caller says in its own words.
QString openFailureMessage(const platform::Document& document);

}  // namespace ui
