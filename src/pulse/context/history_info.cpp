/*
 * Encodes and decodes timestamped history entries in a keyed archive, and stores or loads a whole
 * history as one HistoryList under a settings key. Each subclass encodes the base timestamp first
 * and then its own field, and decodes in the same order. Decoding refuses an entry without a
 * timestamp and a device entry without a device. storeEntries wraps the entries in a HistoryList,
 * archives it and writes the bytes to the shared settings store. loadEntries checks that the
 * stored value is data and that its root is a HistoryList before handing back the entries. Both
 * call registerModelClasses first.
 */
#include "pulse/context/history_info.h"

#include <fmt/format.h>

#include "pulse/model/model_coding.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {

void HistoryInfo::encode(platform::archive::Archiver& archiver) const {
  coding::encodeDate(archiver, kTimestampKey, timestamp);
}

bool HistoryInfo::decode(platform::archive::Unarchiver& unarchiver) {
  if (!coding::decodeDate(unarchiver, kTimestampKey, timestamp)) return false;
  // decodeDate can succeed and still leave the optional empty, so that case is refused here with
  // its own message.
  if (!timestamp) {
    unarchiver.fail("a history entry has no timestamp");
    return false;
  }
  return true;
}

void SessionHistoryInfo::encode(platform::archive::Archiver& archiver) const {
  HistoryInfo::encode(archiver);
  coding::encodeString(archiver, kSessionIdKey, sessionId);
}

bool SessionHistoryInfo::decode(platform::archive::Unarchiver& unarchiver) {
  // The && stops at the first failure, so a refused timestamp never reaches the session id key.
  return HistoryInfo::decode(unarchiver) && coding::decodeString(unarchiver, kSessionIdKey, sessionId);
}

void UserIdHistoryInfo::encode(platform::archive::Archiver& archiver) const {
  HistoryInfo::encode(archiver);
  coding::encodeString(archiver, kUserIdKey, userId);
}

bool UserIdHistoryInfo::decode(platform::archive::Unarchiver& unarchiver) {
  return HistoryInfo::decode(unarchiver) && coding::decodeString(unarchiver, kUserIdKey, userId);
}

void DeviceHistoryInfo::encode(platform::archive::Archiver& archiver) const {
  HistoryInfo::encode(archiver);
  archiver.encodeObject(kDeviceKey, device);
}

bool DeviceHistoryInfo::decode(platform::archive::Unarchiver& unarchiver) {
  // Fields are read in the order encode writes them: base timestamp first, then the device object.
  if (!HistoryInfo::decode(unarchiver) || !coding::decodeObject(unarchiver, kDeviceKey, device)) return false;
  if (!device) {
    unarchiver.fail("a device history entry has no device");
    return false;
  }
  return true;
}

void HistoryList::encode(platform::archive::Archiver& archiver) const {
  archiver.encodeObjects(kEntriesKey, entries);
}

bool HistoryList::decode(platform::archive::Unarchiver& unarchiver) {
  // Entries come back as HistoryInfo pointers; history::load recovers their concrete types with
  // dynamic_pointer_cast.
  auto decoded = unarchiver.decodeObjects<HistoryInfo>(kEntriesKey);
  if (!decoded) {
    unarchiver.fail("the history does not hold a list of entries");
    return false;
  }
  // entries is replaced only on success, so a failed decode leaves the previous list in place.
  entries = std::move(*decoded);
  return true;
}

namespace history {

void storeEntries(std::vector<std::shared_ptr<HistoryInfo>> entries, std::string_view key) {
  registerModelClasses();
  // If archiving fails, nothing is written and the history stored earlier stays as it was.
  auto bytes = Utility::archiveKeyedData(std::make_shared<const HistoryList>(std::move(entries)));
  if (!bytes) return;
  // The bytes are stored as a plist data value, which is the form loadEntries accepts through
  // isData.
  PulseUserDefaults::shared()->setObject(platform::plist::Value(std::move(*bytes)), key);
}

void logUnexpectedContent(std::string_view key) {
  TLM_LOG_ERROR(kPulseLogTag, fmt::format("Unarchiving NSData failed with error: the value of \"{}\" is not a "
                                          "history of the expected entries",
                                          key));
}

std::optional<std::vector<std::shared_ptr<HistoryInfo>>> loadEntries(std::string_view key) {
  registerModelClasses();
  const auto value = PulseUserDefaults::shared()->objectForKey(key);
  // Nothing stored gives nullopt without a log line, and load turns that into an empty history.
  if (!value) return std::nullopt;
  // A stored value of another plist type, such as a string, is logged and ignored.
  if (!value->isData()) {
    logUnexpectedContent(key);
    return std::nullopt;
  }
  auto root = Utility::unarchiveKeyedData(std::span<const std::uint8_t>(value->data()));
  if (!root) return std::nullopt;  // the utility logged why
  // A readable archive whose root is some other class is logged the same way.
  auto list = std::dynamic_pointer_cast<HistoryList>(root);
  if (!list) {
    logUnexpectedContent(key);
    return std::nullopt;
  }
  return std::move(list->entries);
}

}  // namespace history

}  // namespace tlm
