// The session and user-id contexts: values at a date, histories across launches, clearing,
// observers, the user-id rules, and a history that survives the process dying right after a set.
#include "pulse/context/session_context.h"

#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "pulse/context/user_id_context.h"
#include "pulse/model/model_test_support.h"
#include "platform/testing/wait.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::Renamed;

using namespace std::chrono_literals;

// The context keys as they appear in the standard store, with the prefix that the prefixed
// settings store adds.
constexpr const char* kStoredSessionKey = "PulseSessionIdHistory";
constexpr const char* kStoredUserIdKey = "PulseUserIdHistory";

class ContextTest : public testing::PulseFixture {
 protected:
  platform::WallTime now() const { return platform::Clock::shared()->wallNow(); }
  // Reads the standard store directly, to see what was actually written under the prefixed key.
  static std::optional<platform::plist::Value> stored(const char* key) { return platform::UserDefaults::standard().object(key); }
};

// Reduces a history to its ids so that whole histories compare in one expectation.
std::vector<std::optional<std::string>> sessionIds(const SessionContext& context) {
  std::vector<std::optional<std::string>> ids;
  for (const auto& entry : context.sessionHistory()) ids.push_back(entry->sessionId);
  return ids;
}

TEST_F(ContextTest, SessionIdAtAnswersOnlyStrictlyEarlierEntries) {
  SessionContext context;
  // The constructor writes nothing; only setSessionId stores.
  EXPECT_FALSE(stored(kStoredSessionKey).has_value()) << "nothing is stored before the first change";
  clock().advance(1s);
  context.setSessionId("s1");
  const auto setAt = now();
  EXPECT_EQ(context.sessionId(), "s1");
  EXPECT_TRUE(stored(kStoredSessionKey).has_value());
  // The test clock does not move between the set and now(), so the entry's timestamp equals setAt
  // and the strict comparison excludes it.
  EXPECT_EQ(context.sessionIdAt(setAt), std::nullopt);
  EXPECT_EQ(context.sessionIdAt(setAt + 1ms), "s1");
  EXPECT_EQ(context.sessionIdAt(setAt - 1ms), std::nullopt);
}

// Two sets in one launch rewrite the same entry, so only "s2" survives into the next launch,
// followed by that launch's own id-less entry.
TEST_F(ContextTest, NextLaunchKeepsTheLastSessionOfTheEarlierLaunch) {
  platform::WallTime secondSetAt;
  {
    SessionContext firstLaunch;
    clock().advance(1s);
    firstLaunch.setSessionId("s1");
    clock().advance(1s);
    firstLaunch.setSessionId("s2");
    secondSetAt = now();
  }
  clock().advance(1h);
  SessionContext nextLaunch;
  ASSERT_EQ(sessionIds(nextLaunch), (std::vector<std::optional<std::string>>{"s2", std::nullopt}));
  EXPECT_EQ(nextLaunch.sessionHistory().front()->timestamp, secondSetAt);
  EXPECT_EQ(nextLaunch.sessionIdAt(secondSetAt + 1min), "s2");
  // The newest entry earlier than now+1ms is the new launch's entry, which has no id, so the
  // answer is none even though "s2" is older.
  EXPECT_EQ(nextLaunch.sessionIdAt(now() + 1ms), std::nullopt) << "the new launch's entry has no session yet";
  clock().advance(1s);
  nextLaunch.setSessionId("s3");
  // "s3" replaces the new launch's empty entry, not "s2".
  EXPECT_EQ(sessionIds(nextLaunch), (std::vector<std::optional<std::string>>{"s2", "s3"}));
}

TEST_F(ContextTest, ClearingSessions) {
  {
    SessionContext earlier;
    earlier.setSessionId("old");
  }
  SessionContext context;
  context.setSessionId("kept");
  context.clearSessionHistoryAndKeepCurrentSession(true);
  EXPECT_EQ(sessionIds(context), (std::vector<std::optional<std::string>>{"kept"}));

  context.clearSessionHistoryAndKeepCurrentSession(false);
  EXPECT_TRUE(context.sessionHistory().empty());
  // A fresh context loads the stored empty list and adds only its own entry, so a size of 1 shows
  // that the clear was written.
  EXPECT_TRUE(SessionContext().sessionHistory().size() == 1) << "the empty history was stored";
  context.setSessionId("next");
  EXPECT_EQ(sessionIds(context), (std::vector<std::optional<std::string>>{"next"}));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Cleared old sessions."));
}

