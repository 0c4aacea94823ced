#include "documents/left_temporaries.h"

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
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

constexpr const char* kRecoveredLine = "Brought a document an earlier run left unfinished into the library: ";
constexpr const char* kNotRecoveredLine = "Could not bring a document an earlier run left unfinished into the library: ";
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

void remove(const fs::path& path, Settling& settling) {
  if (!platform::removeLeftTemporary(path)) return;
  std::lock_guard lock(settling.mutex);
  settling.settled.removed.push_back(path);
}

// The documents the bytes may be: the kind the name of their file gives, or, where it gives none
// (a name cut short), either kind.
std::vector<DocumentFormat> formatsFor(const fs::path& file) {
  if (isDocumentFile(file)) return {documentFormatOf(file)};
  return {DocumentFormat::image, DocumentFormat::animation};
}

// The kind of document the bytes are whole as; none when they are no whole document.
std::optional<DocumentFormat> wholeDocument(const platform::Data& bytes, const fs::path& file) {
  for (DocumentFormat format : formatsFor(file)) {
    if (readDocumentModel(bytes, documentTypeIdentifier(format), nullptr)) return format;
  }
  return std::nullopt;
}

// The name the recovered document takes: the one of the file it was for (what is left of it when
// the temporary's name cut it short).
std::string recoveredName(const fs::path& file) {
  std::string name = isDocumentFile(file) ? file.stem().string() : file.filename().string();
  if (!DocumentManager::isValidDocumentName(name)) name = kUnnamed;
  const std::string suffix = platform::kRecoveredSuffix;
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    name += suffix;
  }
  return name;
}

// Whether an unmarked temporary has been left alone long enough that no one still writes it.
bool isQuiet(const fs::path& path) {
  const platform::FileStamp stamp = platform::FileManager::stampOf(path);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       platform::Clock::shared()->wallNow().time_since_epoch())
                       .count();
  return stamp.exists &&
         stamp.modifiedNs <= now - std::chrono::duration_cast<std::chrono::nanoseconds>(kUnmarkedTemporaryQuietTime).count();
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
      if (size != static_cast<std::int64_t>(bytes.size())) continue;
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
        if (stamp.exists) files_.push_back({item, stamp.size});
      }
    }
  }

  std::vector<fs::path> folders_;
  bool listed_ = false;
  std::vector<std::pair<fs::path, std::int64_t>> files_;
  std::vector<std::shared_ptr<const platform::Data>> taken_;
};

void settleInDocumentFolder(const platform::LeftTemporary& left, HeldDocuments& held,
                            const std::shared_ptr<Settling>& settling) {
  if (!left.marked && (!isDocumentFile(left.file) || !isQuiet(left.path))) return;
  auto read = files().readFile(left.path, platform::Document::kMaxFileBytes);
  if (!read) {
    // Too large for a document: none of ours is whole there. Unreadable: nothing is known.
    if (left.marked && read.error().code == EFBIG) remove(left.path, *settling);
    return;
  }
  auto bytes = std::make_shared<const platform::Data>(std::move(*read));
  const std::optional<DocumentFormat> format = wholeDocument(*bytes, left.file);
  if (!format) {
    // A write of ours cut short holds nothing whole; an unmarked one may be another program's.
    if (left.marked) remove(left.path, *settling);
    return;
  }
  if (held.holds(*bytes)) {
    remove(left.path, *settling);
    return;
  }
  held.add(bytes);
  {
    std::lock_guard lock(settling->mutex);
    ++settling->pending;
  }
  const fs::path path = left.path;
  DocumentManager::shared().enqueueNewDocumentWrite(
      *bytes, recoveredName(left.file), *format,
      std::function<void(platform::Result<fs::path>)>([path, settling](platform::Result<fs::path> written) {
        // On the document queue.
        if (!written) {
          platform::log::out(kNotRecoveredLine + path.string() + ": " + written.error().description);
        } else {
          platform::log::out(kRecoveredLine + path.string() + " -> " + written->string());
          {
            std::lock_guard lock(settling->mutex);
            settling->settled.recovered.push_back(*written);
          }
          remove(path, *settling);
        }
        settling->finishOne();
      }));
}

}  // namespace

void settleLeftTemporaries(const std::vector<fs::path>& documentFolders, const std::vector<fs::path>& otherFolders,
                           std::function<void(SettledTemporaries)> completion) {
  auto settling = std::make_shared<Settling>();
  settling->completion = std::move(completion);
  HeldDocuments held(documentFolders);
  for (const fs::path& folder : documentFolders) {
    auto left = platform::leftTemporaries(folder);
    if (!left) continue;
    for (const platform::LeftTemporary& temporary : *left) settleInDocumentFolder(temporary, held, settling);
  }
  for (const fs::path& folder : otherFolders) {
    auto left = platform::leftTemporaries(folder);
    if (!left) continue;
    for (const platform::LeftTemporary& temporary : *left) {
      if (temporary.marked) remove(temporary.path, *settling);
    }
  }
  settling->finishOne();
}

}  // namespace velto
