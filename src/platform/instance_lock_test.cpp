#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/file_lock.h"
#include "platform/running_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What a person or another program may do at the lock file's name: remove it, move it away, put a
// new empty file there (a sync tool restoring the folder), or put something else there (a
// dot-file manager's symbolic link, a folder, a FIFO).
enum class AtName { removed, movedAway, newEmptyFile, symbolicLink, folder, fifo };

const char* describe(AtName what) {
  switch (what) {
    case AtName::removed:
      return "removed";
    case AtName::movedAway:
      return "moved away";
    case AtName::newEmptyFile:
      return "a new empty file";
    case AtName::symbolicLink:
      return "a symbolic link";
    case AtName::folder:
      return "a folder";
    case AtName::fifo:
      return "a FIFO";
  }
  return "";
}

// The file a dot-file manager's link at the name leads to.
fs::path linkTarget(const fs::path& root) { return root / "dotfiles" / "velto.lock"; }
constexpr const char* kTargetText = "the dot-file manager's own\n";

void put(AtName what, const fs::path& root) {
  const fs::path name = root / InstanceLock::kFileName;
  std::error_code ignored;
  if (what != AtName::movedAway) fs::remove(name, ignored);
  switch (what) {
    case AtName::removed:
      break;
    case AtName::movedAway:
      fs::rename(name, root / "tidied.lock");
      break;
    case AtName::newEmptyFile:
      std::ofstream(root / "restored");
      fs::rename(root / "restored", name);
      break;
    case AtName::symbolicLink:
      fs::create_directories(linkTarget(root).parent_path());
      std::ofstream(linkTarget(root)) << kTargetText;
      fs::create_symlink(linkTarget(root), name);
      break;
    case AtName::folder:
      fs::create_directory(name);
      break;
    case AtName::fifo:
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0) << std::strerror(errno);
      break;
  }
}

bool isAFile(AtName what) {
  return what == AtName::removed || what == AtName::movedAway || what == AtName::newEmptyFile;
}

// No name inside the data root takes the lock away: whatever is done at the lock file's name, before
// the holder took the lock or while it holds it, no second holder takes the data root, and what is
// not a file there is never followed, read or waited on, and is said.
TEST(InstanceLock, NoNameInTheDataRootTakesTheLockAway) {
  struct Case {
    AtName what;
    bool beforeTheHolder;
  };
  const Case cases[] = {
      {AtName::removed, false},      {AtName::movedAway, false}, {AtName::newEmptyFile, false},
      {AtName::symbolicLink, false}, {AtName::folder, false},    {AtName::fifo, false},
      {AtName::symbolicLink, true},  {AtName::folder, true},     {AtName::fifo, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(describe(c.what)) + (c.beforeTheHolder ? ", before the holder" : ", while it holds"));
    const testing::TempFolder root;
    if (c.beforeTheHolder) put(c.what, root.path());
    std::string error;
    auto lock = InstanceLock::take(root.path(), &error);
    ASSERT_NE(lock, nullptr) << error;
    // Said in a file at the name, or (where something else lies there) not at all.
    EXPECT_EQ(lock->announce("/run/velto.sock"), !c.beforeTheHolder);
    if (!c.beforeTheHolder) put(c.what, root.path());

    EXPECT_EQ(InstanceLock::take(root.path(), &error), nullptr) << "a second holder took the data root";
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(InstanceLock::isHeld(root.path()));
    bool forGood = false;
    const std::string why = InstanceLock::whyNothingCanBeSaid(root.path(), &forGood);
    if (isAFile(c.what)) {
      EXPECT_EQ(why, "");
    } else {
      // Read without waiting for a FIFO's other end, and not at all.
      EXPECT_FALSE(InstanceLock::holder(root.path()).has_value());
      EXPECT_EQ(why, "“" + (root.path() / InstanceLock::kFileName).string() + "” is " + describe(c.what) +
                         ", not a file");
      EXPECT_TRUE(forGood);
      std::string unsaid;
      EXPECT_FALSE(lock->announce("/run/velto.sock", &unsaid));
      EXPECT_EQ(unsaid, why);
      if (c.what == AtName::symbolicLink) EXPECT_EQ(testing::readText(linkTarget(root.path())), kTargetText);
    }
    // The lock goes with its holder.
    lock.reset();
    EXPECT_FALSE(InstanceLock::isHeld(root.path()));
    EXPECT_NE(InstanceLock::take(root.path()), nullptr);
  }
}

