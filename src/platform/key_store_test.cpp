/*
 * Tests KeyStore against real files under the PlatformFixture setup, always with stores of empty
 * folder, so every file lands in KeyStore::defaultFolder(). They cover the status of each
 * operation, folder and item modes under an open umask, where the store lies beside the data
 * folders, and that encoded names stay one path component each and never collide. They also check
 * which leftover temporaries the launch sweep removes. Two tests race adds: many accounts through
 * one store, and one account through two stores that stand for two processes.
 */
#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/container.h"
#include "platform/left_temporaries.h"
#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

using KeyStoreTest = testing::PlatformFixture;

// Byte copy of the text, for comparing with what copy reads back.
Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Masks off the file-type bits so the result compares against plain modes such as 0700.
  return info.st_mode & 07777;
}

TEST_F(KeyStoreTest, StatusesOfEachOperation) {
  KeyStore store;
  Data read;
  // Before any add, every reading or deleting operation answers kItemNotFound on the empty store.
  EXPECT_EQ(store.copy("svc", "k", &read), KeyStore::kItemNotFound);
  EXPECT_EQ(store.remove("svc", "k"), KeyStore::kItemNotFound);
  EXPECT_EQ(store.clear("svc"), KeyStore::kItemNotFound);

  EXPECT_EQ(store.add("svc", "k", bytesOf("one")), KeyStore::kSuccess);
  EXPECT_EQ(store.add("svc", "k", bytesOf("two")), KeyStore::kDuplicateItem);
  EXPECT_EQ(store.copy("svc", "k", &read), KeyStore::kSuccess);
  EXPECT_EQ(read, bytesOf("one")) << "a duplicate add must not replace the value";
  EXPECT_EQ(store.copy("other", "k", &read), KeyStore::kItemNotFound) << "services are apart";

  EXPECT_EQ(store.remove("svc", "k"), KeyStore::kSuccess);
  // A null output pointer still yields a status.
  EXPECT_EQ(store.copy("svc", "k", nullptr), KeyStore::kItemNotFound);
  EXPECT_EQ(store.add("svc", "k", bytesOf("three")), KeyStore::kSuccess) << "added again after removal";

  // An empty value is a valid item, so "svc" holds two items when clear runs below.
  EXPECT_EQ(store.add("svc", "k2", Data{}), KeyStore::kSuccess);
  EXPECT_EQ(store.add("keep", "k", bytesOf("kept")), KeyStore::kSuccess);
  EXPECT_EQ(store.clear("svc"), KeyStore::kSuccess);
  EXPECT_EQ(store.copy("svc", "k", nullptr), KeyStore::kItemNotFound);
  EXPECT_EQ(store.copy("svc", "k2", nullptr), KeyStore::kItemNotFound);
  EXPECT_EQ(store.copy("keep", "k", &read), KeyStore::kSuccess);
  EXPECT_EQ(read, bytesOf("kept"));
  // Once the folder is empty, clear finds nothing and answers kItemNotFound.
  EXPECT_EQ(store.clear("svc"), KeyStore::kItemNotFound);
}

TEST_F(KeyStoreTest, FilesAreTheUsersOnlyWhateverTheUmask) {
  // Umask 0 would let any wider requested mode through unchanged, so the 0700 and 0600 checked
  // below show the store asks for no more.
  const mode_t saved = ::umask(0);
  KeyStore store;
  const int status = store.add("svc", "key", bytesOf("secret"));
  ::umask(saved);
  ASSERT_EQ(status, KeyStore::kSuccess);

  const auto item = store.itemPath("svc", "key");
  EXPECT_EQ(modeOf(KeyStore::defaultFolder()), 0700u);
  EXPECT_EQ(modeOf(item.parent_path()), 0700u);
  EXPECT_EQ(modeOf(item), 0600u);

  // A folder left too open (by hand or an older build) is closed again on the next use.
  ASSERT_EQ(::chmod(KeyStore::defaultFolder().c_str(), 0755), 0);
  EXPECT_EQ(store.add("svc", "key2", bytesOf("x")), KeyStore::kSuccess);
  EXPECT_EQ(modeOf(KeyStore::defaultFolder()), 0700u);
}

TEST_F(KeyStoreTest, KeptApartFromTheDataFolders) {
  const auto folder = KeyStore::defaultFolder();
  EXPECT_EQ(folder, Container::library() / "KeyStore");
  const auto relative = folder.lexically_relative(Container::applicationSupport());
  // lexically_relative gives an empty path when no relation exists and a path starting with ".."
  // when the store lies outside applicationSupport; either means the store is not inside it.
  EXPECT_TRUE(relative.empty() || *relative.begin() == "..") << folder;
}

