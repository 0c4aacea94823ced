#include "documents/left_temporaries.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_model.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

constexpr const char* kRecoveredLine = "Brought a document an earlier run left unfinished into the library: ";
constexpr const char* kNotRecoveredLine = "Could not bring a document an earlier run left unfinished into the library: ";
constexpr const char* kOtherVersionLine = "Kept the version an earlier run's save took the place of: ";
constexpr const char* kNoOtherVersionLine = "Could not keep the version an earlier run's save took the place of: ";
constexpr const char* kNoDocumentLine =
    "Left where it is what an earlier run's save took the place of, which reads as no document: ";
// The name of a recovered document whose own name could not be one.
constexpr const char* kUnnamed = "Untitled";

platform::FileManager& files() { return platform::FileManager::defaultManager(); }

// What is under way; the completion runs when the last part ends. Document queue.
struct Settling {
  std::mutex mutex;
  int pending = 1;  // the pass itself, then each recovered document on its way
  SettledTemporaries settled;
  std::function<void(SettledTemporaries)> completion;

  void finishOne() {
    std::function<void(SettledTemporaries)> done;
    SettledTemporaries result;
    {
      std::lock_guard lock(mutex);
      if (--pending > 0) return;
      done = std::move(completion);
      result = std::move(settled);
    }
    if (done) done(std::move(result));
  }
};

void remove(const platform::LeftTemporary& left, Settling& settling) {
  if (!platform::removeLeftTemporary(left)) return;
  std::lock_guard lock(settling.mutex);
  settling.settled.removed.push_back(left.path);
}

// The name of the file a temporary was for without its extension: the whole name where it has
// none of a document's (an older build cut it short).
std::string stemOf(const fs::path& file) {
  return isDocumentFile(file) ? file.stem().string() : file.filename().string();
}

// The name the recovered document takes: the one of the file it was for (what is left of it when
// the temporary's name cut it short).
std::string recoveredName(const fs::path& file) {
  std::string name = stemOf(file);
  if (!DocumentManager::isValidDocumentName(name)) name = kUnnamed;
  const std::string suffix = platform::kRecoveredSuffix;
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    name += suffix;
  }
  return name;
}

