#include "platform/metadata_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "platform/testing/look_hook.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"

namespace platform::cloud {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

struct Update {
  std::vector<std::string> added, changed, removed;
  MetadataItemList changedItems;
};

std::vector<std::string> names(const MetadataItemList& items) {
  std::vector<std::string> list;
  for (const auto& item : items) list.push_back(item->fsName);
  return list;
}

class MetadataQueryTest : public testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    ASSERT_TRUE(Account::shared().signIn("a").ok());
    root_ = *Account::shared().containerURL();
    queue_ = OperationQueue::create({"documents", 1});
  }
  void TearDown() override {
    if (query_) query_->stop();
    queue_->waitUntilAllOperationsAreFinished();
    observers_.removeAll();
    PlatformFixture::TearDown();
  }

  void put(const std::string& name, const std::string& text = "x") {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

  // Starts a query for .vli and .vla in both scopes (or, case-insensitively, in the plain folder
  // `folder`), recording its notifications (each checked to arrive on the query's queue), and
  // waits for the gathering.
  void startQuery(const fs::path& folder = {}) {
    query_ = MetadataQuery::create();
    query_->setPredicate({"vli", "vla"}, folder.empty());
    query_->setSearchScopes(
        {MetadataQuery::Scope::ubiquitousDocuments, MetadataQuery::Scope::accessibleExternalDocuments});
    if (!folder.empty()) query_->setSearchFolder(folder);
    query_->setOperationQueue(queue_);
    auto& center = NotificationCenter::defaultCenter();
    auto onQueue = [this](const char* what) {
      EXPECT_EQ(OperationQueue::current(), queue_) << what;
      std::lock_guard lock(mutex_);
      events_.push_back(what);
    };
    observers_ += center.addObserver(kMetadataQueryDidStartGatheringNotification, query_.get(),
                                     [onQueue](const Notification&) { onQueue("start"); });
    observers_ += center.addObserver(kMetadataQueryDidFinishGatheringNotification, query_.get(),
                                     [onQueue](const Notification&) { onQueue("finish"); });
    observers_ += center.addObserver(
        kMetadataQueryDidUpdateNotification, query_.get(), [this, onQueue](const Notification& n) {
          onQueue("update");
          Update update;
          update.added = names(*n.value<MetadataItemList>(kMetadataQueryUpdateAddedItemsKey));
          update.changedItems = *n.value<MetadataItemList>(kMetadataQueryUpdateChangedItemsKey);
          update.changed = names(update.changedItems);
          update.removed = names(*n.value<MetadataItemList>(kMetadataQueryUpdateRemovedItemsKey));
          std::lock_guard lock(mutex_);
          updates_.push_back(std::move(update));
        });
    ASSERT_TRUE(query_->start());
    queue_->waitUntilAllOperationsAreFinished();
  }
  void rescan() {
    query_->rescanNow();
    queue_->waitUntilAllOperationsAreFinished();
  }
  std::vector<Update> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  fs::path root_;
  std::shared_ptr<OperationQueue> queue_;
  std::shared_ptr<MetadataQuery> query_;
  ObserverBag observers_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Update> updates_;
};

TEST_F(MetadataQueryTest, GatheringFindsTheMatchingDocumentsInScopeOrder) {
  put("Documents/b.vli");
  put("Documents/Sub/a.vla");
  put("Documents/A.VLI");  // the predicate is case-sensitive
  put("Documents/c.png");
  put("Documents/.hidden.vli");
  put("Documents/.Hidden/d.vli");
  put("Documents/.e.vli.icloud");  // a placeholder, listed under its real name
  put("External/Friends/f.vli");
  put("Elsewhere.vli");
  startQuery();
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "finish"}));
  auto results = query_->results();
  EXPECT_EQ(names(results), (std::vector<std::string>{"a.vla", "b.vli", "e.vli", "f.vli"}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]->url, root_ / "Documents/Sub/a.vla");
  EXPECT_EQ(results[2]->url, root_ / "Documents/e.vli");
  EXPECT_FALSE(results[1]->isExternalDocument);
  EXPECT_TRUE(results[3]->isExternalDocument);
  EXPECT_EQ(std::any_cast<std::string>(
                results[3]->valueForAttribute(kMetadataUbiquitousItemContainerDisplayNameKey)),
            "Friends");
  EXPECT_EQ(std::any_cast<std::uintmax_t>(results[1]->valueForAttribute(kMetadataItemFSSizeKey)), 1u);
  EXPECT_TRUE(updates().empty());
}

TEST_F(MetadataQueryTest, SignedOutGathersNothing) {
  put("Documents/b.vli");
  ASSERT_TRUE(Account::shared().signOut().ok());
  startQuery();
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_TRUE(query_->results().empty());
}

