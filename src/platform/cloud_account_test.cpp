/*
 * Checks the cloud account through its public calls only, against a data root that the fixture
 * provides. Identity tokens are checked for equality by account and for a round trip through an
 * archive. The shared account is checked for posting one change notification on the main thread
 * per real account change. A configuration edit made while running is checked to switch the
 * account. The tests also cover creating the container under the configured root, listing external
 * containers by name, moving an open document in without replacing a file, and starting a
 * download.
 */
#include "platform/cloud_account.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"

namespace platform::cloud {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::waitUntil;

// writeConfiguration goes through the fixture's write, so each test changes the account only by
// rewriting the configuration file.
class CloudAccountTest : public testing::FileFixture {
 protected:
  void writeConfiguration(const std::string& json) { write(kConfigurationFileName, json); }
};

// IdentityToken is expected to compare by its account string, so two tokens built from "alice" are
// equal while "bob" differs.
TEST_F(CloudAccountTest, IdentityTokensCompareByAccountAndSurviveAnArchive) {
  const IdentityToken a("alice"), alsoA("alice"), b("bob");
  EXPECT_EQ(a, alsoA);
  EXPECT_FALSE(a == b);
  Error error;
  auto bytes = archive::archive(a, &error);
  ASSERT_TRUE(bytes) << error.description;
  auto back = archive::unarchiveAs<IdentityToken>(*bytes, &error);
  ASSERT_TRUE(back) << error.description;
  EXPECT_EQ(*back, a);
}

TEST_F(CloudAccountTest, SignedOutUntilConfiguredThenEveryChangePostsOnceOnMain) {
  auto& account = Account::shared();
  EXPECT_FALSE(account.isSignedIn());
  EXPECT_EQ(account.identityToken(), nullptr);
  EXPECT_EQ(account.containerURL(), std::nullopt);

  std::vector<std::optional<std::string>> seen;
  bool allOnMain = true;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kUbiquityIdentityDidChangeNotification, nullptr, [&](const Notification&) {
        allOnMain = allOnMain && MainQueue::isMainThread();
        seen.push_back(Account::shared().accountId());
      });
  // The sequence A, B, B, A repeats B on purpose: signing in again to the same account must post
  // nothing, so seen ends with three entries, not four.
  for (const char* id : {"A", "B", "B", "A"}) {
    ASSERT_TRUE(account.signIn(id).ok());
    // Running the loop after each sign-in lets that change's notification be delivered before the
    // next sign-in happens.
    runLoop().runUntilIdle();
  }
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"A", "B", "A"}));
  EXPECT_TRUE(allOnMain);
  ASSERT_TRUE(account.identityToken());
  EXPECT_EQ(*account.identityToken(), IdentityToken("A"));
  // The pointers differ but the values are equal, so a caller must compare what the tokens point
  // to, never the pointers.
  EXPECT_NE(account.identityToken(), account.identityToken());  // a new object each call

  ASSERT_TRUE(account.signOut().ok());
  runLoop().runUntilIdle();
  // Signing out is the fourth change, and the observer reads no account id at that point.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), std::nullopt);
  EXPECT_EQ(account.identityToken(), nullptr);
}

TEST_F(CloudAccountTest, EditingTheConfigurationWhileRunningSwitchesAccountsConcurrent) {
  auto& account = Account::shared();
  int changes = 0;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kUbiquityIdentityDidChangeNotification, nullptr, [&](const Notification&) { ++changes; });
  writeConfiguration(R"({"account": "carol"})");
  ASSERT_TRUE(waitUntil(
      [&] {
        // The watcher coalesces file events, so each poll moves the fake clock past the delay;
        // without that the change would never be delivered and the wait would time out.
        clock().advance(FileWatcher::kCoalescingDelay);
        return changes == 1;
      },
      &runLoop()));
  EXPECT_EQ(account.accountId(), "carol");
}

TEST_F(CloudAccountTest, ContainerIsMadeOnDemandUnderTheConfiguredRoot) {
  struct Case {
    const char* json;
    fs::path root;
  };
  // The third case gives a root that is not a string, and it is expected to be ignored like a
  // missing root, leaving dataRoot()/Cloud.
  for (const Case& c : {Case{R"({"account": "a"})", dataRoot() / "Cloud"},
                        Case{R"({"account": "a", "root": "Synced"})", dataRoot() / "Synced"},
                        Case{R"({"account": "a", "root": 42})", dataRoot() / "Cloud"}}) {
    SCOPED_TRACE(c.json);
    writeConfiguration(c.json);
    // create() makes a new account that reads the configuration just written; the shared one would
    // keep its earlier state.
    auto account = Account::create();
    auto container = account->containerURL();
    ASSERT_TRUE(container);
    EXPECT_EQ(*container, c.root);
    EXPECT_TRUE(fs::is_directory(c.root / kDocumentsFolderName));
    // Asking again once the folders exist must give the same path and not fail.
    EXPECT_EQ(account->containerURL(), container);  // an existing container is fine
  }
  // An empty file, text that is not JSON, a JSON array and an empty account name must all leave
  // the account signed out.
  for (const char* json : {"", "not json", "[]", R"({"account": ""})"}) {
    SCOPED_TRACE(json);
    writeConfiguration(json);
    EXPECT_FALSE(Account::create()->isSignedIn());
  }
}

