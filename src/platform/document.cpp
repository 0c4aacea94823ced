#include "platform/document.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/configured_value.h"
#include "platform/document_quitting.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/main_queue.h"
#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "platform/writes_under_way.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The documents open now, for saveAllOpenDocuments. Main thread only.
std::vector<std::weak_ptr<Document>>& openDocuments() {
  static std::vector<std::weak_ptr<Document>> documents;
  return documents;
}

void forgetOpen(const Document* document) {
  auto& open = openDocuments();
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](const auto& weak) {
                              auto strong = weak.lock();
                              return !strong || strong.get() == document;
                            }),
             open.end());
}

void complete(const std::function<void(bool)>& completion, bool result) {
  if (completion) completion(result);
}

void warnNotSaved(const fs::path& path, const std::string& why) {
  log::system("could not save " + path.string() + ": " + why, log::kLevelWarning);
}

}  // namespace

Document::Document(fs::path fileURL)
    : fileURL_(normalPath(fileURL)),
      fileQueue_(DispatchQueue::createSerial("document file queue")),
      changesCopies_(std::make_shared<ChangesCopies>()),
      landedWrites_(std::make_shared<LandedWrites>()) {}

Document::~Document() {
  autosaveTimer_.cancel();
  keepAgainTimer_.cancel();
  FileCoordinator::removeFilePresenter(this);
}

fs::path Document::fileURL() const {
  std::lock_guard lock(urlMutex_);
  return fileURL_;
}

std::string Document::fileType() const {
  std::string extension = fileURL().extension().string();
  if (extension.empty()) return {};
  auto type = TypeRegistry::shared().typeForExtension(extension.substr(1));
  return type ? type->identifier : std::string();
}

std::any Document::decode(const DocumentContents&, const std::string&) { return {}; }

std::optional<std::any> Document::snapshotContents(const std::string& typeName, Error* error) {
  std::optional<Data> bytes = contents(typeName, error);
  if (!bytes) return std::nullopt;
  return std::any(std::move(*bytes));
}

std::optional<Data> Document::encode(std::any snapshot, const std::string&, Error* error) {
  if (auto* bytes = std::any_cast<Data>(&snapshot)) return std::move(*bytes);
  if (error) *error = Error{kDocumentErrorDomain, kDocumentSnapshotHoldsNoBytes, "the snapshot holds no bytes", nullptr};
  return std::nullopt;
}

std::string Document::localizedName() const { return FileManager::localizedName(fileURL()); }

Executor Document::presentedItemOperationQueue() const {
  return [](std::function<void()> work) { DispatchQueue::main()->async(std::move(work)); };
}

void Document::setState(unsigned state) {
  if (state == state_) return;
  state_ = state;
  NotificationCenter::defaultCenter().post(kDocumentStateChangedNotification, this,
                                           {{kDocumentKey, std::weak_ptr<Document>(weak_from_this())}});
}

std::shared_ptr<UndoManager> Document::undoManager() {
  if (undoManager_) return undoManager_;
  undoManager_ = UndoManager::create();
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<Document> weak = weak_from_this();
  UndoManager* manager = undoManager_.get();
  // Posted on the main thread, where the manager lives: a closed group with actions is one step.
  observers_ += center.addObserver(kUndoManagerDidCloseUndoGroupNotification, manager,
                                   [weak, manager](const Notification&) {
                                     auto self = weak.lock();
                                     if (self && !manager->closedGroupWasEmpty())
                                       self->undoHistoryDidChange(ChangeKind::done);
                                   });
  observers_ +=
      center.addObserver(kUndoManagerDidUndoChangeNotification, manager, [weak](const Notification&) {
        if (auto self = weak.lock()) self->undoHistoryDidChange(ChangeKind::undone);
      });
  observers_ +=
      center.addObserver(kUndoManagerDidRedoChangeNotification, manager, [weak](const Notification&) {
        if (auto self = weak.lock()) self->undoHistoryDidChange(ChangeKind::redone);
      });
  return undoManager_;
}

void Document::updateChangeCount(ChangeKind kind) {
  if (kind == ChangeKind::done) {
    changeOutsideUndoHistory();
    return;
  }
  undoHistoryDidChange(kind);
}

