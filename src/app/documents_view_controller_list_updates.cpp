// The browser's list updates: the local list's reports and the cloud list's deliveries turned into
// changes of the grid, and the documents' download state on their cells.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>

#include "app/documents_view_controller.h"
#include "documents/velto_document.h"
#include "platform/document.h"
#include "platform/log.h"

namespace velto {

// ---- Reports from the lists and the thumbnail manager ---------------------------------------

void DocumentsViewController::localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) {
  localListed_ = true;
  listingGraceTimer_ = nullptr;
  localDocuments_ = documents;
  updateWelcomeLabel();
  if (collectionView_ != nullptr) collectionView_->reloadSections({kLocalSection});
}

void DocumentsViewController::localDocumentAdded(const std::shared_ptr<LocalDocument>& document) {
  LocalDocumentChanges changes;
  changes.added.push_back(document);
  localDocumentsDidChange(changes);
}

void DocumentsViewController::localDocumentRemoved(const std::filesystem::path& url) {
  LocalDocumentChanges changes;
  changes.removed.push_back(url);
  localDocumentsDidChange(changes);
}

void DocumentsViewController::localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto index = localIndex(from);
  if (!index) return;
  if (localIndex(to)) {
    // The folder's watcher told of the new file first: the old one only goes.
    localDocumentRemoved(from);
    return;
  }
  // The item keeps its cell and its picture, which moves to the new path; nothing stays behind
  // under the old path for a later document there to show. It takes its place by its new name.
  const std::shared_ptr<LocalDocument> document = localDocuments_[std::size_t(*index)];
  thumbnailManager().move(from, to);
  document->setUrl(to);
  if (editingURLs_.erase(from) != 0) editingURLs_.insert(to);
  std::vector<std::shared_ptr<LocalDocument>> next = localDocuments_;
  next.erase(next.begin() + *index);
  next.insert(std::upper_bound(next.begin(), next.end(), document,
                               [](const auto& a, const auto& b) { return LocalDocument::precedes(*a, *b); }),
              document);
  showLocalDocuments(std::move(next));
  if (collectionView_ != nullptr) {
    if (const auto now = localIndex(to)) reconfigureCell({kLocalSection, *now});
  }
}

void DocumentsViewController::localDocumentsDidChange(const LocalDocumentChanges& changes) {
  // The manager's own announcements and the folder's watcher report the same files: what is
  // shown already stays as it is, so the program's own writes move no tile twice.
  std::set<std::filesystem::path> gone(changes.removed.begin(), changes.removed.end());
  std::vector<std::shared_ptr<LocalDocument>> next;
  next.reserve(localDocuments_.size() + changes.added.size());
  std::set<std::filesystem::path> listed;
  for (const auto& document : localDocuments_) {
    std::filesystem::path url = document->url();
    if (gone.count(url) != 0) {
      thumbnailManager().invalidate(url);
      editingURLs_.erase(url);
      continue;
    }
    next.push_back(document);
    listed.insert(std::move(url));
  }
  // Both runs are in the list's order: one merge keeps it.
  std::vector<std::shared_ptr<LocalDocument>> arrived;
  // Shown already, from the manager's announcement: the tile stays, but the watcher's first sight
  // of the file may come after another program wrote over it, so its picture is made again.
  std::vector<std::filesystem::path> repictured;
  for (const auto& document : changes.added) {
    const std::filesystem::path url = document->url();
    if (!listed.insert(url).second) {
      repictured.push_back(url);
      continue;
    }
    // A picture cached for this path shows whatever document had it before (one renamed away or
    // deleted): the new cell loads its own.
    thumbnailManager().invalidate(url);
    arrived.push_back(document);
  }
  if (!arrived.empty()) {
    std::vector<std::shared_ptr<LocalDocument>> merged;
    merged.reserve(next.size() + arrived.size());
    std::merge(next.begin(), next.end(), arrived.begin(), arrived.end(), std::back_inserter(merged),
               [](const auto& a, const auto& b) { return LocalDocument::precedes(*a, *b); });
    next = std::move(merged);
  }
  if (next.size() != localDocuments_.size() || !arrived.empty()) showLocalDocuments(std::move(next));
  // Files written anew keep their cells: the picture is dropped and reloaded while the cell keeps
  // showing the old one. The editor's document gets its new picture when it closes.
  const auto editor = editor_.lock();
  const std::optional<std::filesystem::path> editing =
      editor != nullptr && editor->document() != nullptr ? std::optional(editor->document()->fileURL()) : std::nullopt;
  repictured.insert(repictured.end(), changes.changed.begin(), changes.changed.end());
  for (const auto& url : repictured) {
    if (url == editing) continue;
    if (const auto found = localIndex(url)) {
      thumbnailManager().invalidate(url);
      reconfigureCell({kLocalSection, *found});
    }
  }
}

void DocumentsViewController::showLocalDocuments(std::vector<std::shared_ptr<LocalDocument>> next) {
  if (collectionView_ == nullptr) {
    localDocuments_ = std::move(next);
    selectionDidFollowLists();
    return;
  }
  // Each item is known by its object: a renamed one is the same item at another place.
  std::unordered_map<const LocalDocument*, int> before;
  before.reserve(localDocuments_.size());
  for (std::size_t i = 0; i < localDocuments_.size(); ++i) before.emplace(localDocuments_[i].get(), int(i));
  std::vector<ui::IndexPath> inserts;
  std::vector<std::pair<int, int>> kept;  // old index, new index, in the new order
  for (std::size_t i = 0; i < next.size(); ++i) {
    const auto found = before.find(next[i].get());
    if (found == before.end()) {
      inserts.push_back({kLocalSection, int(i)});
    } else {
      kept.emplace_back(found->second, int(i));
      before.erase(found);
    }
  }
  std::vector<ui::IndexPath> deletes;
  for (const auto& [document, index] : before) deletes.push_back({kLocalSection, index});
  // The kept items whose old places rise along the new order stay; the others move. The longest
  // such run leaves the fewest moves.
  std::vector<bool> stays(kept.size(), false);
  {
    std::vector<std::size_t> tails;                       // index into kept of each run length's last
    std::vector<std::ptrdiff_t> previous(kept.size(), -1);  // the run's item before each
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto at = std::lower_bound(tails.begin(), tails.end(), kept[i].first,
                                       [&](std::size_t tail, int value) { return kept[tail].first < value; });
      if (at != tails.begin()) previous[i] = std::ptrdiff_t(*(at - 1));
      if (at == tails.end()) {
        tails.push_back(i);
      } else {
        *at = i;
      }
    }
    for (std::ptrdiff_t i = tails.empty() ? -1 : std::ptrdiff_t(tails.back()); i >= 0; i = previous[std::size_t(i)]) {
      stays[std::size_t(i)] = true;
    }
  }
  collectionView_->performBatchUpdates([&] {
    localDocuments_ = std::move(next);
    updateWelcomeLabel();
    if (!deletes.empty()) collectionView_->deleteItems(deletes);
    if (!inserts.empty()) collectionView_->insertItems(inserts);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!stays[i]) collectionView_->moveItem({kLocalSection, kept[i].first}, {kLocalSection, kept[i].second});
    }
  });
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
