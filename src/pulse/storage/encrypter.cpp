/*
 * Encrypts and decrypts bytes, and base64 texts, with AES-256-CBC under one of two named master
 * keys kept in the keychain, switching between the names when a stored record expires. New output
 * is a metadata text naming the key and algorithm, ':', a random vector, an HMAC-SHA256 over the
 * ciphertext, then the ciphertext itself. Its encryption and authentication subkeys come from the
 * master key by chained HMAC. Decryption also accepts an older metadata form without MAC and a
 * first form with no metadata and a zero vector. Keys are cached per encrypter behind atomics, a
 * process-wide recursive lock serializes name choice and key creation, and key buffers are wiped
 * after use.
 */
#include "pulse/storage/encrypter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <mutex>

#include <fmt/format.h>

#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "pulse/storage/keychain_util.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

constexpr std::string_view kCipherFailure = "Error performing encryption or decryption.";
// SHA-256 output size; getMacBytes checks each MAC against it, and getSubkey builds output in
// blocks of it.
constexpr std::size_t kHmacSize = 32;

// The process-wide key lock: key-name choice and rotation, and making a missing master key.
// Recursive because the choice rotates while holding it.
std::recursive_mutex& keyLock() {
  // A function-local static is built on first use, thread-safely, so the lock exists before any
  // caller needs it.
  static std::recursive_mutex lock;
  return lock;
}

std::mutex& randomSourceLock() {
  static std::mutex lock;
  return lock;
}

// An empty function selects RAND_bytes; setRandomSourceForTesting replaces it.
Encrypter::RandomSource& randomSourceOverride() {
  static Encrypter::RandomSource source;
  return source;
}

// 0 on success, else the failing status. Any thread.
int randomBytes(std::uint8_t* bytes, std::size_t count) {
  // The override is copied under its lock and called outside it, so a slow source holds no lock
  // and a concurrent replacement cannot change the function mid-call.
  Encrypter::RandomSource source;
  {
    std::lock_guard guard(randomSourceLock());
    source = randomSourceOverride();
  }
  if (source) return source(bytes, count);
  // RAND_bytes takes an int count; a larger request fails instead of being truncated.
  if (count > INT_MAX) return -1;
  return RAND_bytes(bytes, static_cast<int>(count)) == 1 ? 0 : -1;
}