void Document::changeOutsideUndoHistory() {
  const bool before = hasUnsavedChanges();
  // The change stays whatever is undone or redone later: no state the history leads back to is
  // the one the file holds any more. Each gets a fresh id, so only a write makes one clean.
  stateId_ = ++lastStateId_;
  for (auto* ids : {&undoStateIds_, &redoStateIds_}) {
    for (std::uint64_t& id : *ids) id = ++lastStateId_;
  }
  unsavedChangesDidChange(before);
}

void Document::undoHistoryDidChange(ChangeKind kind) {
  const bool before = hasUnsavedChanges();
  // A state the history cannot name (more undone than was done) is a new one: never the saved one.
  auto back = [this](std::vector<std::uint64_t>& from, std::vector<std::uint64_t>& to) {
    to.push_back(stateId_);
    if (from.empty()) {
      stateId_ = ++lastStateId_;
    } else {
      stateId_ = from.back();
      from.pop_back();
    }
  };
  switch (kind) {
    case ChangeKind::done:
      undoStateIds_.push_back(stateId_);
      redoStateIds_.clear();
      stateId_ = ++lastStateId_;
      break;
    case ChangeKind::undone:
      back(undoStateIds_, redoStateIds_);
      break;
    case ChangeKind::redone:
      back(redoStateIds_, undoStateIds_);
      break;
    case ChangeKind::cleared:
      markSaved();
      break;
  }
  unsavedChangesDidChange(before);
}

void Document::markSaved() {
  writtenStateId_ = stateId_;
  writesCounted_ = writesFinished_ = writesAsked_;
  saveError_.reset();
  failedSavesInARow_ = 0;
  // Nothing unsaved is left for a copy to hold.
  copyFailed_ = false;
  keptChangesFailed_ = false;
  cancelKeepingChangesAgain();
}

std::string Document::reasonForFailure(const Error& error) {
  if (error.domain == kFileErrorDomain && error.code > 0) return std::strerror(static_cast<int>(error.code));
  if (error.underlying) return reasonForFailure(*error.underlying);
  return error.description;
}

std::chrono::milliseconds Document::autosaveDelay() {
  return configuredSeconds(kAutosaveDelayVariable, kAutosaveDelayKey, kAutosaveDelay);
}

std::chrono::milliseconds Document::quitWaitLimit() {
  return configuredSeconds(kQuitWaitVariable, kQuitWaitKey, kQuitWaitLimit);
}

void Document::unsavedChangesDidChange(bool hadUnsavedChanges) {
  if (!hasUnsavedChanges()) {
    cancelAutosave();
    return;
  }
  if (hadUnsavedChanges && autosaveTimer_.valid() && !autosaveTimer_.isCancelled()) return;
  std::weak_ptr<Document> weak = weak_from_this();
  autosaveTimer_.cancel();
  autosaveTimer_ = DispatchQueue::main()->after(autosaveDelay(), [weak] {
    if (auto self = weak.lock()) {
      self->autosaveTimer_ = {};
      self->autosave(nullptr);
    }
  });
}

void Document::cancelAutosave() {
  autosaveTimer_.cancel();
  autosaveTimer_ = {};
}

