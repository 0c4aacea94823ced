// How the browser follows its two lists: scripted cloud deliveries, the document manager's
// local announcements, cloud storage switched on and off, and documents' download states.
#include <QDir>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_watcher.h"
#include "platform/metadata_query.h"
#include "platform/notification_center.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Animation = DocumentBrowserAnimation;
using ui::IndexPath;

constexpr vl::Size kBox{220, 220};
constexpr const char* kDeliveryLogPrefix = "Cloud list delivery does not fit";

class BrowserListTest : public velto::testing::BrowserFixture {
 protected:
  // Real file-system work (the cloud folder's watcher) ends in main-queue work.
  bool settleUntil(const std::function<bool()>& condition) {
    return platform::testing::waitUntil([&] {
      settle();
      return condition();
    });
  }

  // `prepare` runs on the browser before its view loads.
  void show(const std::function<void(DocumentsViewController&)>& prepare = {}) {
    browser_ = DocumentsViewController::create();
    if (prepare) prepare(*browser_);
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    navigation_->setToolbarHidden(false);
    window().setRootViewController(navigation_);
    settle();
  }
  // Holds the thumbnail queue: every thumbnail not in the cache stays missing.
  static void holdThumbnails(DocumentsViewController& browser) {
    browser.thumbnailManager().thumbnail(platform::Container::documents() / "warm-up.vli", kBox);
    browser.thumbnailManager().queue()->setSuspended(true);
  }

  static DocumentEntryPtr entry(const std::string& name) {
    auto item = std::make_shared<platform::cloud::MetadataItem>();
    item->fsName = name + ".vli";
    item->displayName = name;
    item->url = fs::path("/cloud/Documents") / (name + ".vli");
    return DocumentEntry::create(item);
  }
  // The entries of `names`, reusing those of `known` by name (an entry is one item's identity).
  static std::vector<DocumentEntryPtr> entries(const std::string& names, std::vector<DocumentEntryPtr>& known) {
    std::vector<DocumentEntryPtr> list;
    for (char c : names) {
      const std::string name(1, c);
      auto found = std::find_if(known.begin(), known.end(), [&](const auto& e) { return e->displayName() == name; });
      if (found == known.end()) {
        known.push_back(entry(name));
        found = known.end() - 1;
      }
      list.push_back(*found);
    }
    return list;
  }

  // Lets the local folder's watcher report all it saw of the program's own writes, which the
  // manager announced already; a write may reach it in several batches. `mark`, a listed
  // document, is then opened for writing and closed unchanged: only the watcher's sight of that
  // close reports it (a rescan finds its size and date the same), and the watcher reads in order,
  // so once the folder's query reports it every batch before it has been handled.
  void letTheWatcherReport(const fs::path& mark) {
    const auto query = browser_->localQuery()->folderQuery();
    const auto watcher = query->watcher();
    ASSERT_NE(watcher, nullptr);
    std::atomic<bool> markReported{false};
    // On the document queue, where the query reports.
    const platform::ObserverToken observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::cloud::kMetadataQueryDidUpdateNotification, query.get(), [&](const platform::Notification& note) {
          const auto* changed =
              note.value<platform::cloud::MetadataItemList>(platform::cloud::kMetadataQueryUpdateChangedItemsKey);
          if (changed == nullptr) return;
          for (const auto& item : *changed) {
            if (item->url.filename() == mark.filename()) markReported = true;
          }
        });
    std::ofstream(mark, std::ios::in | std::ios::out).close();
    ASSERT_TRUE(platform::testing::deliverWatcherEventsUntil(*watcher, clock(), [&] {
      settle();
      return markReported.load();
    }));
    settle();  // what the query handed to the main queue along with the mark's report
  }
  // The local section's cells with their reuse counts: equal when no cell was reloaded or moved.
  std::vector<std::pair<DocumentCell*, int>> localCells() {
    std::vector<std::pair<DocumentCell*, int>> cells;
    for (int i = 0; i < browser_->collectionView()->numberOfItems(1); ++i) {
      DocumentCell* shown = cell({1, i});
      cells.emplace_back(shown, shown != nullptr ? shown->reuseCount() : -1);
    }
    return cells;
  }

  DocumentCell* cell(IndexPath path) {
    return qobject_cast<DocumentCell*>(browser_->collectionView()->cellForItem(path));
  }
  std::string titles(int section) {
    std::string text;
    for (int i = 0; i < browser_->collectionView()->numberOfItems(section); ++i) {
      DocumentCell* shown = cell({section, i});
      text += shown != nullptr ? shown->title().toStdString() : "?";
    }
    return text;
  }
  int deliveryLogLines() {
    return int(logLines().filter(kDeliveryLogPrefix).size());
  }
  bool welcomeShown() {
    QLabel* label = browser_->welcomeLabel();
    return label->parentWidget() == browser_->view() && label->isVisibleTo(browser_->view());
  }

};

