/*
 * Exercises the data-folder file helpers under the fixture's data root: the folder's path and
 * one-time creation, keep-or-replace writes both atomically and in place, refusal of components
 * that would leave the folder, the debug lines for missing items, folder listing, and writes and
 * deletes by absolute path.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::PulseFixture;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Data bytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

class UtilityFiles : public PulseFixture {};

TEST_F(UtilityFiles, DataFolderIsMadeOnceUnderApplicationSupport) {
  const auto folder = Utility::pulseDirectoryURL();
  EXPECT_EQ(folder, dataRoot() / "Library" / "Application Support" / "com.velto.pulse");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_NE(folder.string().find(' '), std::string::npos);  // every later use must survive the space
  // Deleted behind the helpers' back to see whether a second call makes the folder again.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(Utility::pulseDirectoryURL(), folder);
  EXPECT_FALSE(std::filesystem::exists(folder));  // computed once: not made again
}

TEST_F(UtilityFiles, CreateKeepsOrReplacesAsAsked) {
  // Runs the keep, replace, load and delete cycle once per write mode; each pass starts from an
  // absent file because the previous pass deleted "crashes".
  for (const bool atomically : {false, true}) {
    SCOPED_TRACE(atomically);
    const auto url = Utility::createFileAtPathComponent("crashes/a b/report", bytes("first"), atomically, false);
    ASSERT_TRUE(url);
    // The component with a space is nested two folders deep, and the call creates both folders.
    EXPECT_EQ(*url, Utility::pulseDirectoryURL() / "crashes" / "a b" / "report");
    EXPECT_EQ(readText(*url), "first");
    EXPECT_EQ(Utility::createFileAtPathComponent("crashes/a b/report", bytes("second"), atomically, false), url);
    EXPECT_EQ(readText(*url), "first");  // not forced: untouched
    EXPECT_EQ(Utility::createFileAtPathComponent("crashes/a b/report", bytes("third"), atomically, true), url);
    EXPECT_EQ(Utility::loadDataForPathComponent("crashes/a b/report"), bytes("third"));
    EXPECT_TRUE(Utility::fileExistsForPathComponent("crashes/a b/report"));
    // Deleting the top folder removes the nested file with it.
    EXPECT_TRUE(Utility::deleteItemForPathComponent("crashes"));
    EXPECT_FALSE(Utility::fileExistsForPathComponent("crashes/a b/report"));
  }
  // Empty data still makes a file, and loading it gives empty data rather than none.
  EXPECT_EQ(Utility::createFileAtPathComponent("empty", {}, false, false), Utility::pulseDirectoryURL() / "empty");
  EXPECT_EQ(Utility::loadDataForPathComponent("empty"), platform::Data{});
}

TEST_F(UtilityFiles, ComponentsStayInsideTheDataFolder) {
  // Empty, absolute, leading ".." and a ".." that climbs out after a normal part are each refused
  // by all three calls.
  for (const char* component : {"", "/etc/passwd", "../outside", "a/../../outside"}) {
    EXPECT_FALSE(Utility::fullURLForPathComponent(component)) << component;
    EXPECT_FALSE(Utility::createFileAtPathComponent(component, bytes("x"), true, true)) << component;
    EXPECT_FALSE(Utility::deleteItemForPathComponent(component)) << component;
  }
  // Confirms the "../outside" cases wrote nothing beside the data folder.
  EXPECT_FALSE(std::filesystem::exists(dataRoot() / "Library" / "Application Support" / "outside"));
}

TEST_F(UtilityFiles, MissingItemsAnswerNoneWithTheirLines) {
  EXPECT_FALSE(Utility::deleteItemForPathComponent("missing"));
  // The line must carry the full path and the separator before the platform's error text, which
  // varies.
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "Couldn't remove item at " +
                                                    (Utility::pulseDirectoryURL() / "missing").string() + ": "));
  EXPECT_FALSE(Utility::contentsOfDirectory("missing folder"));
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "Couldn't get files in the directory \"missing folder\": "));
  EXPECT_FALSE(Utility::loadDataForPathComponent("missing"));
}

TEST_F(UtilityFiles, ListsAndCreatesFolders) {
  const auto folder = Utility::createDirectoryForPathComponent("crasheslogbuffer");
  ASSERT_TRUE(folder);
  EXPECT_EQ(Utility::createDirectoryForPathComponent("crasheslogbuffer"), folder);  // existing is fine
  ASSERT_TRUE(Utility::createFileAtPathComponent("crasheslogbuffer/b", bytes("2"), true, false));
  ASSERT_TRUE(Utility::createFileAtPathComponent("crasheslogbuffer/a", bytes("1"), false, false));
  // The expectation needs the listing as a then b, although b was written first.
  EXPECT_EQ(Utility::contentsOfDirectory("crasheslogbuffer"),
            (std::vector<std::filesystem::path>{*folder / "a", *folder / "b"}));
  EXPECT_TRUE(Utility::contentsOfDirectory("crasheslogbuffer/a") == std::nullopt);  // a file, not a folder
  // An absolute path outside the data folder is written and deleted directly; the second delete
  // fails because nothing is left.
  EXPECT_TRUE(Utility::createFileAtPath(dataRoot() / "absolute", bytes("abs")));
  EXPECT_EQ(readText(dataRoot() / "absolute"), "abs");
  EXPECT_TRUE(Utility::deleteFileAtURL(dataRoot() / "absolute"));
  EXPECT_FALSE(Utility::deleteFileAtURL(dataRoot() / "absolute"));
}

}  // namespace
}  // namespace tlm
