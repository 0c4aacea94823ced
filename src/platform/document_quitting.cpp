// Quitting (SIGTERM at a logout, or after the person agreed): every open document's unsaved
// changes are written to its file, and what could not be goes to a copy, all before the program
// ends. Main thread throughout, and no later main-queue turn comes: the work on other queues
// reports through the signals of document_quitting.h.
//
// The waits are bounded, and shared: one stuck document must not take the time of the others,
// nor the write that hung take the time of the copy that follows it. So the writes of all
// documents start together and are waited for together (quitWaitLimit()); then the copies of all
// documents whose changes are not in their file start together and are waited for together, as
// long again from the moment they start. A document whose write did not end has its copy written
// into the recovery folder: its own disk, which likely holds the library too, stopped answering.
// A copy that did not land in that time gets another at the next place (the recovery folder, then
// the temporary recovery folder, which also takes one into the recovery folder still on its way
// at half of it), waited for as long again; and changes that no place under the data root could
// take go to the temporary recovery folder, outside it.
#include <algorithm>
#include <any>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/document.h"
#include "platform/document_quitting.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/temporary_recovery_folder.h"

namespace fs = std::filesystem;

namespace platform {

struct Document::Quitting {
  std::shared_ptr<Document> document;
  // Its file went: its changes can only go to a copy.
  bool fileGone = false;
  // Its write to the file, while quitting waits for it.
  std::shared_ptr<WriteLanding> write;
  bool saved = false;
  // Why its changes are not in its file (none when its file went).
  std::optional<Error> notSaved;
  // Its write did not end in time, or the person chose not to wait for it: the disk stopped
  // answering, so its copy goes to the recovery folder of the data root.
  bool fileStuck = false;
  // Copies of it this quitting began, and when quitting began to wait for the one on its way.
  int copiesBegun = 0;
  MonoTime copyWaitBegan{};
  // The place of the copy quitting began after one that hung: the one waited for from then on.
  std::optional<CopyPlace> rescuedInto;
};

namespace {

// Work a quitting waits for: its signal, whether it has ended (read under the signal's lock), and
// whose it is.
struct Awaited {
  std::shared_ptr<QuitWaitSignal> signal;
  std::function<bool()> ended;
  std::string name;
};

// "A", "A" and "B", "A", "B" and "C", each in double quotes.
std::string namesOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += "\"" + names[i] + "\"";
  }
  return text;
}

// Waits until every awaited work has ended, or until the platform clock reaches `deadline`. When
// some has not ended yet, says first on standard error what it waits for and how long at most:
// "Waiting up to 20 seconds for <names> <what>", `what` chosen by how many it waits for.
void waitTogether(const std::vector<Awaited>& awaited, const Deadline& deadline,
                  const std::function<std::string(std::size_t)>& what) {
  std::vector<std::string> pending;
  for (const auto& work : awaited) {
    std::lock_guard lock(work.signal->mutex);
    if (!work.ended()) pending.push_back(work.name);
  }
  auto clock = Clock::shared();
  if (pending.empty() || hasPassed(*clock, deadline)) return;
  log::system("Waiting up to " + durationText(deadline.mono - clock->now()) + " for " + namesOf(pending) + " " +
                  what(pending.size()),
              log::kLevelNotice);
  // One deadline for all: each wait after the first takes only what is left of it.
  for (const auto& work : awaited) waitWhileQuitting(work.signal, deadline, work.ended);
}

}  // namespace

