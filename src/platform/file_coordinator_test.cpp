/*
 * Exercises the in-process file coordinator against real files under the fixture's data root. The
 * areas covered are path normal forms, claim exclusion between threads, the order of queued
 * coordination, how presenters take part in deletes and moves, leaving a write's initiator out of
 * its own change, and reports of other processes' changes through the presenter watcher. Each test
 * registers RecordingPresenter objects through the fixture's present helper, and those objects
 * keep the names of the callbacks they get, in order. Timeouts and the watcher's coalescing delay
 * run on the platform clock, which the tests advance by hand inside polling loops.
 */
#include "platform/file_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/operation_queue.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;
using testing::runChildProcess;
using testing::waitUntil;

// Records what it is told, on a serial queue of its own.
class RecordingPresenter final : public FilePresenter {
 public:
  // With accept the presenter calls `done` with no error, and with refuse it passes an Error. With
  // silent it never calls `done`, so only the coordinator's deletion timeout lets the delete go
  // on.
  enum class Reply { accept, refuse, silent };

  // `inlineCallbacks`: the callbacks run at once on the coordinating thread (the quickest a
  // presenter can be), not on the presenter's queue.
  explicit RecordingPresenter(fs::path url, Reply reply = Reply::accept, bool inlineCallbacks = false)
      : url_(std::move(url)), reply_(reply), inline_(inlineCallbacks), queue_(DispatchQueue::createSerial("presenter")) {}

  fs::path presentedItemURL() const override {
    // Locked because presentedItemDidMove rewrites url_ on the presenter's queue while the
    // coordinator reads the URL from the coordinating thread.
    std::lock_guard lock(mutex_);
    return url_;
  }
  Executor presentedItemOperationQueue() const override {
    // The inline executor runs the work on whatever thread submits it, so the callback and any URL
    // update are done before the submit returns.
    if (inline_) return [](std::function<void()> work) { work(); };
    return [queue = queue_](std::function<void()> work) { queue->async(std::move(work)); };
  }
  void accommodatePresentedItemDeletion(std::function<void(std::optional<Error>)> done) override {
    record("delete");
    // Both replies call `done` synchronously inside the callback. A silent presenter falls through
    // both checks and leaves `done` uncalled.
    if (reply_ == Reply::accept) done(std::nullopt);
    if (reply_ == Reply::refuse) done(Error{"test", 1, "refused", nullptr});
  }
  void presentedItemDidMove(const fs::path& newURL) override {
    // Only the file name is recorded, for example "move Renamed.vli", so the expected events do
    // not depend on where the temporary root lies.
    record("move " + newURL.filename().string());
    std::lock_guard lock(mutex_);
    url_ = newURL;
  }
  void presentedItemDidChange() override { record("change"); }

  std::vector<std::string> events() const {
    // Returns a copy taken under the lock, so a test can compare it while callbacks may still be
    // arriving.
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until every callback queued so far has run.
  void settle() const {
    // On a serial queue, an empty synchronous block returns only after every block queued before
    // it has run.
    queue_->sync([] {});
  }
  bool alwaysOnOwnQueue() const { return onOwnQueue_; }

 private:
  void record(std::string event) {
    // Inline presenters are exempt because they run on the caller's thread by design. For any
    // other presenter, one callback off its own queue clears the flag for good, since nothing sets
    // it back to true.
    if (!inline_ && !queue_->isCurrent()) onOwnQueue_ = false;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  fs::path url_;
  const Reply reply_;
  const bool inline_;
  std::shared_ptr<DispatchQueue> queue_;
  std::vector<std::string> events_;
  std::atomic<bool> onOwnQueue_{true};
};

class FileCoordinatorTest : public testing::FileFixture {
 protected:
  // The coordinator holds presenters weakly, so the shared_ptr returned here is what keeps the
  // presenter registered for the length of the test.
  std::shared_ptr<RecordingPresenter> present(const fs::path& path,
                                              RecordingPresenter::Reply reply = RecordingPresenter::Reply::accept,
                                              bool inlineCallbacks = false) {
    auto presenter = std::make_shared<RecordingPresenter>(path, reply, inlineCallbacks);
    FileCoordinator::addFilePresenter(presenter);
    return presenter;
  }
};

TEST_F(FileCoordinatorTest, PathsAreComparedInNormalForm) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  // An outer path with a trailing slash still contains "/a/b", and dot segments are resolved
  // before comparing. "/a/bc" is not inside "/a/b", which shows the test is by whole components,
  // not by string prefix.
  for (const Case& c :
       {Case{"/a/b/c", "/a/b", true}, Case{"/a/b", "/a/b/", true}, Case{"/a/./b/../b/c", "/a/b", true},
        Case{"/a/bc", "/a/b", false}, Case{"/a", "/a/b", false}}) {
    SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
    EXPECT_EQ(pathIsWithin(normalPath(c.inner), normalPath(c.outer)), c.within);
  }
}

TEST_F(FileCoordinatorTest, QueuedAccessorRunsAfterEarlierOperationsWithoutDeadlockConcurrent) {
  const fs::path file = write("Doc.vli");
  auto queue = OperationQueue::create({"documents", 1});
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  queue->addOperation([&] { note("earlier"); });
  // The accessor is queued at once, behind "earlier". Its write claim is taken only when it starts
  // on the queue, and it is released when it returns.
  FileCoordinator().coordinate({FileAccessIntent::writingIntent(file)}, queue,
                               [&](std::optional<Error> error) {
                                 EXPECT_FALSE(error);
                                 note("accessor");
                               });
  // Added after the accessor, it coordinates the same path synchronously: it must not wait for
  // a claim the queue's own later work holds.
  queue->addOperation([&] {
    auto error = FileCoordinator().coordinateWriting(file, 0, [&](const fs::path&) { note("later"); });
    EXPECT_FALSE(error);
  });
  // A deadlock between the queued claim and the synchronous one would hang here, before the order
  // is checked.
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<std::string>{"earlier", "accessor", "later"}));
}

