// The browser's list updates: the local list's reports and the cloud list's deliveries turned into
// changes of the grid, and the documents' download state on their cells.
#include <set>
#include <string>

#include "app/documents_view_controller.h"
#include "documents/velto_document.h"
#include "platform/document.h"
#include "platform/log.h"

namespace velto {

// ---- Reports from the lists and the thumbnail manager ---------------------------------------

void DocumentsViewController::localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) {
  localDocuments_ = documents;
  updateWelcomeLabel();
  if (collectionView_ != nullptr) collectionView_->reloadSections({kLocalSection});
}

void DocumentsViewController::localDocumentAdded(const std::shared_ptr<LocalDocument>& document) {
  // A picture cached for this path shows whatever document had it before (one renamed away or
  // deleted): the new cell loads its own.
  thumbnailManager().invalidate(document->url());
  // Always at the end of the section, whatever its name.
  const int n = int(localDocuments_.size());
  if (collectionView_ == nullptr) {
    localDocuments_.push_back(document);
    return;
  }
  collectionView_->performBatchUpdates([&] {
    localDocuments_.push_back(document);
    updateWelcomeLabel();
    collectionView_->insertItems({{kLocalSection, n}});
  });
  selectionDidFollowLists();
}

void DocumentsViewController::localDocumentRemoved(const std::filesystem::path& url) {
  // Only the local section: the notifications are about local files.
  const auto index = localIndex(url);
  if (!index) return;
  thumbnailManager().invalidate(url);
  editingURLs_.erase(url);
  if (collectionView_ == nullptr) {
    localDocuments_.erase(localDocuments_.begin() + *index);
    return;
  }
  collectionView_->performBatchUpdates([&] {
    localDocuments_.erase(localDocuments_.begin() + *index);
    updateWelcomeLabel();
    collectionView_->deleteItems({{kLocalSection, *index}});
  });
  selectionDidFollowLists();
}

void DocumentsViewController::localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto index = localIndex(from);
  if (!index) return;
  // The item keeps its place and its picture, which moves to the new path; nothing stays behind
  // under the old path for a later document there to show.
  thumbnailManager().move(from, to);
  localDocuments_[std::size_t(*index)]->setUrl(to);
  if (editingURLs_.erase(from) != 0) editingURLs_.insert(to);
  if (collectionView_ != nullptr) collectionView_->reloadItems({{kLocalSection, *index}});
  selectionDidFollowLists();
}

bool DocumentsViewController::isValidDelivery(const std::vector<DocumentBrowserAnimation>& animations,
                                              std::size_t oldCount, std::size_t newCount) {
  using Kind = DocumentBrowserAnimation::Kind;
  const auto oldSize = std::int64_t(oldCount);
  const auto newSize = std::int64_t(newCount);
  std::set<std::int64_t> oldSide;  // deleted or moved away
  std::set<std::int64_t> newSide;  // added or moved to
  std::int64_t deletes = 0;
  std::int64_t adds = 0;
  for (const DocumentBrowserAnimation& animation : animations) {
    switch (animation.kind) {
      case Kind::del:
        if (animation.index < 0 || animation.index >= oldSize || !oldSide.insert(animation.index).second) return false;
        ++deletes;
        break;
      case Kind::add:
        if (animation.index < 0 || animation.index >= newSize || !newSide.insert(animation.index).second) return false;
        ++adds;
        break;
      case Kind::update:
        if (animation.index < 0 || animation.index >= newSize) return false;
        break;
      case Kind::move:
        if (animation.index < 0 || animation.index >= oldSize || animation.toIndex < 0 || animation.toIndex >= newSize ||
            !oldSide.insert(animation.index).second || !newSide.insert(animation.toIndex).second) {
          return false;
        }
        break;
      case Kind::reload:
        return false;  // only ever alone
    }
  }
  return oldSize - deletes + adds == newSize;
}

void DocumentsViewController::reloadCloudSection(std::vector<DocumentEntryPtr> entries,
                                                 const std::vector<std::filesystem::path>& changed) {
  // Files listed now but not before may sit where another document was, or may have changed while
  // nothing watched them (cloud storage off): their cells load their own pictures.
  std::set<std::filesystem::path> before;
  for (const auto& entry : cloudDocuments_) before.insert(entry->url());
  for (const auto& entry : entries) {
    if (before.count(entry->url()) == 0) thumbnailManager().invalidate(entry->url());
  }
  for (const auto& url : changed) thumbnailManager().invalidate(url);
  cloudDocuments_ = std::move(entries);
  updateWelcomeLabel();
  if (collectionView_ != nullptr) collectionView_->reloadSections({kCloudSection});
  selectionDidFollowLists();
}

