/*
 * Tests the Encrypter end to end on the fixture's key store, settings and clock. Helpers read the
 * stored master keys and the key-name record directly, and move the wall clock, so each test can
 * check side effects as well as results. The tests cover round trips, the stored layout, how the
 * key name is chosen and rotated a year at a time, two encrypters racing for a key, tampered and
 * truncated input, the two older forms, a failing random source and the subkey construction. The
 * last test checks the layout from outside, with the openssl command-line tool.
 */
#include "pulse/storage/encrypter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/base64.h"
#include "platform/key_store.h"
#include "pulse/storage/keychain_util.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using platform::Data;

// Steps for later(): the key lifetime is 365 days, so 364 days is not yet due, and 364 + 2 = 366
// is past it.
constexpr std::chrono::hours kDay{24};

// Byte-for-byte conversions with no UTF-8 check, so they also carry binary stored forms.
std::string text(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }
Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// Lowercase hex, two digits per byte (0x5A gives "5a"). This matches the digest that `openssl
// dgst` prints and the form that its -K, -iv and hexkey options take.
std::string hex(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// AES-256-CBC-PKCS#7 straight from libcrypto, to build the older stored forms.
Data aesEncrypt(const Data& key, const Data& vector, const Data& plain) {
  // PKCS#7 adds at most one 16-byte block, so 32 spare bytes cover the update and final writes.
  // The resize then trims the buffer to the real length, for example 5 bytes of plaintext become
  // 16.
  Data out(plain.size() + 32);
  int n = 0;
  int m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), vector.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

class EncrypterTest : public testing::PulseFixture {
 protected:
  void TearDown() override {
    // Restores the system random source, so that a failing source set by one test does not reach
    // the next.
    Encrypter::setRandomSourceForTesting(nullptr);
    PulseFixture::TearDown();
  }

  // None when the setting is absent or holds a non-string value.
  static std::optional<std::string> keyRecord() {
    const auto value = PulseUserDefaults::shared()->objectForKey(Encrypter::kKeyMetadataSetting);
    if (!value || !value->isString()) return std::nullopt;
    return value->string();
  }
  // The record the encrypter writes when it picks or renews a name: the name, "/", and the current
  // fixture time plus one lifetime, in ISO-8601.
  std::string expectedRecord(std::string_view keyTag) const {
    return std::string(keyTag) + "/" +
           Utility::dateToISO8601(clock().wallNow() + std::chrono::seconds(Encrypter::kKeyLifetimeSeconds));
  }
  // The stored value is the master key's base64 text. A nonzero copy status means no item exists.
  static std::optional<std::string> storedKey(std::string_view keyTag) {
    Data value;
    if (platform::KeyStore::shared().copy(KeychainUtil::serviceName(), keyTag, &value) != 0) return std::nullopt;
    return text(value);
  }
  // The key name is the stored form's text before its first '/'. The base64 result is used without
  // a check, so this is only for the encrypter's own output.
  static std::string keyTagOf(const std::string& stored) {
    const std::string decoded = text(*platform::base64Decode(stored));
    return decoded.substr(0, decoded.find('/'));
  }
  void later(std::chrono::hours by) { clock().setWallTime(clock().wallNow() + by); }

  // Stderr is merged into the output, so a failing command's message shows up in what the test
  // compares.
  std::string shell(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }
  std::filesystem::path writeFile(const std::string& name, const Data& data) {
    const auto path = dataRoot() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
  }
  // The last blank-separated word of a command's output (the digest of `openssl dgst`).
  static std::string lastWord(std::string output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // When there is no space, rfind gives npos and npos + 1 wraps to 0, so the whole trimmed
    // output is returned.
    return output.substr(output.rfind(' ') + 1);
  }
};

TEST_F(EncrypterTest, RoundTripsAndNeverRepeats) {
  Encrypter encrypter;
  const std::string secret = "SECRET-PLAINTEXT-0123456789-abcdefghij";
  // The cases include an empty text, multi-byte UTF-8 and 10 KiB of text.
  for (const std::string& plain : {std::string(), std::string("ascii token-1"), std::string("emoji \xF0\x9F\x90\xB1 \xC3\xA9"),
                                   std::string(10 * 1024, 'k'), secret}) {
    const auto first = encrypter.encryptString(plain);
    const auto second = encrypter.encryptString(plain);
    ASSERT_TRUE(first && second);
    // Each encryption draws a fresh random vector, so two encryptions of the same text differ.
    EXPECT_NE(*first, *second) << "a new vector each time";
    EXPECT_EQ(encrypter.decryptString(*first), plain);
    EXPECT_EQ(encrypter.decryptString(*second), plain);
    EXPECT_EQ(Encrypter().decryptString(*first), plain) << "a new encrypter finds the key in the key store";
  }
  // No line carries the plaintext or the master key.
  const std::string key = *storedKey(Encrypter::kKeyTagAlternate);
  const std::string keyHex = hex(*platform::base64Decode(key));
  for (const auto& line : loggedLines()) {
    EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(keyHex), std::string::npos) << line.text;
  }
}

