/*
 * Replays a fuzz target's saved inputs as an ordinary test: the empty input first, then every
 * regular file found below `folder`, each fed to `entry` under a trace that names its file.
 */
#include "platform/testing/fuzz_replay.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace platform::testing {

void replayFuzzInputs(const std::string& folder, FuzzEntry entry) {
  // The empty input runs even when the folder is missing, empty or unreadable.
  entry(nullptr, 0);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  // Directory iteration order is unspecified, so sorting by full path keeps the replay order
  // reproducible.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(bytes.data(), bytes.size());
  }
}

}  // namespace platform::testing