void DocumentsViewController::documentBrowserQueryResultsDidChange(
    const std::vector<DocumentEntryPtr>& entries, const std::vector<DocumentBrowserAnimation>& animations) {
  if (animations.size() == 1 && animations.front().kind == DocumentBrowserAnimation::Kind::reload) {
    reloadCloudSection(entries);
    return;
  }
  if (collectionView_ == nullptr) return;
  if (!isValidDelivery(animations, cloudDocuments_.size(), entries.size())) {
    platform::log::system("Cloud list delivery does not fit the shown list (" + std::to_string(cloudDocuments_.size()) +
                          " before, " + std::to_string(entries.size()) + " after, " +
                          std::to_string(animations.size()) + " changes); reloading the section");
    // What the delivery says changed still gets a fresh picture, where its index names an entry.
    std::vector<std::filesystem::path> changed;
    for (const DocumentBrowserAnimation& animation : animations) {
      const bool named = animation.kind == DocumentBrowserAnimation::Kind::update ||
                         animation.kind == DocumentBrowserAnimation::Kind::add;
      if (named && animation.index >= 0 && std::size_t(animation.index) < entries.size()) {
        changed.push_back(entries[std::size_t(animation.index)]->url());
      }
    }
    reloadCloudSection(entries, changed);
    return;
  }
  // The updated items, known before the batch runs: its completion is made before the batch.
  std::vector<ui::IndexPath> updated;
  for (const DocumentBrowserAnimation& animation : animations) {
    if (animation.kind == DocumentBrowserAnimation::Kind::update) {
      updated.push_back({kCloudSection, int(animation.index)});
    }
  }
  collectionView_->performBatchUpdates(
      [&] {
        const auto& old = cloudDocuments_;
        for (const DocumentBrowserAnimation& animation : animations) {
          const int index = int(animation.index);
          switch (animation.kind) {
            case DocumentBrowserAnimation::Kind::del:
              thumbnailManager().invalidate(old[std::size_t(index)]->url());
              collectionView_->deleteItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::add:
              // Whatever was cached for the path belongs to a document that was there before.
              thumbnailManager().invalidate(entries[std::size_t(index)]->url());
              collectionView_->insertItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::update:
              // Not reloaded: the cell keeps its picture until the new thumbnail is cached.
              thumbnailManager().invalidate(entries[std::size_t(index)]->url());
              break;
            case DocumentBrowserAnimation::Kind::move:
              collectionView_->moveItem({kCloudSection, index}, {kCloudSection, int(animation.toIndex)});
              break;
            case DocumentBrowserAnimation::Kind::reload:
              break;  // excluded by the check above
          }
        }
        cloudDocuments_ = entries;
        updateWelcomeLabel();
      },
      [weak = std::weak_ptr<DocumentsViewController>(
           std::static_pointer_cast<DocumentsViewController>(shared_from_this())),
       updated](bool finished) {
        if (auto self = weak.lock()) self->cloudBatchDidFinish(finished, updated);
      });
  selectionDidFollowLists();
}

void DocumentsViewController::cloudBatchDidFinish(bool finished, const std::vector<ui::IndexPath>& updated) {
  if (!finished) return;
  for (const ui::IndexPath& path : updated) reconfigureCell(path);
}

void DocumentsViewController::documentStateDidChange(const platform::Notification& notification) {
  const auto* weakDocument = notification.value<std::weak_ptr<platform::Document>>(platform::kDocumentKey);
  if (weakDocument == nullptr) return;
  const auto document = std::dynamic_pointer_cast<VeltoDocument>(weakDocument->lock());
  if (document == nullptr) return;
  const auto found = indexPath(document->fileURL());
  if (!found) return;
  DocumentCell* cell = visibleDocumentCell(*found);
  if (cell == nullptr || cell->activityIndicator() == nullptr) return;
  if ((document->documentState() & platform::Document::progressAvailable) != 0) {
    cell->activityIndicator()->startAnimating();
  } else {
    cell->activityIndicator()->stopAnimating();
  }
}

void DocumentsViewController::selectionDidFollowLists() {
  editingPaths();  // forgets files no longer listed
  if (!isEditing()) return;
  updateEditingButtons();
}

}  // namespace velto