TEST_F(EncrypterTest, StoredFormNamesKeyAndAlgorithm) {
  Encrypter encrypter;
  const auto stored = encrypter.encryptString("token");
  ASSERT_TRUE(stored);
  const Data decoded = *platform::base64Decode(*stored);
  const std::string metadata = "kTLEncryptionKeyTagAlternate/AES/HmacSHA256/CBC/PKCS7/32:";
  ASSERT_GE(decoded.size(), metadata.size() + 16 + 32 + 16);
  EXPECT_EQ(text(Data(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(metadata.size()))), metadata);
  // "token" is 5 bytes and pads to one 16-byte block. The total is the metadata with its ':', then
  // 16 bytes of vector, 32 of MAC and 16 of ciphertext.
  EXPECT_EQ(decoded.size(), metadata.size() + 16 + 32 + 16) << "one block of ciphertext for five bytes";
  EXPECT_EQ(stored->find('\n'), std::string::npos);
}

TEST_F(EncrypterTest, AFreshInstallStartsWithTheAlternateKeyForAYear) {
  Encrypter encrypter;
  const auto stored = encrypter.encryptString("t");
  ASSERT_TRUE(stored);
  EXPECT_EQ(keyTagOf(*stored), Encrypter::kKeyTagAlternate);
  // With no record yet, the alternate name is chosen, and the record expires one lifetime from
  // now.
  EXPECT_EQ(keyRecord(), expectedRecord(Encrypter::kKeyTagAlternate));
  EXPECT_TRUE(storedKey(Encrypter::kKeyTagAlternate));
  EXPECT_FALSE(storedKey(Encrypter::kKeyTag)) << "each key is made when its name is first used";
  EXPECT_EQ(platform::base64Decode(*storedKey(Encrypter::kKeyTagAlternate))->size(), 32u);
}

TEST_F(EncrypterTest, RotationAlternatesNamesAndKeepsEachKey) {
  Encrypter encrypter;
  const auto underAlternate = encrypter.encryptString("made first");
  const auto alternateKey = storedKey(Encrypter::kKeyTagAlternate);
  ASSERT_TRUE(underAlternate && alternateKey);

  later(kDay * 364);
  // keyTagOf dereferences the result, so a failed encryption here would crash rather than just
  // fail the check.
  EXPECT_EQ(keyTagOf(*encrypter.encryptString("x")), Encrypter::kKeyTagAlternate) << "not yet due";

  later(kDay * 2);
  const auto underOriginal = encrypter.encryptString("made second");
  ASSERT_TRUE(underOriginal);
  // At 366 days the record has expired, so the name switches to the original and the record is
  // renewed for a year from the new clock time.
  EXPECT_EQ(keyTagOf(*underOriginal), Encrypter::kKeyTag);
  EXPECT_EQ(keyRecord(), expectedRecord(Encrypter::kKeyTag));
  EXPECT_EQ(encrypter.decryptString(*underAlternate), "made first");
  // A fresh encrypter still decrypts the older text, because rotation leaves the alternate key in
  // the key store.
  EXPECT_EQ(Encrypter().decryptString(*underAlternate), "made first");

  later(kDay * 366);
  const auto again = encrypter.encryptString("made third");
  EXPECT_EQ(keyTagOf(*again), Encrypter::kKeyTagAlternate);
  // Rotating back to a name reuses the master key already stored under it and does not replace it.
  EXPECT_EQ(storedKey(Encrypter::kKeyTagAlternate), alternateKey) << "the first key is in use again";
  for (const auto& [stored, plain] : {std::pair{*underAlternate, "made first"}, std::pair{*underOriginal, "made second"},
                                      std::pair{*again, "made third"}}) {
    EXPECT_EQ(Encrypter().decryptString(stored), plain);
  }
}

