#include "documents/local_document_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_watcher.h"
#include "platform/main_queue.h"
#include "platform/metadata_query.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Records every call as one line; checks that each came on the main thread.
class QueryRecordingDelegate final : public LocalDocumentQueryDelegate {
 public:
  void localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) override {
    std::string line = "load";
    for (const auto& document : documents) line += " " + document->url().filename().string();
    note(line);
  }
  void localDocumentAdded(const std::shared_ptr<LocalDocument>& document) override {
    note("add " + document->url().filename().string());
  }
  void localDocumentRemoved(const fs::path& url) override { note("remove " + url.filename().string()); }
  void localDocumentMoved(const fs::path& from, const fs::path& to) override {
    note("move " + from.filename().string() + " " + to.filename().string());
  }
  void localDocumentsDidChange(const LocalDocumentChanges& changes) override {
    std::string line = "change";
    for (const auto& document : changes.added) line += " +" + document->url().filename().string();
    for (const auto& url : changes.removed) line += " -" + url.filename().string();
    for (const auto& url : changes.changed) line += " ~" + url.filename().string();
    note(line);
  }

  std::vector<std::string> calls;
  bool offMain = false;

 private:
  void note(std::string line) {
    if (!platform::MainQueue::isMainThread()) offMain = true;
    calls.push_back(std::move(line));
  }
};

class LocalDocumentQueryTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    CloudManager::shared().resetForTesting();
    delegate_ = std::make_shared<QueryRecordingDelegate>();
    query_ = LocalDocumentQuery::create(delegate_);
  }
  void TearDown() override {
    drain();
    query_.reset();
    PlatformFixture::TearDown();
  }
  void drain() { velto::testing::drainDocumentQueue(runLoop()); }
  fs::path put(const std::string& name) {
    const fs::path path = platform::Container::documents() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "doc";
    return path;
  }
  // Opens `path` for writing and closes it unchanged: the folder's watcher sees a write, while a
  // rescan finds the file's size and date the same.
  static void touch(const fs::path& path) { std::ofstream(path, std::ios::in | std::ios::out).close(); }
  void post(const char* name, platform::UserInfo info) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
  }

  std::shared_ptr<QueryRecordingDelegate> delegate_;
  std::shared_ptr<LocalDocumentQuery> query_;
};

TEST_F(LocalDocumentQueryTest, ListingArrivesOnMainInListingOrderConcurrent) {
  for (const char* name : {"b.vli", "A.VLI", "c.vla", "d.png"}) put(name);
  DocumentQueue::shared().addOperation([query = query_] {
    DocumentManager::shared().loadLocalDocuments(
        [query](std::vector<fs::path> urls) { query->documentsLoaded(urls); });
  });
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(delegate_->calls.empty());  // not before the main queue runs
  runLoop().runUntilIdle();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"load A.VLI b.vli c.vla"});
  EXPECT_FALSE(delegate_->offMain);
}

TEST_F(LocalDocumentQueryTest, ListingIsSortedAsAFileManagerSortsNamesThenByPathConcurrent) {
  // The root order (or an English, German or French one); other locales order some accents apart.
  const std::string locale = collationLocaleName();
  for (const char* other : {"sv", "fi", "da", "nb", "nn", "et", "hu", "tr", "is", "cs", "sk", "pl", "lt", "lv"}) {
    if (locale.rfind(other, 0) == 0) GTEST_SKIP() << "names here are ordered for another locale: " << locale;
  }
  // Letter case only breaks ties ("b" before "B", both before "é"); digits compare as numbers
  // ("sketch 9" before "Sketch 10"); accented letters sort among their base letters ("Épée" among
  // the e's, "über" before "zoo"); "a b" sorts after "a" by shown name (before it by file name
  // bytes, ' ' < '.'); the two "Same" keep their path order, and a decomposed "é" sorts as the
  // composed one would.
  for (const char* name : {"Sketch 10.vli", "apple 1.vli", "sketch 9.vli", "\xc3\x89p\xc3\xa9" "e.vli", "zoo.vli",
                           "\xc3\xbc" "ber.vli", "a b.vli", "a.vli", "Same.vla", "Same.vli", "e\xcc\x81.vli", "B.vli",
                           "b.vli"}) {
    put(name);
  }
  DocumentQueue::shared().addOperation([query = query_] {
    DocumentManager::shared().loadLocalDocuments(
        [query](std::vector<fs::path> urls) { query->documentsLoaded(urls); });
  });
  drain();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"load a.vli a b.vli apple 1.vli b.vli B.vli e\xcc\x81.vli "
                                                       "\xc3\x89p\xc3\xa9" "e.vli Same.vla Same.vli sketch 9.vli "
                                                       "Sketch 10.vli \xc3\xbc" "ber.vli zoo.vli"});
}

