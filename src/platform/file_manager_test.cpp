#include "platform/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/look_hook.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

// The calls of a file system whose rename takes no flags and which makes no hard links (FAT, some
// network and FUSE disks).
FileSystemCalls withoutRenameFlagsOrLinks() {
  auto calls = FileSystemCalls::system();
  calls.renameNoReplace = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  calls.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  return calls;
}

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;

// The process's umask (set again at once: umask(2) only tells by setting one).
mode_t currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(FileManager, ListingIsShallowSortedByBytesAndSkipsHiddenOnRequest) {
  TempFolder folder;
  for (const char* name : {"c.png", "b.vla", "A.VLI", ".hidden", "sub/inner.vli"}) folder.write(name, "x");
  struct Case { bool skipHidden; std::vector<std::string> expected; };
  for (const Case& c : {Case{true, {"A.VLI", "b.vla", "c.png", "sub"}},
                        Case{false, {".hidden", "A.VLI", "b.vla", "c.png", "sub"}}}) {
    auto listed = FileManager::defaultManager().contentsOfDirectory(folder.path(), c.skipHidden);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), c.expected);
    EXPECT_EQ(listed->front().parent_path(), folder.path());
  }
  auto missing = FileManager::defaultManager().contentsOfDirectory(folder / "none", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, kFileErrorDomain);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FileManager, CopyAndMoveRefuseAnExistingTargetAndLeaveBothIntact) {
  TempFolder folder;
  const auto source = folder.write("source.vli", "source");
  const auto target = folder.write("target.vli", "target");
  auto& files = FileManager::defaultManager();
  for (auto result : {files.copyItem(source, target), files.moveItem(source, target)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EEXIST);
    EXPECT_EQ(readText(source), "source");
    EXPECT_EQ(readText(target), "target");
  }
}

TEST(FileManager, CopyCopiesFoldersAndMoveRenames) {
  TempFolder folder;
  folder.write("tree/a.txt", "a");
  folder.write("tree/deep/b.txt", "b");
  auto& files = FileManager::defaultManager();
  ASSERT_TRUE(files.copyItem(folder / "tree", folder / "copy"));
  EXPECT_EQ(readText(folder / "copy/deep/b.txt"), "b");
  EXPECT_EQ(readText(folder / "tree/a.txt"), "a");

  ASSERT_TRUE(files.moveItem(folder / "copy", folder / "moved"));
  EXPECT_FALSE(fs::exists(folder / "copy"));
  EXPECT_EQ(readText(folder / "moved/a.txt"), "a");

  ASSERT_TRUE(files.removeItem(folder / "moved"));
  EXPECT_FALSE(fs::exists(folder / "moved"));
  auto again = files.removeItem(folder / "moved");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ENOENT);
}

TEST(FileManager, MoveAcrossFileSystemsCopiesThenRemoves) {
  TempFolder folder;
  folder.write("doc/a.txt", "a");
  folder.write("taken.txt", "taken");
  auto calls = FileSystemCalls::system();
  int renames = 0;
  calls.renameNoReplace = [&](const char*, const char*) {
    ++renames;
    errno = EXDEV;
    return -1;
  };
  FileManager files(calls);
  ASSERT_TRUE(files.moveItem(folder / "doc", folder / "elsewhere"));
  EXPECT_EQ(renames, 1);
  EXPECT_FALSE(fs::exists(folder / "doc"));
  EXPECT_EQ(readText(folder / "elsewhere/a.txt"), "a");

  // The copy path refuses an existing target just as the rename does.
  auto refused = files.moveItem(folder / "elsewhere", folder / "taken.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(readText(folder / "elsewhere/a.txt"), "a");
  EXPECT_EQ(readText(folder / "taken.txt"), "taken");
}

TEST(FileManager, AtomicWriteReplacesWholeFileOrNothing) {
  TempFolder folder;
  const auto path = folder.write("defaults.plist", "old content");
  ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, Data{'n', 'e', 'w'}));
  EXPECT_EQ(readText(path), "new");

  // A disk that fills up after 10 bytes: the old file stays, no temporary file is left behind.
  auto calls = FileSystemCalls::system();
  std::size_t written = 0;
  calls.write = [&](int fd, const void* bytes, std::size_t size) -> ssize_t {
    if (written >= 10) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min<std::size_t>(size, 10 - written);
    written += n;
    return ::write(fd, bytes, n);
  };
  auto failed = FileManager(calls).writeAtomically(path, Data(100, 'x'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOSPC);
  EXPECT_EQ(readText(path), "new");
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder.path(), false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), std::vector<std::string>{"defaults.plist"});

  // A new file gets ordinary permissions, not the temporary file's owner-only ones.
  const auto fresh = folder / "fresh";
  ASSERT_TRUE(FileManager::defaultManager().writeAtomically(fresh, Data{1}));
  struct stat info;
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~currentUmask());
}