void Document::read(std::function<void(bool)> completion, std::function<bool()> stillWanted,
                    std::shared_ptr<ReadAfterWrites> afterWrites) {
  addState(progressAvailable);
  auto self = shared_from_this();
  const fs::path url = fileURL();
  fileQueue_->async([self, url, completion = std::move(completion), stillWanted = std::move(stillWanted),
                     afterWrites = std::move(afterWrites)]() mutable {
    // On the file queue: only the file system is touched here. Another document of this process
    // may still be writing the file on its own queue: its version is the newest.
    if (afterWrites) afterWrites->wait();
    auto contents = std::make_shared<DocumentContents>();
    auto error = std::make_shared<std::optional<Error>>();
    auto file = std::make_shared<std::optional<KnownFile>>();
    FileCoordinator coordinator(self);
    auto refused = coordinator.coordinateReading(url, 0, [&](const fs::path& path) {
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        *contents = DirectoryContents{path};
        return;
      }
      // Taken before the bytes: a change while they are read shows as a change later. A file that
      // cannot be looked at cannot be told from the next one at its name: not opened.
      const FileStamp stamp = FileManager::stampOf(path);
      if (stamp.lookError != 0) {
        *error = fileError(stamp.lookError, "Cannot read", path);
        return;
      }
      auto bytes = FileManager::defaultManager().readFile(path, kMaxFileBytes);
      if (bytes) {
        *file = KnownFile{stamp, digestOf(*bytes)};
        *contents = std::move(*bytes);
      } else {
        *error = bytes.error();
      }
    });
    if (refused) *error = std::move(refused);
    auto decoded = std::make_shared<std::any>();
    if (!*error) *decoded = self->decode(*contents, self->fileType());
    DispatchQueue::main()->async([self, contents, error, decoded, file, completion = std::move(completion),
                                  stillWanted = std::move(stillWanted), afterWrites = std::move(afterWrites)]() mutable {
      if (afterWrites && afterWrites->overtaken()) {
        // Another document of this process began to write the file while it was read (a close
        // asked while this open read): what was read may be older than that. Read again once it
        // has ended. From this turn on the document hears of every later write as a presenter.
        afterWrites->rearm();
        self->read(std::move(completion), std::move(stillWanted), std::move(afterWrites));
        return;
      }
      bool loaded = false;
      self->readError_.reset();
      if (*error) {
        log::system("could not read " + self->fileURL().string() + ": " + (*error)->description,
                    log::kLevelWarning);
        self->readError_ = std::move(*error);
      } else if (!stillWanted || stillWanted()) {
        Error loadError;
        self->decoded_ = std::move(*decoded);
        loaded = self->load(*contents, self->fileType(), &loadError);
        self->decoded_.reset();
        if (loaded && *file) self->rememberFile(**file);
        if (!loaded) self->readError_ = std::move(loadError);
      }
      completion(loaded);
    });
  });
}

void Document::open(std::function<void(bool)> completion) {
  // What another document of this process is writing to the file (its close, as when the same
  // document is opened again at once) is read, not the file as it was before.
  auto afterWrites = std::make_shared<ReadAfterWrites>(fileURL(), this);
  read([self = shared_from_this(), completion = std::move(completion)](bool loaded) {
    if (!loaded) {
      self->removeState(progressAvailable);
      complete(completion, false);
      return;
    }
    FileCoordinator::addFilePresenter(self);
    forgetOpen(self.get());
    openDocuments().push_back(self);
    self->observeApplication();
    self->setState(self->state_ & ~(closed | progressAvailable));
    // A presenter from now on, it hears of its file going; before, while it read, it did not.
    self->followFileSinceRead([completion = std::move(completion)] { complete(completion, true); });
  }, nullptr, std::move(afterWrites));
}

void Document::revertToContentsOfFile(std::function<void(bool)> completion) {
  revert(std::move(completion), nullptr);
}

void Document::revert(std::function<void(bool)> completion, std::function<bool()> stillWanted) {
  read([self = shared_from_this(), completion = std::move(completion)](bool loaded) {
    if (loaded) {
      if (self->undoManager_) self->undoManager_->removeAllActions();
      self->undoStateIds_.clear();
      self->redoStateIds_.clear();
      self->markSaved();
      self->cancelAutosave();
      self->setState(self->state_ & ~(progressAvailable | inConflict));
    } else {
      self->removeState(progressAvailable);
    }
    complete(completion, loaded);
  }, std::move(stillWanted));
}

void Document::observeApplication() {
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<Document> weak = weak_from_this();
  // Nothing is saved explicitly by the application: leaving the foreground and quitting are where
  // no work may get lost. Both are posted on the main thread.
  appObservers_.removeAll();
  appObservers_ +=
      center.addObserver(kApplicationDidEnterBackgroundNotification, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock()) self->autosave(nullptr);
      });
  keptForQuitting_ = false;
  appObservers_ +=
      center.addObserver(kApplicationWillTerminateNotification, nullptr, [weak](const Notification&) {
        auto self = weak.lock();
        // Kept already, with every open document, by the first one told.
        if (self == nullptr || std::exchange(self->keptForQuitting_, false)) return;
        keepOpenDocumentsBeforeQuitting(self.get());
      });
}

void Document::save(std::function<void(bool)> completion) { write(std::move(completion)); }

void Document::autosave(std::function<void(bool)> completion) {
  if (!needsSaving()) {
    complete(completion, true);
    return;
  }
  write(std::move(completion));
}

