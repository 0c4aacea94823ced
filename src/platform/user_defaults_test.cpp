#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

using plist::Value;

// The file layer's hook at the moment a write takes its file's name, for the object's life.
class BeforePlacing {
 public:
  explicit BeforePlacing(std::function<void(const std::filesystem::path&)> hook) {
    FileManager::setBeforePlacingForTesting(std::move(hook));
  }
  ~BeforePlacing() { FileManager::setBeforePlacingForTesting(nullptr); }
  BeforePlacing(const BeforePlacing&) = delete;
  BeforePlacing& operator=(const BeforePlacing&) = delete;
};

class UserDefaultsTest : public testing::PlatformFixture {
 protected:
  std::filesystem::path file() const { return dataRoot() / "Library" / "Preferences" / "defaults.json"; }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(UserDefaultsTest, CoercionTable) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value value;
    bool boolean;
    std::int64_t integer;
    double real;
    std::optional<std::string> string;
  };
  const Case cases[] = {
      {true, true, 1, 1.0, "1"},
      {false, false, 0, 0.0, "0"},
      {0, false, 0, 0.0, "0"},
      {-3, true, -3, -3.0, "-3"},
      {2.75, true, 2, 2.75, "2.75"},
      {-2.75, true, -2, -2.75, "-2.75"},
      {0.0, false, 0, 0.0, "0"},
      {1e30, true, kMax, 1e30, "1e+30"},
      {-1e30, true, kMin, -1e30, "-1e+30"},
      {"YES", true, 0, 0.0, "YES"},
      {"yes", true, 0, 0.0, "yes"},
      {"true", true, 0, 0.0, "true"},
      {"T", true, 0, 0.0, "T"},
      {"1", true, 1, 1.0, "1"},
      {"  0042", true, 42, 42.0, "  0042"},
      {"-17", true, -17, -17.0, "-17"},
      {"12.9", true, 12, 12.9, "12.9"},
      {"0", false, 0, 0.0, "0"},
      {"000", false, 0, 0.0, "000"},
      {"NO", false, 0, 0.0, "NO"},
      {"false", false, 0, 0.0, "false"},
      {"", false, 0, 0.0, ""},
      {"abc", false, 0, 0.0, "abc"},
      {"99999999999999999999", true, kMax, 1e20, "99999999999999999999"},
      {"-99999999999999999999", true, kMin, -1e20, "-99999999999999999999"},
      {Data{1, 2}, false, 0, 0.0, std::nullopt},
      {plist::Date{5}, false, 0, 0.0, std::nullopt},
      {plist::Array{Value(1)}, false, 0, 0.0, std::nullopt},
  };
  auto& defaults = UserDefaults::standard();
  for (const Case& c : cases) {
    defaults.set("k", c.value);
    const std::string label = defaults::stringFrom(c.value).value_or("(not text)");
    EXPECT_EQ(defaults.boolean("k"), c.boolean) << label;
    EXPECT_EQ(defaults.integer("k"), c.integer) << label;
    EXPECT_DOUBLE_EQ(defaults.real("k"), c.real) << label;
    EXPECT_EQ(defaults.string("k"), c.string) << label;
  }
  // NaN reads as false and 0 rather than as whatever the hardware makes of it.
  defaults.set("k", nan);
  EXPECT_FALSE(defaults.boolean("k"));
  EXPECT_EQ(defaults.integer("k"), 0);
}

TEST_F(UserDefaultsTest, PresenceIsToldApartFromValue) {
  auto& defaults = UserDefaults::standard();
  defaults.set("on", true);
  defaults.set("off", false);
  struct Case {
    const char* key;
    bool present;
    bool value;
  };
  for (const Case& c : {Case{"absent", false, false}, Case{"on", true, true}, Case{"off", true, false}}) {
    EXPECT_EQ(defaults.object(c.key).has_value(), c.present) << c.key;
    EXPECT_EQ(defaults.boolean(c.key), c.value) << c.key;
  }
  EXPECT_EQ(defaults.object("off"), Value(false));
  defaults.remove("on");
  EXPECT_FALSE(defaults.object("on"));
  EXPECT_EQ(defaults.allKeys(), (std::vector<std::string>{"off"}));
}

