#pragma once
// The telemetry's strings in the platform's key store: generic-password items under the service
// "<bundle identifier>.Pulse", one per key. Class operations only; any thread (the key store is
// thread-safe). Log lines name the key and the service, never the value.
#include <optional>
#include <string>
#include <string_view>

#include "platform/data.h"

namespace tlm {

class KeychainUtil {
 public:
  // One item of the key store: the query of the thin wrappers below.
  struct Item {
    std::string service;
    std::string account;
    std::optional<platform::Data> value;  // set when adding
  };

  // "<bundle identifier>.Pulse", computed once per process.
  static const std::string& serviceName();

  // True when the string was stored; an existing item of the key is replaced.
  static bool storeString(std::string_view string, std::string_view key);
  static bool storeString(std::string_view string, std::string_view key, std::string_view serviceName);

  // The stored string, or none (not found, unreadable, not UTF-8); the key store's status goes
  // to `statusCode` when given.
  static std::optional<std::string> stringForKey(std::string_view key, int* statusCode = nullptr);
  static std::optional<std::string> stringForKey(std::string_view key, std::string_view serviceName,
                                                 int* statusCode);

  // The string that was deleted, or none when there was none or deleting failed.
  static std::optional<std::string> deleteStringForKey(std::string_view key);
  static std::optional<std::string> deleteStringForKey(std::string_view key, std::string_view serviceName);

  // Deletes every item of the service; true on success (false too when it held none).
  static bool clear();

  static Item generateItem(std::string_view key, std::string_view serviceName);
  static int addSecItem(const Item& item);
  static int deleteSecItem(const Item& item);
  static int secItemCopyMatchingQuery(const Item& item, platform::Data* result);
};

}  // namespace tlm