// A replace that keeps what it replaced: the new file goes in with one swap, and what was at the
// path at that moment (also a file another program put there while the new one was written)
// stays beside it under a hidden name, until swapped back or removed. Nothing there: no previous
// item. A file system that cannot swap: replaced as an atomic write replaces, unless the file
// changed while the new one was written: that is moved aside first, under the same hidden name.
TEST(FileManager, AReplaceKeepsWhatWasThereAtTheSwap) {
  struct Case {
    const char* name;
    const char* before;      // at the path before the write; none: nothing
    const char* meanwhile;   // written there while the new file is written; none: nothing
    bool canSwap;
    const char* previous;    // what the swap left beside; none: nothing
  };
  for (const Case& c : {Case{"a file there", "old", nullptr, true, "old"},
                        Case{"written meanwhile", "old", "theirs", true, "theirs"},
                        Case{"nothing there", nullptr, nullptr, true, nullptr},
                        Case{"made meanwhile", nullptr, "theirs", true, "theirs"},
                        Case{"no swapping", "old", nullptr, false, nullptr},
                        Case{"no swapping, written meanwhile", "old", "theirs", false, "theirs"},
                        Case{"no swapping, made meanwhile", nullptr, "theirs", false, "theirs"}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder / "Doc.vli";
    if (c.before) folder.write("Doc.vli", c.before);
    auto calls = FileSystemCalls::system();
    bool wroteMeanwhile = false;
    calls.write = [&, write = calls.write](int fd, const void* bytes, std::size_t size) {
      if (c.meanwhile && !wroteMeanwhile) {
        wroteMeanwhile = true;
        folder.write("Doc.vli", c.meanwhile);
      }
      return write(fd, bytes, size);
    };
    if (!c.canSwap) {
      calls.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
    }
    const FileManager files(calls);
    auto replaced = files.replaceKeepingPrevious(path, Data{'n', 'e', 'w'});
    ASSERT_TRUE(replaced) << replaced.error().description;
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(replaced->written, FileManager::stampOf(path));
    ASSERT_EQ(replaced->previous.has_value(), c.previous != nullptr);
    auto listed = files.contentsOfDirectory(folder.path(), false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), c.previous ? 2u : 1u);
    if (!c.previous) continue;
    EXPECT_EQ(readText(*replaced->previous), c.previous);
    EXPECT_EQ(replaced->previous->parent_path(), folder.path());
    EXPECT_EQ(replaced->previous->filename().string().rfind(".Doc.vli.", 0), 0u);
    if (!c.canSwap) continue;
    // Swapped back: theirs at the path again.
    ASSERT_TRUE(files.exchangeItems(*replaced->previous, path));
    EXPECT_EQ(readText(path), c.previous);
    EXPECT_EQ(readText(*replaced->previous), "new");
  }
}

