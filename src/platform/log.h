#pragma once
// Logging: standard output lines, the system log and the developer console, each through a
// replaceable sink. Every function here may be called from any thread; a line is handed to its
// sink whole and under one lock, so lines of different threads never interleave.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Stream { out, system, console };

// Syslog severities (0 emergency ... 7 debug); `system` defaults to informational.
inline constexpr int kLevelError = 3;
inline constexpr int kLevelWarning = 4;
inline constexpr int kLevelNotice = 5;
inline constexpr int kLevelInfo = 6;
inline constexpr int kLevelDebug = 7;

struct Line {
  Stream stream = Stream::out;
  int level = kLevelInfo;  // meaningful for Stream::system only
  std::string text;        // without the trailing newline
};

// Receives one whole line at a time, called with the logging lock held: a sink must not log.
using Sink = std::function<void(const Line&)>;

// One line on standard output (the "Could not ..." diagnostics).
void out(std::string_view text);
// One line to the system log at a syslog `level` (clamped to 0...7), with a copy on stderr.
void system(std::string_view text, int level = kLevelInfo);
// One line on the developer console (stderr).
void console(std::string_view text);

// Replaces the sink of one stream; an empty sink restores the default.
void setSink(Stream stream, Sink sink);
// Restores every default sink (test tear-down).
void resetSinksForTesting();

// Records every line logged on any thread while it lives. Captures nest: each live capture sees
// every line. While any capture lives, lines are not passed on to the sinks unless a live capture
// was made with `passThrough`.
class Capture {
 public:
  explicit Capture(bool passThrough = false);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // The texts of the lines of one stream, in the order they were logged.
  std::vector<std::string> texts(Stream stream) const;
  std::vector<std::string> outTexts() const { return texts(Stream::out); }
  // True when some line of any stream is exactly `text`.
  bool contains(std::string_view text) const;
  void clear();

 private:
  friend struct CaptureAccess;
  bool passThrough_;
  std::vector<Line> lines_;  // guarded by the logging lock
};

}  // namespace platform::log
