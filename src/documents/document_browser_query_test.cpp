/*
 * Tests the browser query at two levels: the static helpers that turn metadata items into sorted
 * entry sets and diff those sets into row animations, and a live query over a signed-in cloud
 * folder. In the fixture, start waits for the gathering's first delivery, rescan forces one more
 * scan and expects exactly one more delivery, and drain runs the document queue dry so the work
 * queued there is done before anything is checked. The recording delegate keeps every delivery and
 * flags any that arrives off the main thread. The downloader wrapper counts calls made outside the
 * document queue, and both are checked at the end of the long test.
 */
#include "documents/document_browser_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/cloud_account.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using platform::cloud::MetadataItem;
using platform::cloud::MetadataItemList;
using Animation = DocumentBrowserAnimation;

// Builds an item whose file name is name plus ".vli" and whose url is under "/cloud/". A non-empty
// container marks it external and names that container, which gives its entry an "in <container>"
// subtitle.
std::shared_ptr<MetadataItem> item(const std::string& name, const std::string& container = {}) {
  auto made = std::make_shared<MetadataItem>();
  made->fsName = name + ".vli";
  made->displayName = name;
  made->url = "/cloud/" + name + ".vli";
  made->isExternalDocument = !container.empty();
  made->containerDisplayName = container;
  return made;
}

// Succeeds without touching anything, so building a set never reaches the file system.
const DocumentBrowserQuery::Downloader kNoDownload = [](const fs::path&) { return platform::Result<void>(); };

// Passes no previous set to buildModelObjectSet.
DocumentEntrySet entries(const MetadataItemList& items) {
  return DocumentBrowserQuery::buildModelObjectSet(items, kNoDownload);
}

// Reduces a set to its display names so the order can be compared as plain strings.
std::vector<std::string> displayNames(const std::vector<DocumentEntryPtr>& set) {
  std::vector<std::string> names;
  for (const auto& entry : set) names.push_back(entry->displayName());
  return names;
}

TEST(DocumentBrowserDiff, AnimationsFollowTheRemovedAddedAndChangedSets) {
  auto a = item("A"), b = item("B"), c = item("C"), d = item("D"), x = item("X");
  auto nameless = item("N");
  nameless->displayName.clear();
  struct Case {
    const char* what;
    MetadataItemList previous, removed, added, changed, results;
    std::vector<Animation> expected;
  };
  // Indexes are traced as follows. For the first case, b sat at index 1 in previous, so it gives
  // del(1), and d sits at index 2 in results, so it gives add(2). For the second, c is changed and
  // at results index 2, giving update(2); a is new at 0, giving add(0); and c went from previous
  // index 1 to 2, giving move(1, 2). b also shifts from 0 to 1 but gets no move. A removal absent
  // from previous, an item without a display name, and a changed item absent from results each
  // give nothing.
  const Case cases[] = {
      {"one removed, one added", {a, b, c}, {b}, {d}, {}, {a, c, d}, {Animation::del(1), Animation::add(2)}},
      {"added before a changed one that moved",
       {b, c},
       {},
       {a},
       {c},
       {a, b, c},
       {Animation::update(2), Animation::add(0), Animation::move(1, 2)}},
      {"changed in place", {a, b, c}, {}, {}, {c}, {a, b, c}, {Animation::update(2)}},
      {"removed but never listed", {a, b}, {x}, {}, {}, {a, b}, {}},
      {"added without a display name", {a}, {}, {nameless}, {}, {a, nameless}, {}},
      {"changed and gone from the results", {a, b}, {}, {}, {b}, {a}, {}},
  };
  // SCOPED_TRACE tags any failure with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto results = entries(c.results);
    EXPECT_EQ(DocumentBrowserQuery::diffQueryResults(results, entries(c.previous), entries(c.removed),
                                                     entries(c.added), entries(c.changed)),
              c.expected);
  }
  // An entry without a display name is not made at all.
  EXPECT_EQ(displayNames(entries({a, nameless})), std::vector<std::string>{"A"});
}