// Wipes key material when it goes out of scope.
struct Wipe {
  // Refers to the buffer without owning it. Each Wipe is declared after the optional it guards, so
  // it is destroyed and wipes first.
  platform::Data& bytes;
  ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void append(platform::Data& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Only these two names have keys and caches; cacheFor would send any other name to the alternate
// cache.
bool isKnownKeyTag(std::string_view keyTag) {
  return keyTag == Encrypter::kKeyTag || keyTag == Encrypter::kKeyTagAlternate;
}

}  // namespace

Encrypter::~Encrypter() {
  // The atomic caches point into these owned buffers, so wiping here covers both.
  if (originalKeyOwner_) OPENSSL_cleanse(originalKeyOwner_->data(), originalKeyOwner_->size());
  if (alternateKeyOwner_) OPENSSL_cleanse(alternateKeyOwner_->data(), alternateKeyOwner_->size());
}

void Encrypter::setRandomSourceForTesting(RandomSource source) {
  std::lock_guard guard(randomSourceLock());
  randomSourceOverride() = std::move(source);
}

// ---- Texts and bytes

std::optional<std::string> Encrypter::encryptString(std::string_view plaintext) {
  // Base64 turns the binary output into storable text.
  const auto bytes = encryptData(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  if (!bytes) return std::nullopt;
  return platform::base64Encode(*bytes);
}

std::optional<std::string> Encrypter::decryptString(std::string_view stored) {
  const auto bytes = platform::base64Decode(stored);
  if (!bytes) {
    TLM_LOG_WARNING(kPulseLogTag, "Conversion of encrypted string to NSData failed.");
    return std::nullopt;
  }
  auto plain = decryptData(*bytes);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // The byte copy is wiped once the text holds the plaintext; invalid UTF-8 is refused instead of
  // returned.
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!platform::isValidUTF8(text)) {
    TLM_LOG_WARNING(kPulseLogTag, "Converting decrypted NSData to NSString failed.");
    return std::nullopt;
  }
  return text;
}

std::optional<platform::Data> Encrypter::encryptData(std::span<const std::uint8_t> plaintext) {
  // Reading the name may rotate it. The same name goes into the metadata, so decryption finds the
  // same key.
  const std::string keyTag = getCurrentKeyTag();
  auto key = getKeyWithKeyTag(keyTag);
  if (!key) return std::nullopt;
  Wipe wipeKey{*key};
  auto encryptionKey = getSubkey(*key, kEncryptionSubkeySize);
  auto authenticationKey = getSubkey(*key, kAuthenticationSubkeySize);
  if (!encryptionKey || !authenticationKey) return std::nullopt;
  Wipe wipeEncryption{*encryptionKey};
  Wipe wipeAuthentication{*authenticationKey};

  // A vector that could not be filled would repeat: no text is made without a fresh one.
  const auto vector = generateInitializationVector();
  if (!vector) return std::nullopt;
  const auto ciphertext = performCryptoOperation(CryptoOperation::Encrypt, plaintext, *vector, *encryptionKey);
  if (!ciphertext) return std::nullopt;
  // The MAC covers the ciphertext bytes only.
  const auto mac = getMacBytes(*authenticationKey, *ciphertext);

  // decryptData takes the first ':' as the end of this metadata.
  platform::Data output = getMetadataStringWithKeyTag(keyTag, kAlgorithmName);
  output.push_back(':');
  append(output, *vector);
  append(output, mac);
  append(output, *ciphertext);
  return output;
}

std::optional<platform::Data> Encrypter::decryptData(std::span<const std::uint8_t> stored) {
  // No ':' anywhere means the first form.
  const auto location = loadMetadataLocation(stored);
  if (!location) {
    // The first form: the whole input is ciphertext under the original key, with a zero vector.
    auto key = getKeyWithKeyTag(kKeyTag);
    if (!key) return std::nullopt;
    Wipe wipeKey{*key};
    return performCryptoOperation(CryptoOperation::Decrypt, stored, std::nullopt, *key);
  }

  // Metadata that is not valid UTF-8 becomes an empty text, and its name goes through the same
  // check.
  const std::string metadata = loadMetadata(stored, location).value_or(std::string());
  const std::string keyTag = metadata.substr(0, metadata.find('/'));
  // Only the two names have keys: a damaged or foreign name must not make a third.
  if (!isKnownKeyTag(keyTag)) {
    TLM_LOG_ERROR(kPulseLogTag, kCipherFailure);
    return std::nullopt;
  }
  // The old form names the old algorithm and has no MAC; it decrypts with the master key itself,
  // not a subkey.
  const bool oldForm = hasOldMetadata(metadata, keyTag);
  const std::size_t vectorStart = *location + 1;
  // Offset of the ciphertext: with ':' at index 40, vector size V and MAC size M, it starts at 41
  // + V + M, or at 41 + V in the old form.
  const std::size_t layout = vectorStart + kInitializationVectorSize + (oldForm ? 0 : kMacSize);
  // Shorter input cannot hold the vector and MAC, and the subspans below would go out of range.
  if (stored.size() < layout) {
    TLM_LOG_ERROR(kPulseLogTag, kCipherFailure);
    return std::nullopt;
  }
  const auto vector = stored.subspan(vectorStart, kInitializationVectorSize);

  auto key = getKeyWithKeyTag(keyTag);
  if (!key) return std::nullopt;
  Wipe wipeKey{*key};
  if (oldForm) {
    return performCryptoOperation(CryptoOperation::Decrypt, stored.subspan(layout), vector, *key);
  }

  auto encryptionKey = getSubkey(*key, kEncryptionSubkeySize);
  auto authenticationKey = getSubkey(*key, kAuthenticationSubkeySize);
  if (!encryptionKey || !authenticationKey) return std::nullopt;
  Wipe wipeEncryption{*encryptionKey};
  Wipe wipeAuthentication{*authenticationKey};
  const auto mac = stored.subspan(vectorStart + kInitializationVectorSize, kMacSize);
  const auto ciphertext = stored.subspan(layout);
  const auto expected = getMacBytes(*authenticationKey, ciphertext);
  // Constant time, and a mismatch ends here: tampered text is never decrypted.
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMacSize) != 0) {
    TLM_LOG_ERROR(kPulseLogTag, "Could not authenticate MAC value.");
    return std::nullopt;
  }
  return performCryptoOperation(CryptoOperation::Decrypt, ciphertext, vector, *encryptionKey);
}

// ---- Keys

std::atomic<const platform::Data*>& Encrypter::cacheFor(std::string_view keyTag) {
  // Every name other than kKeyTag maps to the alternate cache, so callers check isKnownKeyTag
  // first.
  return keyTag == kKeyTag ? originalKeyData_ : alternateKeyData_;
}