// ---- Cloud deliveries --------------------------------------------------------------------------

TEST_F(BrowserListTest, CloudDeliveriesMoveOnlyTheirCellsOrReloadWhenTheyDoNotFit) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    std::vector<Animation> animations;
    // Old item -> new item whose cell must be the same widget; empty for a refused delivery.
    std::vector<std::pair<int, int>> kept;
  };
  const Case cases[] = {
      {"delete the third, insert a first", "ABCD", "EABD", {Animation::del(2), Animation::add(0)},
       {{0, 1}, {1, 2}, {3, 3}}},
      {"move", "ABC", "ACB", {Animation::move(2, 1)}, {{0, 0}, {1, 2}, {2, 1}}},
      {"update and add", "AB", "ABC", {Animation::update(0), Animation::add(2)}, {{0, 0}, {1, 1}}},
      {"delete beyond the old list", "ABC", "ABC", {Animation::del(7)}, {}},
      {"counts do not add up", "ABC", "ABC", {Animation::add(0)}, {}},
      {"one position deleted twice", "ABC", "AB", {Animation::del(1), Animation::del(1), Animation::add(1)}, {}},
      {"move beyond the new list", "ABC", "ABC", {Animation::move(0, 5)}, {}},
      {"reload among others", "AB", "AB", {Animation::add(0), Animation::reload()}, {}},
  };
  show([](DocumentsViewController& browser) { holdThumbnails(browser); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DocumentEntryPtr> known;
    browser_->documentBrowserQueryResultsDidChange(entries(c.before, known), {Animation::reload()});
    drain();
    ASSERT_EQ(titles(0), c.before);
    std::vector<DocumentCell*> before;
    for (int i = 0; i < int(std::string(c.before).size()); ++i) before.push_back(cell({0, i}));
    const int logged = deliveryLogLines();

    browser_->documentBrowserQueryResultsDidChange(entries(c.after, known), c.animations);
    drain();
    EXPECT_EQ(titles(0), c.after);
    ASSERT_EQ(browser_->cloudDocuments().size(), std::string(c.after).size());
    for (std::size_t i = 0; i < browser_->cloudDocuments().size(); ++i) {
      EXPECT_EQ(browser_->cloudDocuments()[i]->displayName(), std::string(1, c.after[i]));
    }
    EXPECT_EQ(deliveryLogLines() - logged, c.kept.empty() ? 1 : 0);
    for (auto [from, to] : c.kept) EXPECT_EQ(cell({0, to}), before[std::size_t(from)]) << from << " -> " << to;
  }
}

