#pragma once
// The writes of this process to its files that are still on their way, for work that reads a file
// and must read what this process last wrote there. Each document reads and writes on a file queue
// of its own, and a save makes its bytes (the costly part) before it claims the file
// (file_coordinator.h): a second document of the same file opening while the first one's close
// writes, or a copy of the file, reads on another queue, and nothing but this orders it after that
// write. A reader waits for the writes under way when it was asked for, never for those asked
// after it, and never for its own (its own queue orders them). Any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

// What a write under way covers.
enum class WriteSpan {
  // One write, ended on the queue that writes it, once the file is in place or the write failed.
  write,
  // The close of a document, which may write more than once: from its asking until it has
  // reported, on the main thread.
  close,
};

// One write under way at a path, from its making until end() or its destruction. `writer` tells
// one writer's writes from another's (the document): a reader passing it does not wait for them.
class WriteUnderWay {
 public:
  WriteUnderWay(const std::filesystem::path& path, const void* writer, WriteSpan span = WriteSpan::write);
  ~WriteUnderWay() { end(); }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;

  // Any thread. Readers waiting for it go on; later calls do nothing.
  void end();

 private:
  std::atomic<std::uint64_t> id_;
};

// What a read of one path waits for: the writes under way there when it was made (or re-armed),
// except the reader's own, and whether another one began since.
class ReadAfterWrites {
 public:
  // `closes`: whether closes count (WriteSpan::close). A close ends on the main thread, so work on
  // a queue the main thread may wait for (the document queue, which quitting waits for while it
  // copies unsaved changes) waits for writes alone.
  ReadAfterWrites(const std::filesystem::path& path, const void* reader, bool closes = true);
  ~ReadAfterWrites();
  ReadAfterWrites(const ReadAfterWrites&) = delete;
  ReadAfterWrites& operator=(const ReadAfterWrites&) = delete;

  // Blocks the calling thread (real time) until each of those writes has ended. Never on the main
  // thread, nor on a queue one of them waits for.
  void wait() const;
  // Whether a write (of another writer than the reader) began at the path since this was made or
  // re-armed: what was read may be older than what this process is writing there now.
  bool overtaken() const;
  // Takes the writes under way now as those to wait for, and forgets that it was overtaken: for
  // a read made again.
  void rearm();

 private:
  std::uint64_t id_ = 0;
};

namespace detail {
// How many threads are in ReadAfterWrites::wait while a write they wait for has not ended (a test
// orders itself after a read that must wait has found that it must, and sees at once, without a
// scheduling of the waiting thread, whether the writes it waits for have all ended). Any thread.
std::size_t readersWaitingForTesting();
}  // namespace detail

}  // namespace platform
