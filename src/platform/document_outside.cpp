// The document and the versions of its file that other programs write (a sync tool, a restore
// from a backup): one written while the document has unsaved changes is kept as a new file beside
// it before the document's own version goes over it; one written while it has none is loaded.
#include <string_view>

#include "platform/document.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr const char* kOtherVersionSuffix = " (other version)";

}  // namespace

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
  if (!now.exists || now == known->stamp) return std::nullopt;
  auto bytes = FileManager::defaultManager().readFile(path, kMaxFileBytes);
  if (!bytes) {
    if (!FileManager::stampOf(path).exists) return std::nullopt;  // gone meanwhile: nothing to keep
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
  const fs::path wanted = path.parent_path() / (path.stem().string() + kOtherVersionSuffix + path.extension().string());
  auto kept = FileManager::defaultManager().writeToFreeName(wanted, *bytes);
  if (!kept) {
    log::system("could not keep the version another program wrote of " + path.string() + ": " +
                    kept.error().description,
                log::kLevelWarning);
    return kept.error();
  }
  log::system("kept the version another program wrote of " + path.string() + " as " + kept->string());
  rememberFile(theirs);
  DispatchQueue::main()->async([self = shared_from_this(), file = *kept] {
    NotificationCenter::defaultCenter().post(kDocumentKeptOtherVersionNotification, self.get(),
                                             {{kDocumentKeptFileKey, file}});
  });
  return std::nullopt;
}

void Document::keepOtherVersionSoon() {
  // Until the document's own version is written over the file, the two differ.
  addState(inConflict);
  fileQueue_->async([self = shared_from_this(), url = fileURL()] {
    FileCoordinator coordinator(self);
    auto refused = coordinator.coordinateReading(url, 0, [&](const fs::path& path) { self->keepOtherVersion(path); });
    (void)refused;
  });
}

void Document::presentedItemDidChange() {
  if (state_ & (closed | editingDisabled)) return;
  if (hasUnsavedChanges()) {
    keepOtherVersionSoon();
    return;
  }
  // Loaded in place of what is shown, unless a change is made while the file is read: that stays,
  // and the other version is kept instead.
  std::weak_ptr<Document> weak = weak_from_this();
  revert(
      [weak](bool loaded) {
        auto self = weak.lock();
        if (self && !loaded && self->hasUnsavedChanges() && !(self->state_ & (closed | editingDisabled)))
          self->keepOtherVersionSoon();
      },
      [weak] {
        auto self = weak.lock();
        return self && !self->hasUnsavedChanges();
      });
}

}  // namespace platform