TEST_F(BrowserListTest, UpdatedEntryKeepsItsPictureUntilTheNewOneIsCachedAndANewEntryStartsWithThePlaceholder) {
  show([](DocumentsViewController& browser) { holdThumbnails(browser); });
  std::vector<DocumentEntryPtr> known;
  const auto first = entries("AB", known);
  const fs::path a = first[0]->url();
  auto picture = [](std::uint8_t shade) { return vl::testing::solidImage({20, 20}, {shade, shade, shade, 255}); };
  ThumbnailCache& cache = browser_->thumbnailManager().cache();
  browser_->documentBrowserQueryResultsDidChange(first, {Animation::reload()});
  drain();
  // The listed files' pictures arrive (the held queue loads nothing by itself).
  cache.set(a, picture(1));
  cache.set(first[1]->url(), picture(2));
  browser_->thumbnailDidLoad(a);
  browser_->thumbnailDidLoad(first[1]->url());
  DocumentCell* shown = cell({0, 0});
  ASSERT_NE(shown, nullptr);
  const auto old = shown->thumbnail();
  ASSERT_EQ(old, cache.object(a).value());
  const int reuses = shown->reuseCount();

  // A changed: its cached picture goes, the cell keeps showing it while the new one loads.
  browser_->documentBrowserQueryResultsDidChange(entries("ABC", known), {Animation::update(0), Animation::add(2)});
  drain();
  EXPECT_FALSE(cache.object(a).has_value());
  EXPECT_EQ(cell({0, 0}), shown);
  EXPECT_EQ(shown->thumbnail(), old);
  ASSERT_NE(cell({0, 2}), nullptr);
  EXPECT_EQ(cell({0, 2})->thumbnail(), browser_->placeholderThumbnail());

  // The new picture arrives: the same cell changes in place.
  cache.set(a, picture(3));
  browser_->thumbnailDidLoad(a);
  EXPECT_EQ(cell({0, 0}), shown);
  EXPECT_EQ(shown->reuseCount(), reuses);
  EXPECT_EQ(shown->thumbnail(), cache.object(a).value());

  // A batch that did not finish refreshes nothing; one that did refreshes its updates.
  const auto current = shown->thumbnail();
  cache.set(a, picture(4));
  browser_->cloudBatchDidFinish(false, {{0, 0}});
  EXPECT_EQ(shown->thumbnail(), current);
  browser_->cloudBatchDidFinish(true, {{0, 0}, {0, 9}});
  EXPECT_EQ(shown->thumbnail(), cache.object(a).value());
}