TEST_F(EncrypterTest, AnUnreadableRecordSwitchesTheName) {
  struct Case {
    std::string record;
    std::string_view expected;
  };
  const std::string future = Utility::dateToISO8601(clock().wallNow() + kDay);
  // Traced outcomes: a known name with an unreadable date moves to the other name. An empty date
  // or no date moves the alternate name to the original. An unknown name becomes the original
  // name. Only the last record (a known name with a future date) is valid and is kept.
  for (const Case& c : {Case{"kTLEncryptionKeyTag/not a date", Encrypter::kKeyTagAlternate},
                        Case{"kTLEncryptionKeyTagAlternate/", Encrypter::kKeyTag},
                        Case{"kTLEncryptionKeyTagAlternate", Encrypter::kKeyTag},
                        Case{"kSomeOtherKey/" + future, Encrypter::kKeyTag},
                        Case{"kTLEncryptionKeyTag/" + future, Encrypter::kKeyTag}}) {
    SCOPED_TRACE(c.record);
    PulseUserDefaults::shared()->setObject(c.record, Encrypter::kKeyMetadataSetting);
    EXPECT_EQ(Encrypter::getCurrentKeyTag(), c.expected);
    // Records with no valid future date, and the record with the unknown name, are rewritten as a
    // fresh one-year record for the chosen name.
    if (c.record.find(future) == std::string::npos || c.record.rfind("kSome", 0) == 0) {
      EXPECT_EQ(keyRecord(), expectedRecord(c.expected));
    } else {
      EXPECT_EQ(keyRecord(), c.record) << "a valid record stays";
    }
  }
  // An unknown name in the record never gets a master key of its own.
  EXPECT_FALSE(platform::KeyStore::shared().copy(KeychainUtil::serviceName(), "kSomeOtherKey", nullptr) == 0);
}

