/*
 * Routes each logged line first to every live Capture and then, unless captures hold it back, to
 * the sink of its stream or to a default writer. All shared state sits in one State: a mutex, one
 * sink per stream and the list of live captures. emit builds the Line, records it into each
 * capture and calls the sink, all under that one lock, so sinks and captures see lines whole and
 * never interleaved. A Capture adds itself to the list when constructed and removes itself when
 * destroyed, and its readers take the same mutex.
 */
#include "platform/log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/write_all.h"

namespace platform::log {

// Gives emit write access to a capture's private lines and flag; it is called only with the
// logging lock held, which is what guards lines_.
struct CaptureAccess {
  static void record(Capture& capture, const Line& line) { capture.lines_.push_back(line); }
  static bool passThrough(const Capture& capture) { return capture.passThrough_; }
};

namespace {

// Bounds used to clamp system levels, 0 and 7 under the usual syslog numbering.
constexpr int kLowestLevel = LOG_EMERG;
constexpr int kHighestLevel = LOG_DEBUG;

// One write(2) for the text and its newline where the kernel allows, so even another process
// sharing the descriptor sees whole lines. A failing log write has nowhere left to be reported.
void writeLine(int fd, std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\n');
  (void)writeAll(fd, buffer);
}

// The system stream goes both to syslog and to stderr. The text is passed through "%.*s" because a
// string_view need not end in a zero byte, and so that a '%' in the text is never read as a format
// directive.
void defaultSink(const Line& line) {
  switch (line.stream) {
    case Stream::out:
      writeLine(STDOUT_FILENO, line.text);
      break;
    case Stream::system:
      ::syslog(line.level, "%.*s", static_cast<int>(line.text.size()), line.text.data());
      writeLine(STDERR_FILENO, line.text);
      break;
    case Stream::console:
      writeLine(STDERR_FILENO, line.text);
      break;
  }
}

struct State {
  std::mutex mutex;
  // Indexed by the Stream value cast to int, so the three enumerators must stay 0, 1 and 2; an
  // empty entry means the default sink.
  Sink sinks[3];
  std::vector<Capture*> captures;
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during static destruction
  return *s;
}

void emit(Stream stream, int level, std::string_view text) {
  Line line{stream, level, std::string(text)};
  State& s = state();
  std::lock_guard lock(s.mutex);
  // With no captures, the line passes on. With captures {plain, passThrough}, it passes. With only
  // plain captures, it is recorded and then dropped.
  bool pass = s.captures.empty();
  for (Capture* capture : s.captures) {
    CaptureAccess::record(*capture, line);
    pass = pass || CaptureAccess::passThrough(*capture);
  }
  if (!pass) return;
  // The sink runs with the mutex still held; a sink that logged would lock the non-recursive mutex
  // again on the same thread and deadlock.
  const Sink& sink = s.sinks[static_cast<int>(stream)];
  if (sink) {
    sink(line);
  } else {
    defaultSink(line);
  }
}

}  // namespace

void out(std::string_view text) { emit(Stream::out, kLevelInfo, text); }

void system(std::string_view text, int level) {
  // For example, level 99 becomes 7 and level -5 becomes 0.
  emit(Stream::system, std::clamp(level, kLowestLevel, kHighestLevel), text);
}

void console(std::string_view text) { emit(Stream::console, kLevelInfo, text); }

void setSink(Stream stream, Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.sinks[static_cast<int>(stream)] = std::move(sink);
}

void resetSinksForTesting() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (Sink& sink : s.sinks) sink = nullptr;
}

// Lines logged before construction are never seen; from here on, every line on any thread is
// recorded.
Capture::Capture(bool passThrough) : passThrough_(passThrough) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.push_back(this);
}

Capture::~Capture() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Removing the pointer under the lock guarantees that emit never records into a capture that has
  // been destroyed.
  s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
}

// Returns a copy taken under the lock, because other threads may append while the caller reads.
std::vector<Line> Capture::lines() const {
  std::lock_guard lock(state().mutex);
  return lines_;
}

std::vector<std::string> Capture::texts(Stream stream) const {
  std::lock_guard lock(state().mutex);
  std::vector<std::string> result;
  for (const Line& line : lines_) {
    if (line.stream == stream) result.push_back(line.text);
  }
  return result;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(state().mutex);
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) { return line.text == text; });
}

void Capture::clear() {
  std::lock_guard lock(state().mutex);
  lines_.clear();
}

}  // namespace platform::log