std::optional<Document::PreparedWrite> Document::prepareWrite(const std::function<void(bool)>& completion) {
  // The state to write is taken now, on main, so that the file holds exactly what there was when
  // the save was asked for; making the bytes of it (the costly part) waits for the file queue.
  Error error;
  const std::string type = fileType();
  std::optional<std::any> snapshot = snapshotContents(type, &error);
  if (!snapshot) {
    warnNotSaved(fileURL(), "no contents (" + error.description + ")");
    didWrite(error, WriteMark{0, stateId_}, completion);
    return std::nullopt;
  }
  const WriteMark mark{++writesAsked_, stateId_};
  askedStateId_ = stateId_;
  auto self = shared_from_this();
  auto job = [self, url = fileURL(), type,
              snapshot = std::make_shared<std::any>(std::move(*snapshot))]() -> std::optional<Error> {
    // On the file queue. A job runs once; the snapshot and the bytes go as soon as they are used.
    Error encodeError;
    std::optional<Data> bytes = self->encode(std::move(*snapshot), type, &encodeError);
    snapshot->reset();
    if (!bytes) {
      warnNotSaved(url, "no contents (" + encodeError.description + ")");
      return encodeError;
    }
    // As the document's presenter, so the document hears nothing of its own write.
    std::optional<Error> failure;
    FileCoordinator coordinator(self);
    auto refused = coordinator.coordinateWriting(url, 0, [&](const fs::path& path) {
      // The file went before the document heard of it (its report is still on its way to main):
      // nothing comes back under the name it left.
      auto went = self->knownFileWentFrom(path);
      if (!went) {
        // Not to be looked at (a disk failing for a moment): a failed save, tried again.
        warnNotSaved(path, went.error().description);
        failure = went.error();
        return;
      }
      if (*went) {
        warnNotSaved(path, "the file is no longer there");
        failure = Error{kDocumentErrorDomain, kDocumentFileWent, "the file is no longer at " + path.string(), nullptr};
        return;
      }
      // What another program wrote there is kept first; what cannot be kept is not written over.
      if (auto notKept = self->keepOtherVersion(path)) {
        warnNotSaved(path, notKept->description);
        failure = otherVersionNotKept(*notKept);
        return;
      }
      // Writing and syncing a large file takes a while, and another program may write the file
      // meanwhile: the new file is swapped in, and what it took the place of is looked at after.
      auto replaced = self->fileManager().replaceKeepingPrevious(path, *bytes);
      if (!replaced) {
        warnNotSaved(path, replaced.error().description);
        failure = replaced.error();
        return;
      }
      if (replaced->previous) {
        if (auto notKept = self->settleReplacedFile(path, *replaced->previous)) {
          warnNotSaved(path, notKept->description);
          failure = otherVersionNotKept(*notKept);
          return;
        }
      }
      // The stamp of the file this write made, not of whatever is at the path by now: a change
      // since shows as one.
      self->rememberFile({replaced->written, digestOf(*bytes)});
      FileCoordinator::noteWritten(path, replaced->written);
    });
    if (refused) return refused;
    return failure;
  };
  // Until the file holds it (or the write failed), a read of the file by another document waits.
  return PreparedWrite{mark, std::move(job), std::make_shared<WriteUnderWay>(fileURL(), this)};
}

void Document::write(std::function<void(bool)> completion) {
  auto prepared = prepareWrite(completion);
  if (!prepared) return;
  fileQueue_->async([self = shared_from_this(), job = std::move(prepared->job), mark = prepared->mark,
                     underWay = std::move(prepared->underWay), completion = std::move(completion), url = fileURL()] {
    auto failure = job();
    if (!failure) self->landedWrites_->landed(mark);
    DispatchQueue::main()->async([self, failure = std::move(failure), mark, completion, url] {
      if (failure && failure->domain == kDocumentErrorDomain && failure->code == kDocumentFileWent) {
        self->writeFoundFileGone(url, mark, completion);
        return;
      }
      self->didWrite(failure, mark, completion);
    });
    // Those waiting for the write go on once its report is queued: what they then ask of the main
    // thread (a deletion asking the document to let go of its file) comes after it, so a closing
    // document has learnt that its file holds its changes, closes, and keeps no copy of them.
    underWay->end();
  });
}

std::shared_ptr<Document::WriteLanding> Document::startWriteWhileQuitting() {
  auto prepared = prepareWrite(nullptr);
  if (!prepared) return nullptr;
  // The write reports from the file queue: quitting runs no later main-queue turn.
  auto landing = std::make_shared<WriteLanding>();
  landing->mark = prepared->mark;
  fileQueue_->async([job = std::move(prepared->job), underWay = std::move(prepared->underWay), landing,
                     landed = landedWrites_] {
    auto failure = job();
    if (!failure) landed->landed(landing->mark);
    underWay->end();
    {
      std::lock_guard lock(landing->mutex);
      landing->failure = std::move(failure);
      landing->done = true;
    }
    landing->changed.notify_all();
  });
  return landing;
}

