/*
 * Holds the process's uncaught-exception handler in one atomic pointer. The release store and
 * acquire load make a handler set on one thread visible to readers on any other.
 */
#include "platform/language_exception.h"

#include <atomic>

namespace platform {

namespace {
// Null until a handler is set.
std::atomic<UncaughtExceptionHandler> gHandler{nullptr};
}  // namespace

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) { gHandler.store(handler, std::memory_order_release); }

UncaughtExceptionHandler uncaughtExceptionHandler() { return gHandler.load(std::memory_order_acquire); }

}  // namespace platform
