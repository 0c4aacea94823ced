// The unsaved changes of a document whose file went, kept elsewhere and written again until they
// are kept (quitting, document_quitting.cpp, keeps what cannot go to the file in such a copy).
#include <utility>
#include <vector>

#include "platform/container.h"
#include "platform/document.h"
#include "platform/document_quitting.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace fs = std::filesystem;

namespace platform {

fs::path Document::recoveryFolder() { return Container::applicationSupport() / "Recovered"; }

bool Document::hasUnkeptChanges() const {
  return (state_ & editingDisabled) && !(state_ & closed) && hasUnsavedChanges() &&
         !(keptChanges_ && !keptChangesFailed_ && keptStateId_ == stateId_);
}

bool Document::keepChangesAgain() {
  if (keepingChanges_) return true;
  if (!hasUnkeptChanges()) return false;
  keepChanges();
  return keepingChanges_;
}

void Document::keepChanges() {
  // One copy at a time: the one on its way writes again when changes came meanwhile.
  if (keepingChanges_ || !hasUnkeptChanges()) return;
  cancelKeepingChangesAgain();
  startKeepingChanges(keptChanges_);
}

bool Document::startKeepingChanges(std::optional<fs::path> again, bool intoRecoveryFolder) {
  keepingChanges_ = true;
  // Quitting waits for it, and asks when it fails.
  copyWillBegin();
  const std::uint64_t state = stateId_;
  auto copies = changesCopies_;
  {
    std::lock_guard lock(copies->mutex);
    ++copies->writing;
  }
  std::weak_ptr<Document> weak = weak_from_this();
  // On the subclass's queue, once: told to quitting at once, to main in a later turn.
  KeptChangesLanded landed = [weak, copies, state](Result<fs::path> where) {
    {
      std::lock_guard lock(copies->mutex);
      --copies->writing;
      copies->landed = true;
      copies->state = state;
      if (where) {
        copies->where = *where;
        copies->written = *where;
        copies->failure.reset();
      } else {
        copies->where.reset();
        copies->failure = where.error();
      }
    }
    copies->changed.notify_all();
    DispatchQueue::main()->async([weak, state, where = std::move(where)] {
      if (auto self = weak.lock()) self->didKeepChanges(state, where);
    });
  };
  // Main thread: the state as it is now; the costly bytes are the subclass's queue's.
  Error error;
  std::optional<std::any> snapshot = snapshotContents(fileType(), &error);
  if (!snapshot) {
    landed(changesNotKept({{fileURL(), error}}));
    return false;
  }
  if (intoRecoveryFolder) {
    Document::writeKeptChanges(std::move(*snapshot), std::nullopt, std::move(landed));
  } else {
    writeKeptChanges(std::move(*snapshot), std::move(again), std::move(landed));
  }
  return true;
}

void Document::writeKeptChanges(std::any snapshot, std::optional<fs::path> again, KeptChangesLanded landed) {
  // Not the file queue: a write there that hangs (a network share that stopped answering) would
  // hold the copy too, and quitting keeps in a copy what it could not write to the file.
  if (copyQueue_ == nullptr) copyQueue_ = DispatchQueue::createSerial("document copy queue");
  copyQueue_->async([self = shared_from_this(), files = fileManager(), snapshot = std::move(snapshot),
                     again = std::move(again), landed = std::move(landed)]() mutable {
    // On the copy queue.
    Error error;
    std::optional<Data> bytes = self->encode(std::move(snapshot), self->fileType(), &error);
    if (!bytes) {
      landed(changesNotKept({{self->fileURL(), error}}));
      return;
    }
    if (again) {
      auto written = files.writeAtomically(*again, *bytes);
      if (written) {
        landed(*again);
        return;
      }
    }
    auto kept = keepInRecoveryFolder(*bytes, self->fileURL(), files);
    landed(kept ? std::move(kept) : Result<fs::path>(changesNotKept({{recoveryFolder(), kept.error()}})));
  });
}

Result<fs::path> Document::keepInRecoveryFolder(const Data& bytes, const fs::path& fileURL, const FileManager& files) {
  const fs::path folder = recoveryFolder();
  if (auto made = files.createDirectory(folder, true); !made) return made.error();
  return files.writeToFreeName(folder / (fileURL.stem().string() + kRecoveredSuffix + fileURL.extension().string()),
                               bytes);
}

Error Document::changesNotKept(const std::vector<std::pair<fs::path, Error>>& tried) {
  std::string places;
  for (const auto& [place, error] : tried) {
    places += (places.empty() ? "not in " : ", nor in ") + place.string() + " (" + reasonForFailure(error) + ")";
  }
  return Error{kDocumentErrorDomain, kDocumentChangesNotKept, places,
               tried.empty() ? nullptr : std::make_shared<const Error>(tried.front().second)};
}

void Document::didKeepChanges(std::uint64_t state, Result<fs::path> where) {
  keepingChanges_ = false;
  std::optional<Error> failure;
  if (where) {
    keptChanges_ = *where;
    keptStateId_ = state;
    keptChangesFailed_ = false;
    keepAgainDelay_ = {};
    if (saveError_ && saveError_->domain == kDocumentErrorDomain && saveError_->code == kDocumentChangesNotKept)
      saveError_.reset();
    if (hasUnkeptChanges()) {
      // Changes made while it was written: the next copy begins before this one ends, so whoever
      // waits for the copies waits for it too.
      keepChanges();
      copyDidEnd(std::nullopt);
      return;
    }
  } else {
    failure = where.error().domain == kDocumentErrorDomain && where.error().code == kDocumentChangesNotKept
                  ? where.error()
                  : changesNotKept({{fileURL(), where.error()}});
    log::system("Could not keep the unsaved changes of \"" + localizedName() + "\": " + failure->description,
                log::kLevelError);
    // Also when an earlier copy kept some of them: the latest are not in it.
    keptChangesFailed_ = true;
    if (!(state_ & closed)) scheduleKeepingChangesAgain();
  }
  // Told before the work waiting for the copies runs (a close), so that what is said comes first.
  noteCopyEnded(std::move(failure));
  keptChangesDidEnd();
  NotificationCenter::defaultCenter().post(kDocumentKeptChangesNotification, this);
  runAfterCopies();
}

void Document::scheduleKeepingChangesAgain() {
  cancelKeepingChangesAgain();
  keepAgainDelay_ = keepAgainDelay_ == Duration{}
                        ? Duration{kKeepChangesRetryFirstDelay}
                        : std::min(keepAgainDelay_ * 2, Duration{kKeepChangesRetryLongestDelay});
  std::weak_ptr<Document> weak = weak_from_this();
  keepAgainTimer_ = DispatchQueue::main()->after(keepAgainDelay_, [weak] {
    if (auto self = weak.lock()) {
      self->keepAgainTimer_ = {};
      self->keepChanges();
    }
  });
}

void Document::cancelKeepingChangesAgain() {
  keepAgainTimer_.cancel();
  keepAgainTimer_ = {};
}

}  // namespace platform