bool Document::endWriteWhileQuitting(WriteLanding& landing, Duration waited) {
  std::optional<Error> failure;
  bool landed = false;
  {
    std::lock_guard lock(landing.mutex);
    landed = landing.done;
    failure = landing.failure;
  }
  if (!landed) {
    failure = Error{kDocumentErrorDomain, kDocumentWriteDidNotEnd,
                    "writing it did not end within " + durationText(waited), nullptr};
    warnNotSaved(fileURL(), failure->description);
  }
  const bool written = !failure;
  didWrite(std::move(failure), landing.mark, nullptr);
  return written;
}

void Document::didWrite(std::optional<Error> failure, WriteMark mark, const std::function<void(bool)>& completion) {
  const bool before = hasUnsavedChanges();
  writesFinished_ = std::max(writesFinished_, mark.sequence);
  // A write that finished before a later one was counted (a waited-for write overtakes the report
  // of an earlier one) no longer says anything about the file.
  const bool counts = mark.sequence > writesCounted_;
  const bool failed = failure.has_value();
  if (!failed) {
    if (counts) {
      writesCounted_ = mark.sequence;
      writtenStateId_ = mark.state;
    }
    saveError_.reset();
    failedSavesInARow_ = 0;
    copyFailed_ = false;
    // The file holds the document's version now (another one was kept before it was written).
    removeState(savingError | inConflict);
  } else {
    // The file keeps what the last good write left.
    saveError_ = std::move(failure);
    ++failedSavesInARow_;
    addState(savingError);
    NotificationCenter::defaultCenter().post(kDocumentSaveDidFailNotification, this);
  }
  if (failed && hasUnsavedChanges() && !(state_ & (closed | editingDisabled))) {
    // Tried again after the delay, whatever the timer was doing.
    cancelAutosave();
    unsavedChangesDidChange(false);
  } else {
    unsavedChangesDidChange(before);
  }
  complete(completion, !failed);
}

void Document::close(std::function<void(bool)> completion) {
  if (state_ & closed) {
    complete(completion, true);
    return;
  }
  // A gesture under way and what a tool keeps pending (a text being typed) become an edit first;
  // the step of this same event is counted now, not at the event's end, when the document would
  // be closed without it.
  commitAllEditing();
  // The close writes everything itself: an autosave falling due meanwhile would only queue
  // another write of the same state behind it.
  cancelAutosave();
  if (!hasUnsavedChanges() && !isWritingCopy() && !hasUnkeptChanges()) {
    // Nothing to write or wait for: it closes now.
    closeOnceWritten(std::move(completion));
    return;
  }
  // It may write more than once: another document of the file opening meanwhile reads what it
  // left, once it has reported.
  auto underWay = std::make_shared<WriteUnderWay>(fileURL(), this, WriteSpan::close);
  closeOnceWritten([underWay, completion = std::move(completion)](bool closed) {
    complete(completion, closed);
    underWay->end();
  });
}

void Document::closeOnceWritten(std::function<void(bool)> completion) {
  if (state_ & closed) {
    complete(completion, true);
    return;
  }
  // The file went: its unsaved changes are never dropped by a close. A copy on its way is waited
  // for, one that failed or misses changes made since is written again, and the document stays
  // open with them while they cannot be kept.
  if ((state_ & editingDisabled) && (isWritingCopy() || hasUnkeptChanges())) {
    if (hasUnkeptChanges()) keepChanges();
    whenCopiesWritten([self = shared_from_this(), completion = std::move(completion)] {
      if (self->hasUnkeptChanges()) {
        complete(completion, false);
        return;
      }
      self->closeOnceWritten(completion);
    });
    return;
  }
  // A write still on its way may fail, and a change may come in after the snapshot of the last
  // write was taken (an undo step whose event ended meanwhile): the close writes again, after
  // them, and looks again once that write is in, until the file holds what the document holds.
  if (hasUnsavedChanges() && !(state_ & editingDisabled)) {
    write([self = shared_from_this(), completion = std::move(completion)](bool saved) {
      // A file found gone as it was to be written has disabled editing: its changes go to a copy,
      // which the close then waits for.
      if (!saved && !(self->state_ & editingDisabled)) {
        // The changes stay with the open document: its owner decides what becomes of them.
        complete(completion, false);
        return;
      }
      self->closeOnceWritten(completion);
    });
    return;
  }
  cancelAutosave();
  FileCoordinator::removeFilePresenter(this);
  forgetOpen(this);
  appObservers_.removeAll();
  addState(closed);
  complete(completion, true);
}