std::optional<platform::Data> Encrypter::getKeyWithKeyTag(std::string_view keyTag) {
  if (!isKnownKeyTag(keyTag)) return std::nullopt;
  auto& cache = cacheFor(keyTag);
  // Lock-free fast path: the acquire pairs with the release store below, so a pointer seen here
  // shows a fully built key.
  if (const platform::Data* cached = cache.load(std::memory_order_acquire)) return *cached;

  auto decode = [](const std::string& text) -> std::optional<platform::Data> {
    auto bytes = platform::base64Decode(text);
    if (!bytes || bytes->size() != kMasterKeySize) {
      if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
      TLM_LOG_ERROR(kPulseLogTag, kCipherFailure);
      return std::nullopt;
    }
    return bytes;
  };

  // Outside the lock: a key made by an earlier launch (or another encrypter) is just read.
  if (const auto stored = KeychainUtil::stringForKey(keyTag)) return decode(*stored);

  std::lock_guard guard(keyLock());
  // Checked again under the lock: another thread may have cached the key while this one waited,
  // and a second new key would leave texts made under the first unreadable.
  if (const platform::Data* cached = cache.load(std::memory_order_acquire)) return *cached;
  std::optional<platform::Data> key;
  if (const auto stored = KeychainUtil::stringForKey(keyTag)) {
    key = decode(*stored);
  } else {
    key = generateAndSaveKeyWithTag(keyTag);
  }
  if (!key) return std::nullopt;
  // Set at most once per name, since every later call returns the cached key first; the destructor
  // wipes this buffer.
  auto& owner = keyTag == kKeyTag ? originalKeyOwner_ : alternateKeyOwner_;
  owner = std::make_unique<platform::Data>(*key);
  cache.store(owner.get(), std::memory_order_release);
  return key;
}

std::optional<platform::Data> Encrypter::generateAndSaveKeyWithTag(std::string_view keyTag) {
  platform::Data key(kMasterKeySize);
  const int status = randomBytes(key.data(), key.size());
  if (status != 0) {
    // An unfilled buffer must never become a key kept for good: nothing is stored, and the next
    // call tries again.
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Error generating encryption key. Error code: {}", status));
    return std::nullopt;
  }
  // Base64 text for the keychain; this copy is wiped right after storing.
  std::string text = platform::base64Encode(key);
  const bool stored = KeychainUtil::storeString(text, keyTag);
  OPENSSL_cleanse(text.data(), text.size());
  // A key that could not be kept would leave its texts unreadable after the next launch.
  if (!stored) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

std::optional<platform::Data> Encrypter::generateInitializationVector() {
  platform::Data vector(kInitializationVectorSize);
  const int status = randomBytes(vector.data(), vector.size());
  if (status != 0) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Error generating initialization vector. Error code: {}", status));
    return std::nullopt;
  }
  return vector;
}

std::string Encrypter::getCurrentKeyTag() {
  // Holding the key lock stops two threads from both seeing the record expired and rotating twice.
  std::lock_guard guard(keyLock());
  const auto record = PulseUserDefaults::shared()->objectForKey(kKeyMetadataSetting);
  if (!record || !record->isString()) {
    // A new installation starts with the alternate name.
    rotateToNewKeyTag(kKeyTagAlternate);
    return std::string(kKeyTagAlternate);
  }
  const std::string& text = record->string();
  const auto slash = text.find('/');
  // The record is name/expiry; the name is kept only if known and the expiry parses and has not
  // passed.
  const std::string keyTag = text.substr(0, slash);
  const std::string expiryText = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  const auto expiry = Utility::dateFromISO8601(expiryText);
  // A name other than the two is treated like an expired record: texts are only ever made under
  // a name whose key can be found again.
  if (isKnownKeyTag(keyTag) && expiry && *expiry >= platform::Clock::shared()->wallNow()) return keyTag;
  // Rotation alternates: kKeyTag goes to the alternate name, and any other name, unknown ones
  // included, to kKeyTag.
  const std::string next(keyTag == kKeyTag ? kKeyTagAlternate : kKeyTag);
  rotateToNewKeyTag(next);
  return next;
}

void Encrypter::rotateToNewKeyTag(std::string_view keyTag) {
  std::lock_guard guard(keyLock());
  // Writes the name/expiry form getCurrentKeyTag parses, with expiry kKeyLifetimeSeconds from now.
  const auto expiry = platform::Clock::shared()->wallNow() + std::chrono::seconds(kKeyLifetimeSeconds);
  PulseUserDefaults::shared()->setObject(fmt::format("{}/{}", keyTag, Utility::dateToISO8601(expiry)),
                                         kKeyMetadataSetting);
}