// The "change" calls as one: their added, removed and changed files in turn. A file reported added
// and then changed is only added (a batch's rescan found it on disk before the next batch told of
// its write); `ignored` is left out. Any other call is kept as it is.
std::string changesOf(const std::vector<std::string>& calls, const std::string& ignored) {
  std::vector<std::string> added, removed, changed, others;
  for (const std::string& call : calls) {
    std::istringstream words(call);
    std::string word;
    words >> word;
    if (word != "change") {
      others.push_back(call);
      continue;
    }
    while (words >> word) {
      const std::string name = word.substr(1);
      if (name == ignored) continue;
      if (word[0] == '+') added.push_back(name);
      if (word[0] == '-') removed.push_back(name);
      if (word[0] == '~' && std::find(added.begin(), added.end(), name) == added.end()) changed.push_back(name);
    }
  }
  std::string line = "change";
  for (const auto& name : added) line += " +" + name;
  for (const auto& name : removed) line += " -" + name;
  for (const auto& name : changed) line += " ~" + name;
  for (const auto& call : others) line += " | " + call;
  return line;
}

TEST_F(LocalDocumentQueryTest, AfterTheListingTheFolderIsFollowedConcurrent) {
  const fs::path kept = put("kept.vli");
  const fs::path mark = put("mark.vli");  // ends each act below
  put("arrived.vli");  // after the listing, before the watching
  query_->documentsLoaded({kept, mark, platform::Container::documents() / "went.vli"});
  drain();
  ASSERT_EQ(delegate_->calls,
            (std::vector<std::string>{"load kept.vli mark.vli went.vli", "change +arrived.vli -went.vli"}));

  // Another program adds, removes and rewrites. The watcher may see one act in two batches (the
  // folder made, then the file in it; the two halves of a rename), each reported as the rescan
  // finds the folder by then. "mark" opened for writing and closed unchanged ends each act: only
  // the watcher's sight of that close reports it, and the watcher reads in order, so once it is
  // reported every batch of the act has been.
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* call;
  };
  const fs::path folder = platform::Container::documents();
  const Case cases[] = {
      {"add", [&] { put("new.VLA"); }, "change +new.VLA"},
      {"remove", [&] { fs::remove(folder / "arrived.vli"); }, "change -arrived.vli"},
      {"rename", [&] { fs::rename(folder / "new.VLA", folder / "old.vla"); }, "change +old.vla -new.VLA"},
      {"rewrite", [&] { std::ofstream(kept) << "longer document"; }, "change ~kept.vli"},
      {"sub-folder", [&] { put("Inbox/in.vli"); put("z.vli"); }, "change +z.vli"},
  };
  const auto watcher = query_->folderQuery()->watcher();
  ASSERT_NE(watcher, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate_->calls.clear();
    c.act();
    touch(mark);
    EXPECT_TRUE(platform::testing::deliverWatcherEventsUntil(*watcher, clock(), [&] {
      drain();
      return std::any_of(delegate_->calls.begin(), delegate_->calls.end(),
                         [](const std::string& call) { return call.find(" ~mark.vli") != std::string::npos; });
    }));
    EXPECT_EQ(changesOf(delegate_->calls, "mark.vli"), c.call);
  }
  EXPECT_FALSE(delegate_->offMain);
}

// The program announces what it writes; the folder's watcher may see it only after another program
// took it away again, or not at all: the list still loses it.
TEST_F(LocalDocumentQueryTest, AnnouncedFilesThatGoAwayLeaveTheListEvenBeforeTheWatcherSawThemConcurrent) {
  query_->documentsLoaded({});
  drain();
  delegate_->calls.clear();
  const fs::path folder = platform::Container::documents();
  const auto batch = [&] {
    EXPECT_TRUE(platform::testing::waitUntil([&] { return query_->folderQuery()->watcher()->pendingEventCount() > 0; }));
    clock().advance(platform::FileWatcher::kCoalescingDelay);
    drain();
  };
  // It wrote "stays", "ghost" and renamed something to "gone"; another program took the last two
  // away before the announcements were handled.
  put("stays.vli");
  post(kNewDocNotification, {{kUrlKey, folder / "stays.vli"}});
  post(kNewDocNotification, {{kUrlKey, folder / "ghost.vli"}});
  post(kRenDocNotification, {{kSourceKey, folder / "old.vli"}, {kDestKey, folder / "gone.vli"}});
  drain();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"add stays.vli", "add ghost.vli", "move old.vli gone.vli",
                                                        "change -ghost.vli", "change -gone.vli"}));
  // The watcher saw "stays" written: its picture is made again, once.
  delegate_->calls.clear();
  batch();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"change ~stays.vli"});

  // Written, announced and taken away again, all before the watcher's batch: the batch has
  // nothing else to tell, and still tells the removal.
  delegate_->calls.clear();
  put("brief.vli");
  post(kNewDocNotification, {{kUrlKey, folder / "brief.vli"}});
  drain();
  fs::remove(folder / "brief.vli");
  batch();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"add brief.vli", "change -brief.vli"}));

  // Reported once: the next batch holds only what it saw.
  delegate_->calls.clear();
  put("later.vli");
  batch();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"change +later.vli"});
}