void Document::commitAllEditing() {
  if (state_ & closed) return;
  NotificationCenter::defaultCenter().post(kDocumentWillCommitEditingNotification, this);
  commitEditing();
  if (undoManager_) undoManager_->closeAutomaticGroupNow();
}

void Document::commitEditingOfOpenDocuments() {
  auto documents = openDocuments();
  for (const auto& weak : documents) {
    if (auto document = weak.lock()) document->commitAllEditing();
  }
}

void Document::copyWillBegin() { ++copiesInFlight_; }

void Document::copyDidEnd(std::optional<Error> failure) {
  noteCopyEnded(std::move(failure));
  runAfterCopies();
}

void Document::noteCopyEnded(std::optional<Error> failure) {
  if (failure) {
    copyFailed_ = true;
    saveError_ = std::move(failure);
  } else {
    copyFailed_ = false;
  }
  --copiesInFlight_;
}

void Document::runAfterCopies() {
  if (copiesInFlight_ > 0) return;
  copiesInFlight_ = 0;
  auto waiting = std::move(afterCopies_);
  afterCopies_.clear();
  for (auto& work : waiting) work();
}

void Document::whenCopiesWritten(std::function<void()> work) {
  if (copiesInFlight_ == 0) {
    work();
    return;
  }
  afterCopies_.push_back(std::move(work));
}

void Document::saveAllOpenDocuments() { keepOpenDocumentsBeforeQuitting(nullptr); }

void Document::keepOpenDocumentsBeforeQuitting(const Document* initiator) {
  std::vector<std::shared_ptr<Document>> documents;
  for (const auto& weak : openDocuments()) {
    auto document = weak.lock();
    if (document == nullptr) continue;
    // Every open document observes the termination (observeApplication): those told after the
    // first find their changes kept by it.
    if (initiator != nullptr && document.get() != initiator) document->keptForQuitting_ = true;
    documents.push_back(std::move(document));
  }
  keepBeforeQuitting(documents);
}

bool Document::needsSaving() const { return hasUnsavedChanges() && !(state_ & (closed | editingDisabled)); }

bool Document::openDocumentsHaveUnsavedChanges() {
  const auto& documents = openDocuments();
  return std::any_of(documents.begin(), documents.end(), [](const auto& weak) {
    auto document = weak.lock();
    return document != nullptr && document->holdsUnsavedWork();
  });
}

std::vector<std::shared_ptr<Document>> Document::openDocumentsWithUnsavedChanges() {
  std::vector<std::shared_ptr<Document>> holding;
  for (const auto& weak : openDocuments()) {
    auto document = weak.lock();
    if (document != nullptr && document->holdsUnsavedWork()) holding.push_back(std::move(document));
  }
  return holding;
}

void Document::saveAllOpenDocuments(std::function<void(std::vector<std::shared_ptr<Document>>)> completion) {
  // Main thread only: the round is touched by the saves' completions, on main.
  struct Round {
    int pending = 1;  // the loop below, until it has asked for every save
    std::vector<std::shared_ptr<Document>> saving;  // in the order they were opened
    std::vector<bool> failed;
    std::function<void(std::vector<std::shared_ptr<Document>>)> completion;
  };
  auto round = std::make_shared<Round>();
  round->completion = std::move(completion);
  auto ended = [](const std::shared_ptr<Round>& round) {
    if (--round->pending > 0) return;
    std::vector<std::shared_ptr<Document>> unwritten;
    for (std::size_t i = 0; i < round->saving.size(); ++i) {
      if (round->failed[i]) unwritten.push_back(round->saving[i]);
    }
    if (round->completion) round->completion(std::move(unwritten));
  };
  commitEditingOfOpenDocuments();
  round->saving = openDocumentsWithUnsavedChanges();
  round->failed.assign(round->saving.size(), false);
  round->pending += static_cast<int>(round->saving.size());
  for (std::size_t i = 0; i < round->saving.size(); ++i) {
    // Once its save is in, and then every copy of it being written: a copy queued before the
    // save ends first, and one that fails leaves changes nowhere but here.
    auto saved = [round, i, ended](bool written) {
      if (!written) round->failed[i] = true;
      const auto& document = round->saving[i];
      document->whenCopiesWritten([round, i, ended] {
        if (round->saving[i]->copyFailed() || round->saving[i]->hasUnkeptChanges()) round->failed[i] = true;
        ended(round);
      });
    };
    if (round->saving[i]->needsSaving()) {
      round->saving[i]->save(saved);
    } else {
      // The changes of a file that went, which no copy holds: written again now.
      round->saving[i]->keepChanges();
      saved(true);
    }
  }
  ended(round);
}