// Chained HMAC: block i is HMAC(key, previous block + byte i), starting from an empty block,
// appended until outputSize bytes exist, then cut. E.g. 40 bytes take two 32-byte blocks and drop
// the last 24. The counter byte would wrap only past 256 blocks, 8192 bytes.
std::optional<platform::Data> Encrypter::getSubkey(std::span<const std::uint8_t> key, std::int64_t outputSize) {
  if (outputSize < 1) {
    TLM_LOG_ERROR(kPulseLogTag, "Invalid output data length.");
    TLM_LOG_ERROR(kPulseLogTag, "Output data length must be greater than zero.");
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(outputSize);
  platform::Data output;
  output.reserve(size + kHmacSize);
  platform::Data block;  // T(i)
  for (std::uint32_t i = 0; output.size() < size; ++i) {
    platform::Data input = block;
    input.push_back(static_cast<std::uint8_t>(i));
    block = getMacBytes(key, input);
    OPENSSL_cleanse(input.data(), input.size());
    append(output, block);
  }
  OPENSSL_cleanse(block.data(), block.size());
  // The unused tail is wiped before resize drops it.
  OPENSSL_cleanse(output.data() + size, output.size() - size);
  output.resize(size);
  return output;
}

platform::Data Encrypter::getMacBytes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  platform::Data mac(kHmacSize);
  unsigned int length = 0;
  static const std::uint8_t kEmpty = 0;
  // Empty key or data gets a pointer to a real byte, so HMAC never receives a null pointer.
  if (!HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
            data.empty() ? &kEmpty : data.data(), data.size(), mac.data(), &length) ||
      length != kHmacSize) {
    TLM_LOG_ERROR(kPulseLogTag, kCipherFailure);
    // A MAC of zeros never matches a real one by chance, and the caller's text is refused.
    std::fill(mac.begin(), mac.end(), 0);
  }
  return mac;
}

// True only for exactly the text name/old algorithm/CBC/PKCS7/32.
bool Encrypter::hasOldMetadata(std::string_view metadata, std::string_view keyTag) {
  const auto old = getMetadataStringWithKeyTag(keyTag, kOldAlgorithmName);
  return metadata == std::string_view(reinterpret_cast<const char*>(old.data()), old.size());
}

// Index of the first ':' byte, or none.
std::optional<std::size_t> Encrypter::loadMetadataLocation(std::span<const std::uint8_t> data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == ':') return i;
  }
  return std::nullopt;
}

std::optional<std::string> Encrypter::loadMetadata(std::span<const std::uint8_t> data,
                                                   std::optional<std::size_t> metadataLocation) {
  // An offset equal to size is allowed and gives all of data as metadata.
  if (!metadataLocation || *metadataLocation > data.size()) return std::nullopt;
  std::string text(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*metadataLocation));
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return text;
}

platform::Data Encrypter::getMetadataStringWithKeyTag(std::string_view keyTag, std::string_view algorithmName) {
  const std::string text = fmt::format("{}/{}/CBC/PKCS7/32", keyTag, algorithmName);
  return platform::Data(text.begin(), text.end());
}

platform::Data Encrypter::getMetadataStringWithKeyTag(std::string_view keyTag) {
  // The one-argument form uses the old algorithm name.
  return getMetadataStringWithKeyTag(keyTag, kOldAlgorithmName);
}

std::optional<platform::Data> Encrypter::performCryptoOperation(CryptoOperation operation,
                                                                std::span<const std::uint8_t> input,
                                                                std::optional<std::span<const std::uint8_t>> vector,
                                                                std::span<const std::uint8_t> key) {
  // Used only when no vector is given, as in the first form.
  static constexpr std::uint8_t kZeroVector[kInitializationVectorSize] = {};
  constexpr std::size_t kKeySize = 32;
  constexpr std::size_t kBlockSize = 16;
  auto failed = [] {
    TLM_LOG_ERROR(kPulseLogTag, kCipherFailure);
    return std::nullopt;
  };
  // Keys shorter than 32 bytes are refused; longer ones use their first 32. The size limit keeps
  // the input plus one block within int, the type of EVP's length arguments.
  if (key.size() < kKeySize || (vector && vector->size() != kInitializationVectorSize) ||
      input.size() > static_cast<std::size_t>(INT_MAX) - kBlockSize) {
    return failed();
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return failed();
  const int encrypt = operation == CryptoOperation::Encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(),
                        vector ? vector->data() : kZeroVector, encrypt) != 1) {
    return failed();
  }
  // Room for the input plus one padding block, plus one byte.
  platform::Data output(input.size() + kBlockSize + 1);
  int written = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &finished) != 1) {
    OPENSSL_cleanse(output.data(), output.size());
    return failed();
  }
  // Trimmed to what update and final wrote: e.g. 20 bytes encrypt to 32 with PKCS7 padding.
  output.resize(static_cast<std::size_t>(written + finished));
  return output;
}

}  // namespace tlm
