/*
 * Exercises KeychainUtil against the shared platform key store inside PulseFixture, checking both
 * the results and the exact log lines the fixture captured. The tests cover the default service
 * name and where its items land on disk, and the store, read, replace, delete and clear cycle
 * across two services. They also cover two failure paths: a store folder blocked by a file, and a
 * stored value that is not UTF-8.
 */
#include "pulse/storage/keychain_util.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/bundle.h"
#include "platform/key_store.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using KeychainUtilTest = testing::PulseFixture;

TEST_F(KeychainUtilTest, ServiceIsTheBundleIdentifierAndPulse) {
  EXPECT_EQ(KeychainUtil::serviceName(), platform::Bundle::main()->identifier() + ".Pulse");
  // Storing one item shows that the default service is the one the key store files under, because
  // its item path then exists.
  ASSERT_TRUE(KeychainUtil::storeString("v", "k"));
  EXPECT_TRUE(std::filesystem::exists(platform::KeyStore::shared().itemPath(KeychainUtil::serviceName(), "k")));
}

TEST_F(KeychainUtilTest, StoreReadDeleteAndClear) {
  const std::string service = KeychainUtil::serviceName();
  // Starts at 1 so the next check proves that stringForKey overwrote it with the not-found status.
  int status = 1;
  EXPECT_EQ(KeychainUtil::stringForKey("k", &status), std::nullopt);
  EXPECT_EQ(status, platform::KeyStore::kItemNotFound);
  // The warning prints the same not-found status checked above, as a number.
  EXPECT_TRUE(logged(LogLevel::Warning, "Failed to retrieve item with key='k', service='" + service +
                                            "' from keychain. OS Status code -25300"));

  EXPECT_TRUE(KeychainUtil::storeString("first", "k"));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Stored a string with key='k', service='" + service + "' to keychain."));
  // A second store meets the duplicate status, deletes and adds again.
  EXPECT_TRUE(KeychainUtil::storeString("second \xC3\xA9", "k"));
  // The escaped bytes form a multi-byte UTF-8 sequence, so the replaced value passes the UTF-8
  // check on read and compares byte for byte.
  EXPECT_EQ(KeychainUtil::stringForKey("k", &status), "second \xC3\xA9");
  EXPECT_EQ(status, platform::KeyStore::kSuccess);
  EXPECT_TRUE(logged(LogLevel::Verbose, "Retrieved a string with key='k', service='" + service + "' from keychain."));

  // The same key under another service is a separate item; it must survive the default-service
  // delete below.
  EXPECT_TRUE(KeychainUtil::storeString("other service", "k", "elsewhere"));
  EXPECT_EQ(KeychainUtil::stringForKey("k", "elsewhere", nullptr), "other service");

  EXPECT_EQ(KeychainUtil::deleteStringForKey("k"), "second \xC3\xA9");
  EXPECT_TRUE(logged(LogLevel::Verbose, "Deleted a string with key='k', service='" + service + "' from keychain."));
  // The second delete finds nothing to read, so it returns none without deleting.
  EXPECT_EQ(KeychainUtil::deleteStringForKey("k"), std::nullopt);
  EXPECT_EQ(KeychainUtil::stringForKey("k", "elsewhere", nullptr), "other service") << "other services stay";

  EXPECT_TRUE(KeychainUtil::storeString("a", "k1"));
  EXPECT_TRUE(KeychainUtil::storeString("b", "k2"));
  EXPECT_TRUE(KeychainUtil::clear());
  EXPECT_EQ(KeychainUtil::stringForKey("k1"), std::nullopt);
  EXPECT_EQ(KeychainUtil::stringForKey("k2"), std::nullopt);
  // clear reports false when the service holds no items, following the key store's status.
  EXPECT_FALSE(KeychainUtil::clear()) << "nothing left to delete";
}

TEST_F(KeychainUtilTest, FailuresAreWarningsWithTheStatus) {
  // A file where the store's folder should be: nothing can be written.
  std::filesystem::create_directories(platform::KeyStore::defaultFolder().parent_path());
  { std::ofstream(platform::KeyStore::defaultFolder()) << "in the way"; }
  // With a regular file at the store folder's path, the add fails and the warning carries the
  // status number the key store returned.
  EXPECT_FALSE(KeychainUtil::storeString("v", "k"));
  EXPECT_TRUE(logged(LogLevel::Warning, "Failed to store item with key='k', service='" + KeychainUtil::serviceName() +
                                            "' to keychain. OS Status code -36"));
  // A value that is not UTF-8 is no string.
  std::filesystem::remove(platform::KeyStore::defaultFolder());
  // Raw bytes that are not valid UTF-8 are added straight through the key store, bypassing
  // storeString.
  ASSERT_EQ(platform::KeyStore::shared().add(KeychainUtil::serviceName(), "bin", platform::Data{0xFF, 0xFE}),
            platform::KeyStore::kSuccess);
  // The key store read succeeds, but utf8Text rejects the bytes, so the string is none.
  EXPECT_EQ(KeychainUtil::stringForKey("bin"), std::nullopt);
}

}  // namespace
}  // namespace tlm