void Document::accommodatePresentedItemDeletion(std::function<void(std::optional<Error>)> done) {
  // What is being edited is part of what the file can no longer take.
  commitAllEditing();
  // Nothing may bring the file back: no autosave, and close writes nothing.
  cancelAutosave();
  addState(editingDisabled);
  // What the person did since the last write goes to a copy instead.
  keepChanges();
  done(std::nullopt);
}

Result<bool> Document::knownFileWentFrom(const fs::path& path) {
  std::optional<KnownFile> known;
  {
    std::lock_guard lock(knownFileMutex_);
    known = knownFile_;
  }
  if (!known || !known->stamp.exists) return false;
  // Gone only when the name is: a look the disk fails tells nothing.
  const FileStamp now = FileManager::stampOf(path);
  if (now.lookError != 0) return fileError(now.lookError, "Cannot look at", path);
  if (!now.gone()) return false;
  // Only where a write would make a new file under the name: a folder that went too, or is no
  // folder any more, fails the write as any unwritable place does.
  std::error_code error;
  return fs::is_directory(path.parent_path(), error);
}

void Document::writeFoundFileGone(const fs::path& path, WriteMark mark, const std::function<void(bool)>& completion) {
  // Nothing was written: the write ends, neither saved nor failed.
  const bool before = hasUnsavedChanges();
  writesFinished_ = std::max(writesFinished_, mark.sequence);
  if (!(state_ & (closed | editingDisabled))) {
    if (normalPath(fileURL()) != normalPath(path)) {
      // A move told to the document before this report (a coordinated move queues its notice while
      // it holds the file, before the write could claim it): the write goes to the new place.
      unsavedChangesDidChange(before);
      write(completion);
      return;
    }
    log::system(path.string() + " went before the document heard of it; its changes go to a copy");
    accommodatePresentedItemDeletion([](std::optional<Error>) {});
  }
  unsavedChangesDidChange(before);
  complete(completion, false);
}

void Document::followFileSinceRead(std::function<void()> opened) {
  std::optional<KnownFile> known;
  {
    std::lock_guard lock(knownFileMutex_);
    known = knownFile_;
  }
  if (!known || !known->stamp.exists || (state_ & (closed | editingDisabled))) {
    opened();
    return;
  }
  // The file itself, by its identity, not whatever has its name. A look the disk fails tells
  // nothing: what was read stands.
  const FileStamp now = FileManager::stampOf(fileURL());
  if (now.lookError != 0 || (now.exists && now.device == known->stamp.device && now.inode == known->stamp.inode)) {
    opened();
    return;
  }
  if (now.exists) {
    // Another file has the name (another program saved it by renaming its own over it, or the disk
    // gives its files another inode number at each look): that is what opens, read once more.
    log::system(fileURL().string() + " is another file than the one read; it is read again");
    revert(
        [self = shared_from_this(), opened = std::move(opened)](bool reloaded) {
          if (!reloaded && FileManager::stampOf(self->fileURL()).gone()) self->takeFileAsGone();
          opened();
        },
        nullptr);
    return;
  }
  takeFileAsGone();
  opened();
}

void Document::takeFileAsGone() {
  if (state_ & (closed | editingDisabled)) return;
  log::system(fileURL().string() + " went while it was read; the document takes it as gone");
  accommodatePresentedItemDeletion([](std::optional<Error>) {});
}

void Document::presentedItemDidMove(const fs::path& newURL) {
  std::lock_guard lock(urlMutex_);
  fileURL_ = normalPath(newURL);
}

}  // namespace platform