// The documents a temporary's bytes may already be held by: every document file in the folders,
// looked at only when a temporary holds a whole document (a launch with none reads nothing).
class HeldDocuments {
 public:
  explicit HeldDocuments(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

  // Whether a document file or an earlier temporary of this pass holds these bytes.
  bool holds(const platform::Data& bytes) {
    for (const auto& taken : taken_) {
      if (*taken == bytes) return true;
    }
    if (!listed_) list();
    for (const auto& [path, size] : files_) {
      if (size != kSizeUnknown && size != static_cast<std::int64_t>(bytes.size())) continue;
      auto other = files().readFile(path, bytes.size());
      if (other && *other == bytes) return true;
    }
    return false;
  }
  void add(std::shared_ptr<const platform::Data> bytes) { taken_.push_back(std::move(bytes)); }

 private:
  void list() {
    listed_ = true;
    for (const fs::path& folder : folders_) {
      auto listed = files().contentsOfDirectory(folder, true);
      if (!listed) continue;
      for (const fs::path& item : *listed) {
        if (!isDocumentFile(item)) continue;
        const platform::FileStamp stamp = platform::FileManager::stampOf(item);
        // One the disk would not let it look at is still a document: its bytes tell.
        if (!stamp.gone()) files_.push_back({item, stamp.exists ? stamp.size : kSizeUnknown});
      }
    }
  }

  // The size of a document the listing could not look at.
  static constexpr std::int64_t kSizeUnknown = -1;
  std::vector<fs::path> folders_;
  bool listed_ = false;
  std::vector<std::pair<fs::path, std::int64_t>> files_;
  std::vector<std::shared_ptr<const platform::Data>> taken_;
};

// A save's kept previous comes in as the save would have kept it: "<name> (other version)" beside
// the file, under the next free name, when it reads as a whole document; it may be another
// program's version, so it never goes, and what reads as no document stays hidden where it is.
void bringInOtherVersion(const platform::LeftTemporary& left, Settling& settling) {
  auto read = files().readFile(left.path, platform::Document::kMaxFileBytes);
  const std::optional<DocumentFormat> format = read ? wholeDocumentFormat(*read, left.file) : std::nullopt;
  if (!format) {
    platform::log::out(kNoDocumentLine + left.path.string() +
                       (read ? std::string() : ": " + read.error().description));
    return;
  }
  // Its name's extension where that is its kind's, in the name's own case.
  const std::string extension = isDocumentFile(left.file) && documentFormatOf(left.file) == *format
                                    ? left.file.extension().string()
                                    : "." + documentExtension(*format);
  const fs::path wanted =
      platform::fittingPath(left.file.parent_path(), stemOf(left.file) + platform::kOtherVersionSuffix, extension);
  auto moved = files().moveToFreeName(left.path, wanted);
  if (!moved) {
    platform::log::out(kNoOtherVersionLine + left.path.string() + ": " + moved.error().description);
    return;
  }
  platform::log::out(kOtherVersionLine + left.path.string() + " -> " + moved->string());
  {
    std::lock_guard lock(settling.mutex);
    settling.settled.otherVersions.push_back(*moved);
  }
  // Announced as every new local document is.
  if (moved->parent_path() == platform::Container::documents()) {
    platform::MainQueue::shared()->async([url = *moved] {
      platform::NotificationCenter::defaultCenter().post(kNewDocNotification, nullptr, {{kUrlKey, url}});
    });
  }
}

void settleInDocumentFolder(const platform::LeftTemporary& left, HeldDocuments& held,
                            const std::shared_ptr<Settling>& settling) {
  if (left.kind == platform::TemporaryKind::previous) {
    bringInOtherVersion(left, *settling);
    return;
  }
  auto read = files().readFile(left.path, platform::Document::kMaxFileBytes);
  if (!read) {
    // Too large for a document: none of ours is whole there. Unreadable: nothing is known.
    if (read.error().code == EFBIG) remove(left, *settling);
    return;
  }
  // Changed since it was found: no ended write's, so nothing is known of it.
  if (platform::FileManager::stampOf(left.path) != left.stamp) return;
  auto bytes = std::make_shared<const platform::Data>(std::move(*read));
  const std::optional<DocumentFormat> format = wholeDocumentFormat(*bytes, left.file);
  if (!format) {
    // A write cut short holds nothing whole.
    remove(left, *settling);
    return;
  }
  if (held.holds(*bytes)) {
    remove(left, *settling);
    return;
  }
  held.add(bytes);
  {
    std::lock_guard lock(settling->mutex);
    ++settling->pending;
  }
  DocumentManager::shared().enqueueNewDocumentWrite(
      *bytes, recoveredName(left.file), *format,
      std::function<void(platform::Result<fs::path>)>([left, settling](platform::Result<fs::path> written) {
        // On the document queue.
        if (!written) {
          platform::log::out(kNotRecoveredLine + left.path.string() + ": " + written.error().description);
        } else {
          platform::log::out(kRecoveredLine + left.path.string() + " -> " + written->string());
          {
            std::lock_guard lock(settling->mutex);
            settling->settled.recovered.push_back(*written);
          }
          remove(left, *settling);
        }
        settling->finishOne();
      }));
}

}  // namespace

void settleLeftTemporaries(const LeftTemporaryFolders& folders, std::function<void(SettledTemporaries)> completion) {
  auto settling = std::make_shared<Settling>();
  settling->completion = std::move(completion);
  std::vector<fs::path> documentFolders = folders.documents;
  documentFolders.insert(documentFolders.end(), folders.shared.begin(), folders.shared.end());
  HeldDocuments held(documentFolders);
  for (const fs::path& folder : documentFolders) {
    const bool shared = std::find(folders.shared.begin(), folders.shared.end(), folder) != folders.shared.end();
    std::optional<platform::Duration> settlesIn;
    auto left = platform::leftTemporaries(
        folder, shared ? platform::Duration(kSharedFolderQuietTime) : platform::Duration(kLocalFolderQuietTime),
        &settlesIn);
    if (settlesIn) {
      std::lock_guard lock(settling->mutex);
      auto& first = settling->settled.settlesIn;
      if (!first || *settlesIn < *first) first = settlesIn;
    }
    if (!left) continue;
    for (const platform::LeftTemporary& temporary : *left) settleInDocumentFolder(temporary, held, settling);
  }
  for (const fs::path& folder : folders.others) {
    auto left = platform::leftTemporaries(folder);
    if (!left) continue;
    for (const platform::LeftTemporary& temporary : *left) {
      if (temporary.kind == platform::TemporaryKind::written) remove(temporary, *settling);
    }
  }
  settling->finishOne();
}

}  // namespace velto