TEST_F(CloudAccountTest, SigningInKeepsTheRoot) {
  writeConfiguration(R"({"root": "Synced"})");
  auto account = Account::create();
  ASSERT_TRUE(account->signIn("dave").ok());
  EXPECT_EQ(account->rootURL(), dataRoot() / "Synced");
  // New accounts read the file written by signIn, so signing in must store the account while
  // keeping the root it found.
  EXPECT_EQ(Account::create()->rootURL(), dataRoot() / "Synced");
  EXPECT_EQ(Account::create()->accountId(), "dave");
}

TEST_F(CloudAccountTest, ExternalContainersAreTheFoldersUnderExternal) {
  auto& account = Account::shared();
  ASSERT_TRUE(account.signIn("a").ok());
  const fs::path root = *account.containerURL();
  fs::create_directories(root / kExternalFolderName / "Zeta");
  fs::create_directories(root / kExternalFolderName / "Alpha");
  // A plain file under External is not a container, and the folders must come back sorted by name
  // even though Zeta was made first.
  std::ofstream(root / kExternalFolderName / "file.vli") << "x";
  auto containers = account.accessibleExternalContainers();
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0].name, "Alpha");
  EXPECT_EQ(containers[1].name, "Zeta");
  EXPECT_EQ(containers[1].url, root / kExternalFolderName / "Zeta");
}

// A document of one string, for the move test.
class PlainDocument final : public Document {
 public:
  using Document::Document;

 protected:
  // Loading accepts any contents and saving gives no bytes, since the move test only follows the
  // document's file URL.
  bool load(const DocumentContents&, const std::string&, Error*) override { return true; }
  std::optional<Data> contents(const std::string&, Error*) override { return Data{}; }
};

TEST_F(CloudAccountTest, MovingIntoTheCloudTellsTheOpenDocumentAndNeverReplaces) {
  auto& account = Account::shared();
  ASSERT_TRUE(account.signIn("a").ok());
  const fs::path documents = *account.containerURL() / kDocumentsFolderName;
  const fs::path local = dataRoot() / "Local.vli";
  std::ofstream(local) << "local";
  std::ofstream(documents / "Taken.vli") << "taken";

  auto document = std::make_shared<PlainDocument>(local);
  std::optional<bool> opened;
  document->open([&](bool ok) { opened = ok; });
  ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, &runLoop()));

  // The destination already exists, so the move is refused and both files keep their text.
  EXPECT_FALSE(account.setUbiquitous(true, local, documents / "Taken.vli").ok());
  EXPECT_EQ(readText(local), "local");
  EXPECT_EQ(readText(documents / "Taken.vli"), "taken");

  ASSERT_TRUE(account.setUbiquitous(true, local, documents / "Local.vli").ok());
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(readText(documents / "Local.vli"), "local");
  // The open document learns of its new URL after the move, so the test waits on the run loop
  // rather than checking at once.
  EXPECT_TRUE(waitUntil([&] { return document->fileURL() == documents / "Local.vli"; }, &runLoop()));
}

TEST_F(CloudAccountTest, DownloadingNeedsTheItemOrItsPlaceholder) {
  auto& account = Account::shared();
  ASSERT_TRUE(account.signIn("a").ok());
  const fs::path documents = *account.containerURL() / kDocumentsFolderName;
  std::ofstream(documents / "Here.vli") << "x";
  // ".Away.vli.icloud" is the placeholder for Away.vli, so Away can be requested, while Gone.vli
  // has neither file nor placeholder.
  std::ofstream(documents / ".Away.vli.icloud") << "";
  EXPECT_TRUE(account.startDownloadingUbiquitousItem(documents / "Here.vli").ok());
  EXPECT_TRUE(account.startDownloadingUbiquitousItem(documents / "Away.vli").ok());
  EXPECT_FALSE(account.startDownloadingUbiquitousItem(documents / "Gone.vli").ok());
}

}  // namespace
}  // namespace platform::cloud
