/*
 * Keeps one process-wide table of writes under way and of reads that must follow them, both keyed
 * by ids drawn from one counter; WriteUnderWay and ReadAfterWrites are thin handles that each hold
 * one id into it. When a write begins, every matching read is marked overtaken. When a read is
 * armed, it records the ids of the matching writes present at that moment, so a write begun later
 * never joins its wait list. endWrite removes the entry and wakes all waiters, and each waiter
 * rechecks whether any of its recorded ids is still present. Paths pass through normalPath before
 * they are stored or compared, and all state sits behind one mutex.
 */
#include "platform/writes_under_way.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/file_coordinator.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The process's writes under way and the reads that look at them. Lives as long as the process:
// a file queue's thread may still end a write while the main thread runs the static destructors.
class Table {
 public:
  static Table& shared() {
    // Built once by the thread-safe initialisation of a function-local static and never deleted,
    // so no exit-time destructor runs for it.
    static auto* table = new Table;
    return *table;
  }

  std::uint64_t beginWrite(const fs::path& path, const void* writer, WriteSpan span) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, which leaves 0 free to mean "already ended" in WriteUnderWay::id_. Reads and
    // writes share this counter, so an id is never reused.
    const std::uint64_t id = ++lastId_;
    writes_[id] = Write{path, writer, span};
    for (auto& [_, read] : reads_) {
      // Uses the same match as arm(): same path, another owner, and a close counts only for a read
      // made with closes. For example, a read with closes=false is not overtaken by a
      // WriteSpan::close.
      if (read.path == path && read.reader != writer && (read.closes || span == WriteSpan::write))
        read.overtaken = true;
    }
    return id;
  }

  void endWrite(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      // An unknown or already-erased id returns without waking anyone. Otherwise the notify
      // happens after the lock is released, so woken waiters do not block at once on it.
      if (writes_.erase(id) == 0) return;
    }
    changed_.notify_all();
  }

  std::uint64_t beginRead(const fs::path& path, const void* reader, bool closes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++lastId_;
    Read& read = reads_[id];
    read.path = path;
    read.reader = reader;
    read.closes = closes;
    arm(read);
    return id;
  }

  void rearm(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    arm(reads_.at(id));
  }

  void endRead(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    reads_.erase(id);
  }

  void wait(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    Read& read = reads_.at(id);
    read.waiting = true;
    // The predicate reruns on every notify_all from endWrite. Because ids are never reused, a new
    // write at the same path cannot be mistaken for one this read awaits.
    changed_.wait(lock, [&] { return allEnded(read); });
    read.waiting = false;
  }

  bool overtaken(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return reads_.at(id).overtaken;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    // Counts only reads whose thread is in wait() and still has an awaited write present. A read
    // whose writes have all ended counts as done even before its thread is scheduled again.
    return std::count_if(reads_.begin(), reads_.end(),
                         [&](const auto& entry) { return entry.second.waiting && !allEnded(entry.second); });
  }

 private:
  struct Write {
    fs::path path;
    const void* writer = nullptr;
    WriteSpan span = WriteSpan::write;
  };
  struct Read {
    fs::path path;
    const void* reader = nullptr;
    bool closes = true;
    std::vector<std::uint64_t> awaited;
    bool overtaken = false;
    bool waiting = false;  // a thread is in wait() for it
  };

  // With the lock held.
  bool allEnded(const Read& read) const {
    // A write counts as ended once its id is gone from writes_; an empty awaited list means there
    // is nothing to wait for.
    return std::none_of(read.awaited.begin(), read.awaited.end(),
                        [&](std::uint64_t write) { return writes_.count(write) > 0; });
  }

  // With the lock held.
  void arm(Read& read) {
    // Resetting overtaken here means overtaken() reports only writes that began after the latest
    // arming.
    read.awaited.clear();
    read.overtaken = false;
    for (const auto& [id, write] : writes_) {
      if (write.path == read.path && write.writer != read.reader && (read.closes || write.span == WriteSpan::write))
        read.awaited.push_back(id);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, Write> writes_;
  std::map<std::uint64_t, Read> reads_;
};

}  // namespace

WriteUnderWay::WriteUnderWay(const fs::path& path, const void* writer, WriteSpan span)
    : id_(Table::shared().beginWrite(normalPath(path), writer, span)) {}

void WriteUnderWay::end() {
  // exchange(0) lets only one call, of any concurrent ones or the destructor's later one, see the
  // nonzero id, so endWrite runs at most once per write.
  if (const std::uint64_t id = id_.exchange(0); id != 0) Table::shared().endWrite(id);
}

ReadAfterWrites::ReadAfterWrites(const fs::path& path, const void* reader, bool closes)
    : id_(Table::shared().beginRead(normalPath(path), reader, closes)) {}

ReadAfterWrites::~ReadAfterWrites() { Table::shared().endRead(id_); }

void ReadAfterWrites::wait() const { Table::shared().wait(id_); }

bool ReadAfterWrites::overtaken() const { return Table::shared().overtaken(id_); }

void ReadAfterWrites::rearm() { Table::shared().rearm(id_); }

namespace detail {
std::size_t readersWaitingForTesting() { return Table::shared().waiting(); }
}  // namespace detail

}  // namespace platform
