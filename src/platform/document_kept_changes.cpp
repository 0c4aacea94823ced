// The unsaved changes of a document whose file went, kept elsewhere and written again until they
// are kept; and quitting, which keeps what cannot go to the file in such a copy and says where.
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

namespace {

constexpr const char* kRecoveredSuffix = " (recovered)";

}  // namespace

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

bool Document::startKeepingChanges(std::optional<fs::path> again) {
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
  writeKeptChanges(std::move(*snapshot), std::move(again), std::move(landed));
  return true;
}

void Document::writeKeptChanges(std::any snapshot, std::optional<fs::path> again, KeptChangesLanded landed) {
  fileQueue_->async([self = shared_from_this(), snapshot = std::move(snapshot), again = std::move(again),
                     landed = std::move(landed)]() mutable {
    // On the file queue.
    Error error;
    std::optional<Data> bytes = self->encode(std::move(snapshot), self->fileType(), &error);
    if (!bytes) {
      landed(changesNotKept({{self->fileURL(), error}}));
      return;
    }
    if (again) {
      auto written = FileManager::defaultManager().writeAtomically(*again, *bytes);
      if (written) {
        landed(*again);
        return;
      }
    }
    auto kept = keepInRecoveryFolder(*bytes, self->fileURL());
    landed(kept ? std::move(kept) : Result<fs::path>(changesNotKept({{recoveryFolder(), kept.error()}})));
  });
}

Result<fs::path> Document::keepInRecoveryFolder(const Data& bytes, const fs::path& fileURL) {
  const fs::path folder = recoveryFolder();
  if (auto made = FileManager::defaultManager().createDirectory(folder, true); !made) return made.error();
  return FileManager::defaultManager().writeToFreeName(
      folder / (fileURL.stem().string() + kRecoveredSuffix + fileURL.extension().string()), bytes);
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

void Document::keepBeforeQuitting() {
  if (state_ & closed) return;
  // Quitting runs no later main-queue turn: the step of this event counts now or never.
  commitAllEditing();
  if (!hasUnsavedChanges()) return;
  const Deadline deadline = Clock::shared()->after(kQuitWaitLimit);
  std::optional<Error> notSaved;
  if (!(state_ & editingDisabled)) {
    // A queued write's report would come in a main-queue turn that quitting never runs: the state
    // is written again, after it, and waited for.
    bool saved = false;
    write(&deadline, [&saved](bool written) { saved = written; });
    if (saved) return;
    notSaved = saveError_ ? *saveError_ : Error{kDocumentErrorDomain, 0, "unknown error", nullptr};
  }
  // The changes go to a copy: the one on its way is waited for, and unless it holds them all,
  // another is written and waited for.
  auto copies = changesCopies_;
  const std::uint64_t state = stateId_;
  bool writing = false;
  {
    std::lock_guard lock(copies->mutex);
    writing = copies->writing > 0;
  }
  if (writing) {
    log::system("Waiting for the unsaved changes of \"" + localizedName() + "\" to be written to a copy",
                log::kLevelNotice);
  }
  const bool settled = waitWhileQuitting(copies, deadline, [&] { return copies->writing == 0; });
  bool keptAlready = false;
  std::optional<fs::path> again;
  {
    std::lock_guard lock(copies->mutex);
    keptAlready = copies->landed && copies->where && copies->state == state;
    again = copies->written;
  }
  if (settled && !keptAlready && startKeepingChanges(again)) {
    waitWhileQuitting(copies, deadline, [&] { return copies->writing == 0; });
  }
  reportKeptWhileQuitting(notSaved);
}

void Document::reportKeptWhileQuitting(const std::optional<Error>& notSaved) {
  std::string text = notSaved ? "The document \"" + localizedName() + "\" could not be saved: " +
                                    reasonForFailure(*notSaved) + "."
                              : "The file of \"" + localizedName() + "\" is gone.";
  auto copies = changesCopies_;
  std::lock_guard lock(copies->mutex);
  if (copies->writing > 0) {
    text += " Its unsaved changes were still being written to a copy after " + secondsText(kQuitWaitLimit) +
            " and may be lost.";
  } else if (copies->landed && copies->where && copies->state == stateId_) {
    text += " Its unsaved changes are kept in " + copies->where->string();
  } else if (copies->landed && copies->failure) {
    text += std::string(" Its unsaved changes could not be kept") + (notSaved ? " either: " : ": ") +
            copies->failure->description + ". They are lost.";
  } else {
    text += " Its unsaved changes are lost.";
  }
  log::system(text, log::kLevelError);
}

}  // namespace platform
