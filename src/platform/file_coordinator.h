#pragma once
// File coordination within the process: claims on paths (readers share, writers exclude, a claim
// on a folder covers everything inside it), and file presenters told about the changes others
// make to their items: by a coordinated write of this process, or (through the presenters' file
// watcher) by another process. Nothing is locked against other processes; their writes are atomic
// renames, so a reader never sees half a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_manager.h"
#include "platform/notification_center.h"

namespace platform {

class OperationQueue;
class FileWatcher;

inline constexpr const char* kFileCoordinationErrorDomain = "platform.filecoordination";

// Told about changes of one item (a file or a folder). Every callback runs on the presenter's
// own executor, never on the thread of the coordinating caller.
class FilePresenter {
 public:
  virtual ~FilePresenter() = default;

  // Any thread: the coordinator reads it from the coordinating thread.
  virtual std::filesystem::path presentedItemURL() const = 0;
  // Where the callbacks below run.
  virtual Executor presentedItemOperationQueue() const = 0;

  // The item is about to be deleted (a coordinated delete waits for `done`) or was deleted by
  // another process. The default calls `done` with no error at once.
  virtual void accommodatePresentedItemDeletion(std::function<void(std::optional<Error>)> done) {
    done(std::nullopt);
  }
  virtual void presentedItemDidMove(const std::filesystem::path& /*newURL*/) {}
  virtual void presentedItemDidChange() {}
};

enum FileCoordinatorWritingOptions : unsigned {
  kWritingForDeleting = 1,
  kWritingForMoving = 2,
  kWritingForMerging = 4,
  kWritingForReplacing = 8,
};

struct FileAccessIntent {
  std::filesystem::path url;
  bool writing = false;
  unsigned options = 0;

  static FileAccessIntent readingIntent(std::filesystem::path url, unsigned options = 0) {
    return {std::move(url), false, options};
  }
  static FileAccessIntent writingIntent(std::filesystem::path url, unsigned options = 0) {
    return {std::move(url), true, options};
  }
};

class FileCoordinator {
 public:
  // A silent presenter of a coordinated delete is passed after this long on the platform clock.
  static constexpr auto kDeletionAccommodationTimeout = std::chrono::seconds{10};

  // `initiator` is the presenter on whose behalf this coordinator writes: it is not told about
  // its own writes.
  explicit FileCoordinator(std::shared_ptr<FilePresenter> initiator = nullptr);

  // Any thread. Presenters are held weakly: one that goes away is forgotten. Adding one starts
  // watching its item's folder for changes made by other processes.
  static void addFilePresenter(const std::shared_ptr<FilePresenter>& presenter);
  static void removeFilePresenter(const FilePresenter* presenter);
  static std::size_t filePresenterCount();
  // The watcher that reports other processes' changes to presenters (made with the first
  // presenter). For tests: its pending event count says when inotify has reported.
  static std::shared_ptr<FileWatcher> presenterWatcher();
  // Any thread, inside the accessor of a coordinated write: the stamp of the file the accessor put
  // at `url`. When the coordination ends, the file there is compared with it: a change another
  // program made in between is told to every presenter of `url`, the writing one included, and
  // the watcher's later report of it is not taken for the echo of this write.
  static void noteWritten(const std::filesystem::path& url, const FileStamp& written);
  // Forgets every presenter and stops the watcher. Between tests.
  static void resetForTesting();

  // Any thread. Run the accessor on the calling thread while holding the claims and return the
  // coordination's error: for a delete, the error a presenter gave back when asked to
  // accommodate it (the accessor then does not run). A delete asks presenters on their own
  // executors and waits for them, so it must not run on a presenter's executor.
  std::optional<Error> coordinateReading(const std::filesystem::path& url, unsigned options,
                                         const std::function<void(const std::filesystem::path&)>& accessor);
  std::optional<Error> coordinateWriting(const std::filesystem::path& url, unsigned options,
                                         const std::function<void(const std::filesystem::path&)>& accessor);
  std::optional<Error> coordinateReadingWriting(
      const std::filesystem::path& readingURL, unsigned readingOptions,
      const std::filesystem::path& writingURL, unsigned writingOptions,
      const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& accessor);

  // Any thread. The synchronous form for any set of intents; the accessor runs unless the
  // coordination fails.
  std::optional<Error> coordinate(const std::vector<FileAccessIntent>& intents,
                                  const std::function<void()>& accessor) {
    return run(intents, accessor);
  }

  // Any thread. Adds the accessor to `queue` at once; it takes the claims when it starts there
  // and drops them when it returns, so operations queued before it run first, and a serial queue
  // never waits on a claim held by one of its own later operations. The accessor gets the
  // coordination's error (and then must not touch the files).
  void coordinate(std::vector<FileAccessIntent> intents, const std::shared_ptr<OperationQueue>& queue,
                  std::function<void(std::optional<Error>)> accessor);

 private:
  // Runs on the coordinating thread: claims, presenters before, accessor, presenters after.
  // A presenter that refuses a deletion makes the coordination fail without the accessor.
  std::optional<Error> run(const std::vector<FileAccessIntent>& intents,
                           const std::function<void()>& accessor);

  std::shared_ptr<FilePresenter> initiator_;
};

// The lexically normal absolute form of a path, which claims and presenters compare.
std::filesystem::path normalPath(const std::filesystem::path& path);
// Whether `inner` is `outer` or lies inside it (both normal).
bool pathIsWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

namespace detail {
// Whether the item at `path` is still as this process's last coordinated write left it (so an
// inotify event about it is an echo of our own write). Any thread.
bool isOwnWriteEcho(const std::filesystem::path& path);
// How many coordinating threads wait for another's conflicting claim (tests order themselves after
// a claim that must wait has found that it must). Any thread.
std::size_t claimantsWaitingForTesting();
}  // namespace detail

}  // namespace platform
