/*
 * Checks that the built-in main bundle has its identifier and non-empty version keys, that a
 * bundle installed by a test replaces main, that resources are searched in folder order with
 * path-escaping names refused, and that JSON converts to property-list values.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(Bundle, MainCarriesIdentifierAndVersionKeys) {
  const auto bundle = Bundle::main();
  EXPECT_EQ(bundle->identifier(), "com.Kestrin.MobileVelto");
  EXPECT_EQ(bundle->infoString("CFBundleIdentifier"), "com.Kestrin.MobileVelto");
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    const auto version = bundle->infoString(key);
    ASSERT_TRUE(version) << key;
    EXPECT_FALSE(version->empty());
    EXPECT_EQ(version->find('@'), std::string::npos) << "not filled in: " << *version;
  }
  EXPECT_FALSE(bundle->infoValue("NoSuchKey"));
  // The path comes from /proc/self/exe, so here it names the test binary.
  EXPECT_EQ(bundle->executablePath().filename(), "platform_tests");
}

TEST(Bundle, TestsReplaceMainAndResourcesAreFoundInOrder) {
  testing::TempFolder folder;
  folder.write("first/palette.gpl", "1");
  folder.write("second/palette.gpl", "2");
  folder.write("second/only.json", "3");
  // "secret" sits above both resource folders, where only "../secret" could reach it.
  folder.write("secret", "s");

  // Starting from the built-in config keeps every other Info key, such as the short version.
  auto config = Bundle::builtInConfig();
  config.info.remove("CFBundleVersion");
  config.executablePath = "/opt/velto/bin/velto";
  config.resourceFolders = {folder / "first", folder / "second"};
  const auto previous = Bundle::setMainForTesting(std::make_shared<const Bundle>(config));

  const auto bundle = Bundle::main();
  EXPECT_FALSE(bundle->infoValue("CFBundleVersion"));
  EXPECT_TRUE(bundle->infoValue("CFBundleShortVersionString"));
  EXPECT_EQ(bundle->executablePath(), "/opt/velto/bin/velto");
  // Both folders hold palette.gpl, and the first folder listed wins.
  EXPECT_EQ(bundle->resource("palette", "gpl"), folder / "first/palette.gpl");
  EXPECT_EQ(bundle->resource("only", "json"), folder / "second/only.json");
  EXPECT_FALSE(bundle->resource("missing", "json"));
  // Refused for its slash before any file lookup.
  EXPECT_FALSE(bundle->resource("../secret", ""));
  EXPECT_FALSE(bundle->resource("..", ""));

  // Restores the previous bundle, and its CFBundleVersion comes back.
  Bundle::setMainForTesting(previous);
  EXPECT_TRUE(Bundle::main()->infoValue("CFBundleVersion"));
}

TEST(Bundle, InfoJSONBecomesPropertyListValues) {
  const auto value = plistFromJSON(R"({"b": true, "i": -3, "r": 1.5, "s": "x", "a": [1, {"k": "v"}]})");
  ASSERT_TRUE(value && value->isDict());
  const auto& dict = value->dict();
  EXPECT_EQ(*dict.find("b"), plist::Value(true));
  EXPECT_EQ(*dict.find("i"), plist::Value(-3));
  EXPECT_EQ(*dict.find("r"), plist::Value(1.5));
  EXPECT_EQ(dict.find("a")->array()[1].dict().find("k")->string(), "v");
  EXPECT_EQ(dict.begin()->first, "b");  // key order kept
  EXPECT_FALSE(plistFromJSON("{"));
  // null has no property-list form, so the whole parse fails.
  EXPECT_FALSE(plistFromJSON(R"({"n": null})"));
}

}  // namespace
}  // namespace platform
