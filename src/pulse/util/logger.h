#pragma once
// The telemetry's one diagnostic logger. Lines are offered with a level and a tag ("Pulse",
// "PulseAnalytics", "PulseCrashes"); the text is built lazily by a block that only runs when the
// handler writes the line. Lines may be offered from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tlm {

enum class LogLevel : std::uint64_t {
  Verbose = 2,
  Debug = 3,
  Info = 4,
  Warning = 5,
  Error = 6,
  Assert = 7,
  None = 99,  // as current level: nothing is written; a line offered at it is never written
};

// The tag of every line the telemetry core itself writes.
inline constexpr std::string_view kPulseLogTag = "Pulse";

// Builds the text of a line; empty means "no text block".
using TextBlock = std::function<std::string()>;

// Receives every offered line. A handler must run the block (if it wants the text) before it
// returns: the block may capture the caller's locals by reference. Called on the offering thread.
using LogHandler = std::function<void(const TextBlock& text, LogLevel level, std::string_view tag,
                                      const char* file, const char* function, std::uint32_t line)>;

// The printed name of a level ("VERBOSE" ... "ASSERT"); empty for None and unknown values.
std::string_view logLevelName(LogLevel level);

class Logger {
 public:
  static constexpr LogLevel kStartLogLevel = LogLevel::Assert;

  static LogLevel currentLogLevel();
  // Also marks the level as user-defined.
  static void setCurrentLogLevel(LogLevel level);

  // The current handler; empty when none is set.
  static LogHandler logHandler();
  // Replaces the handler (empty = none, lines are then dropped) and marks the level as
  // user-defined.
  static void setLogHandler(LogHandler handler);

  static bool isUserDefinedLogLevel();
  static void setIsUserDefinedLogLevel(bool userDefined);

  // Passes the line to the current handler; nothing when there is none. Any thread.
  static void logMessage(const TextBlock& text, LogLevel level, std::string_view tag, const char* file,
                         const char* function, std::uint32_t line);

  // The handler in place at start: lines at or above the current level go to the console as
  // "[tag] LEVEL: function/line text".
  static LogHandler defaultLogHandler();

  // The formatted form the default handler writes (without the trailing newline).
  static std::string formatLine(std::string_view tag, LogLevel level, const char* function,
                                std::uint32_t line, std::string_view text);

  // Restores the start values: level ASSERT, not user-defined, the default handler.
  static void resetToStartValues();
};

// Lets a wrapper SDK write through the same logger, with this file's own source position.
class WrapperLogger {
 public:
  static void wrapperLog(const TextBlock& text, std::string_view tag, LogLevel level);
};

}  // namespace tlm

// Offers one line; `expr` (anything convertible to std::string) is evaluated only if the handler
// asks for the text. Never filters by itself: the handler sees every line.
#define TLM_LOG(level, tag, expr)                                                                  \
  do {                                                                                             \
    auto tlmTextBlock_ = [&]() -> std::string { return std::string(expr); };                       \
    ::tlm::Logger::logMessage(::tlm::TextBlock(std::ref(tlmTextBlock_)), (level), (tag),           \
                              __FILE_NAME__, __func__, static_cast<std::uint32_t>(__LINE__));       \
  } while (0)

#define TLM_LOG_VERBOSE(tag, expr) TLM_LOG(::tlm::LogLevel::Verbose, tag, expr)
#define TLM_LOG_DEBUG(tag, expr) TLM_LOG(::tlm::LogLevel::Debug, tag, expr)
#define TLM_LOG_INFO(tag, expr) TLM_LOG(::tlm::LogLevel::Info, tag, expr)
#define TLM_LOG_WARNING(tag, expr) TLM_LOG(::tlm::LogLevel::Warning, tag, expr)
#define TLM_LOG_ERROR(tag, expr) TLM_LOG(::tlm::LogLevel::Error, tag, expr)
#define TLM_LOG_ASSERT(tag, expr) TLM_LOG(::tlm::LogLevel::Assert, tag, expr)