TEST_F(UserDefaultsTest, DataDateArrayAndDictionaryReadOnlyFromTheirOwnType) {
  auto& defaults = UserDefaults::standard();
  const Data color{255, 0, 0, 255};
  defaults.set("lastColor", color);
  defaults.set("when", plist::Date{1000.5});
  defaults.set("list", plist::Array{Value(1), Value("two")});
  plist::Dict dict;
  dict.set("a", 1);
  defaults.set("dict", dict);
  defaults.set("text", "AAECAw==");

  EXPECT_EQ(defaults.data("lastColor"), color);
  EXPECT_EQ(defaults.data("text"), std::nullopt) << "base64 text is not data";
  ASSERT_TRUE(defaults.date("when"));
  EXPECT_DOUBLE_EQ(secondsSince1970(*defaults.date("when")), 1000.5);
  defaults.set("wallTime", wallTimeFromSecondsSince1970(86400.0));
  EXPECT_EQ(defaults.object("wallTime"), Value(plist::Date{86400.0}));
  EXPECT_EQ(defaults.date("lastColor"), std::nullopt);
  EXPECT_EQ(defaults.array("list")->size(), 2u);
  EXPECT_EQ(defaults.array("dict"), std::nullopt);
  EXPECT_EQ(defaults.dict("dict"), dict);
  EXPECT_EQ(defaults.dict("list"), std::nullopt);
}

TEST_F(UserDefaultsTest, EveryValueTypeSurvivesTheFile) {
  plist::Dict nested;
  nested.set("$type", "looks like a tag");  // a real key of the user's, not a tag
  nested.set("value", Data{0, 1, 2});
  nested.set("deep", plist::Array{Value(plist::Dict{}), Value(plist::Array{})});
  const std::vector<std::pair<std::string, Value>> values = {
      {"z-first", true},  // insertion order, not sorted order
      {"int", std::int64_t{-9007199254740993}},
      {"intMax", std::numeric_limits<std::int64_t>::max()},
      {"one", 1},
      {"oneReal", 1.0},
      {"negativeZero", -0.0},
      {"tiny", 5e-324},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"text", "Grüße \"quoted\" \n \u2603"},
      {"empty", ""},
      {"bytes", Data{0, 255, 128, 10}},
      {"noBytes", Data{}},
      {"date", plist::Date{-12.25}},
      {"dict", nested},
  };
  {
    auto store = UserDefaults::createFileBacked(file());
    for (const auto& [key, value] : values) store->set(key, value);
  }
  auto reopened = UserDefaults::createFileBacked(file());
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) {
    keys.push_back(key);
    EXPECT_EQ(reopened->object(key), value) << key;
  }
  EXPECT_EQ(reopened->allKeys(), keys);

  // Integers and reals stay apart in the file itself, and data is base64.
  const auto json = nlohmann::json::parse(read(file()));
  EXPECT_TRUE(json["one"].is_number_integer());
  EXPECT_EQ(json["oneReal"], (nlohmann::json{{"$type", "real"}, {"value", 1.0}}));
  EXPECT_EQ(json["bytes"], (nlohmann::json{{"$type", "data"}, {"value", "AP+ACg=="}}));
}

TEST_F(UserDefaultsTest, StandardStoreIsTheFileUnderTheDataRoot) {
  UserDefaults::resetForTesting();
  EXPECT_EQ(UserDefaults::standardFilePath(), file());
  UserDefaults::standard().set("doneFirstLaunch", true);
  EXPECT_EQ(UserDefaults::standard().file(), file());
  EXPECT_NE(read(file()).find("\"doneFirstLaunch\": true"), std::string::npos);
  // A later store of the same file sees the value.
  UserDefaults::resetForTesting();
  EXPECT_TRUE(UserDefaults::standard().boolean("doneFirstLaunch"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersThenReopen) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 40;
  {
    auto store = UserDefaults::createFileBacked(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kKeysPerThread; ++i) {
          store->set("t" + std::to_string(t) + "." + std::to_string(i), t * 1000 + i);
          store->set("shared", t);
          (void)store->integer("shared");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(store->synchronize().ok());
  }
  auto reopened = UserDefaults::createFileBacked(file());
  EXPECT_EQ(reopened->allKeys().size(), std::size_t{kThreads * kKeysPerThread + 1});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      EXPECT_EQ(reopened->integer("t" + std::to_string(t) + "." + std::to_string(i)), t * 1000 + i);
    }
  }
  EXPECT_TRUE(reopened->object("shared"));
}