TEST_F(FileCoordinatorTest, WritersExcludeAndFoldersCoverTheirItemsConcurrent) {
  const fs::path folder = dataRoot() / "Folder";
  const fs::path file = write("Folder/Item.vli");
  struct Case {
    const char* name;
    FileAccessIntent first;
    FileAccessIntent second;
    bool excluded;
  };
  for (const Case& c : {
           Case{"writer of the folder, reader inside", FileAccessIntent::writingIntent(folder),
                FileAccessIntent::readingIntent(file), true},
           Case{"reader, writer of the same file", FileAccessIntent::readingIntent(file),
                FileAccessIntent::writingIntent(file), true},
           Case{"two readers", FileAccessIntent::readingIntent(file), FileAccessIntent::readingIntent(file),
                false},
       }) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so each case starts with fresh flags.
    std::atomic<bool> firstInside{false}, releaseFirst{false}, secondInside{false};
    std::thread first([&] {
      (void)FileCoordinator().coordinate({c.first}, [&] {
        firstInside = true;
        while (!releaseFirst) std::this_thread::sleep_for(1ms);
      });
    });
    // The second thread starts only once the first holds its claim, so every case tests the second
    // claim against a claim that is already held.
    ASSERT_TRUE(waitUntil([&] { return firstInside.load(); }));
    std::thread second([&] { (void)FileCoordinator().coordinate({c.second}, [&] { secondInside = true; }); });
    if (c.excluded) {
      // The second claim waits for the first: once it has found the conflict and waits, or has got
      // in wrongly before that, it is looked at.
      EXPECT_TRUE(waitUntil([&] { return secondInside.load() || detail::claimantsWaitingForTesting() == 1; }));
      EXPECT_FALSE(secondInside);
    } else {
      EXPECT_TRUE(waitUntil([&] { return secondInside.load(); }));
    }
    // Releasing the first claim lets a waiting second one in. The check after the joins shows the
    // second accessor ran in every case, excluded or not.
    releaseFirst = true;
    first.join();
    second.join();
    EXPECT_TRUE(secondInside);
  }
}

TEST_F(FileCoordinatorTest, DeletionAsksPresentersFirstOnTheirQueueAndReturnsTheirAnswer) {
  struct Case {
    RecordingPresenter::Reply reply;
    bool deleted;
  };
  for (const Case& c :
       {Case{RecordingPresenter::Reply::accept, true}, Case{RecordingPresenter::Reply::refuse, false}}) {
    SCOPED_TRACE(c.deleted ? "accepting presenter" : "refusing presenter");
    const fs::path folder = dataRoot() / "Deleted";
    const fs::path file = write("Deleted/Doc.vli");
    auto ofFile = present(file, c.reply);
    std::vector<std::string> seenByAccessor;
    // The delete claims the folder, and the presenter of the file inside it is asked because a
    // folder claim covers its items.
    auto error = FileCoordinator().coordinateWriting(folder, kWritingForDeleting, [&](const fs::path& path) {
      // The snapshot taken inside the accessor shows the presenter had already answered before the
      // accessor ran.
      seenByAccessor = ofFile->events();
      EXPECT_TRUE(FileManager::defaultManager().removeItem(path).ok());
    });
    // A refusal comes back as the coordination's error, the accessor does not run, and so the
    // folder stays.
    EXPECT_EQ(error.has_value(), !c.deleted);
    EXPECT_EQ(fs::exists(folder), !c.deleted);
    EXPECT_EQ(ofFile->events(), std::vector<std::string>{"delete"});
    if (c.deleted) {
      EXPECT_EQ(seenByAccessor, std::vector<std::string>{"delete"});
    }
    EXPECT_TRUE(ofFile->alwaysOnOwnQueue());
    // Unregistering the presenter and removing the folder let the next case recreate the same path
    // with a fresh presenter.
    FileCoordinator::removeFilePresenter(ofFile.get());
    fs::remove_all(folder);
  }
}

