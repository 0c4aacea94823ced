#include "platform/file_names.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "platform/utf8.h"

namespace platform {

namespace fs = std::filesystem;

std::size_t nameLimitIn(const fs::path& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, end), 1);
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string fittingName(std::string_view stem, std::string_view tail, std::size_t limit) {
  if (stem.size() + tail.size() <= limit) return std::string(stem) + std::string(tail);
  std::string_view kept;
  for (const std::string_view suffix : {std::string_view(kRecoveredSuffix), std::string_view(kOtherVersionSuffix)}) {
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) {
      kept = suffix;
      stem.remove_suffix(suffix.size());
      break;
    }
  }
  const std::size_t whole = kept.size() + tail.size();
  if (whole >= limit) return std::string(stem) + std::string(kept) + std::string(tail);
  return std::string(utf8Prefix(stem, limit - whole)) + std::string(kept) + std::string(tail);
}

fs::path fittingPath(const fs::path& folder, std::string_view stem, std::string_view tail) {
  return folder / fittingName(stem, tail, nameLimitIn(folder));
}

}  // namespace platform