TEST(DocumentBrowserDiff, EntriesAreTheirItemsWithASubtitleForOtherContainers) {
  auto own = item("Mine"), other = item("Theirs", "Other");
  auto noUrl = item("NoUrl");
  noUrl->url.clear();
  EXPECT_FALSE(DocumentEntry::create(noUrl));
  EXPECT_FALSE(DocumentEntry::create(nullptr));
  // Two entries made from the same item compare equal and hash alike, and the list that repeats
  // own at the end relies on this to keep one entry.
  auto first = DocumentEntry::create(own), second = DocumentEntry::create(own), third = DocumentEntry::create(other);
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(*first == *second);
  EXPECT_EQ(DocumentEntryHash{}(first), DocumentEntryHash{}(second));
  EXPECT_FALSE(*first == *third);
  EXPECT_EQ(first->subtitle(), std::nullopt);
  EXPECT_EQ(third->subtitle(), std::optional<std::string>("in Other"));
  EXPECT_EQ(first->url(), fs::path("/cloud/Mine.vli"));
  // The same item twice in one list gives one entry.
  EXPECT_EQ(entries({own, own}).size(), 1u);
}

TEST(DocumentBrowserSort, AsAFileManagerOrdersNamesStableForEqualNames) {
  // The root order (or an English, German or French one); other locales order some accents apart.
  const std::string locale = collationLocaleName();
  // rfind(other, 0) == 0 is a prefix test, so a locale such as "sv_SE" matches "sv" and the test
  // is skipped.
  for (const char* other : {"sv", "fi", "da", "nb", "nn", "et", "hu", "tr", "is", "cs", "sk", "pl", "lt", "lv"}) {
    if (locale.rfind(other, 0) == 0) GTEST_SKIP() << "names here are ordered for another locale: " << locale;
  }
  const std::string decomposed = "e\xCC\x81";  // e + combining acute accent
  const std::string precomposed = "\xC3\xA9";  // é
  struct Case {
    const char* what;
    std::vector<std::string> given;     // in the query's order
    std::vector<std::string> expected;  // display names, sorted
  };
  // Letter case only decides between names that are otherwise equal, so "a" comes before "A" but
  // both come before "b". Digits compare as numbers, so "sketch 9" precedes "Sketch 10" even
  // though '1' < '9'.
  const Case cases[] = {
      {"case only breaks ties", {"b", "B", "a", "A"}, {"a", "A", "b", "B"}},
      {"digits as numbers", {"Sketch 10", "apple 1", "sketch 9"}, {"apple 1", "sketch 9", "Sketch 10"}},
      {"accents among their letters",
       {"zoo", "\xC3\xA9p\xC3\xA9" "e", "\xC3\xBC" "ber", "eagle", "ugly", "fig"},
       {"eagle", "\xC3\xA9p\xC3\xA9" "e", "fig", "\xC3\xBC" "ber", "ugly", "zoo"}},
      {"a shorter name first", {"a b", "a"}, {"a", "a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetadataItemList items;
    for (const auto& name : c.given) items.push_back(item(name));
    EXPECT_EQ(displayNames(entries(items)), c.expected);
  }
  // Equal names, and canonically equal ones, keep the query's order.
  auto e1 = item(decomposed), e2 = item(precomposed), e3 = item(decomposed), d = item("d"), f = item("f");
  // Each item gets its own url, since item() would give e1 and e3 the same one.
  e1->url = "/cloud/first.vli";
  e2->url = "/cloud/second.vli";
  e3->url = "/cloud/third.vli";
  const auto sorted = entries({f, e1, e2, d, e3});
  ASSERT_EQ(sorted.size(), 5u);
  // The query order given was f, e1, e2, d, e3. The three canonically equal names stay in that
  // relative order between d and f.
  EXPECT_EQ(sorted[0]->metadataItem(), d);
  EXPECT_EQ(sorted[1]->metadataItem(), e1);
  EXPECT_EQ(sorted[2]->metadataItem(), e2);
  EXPECT_EQ(sorted[3]->metadataItem(), e3);
  EXPECT_EQ(sorted[4]->metadataItem(), f);
}

// The downloader is asked in sorted order (a before b), and each failure logs one line carrying
// the error's description.
TEST(DocumentBrowserSort, FailedDownloadRequestsAreLoggedAndTheEntriesStay) {
  platform::log::Capture capture;
  std::vector<fs::path> asked;
  const DocumentBrowserQuery::Downloader failing = [&](const fs::path& url) -> platform::Result<void> {
    asked.push_back(url);
    return platform::Error{"test", 1, "offline", nullptr};
  };
  const auto set = DocumentBrowserQuery::buildModelObjectSet({item("b"), item("a")}, failing);
  EXPECT_EQ(displayNames(set), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(asked, (std::vector<fs::path>{"/cloud/a.vli", "/cloud/b.vli"}));
  EXPECT_EQ(capture.texts(platform::log::Stream::system),
            (std::vector<std::string>{"Could not download ubiquitous item: offline",
                                      "Could not download ubiquitous item: offline"}));
}

// Records the deliveries on main, checking the thread.
class RecordingDelegate final : public DocumentBrowserQueryDelegate {
 public:
  struct Delivery {
    std::vector<DocumentEntryPtr> entries;
    std::vector<Animation> animations;
  };
  void documentBrowserQueryResultsDidChange(const std::vector<DocumentEntryPtr>& entries,
                                            const std::vector<Animation>& animations) override {
    // The thread is only noted here; the test body checks the flag after all deliveries have
    // happened.
    if (!platform::MainQueue::isMainThread()) offMain = true;
    deliveries.push_back({entries, animations});
  }
  std::vector<Delivery> deliveries;
  bool offMain = false;
};

class DocumentBrowserQueryTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Reset before each test so cloud state from an earlier test does not carry over.
    CloudManager::shared().resetForTesting();
    ASSERT_TRUE(platform::cloud::Account::shared().signIn("a").ok());
    cloud_ = platform::cloud::Account::shared().rootURL();
    delegate_ = std::make_shared<RecordingDelegate>();
  }
  // The query is stopped before draining, so a delivery still queued cannot reach the delegate
  // while the fixture is torn down.
  void TearDown() override {
    if (query_) query_->stopQuery();
    drain();
    query_.reset();
    PlatformFixture::TearDown();
  }
  void drain() { velto::testing::drainDocumentQueue(runLoop()); }
  // Writes text to a file at name under the cloud root, creating any folders it needs, and returns
  // its path.
  fs::path put(const std::string& name, const std::string& text = "doc") {
    const fs::path path = cloud_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
  // Starts the query with a downloader that notes the thread it runs on, and waits for the
  // gathering's delivery.
  void start(DocumentBrowserQuery::Downloader downloader = {}) {
    DocumentBrowserQuery::Options options;
    // Any call made off the document queue is counted in offQueue_. The call is then forwarded to
    // the given downloader, or succeeds when none was given.
    options.downloader = [this, downloader](const fs::path& url) -> platform::Result<void> {
      if (platform::OperationQueue::current().get() != &DocumentQueue::shared()) ++offQueue_;
      return downloader ? downloader(url) : platform::Result<void>();
    };
    query_ = DocumentBrowserQuery::create(delegate_, options);
    // waitUntil pumps runLoop until the gathering's delivery arrives.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !delegate_->deliveries.empty(); }, &runLoop()));
    drain();
  }
  // Rescans now and waits for the delivery it brings.
  const RecordingDelegate::Delivery& rescan() {
    const std::size_t before = delegate_->deliveries.size();
    query_->metadataQuery()->rescanNow();
    EXPECT_TRUE(
        platform::testing::waitUntil([&] { return delegate_->deliveries.size() > before; }, &runLoop()));
    drain();
    EXPECT_EQ(delegate_->deliveries.size(), before + 1);
    return delegate_->deliveries.back();
  }
  // Runs work on the document queue and returns once that queue is drained.
  void onQueue(std::function<void()> work) {
    DocumentQueue::shared().addOperation(std::move(work));
    drain();
  }

  fs::path cloud_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<DocumentBrowserQuery> query_;
  // Atomic because the downloader runs on the document queue's thread while the test reads the
  // count.
  std::atomic<int> offQueue_{0};
};

TEST_F(DocumentBrowserQueryTest, FollowsTheCloudFolderFromGatheringToDeletionConcurrent) {
  // Six files go in and four are listed: x.png and A.VLI are missing from the first delivery. o
  // comes from the External/Other folder and is the only entry with a subtitle.
  for (const char* name : {"Documents/b.vli", "Documents/C.vla", "Documents/a.vli", "Documents/A.VLI",
                           "Documents/x.png", "External/Other/o.vli"}) {
    put(name);
  }
  start();
  ASSERT_EQ(delegate_->deliveries.size(), 1u);
  const auto& first = delegate_->deliveries.front();
  // The first delivery is a single reload rather than per-row adds.
  EXPECT_EQ(first.animations, std::vector<Animation>{Animation::reload()});
  // By name as a file manager orders names: letter case does not put "C" first.
  EXPECT_EQ(displayNames(first.entries), (std::vector<std::string>{"a", "b", "C", "o"}));
  for (const auto& entry : first.entries) {
    EXPECT_EQ(entry->subtitle(), entry->displayName() == "o" ? std::optional<std::string>("in Other") : std::nullopt);
  }
  // b is kept so that identity can be checked after the file is rewritten.
  const DocumentEntryPtr b = first.entries[1];

  // A document the manager creates while cloud storage is on.
  CloudManager::shared().enable();
  onQueue([] {
    DocumentManager::shared().createImageDocument(
        "New", [] { return vl::Canvas::initWithSize({2, 2}, {0, 0, 0, 255}); }, nullptr);
  });
  {
    const auto& delivery = rescan();
    // "New" sorts between "C" and "o", so it is added at index 3.
    EXPECT_EQ(delivery.animations, std::vector<Animation>{Animation::add(3)});
    EXPECT_EQ(displayNames(delivery.entries), (std::vector<std::string>{"a", "b", "C", "New", "o"}));
  }

  // A file rewritten by hand: the same entry, updated in place.
  ASSERT_TRUE(platform::FileManager::defaultManager()
                  .writeAtomically(cloud_ / "Documents/b.vli", platform::Data(100, 7))
                  .ok());
  {
    const auto& delivery = rescan();
    EXPECT_EQ(delivery.animations, std::vector<Animation>{Animation::update(1)});
    ASSERT_EQ(delivery.entries.size(), 5u);
    EXPECT_EQ(delivery.entries[1], b);
  }

  // A deletion through the manager.
  onQueue([&] { DocumentManager::shared().deleteDocument(cloud_ / "Documents/b.vli", true); });
  {
    const auto& delivery = rescan();
    EXPECT_EQ(delivery.animations, std::vector<Animation>{Animation::del(1)});
    EXPECT_EQ(displayNames(delivery.entries), (std::vector<std::string>{"a", "C", "New", "o"}));
  }
  EXPECT_FALSE(delegate_->offMain);
  EXPECT_EQ(offQueue_.load(), 0);
}

// Fails every download with EIO; the entry must still be delivered and the failure logged under
// the shared prefix.
TEST_F(DocumentBrowserQueryTest, FailedDownloadsStillDeliverTheEntriesConcurrent) {
  put("Documents/a.vli");
  platform::log::Capture capture;
  start([](const fs::path& url) -> platform::Result<void> {
    return platform::fileError(EIO, "cannot download", url);
  });
  ASSERT_EQ(delegate_->deliveries.size(), 1u);
  EXPECT_EQ(displayNames(delegate_->deliveries[0].entries), std::vector<std::string>{"a"});
  const auto lines = capture.texts(platform::log::Stream::system);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Could not download ubiquitous item: ", 0) == 0;
  }));
}

TEST_F(DocumentBrowserQueryTest, AStoppedQueryOrAGoneDelegateGetsNothingConcurrent) {
  put("Documents/a.vli");
  start();
  ASSERT_EQ(delegate_->deliveries.size(), 1u);

  // A change scanned before the stop but delivered after it is dropped.
  put("Documents/b.vli");
  // Waiting for the queue lets the scan finish, so its delivery is already on its way to main when
  // stopQuery runs.
  query_->metadataQuery()->rescanNow();
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  query_->stopQuery();
  drain();
  EXPECT_EQ(delegate_->deliveries.size(), 1u);

  // Without a delegate nothing is called and nothing breaks.
  query_ = DocumentBrowserQuery::create(std::weak_ptr<DocumentBrowserQueryDelegate>{});
  put("Documents/c.vli");
  drain();
  query_->metadataQuery()->rescanNow();
  drain();
  EXPECT_EQ(delegate_->deliveries.size(), 1u);
}

}  // namespace
}  // namespace velto