TEST_F(FileCoordinatorTest, SilentPresenterIsPassedAfterTheTimeoutAndLoggedConcurrent) {
  const fs::path file = write("Doc.vli");
  auto silent = present(file, RecordingPresenter::Reply::silent);
  log::Capture capture;
  std::atomic<bool> accessed{false}, returned{false};
  std::thread deleter([&] {
    auto error = FileCoordinator().coordinateWriting(file, kWritingForDeleting, [&](const fs::path& path) {
      accessed = true;
      (void)FileManager::defaultManager().removeItem(path);
    });
    EXPECT_FALSE(error);
    returned = true;
  });
  // Waits until the presenter has recorded "delete", so the coordinator is already waiting for it
  // before the clock moves.
  ASSERT_TRUE(waitUntil([&] { return !silent->events().empty(); }));
  // At 1ms short of the timeout the delete must still be waiting. The check right after it reads
  // the state at that moment.
  clock().advance(FileCoordinator::kDeletionAccommodationTimeout - 1ms);
  EXPECT_FALSE(accessed);
  // Reaching the full timeout passes the silent presenter. The coordination then returns with no
  // error and the accessor removes the file.
  clock().advance(1ms);
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
  deleter.join();
  EXPECT_TRUE(accessed);
  EXPECT_FALSE(fs::exists(file));
  // Exactly one entry on the system log stream records the presenter that was passed.
  EXPECT_EQ(capture.texts(log::Stream::system).size(), 1u);
}

