#pragma once
// Encrypts short texts the telemetry writes to disk (target tokens of stored logs). Master keys
// are 32 random bytes per key name, kept in the key store (KeychainUtil); the name in use
// alternates between two and moves on after 365 days. Each stored text names, in clear, its key
// and form, so texts made with the other key, or in the two older forms, still decrypt.
//
// Stored form: base64 of  "<key name>/AES/HmacSHA256/CBC/PKCS7/32" ":" IV(16) MAC(32) ciphertext
// with AES-256-CBC-PKCS#7 under the encryption subkey and HMAC-SHA256 of the ciphertext under the
// authentication subkey, both derived from the master key.
//
// Threads: any. Two encrypters may run at once (the log store's on the logs queue, the crash
// service's on enqueuing threads); choosing and rotating the key name and making a missing
// master key run under one process-wide lock, so a key name never gets two master keys.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/data.h"

namespace tlm {

class Encrypter {
 public:
  static constexpr std::string_view kKeyTag = "kTLEncryptionKeyTag";
  static constexpr std::string_view kKeyTagAlternate = "kTLEncryptionKeyTagAlternate";
  // The prefixed setting holding "<key name>/<ISO-8601 expiry>".
  static constexpr std::string_view kKeyMetadataSetting = "EncryptionKeyMetadata";
  static constexpr std::int64_t kKeyLifetimeSeconds = 365 * 24 * 60 * 60;
  static constexpr std::size_t kMasterKeySize = 32;
  static constexpr std::size_t kEncryptionSubkeySize = 32;
  static constexpr std::size_t kAuthenticationSubkeySize = 16;
  static constexpr std::size_t kInitializationVectorSize = 16;
  static constexpr std::size_t kMacSize = 32;
  static constexpr std::string_view kAlgorithmName = "AES/HmacSHA256";
  static constexpr std::string_view kOldAlgorithmName = "AES";

  enum class CryptoOperation { Encrypt = 0, Decrypt = 1 };

  // Fills `count` bytes; 0 on success, any other value is the failure's status.
  using RandomSource = std::function<int(std::uint8_t* bytes, std::size_t count)>;

  Encrypter() = default;
  ~Encrypter();
  Encrypter(const Encrypter&) = delete;
  Encrypter& operator=(const Encrypter&) = delete;

  // Base64 of the stored form; none when a key or random bytes could not be had.
  std::optional<std::string> encryptString(std::string_view plaintext);
  // The plaintext; none for text that is not base64, fails authentication, names an unknown key
  // or does not decrypt to UTF-8.
  std::optional<std::string> decryptString(std::string_view stored);
  std::optional<platform::Data> encryptData(std::span<const std::uint8_t> plaintext);
  std::optional<platform::Data> decryptData(std::span<const std::uint8_t> stored);

  // The master key of one of the two key names: cached, read from the key store, or made and
  // stored when missing. None for any other name (nothing is made), and when the stored key is
  // not 32 bytes of base64 or a new one cannot be made and stored.
  std::optional<platform::Data> getKeyWithKeyTag(std::string_view keyTag);

  // The first `outputSize` bytes of T(1) T(2) ..., T(i+1) = HMAC-SHA256(key, T(i) || byte i).
  // None (with two ERROR lines) for a size below 1.
  static std::optional<platform::Data> getSubkey(std::span<const std::uint8_t> key, std::int64_t outputSize);
  static platform::Data getMacBytes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
  // Whether `metadata` is the second form's ("<key name>/AES/CBC/PKCS7/32").
  static bool hasOldMetadata(std::string_view metadata, std::string_view keyTag);
  // Position of the first ":" byte.
  static std::optional<std::size_t> loadMetadataLocation(std::span<const std::uint8_t> data);
  // The text before that position.
  static std::optional<std::string> loadMetadata(std::span<const std::uint8_t> data,
                                                 std::optional<std::size_t> metadataLocation);

  static std::string getCurrentKeyTag();
  static void rotateToNewKeyTag(std::string_view keyTag);
  static std::optional<platform::Data> generateAndSaveKeyWithTag(std::string_view keyTag);
  static std::optional<platform::Data> generateInitializationVector();
  // AES-256-CBC with PKCS#7 padding under the first 32 bytes of `key`; an absent vector is all
  // zeros. None (with an ERROR line) on failure.
  static std::optional<platform::Data> performCryptoOperation(CryptoOperation operation,
                                                              std::span<const std::uint8_t> input,
                                                              std::optional<std::span<const std::uint8_t>> vector,
                                                              std::span<const std::uint8_t> key);
  static platform::Data getMetadataStringWithKeyTag(std::string_view keyTag, std::string_view algorithmName);
  static platform::Data getMetadataStringWithKeyTag(std::string_view keyTag);

  // Replaces the secure random source (an empty function restores the system's).
  static void setRandomSourceForTesting(RandomSource source);

 private:
  // Written once, under the process-wide key lock; read without it.
  std::atomic<const platform::Data*>& cacheFor(std::string_view keyTag);

  std::atomic<const platform::Data*> originalKeyData_{nullptr};
  std::atomic<const platform::Data*> alternateKeyData_{nullptr};
  std::unique_ptr<platform::Data> originalKeyOwner_;
  std::unique_ptr<platform::Data> alternateKeyOwner_;
};

}  // namespace tlm