void Document::keepBeforeQuitting(const std::vector<std::shared_ptr<Document>>& documents) {
  auto clock = Clock::shared();
  const MonoTime began = clock->now();
  const Duration limit = quitWaitLimit();
  std::vector<Quitting> quitting;
  for (const auto& document : documents) {
    if (document->state_ & closed) continue;
    // Quitting runs no later main-queue turn: the step of this event counts now or never.
    document->commitAllEditing();
    const bool skipsFile = std::exchange(document->skipsFileWhenQuitting_, false);
    if (!document->hasUnsavedChanges()) continue;
    Quitting& step = quitting.emplace_back();
    step.document = document;
    if (document->state_ & editingDisabled) {
      step.fileGone = true;
    } else if (skipsFile) {
      // The person chose not to wait for the file: a write on its way there is left to itself.
      step.fileStuck = true;
      step.notSaved = !document->isWriting() && document->saveError_
                          ? *document->saveError_
                          : Error{kDocumentErrorDomain, kDocumentWriteDidNotEnd,
                                  "quitting did not wait for it to be written", nullptr};
    } else {
      // A queued write's report would come in a main-queue turn that quitting never runs: the
      // state is written again, after it, and waited for.
      step.write = document->startWriteWhileQuitting();
      if (step.write == nullptr) step.notSaved = document->saveError_;
    }
  }

  // Every write to a file at once, with one bound for all.
  std::vector<Awaited> writes;
  for (const auto& step : quitting) {
    if (step.write == nullptr) continue;
    writes.push_back({step.write, [landing = step.write.get()] { return landing->done; },
                      step.document->localizedName()});
  }
  waitTogether(writes, Deadline::monotonicAt(began + limit),
               [](std::size_t count) { return count == 1 ? "to be written to its file" : "to be written to their files"; });
  for (auto& step : quitting) {
    if (step.write == nullptr) continue;
    {
      std::lock_guard lock(step.write->mutex);
      step.fileStuck = !step.write->done;
    }
    step.saved = step.document->endWriteWhileQuitting(*step.write, limit);
    if (!step.saved) step.notSaved = step.document->saveError_;
  }

  // What is not in its file goes to a copy: one on its way is waited for, and unless the latest
  // that worked holds the changes, another is written. The copies have a bound of their own,
  // from now: a write that hung has not taken their time. A copy that can be written nowhere
  // under the data root takes the state as it is now to the temporary recovery folder instead.
  const MonoTime copiesBegan = clock->now();
  Deadline copiesEnd = Deadline::monotonicAt(copiesBegan + limit);
  bool rescuing = false;
  for (auto& step : quitting) {
    if (step.saved) continue;
    Document& document = *step.document;
    Error error;
    std::optional<std::any> snapshot = document.snapshotContents(document.fileType(), &error);
    if (!snapshot) continue;
    std::lock_guard lock(document.changesCopies_->mutex);
    document.changesCopies_->lastResort = ChangesCopies::LastResort{std::move(*snapshot), document.stateId_};
  }
  // Begins a copy of the step's document at `place` unless one is on its way or the latest that
  // worked holds its changes; whether one is on its way now.
  auto copy = [&](Quitting& step, MonoTime now, CopyPlace place) {
    Document& document = *step.document;
    auto copies = document.changesCopies_;
    std::optional<fs::path> again;
    {
      std::lock_guard lock(copies->mutex);
      if (copies->writingAnywhere() > 0) return true;
      if (copies->holds(document.stateId_)) return false;
      again = copies->written;
    }
    step.copyWaitBegan = now;
    ++step.copiesBegun;
    return document.startKeepingChanges(place == CopyPlace::own ? std::move(again) : std::nullopt, place);
  };
  // Until each copy holds its document's changes or none is on its way any more; once copies
  // hung, only those that followed them, each until it has ended, at its place or after it (the
  // one that hung goes on).
  auto waitForCopies = [&](const Deadline& until, const char* one, const char* several) {
    std::vector<Awaited> writing;
    for (const auto& step : quitting) {
      if (step.saved || (rescuing && !step.rescuedInto)) continue;
      auto copies = step.document->changesCopies_;
      writing.push_back({copies,
                         [copies = copies.get(), state = step.document->stateId_, place = step.rescuedInto] {
                           return copies->holds(state) || copies->writingFrom(place) == 0;
                         },
                         step.document->localizedName()});
    }
    waitTogether(writing, until, [one, several](std::size_t count) { return count == 1 ? one : several; });
  };
  for (auto& step : quitting) {
    if (step.saved) continue;
    // One on its way since before quitting has been waited for since quitting began.
    step.copyWaitBegan = began;
    copy(step, copiesBegan, step.fileStuck ? CopyPlace::recoveryFolder : CopyPlace::own);
  }
  waitForCopies(copiesEnd, "to be written to a copy", "to be written to copies");
  // A copy on its way since before quitting may have landed without the latest changes, or
  // failed: one more, in the time left (none once it is all gone: nothing would wait for it).
  bool more = false;
  for (auto& step : quitting) {
    if (step.saved || step.copiesBegun > 0 || hasPassed(*clock, copiesEnd)) continue;
    copy(step, clock->now(), step.fileStuck ? CopyPlace::recoveryFolder : CopyPlace::own);
    if (step.copiesBegun > 0) more = true;
  }
  if (more) waitForCopies(copiesEnd, "to be written to a copy", "to be written to copies");

  // A copy still on its way has hung: the disk under its place stopped answering. Another goes
  // to the next place (after the document's own, the recovery folder; after that, the temporary
  // recovery folder), with a bound of its own from now, as the copies after writes that hung. One
  // into the recovery folder has half of it: still on its way then, the data root's disk as a
  // whole stopped answering, and the temporary recovery folder gets one too, in the time left.
  const MonoTime rescuesBegan = clock->now();
  bool rescued = false;
  bool intoRecoveryFolder = false;
  for (auto& step : quitting) {
    if (step.saved) continue;
    Document& document = *step.document;
    auto copies = document.changesCopies_;
    std::optional<CopyPlace> next;
    {
      std::lock_guard lock(copies->mutex);
      if (copies->holds(document.stateId_) || copies->writingAnywhere() == 0 ||
          copies->writingInto(CopyPlace::temporaryFolder) > 0)
        continue;
      next = copies->writingInto(CopyPlace::recoveryFolder) > 0 ? CopyPlace::temporaryFolder
                                                                : CopyPlace::recoveryFolder;
    }
    step.copyWaitBegan = rescuesBegan;
    ++step.copiesBegun;
    step.rescuedInto = next;
    if (!document.startKeepingChanges(std::nullopt, *next)) continue;
    rescued = true;
    if (next == CopyPlace::recoveryFolder) intoRecoveryFolder = true;
  }
  if (rescued) {
    rescuing = true;
    copiesEnd = Deadline::monotonicAt(rescuesBegan + limit);
    waitForCopies(intoRecoveryFolder ? Deadline::monotonicAt(rescuesBegan + limit / 2) : copiesEnd,
                  "to be written to another copy", "to be written to other copies");
  }
  for (auto& step : quitting) {
    if (step.saved || step.rescuedInto != CopyPlace::recoveryFolder || hasPassed(*clock, copiesEnd)) continue;
    Document& document = *step.document;
    auto copies = document.changesCopies_;
    {
      std::lock_guard lock(copies->mutex);
      if (copies->holds(document.stateId_) || copies->writingInto(CopyPlace::recoveryFolder) == 0) continue;
      // This copy is the last place's: one of those that fail takes nothing there again.
      copies->lastResort.reset();
    }
    step.rescuedInto = CopyPlace::temporaryFolder;
    document.startKeepingChanges(std::nullopt, CopyPlace::temporaryFolder);
  }
  // The time left, for those and for the copies into the recovery folder that could be written
  // nowhere there and went outside the data root instead.
  if (intoRecoveryFolder) {
    waitForCopies(copiesEnd, "to be written to a copy outside the data root",
                  "to be written to copies outside the data root");
  }

  // What each copy still on its way was waited for: up to the bound, or until the waits ended.
  const MonoTime waitsEnded = std::min(clock->now(), copiesEnd.mono);
  for (const auto& step : quitting) {
    if (step.saved) continue;
    step.document->reportKeptWhileQuitting(step, waitsEnded - step.copyWaitBegan);
    // Quitting is over: a copy that fails from now on is no longer its to keep.
    std::lock_guard lock(step.document->changesCopies_->mutex);
    step.document->changesCopies_->lastResort.reset();
  }
}