// A recorded value that is not a history of the right entries starts an empty history.
TEST_F(ContextTest, StoredValuesThatAreNotHistoriesGiveEmptyOnes) {
  {
    // UserIdContext stores its history, giving a real archive whose root is a HistoryList of
    // user-id entries.
    UserIdContext other;  // stores a user-id history
    other.setUserId("alice");
  }
  const auto userIdHistory = *stored(kStoredUserIdKey);
  struct Case { const char* name; platform::plist::Value value; };
  const Case cases[] = {
      {"bytes that are no archive", platform::Data{1, 2, 3}},
      {"an archive of user-id entries", userIdHistory},
      {"a string", "text"},
  };
  // The three values fail at different steps of loading: the bytes do not unarchive, the user-id
  // entries fail the cast to session entries, and the string is not data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearLogged();
    platform::UserDefaults::standard().set(kStoredSessionKey, c.value);
    SessionContext context;
    // Only the fresh current entry remains once the stored value is refused.
    EXPECT_EQ(context.sessionHistory().size(), 1u);
    EXPECT_TRUE(loggedContaining(LogLevel::Error, "Unarchiving NSData failed"));
  }
}

// The crash service reads the history at the next launch: a set right before the process dies
// must already be in the file.
TEST_F(ContextTest, SessionSetJustBeforeTheProcessDiesIsOnDisk) {
  // A file-backed store lets the parent read what the child wrote after the child has gone.
  const auto file = dataRoot() / "defaults.json";
  platform::UserDefaults::setForTesting(platform::UserDefaults::createFileBacked(file));
  // The child leaves through _exit, so no destructor or exit handler runs after setSessionId; the
  // entry must already be in the file when that call returns.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SessionContext context;
    context.setSessionId("last-words");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_TRUE(platform::testing::waitForChild(child, &status)) << "the child hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A new store over the same file reads it again, so nothing carries over from the parent's own
  // store.
  platform::UserDefaults::setForTesting(platform::UserDefaults::createFileBacked(file));
  clock().advance(1s);
  SessionContext nextLaunch;
  // The child's "last-words" entry comes first, followed by this launch's id-less entry.
  EXPECT_EQ(sessionIds(nextLaunch), (std::vector<std::optional<std::string>>{"last-words", std::nullopt}));
}

// Writes a root under HistoryList's class name and entries key, with each entry wrapped by Renamed
// so that it is archived under another class name.
class LegacyHistory : public platform::archive::Archivable {
 public:
  std::vector<std::shared_ptr<Renamed>> entries;
  std::string className() const override { return HistoryList::kClassName; }
  void encode(platform::archive::Archiver& archiver) const override { archiver.encodeObjects(HistoryList::kEntriesKey, entries); }
};

TEST_F(ContextTest, HistoriesUnderLegacyClassNamesAreReadOnceAliased) {
  const auto at = now() - 1h;
  auto legacy = std::make_shared<LegacyHistory>();
  legacy->entries.push_back(std::make_shared<Renamed>("TLSessionHistoryInfo", std::make_shared<SessionHistoryInfo>(at, "old")));
  registerModelClasses();
  platform::UserDefaults::standard().set(kStoredSessionKey, *Utility::archiveKeyedData(legacy));
  // Before the aliases are added, the entry's class name is unknown, so the load fails and only
  // the fresh entry remains.
  EXPECT_EQ(SessionContext().sessionHistory().size(), 1u) << "unknown class names are refused";

  // Maps each old class name to its current one, so the same kind of archive now decodes.
  Utility::addMigrationClasses({{"TLSessionHistoryInfo", "TLMSessionHistoryInfo"},
                                {"TLUserIdHistoryInfo", "TLMUserIdHistoryInfo"},
                                {"TLDeviceHistoryInfo", "TLMDeviceHistoryInfo"}});
  platform::UserDefaults::standard().set(kStoredSessionKey, *Utility::archiveKeyedData(legacy));
  SessionContext context;
  EXPECT_EQ(sessionIds(context), (std::vector<std::optional<std::string>>{"old", std::nullopt}));
  // The timestamp written under the old name comes back unchanged.
  EXPECT_EQ(context.sessionHistory().front()->timestamp, at);
}

// ---- User id

