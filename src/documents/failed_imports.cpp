/*
 * Hands each report of failed files to the installed handler, set on the main thread, or logs one
 * line per file when none is set.
 */
#include "documents/failed_imports.h"

#include <utility>

#include "platform/log.h"

namespace velto {

namespace {

FailedImportsHandler& handler() {
  static FailedImportsHandler* installed = new FailedImportsHandler();  // main thread only
  return *installed;
}

}  // namespace

void setFailedImportsHandler(FailedImportsHandler handler_) { handler() = std::move(handler_); }

void reportFailedImports(const std::vector<std::filesystem::path>& files) {
  // An empty pick reaches neither the handler nor the log.
  if (files.empty()) return;
  if (handler()) {
    handler()(files);
    return;
  }
  for (const auto& file : files) platform::log::out("Could not import file: " + file.string());
}

}  // namespace velto
