#pragma once
// Helpers shared by the storage benchmarks (header only: the benchmark binary links every
// *_benchmark.cpp of the module).
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/container.h"
#include "pulse/util/utility.h"

namespace tlm::bench {

// Points the data root at a fresh folder for the life of the object, then removes it.
class ScratchRoot {
 public:
  explicit ScratchRoot(bool tmpfs) {
    if (const char* old = std::getenv("VELTO_HOME")) saved_ = old;
    const auto base = tmpfs ? std::filesystem::path("/dev/shm") : platform::Container::tmp();
    std::filesystem::create_directories(base);
    std::string folder = (base / "velto-storage-bench-XXXXXX").string();
    if (::mkdtemp(folder.data())) folder_ = folder;
    ::setenv("VELTO_HOME", folder_.c_str(), 1);
    Utility::resetPulseDirectoryForTesting();
  }
  ~ScratchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (saved_) ::setenv("VELTO_HOME", saved_->c_str(), 1);
    else ::unsetenv("VELTO_HOME");
    Utility::resetPulseDirectoryForTesting();
  }
  bool ok() const { return !folder_.empty(); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
};

// One step of a prepared INSERT INTO "logs" ("groupId", "log", "priority") VALUES (?, ?, ?) for
// a normal log of the "Analytics" group; whether the row went in.
inline bool insertLogRow(sqlite3_stmt* insert, const std::string& text) {
  sqlite3_bind_text(insert, 1, "Analytics", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 3, 1);
  const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return inserted;
}

}  // namespace tlm::bench