TEST_F(FileCoordinatorTest, CoordinatedMoveGivesPresentersTheirNewPath) {
  const fs::path folder = dataRoot() / "Old";
  const fs::path file = write("Old/Doc.vli");
  const fs::path inner = write("Old/Sub/Inner.vla");
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
    std::vector<std::pair<std::shared_ptr<RecordingPresenter>, fs::path>> expected;
  };
  auto ofFile = present(file);
  auto ofInner = present(inner);
  // A rename of the file alone, then of the folder that holds both.
  std::vector<Case> cases;
  // The cases run in order. The folder case expects "New/Renamed.vli" because the file case has
  // already renamed Doc.vli.
  cases.push_back({"file", file, folder / "Renamed.vli", {{ofFile, folder / "Renamed.vli"}}});
  cases.push_back({"folder",
                   folder,
                   dataRoot() / "New",
                   {{ofFile, dataRoot() / "New/Renamed.vli"}, {ofInner, dataRoot() / "New/Sub/Inner.vla"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = FileCoordinator().coordinateReadingWriting(
        c.from, 0, c.to, kWritingForMoving, [&](const fs::path& from, const fs::path& to) {
          EXPECT_TRUE(FileManager::defaultManager().moveItem(from, to).ok());
        });
    EXPECT_FALSE(error);
    for (const auto& [presenter, path] : c.expected) {
      // presentedItemDidMove runs on the presenter's queue, so the URL is read only after
      // settling.
      presenter->settle();
      EXPECT_EQ(presenter->presentedItemURL(), path);
    }
  }
  // The inner presenter is told only once, by the folder move, because the file rename does not
  // touch its path.
  EXPECT_EQ(ofInner->events(), std::vector<std::string>{"move Inner.vla"});
}

TEST_F(FileCoordinatorTest, OtherPresentersHearOfAWriteButNotItsInitiator) {
  const fs::path file = write("Doc.vli");
  auto initiator = present(file);
  auto other = present(file);
  // The presenter passed to the constructor is the initiator, so it is left out of this write's
  // notifications.
  auto error = FileCoordinator(initiator).coordinateWriting(file, 0, [&](const fs::path& path) {
    EXPECT_TRUE(FileManager::defaultManager().writeAtomically(path, Data{'y'}).ok());
  });
  EXPECT_FALSE(error);
  initiator->settle();
  other->settle();
  EXPECT_TRUE(initiator->events().empty());
  EXPECT_EQ(other->events(), std::vector<std::string>{"change"});
}

TEST_F(FileCoordinatorTest, AnotherProcessRemovingAFileReachesItsPresenterConcurrent) {
  const fs::path file = write("Doc.vli");
  auto presenter = present(file);
  // A child process removes the file outside any coordination, so only the presenter watcher can
  // report it.
  ASSERT_EQ(runChildProcess({"rm", file.string()}), 0);
  EXPECT_TRUE(deliverWatcherEventsUntil([&] { return presenter->events() == std::vector<std::string>{"delete"}; }));
  EXPECT_TRUE(presenter->alwaysOnOwnQueue());
}

// Another process moves a presented file. Where the watcher sees both ends (a rename in its
// folder, a move into another watched folder) the presenter gets the new path, and only that; out
// of sight the file is gone for it. A file renamed over a presented one changes that one.
TEST_F(FileCoordinatorTest, AnotherProcessMovingAFileReachesItsPresenterAsAMoveWhereTheWatcherSeesBothEndsConcurrent) {
  struct Case {
    const char* name;
    const char* to;  // under the case's folder
    std::vector<std::string> told;
    bool swap = false;  // the two items swapped in one step, as a save swaps its new file in
  };
  for (const Case& c : {Case{"renamed in its folder", "A/Renamed.vli", {"move Renamed.vli"}},
                        Case{"moved into another watched folder", "B/Doc.vli", {"move Doc.vli"}},
                        Case{"moved out of sight", "C/Doc.vli", {"delete"}},
                        Case{"renamed over another presented file", "B/Other.vli", {"move Other.vli"}},
                        Case{"swapped with a file beside it", "A/.Doc.vli.new", {"change"}, true}}) {
    SCOPED_TRACE(c.name);
    // Each case uses its own folder named after the case, so presenters and files from earlier
    // cases stay apart.
    const fs::path file = write(std::string(c.name) + "/A/Doc.vli");
    const fs::path other = write(std::string(c.name) + "/B/Other.vli");
    // Folder C gets no presenter and so is not watched, which makes a move into it the
    // out-of-sight case.
    write(std::string(c.name) + "/C/Unwatched.vli");
    // Its new path taken at once: nothing it hears afterwards can miss it.
    auto presenter = present(file, RecordingPresenter::Reply::accept, /*inlineCallbacks=*/true);
    auto ofOther = present(other);
    const fs::path to = dataRoot() / c.name / c.to;
    if (c.swap) {
      // Writes the replacement beside the file and then swaps the two. The presenter expects
      // "change", and its URL stays the original path.
      write(std::string(c.name) + "/" + c.to, "new");
      // Not coordinated: as another program swaps.
      ASSERT_TRUE(FileManager::defaultManager().exchangeItems(to, file));
    } else {
      ASSERT_EQ(runChildProcess({"mv", file.string(), to.string()}), 0);
    }
    // The move (or deletion) is told first, then the change of a file it went over.
    ASSERT_TRUE(waitUntil([&] {
      // Advancing the clock on each poll lets the watcher's coalescing delay expire so that its
      // batch gets delivered.
      clock().advance(FileWatcher::kCoalescingDelay);
      // When the move lands on the other presenter's file, the wait also covers that presenter's
      // change.
      return !presenter->events().empty() && (to != other || !ofOther->events().empty());
    }));
    presenter->settle();
    ofOther->settle();
    EXPECT_EQ(presenter->events(), c.told);
    // The URL follows only a move. For example "move Renamed.vli" starts with "move", so `to` is
    // expected, while a delete or a change leaves `file`.
    EXPECT_EQ(presenter->presentedItemURL(), c.told[0].rfind("move", 0) == 0 ? to : file);
    EXPECT_EQ(ofOther->events(), to == other ? std::vector<std::string>{"change"} : std::vector<std::string>{});
    FileCoordinator::removeFilePresenter(presenter.get());
    FileCoordinator::removeFilePresenter(ofOther.get());
  }
}

TEST_F(FileCoordinatorTest, OwnCoordinatedWriteIsNotReportedBackConcurrent) {
  const fs::path ours = write("Ours.vli");
  const fs::path theirs = write("Theirs.vli");
  auto ofOurs = present(ours);
  auto ofTheirs = present(theirs);
  // The atomic write by the initiator would later reach the watcher as a rename. It must be
  // recognised as this process's own echo and not reported back.
  auto error = FileCoordinator(ofOurs).coordinateWriting(ours, 0, [&](const fs::path& path) {
    EXPECT_TRUE(FileManager::defaultManager().writeAtomically(path, Data{'n', 'e', 'w'}).ok());
  });
  EXPECT_FALSE(error);
  // Another process then writes the other file.
  ASSERT_EQ(runChildProcess({"sh", "-c", "printf changed > \"$0\"", theirs.string()}), 0);
  // Batches are handled in order, so once theirs is reported ours has been dealt with.
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    return ofTheirs->events() == std::vector<std::string>{"change"};
  }));
  ofOurs->settle();
  // No event for the written file shows that neither the initiator nor the watcher's echo of the
  // write produced a change.
  EXPECT_TRUE(ofOurs->events().empty());
  EXPECT_EQ(readText(theirs), "changed");
}

}  // namespace
}  // namespace platform
