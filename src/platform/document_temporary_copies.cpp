// The last place for unsaved changes: the temporary recovery folder outside the data root
// (temporary_recovery_folder.h), which quitting writes into when nothing under the data root takes
// them, and from which the next launch brings them into the recovery folder (the folder's own
// file does that work).
#include <string>
#include <vector>

#include "platform/document.h"
#include "platform/file_names.h"
#include "platform/private_folder.h"
#include "platform/temporary_recovery_folder.h"

namespace fs = std::filesystem;

namespace platform {

fs::path Document::temporaryRecoveryFolder() { return temporary_recovery::primaryFolder(); }

Result<fs::path> Document::keepInTemporaryFolder(const Data& bytes, const fs::path& fileURL) {
  auto folder = temporary_recovery::openForWriting();
  if (!folder) return folder.error();
  return folder->writeToFreeName(
      fittingName(fileURL.stem().string() + kRecoveredSuffix, fileURL.extension().string(), nameLimitIn(folder->path())),
      bytes);
}

std::vector<fs::path> Document::bringInTemporaryCopies(
    const std::function<bool(const fs::path& name)>& isDocument,
    const std::function<bool(const fs::path& name, const Data& bytes)>& isWhole) {
  return temporary_recovery::bringIn({recoveryFolder(), isDocument, isWhole});
}

}  // namespace platform
