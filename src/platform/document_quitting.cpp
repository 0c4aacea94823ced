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
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/document.h"
#include "platform/document_quitting.h"
#include "platform/log.h"
#include "platform/number_text.h"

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
  // that landed holds the changes, another is written. The copies have a bound of their own,
  // from now: a write that hung has not taken their time.
  const MonoTime copiesBegan = clock->now();
  const Deadline copiesEnd = Deadline::monotonicAt(copiesBegan + limit);
  // Begins a copy of the step's document unless one is on its way or the latest holds its
  // changes; whether one is on its way now.
  auto copy = [&](Quitting& step, MonoTime now) {
    Document& document = *step.document;
    auto copies = document.changesCopies_;
    std::optional<fs::path> again;
    {
      std::lock_guard lock(copies->mutex);
      if (copies->writing > 0) return true;
      if (copies->landed && copies->where && copies->state == document.stateId_) return false;
      again = copies->written;
    }
    step.copyWaitBegan = now;
    ++step.copiesBegun;
    return document.startKeepingChanges(std::move(again), step.fileStuck);
  };
  auto waitForCopies = [&] {
    std::vector<Awaited> writing;
    for (const auto& step : quitting) {
      if (step.saved) continue;
      auto copies = step.document->changesCopies_;
      writing.push_back({copies, [copies = copies.get()] { return copies->writing == 0; },
                         step.document->localizedName()});
    }
    waitTogether(writing, copiesEnd, [](std::size_t count) {
      return count == 1 ? "to be written to a copy" : "to be written to copies";
    });
  };
  for (auto& step : quitting) {
    if (step.saved) continue;
    // One on its way since before quitting has been waited for since quitting began.
    step.copyWaitBegan = began;
    copy(step, copiesBegan);
  }
  waitForCopies();
  // A copy on its way since before quitting may have landed without the latest changes, or
  // failed: one more, in the time left (none once it is all gone: nothing would wait for it).
  bool more = false;
  for (auto& step : quitting) {
    if (step.saved || step.copiesBegun > 0 || hasPassed(*clock, copiesEnd)) continue;
    copy(step, clock->now());
    if (step.copiesBegun > 0) more = true;
  }
  if (more) waitForCopies();

  // What each copy still on its way was waited for: up to the bound, or until the waits ended.
  const MonoTime waitsEnded = std::min(clock->now(), copiesEnd.mono);
  for (const auto& step : quitting) {
    if (!step.saved) step.document->reportKeptWhileQuitting(step, waitsEnded - step.copyWaitBegan);
  }
}

void Document::reportKeptWhileQuitting(const Quitting& quitting, Duration copyWaited) {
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
  if (copies->writing > 0) {
    text += " Its unsaved changes were still being written to a copy after " + durationText(copyWaited) +
            " and may be lost.";
  } else if (copies->landed && copies->where && copies->state == stateId_) {
    text += " Its unsaved changes are kept in " + copies->where->string();
  } else if (copies->landed && copies->failure) {
    text += std::string(" Its unsaved changes could not be kept") + (quitting.fileGone ? ": " : " either: ") +
            copies->failure->description + ". They are lost.";
  } else {
    text += " Its unsaved changes are lost.";
  }
  log::system(text, log::kLevelError);
}

}  // namespace platform