// A caller whose readers must never see an empty item (the key store) refuses the empty stand-in:
// where neither a flagged rename nor a second name works, the rename fails and leaves nothing.
TEST(FileManager, ARenameThatRefusesAnEmptyItemMeanwhileFailsWhereOnlyThatWouldWork) {
  TempFolder folder;
  folder.write("value", "secret");
  auto calls = withoutRenameFlagsOrLinks();
  const FileManager files(calls);
  const fs::path from = folder / "value", to = folder / "item";
  EXPECT_EQ(files.renameWithoutReplacing(from.c_str(), to.c_str(), FileManager::EmptyMeanwhile::refused), -1);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(readText(from), "secret");
  EXPECT_EQ(files.renameWithoutReplacing(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(readText(to), "secret");
}

// Network and stacked file systems take no flags on a rename (EINVAL): a save, a new file and a
// move there go in all the same, and still never replace an item another program put at the name
// while it was taken, also where the file system has no second names for a file.
TEST(FileManager, WhereRenameTakesNoFlagsNothingIsReplacedAllTheSame) {
  struct Case {
    const char* name;
    int linkError;       // 0: second names work
    const char* atLink;  // written at the path as the name is taken; none: nothing
  };
  for (const Case& c : {Case{"nothing there", 0, nullptr}, Case{"made as the name is taken", 0, "theirs"},
                        Case{"no second names", EPERM, nullptr},
                        Case{"no second names, made as the name is taken", EPERM, "theirs"}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder / "Doc.vli";
    auto calls = FileSystemCalls::system();
    calls.renameNoReplace = [](const char*, const char*) {
      errno = EINVAL;
      return -1;
    };
    bool wroteAtLink = false;
    calls.link = [&, link = calls.link](const char* from, const char* to) {
      if (c.atLink && !wroteAtLink) {
        wroteAtLink = true;
        folder.write("Doc.vli", c.atLink);
      }
      if (c.linkError == 0) return link(from, to);
      errno = c.linkError;
      return -1;
    };
    const FileManager files(calls);

    // The swap-in save of a document whose file is missing.
    auto replaced = files.replaceKeepingPrevious(path, Data{'n', 'e', 'w'});
    ASSERT_TRUE(replaced) << replaced.error().description;
    EXPECT_EQ(readText(path), "new");
    ASSERT_EQ(replaced->previous.has_value(), c.atLink != nullptr);
    if (c.atLink) EXPECT_EQ(readText(*replaced->previous), c.atLink);
    auto listed = files.contentsOfDirectory(folder.path(), false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), c.atLink ? 2u : 1u);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    if (replaced->previous) fs::remove(*replaced->previous);

    // A new file beside it takes the next free name; a folder moves.
    auto written = files.writeToFreeName(path, Data{'t', 'w', 'o'});
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_EQ(*written, folder / "Doc 2.vli");
    EXPECT_EQ(readText(*written), "two");
    EXPECT_EQ(readText(path), "new");
    folder.write("tree/inner.txt", "inner");
    ASSERT_TRUE(files.moveItem(folder / "tree", folder / "moved"));
    EXPECT_EQ(readText(folder / "moved/inner.txt"), "inner");
    EXPECT_FALSE(fs::exists(folder / "tree"));
    auto refused = files.moveItem(*written, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readText(*written), "two");
    EXPECT_EQ(readText(path), "new");
    listed = files.contentsOfDirectory(folder.path(), false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"Doc 2.vli", "Doc.vli", "moved"}));
  }
}