TEST_F(UserDefaultsTest, ChildExitingRightAfterSetLeavesTheValueOnDisk) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = UserDefaults::createFileBacked(file());
    store->set("cloudUser", Data{7, 7, 7});
    ::_exit(0);  // no destructors, no flushing: only what `set` already wrote survives
  }
  int status = 0;
  ASSERT_TRUE(platform::testing::waitForChild(child, &status)) << "the child hung";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(UserDefaults::createFileBacked(file())->data("cloudUser"), (Data{7, 7, 7}));
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
  const std::string cases[] = {
      "{\"a\": 1",                                          // cut short
      "[1, 2]",                                             // not an object
      "{\"a\": {\"$type\": \"data\", \"value\": \"!!\"}}",  // bad base64
      "{\"a\": {\"$type\": \"moon\", \"value\": 1}}",       // unknown tag
      "{\"a\": 18446744073709551615}",                      // beyond a 64-bit integer
      "{\"a\": null}",
      std::string("\x89PNG\r\n\x1a\n\0\0", 10),
      std::string(100000, '['),
      "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}",  // deeper than any setting
  };
  int round = 0;
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(++round);
    std::filesystem::remove_all(dataRoot() / "Library");
    write(file(), bytes);
    log::Capture capture;
    auto store = UserDefaults::createFileBacked(file());
    EXPECT_TRUE(store->allKeys().empty());
    const auto aside = std::filesystem::path(file().string() + ".corrupt-1");
    EXPECT_EQ(read(aside), bytes);
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_EQ(capture.texts(log::Stream::system).size(), 1u);
    store->set("fresh", 1);
    EXPECT_EQ(UserDefaults::createFileBacked(file())->integer("fresh"), 1);
  }
  // A second damaged file does not overwrite the first one moved aside.
  write(file(), "garbage");
  log::Capture quiet;
  (void)UserDefaults::createFileBacked(file());
  EXPECT_EQ(read(file().string() + ".corrupt-2"), "garbage");
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndKeptInMemory) {
  write(dataRoot() / "blocker", "a file where a folder should be");
  auto store = UserDefaults::createFileBacked(dataRoot() / "blocker" / "defaults.json");
  log::Capture capture;
  store->set("k", 5);
  EXPECT_EQ(store->integer("k"), 5);
  const auto texts = capture.texts(log::Stream::system);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Could not save user defaults: ", 0), 0u) << texts[0];
  const Result<void> synced = store->synchronize();
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().domain, kUserDefaultsErrorDomain);
}