void Document::reportKeptWhileQuitting(const Quitting& quitting, Duration copyWaited) {
  // A write to the file that outlived the wait for it (a large document on a slow disk) may have
  // landed since, while the copies were waited for: then the file holds the changes, whatever
  // became of the copies.
  if (!quitting.fileGone && landedWrites_->holds(stateId_)) {
    log::system("The document \"" + localizedName() +
                    "\" was written to its file in the end, after quitting had stopped waiting for it.",
                log::kLevelNotice);
    return;
  }
  std::string text;
  if (quitting.fileGone) {
    text = "The file of \"" + localizedName() + "\" is gone.";
  } else {
    text = "The document \"" + localizedName() + "\" could not be saved";
    if (quitting.notSaved) text += ": " + reasonForFailure(*quitting.notSaved);
    text += ".";
  }
  auto copies = changesCopies_;
  std::lock_guard lock(copies->mutex);
  if (copies->holds(stateId_)) {
    text += " Its unsaved changes are kept in " + copies->written->string();
    const fs::path folder = copies->written->parent_path();
    if (temporary_recovery::isOne(folder)) {
      // A launch with another TMPDIR looks in /tmp and /var/tmp, never in this one's own.
      text += ", in the system's temporary folder, which a restart may empty: the next launch ";
      if (!temporary_recovery::everyLaunchLooksIn(folder))
        text += "with TMPDIR set to " + folder.parent_path().string() + " ";
      text += "brings them into the library.";
    }
  } else if (const int writing = copies->writingAnywhere(); writing > 0) {
    text += std::string(" Its unsaved changes were still being written to ") +
            (writing == 1 ? "a copy" : "copies") + " after " + durationText(copyWaited) + " and may be lost.";
  } else if (copies->landed && copies->failure) {
    text += std::string(" Its unsaved changes could not be kept") + (quitting.fileGone ? ": " : " either: ") +
            copies->failure->description + ". They are lost.";
  } else {
    text += " Its unsaved changes are lost.";
  }
  log::system(text, log::kLevelError);
}

}  // namespace platform
