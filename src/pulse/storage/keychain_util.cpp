/*
 * Stores, reads and deletes UTF-8 strings as key store items named by a service and an account
 * (the key), through the process-wide platform::KeyStore. Each public operation has two overloads:
 * one uses serviceName(), which is built once from the main bundle's identifier plus the Pulse
 * suffix, and the other takes an explicit service. Every operation builds an Item with
 * generateItem and passes it to one of the thin wrappers addSecItem, deleteSecItem or
 * secItemCopyMatchingQuery. These forward the service and account to the shared key store and
 * return its status unchanged. Successes log at verbose level, and failures log a warning with the
 * status code.
 */
#include "pulse/storage/keychain_util.h"

#include <fmt/format.h>

#include "platform/bundle.h"
#include "platform/key_store.h"
#include "platform/utf8.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

constexpr std::string_view kServiceSuffix = "Pulse";

// Copies the raw bytes into a string and rejects them when they are not valid UTF-8, so a binary
// value reads back as none rather than as text.
std::optional<std::string> utf8Text(const platform::Data& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return text;
}

}  // namespace

const std::string& KeychainUtil::serviceName() {
  // A function-local static: the bundle lookup and formatting happen on the first call only, and
  // later calls return the same reference. For example, an identifier "a.b" gives "a.b.Pulse".
  static const std::string name = fmt::format("{}.{}", platform::Bundle::main()->identifier(), kServiceSuffix);
  return name;
}

bool KeychainUtil::storeString(std::string_view string, std::string_view key) {
  return storeString(string, key, serviceName());
}

bool KeychainUtil::storeString(std::string_view string, std::string_view key, std::string_view service) {
  // Only the add path fills in the value; lookups and deletes use an Item from generateItem with
  // no value.
  Item item = generateItem(key, service);
  item.value = platform::Data(string.begin(), string.end());
  int status = addSecItem(item);
  // Add does not overwrite. A duplicate status means an item with this service and key already
  // exists, so it is removed and the add is retried once. The delete's own status is ignored, and
  // only the retried add decides the result.
  if (status == platform::KeyStore::kDuplicateItem) {
    deleteSecItem(item);
    status = addSecItem(item);
  }
  if (status == platform::KeyStore::kSuccess) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Stored a string with key='{}', service='{}' to keychain.", key, service));
    return true;
  }
  TLM_LOG_WARNING(kPulseLogTag, fmt::format("Failed to store item with key='{}', service='{}' to keychain. OS Status code {}",
                                            key, service, status));
  return false;
}

std::optional<std::string> KeychainUtil::stringForKey(std::string_view key, int* statusCode) {
  return stringForKey(key, serviceName(), statusCode);
}

std::optional<std::string> KeychainUtil::stringForKey(std::string_view key, std::string_view service, int* statusCode) {
  platform::Data bytes;
  // The status is written before the success check, so callers also see not-found and other
  // failures. A found item whose bytes are not UTF-8 reports success in statusCode while the
  // function still returns none.
  const int status = secItemCopyMatchingQuery(generateItem(key, service), &bytes);
  if (statusCode) *statusCode = status;
  if (status == platform::KeyStore::kSuccess) {
    TLM_LOG_VERBOSE(kPulseLogTag,
                    fmt::format("Retrieved a string with key='{}', service='{}' from keychain.", key, service));
    return utf8Text(bytes);
  }
  TLM_LOG_WARNING(kPulseLogTag,
                  fmt::format("Failed to retrieve item with key='{}', service='{}' from keychain. OS Status code {}", key,
                              service, status));
  return std::nullopt;
}

std::optional<std::string> KeychainUtil::deleteStringForKey(std::string_view key) {
  return deleteStringForKey(key, serviceName());
}

std::optional<std::string> KeychainUtil::deleteStringForKey(std::string_view key, std::string_view service) {
  // Reads first so the deleted value can be returned. When the read fails (missing, or not UTF-8),
  // nothing is deleted and none is returned, so such an item stays in place.
  auto string = stringForKey(key, service, nullptr);
  if (!string) return std::nullopt;
  const int status = deleteSecItem(generateItem(key, service));
  if (status == platform::KeyStore::kSuccess) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Deleted a string with key='{}', service='{}' from keychain.", key, service));
    return string;
  }
  TLM_LOG_WARNING(kPulseLogTag,
                  fmt::format("Failed to delete item with key='{}', service='{}' from keychain. OS Status code {}", key,
                              service, status));
  return std::nullopt;
}

bool KeychainUtil::clear() {
  // Clears only the default service; items under other services stay. The result is true only for
  // the key store's success status.
  return platform::KeyStore::shared().clear(serviceName()) == platform::KeyStore::kSuccess;
}

KeychainUtil::Item KeychainUtil::generateItem(std::string_view key, std::string_view service) {
  return Item{std::string(service), std::string(key), std::nullopt};
}

int KeychainUtil::addSecItem(const Item& item) {
  // An Item without a value is added as empty data, through value_or.
  return platform::KeyStore::shared().add(item.service, item.account, item.value.value_or(platform::Data{}));
}

int KeychainUtil::deleteSecItem(const Item& item) {
  return platform::KeyStore::shared().remove(item.service, item.account);
}

int KeychainUtil::secItemCopyMatchingQuery(const Item& item, platform::Data* result) {
  return platform::KeyStore::shared().copy(item.service, item.account, result);
}

}  // namespace tlm