TEST_F(KeyStoreTest, NoNameLeavesItsFolder) {
  KeyStore store;
  // Names that would escape or hide if used raw, plus "%2F", which must not meet the encoding of
  // "/": "/" becomes "%2F" while "%2F" becomes "%252F".
  const std::vector<std::string> names = {"../x", "a/b", "..", ".", "", "/abs", "%2F", "/", ".hidden", "a b\n"};
  // The second service holds ".." and "/" itself, and is encoded as "%2E.%2Fup".
  for (const auto& service : {std::string("svc"), std::string("../up")}) {
    for (const auto& account : names) {
      const auto path = store.itemPath(service, account);
      // Two levels up from the item must be the store folder: service and account each stay one
      // path component.
      EXPECT_EQ(path.parent_path().parent_path(), KeyStore::defaultFolder()) << service << " / " << account;
      // No encoded account starts with '.': ".hidden" becomes "%2Ehidden" and "" becomes "=".
      EXPECT_NE(path.filename().string().front(), '.') << account;
      // Each value names its account and service, so a collision of encodings would show as a
      // wrong value read back.
      ASSERT_EQ(store.add(service, account, bytesOf(account + "|" + service)), KeyStore::kSuccess) << account;
    }
    // Every name has its own item: no two encodings met.
    for (const auto& account : names) {
      Data read;
      ASSERT_EQ(store.copy(service, account, &read), KeyStore::kSuccess) << account;
      EXPECT_EQ(read, bytesOf(account + "|" + service));
    }
  }
  // Had "../x" or "../up" been used raw, these would exist beside the store folder.
  EXPECT_FALSE(std::filesystem::exists(KeyStore::defaultFolder().parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(KeyStore::defaultFolder().parent_path() / "up"));
}

// An add killed halfway leaves its temporary in the service's folder: the next launch removes those
// of ended runs, of the marked pattern only (not the store's own from before the mark), and leaves the
// items and this run's own temporaries (it may be writing them).
TEST_F(KeyStoreTest, TheNextLaunchRemovesOnlyTheTemporariesEarlierRunsLeft) {
  KeyStore store;
  ASSERT_EQ(store.add("svc", "kept", bytesOf("item")), KeyStore::kSuccess);
  ASSERT_EQ(store.add("other", "item", bytesOf("item")), KeyStore::kSuccess);
  const auto folder = store.itemPath("svc", "kept").parent_path();
  const auto otherFolder = store.itemPath("other", "item").parent_path();
  // Any id other than this process's stands for an ended run; choosing between 1 and 2 keeps it
  // apart from getpid().
  const pid_t otherRun = ::getpid() == 1 ? 2 : 1;
  // An older build's with this process's id is an earlier run's (this run makes none).
  const std::vector<std::filesystem::path> left{folder / (".key.velto-" + std::to_string(otherRun) + "-d4E5f6"),
                                                otherFolder / (".item.velto-" + std::to_string(otherRun) + "-g7H8i9"),
                                                folder / (".key.velto-" + std::to_string(::getpid()) + "-p1Q2r3")};
  // This run's own, and what has no mark: the store's temporaries from before it among them.
  const std::vector<std::filesystem::path> kept{store.itemPath("svc", "kept"),
                                                folder / (".key" + temporaryMark(thisRun()) + "j0K1l2"),
                                                folder / ".tmp-a1B2c3", otherFolder / ".tmp-g7H8i9",
                                                folder / ".tmp-a1B2c", otherFolder / "item"};
  // Temporaries get content, as a killed add would leave them.
  for (const auto& path : left) std::ofstream(path) << "secret";
  // Append mode creates the missing files without truncating the real items "kept" and "item",
  // whose value is read back at the end.
  for (const auto& path : kept) std::ofstream(path, std::ios::app) << "";
  // Not a service's folder: the store's own folder holds only those.
  const auto notAService = KeyStore::defaultFolder() / (".x.velto-" + std::to_string(otherRun) + "-m3N4o5");
  std::ofstream(notAService) << "";
  // Only service folders are swept, so the file lying directly in the store folder must survive.
  std::vector<std::filesystem::path> removed = store.removeLeftTemporaries();
  // Both lists are sorted because the store sets no order on the paths it removes.
  std::sort(removed.begin(), removed.end());
  std::vector<std::filesystem::path> expected = left;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(notAService));
  Data read;
  // The real item's value survives both the sweep and the append-mode open above.
  ASSERT_EQ(store.copy("svc", "kept", &read), KeyStore::kSuccess);
  EXPECT_EQ(read, bytesOf("item"));
}

TEST_F(KeyStoreTest, ConcurrentWritersOfDifferentAccountsAllLand) {
  KeyStore store;
  // 8 threads of 25 adds give 200 distinct accounts in one service, all through one store and so
  // one mutex.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto account = "acct-" + std::to_string(t) + "-" + std::to_string(i);
        // Every account name is unique, so any status but kSuccess, kDuplicateItem included,
        // counts as a failure.
        if (store.add("svc", account, bytesOf(account)) != KeyStore::kSuccess) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto account = "acct-" + std::to_string(t) + "-" + std::to_string(i);
      Data read;
      // Each value must be its own account name, showing no write landed under another account.
      ASSERT_EQ(store.copy("svc", account, &read), KeyStore::kSuccess);
      EXPECT_EQ(read, bytesOf(account));
    }
  }
}

TEST_F(KeyStoreTest, ConcurrentAddsOfOneAccountKeepTheFirstValue) {
  // Two stores on one folder stand for two processes: only the file system orders them.
  KeyStore first;
  // Separate instances have separate mutexes, so the two adds can overlap; the loser meets
  // kDuplicateItem at the lstat check or from the non-replacing rename.
  KeyStore second;
  std::atomic<int> successes{0};
  std::thread a([&] { successes += first.add("svc", "k", bytesOf("a")) == KeyStore::kSuccess; });
  std::thread b([&] { successes += second.add("svc", "k", bytesOf("b")) == KeyStore::kSuccess; });
  a.join();
  b.join();
  // Exactly one of the two adds succeeds.
  EXPECT_EQ(successes.load(), 1);
  Data read;
  ASSERT_EQ(first.copy("svc", "k", &read), KeyStore::kSuccess);
  // Either value may win, but what is read must equal one of them exactly, never a mix.
  EXPECT_TRUE(read == bytesOf("a") || read == bytesOf("b"));
}

}  // namespace
}  // namespace platform