std::vector<std::optional<std::string>> userIds(const UserIdContext& context) {
  std::vector<std::optional<std::string>> ids;
  for (const auto& entry : context.userIdHistory()) ids.push_back(entry->userId);
  return ids;
}

// Records "name=id" into a shared vector; onCall lets a test act on the context from inside the
// notification.
class RecordingObserver : public UserIdContextDelegate {
 public:
  explicit RecordingObserver(std::vector<std::string>* calls, std::string name) : calls_(calls), name_(std::move(name)) {}
  void userIdContextDidUpdateUserId(UserIdContext& context, const std::optional<std::string>& userId) override {
    calls_->push_back(name_ + "=" + userId.value_or("none"));
    // onCall runs while the context is still inside setUserId.
    if (onCall) onCall(context);
  }
  std::function<void(UserIdContext&)> onCall;

 private:
  std::vector<std::string>* calls_;
  std::string name_;
};

TEST_F(ContextTest, UserIdHistoryIsStoredAtCreationAndAcrossLaunches) {
  {
    UserIdContext firstLaunch;
    // Unlike SessionContext, the user-id context stores its history when it is constructed.
    EXPECT_TRUE(stored(kStoredUserIdKey).has_value());
    clock().advance(1s);
    firstLaunch.setUserId("alice");
  }
  const auto aliceAt = now();
  clock().advance(1h);
  UserIdContext nextLaunch;
  EXPECT_EQ(userIds(nextLaunch), (std::vector<std::optional<std::string>>{"alice", std::nullopt}));
  EXPECT_EQ(nextLaunch.userIdAt(aliceAt + 1s), "alice");
  // The newest earlier entry has no user id: the answer is none, not the older alice.
  EXPECT_EQ(nextLaunch.userIdAt(now() + 1s), std::nullopt);
  EXPECT_EQ(nextLaunch.userIdAt(aliceAt), std::nullopt);

  clock().advance(1s);
  nextLaunch.setUserId("bob");
  // Clearing keeps only the current "bob" entry.
  nextLaunch.clearUserIdHistory();
  EXPECT_EQ(userIds(nextLaunch), (std::vector<std::optional<std::string>>{"bob"}));
  // A new launch loads "bob" and appends its own id-less entry.
  EXPECT_EQ(userIds(UserIdContext()), (std::vector<std::optional<std::string>>{"bob", std::nullopt}));
}

TEST_F(ContextTest, UnchangedUserIdChangesNothingAndTellsNoOne) {
  UserIdContext context;
  std::vector<std::string> calls;
  auto observer = std::make_shared<RecordingObserver>(&calls, "o");
  context.addDelegate(observer);
  const auto before = stored(kStoredUserIdKey);
  const auto beforeTime = context.userIdHistory().back()->timestamp;
  clock().advance(1s);
  // None over none returns early: no restamp, no store and no notification.
  context.setUserId(std::nullopt);  // none over none
  EXPECT_EQ(stored(kStoredUserIdKey), before);
  EXPECT_EQ(context.userIdHistory().back()->timestamp, beforeTime);
  context.setUserId("alice");
  const auto afterAlice = stored(kStoredUserIdKey);
  clock().advance(1s);
  // The same id again stores nothing and notifies no one, so "o=alice" appears once.
  context.setUserId("alice");
  EXPECT_EQ(stored(kStoredUserIdKey), afterAlice);
  EXPECT_EQ(calls, (std::vector<std::string>{"o=alice"}));
}

TEST_F(ContextTest, ObserversAreToldInOrderAndReleasedOnesAreDropped) {
  UserIdContext context;
  std::vector<std::string> calls;
  auto first = std::make_shared<RecordingObserver>(&calls, "first");
  auto released = std::make_shared<RecordingObserver>(&calls, "released");
  auto removed = std::make_shared<RecordingObserver>(&calls, "removed");
  auto last = std::make_shared<RecordingObserver>(&calls, "last");
  // first is added twice; the duplicate is ignored, so it is told once per change.
  for (const auto& observer : {first, released, removed, last, first}) context.addDelegate(observer);
  context.removeDelegate(removed);
  // released loses its only owner, so its weak entry has expired by the first setUserId.
  released.reset();
  context.setUserId("alice");
  context.setUserId(std::nullopt);
  // Observers are told in the order they were added, minus the removed one and the released one.
  EXPECT_EQ(calls, (std::vector<std::string>{"first=alice", "last=alice", "first=none", "last=none"}));
}