// A new file is written beside its name and then takes it without replacing: a file another
// program (a sync tool, a file manager) puts under the name while the new one is written and
// synced stays, and the new one takes the next free name, which the call returns. So also where
// the file system's rename takes no flags, with or without second names. Nothing is left beside.
TEST(FileManager, ANewFileNeverReplacesOneAnotherProgramPutsUnderItsNameMeanwhile) {
  struct Case {
    const char* name;
    bool copy;      // copyToFreeName, else writeToFreeName
    int flagError;  // 0: the rename takes RENAME_NOREPLACE
    int linkError;  // 0: second names work
  };
  for (const Case& c : {Case{"write", false, 0, 0}, Case{"copy", true, 0, 0}, Case{"write, no flags", false, EINVAL, 0},
                        Case{"copy, no flags", true, EINVAL, 0}, Case{"write, no second names", false, EINVAL, EPERM},
                        Case{"copy, no second names", true, EINVAL, EPERM}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path source = folder.write("source/Doc.vli", "ours");
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const fs::path wanted = folder / "Doc.vli";
    auto calls = FileSystemCalls::system();
    if (c.flagError != 0) {
      calls.renameNoReplace = [&](const char*, const char*) {
        errno = c.flagError;
        return -1;
      };
    }
    if (c.linkError != 0) {
      calls.link = [&](const char*, const char*) {
        errno = c.linkError;
        return -1;
      };
    }
    const FileManager files(calls);
    std::vector<fs::path> held;
    FileManager::setBeforePlacingForTesting([&](const fs::path& name) {
      held.push_back(name);
      folder.write("Doc.vli", "theirs");
    });
    auto placed = c.copy ? files.copyToFreeName(source, wanted) : files.writeToFreeName(wanted, Data{'o', 'u', 'r', 's'});
    FileManager::setBeforePlacingForTesting({});
    ASSERT_TRUE(placed) << placed.error().description;
    EXPECT_EQ(held, std::vector<fs::path>{wanted});
    EXPECT_EQ(*placed, folder / "Doc 2.vli");
    EXPECT_EQ(readText(wanted), "theirs");
    EXPECT_EQ(readText(*placed), "ours");
    struct stat info;
    ASSERT_EQ(::stat(placed->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, FileManager::kNewFileMode & ~currentUmask());
    auto listed = files.contentsOfDirectory(folder.path(), false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"Doc 2.vli", "Doc.vli", "source"}));
  }

  // A caller with no other name to offer gets EEXIST, and nothing of its file stays.
  TempFolder folder;
  folder.write("Doc.vli", "theirs");
  const FileManager& files = FileManager::defaultManager();
  auto refused = files.writeToFreeName(folder / "Doc.vli", Data{'o'},
                                       [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(readText(folder / "Doc.vli"), "theirs");
  auto listed = files.contentsOfDirectory(folder.path(), false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), std::vector<std::string>{"Doc.vli"});
  // A folder is no file to copy this way.
  auto notAFile = files.copyToFreeName(folder.path(), folder / "Copy");
  ASSERT_FALSE(notAFile);
  EXPECT_EQ(notAFile.error().code, EISDIR);
}

// Where the rename takes no flags and there are no second names, an empty item of the program's
// own holds the name until the rename replaces it. A file or folder another program (a sync tool)
// renames to the name once that item is made is found there just before the rename, and stays:
// the rename fails with EEXIST (and a new file takes the next free name). One that comes after
// that last look, when the rename then fails, stays too: only the program's own empty item is
// ever removed.
TEST(FileManager, WithoutRenameFlagsOrSecondNamesTheStandInIsReplacedOnlyWhileItIsThere) {
  struct Case {
    const char* name;
    FileManager::PlaceholderStep at;
    bool folder;        // a folder moves, else a file
    bool renameFails;   // `from` goes at that moment, so the rename fails
    int error;
  };
  using Step = FileManager::PlaceholderStep;
  for (const Case& c : {Case{"a file, theirs as the stand-in is made", Step::made, false, false, EEXIST},
                        Case{"a folder, theirs as the stand-in is made", Step::made, true, false, EEXIST},
                        Case{"a file, theirs after the last look", Step::checked, false, true, ENOENT},
                        Case{"a folder, theirs after the last look", Step::checked, true, true, ENOENT}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path from = c.folder ? folder.write("ours/inner", "ours").parent_path() : folder.write("ours", "ours");
    const fs::path to = folder / "Doc.vli";
    auto calls = withoutRenameFlagsOrLinks();
    const FileManager files(calls);
    int steps = 0;
    FileManager::setPlaceholderStepForTesting([&](const fs::path& name, Step step) {
      ++steps;
      if (step != c.at) return;
      // Written beside and renamed to the name, as sync tools place their files.
      const fs::path theirs = c.folder ? folder.write(".theirs/inner", "theirs").parent_path() : folder.write(".theirs", "theirs");
      fs::rename(theirs, name);
      if (c.renameFails) fs::remove_all(from);
    });
    const int renamed = files.renameWithoutReplacing(from.c_str(), to.c_str());
    const int error = errno;
    FileManager::setPlaceholderStepForTesting({});
    EXPECT_EQ(renamed, -1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(steps, c.at == Step::made ? 1 : 2);
    EXPECT_EQ(readText(c.folder ? to / "inner" : to), "theirs");
    if (!c.renameFails) EXPECT_EQ(readText(c.folder ? from / "inner" : from), "ours");
    auto listed = files.contentsOfDirectory(folder.path(), false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), c.renameFails ? std::vector<std::string>{"Doc.vli"}
                                             : (std::vector<std::string>{"Doc.vli", "ours"}));
  }

  // A new file then takes the next free name; nothing is left beside.
  TempFolder folder;
  auto calls = withoutRenameFlagsOrLinks();
  FileManager::setPlaceholderStepForTesting([&](const fs::path& name, FileManager::PlaceholderStep step) {
    if (step == FileManager::PlaceholderStep::made && name.filename() == "Doc.vli")
      fs::rename(folder.write(".theirs", "theirs"), name);
  });
  auto written = FileManager(calls).writeToFreeName(folder / "Doc.vli", Data{'o', 'u', 'r', 's'});
  FileManager::setPlaceholderStepForTesting({});
  ASSERT_TRUE(written) << written.error().description;
  EXPECT_EQ(*written, folder / "Doc 2.vli");
  EXPECT_EQ(readText(*written), "ours");
  EXPECT_EQ(readText(folder / "Doc.vli"), "theirs");
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder.path(), false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Doc 2.vli", "Doc.vli"}));
}

// Every new file gets the new-file mode under the umask, as every program's new files do: copies
// too, whatever their source's mode (a world-writable download, set-id bits, a private file). A
// file written over keeps its own.
TEST(FileManager, NewFilesGetTheNewFileModeUnderTheUmaskCopiesIncluded) {
  const mode_t before = ::umask(027);
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{before};
  constexpr mode_t kExpected = FileManager::kNewFileMode & ~mode_t{027};
  const auto modeOf = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  TempFolder folder;
  const auto& files = FileManager::defaultManager();
  for (const mode_t source : {mode_t{0666}, mode_t{04755}, mode_t{0600}}) {
    SCOPED_TRACE(source);
    const fs::path from = folder.write("Source.vli", "source");
    ASSERT_EQ(::chmod(from.c_str(), source), 0);
    auto copied = files.copyToFreeName(from, folder / "Copy.vli");
    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(modeOf(*copied), kExpected);
    EXPECT_EQ(readText(*copied), "source");
  }
  auto written = files.writeToFreeName(folder / "New.vli", Data{'n'});
  ASSERT_TRUE(written);
  EXPECT_EQ(modeOf(*written), kExpected);
  ASSERT_TRUE(files.writeAtomically(folder / "Atomic.vli", Data{'a'}));
  EXPECT_EQ(modeOf(folder / "Atomic.vli"), kExpected);
  auto replaced = files.replaceKeepingPrevious(folder / "Replaced.vli", Data{'r'});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(modeOf(folder / "Replaced.vli"), kExpected);
  // Written over: its own mode stays.
  ASSERT_EQ(::chmod((folder / "Atomic.vli").c_str(), 0604), 0);
  ASSERT_TRUE(files.writeAtomically(folder / "Atomic.vli", Data{'b'}));
  EXPECT_EQ(modeOf(folder / "Atomic.vli"), 0604u);
}

TEST(FileManager, ARefusedRemovalLeavesTheItemAndReportsTheError) {
  TempFolder folder;
  const auto file = folder.write("kept", "x");
  auto calls = FileSystemCalls::system();
  calls.remove = [](const char*) {
    errno = EBUSY;
    return -1;
  };
  auto refused = FileManager(calls).removeItem(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EBUSY);
  EXPECT_EQ(readText(file), "x");
  // A folder tree still goes as a whole through the default calls.
  fs::create_directories(folder / "tree" / "deep");
  ASSERT_TRUE(FileManager::defaultManager().removeItem(folder / "tree"));
  EXPECT_FALSE(fs::exists(folder / "tree"));
}

// The desktop's trash under the test's own data home: each item goes to files/ with its record in
// info/, names that are taken get the next number, and a file manager finds where each came from.
TEST(FileManager, TrashKeepsItemsWithRecordsAFileManagerCanRestoreFrom) {
  TempFolder folder;
  testing::ScopedEnv dataHome("XDG_DATA_HOME", (folder / "data").c_str());
  const fs::path trash = folder / "data" / "Trash";
  struct Case {
    std::string name;       // trashed from folder/"docs"
    std::string trashedAs;  // its name in the trash
    std::string path;       // the record's Path= value, relative to the folder
  };
  const Case cases[] = {
      {"Sketch.vli", "Sketch.vli", "docs/Sketch.vli"},
      {"Sketch.vli", "Sketch.2.vli", "docs/Sketch.vli"},  // a second one of the same name
      {"Rot & Blau 100%.vla", "Rot & Blau 100%.vla", "docs/Rot%20%26%20Blau%20100%25.vla"},
      {"tree", "tree", "docs/tree"},  // a folder goes whole
  };
  auto& files = FileManager::defaultManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path item = c.name == "tree" ? folder.write("docs/tree/inner.txt", "inner").parent_path()
                                           : folder.write("docs/" + c.name, c.trashedAs);
    auto trashed = files.trashItem(item);
    ASSERT_TRUE(trashed) << trashed.error().description;
    EXPECT_EQ(*trashed, trash / "files" / c.trashedAs);
    EXPECT_FALSE(fs::exists(item));
    if (c.name != "tree") EXPECT_EQ(readText(*trashed), c.trashedAs);
    const std::string record = readText(trash / "info" / (c.trashedAs + ".trashinfo"));
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + folder.path().string() + "/" + c.path + "\nDeletionDate=", 0), 0u)
        << record;
    // DeletionDate=YYYY-MM-DDThh:mm:ss, then the end of the record.
    const std::string date = record.substr(record.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), '\n');
  }
  struct stat info;
  ASSERT_EQ(::stat(trash.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "a trash the program makes is the user's alone";

  // A move that fails leaves the item where it was and no record behind.
  auto calls = FileSystemCalls::system();
  calls.renameNoReplace = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  const fs::path kept = folder.write("docs/Kept.vli", "kept");
  auto refused = FileManager(calls).trashItem(kept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EACCES);
  EXPECT_EQ(readText(kept), "kept");
  EXPECT_FALSE(fs::exists(trash / "info" / "Kept.vli.trashinfo"));
  // A missing item is an error of its own.
  EXPECT_EQ(files.trashItem(folder / "docs" / "Gone.vli").error().code, ENOENT);
}

// A trash the item cannot move to, though it lies on the same device (a bind mount of another
// folder refuses the move with EXDEV), is known before the move, which is never tried then; the
// check leaves nothing behind in the trash. Other refusals are the move's own to report.
TEST(FileManager, TheTrashCheckKnowsAMoveAcrossMountsBeforeItIsTried) {
  struct Case {
    const char* name;
    int linkError;  // 0: the link works
    bool canTrash;
  };
  for (const Case& c : {Case{"same mount", 0, true}, Case{"across mounts", EXDEV, false},
                        Case{"no second names here", EPERM, true}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    testing::ScopedEnv dataHome("XDG_DATA_HOME", (folder / "data").c_str());
    const fs::path item = folder.write("docs/Sketch.vli", "sketch");
    auto calls = FileSystemCalls::system();
    if (c.linkError != 0) {
      calls.link = [&](const char*, const char*) {
        errno = c.linkError;
        return -1;
      };
    }
    EXPECT_EQ(FileManager(calls).canTrashItem(item), c.canTrash);
    EXPECT_EQ(readText(item), "sketch");
    auto left = FileManager::defaultManager().contentsOfDirectory(folder / "data" / "Trash" / "files", false);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    struct stat info;
    ASSERT_EQ(::stat(item.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
  }
}

// Only ENOENT and ENOTDIR say that a name is gone. A disk that fails a look for a moment (EIO,
// ESTALE, EACCES) says nothing of the item: the stamp carries the look's error, and matches no
// stamp, not even another such one.
TEST(FileManager, OnlyAGoneNameIsGone) {
  TempFolder folder;
  const fs::path path = folder.write("Doc.vli", "ours");
  const FileStamp real = FileManager::stampOf(path);
  ASSERT_TRUE(real.exists);
  ASSERT_FALSE(real.gone());
  struct Case {
    int error;
    bool gone;
  };
  for (const Case c : {Case{EIO, false}, Case{ESTALE, false}, Case{EACCES, false}, Case{ENOENT, true},
                       Case{ENOTDIR, true}}) {
    SCOPED_TRACE(std::strerror(c.error));
    std::optional<testing::LookHook> failing;
    failing.emplace([&](const fs::path& looked, int& error, struct stat&) {
      if (looked == path) error = c.error;
    });
    const FileStamp stamp = FileManager::stampOf(path);
    const FileStamp again = FileManager::stampOf(path);
    struct stat info {};
    const int looked = FileManager::look(path, info, true);
    failing.reset();
    EXPECT_FALSE(stamp.exists);
    EXPECT_EQ(stamp.gone(), c.gone);
    EXPECT_EQ(stamp.lookError, c.gone ? 0 : c.error);
    EXPECT_EQ(looked, c.error);
    EXPECT_EQ(nameIsGone(looked), c.gone);
    EXPECT_EQ(nameIsGone(fileError(looked, "Cannot read", path)), c.gone);
    EXPECT_NE(stamp, real);
    EXPECT_EQ(stamp == again, c.gone) << "a look that failed matched another";
  }
  // The disk's own answers, without the seam.
  EXPECT_TRUE(FileManager::stampOf(folder / "Missing.vli").gone());
  EXPECT_TRUE(FileManager::stampOf(path / "inner").gone()) << "a path through a file (ENOTDIR)";
  EXPECT_EQ(FileManager::stampOf(path), real);
}

// Where rename takes no flags and there are no second names, a file takes a name through an empty
// stand-in of its own, which it must find again before the rename. On a disk whose looks fail (EIO,
// ESTALE, EACCES), or that gives a file another inode number at each look (a FAT-like disk through
// FUSE, some SMB servers), it never can: every loop of the file layer that tries the next name or
// tries again ends at once with the disk's reason, and one whose names another item takes each
// time a stand-in took them ends after a few; none leaves anything of its own behind.
TEST(FileManager, EveryRetryLoopEndsWithinASmallBoundLeavingNothingOfItsOwn) {
  enum class Loop { write, copy, move, replaceMissing, replaceChanged, trash };
  enum class Disk { lookFails, renumbers, takenEachTime };
  struct Case {
    const char* name;
    Disk disk;
    int lookError;
    int expected;
  };
  const Case disks[] = {{"EIO", Disk::lookFails, EIO, EIO},
                        {"ESTALE", Disk::lookFails, ESTALE, ESTALE},
                        {"EACCES", Disk::lookFails, EACCES, EACCES},
                        {"inode numbers change", Disk::renumbers, 0, ESTALE},
                        {"taken each time", Disk::takenEachTime, 0, EEXIST}};
  const std::pair<Loop, const char*> loops[] = {{Loop::write, "writeToFreeName"},
                                                {Loop::copy, "copyToFreeName"},
                                                {Loop::move, "moveToFreeName"},
                                                {Loop::replaceMissing, "replaceKeepingPrevious, no file"},
                                                {Loop::replaceChanged, "replaceKeepingPrevious, moving aside"},
                                                {Loop::trash, "trashItem"}};
  for (const auto& [loop, loopName] : loops) {
    for (const Case& c : disks) {
      SCOPED_TRACE(std::string(loopName) + ", " + c.name);
      TempFolder folder;
      testing::ScopedEnv dataHome("XDG_DATA_HOME", (folder / "data").c_str());
      const fs::path source = folder.write("source/Doc.vli", "ours");
      // The folder where the loop places its file.
      const fs::path target = loop == Loop::trash ? folder / "data" / "Trash" / "files" : folder / "docs";
      fs::create_directories(target);
      const fs::path wanted = target / "Doc.vli";
      auto calls = FileSystemCalls::system();
      calls.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
      if (loop == Loop::replaceChanged) {
        // The file there changes while the new one is written: it is moved aside first, through a
        // stand-in at its hidden name.
        folder.write("docs/Doc.vli", "before");
        FileManager::setBeforePlacingForTesting([&](const fs::path&) {
          fs::rename(folder.write(".changed", "changed"), wanted);
        });
      } else {
        const auto without = withoutRenameFlagsOrLinks();
        calls.renameNoReplace = without.renameNoReplace;
        calls.link = without.link;
      }
      const FileManager files(calls);
      std::mutex mutex;
      std::set<fs::path> standIns;
      int theirs = 0;
      FileManager::setPlaceholderStepForTesting([&](const fs::path& name, FileManager::PlaceholderStep step) {
        if (step != FileManager::PlaceholderStep::made) return;
        std::lock_guard lock(mutex);
        standIns.insert(name);
        // Past any sensible bound the name is left free, so that a loop without one ends too.
        if (c.disk == Disk::takenEachTime && standIns.size() <= 10) {
          fs::rename(folder.write(".theirs", "theirs"), name);
          ++theirs;
        }
      });
      // Every look at a stand-in, the checks among them, fails or finds another inode number.
      std::uint64_t renumbered = 0;
      std::optional<testing::LookHook> looks;
      looks.emplace([&](const fs::path& looked, int& error, struct stat& info) {
        std::lock_guard lock(mutex);
        if (error != 0 || standIns.count(looked) == 0) return;
        if (c.disk == Disk::lookFails) error = c.lookError;
        if (c.disk == Disk::renumbers) info.st_ino += ++renumbered;
      });
      std::optional<Error> failure;
      switch (loop) {
        case Loop::write:
          if (auto placed = files.writeToFreeName(wanted, Data{'o', 'u', 'r', 's'}); !placed) failure = placed.error();
          break;
        case Loop::copy:
          if (auto placed = files.copyToFreeName(source, wanted); !placed) failure = placed.error();
          break;
        case Loop::move:
          if (auto placed = files.moveToFreeName(source, wanted); !placed) failure = placed.error();
          break;
        case Loop::replaceMissing:
        case Loop::replaceChanged:
          if (auto placed = files.replaceKeepingPrevious(wanted, Data{'o', 'u', 'r', 's'}); !placed)
            failure = placed.error();
          break;
        case Loop::trash:
          if (auto placed = files.trashItem(source); !placed) failure = placed.error();
          break;
      }
      looks.reset();
      FileManager::setPlaceholderStepForTesting({});
      FileManager::setBeforePlacingForTesting({});
      ASSERT_TRUE(failure.has_value()) << "placed all the same";
      EXPECT_EQ(failure->code, c.expected) << failure->description;
      EXPECT_NE(failure->description.find(std::strerror(c.expected)), std::string::npos) << failure->description;
      EXPECT_GE(standIns.size(), 1u);
      EXPECT_LE(standIns.size(), static_cast<std::size_t>(FileManager::kMaxStandInsLost));
      // Nothing of its own is left: no stand-in, no temporary, no kept previous; the source stays
      // where it was; only another program's files are there.
      auto listed = files.contentsOfDirectory(target, false);
      ASSERT_TRUE(listed);
      const std::size_t changed = loop == Loop::replaceChanged ? 1 : 0;
      EXPECT_EQ(listed->size(), static_cast<std::size_t>(theirs) + changed) << ::testing::PrintToString(names(*listed));
      for (const fs::path& item : *listed) {
        EXPECT_EQ(readText(item), changed && item == wanted ? "changed" : "theirs") << item;
      }
      EXPECT_EQ(readText(source), "ours");
      if (loop == Loop::trash) {
        auto records = files.contentsOfDirectory(folder / "data" / "Trash" / "info", false);
        ASSERT_TRUE(records);
        EXPECT_TRUE(records->empty()) << ::testing::PrintToString(names(*records));
      }
    }
  }

  // The swap of a replacement finds nothing at the name each time, and the rename that never
  // replaces finds something each time: it tries a few times, then says so, leaving nothing.
  TempFolder folder;
  auto calls = FileSystemCalls::system();
  int swaps = 0;
  calls.renameExchange = [&](const char*, const char*) {
    // Past any sensible bound, another answer ends a loop that would not end by itself.
    errno = ++swaps > 50 ? EXDEV : ENOENT;
    return -1;
  };
  calls.renameNoReplace = [&, rename = calls.renameNoReplace](const char* from, const char* to) {
    if (fs::path(to) != folder / "Doc.vli") return rename(from, to);
    errno = EEXIST;
    return -1;
  };
  auto replaced = FileManager(calls).replaceKeepingPrevious(folder / "Doc.vli", Data{'o', 'u', 'r', 's'});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, EEXIST) << replaced.error().description;
  EXPECT_GE(swaps, 2);
  EXPECT_LE(swaps, 5);
  auto listed = FileManager::defaultManager().contentsOfDirectory(folder.path(), false);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty()) << ::testing::PrintToString(names(*listed));
}

TEST(FileManager, ReadFileRefusesLargerThanLimit) {
  TempFolder folder;
  const auto path = folder.write("f", "0123456789");
  auto& files = FileManager::defaultManager();
  auto exact = files.readFile(path, 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 10u);
  auto over = files.readFile(path, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
  EXPECT_EQ(files.readFile(folder / "missing", 10).error().code, ENOENT);
  EXPECT_EQ(files.readFile(folder.path(), 10).error().code, EISDIR);
  auto empty = files.readFile(folder.write("e", ""), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A file longer than its stated size (as if it grew while read) is read to its end, up to the
  // limit.
  std::ifstream status("/proc/self/status");
  const std::string text((std::istreambuf_iterator<char>(status)), {});
  ASSERT_GT(text.size(), 20u);
  auto grown = files.readFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(grown);
  EXPECT_EQ(std::string(grown->begin(), grown->begin() + 10), text.substr(0, 10));
  EXPECT_GT(grown->size(), 20u);
  EXPECT_EQ(files.readFile("/proc/self/status", 20).error().code, EFBIG);
}

TEST(FileManager, ReachabilityCountsPlaceholders) {
  TempFolder folder;
  folder.write("here.vli", "x");
  folder.write(".cloud.vli.icloud", "placeholder");
  folder.write("locked/inner.vli", "x");
  const auto& files = FileManager::defaultManager();
  EXPECT_TRUE(files.isReachable(folder / "here.vli"));
  EXPECT_TRUE(files.isReachable(folder / "cloud.vli"));
  EXPECT_FALSE(files.isReachable(folder / "gone.vli"));
  // A path through a file is an error (ENOTDIR), which counts as not reachable.
  EXPECT_FALSE(files.isReachable(folder / "here.vli" / "child"));
}

TEST(FileManager, LocalizedNameDropsOnlyHiddenExtensions) {
  struct Case { const char* path; const char* name; };
  for (const Case& c : {Case{"/d/Walk.v2.vli", "Walk.v2"}, Case{"/d/Run.VLA", "Run"},
                        Case{"/d/pic.png", "pic.png"}, Case{"/d/noext", "noext"},
                        Case{"/d/.vli", ".vli"}, Case{"/d/trailing.", "trailing."},
                        Case{"/d/colors.vlpalette", "colors.vlpalette"}}) {
    EXPECT_EQ(FileManager::localizedName(c.path), c.name) << c.path;
  }
}

TEST(FileManager, ResourceValueSettersSucceedAndScopedAccessCounts) {
  TempFolder folder;
  const auto path = folder.write("a.vli", "x");
  EXPECT_TRUE(FileManager::defaultManager().setHasHiddenExtension(path, true));
  EXPECT_TRUE(FileManager::defaultManager().setExcludedFromBackup(path, true));
  EXPECT_EQ(readText(path), "x");

  const long before = SecurityScopedAccess::outstanding();
  EXPECT_TRUE(SecurityScopedAccess::start(path));
  EXPECT_TRUE(SecurityScopedAccess::start(path));
  EXPECT_EQ(SecurityScopedAccess::outstanding(), before + 2);
  SecurityScopedAccess::stop(path);
  SecurityScopedAccess::stop(path);
  EXPECT_EQ(SecurityScopedAccess::outstanding(), before);
}

}  // namespace
}  // namespace platform
