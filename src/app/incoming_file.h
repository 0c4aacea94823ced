#pragma once
// What becomes of a file that reaches the application from outside (a file picked in the
// browser, opened from another application, or found in the Inbox): chosen by its extension
// alone. Native documents are copied into the document storage, pictures become new documents,
// palette files go into the palette store and background files into the background library.
#include <cstdint>
#include <filesystem>
#include <string>

#include "documents/document_manager.h"

namespace velto {

enum class IncomingFileResult : std::uint8_t {
  notHandled = 0,  // not an extension below: nothing done, the completion is never called
  handled = 1,     // a document copy or picture import was queued, or the palette or background failed
  palette = 2,     // a palette was read and its installation started
  background = 3,  // a background was read and installed
};

// Main thread; the caller already has access to the file, which is only read. The ASCII-lower-
// cased extension decides:
//   "vli", "vla": copied into the storage switched on once they read as documents
//     (DocumentManager::importDocument); one that does not is refused;
//   "gif", "png": an animated import on the document queue (a still one becomes an image);
//   "jpeg", "jpg", "heic", "tif", "tiff", "bmp", "ico", "psd": an image import on the document queue;
//   "gpl", "act", "pal", "vlpalette": read here (importPalette), sent as "InstallPaletteFromFile"
//     and added to the palette store with notification;
//   "vlbgnd": read, named uniquely (a nameless one "Untitled") and added to the background library,
//     all here, then sent as "InstallBackgroundFromFile".
// The completion runs exactly once for every other answer than notHandled, with the document,
// the palette file or the incoming file itself, or why none came (ImportCompletion): on the
// document queue for documents, on main for palettes, before this returns for backgrounds and
// unreadable palettes.
IncomingFileResult importIncomingFile(const std::filesystem::path& url, ImportCompletion completion);

// Why a file did not come in (the dispatcher answered notHandled, or its completion got none).
enum class IncomingFileFailure : std::uint8_t {
  missing,         // no file there (a mistyped name on the command line, or gone meanwhile)
  unknownKind,     // an extension the dispatcher does not take
  notAPicture,     // a picture's extension on bytes of no picture format the program reads
  damaged,         // a file of a known kind whose reading failed part way (a document the decoder refuses)
  tooLarge,        // beyond what the program reads: the file's bytes, or a picture's sides
  notCopied,       // a document that could not be copied into the storage
  notWritten,      // read, but writing what it became failed: the system's reason says why (a full disk)
};

// Judged from the file itself, after the dispatcher gave up on it: its extension, its size and,
// for a picture, its leading bytes and the size its header declares (reading at most the header);
// a native document is read whole by the document decoder, as its import read it.
// Any thread (the application asks on the document queue).
IncomingFileFailure diagnoseIncomingFile(const std::filesystem::path& url);
// The same for a file whose import ended with `importError`: where that is the file layer's
// (writing what the file became failed) and the file is still there, notWritten, with the
// system's words for it in `diskReason` ("No space left on device"); else judged from the file.
IncomingFileFailure diagnoseIncomingFile(const std::filesystem::path& url, const platform::Error& importError,
                                         std::string* diskReason);

}  // namespace velto
