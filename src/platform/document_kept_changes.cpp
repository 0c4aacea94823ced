// The unsaved changes of a document whose file went, kept elsewhere and written again until they
// are kept (quitting, document_quitting.cpp, keeps what cannot go to the file in such a copy).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/container.h"
#include "platform/data_root.h"
#include "platform/document.h"
#include "platform/document_quitting.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/temporary_recovery_folder.h"

namespace fs = std::filesystem;

namespace platform {

fs::path Document::recoveryFolder() { return Container::applicationSupport() / "Recovered"; }

bool Document::hasUnkeptChanges() const {
  return (state_ & editingDisabled) && !(state_ & closed) && hasUnsavedChanges() &&
         !(keptChanges_ && !keptChangesFailed_ && keptStateId_ == stateId_);
}

bool Document::keepChangesAgain() {
  if (keepingChanges_ > 0) return true;
  if (!hasUnkeptChanges()) return false;
  keepChanges();
  return keepingChanges_ > 0;
}

void Document::keepChanges() {
  // One copy at a time: the one on its way writes again when changes came meanwhile.
  if (keepingChanges_ > 0 || !hasUnkeptChanges()) return;
  cancelKeepingChangesAgain();
  startKeepingChanges(keptChanges_);
}

bool Document::startKeepingChanges(std::optional<fs::path> again, CopyPlace place) {
  ++keepingChanges_;
  // Quitting waits for it, and asks when it fails.
  copyWillBegin();
  const std::uint64_t state = stateId_;
  auto copies = changesCopies_;
  {
    std::lock_guard lock(copies->mutex);
    ++copies->writingInto(place);
  }
  std::weak_ptr<Document> weak = weak_from_this();
  // Once, on the thread the copy ended on, at the place it ended in: told to quitting at once, to
  // main in a later turn.
  auto ended = [weak, copies](CopyPlace place, std::uint64_t state, Result<fs::path> where) {
    {
      std::lock_guard lock(copies->mutex);
      --copies->writingInto(place);
      copies->landed = true;
      if (where) {
        copies->written = *where;
        copies->writtenState = state;
        copies->failure.reset();
      } else {
        copies->failure = where.error();
      }
    }
    copies->changed.notify_all();
    DispatchQueue::main()->async([weak, state, where = std::move(where)] {
      if (auto self = weak.lock()) self->didKeepChanges(state, where);
    });
  };
  // On the place's queue, once.
  KeptChangesLanded landed = [weak, copies, place, state, ended](Result<fs::path> where) {
    // While quitting, changes that could go nowhere go to the last place, outside the data root,
    // once; this copy ends when that one has.
    if (!where && place != CopyPlace::temporaryFolder) {
      auto self = weak.lock();
      if (self != nullptr) {
        std::lock_guard lock(copies->mutex);
        if (auto last = std::exchange(copies->lastResort, std::nullopt)) {
          // On its way to the last place from now on: queued there under the same lock as the
          // count, so that whoever sees it counted finds it queued.
          --copies->writingInto(place);
          ++copies->writingInto(CopyPlace::temporaryFolder);
          self->writeIntoTemporaryFolder(
              std::move(last->snapshot),
              [self, ended, state = last->state, notKept = where.error()](Result<fs::path> kept) {
                ended(CopyPlace::temporaryFolder, state,
                      kept ? std::move(kept)
                           : Result<fs::path>(
                                 self->alsoNotKeptIn(notKept, temporaryRecoveryFolder(), kept.error())));
              });
          return;
        }
      }
    }
    ended(place, state, std::move(where));
  };
  // Main thread: the state as it is now; the costly bytes are the place's queue's.
  Error error;
  std::optional<std::any> snapshot = snapshotContents(fileType(), &error);
  if (!snapshot) {
    landed(changesNotKept({{fileURL(), error}}));
    return false;
  }
  switch (place) {
    case CopyPlace::own:
      writeKeptChanges(std::move(*snapshot), std::move(again), std::move(landed));
      break;
    case CopyPlace::recoveryFolder:
      writeIntoRecoveryFolder(std::move(*snapshot), std::move(landed));
      break;
    case CopyPlace::temporaryFolder:
      writeIntoTemporaryFolder(std::move(*snapshot), std::move(landed));
      break;
  }
  return true;
}

void Document::writeKeptChanges(std::any snapshot, std::optional<fs::path> again, KeptChangesLanded landed) {
  // Not the file queue: a write there that hangs (a network share that stopped answering) would
  // hold the copy too, and quitting keeps in a copy what it could not write to the file.
  if (copyQueue_ == nullptr) copyQueue_ = DispatchQueue::createSerial("document copy queue");
  encodeAndKeepOn(copyQueue_, std::move(snapshot), recoveryFolder(),
                  [files = fileManager(), again = std::move(again), url = fileURL()](const Data& bytes) {
                    if (again && files.writeAtomically(*again, bytes)) return Result<fs::path>(*again);
                    return keepInRecoveryFolder(bytes, url, files);
                  },
                  std::move(landed));
}

void Document::writeIntoRecoveryFolder(std::any snapshot, KeptChangesLanded landed) {
  // A queue of its own, which its one block keeps until it has run: the copy queue may hold a
  // copy that hangs.
  encodeAndKeepOn(DispatchQueue::createSerial("document recovery copy queue"), std::move(snapshot), recoveryFolder(),
                  [files = fileManager(), url = fileURL()](const Data& bytes) {
                    return keepInRecoveryFolder(bytes, url, files);
                  },
                  std::move(landed));
}

void Document::writeIntoTemporaryFolder(std::any snapshot, KeptChangesLanded landed) {
  // Named without asking the data root's disk, which may have stopped answering (on main, or on the
  // queue of a copy that failed, under its document's copies' lock).
  encodeAndKeepOn(temporaryCopyQueue(), std::move(snapshot), temporary_recovery::primaryFolder(),
                  [url = fileURL()](const Data& bytes) { return keepInTemporaryFolder(bytes, url); },
                  std::move(landed));
}

void Document::encodeAndKeepOn(const std::shared_ptr<DispatchQueue>& queue, std::any snapshot, fs::path place,
                               std::function<Result<fs::path>(const Data& bytes)> keep, KeptChangesLanded landed) {
  queue->async([queue, self = shared_from_this(), snapshot = std::move(snapshot), place = std::move(place),
                keep = std::move(keep), landed = std::move(landed)]() mutable {
    // On that queue.
    Error error;
    std::optional<Data> bytes = self->encode(std::move(snapshot), self->fileType(), &error);
    if (!bytes) {
      landed(changesNotKept({{self->fileURL(), error}}));
      return;
    }
    auto kept = keep(*bytes);
    landed(kept ? std::move(kept) : Result<fs::path>(changesNotKept({{place, kept.error()}})));
  });
}

const std::shared_ptr<DispatchQueue>& Document::temporaryCopyQueue() {
  // Leaked on purpose: a copy on it may still run while the process ends.
  static const auto* queue =
      new std::shared_ptr<DispatchQueue>(DispatchQueue::createSerial("document temporary copy queue"));
  return *queue;
}

Result<fs::path> Document::keepInRecoveryFolder(const Data& bytes, const fs::path& fileURL, const FileManager& files) {
  const fs::path folder = recoveryFolder();
  if (auto made = files.createDirectory(folder, true); !made) return made.error();
  return files.writeToFreeName(
      fittingPath(folder, fileURL.stem().string() + kRecoveredSuffix, fileURL.extension().string()), bytes);
}

Error Document::alsoNotKeptIn(const Error& notKept, const fs::path& place, const Error& why) const {
  if (notKept.domain != kDocumentErrorDomain || notKept.code != kDocumentChangesNotKept)
    return changesNotKept({{fileURL(), notKept}, {place, why}});
  Error error = notKept;
  error.description += ", nor in " + place.string() + " (" + reasonForFailure(why) + ")";
  return error;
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
  --keepingChanges_;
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