// Signed in, with the cloud folder not made yet (the account makes it when the first document
// goes there): the query follows it from the nearest folder above it that is there, so the
// folder's coming and the documents put in it are seen without a rescan asked for.
TEST_F(MetadataQueryTest, ACloudFolderMadeAfterTheStartIsFollowedConcurrent) {
  struct Case {
    const char* name;
    const char* root;  // cloud.json's root, under the data root
  };
  for (const Case& c : {Case{"the cloud folder", kDefaultRootFolderName},
                        Case{"the folders above it too", "Sync/Deep/Cloud"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    {
      std::ofstream(Container::root() / kConfigurationFileName)
          << R"({"account": "a", "root": ")" << c.root << R"("})";
    }
    Account::shared().reload();
    const fs::path root = Container::root() / c.root;
    ASSERT_EQ(Account::shared().rootURL(), root);
    ASSERT_FALSE(fs::exists(root));
    startQuery();
    EXPECT_TRUE(query_->results().empty());
    // Something above the missing folder is watched; nothing else can bring its coming.
    const auto watched = query_->watcher()->watchedFolders();
    ASSERT_FALSE(watched.empty());
    for (const auto& folder : watched) {
      EXPECT_TRUE(root.string().rfind(folder.string() + "/", 0) == 0) << folder;
    }

    ASSERT_EQ(Account::shared().containerURL(), root);
    std::ofstream(root / kDocumentsFolderName / "new.vli") << "x";
    const auto resultsAre = [&](const std::vector<std::string>& expected) {
      return waitUntil([&] {
        clock().advance(FileWatcher::kCoalescingDelay);
        queue_->waitUntilAllOperationsAreFinished();
        return names(query_->results()) == expected;
      });
    };
    ASSERT_TRUE(resultsAre({"new.vli"}));
    // Followed from inside now: another container that comes later is seen too.
    fs::create_directories(root / kExternalFolderName / "Friends");
    std::ofstream(root / kExternalFolderName / "Friends" / "f.vli") << "x";
    ASSERT_TRUE(resultsAre({"new.vli", "f.vli"}));

    query_->stop();
    queue_->waitUntilAllOperationsAreFinished();
    observers_.removeAll();
    root_ = root;
  }
}

TEST_F(MetadataQueryTest, RescansReportDifferencesAndKeepOneItemPerPath) {
  put("Documents/keep.vli", "1");
  put("Documents/old.vli");
  startQuery();
  auto kept = query_->results()[0];
  ASSERT_EQ(kept->fsName, "keep.vli");

  rescan();
  EXPECT_TRUE(updates().empty());  // nothing differs: nothing posted

  fs::rename(root_ / "Documents/old.vli", root_ / "Documents/new.vli");
  put("Documents/keep.vli", "longer");
  rescan();
  ASSERT_EQ(updates().size(), 1u);
  const Update update = updates()[0];
  EXPECT_EQ(update.added, std::vector<std::string>{"new.vli"});
  EXPECT_EQ(update.removed, std::vector<std::string>{"old.vli"});
  EXPECT_EQ(update.changed, std::vector<std::string>{"keep.vli"});
  EXPECT_EQ(update.changedItems[0], kept);
  EXPECT_EQ(kept->size, 6u);
  EXPECT_EQ(query_->results()[0], kept);
}

TEST_F(MetadataQueryTest, AFileRenamedOverAListedOneIsAChangeEvenWithItsSizeAndDate) {
  // Sync tools write the new file beside the old one, give it the source's date, and rename it
  // over: same path, size and date, another file.
  put("Documents/doc.vli", "old");
  startQuery();
  auto item = query_->results()[0];
  const fs::path listed = root_ / "Documents/doc.vli";
  put("Documents/.doc.vli.sync", "new");
  fs::last_write_time(root_ / "Documents/.doc.vli.sync", fs::last_write_time(listed));
  fs::rename(root_ / "Documents/.doc.vli.sync", listed);
  rescan();
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(updates()[0].changed, std::vector<std::string>{"doc.vli"});
  EXPECT_TRUE(updates()[0].added.empty());
  EXPECT_TRUE(updates()[0].removed.empty());
  EXPECT_EQ(updates()[0].changedItems[0], item);
  rescan();
  EXPECT_EQ(updates().size(), 1u);  // nothing differs any more
}

// A listed file the disk will not let a rescan look at for a moment (EIO, ESTALE, EACCES) is still
// there, as it was found last: only a name that is gone (ENOENT, ENOTDIR) leaves the list. In both
// the cloud folder and a plain folder (the library's).
TEST_F(MetadataQueryTest, OnlyAFileWhoseNameIsGoneLeavesTheList) {
  struct Case {
    int error;
    bool gone;
  };
  for (const bool plain : {false, true}) {
    for (const Case c : {Case{EIO, false}, Case{ESTALE, false}, Case{EACCES, false}, Case{ENOENT, true},
                         Case{ENOTDIR, true}}) {
      SCOPED_TRACE(std::string(plain ? "plain folder, " : "cloud folder, ") + std::strerror(c.error));
      const std::string folder = plain ? "Local" : "Documents";
      put(folder + "/Blank.vli", "blank");
      put(folder + "/Other.vli", "other");
      startQuery(plain ? root_ / folder : fs::path());
      ASSERT_EQ(names(query_->results()), (std::vector<std::string>{"Blank.vli", "Other.vli"}));
      const auto blank = query_->results()[0];
      const auto size = blank->size;
      const fs::path path = root_ / folder / "Blank.vli";
      {
        testing::LookHook failing([&](const fs::path& looked, int& error, struct stat&) {
          if (looked == path) error = c.error;
        });
        put(folder + "/New.vli");
        rescan();
      }
      ASSERT_EQ(updates().size(), 1u);
      EXPECT_EQ(updates()[0].added, std::vector<std::string>{"New.vli"});
      EXPECT_TRUE(updates()[0].changed.empty());
      if (c.gone) {
        EXPECT_EQ(updates()[0].removed, std::vector<std::string>{"Blank.vli"});
        EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"New.vli", "Other.vli"}));
      } else {
        EXPECT_TRUE(updates()[0].removed.empty()) << "a file still there left the list";
        EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"Blank.vli", "New.vli", "Other.vli"}));
        EXPECT_EQ(query_->results()[0], blank);
        EXPECT_EQ(blank->size, size);
      }
      query_->stop();
      queue_->waitUntilAllOperationsAreFinished();
      query_.reset();
      observers_.removeAll();
      updates_.clear();
      fs::remove_all(root_ / folder);
    }
  }
}