TEST_F(BrowserListTest, SelectionFollowsTheCloudList) {
  show([](DocumentsViewController& browser) { holdThumbnails(browser); });
  std::vector<DocumentEntryPtr> known;
  browser_->documentBrowserQueryResultsDidChange(entries("ABC", known), {Animation::reload()});
  drain();
  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem({0, 1});
  drain();
  ASSERT_EQ(browser_->editingPaths(), (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(browser_->deleteButton()->isEnabled());
  // B goes away: nothing is selected any more and the items say so.
  browser_->documentBrowserQueryResultsDidChange(entries("AC", known), {Animation::del(1)});
  drain();
  EXPECT_TRUE(browser_->editingURLs().empty());
  EXPECT_FALSE(browser_->deleteButton()->isEnabled());
}

// ---- Local announcements -----------------------------------------------------------------------

TEST_F(BrowserListTest, CreatingRenamingAndDeletingMoveSingleCellsToTheirPlacesByName) {
  std::vector<fs::path> made;
  for (int i = 0; i < 10; ++i) made.push_back(createImage("Doc " + std::to_string(10 + i), 4));
  const fs::path mark = createImage("zz mark", 4);  // the last by name (letTheWatcherReport)
  show();
  ASSERT_EQ(browser_->collectionView()->numberOfItems(1), 11);
  std::vector<DocumentCell*> before;
  for (int i = 0; i < 4; ++i) before.push_back(cell({1, i}));
  ASSERT_NE(before[3], nullptr);

  // A new document takes its place by name: first; the others keep their cells one further on.
  const fs::path created = createImage("A first", 4);
  ASSERT_EQ(browser_->collectionView()->numberOfItems(1), 12);
  EXPECT_EQ(browser_->localDocuments()[0]->url(), created);
  EXPECT_EQ(browser_->indexPath(created), (IndexPath{1, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cell({1, i + 1}), before[std::size_t(i)]) << i;
  // The folder's watcher saw the same write: nothing moves or reloads again.
  auto shown = localCells();
  letTheWatcherReport(mark);
  EXPECT_EQ(localCells(), shown);

  // A renamed one keeps its cell, which goes to its new place by name and shows the new name; it
  // stays selected under its new file.
  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem({1, 2});
  drain();
  ASSERT_EQ(browser_->editingURLs(), std::set<fs::path>{made[1]});
  DocumentManager::shared().renameDocument(made[1], "Zebra", false);
  settle();
  const fs::path renamed = platform::Container::documents() / "Zebra.vli";
  EXPECT_EQ(browser_->localDocuments()[10]->url(), renamed);
  EXPECT_EQ(browser_->localDocuments()[2]->url(), made[2]);
  EXPECT_EQ(cell({1, 1}), before[0]);
  EXPECT_EQ(cell({1, 2}), before[2]);
  DocumentCell* moved = cell({1, 10});
  ASSERT_NE(moved, nullptr);
  {
    EXPECT_EQ(moved, before[1]);
    EXPECT_EQ(moved->title(), "Zebra");
  }
  EXPECT_EQ(browser_->editingURLs(), std::set<fs::path>{renamed});
  EXPECT_EQ(browser_->editingPaths(), (std::vector<IndexPath>{{1, 10}}));
  shown = localCells();
  letTheWatcherReport(mark);
  EXPECT_EQ(localCells(), shown);

  // A deleted one takes only its own cell away, and leaves the selection.
  DocumentManager::shared().deleteDocument(renamed, false);
  settle();
  ASSERT_EQ(browser_->collectionView()->numberOfItems(1), 11);
  EXPECT_FALSE(browser_->indexPath(renamed).has_value());
  EXPECT_EQ(cell({1, 1}), before[0]);
  EXPECT_EQ(cell({1, 2}), before[2]);
  EXPECT_EQ(cell({1, 3}), before[3]);
  EXPECT_TRUE(browser_->editingURLs().empty());
  EXPECT_FALSE(browser_->deleteButton()->isEnabled());
  shown = localCells();
  letTheWatcherReport(mark);
  EXPECT_EQ(localCells(), shown);
  // Reports about files the browser does not list change nothing.
  browser_->localDocumentRemoved(platform::Container::documents() / "Nobody.vli");
  browser_->localDocumentMoved(platform::Container::documents() / "Nobody.vli", "/elsewhere.vli");
  EXPECT_EQ(browser_->collectionView()->numberOfItems(1), 11);
}

// ---- Cloud storage switched --------------------------------------------------------------------

TEST_F(BrowserListTest, CloudSectionFollowsTheSwitchAndTheAccount) {
  const fs::path one = createImage("One", 4);
  const fs::path two = createImage("Two", 4);
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  const fs::path cloudDoc = createImage("Cloudy", 4);
  const fs::path cloudFolder = cloudDoc.parent_path();
  ASSERT_NE(cloudFolder, platform::Container::documents());

  show();
  ASSERT_NE(browser_->browserQuery(), nullptr);
  ASSERT_TRUE(settleUntil([&] { return browser_->collectionView()->numberOfItems(0) == 1; }));
  EXPECT_EQ(browser_->collectionView()->numberOfItems(1), 2);
  EXPECT_EQ(browser_->referenceSizeForHeader(0), QSize(400, 50));
  DocumentCell* first = cell({0, 0});
  ASSERT_NE(first, nullptr);
  const int reuses = first->reuseCount();

  // A file that arrives in the cloud folder by itself is inserted, not reloaded.
  fs::copy_file(cloudDoc, cloudFolder / "Arrived.vli");
  browser_->browserQuery()->metadataQuery()->rescanNow();
  ASSERT_TRUE(settleUntil([&] { return browser_->collectionView()->numberOfItems(0) == 2; }));
  EXPECT_EQ(browser_->cloudDocuments()[0]->displayName(), "Arrived");
  EXPECT_EQ(cell({0, 1}), first);
  EXPECT_EQ(first->reuseCount(), reuses);

  // Switched off: the section empties and loses its header.
  CloudManager::shared().disable();
  drain();
  EXPECT_EQ(browser_->browserQuery(), nullptr);
  EXPECT_EQ(browser_->collectionView()->numberOfItems(0), 0);
  EXPECT_EQ(browser_->referenceSizeForHeader(0), QSize(0, 0));
  EXPECT_FALSE(welcomeShown());

  // Switched on again: a fresh list, filled by a plain reload.
  CloudManager::shared().enable();
  ASSERT_NE(browser_->browserQuery(), nullptr);
  ASSERT_TRUE(settleUntil([&] { return browser_->collectionView()->numberOfItems(0) == 2; }));

  // Signing out by editing cloud.json does the same as switching off.
  {
    std::ofstream(platform::Container::root() / platform::cloud::kConfigurationFileName) << "{}";
  }
  ASSERT_TRUE(settleUntil([&] {
    clock().advance(platform::FileWatcher::kCoalescingDelay);  // the watcher's coalescing timer
    return browser_->browserQuery() == nullptr;
  }));
  EXPECT_EQ(browser_->collectionView()->numberOfItems(0), 0);
  EXPECT_EQ(browser_->referenceSizeForHeader(0), QSize(0, 0));

  // The welcome label comes once no local document is left either.
  DocumentManager::shared().deleteDocument(one, false);
  settle();
  EXPECT_FALSE(welcomeShown());
  DocumentManager::shared().deleteDocument(two, false);
  settle();
  EXPECT_EQ(browser_->collectionView()->numberOfItems(1), 0);
  EXPECT_TRUE(welcomeShown());
}

// Launched with no account and no cloud folder; signed in by editing cloud.json while running,
// then cloud storage switched on: the folder is made only when the first document goes there,
// and what goes there (a new document, a local one moved) shows in the cloud section as it comes.
TEST_F(BrowserListTest, CloudFolderMadeAfterSigningInWhileRunningIsListedConcurrent) {
  const fs::path moving = createImage("Moved", 4);
  show();
  EXPECT_EQ(browser_->browserQuery(), nullptr);
  {
    std::ofstream(platform::Container::root() / platform::cloud::kConfigurationFileName)
        << R"({"account": "me@example.org"})";
  }
  ASSERT_TRUE(settleUntil([&] {
    clock().advance(platform::FileWatcher::kCoalescingDelay);  // the account's watcher
    return platform::cloud::Account::shared().isSignedIn();
  }));
  const fs::path cloudRoot = platform::cloud::Account::shared().rootURL();
  ASSERT_FALSE(fs::exists(cloudRoot));
  EXPECT_EQ(browser_->browserQuery(), nullptr);  // signed in, storage still local

  CloudManager::shared().enable();
  settle();
  ASSERT_NE(browser_->browserQuery(), nullptr);
  // The list follows the folder that is not there yet from above; nothing else brings its coming.
  ASSERT_FALSE(browser_->browserQuery()->metadataQuery()->watcher()->watchedFolders().empty());

  const fs::path fresh = createImage("Fresh", 4);
  ASSERT_EQ(fresh.parent_path(), cloudRoot / platform::cloud::kDocumentsFolderName);
  DocumentQueue::shared().addOperation([moving] { DocumentManager::shared().moveDocumentToCloud(moving); });
  ASSERT_TRUE(settleUntil([&] {
    clock().advance(platform::FileWatcher::kCoalescingDelay);  // the cloud list's watcher
    return titles(0) == "FreshMoved";
  }));
  EXPECT_EQ(browser_->collectionView()->numberOfItems(1), 0);
  EXPECT_TRUE(fs::exists(cloudRoot / platform::cloud::kDocumentsFolderName / "Moved.vli"));
}

// ---- Download state ----------------------------------------------------------------------------

TEST_F(BrowserListTest, SpinnerRunsWhileTheOpeningDocumentHasProgress) {
  const fs::path apple = createImage("Apple", 4);
  createImage("Berry", 4);
  show();
  DocumentCell* shown = cell({1, 0});
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->activityIndicator(), nullptr);
  EXPECT_FALSE(shown->activityIndicator()->isAnimating());

  auto document = std::make_shared<VeltoDocument>(apple);
  std::optional<bool> opened;
  document->open([&](bool done) { opened = done; });
  // Reading the file holds progress-available until it is loaded.
  ASSERT_NE(document->documentState() & platform::Document::progressAvailable, 0u);
  EXPECT_TRUE(shown->activityIndicator()->isAnimating());
  EXPECT_FALSE(cell({1, 1})->activityIndicator()->isAnimating());
  ASSERT_TRUE(settleUntil([&] { return opened.has_value(); }));
  EXPECT_TRUE(*opened);
  EXPECT_FALSE(shown->activityIndicator()->isAnimating());

  // A document of a file the browser does not list changes no cell.
  auto other = std::make_shared<VeltoDocument>(platform::Container::tmp() / "elsewhere.vli");
  std::optional<bool> otherOpened;
  other->open([&](bool done) { otherOpened = done; });
  EXPECT_FALSE(shown->activityIndicator()->isAnimating());
  ASSERT_TRUE(settleUntil([&] { return otherOpened.has_value(); }));

  std::optional<bool> closed;
  document->close([&](bool done) { closed = done; });
  ASSERT_TRUE(settleUntil([&] { return closed.has_value(); }));
}

}  // namespace
}  // namespace velto