// A Velto before this version locks the lock file alone: while one holds it, the data root is held.
TEST(InstanceLock, AnEarlierVersionHoldingTheLockFileHoldsTheDataRoot) {
  const testing::TempFolder root;
  const fs::path name = root / InstanceLock::kFileName;
  const int earlier = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
  const std::string written = "4242\n/tmp/velto-earlier\n";
  ASSERT_EQ(::write(earlier, written.data(), written.size()), ssize_t(written.size()));
  std::string error;
  EXPECT_EQ(InstanceLock::take(root.path(), &error), nullptr);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(InstanceLock::isHeld(root.path()));
  // What it wrote, its two-line form, is read.
  const auto holder = InstanceLock::holder(root.path());
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->process, 4242);
  EXPECT_FALSE(holder->started.has_value());
  EXPECT_EQ(holder->socket, "/tmp/velto-earlier");
  ::close(earlier);
  EXPECT_NE(InstanceLock::take(root.path()), nullptr);
}

// The holder says who it is (its process id and when it started, so that an earlier run with the
// same id is told apart), that it has not said yet where it takes launches, where it takes them,
// or that it takes none and why; what else the file holds is no holder's.
TEST(InstanceLock, TheHolderSaysWhoItIsAndWhetherItTakesLaunches) {
  const testing::TempFolder root;
  auto lock = InstanceLock::take(root.path());
  ASSERT_NE(lock, nullptr);
  const auto said = [&] { return InstanceLock::holder(root.path()); };
  ASSERT_TRUE(said().has_value());
  EXPECT_EQ(said()->process, ::getpid());
  EXPECT_EQ(said()->started, thisRun().started);
  EXPECT_EQ(said()->socket, "");
  EXPECT_EQ(said()->refusal, "");
  EXPECT_FALSE(said()->hasEnded());
  ASSERT_TRUE(lock->announce("/run/user/1000/velto-1000-0123456789abcdef"));
  EXPECT_EQ(said()->socket, "/run/user/1000/velto-1000-0123456789abcdef");
  ASSERT_TRUE(lock->refuse("only writes a screenshot"));
  EXPECT_EQ(said()->socket, "");
  EXPECT_EQ(said()->refusal, "only writes a screenshot");
  EXPECT_EQ(said()->process, ::getpid());
  // An earlier run with this process's id has ended.
  EXPECT_TRUE((InstanceLock::Holder{::getpid(), thisRun().started + 1, {}, {}}.hasEnded()));
  lock.reset();

  struct Case {
    const char* text;
    bool read;
    pid_t process;
    std::optional<std::uint64_t> started;
    const char* socket;
    const char* refusal;
  };
  const Case cases[] = {
      {"123\n/tmp/velto-1000-x\n", true, 123, std::nullopt, "/tmp/velto-1000-x", ""},
      {"123 456\n", true, 123, 456, "", ""},
      {"123 456\n/tmp/velto-1000-x\n", true, 123, 456, "/tmp/velto-1000-x", ""},
      {"123 456\n\ncould not listen for other launches\n", true, 123, 456, "", "could not listen for other launches"},
      {"", false}, {"123", false}, {"123\n/tmp/s", false}, {"x\n/tmp/s\n", false}, {"123 x\n/tmp/s\n", false},
      {"0\n/tmp/s\n", false}, {"-5\n/tmp/s\n", false}, {"123\n/tmp/s\nmore\n", false}, {"123 456\n\n", false},
      {"123\n\n\n", false}, {"123 456\n\nwhy\nmore\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    root.write(InstanceLock::kFileName, c.text);
    const auto holder = InstanceLock::holder(root.path());
    ASSERT_EQ(holder.has_value(), c.read);
    if (!c.read) continue;
    EXPECT_EQ(holder->process, c.process);
    EXPECT_EQ(holder->started, c.started);
    EXPECT_EQ(holder->socket, c.socket);
    EXPECT_EQ(holder->refusal, c.refusal);
  }
}

// What the holder says goes back into the file at the name when that file is taken away or
// replaced while it runs, so that a launch from another temporary folder still finds it.
TEST(InstanceLock, WhatTheHolderSaysComesBackWhenItsFileIsTakenAway) {
  const testing::TempFolder root;
  auto lock = InstanceLock::take(root.path());
  ASSERT_NE(lock, nullptr);
  const std::string socket = "/run/velto.sock";
  ASSERT_TRUE(lock->announce(socket));
  const auto saysIt = [&] {
    const auto holder = InstanceLock::holder(root.path());
    return holder && holder->process == ::getpid() && holder->socket == socket;
  };
  for (const AtName what : {AtName::removed, AtName::movedAway, AtName::newEmptyFile, AtName::fifo}) {
    SCOPED_TRACE(describe(what));
    put(what, root.path());
    if (what == AtName::fifo) {
      // Nothing is said in a FIFO; once it is gone, the holder's file comes back.
      EXPECT_FALSE(InstanceLock::holder(root.path()).has_value());
      fs::remove(root / InstanceLock::kFileName);
    }
    EXPECT_TRUE(testing::waitUntil(saysIt)) << testing::readText(root / InstanceLock::kFileName);
    EXPECT_EQ(InstanceLock::take(root.path()), nullptr);
  }
  // An earlier run's words written over it (a folder restored from a copy).
  root.write(InstanceLock::kFileName, "4242\n/tmp/velto-earlier\n");
  EXPECT_TRUE(testing::waitUntil(saysIt)) << testing::readText(root / InstanceLock::kFileName);
}

// A holder whose lock file it may not write holds the data root all the same; what keeps it from
// saying anything there is said.
TEST(InstanceLock, ALockFileItMayNotWriteIsSaid) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every file, read-only ones too";
  const testing::TempFolder root;
  const fs::path name = root.write(InstanceLock::kFileName, "4242\n/tmp/velto-earlier\n");
  fs::permissions(name, fs::perms::owner_read);
  auto lock = InstanceLock::take(root.path());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(InstanceLock::take(root.path()), nullptr);
  std::string why;
  EXPECT_FALSE(lock->announce("/run/velto.sock", &why));
  EXPECT_EQ(why, "Velto may not write “" + name.string() + "”");
  bool forGood = true;
  EXPECT_EQ(InstanceLock::whyNothingCanBeSaid(root.path(), &forGood), why);
  EXPECT_FALSE(forGood);
}