TEST_F(EncrypterTest, ConcurrentEncryptersMakeOneKeyPerName) {
  for (int round = 0; round < 10; ++round) {
    // Each round clears the keys and the record, so both threads race to pick the name and make
    // its key from scratch.
    KeychainUtil::clear();
    PulseUserDefaults::shared()->removeObject(Encrypter::kKeyMetadataSetting);
    Encrypter first;
    Encrypter second;
    std::optional<std::string> a;
    std::optional<std::string> b;
    std::thread ta([&] { a = first.encryptString("from a"); });
    std::thread tb([&] { b = second.encryptString("from b"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    Encrypter reader;
    // If each thread had made and stored its own key for the name, one of these texts would fail
    // its MAC under the key left in the store.
    EXPECT_EQ(reader.decryptString(*a), "from a") << round;
    EXPECT_EQ(reader.decryptString(*b), "from b") << round;
    EXPECT_EQ(first.decryptString(*b), "from b") << round;
    EXPECT_EQ(second.decryptString(*a), "from a") << round;
  }
}

TEST_F(EncrypterTest, TamperedTextIsRefused) {
  Encrypter encrypter;
  const std::string plain = "sixteen+ bytes of token text";
  const auto stored = encrypter.encryptString(plain);
  ASSERT_TRUE(stored);
  const Data original = *platform::base64Decode(*stored);
  // 28 bytes of plaintext pad to two blocks. So the vector starts 32 + 32 + 16 bytes before the
  // end, and the MAC and ciphertext follow at +16 and +48.
  const std::size_t vectorAt = original.size() - 16 * 2 - 32 - 16;  // two blocks of ciphertext
  struct Case {
    const char* what;
    std::size_t offset;
  };
  for (const Case& c : {Case{"vector", vectorAt}, Case{"mac", vectorAt + 16}, Case{"mac end", vectorAt + 47},
                        Case{"ciphertext", vectorAt + 48}, Case{"last byte", original.size() - 1}}) {
    SCOPED_TRACE(c.what);
    // Logs are cleared for each case, so the log check below sees only that case's lines.
    clearLogged();
    Data changed = original;
    // Flipping one low bit is enough to change any covered byte.
    changed[c.offset] ^= 0x01;
    const auto result = encrypter.decryptString(platform::base64Encode(changed));
    if (std::string_view(c.what) == "vector") {
      // The vector is not covered by the MAC (as stored texts have always been); a changed one
      // spoils the first block, and that comes out as non-UTF-8 or a changed text.
      EXPECT_NE(result, plain);
      continue;
    }
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(logged(LogLevel::Error, "Could not authenticate MAC value."));
  }
}

TEST_F(EncrypterTest, UnknownKeyNamesMakeNoKey) {
  Encrypter encrypter;
  const Data decoded = *platform::base64Decode(*encrypter.encryptString("x"));
  std::string renamed = text(decoded);
  // This swaps the 28-byte alternate name for a 24-byte unknown one and leaves the rest of the
  // text in place. The stored text shrinks by 4 bytes.
  renamed.replace(0, std::string("kTLEncryptionKeyTagAlternate").size(), "kTLEncryptionKeyTagOther");
  clearLogged();
  EXPECT_EQ(encrypter.decryptString(platform::base64Encode(bytes(renamed))), std::nullopt);
  // An unknown name fails at the key lookup, which logs the crypto error rather than the MAC
  // error.
  EXPECT_TRUE(logged(LogLevel::Error, "Error performing encryption or decryption."));
  EXPECT_FALSE(std::filesystem::exists(
      platform::KeyStore::shared().itemPath(KeychainUtil::serviceName(), "kTLEncryptionKeyTagOther")));
  EXPECT_EQ(encrypter.getKeyWithKeyTag("kTLEncryptionKeyTagOther"), std::nullopt);
  // Later texts still go out under the alternate name, with the right key.
  const auto next = encrypter.encryptString("y");
  EXPECT_EQ(keyTagOf(*next), Encrypter::kKeyTagAlternate);
  EXPECT_EQ(Encrypter().decryptString(*next), "y");
}

TEST_F(EncrypterTest, AReplacedMasterKeyDecryptsNothing) {
  const Data key(32, 0x42);
  const Data otherKey(32, 0x43);
  ASSERT_TRUE(KeychainUtil::storeString(platform::base64Encode(key), Encrypter::kKeyTag));
  PulseUserDefaults::shared()->setObject(expectedRecord(Encrypter::kKeyTag), Encrypter::kKeyMetadataSetting);
  const Data vector(16, 0x07);
  // A new Encrypter for each step, because each instance caches its keys. Only a fresh one reads
  // the replaced key from the store.
  const auto current = Encrypter().encryptString("made with the first key");
  // The second form has no MAC. It is encrypted under the master key itself, with ':' just before
  // the vector.
  Data second = bytes("kTLEncryptionKeyTag/AES/CBC/PKCS7/32:");
  second.insert(second.end(), vector.begin(), vector.end());
  const Data cipher = aesEncrypt(key, vector, bytes("made with the first key"));
  second.insert(second.end(), cipher.begin(), cipher.end());
  ASSERT_EQ(Encrypter().decryptString(platform::base64Encode(second)), "made with the first key");

  ASSERT_TRUE(KeychainUtil::storeString(platform::base64Encode(otherKey), Encrypter::kKeyTag));
  clearLogged();
  EXPECT_EQ(Encrypter().decryptString(*current), std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Could not authenticate MAC value."));
  clearLogged();
  // With no MAC to check, the second form under the wrong key yields either none or a changed
  // text, so only inequality is checked.
  EXPECT_NE(Encrypter().decryptString(platform::base64Encode(second)), "made with the first key");

  // A stored key that is not 32 bytes of base64 is refused, not cut or padded.
  ASSERT_TRUE(KeychainUtil::storeString(platform::base64Encode(Data(16, 1)), Encrypter::kKeyTag));
  clearLogged();
  EXPECT_EQ(Encrypter().decryptString(*current), std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Error performing encryption or decryption."));
}

TEST_F(EncrypterTest, OlderFormsStillDecrypt) {
  const Data key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F,
                    0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0};
  ASSERT_TRUE(KeychainUtil::storeString(platform::base64Encode(key), Encrypter::kKeyTag));
  Encrypter encrypter;

  // Second form: metadata with "AES", ":", vector, ciphertext under the master key itself.
  const Data vector = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Data second = bytes("kTLEncryptionKeyTag/AES/CBC/PKCS7/32:");
  second.insert(second.end(), vector.begin(), vector.end());
  const Data cipher = aesEncrypt(key, vector, bytes("second form token"));
  second.insert(second.end(), cipher.begin(), cipher.end());
  EXPECT_EQ(encrypter.decryptString(platform::base64Encode(second)), "second form token");

  // First form: ciphertext only, zero vector; a text whose ciphertext holds no ":" byte.
  for (int i = 0;; ++i) {
    const std::string plain = "first form token " + std::to_string(i);
    const Data first = aesEncrypt(key, Data(16, 0), bytes(plain));
    if (std::find(first.begin(), first.end(), ':') != first.end()) continue;
    EXPECT_EQ(encrypter.decryptString(platform::base64Encode(first)), plain);
    break;
  }
}

TEST_F(EncrypterTest, BadInputAnswersNone) {
  Encrypter encrypter;
  EXPECT_EQ(encrypter.decryptString("not base64!"), std::nullopt);
  // The base64 failure is logged as a warning, not an error.
  EXPECT_TRUE(logged(LogLevel::Warning, "Conversion of encrypted string to NSData failed."));
  // The decoder refuses line breaks, so this input is rejected even though its characters are all
  // valid base64.
  EXPECT_EQ(encrypter.decryptString("QUJD\nREVG"), std::nullopt) << "strict: no line breaks";

  // Every cut of a real stored form is refused without reading past its end.
  const Data full = *platform::base64Decode(*encrypter.encryptString("a token"));
  // Index of the ':' that ends the metadata in the full stored form.
  const auto separator = static_cast<std::size_t>(std::find(full.begin(), full.end(), ':') - full.begin());
  for (std::size_t length = 0; length < full.size(); ++length) {
    // A cut before the ':' has no metadata and is read as the first form (bare ciphertext, no MAC):
    // a whole number of blocks then passes the padding check by chance about once in 200 keys.
    if (length < separator && length > 0 && length % 16 == 0) continue;
    const Data cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    // Exact-size copies, so a read past the end is a sanitizer error.
    EXPECT_EQ(encrypter.decryptData(cut), std::nullopt) << length;
  }
  // The metadata with its ':', plus 16 bytes of vector and 32 of MAC. A cut one byte short of this
  // has no room for vector, MAC and ciphertext, and logs the crypto error.
  const std::size_t layout = std::string("kTLEncryptionKeyTagAlternate/AES/HmacSHA256/CBC/PKCS7/32:").size() + 48;
  clearLogged();
  EXPECT_EQ(encrypter.decryptData(Data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(layout - 1))),
            std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Error performing encryption or decryption."));

  // Plaintext that is not UTF-8.
  const auto stored = encrypter.encryptData(Data{0xFF, 0xFE, 0x00});
  clearLogged();
  EXPECT_EQ(encrypter.decryptString(platform::base64Encode(*stored)), std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Warning, "Converting decrypted NSData to NSString failed."));
  EXPECT_EQ(encrypter.decryptData(*stored), (Data{0xFF, 0xFE, 0x00}));
}

TEST_F(EncrypterTest, AFailingRandomSourceMakesNothing) {
  std::atomic<bool> failing{true};
  Encrypter::setRandomSourceForTesting([&](std::uint8_t* out, std::size_t count) {
    // The failure status shows up as "Error code: -42" in the log lines checked below.
    if (failing) return -42;
    // Deterministic filler bytes, enough to make a key and a vector once the source stops failing.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return 0;
  });
  Encrypter encrypter;
  EXPECT_EQ(encrypter.encryptString("token"), std::nullopt);
  EXPECT_TRUE(logged(LogLevel::Error, "Error generating encryption key. Error code: -42"));
  EXPECT_FALSE(storedKey(Encrypter::kKeyTagAlternate)) << "no key from an unfilled buffer";

  failing = false;
  const auto made = encrypter.encryptString("token");
  ASSERT_TRUE(made);
  EXPECT_EQ(encrypter.decryptString(*made), "token");
  EXPECT_TRUE(storedKey(Encrypter::kKeyTagAlternate));

  // The key is already made, so only the vector's random bytes fail now. Encryption then gives
  // none rather than a text with an unfilled vector.
  failing = true;
  clearLogged();
  EXPECT_EQ(encrypter.encryptString("token"), std::nullopt) << "no text with a vector that may repeat";
  EXPECT_TRUE(logged(LogLevel::Error, "Error generating initialization vector. Error code: -42"));
}

TEST_F(EncrypterTest, SubkeysFollowTheCounterConstruction) {
  const Data key(32, 0x5A);
  // T(1) = HMAC-SHA256(key, 0x00), and T(2) = HMAC-SHA256(key, T(1) || 0x01).
  const auto t1 = Encrypter::getMacBytes(key, Data{0x00});
  Data t1With1 = t1;
  t1With1.push_back(0x01);
  const auto t2 = Encrypter::getMacBytes(key, t1With1);
  EXPECT_EQ(Encrypter::getSubkey(key, 32), t1);
  EXPECT_EQ(Encrypter::getSubkey(key, 16), Data(t1.begin(), t1.begin() + 16));
  Data joined = t1;
  joined.insert(joined.end(), t2.begin(), t2.begin() + 8);
  // 40 bytes are T(1)'s 32 bytes plus the first 8 of T(2). Sizes 32 and 16 come from T(1) alone.
  EXPECT_EQ(Encrypter::getSubkey(key, 40), joined);
  for (const std::int64_t size : {0, -1}) {
    clearLogged();
    EXPECT_EQ(Encrypter::getSubkey(key, size), std::nullopt);
    // Sizes 0 and -1 each log both error lines.
    EXPECT_TRUE(logged(LogLevel::Error, "Invalid output data length."));
    EXPECT_TRUE(logged(LogLevel::Error, "Output data length must be greater than zero."));
  }
  EXPECT_TRUE(Encrypter::hasOldMetadata("kTLEncryptionKeyTag/AES/CBC/PKCS7/32", "kTLEncryptionKeyTag"));
  EXPECT_FALSE(Encrypter::hasOldMetadata("kTLEncryptionKeyTag/AES/HmacSHA256/CBC/PKCS7/32", "kTLEncryptionKeyTag"));
}

TEST_F(EncrypterTest, TheOpensslToolReadsOurTexts) {
  // The test is skipped when the output does not start with "OpenSSL", for example when the tool
  // is missing or a different one answers.
  if (shell("openssl version").rfind("OpenSSL", 0) != 0) GTEST_SKIP() << "no openssl tool";
  Encrypter encrypter;
  const std::string plain = "token for the peer \xE2\x9C\x93";
  const Data stored = *platform::base64Decode(*encrypter.encryptString(plain));
  const Data master = *platform::base64Decode(*storedKey(Encrypter::kKeyTagAlternate));

  // T(1) = HMAC-SHA256(master, byte 0): the encryption subkey; its first 16 bytes authenticate.
  const auto zero = writeFile("zero.bin", Data{0x00});
  // The one-byte file holds 0x00, so the digest is T(1): 64 hex digits of encryption subkey, whose
  // first 32 digits are the 16-byte authentication subkey.
  const std::string t1 = lastWord(shell("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hex(master) + " " +
                                        zero.string()));
  ASSERT_EQ(t1.size(), 64u) << t1;
  const std::string authentication = t1.substr(0, 32);

  // This size excludes the ':', so the vector starts at +1, the MAC at +17 and the ciphertext at
  // +49.
  const std::size_t metadataSize = std::string("kTLEncryptionKeyTagAlternate/AES/HmacSHA256/CBC/PKCS7/32").size();
  const auto at = [&](std::size_t offset, std::size_t size) {
    return Data(stored.begin() + static_cast<std::ptrdiff_t>(offset),
                stored.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  const Data vector = at(metadataSize + 1, 16);
  const Data mac = at(metadataSize + 17, 32);
  const Data cipher = at(metadataSize + 49, stored.size() - metadataSize - 49);
  const auto cipherFile = writeFile("cipher.bin", cipher);

  // openssl removes PKCS#7 padding by default, so its output must equal the plaintext exactly,
  // with stderr merged in.
  EXPECT_EQ(shell("openssl enc -d -aes-256-cbc -K " + t1 + " -iv " + hex(vector) + " -in " + cipherFile.string()), plain);
  // The MAC covers only the ciphertext, keyed with the 16-byte authentication subkey.
  EXPECT_EQ(lastWord(shell("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + authentication + " " +
                           cipherFile.string())),
            hex(mac));
}

}  // namespace
}  // namespace tlm