TEST_F(MetadataQueryTest, ChangesWhileDisabledComeAsOneUpdate) {
  startQuery();
  query_->disableUpdates();
  put("Documents/one.vli");
  rescan();
  put("Documents/two.vli");
  put("Documents/brief.vli");
  rescan();
  fs::remove(root_ / "Documents/brief.vli");
  rescan();
  EXPECT_TRUE(updates().empty());
  query_->enableUpdates();
  queue_->waitUntilAllOperationsAreFinished();
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(updates()[0].added, (std::vector<std::string>{"one.vli", "two.vli"}));
  EXPECT_TRUE(updates()[0].removed.empty());
}

TEST_F(MetadataQueryTest, TheWatcherTriggersRescansConcurrent) {
  startQuery();
  put("Documents/Sub/new.vla");
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    return !updates().empty() && !updates().back().added.empty();
  }));
  // The new folder is watched too.
  std::ofstream(root_ / "Documents/Sub/deeper.vli") << "x";
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    return names(query_->results()).size() == 2;
  }));
  query_->stop();
  queue_->waitUntilAllOperationsAreFinished();
  for (const auto& event : events()) EXPECT_TRUE(event == "start" || event == "finish" || event == "update");
}

TEST_F(MetadataQueryTest, AFileTheWatcherSawWrittenIsAChangeEvenWithItsSizeDateAndIdentityConcurrent) {
  // Written again in place within the file system's timestamp tick: the same inode, size and date.
  put("Documents/doc.vli", "old");
  startQuery();
  const fs::path listed = root_ / "Documents/doc.vli";
  const auto date = fs::last_write_time(listed);
  { std::ofstream(listed, std::ios::in | std::ios::out) << "new"; }
  fs::last_write_time(listed, date);
  ASSERT_TRUE(waitUntil([&] { return query_->watcher()->pendingEventCount() > 0; }));
  clock().advance(FileWatcher::kCoalescingDelay);
  queue_->waitUntilAllOperationsAreFinished();
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(updates()[0].changed, std::vector<std::string>{"doc.vli"});
  // A rescan of its own finds nothing new.
  rescan();
  EXPECT_EQ(updates().size(), 1u);
}

TEST_F(MetadataQueryTest, APlainFolderIsSearchedWithoutSubFoldersOrTheAccountConcurrent) {
  put("Local/b.vli");
  put("Local/A.VLI");  // this predicate ignores case
  put("Local/Sub/c.vli");
  put("Local/.hidden.vli");
  put("Local/.e.vli.icloud");  // no placeholders in a plain folder
  put("Local/d.png");
  put("Documents/cloud.vli");
  ASSERT_TRUE(Account::shared().signOut().ok());
  startQuery(root_ / "Local");
  EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"A.VLI", "b.vli"}));
  EXPECT_EQ(query_->watcher()->watchedFolders(), std::vector<fs::path>{root_ / "Local"});

  // The watcher brings the folder's own changes; those of a sub-folder are not its business.
  put("Local/Sub/deeper.vli");
  put("Local/new.vla");
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    return !updates().empty();
  }));
  EXPECT_EQ(updates().back().added, std::vector<std::string>{"new.vla"});
  EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"A.VLI", "b.vli", "new.vla"}));
}