// The one open-and-lock refuses whatever is not of the kind asked for, without following it or
// waiting on it, and says what it is.
TEST(FileLock, RefusesWhatIsNotOfItsKind) {
  const testing::TempFolder root;
  const fs::path file = root.write("file", "x");
  const fs::path link = root / "link";
  fs::create_symlink(file, link);
  const fs::path folder = root / "folder";
  fs::create_directory(folder);
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = root / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    fs::path path;
    bool folder;
    mode_t refusedKind;
    const char* kind;
  };
  const Case cases[] = {
      {file, false, 0, "a file"},          {link, false, S_IFLNK, "a symbolic link"},
      {folder, false, S_IFDIR, "a folder"}, {fifo, false, S_IFIFO, "a FIFO"},
      {socketPath, false, S_IFSOCK, "a socket"}, {folder, true, 0, "a folder"},
      {file, true, S_IFREG, "a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.folder ? " as a folder" : " as a file"));
    FileLockOptions options;
    options.folder = c.folder;
    options.create = !c.folder;
    const FileLock taken = lockFile(c.path.c_str(), options);
    EXPECT_EQ(taken.refusedKind, c.refusedKind);
    EXPECT_EQ(taken.fd >= 0, c.refusedKind == 0) << std::strerror(taken.error);
    if (c.refusedKind != 0) EXPECT_STREQ(itemKindText(c.refusedKind), c.kind);
    if (taken.fd >= 0) ::close(taken.fd);
  }
  ::close(listener);
  EXPECT_EQ(testing::readText(file), "x");
}

}  // namespace
}  // namespace platform
