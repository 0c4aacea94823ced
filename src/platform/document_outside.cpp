// The document and the versions of its file that other programs write (a sync tool, a restore
// from a backup): one written while the document has unsaved changes is kept as a new file beside
// it before the document's own version goes over it; one written while it has none is loaded. A
// save swaps its file in and looks at what it took the place of, so that one written while the
// save ran is kept too.
#include <cerrno>
#include <string_view>

#include "platform/document.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace fs = std::filesystem;

namespace platform {

std::size_t Document::digestOf(const Data& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Document::rememberFile(const KnownFile& file) {
  std::lock_guard lock(knownFileMutex_);
  knownFile_ = file;
}

std::optional<Error> Document::keepOtherVersion(const fs::path& path) {
  std::optional<KnownFile> known;
  {
    std::lock_guard lock(knownFileMutex_);
    known = knownFile_;
  }
  // Never read nor written by the document: there is no version of its own to tell from.
  if (!known) return std::nullopt;
  const FileStamp now = FileManager::stampOf(path);
  // Not to be looked at: whether another program wrote it is not known, so it is not written over.
  if (now.lookError != 0) return fileError(now.lookError, "Cannot look at", path);
  if (now.gone() || now == known->stamp) return std::nullopt;
  auto bytes = FileManager::defaultManager().readFile(path, kMaxFileBytes);
  if (!bytes) {
    if (FileManager::stampOf(path).gone()) return std::nullopt;  // gone meanwhile: nothing to keep
    log::system("could not keep the version another program wrote of " + path.string() + ": " +
                    bytes.error().description,
                log::kLevelWarning);
    return bytes.error();
  }
  const KnownFile theirs{now, digestOf(*bytes)};
  if (theirs.digest == known->digest) {
    // Written again with what it held (a touch, a copy of the same bytes): nothing to keep.
    rememberFile(theirs);
    return std::nullopt;
  }
  if (auto notKept = keepAsOtherVersion(path, path, *bytes, false)) return notKept;
  rememberFile(theirs);
  return std::nullopt;
}

std::optional<Error> Document::keepAsOtherVersion(const fs::path& path, const fs::path& from, const Data& bytes,
                                                  bool move) {
  const fs::path wanted =
      fittingPath(path.parent_path(), path.stem().string() + kOtherVersionSuffix, path.extension().string());
  auto kept = move ? fileManager().moveToFreeName(from, wanted) : fileManager().writeToFreeName(wanted, bytes);
  if (!kept) {
    log::system("could not keep the version another program wrote of " + path.string() + ": " +
                    kept.error().description,
                log::kLevelWarning);
    return kept.error();
  }
  log::system("kept the version another program wrote of " + path.string() + " as " + kept->string());
  DispatchQueue::main()->async([self = shared_from_this(), file = *kept] {
    NotificationCenter::defaultCenter().post(kDocumentKeptOtherVersionNotification, self.get(),
                                             {{kDocumentKeptFileKey, file}});
  });
  return std::nullopt;
}

std::optional<Error> Document::settleReplacedFile(const fs::path& path, const fs::path& previous) {
  std::optional<KnownFile> known;
  {
    std::lock_guard lock(knownFileMutex_);
    known = knownFile_;
  }
  const FileManager& files = fileManager();
  // The file the document last read or wrote (the same file, or the same bytes), or one it never
  // knew of: nothing of anyone else's to keep.
  bool ours = !known || FileManager::stampOf(previous) == known->stamp;
  std::optional<Data> bytes;
  if (!ours) {
    auto read = files.readFile(previous, kMaxFileBytes);
    if (read) {
      ours = digestOf(*read) == known->digest;
      bytes = std::move(*read);
    }
  }
  if (ours) {
    (void)files.removeItem(previous);
    return std::nullopt;
  }
  const std::optional<Error> notKept =
      bytes ? keepAsOtherVersion(path, previous, *bytes, true)
            : std::optional<Error>(fileError(EIO, "Cannot read the version another program wrote of", path));
  if (!notKept) return std::nullopt;
  // Their version goes back to the path, and the document's own write is undone.
  if (files.exchangeItems(previous, path)) (void)files.removeItem(previous);
  return notKept;
}

Error Document::otherVersionNotKept(const Error& why) {
  return Error{kDocumentErrorDomain, kDocumentOtherVersionNotKept,
               "could not keep the version another program wrote: " + why.description,
               std::make_shared<const Error>(why)};
}

void Document::keepOtherVersionSoon() {
  // Until the document's own version is written over the file, the two differ.
  addState(inConflict);
  copyWillBegin();
  fileQueue_->async([self = shared_from_this(), url = fileURL()] {
    std::optional<Error> notKept;
    FileCoordinator coordinator(self);
    auto refused =
        coordinator.coordinateReading(url, 0, [&](const fs::path& path) { notKept = self->keepOtherVersion(path); });
    if (refused) notKept = std::move(refused);
    if (notKept) notKept = otherVersionNotKept(*notKept);
    DispatchQueue::main()->async([self, notKept = std::move(notKept)] { self->copyDidEnd(notKept); });
  });
}

void Document::presentedItemDidChange() {
  if (state_ & (closed | editingDisabled)) return;
  // A stroke under way and a text being typed are part of what the document holds.
  commitAllEditing();
  // Unsaved changes that no write asked for yet: their version goes beside the file. A state on
  // its way to the file (a write in flight) is not unsaved once that write lands: the file read
  // after it decides.
  if (stateId_ != writtenStateId_ && stateId_ != askedStateId_) {
    keepOtherVersionSoon();
    return;
  }
  // Loaded in place of what is shown, unless a change is made while the file is read, or the
  // write in flight fails: that stays, and the other version is kept instead.
  std::weak_ptr<Document> weak = weak_from_this();
  revert(
      [weak](bool loaded) {
        auto self = weak.lock();
        if (self && !loaded && self->hasUnsavedChanges() && !(self->state_ & (closed | editingDisabled)))
          self->keepOtherVersionSoon();
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return false;
        self->commitAllEditing();
        return !self->hasUnsavedChanges();
      });
}

}  // namespace platform