// The observer is called outside the lock: another thread may use the context meanwhile, and so
// may the observer itself.
TEST_F(ContextTest, ConcurrentObserverCallingBackDoesNotDeadlock) {
  UserIdContext context;
  std::vector<std::string> calls;
  auto observer = std::make_shared<RecordingObserver>(&calls, "o");
  std::optional<std::string> seenFromOtherThread;
  // The read runs on another thread while this thread is still inside the callback; it would block
  // if the lock were still held.
  observer->onCall = [&](UserIdContext& ctx) {
    seenFromOtherThread = std::async(std::launch::async, [&] { return ctx.userId(); }).get();
    // Calling setUserId from inside the callback causes a nested notification, which records
    // "o=bob".
    if (ctx.userId() == "alice") ctx.setUserId("bob");
  };
  context.addDelegate(observer);
  context.setUserId("alice");
  EXPECT_EQ(calls, (std::vector<std::string>{"o=alice", "o=bob"}));
  // The nested "bob" callback runs after the first read and overwrites it with "bob"; it then sees
  // "bob" and does not set again.
  EXPECT_EQ(seenFromOtherThread, "bob");
  EXPECT_EQ(context.userId(), "bob");
}

// Repeats a character that takes four UTF-8 bytes and two UTF-16 units.
std::string emoji(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  return text;
}

TEST_F(ContextTest, PulseUserIdLengthCountsUtf16Units) {
  struct Case { std::optional<std::string> userId; bool valid; };
  const Case cases[] = {
      {std::nullopt, true},
      {emoji(128), true},        // 256 units, 512 bytes
      {emoji(128) + "a", false}, // 257 units
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
  };
  for (const Case& c : cases) {
    clearLogged();
    // The limit counts UTF-16 units, not bytes: 128 such characters are 512 bytes but 256 units,
    // and pass.
    EXPECT_EQ(UserIdContext::isUserIdValidForPulse(c.userId), c.valid) << c.userId.value_or("none").size();
    EXPECT_EQ(logged(LogLevel::Error, "userId is limited to 256 characters."), !c.valid);
  }
}

// No id passes. An id without a separator passes. Otherwise the prefix must be "c" and something
// must follow the separator. ":y" has an empty prefix.
TEST_F(ContextTest, EventCollectorUserIdRules) {
  struct Case { std::optional<std::string> userId; bool valid; const char* error; };
  const Case cases[] = {
      {std::nullopt, true, nullptr},
      {"c:x", true, nullptr},
      {"c:", false, "userId must not be empty."},
      {"x:y", false, "userId prefix must be 'c', 'x' is not supported."},
      {":y", false, "userId prefix must be 'c', '' is not supported."},
      {"plain", true, nullptr},
      {"", false, "userId must not be empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userId.value_or("none"));
    clearLogged();
    EXPECT_EQ(UserIdContext::isUserIdValidForEventCollector(c.userId), c.valid);
    if (c.error) EXPECT_TRUE(logged(LogLevel::Error, c.error));
    else EXPECT_TRUE(loggedLines().empty());
  }
}

// The prefix is added only when there is no separator; "d:bob" comes back as it is.
TEST(UserIdContextPrefix, PrefixedUserId) {
  struct Case { std::optional<std::string> userId; std::optional<std::string> prefixed; };
  const Case cases[] = {{"bob", "c:bob"}, {"d:bob", "d:bob"}, {"c:bob", "c:bob"}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(UserIdContext::prefixedUserIdFromUserId(c.userId), c.prefixed);
}

TEST_F(ContextTest, SharedInstancesAreResettable) {
  auto session = SessionContext::sharedInstance();
  EXPECT_EQ(session, SessionContext::sharedInstance());
  session->setSessionId("s");
  SessionContext::resetSharedInstance();
  EXPECT_NE(session, SessionContext::sharedInstance());
  // The new shared instance starts with no current id, even though "s" was stored.
  EXPECT_EQ(SessionContext::sharedInstance()->sessionId(), std::nullopt);
  auto users = UserIdContext::sharedInstance();
  EXPECT_EQ(users, UserIdContext::sharedInstance());
  UserIdContext::resetSharedInstance();
  EXPECT_NE(users, UserIdContext::sharedInstance());
}

}  // namespace
}  // namespace tlm