TEST_F(LocalDocumentQueryTest, OnlyNotificationsWithPathsChangeTheList) {
  const fs::path a = "/docs/a.vli";
  const fs::path b = "/docs/b.vli";
  struct Case {
    const char* what;
    const char* name;
    platform::UserInfo info;
    const char* call;  // null: none
  };
  const Case cases[] = {
      {"new without user info", kNewDocNotification, {}, nullptr},
      {"new with a string", kNewDocNotification, {{kUrlKey, std::string("/docs/a.vli")}}, nullptr},
      {"new", kNewDocNotification, {{kUrlKey, a}}, "add a.vli"},
      {"delete with a string", kDelDocNotification, {{kUrlKey, std::string("/docs/a.vli")}}, nullptr},
      {"delete", kDelDocNotification, {{kUrlKey, a}}, "remove a.vli"},
      {"rename with only a source", kRenDocNotification, {{kSourceKey, a}}, nullptr},
      {"rename with only a destination", kRenDocNotification, {{kDestKey, b}}, nullptr},
      {"rename with a string source", kRenDocNotification, {{kSourceKey, std::string("a")}, {kDestKey, b}}, nullptr},
      {"rename", kRenDocNotification, {{kSourceKey, a}, {kDestKey, b}}, "move a.vli b.vli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate_->calls.clear();
    post(c.name, c.info);
    runLoop().runUntilIdle();
    EXPECT_EQ(delegate_->calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
}

TEST_F(LocalDocumentQueryTest, DisplayNameIsTheShownNameOrUnknown) {
  struct Case {
    std::string file;
    bool exists;
    const char* shown;
  };
  const Case cases[] = {
      {"Walk.v2.vli", true, "Walk.v2"},
      {"Loud.VLA", true, "Loud"},
      {"Gone.vli", false, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = c.exists ? put(c.file) : platform::Container::documents() / c.file;
    LocalDocument document(path);
    EXPECT_EQ(document.displayName(), c.shown);
  }
  // Read anew each time: a file that goes away becomes "Unknown".
  LocalDocument document(put("Brief.vli"));
  EXPECT_EQ(document.displayName(), "Brief");
  fs::remove(document.url());
  EXPECT_EQ(document.displayName(), "Unknown");
}

TEST_F(LocalDocumentQueryTest, AGoneQueryOrDelegateGetsNothingConcurrent) {
  // A listing on its way to main when the query goes.
  query_->documentsLoaded({put("a.vli")});
  query_.reset();
  post(kNewDocNotification, {{kUrlKey, fs::path("/docs/x.vli")}});
  runLoop().runUntilIdle();
  EXPECT_TRUE(delegate_->calls.empty());

  // A delegate that goes: no call and no crash.
  query_ = LocalDocumentQuery::create(delegate_);
  query_->documentsLoaded({put("a.vli")});
  delegate_.reset();
  post(kNewDocNotification, {{kUrlKey, fs::path("/docs/x.vli")}});
  post(kDelDocNotification, {{kUrlKey, fs::path("/docs/x.vli")}});
  post(kRenDocNotification, {{kSourceKey, fs::path("/docs/x.vli")}, {kDestKey, fs::path("/docs/y.vli")}});
  runLoop().runUntilIdle();
}

TEST_F(LocalDocumentQueryTest, FollowsTheManagerButNotTheCloudFolderConcurrent) {
  const auto provider = [] { return vl::Canvas::initWithSize({2, 2}, {0, 0, 0, 255}); };
  DocumentManager::shared().createImageDocument("Here", provider, nullptr);
  drain();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"add Here.vli"});

  ASSERT_TRUE(platform::cloud::Account::shared().signIn("a").ok());
  CloudManager::shared().enable();
  delegate_->calls.clear();
  DocumentManager::shared().createImageDocument("There", provider, nullptr);
  drain();
  EXPECT_TRUE(fs::exists(platform::cloud::Account::shared().rootURL() / "Documents" / "There.vli"));
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_FALSE(delegate_->offMain);
}

}  // namespace
}  // namespace velto