// A write of the file that does not answer (a stuck network disk) holds a change no longer than
// the store's limit on the platform clock, and later changes not at all while it hangs: the values
// are there at once, and the newest of them land once the disk answers. So quitting, which writes
// the window's frame on the main thread, goes on to the documents.
TEST_F(UserDefaultsTest, AWriteThatDoesNotAnswerHoldsAChangeNoLongerThanTheLimit) {
  auto store = UserDefaults::createFileBacked(file());
  store->set("before", 1);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable answered;
  bool holding = true;  // guarded by mutex
  std::atomic<int> held = 0;
  // The disk stops answering as the first write is about to take the file's name: the limit passes
  // on the platform clock while it hangs there, until the test lets it go.
  BeforePlacing hook([&](const std::filesystem::path& wanted) {
    if (wanted != file()) return;
    if (std::this_thread::get_id() == caller) {
      ADD_FAILURE() << "the thread that made the change writes the file itself";
      return;
    }
    if (held++ > 0) return;
    clock().advance(UserDefaults::kWriteWaitLimit);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(answered.wait_for(lock, testing::kRealTimeLimit, [&] { return !holding; }));
  });
  log::Capture capture;
  store->set("frame", 2);
  EXPECT_EQ(store->integer("frame"), 2);
  EXPECT_EQ(read(file()).find("frame"), std::string::npos) << "the write hangs, yet the file holds the change";
  // The disk is known not to answer: no wait at all, not even for the clock.
  store->set("later", 3);
  EXPECT_EQ(store->integer("later"), 3);
  const Result<void> synced = store->synchronize();
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().domain, kUserDefaultsErrorDomain);
  const auto lines = capture.texts(log::Stream::system);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Stopped waiting for the user defaults to be written to " + file().string(), 0), 0u)
      << lines[0];
  // A quit now ends the process with the write still hanging: said as not written, no promise.
  EXPECT_EQ(lines[0].find("written once it does"), std::string::npos) << lines[0];
  EXPECT_EQ(store->unwrittenAtQuit(), "The latest changes of the user defaults are not written to " +
                                          file().string() + ": the disk did not answer before Velto quit.");
  {
    std::lock_guard lock(mutex);
    holding = false;
  }
  answered.notify_all();
  ASSERT_TRUE(testing::waitUntil([&] { return read(file()).find("later") != std::string::npos; }));
  store->waitForWritesForTesting();
  EXPECT_EQ(store->unwrittenAtQuit(), std::nullopt);
  // The disk answers again: a change waits for its own write once more.
  store->set("after", 4);
  auto reopened = UserDefaults::createFileBacked(file());
  for (const auto& [key, value] : {std::pair{"before", 1}, {"frame", 2}, {"later", 3}, {"after", 4}}) {
    EXPECT_EQ(reopened->integer(key), value) << key;
  }
}

// A change whose thread stops between the snapshot of the values it takes and its hand-over to the
// writer, while another thread changes them and that change is written, never lands over the newer
// values: the file, and so the next launch, keeps both changes.
TEST_F(UserDefaultsTest, AnOlderSnapshotNeverLandsAfterANewerOne) {
  auto store = UserDefaults::createFileBacked(file());
  std::promise<void> reached;
  std::promise<void> letGo;
  std::shared_future<void> mayGo = letGo.get_future().share();
  std::atomic<bool> first{true};
  store->setBeforeHandOverForTesting([&](std::uint64_t) {
    if (!first.exchange(false)) return;
    reached.set_value();
    EXPECT_EQ(mayGo.wait_for(testing::kRealTimeLimit), std::future_status::ready);
  });
  std::thread older([&] { store->set("older", 1); });
  ASSERT_EQ(reached.get_future().wait_for(testing::kRealTimeLimit), std::future_status::ready);
  // Taken and written after the older snapshot was taken, before it is handed over.
  store->set("newer", 2);
  letGo.set_value();
  older.join();
  store->setBeforeHandOverForTesting(nullptr);
  store->waitForWritesForTesting();
  auto reopened = UserDefaults::createFileBacked(file());
  EXPECT_EQ(reopened->integer("older"), 1);
  EXPECT_EQ(reopened->integer("newer"), 2) << read(file());
  EXPECT_TRUE(store->synchronize().ok());
}