// Another program takes the searched folder away and brings it back (moved away and back, or
// deleted and made again, or moved away with a new one made in its place), after the watcher's
// batch of the going or before it: its files are found again, and a file copied in afterwards is
// reported as before.
TEST_F(MetadataQueryTest, AFolderTakenAwayAndBroughtBackIsFollowedAgainConcurrent) {
  struct Case {
    const char* name;
    bool moved;     // else deleted
    bool seenGone;  // the watcher's batch of the going came before the folder was back
    bool movedBack;  // else a new folder is made at its path
  };
  for (const Case& c : {Case{"moved", true, true, true}, Case{"moved back at once", true, false, true},
                        Case{"moved and made anew at once", true, false, false},
                        Case{"deleted", false, true, false}, Case{"deleted and made again at once", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / c.name / "Local";
    const fs::path away = root_ / c.name / "Away";
    put(std::string(c.name) + "/Local/a.vli");
    startQuery(folder);
    ASSERT_EQ(names(query_->results()), std::vector<std::string>{"a.vli"});
    const auto watched = [&] {
      const auto folders = query_->watcher()->watchedFolders();
      return std::find(folders.begin(), folders.end(), folder) != folders.end();
    };
    const auto resultsAre = [&](const std::vector<std::string>& expected) {
      return waitUntil([&] {
        clock().advance(FileWatcher::kCoalescingDelay);
        queue_->waitUntilAllOperationsAreFinished();
        return names(query_->results()) == expected;
      });
    };

    if (c.moved) {
      fs::rename(folder, away);
    } else {
      fs::remove_all(folder);
    }
    if (c.seenGone) {
      ASSERT_TRUE(resultsAre({}));
    } else {
      ASSERT_TRUE(waitUntil([&] { return !watched(); }));
    }
    if (c.movedBack) {
      fs::rename(away, folder);
    } else {
      fs::create_directory(folder);
    }
    // Back in view: the folder is watched again.
    ASSERT_TRUE(waitUntil([&] {
      clock().advance(FileWatcher::kCoalescingDelay);
      queue_->waitUntilAllOperationsAreFinished();
      return watched();
    }));
    put(std::string(c.name) + "/Local/b.vli");
    EXPECT_TRUE(resultsAre(c.movedBack ? std::vector<std::string>{"a.vli", "b.vli"} : std::vector<std::string>{"b.vli"}));

    query_->stop();
    queue_->waitUntilAllOperationsAreFinished();
    observers_.removeAll();
    std::lock_guard lock(mutex_);
    updates_.clear();
    events_.clear();
  }
}

// The caller wrote files it knows of before the watcher's batch came: held from their adoption, so
// that one taken away before any scan saw it is still reported removed.
TEST_F(MetadataQueryTest, AFileTheCallerWroteIsHeldFromItsAdoptionConcurrent) {
  put("Local/b.vli");
  startQuery(root_ / "Local");
  put("Local/a.vli");
  put("Local/c.vli");
  put("Other/d.vli");
  queue_->addOperation([&] {
    for (const char* path : {"Local/c.vli", "Local/a.vli", "Local/b.vli", "Local/gone.vli", "Local/.hidden.vli",
                             "Local/e.png", "Other/d.vli"}) {
      query_->adopt(root_ / path);
    }
  });
  queue_->waitUntilAllOperationsAreFinished();
  // Held in name order; only the one gone already is news.
  EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"a.vli", "b.vli", "c.vli"}));
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(updates()[0].removed, std::vector<std::string>{"gone.vli"});
  EXPECT_TRUE(updates()[0].added.empty() && updates()[0].changed.empty());

  // Another program takes "a" away before the watcher's batches come; "c" was seen written.
  fs::remove(root_ / "Local/a.vli");
  std::vector<std::string> added, changed, removed;
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    queue_->waitUntilAllOperationsAreFinished();
    added.clear();
    changed.clear();
    removed.clear();
    const std::vector<Update> all = updates();
    for (auto update = all.begin() + 1; update != all.end(); ++update) {
      added.insert(added.end(), update->added.begin(), update->added.end());
      changed.insert(changed.end(), update->changed.begin(), update->changed.end());
      removed.insert(removed.end(), update->removed.begin(), update->removed.end());
    }
    return !removed.empty() && !changed.empty();
  }));
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(changed, std::vector<std::string>{"c.vli"});
  EXPECT_EQ(removed, std::vector<std::string>{"a.vli"});
  EXPECT_EQ(names(query_->results()), (std::vector<std::string>{"b.vli", "c.vli"}));
}

}  // namespace
}  // namespace platform::cloud
