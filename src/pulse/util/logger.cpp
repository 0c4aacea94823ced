/*
 * Holds the process-wide logger state and the console handler that is installed at start. A line
 * goes through logMessage, which may return early on a lock-free check while the default handler
 * is installed. Otherwise it copies the handler under the lock and calls it outside the lock.
 * Setters change the level, the handler and the user-defined flag under the same lock; readers of
 * the atomics take no lock.
 */
#include "pulse/util/logger.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/log.h"

namespace tlm {

namespace {

using HandlerFunction = void (*)(const TextBlock&, LogLevel, std::string_view, const char*, const char*,
                                 std::uint32_t);

// Declared ahead because LoggerState's default handler member takes this function's address before
// the definition below.
void writeToConsole(const TextBlock& text, LogLevel level, std::string_view tag, const char* /*file*/,
                    const char* function, std::uint32_t line);

// Process-wide; leaked on purpose so lines offered by threads still running at exit stay safe.
struct LoggerState {
  std::mutex lock;  // the class lock: every change happens under it
  // Kept as the enum's uint64 value so that levels compare as numbers, for example Info 4 below
  // Warning 5.
  std::atomic<std::uint64_t> level{static_cast<std::uint64_t>(Logger::kStartLogLevel)};
  std::atomic<bool> userDefined{false};
  // Read by copying under the lock, so a handler swapped on another thread stays alive while a
  // line that already fetched it is being written.
  std::shared_ptr<const LogHandler> handler = std::make_shared<const LogHandler>(&writeToConsole);
  // Lets a line below the level skip the lock and the block entirely while the default handler
  // (which would drop it) is installed.
  std::atomic<bool> defaultHandlerInstalled{true};
};

// A function-local static is initialized once, even when the first calls race, and it is never
// deleted, so the state stays usable during shutdown.
LoggerState& state() {
  static LoggerState* const instance = new LoggerState;
  return *instance;
}

// A line is dropped when it has no text block, when it is below the current level, or when it is
// offered at None. For example, with the current level Warning (5), an Info (4) line is dropped;
// with the current level None (99), every real level is below it.
bool defaultHandlerDrops(LogLevel level, bool hasText) {
  const auto current = state().level.load(std::memory_order_relaxed);
  return !hasText || static_cast<std::uint64_t>(level) < current || level == LogLevel::None;
}

// Runs on the thread that offered the line.
void writeToConsole(const TextBlock& text, LogLevel level, std::string_view tag, const char* /*file*/,
                    const char* function, std::uint32_t line) {
  // The fast path in logMessage can be skipped, for example while a swap is in progress, so the
  // filter is applied again here.
  if (defaultHandlerDrops(level, static_cast<bool>(text))) return;
  platform::log::console(Logger::formatLine(tag, level, function, line, text()));
}

bool isDefaultHandler(const LogHandler& handler) {
  // target() matches only when the stored callable is exactly this function pointer type. A lambda
  // that calls writeToConsole does not count as the default, so the fast path stays off and
  // filtering falls to writeToConsole.
  const HandlerFunction* target = handler.target<HandlerFunction>();
  return target != nullptr && *target == &writeToConsole;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose: return "VERBOSE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Assert: return "ASSERT";
    case LogLevel::None: break;
  }
  return {};
}

LogLevel Logger::currentLogLevel() {
  return static_cast<LogLevel>(state().level.load());
}

void Logger::setCurrentLogLevel(LogLevel level) {
  LoggerState& s = state();
  std::lock_guard guard(s.lock);
  s.level.store(static_cast<std::uint64_t>(level));
  s.userDefined.store(true);
}

// Returns a copy, so the caller can keep or call it after another thread has replaced it.
LogHandler Logger::logHandler() {
  LoggerState& s = state();
  std::lock_guard guard(s.lock);
  return s.handler ? *s.handler : LogHandler{};
}

void Logger::setLogHandler(LogHandler handler) {
  LoggerState& s = state();
  // Checked before the move below empties `handler`. An empty handler is never the default, and it
  // is stored as nullptr.
  const bool isDefault = isDefaultHandler(handler);
  auto stored = handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr;
  std::lock_guard guard(s.lock);
  s.handler = std::move(stored);
  s.defaultHandlerInstalled.store(isDefault);
  s.userDefined.store(true);
}

bool Logger::isUserDefinedLogLevel() {
  return state().userDefined.load();
}

void Logger::setIsUserDefinedLogLevel(bool userDefined) {
  LoggerState& s = state();
  std::lock_guard guard(s.lock);
  s.userDefined.store(userDefined);
}

void Logger::logMessage(const TextBlock& text, LogLevel level, std::string_view tag, const char* file,
                        const char* function, std::uint32_t line) {
  LoggerState& s = state();
  // Skips the lock and never runs the text block for a line the default handler would drop anyway.
  if (s.defaultHandlerInstalled.load(std::memory_order_acquire) && defaultHandlerDrops(level, static_cast<bool>(text))) {
    return;
  }
  std::shared_ptr<const LogHandler> handler;
  {
    std::lock_guard guard(s.lock);
    // Only the pointer copy happens under the lock. The handler runs unlocked, so a handler that
    // logs or calls a setter does not block on this non-recursive mutex.
    handler = s.handler;
  }
  if (handler) (*handler)(text, level, tag, file, function, line);
}

LogHandler Logger::defaultLogHandler() {
  return LogHandler(&writeToConsole);
}

std::string Logger::formatLine(std::string_view tag, LogLevel level, const char* function, std::uint32_t line,
                               std::string_view text) {
  // A null function name prints as empty, so "[Pulse] WARNING: /42 text" is the output in that
  // case.
  return fmt::format("[{}] {}: {}/{} {}", tag, logLevelName(level), function ? function : "", line, text);
}

void Logger::resetToStartValues() {
  LoggerState& s = state();
  // Allocated before the lock is taken, which keeps the locked section short.
  auto handler = std::make_shared<const LogHandler>(&writeToConsole);
  std::lock_guard guard(s.lock);
  s.level.store(static_cast<std::uint64_t>(kStartLogLevel));
  s.userDefined.store(false);
  s.handler = std::move(handler);
  s.defaultHandlerInstalled.store(true);
}

void WrapperLogger::wrapperLog(const TextBlock& text, std::string_view tag, LogLevel level) {
  // Gives every wrapper line the function "wrapperLog" and this line's position, not the wrapper's
  // caller.
  Logger::logMessage(text, level, tag, __FILE_NAME__, __func__, static_cast<std::uint32_t>(__LINE__));
}

}  // namespace tlm