// The file is written through a hidden temporary of the file layer's, marked as this process's; the
// next launch removes what ended runs left beside it (a write killed halfway, or one quitting
// stopped waiting for) under that mark, and nothing else: not the names of the store's temporaries
// from before the mark, which nothing proves the program's.
TEST_F(UserDefaultsTest, TheNextLaunchRemovesOnlyTheTemporariesEarlierRunsLeftBesideTheFile) {
  UserDefaults::resetForTesting();
  const std::filesystem::path folder = file().parent_path();
  std::vector<std::string> seen;
  {
    BeforePlacing hook([&](const std::filesystem::path& wanted) {
      if (wanted != file()) return;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path() != file()) seen.push_back(entry.path().filename().string());
      }
    });
    UserDefaults::standard().set("written", true);
  }
  ASSERT_EQ(seen.size(), 1u);
  const auto temporary = readTemporaryName(seen[0]);
  ASSERT_TRUE(temporary) << seen[0];
  EXPECT_EQ(temporary->kind, TemporaryKind::written);
  EXPECT_EQ(temporary->process, ::getpid());
  EXPECT_EQ(temporary->file, "defaults.json");

  const pid_t other = ::getpid() == 1 ? 2 : 1;
  // An older build's with this process's id is an earlier run's (this run makes none).
  const std::vector<std::string> left{".defaults.json.velto-" + std::to_string(other) + "-d4E5f6",
                                      ".defaults.json.velto-" + std::to_string(::getpid()) + "-p1Q2r3"};
  // This run's own, and what has no mark: the store's temporaries from before it among them.
  const std::vector<std::string> kept{".defaults.json" + temporaryMark(thisRun()) + "g7H8i9",
                                      "defaults.json.a1B2c3", "defaults.json.corrupt-1", "defaults.json.a1B2c",
                                      "notes.txt"};
  for (const auto& name : left) write(folder / name, "{}");
  for (const auto& name : kept) write(folder / name, "{}");
  // Of the pattern, but no file a write leaves.
  const std::string otherMark = ".velto-" + std::to_string(other) + "-";
  std::filesystem::create_directory(folder / (".defaults.json" + otherMark + "j0K1l2"));
  std::filesystem::create_symlink(folder / "notes.txt", folder / (".defaults.json" + otherMark + "m3N4o5"));
  std::vector<std::filesystem::path> expected;
  for (const auto& name : left) expected.push_back(folder / name);
  std::sort(expected.begin(), expected.end());
  auto removed = UserDefaults::removeLeftTemporaries();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expected);
  for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / (".defaults.json" + otherMark + "j0K1l2")));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / (".defaults.json" + otherMark + "m3N4o5")));
  EXPECT_TRUE(UserDefaults::createFileBacked(file())->boolean("written"));
}

TEST_F(UserDefaultsTest, OneChangeNotificationPerSetAndRemoveOnTheWritersThread) {
  auto& defaults = UserDefaults::standard();
  int posts = 0;
  std::thread::id postedOn;
  ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      kUserDefaultsDidChangeNotification, &defaults, [&](const Notification&) {
        ++posts;
        postedOn = std::this_thread::get_id();
      });
  defaults.set("a", 1);
  defaults.set("a", 1);
  defaults.set("b", "x");
  EXPECT_EQ(posts, 3);
  defaults.remove("a");
  EXPECT_EQ(posts, 4);
  std::thread writer([&] { defaults.set("c", 2.5); });
  const auto writerId = writer.get_id();
  writer.join();
  EXPECT_EQ(posts, 5);
  EXPECT_EQ(postedOn, writerId);
}

TEST_F(UserDefaultsTest, ObserveFiresOnlyOnRealChange) {
  auto store = UserDefaults::createFileBacked(file());
  std::vector<std::optional<Value>> seen;
  ObserverToken token =
      store->observe("PencilBlend", [&](const std::optional<Value>& now) { seen.push_back(now); });
  store->set("PencilBlend", true);
  store->set("PencilBlend", true);  // same value: silent
  store->set("Other", true);        // another key: silent
  store->set("PencilBlend", 1);     // same truth, other type: a change
  store->remove("PencilBlend");
  store->remove("PencilBlend");  // already gone: silent
  EXPECT_EQ(seen, (std::vector<std::optional<Value>>{Value(true), Value(1), std::nullopt}));
  token.remove();
  store->set("PencilBlend", false);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(UserDefaultsJson, UntaggedFractionReadsAsRealAndTagsNeedTheirExactShape) {
  auto values = defaults::decodeJson(R"({"a": 1.5, "b": {"$type": "real", "value": "inf"}})");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values->find("a"), Value(1.5));
  EXPECT_EQ(*values->find("b"), Value(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(defaults::decodeJson(R"({"a": {"$type": "real", "value": 1, "extra": 2}})"));
  EXPECT_FALSE(defaults::decodeJson(R"({"a": {"$type": "real", "value": "1.5"}})"));
  EXPECT_FALSE(defaults::decodeJson(R"({"a": {"$type": 3, "value": 1}})"));
}

}  // namespace
}  // namespace platform
