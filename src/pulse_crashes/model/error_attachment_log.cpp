/*
 * Implements the attachment log. Construction sets its type and a random id, the factories fill
 * data, file name and content type, and the log then serializes, validates, compares and archives
 * on top of the base log. Each of these methods runs the base class's step first. So the base keys
 * come first in the output, and a base validity or decode failure stops the attachment's own
 * checks.
 */
#include "pulse_crashes/model/error_attachment_log.h"

#include "platform/base64.h"
#include "platform/uuid.h"
#include "pulse/model/model_coding.h"

namespace tlm {

ErrorAttachmentLog::ErrorAttachmentLog() {
  type = kType;
  // Every new attachment gets a fresh id, including one created only to be decoded into.
  attachmentId = platform::Uuid::random().string();
}

std::shared_ptr<ErrorAttachmentLog> ErrorAttachmentLog::attachmentWithText(const std::string& text,
                                                                           std::optional<std::string> filename) {
  // The string's bytes are copied unchanged; no encoding conversion happens.
  return attachmentWithBinary(platform::Data(text.begin(), text.end()), std::move(filename), "text/plain");
}

std::shared_ptr<ErrorAttachmentLog> ErrorAttachmentLog::attachmentWithBinary(std::optional<platform::Data> data,
                                                                             std::optional<std::string> filename,
                                                                             std::optional<std::string> contentType) {
  auto log = create();
  log->data = std::move(data);
  log->contentType = std::move(contentType);
  log->filename = std::move(filename);
  return log;
}

Json ErrorAttachmentLog::serializeToDictionary() const {
  Json dict = AbstractLog::serializeToDictionary();
  if (attachmentId) dict["id"] = *attachmentId;
  if (errorId) dict["errorId"] = *errorId;
  if (contentType) dict["contentType"] = *contentType;
  if (filename) dict["fileName"] = *filename;
  // Data is Base64 text in JSON but raw bytes in the archive.
  if (data) dict["data"] = platform::base64Encode(*data);
  return dict;
}

bool ErrorAttachmentLog::isValid() const {
  if (!AbstractLog::isValid()) return false;
  // Checked in this order after the base fields, and the first missing one is logged. filename is
  // optional.
  const std::pair<const char*, bool> required[] = {
      {"errorId", errorId.has_value()},
      {"attachmentId", attachmentId.has_value()},
      {"data", data.has_value()},
      {"contentType", contentType.has_value()}};
  for (const auto& [field, present] : required) {
    if (!present) {
      logFieldNotValid(className(), field);
      return false;
    }
  }
  return true;
}

bool ErrorAttachmentLog::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const ErrorAttachmentLog*>(&other);
  // The cast is checked before the base comparison is trusted, and data compares byte for byte.
  return log && AbstractLog::isEqual(other) && attachmentId == log->attachmentId && errorId == log->errorId &&
         contentType == log->contentType && filename == log->filename && data == log->data;
}

void ErrorAttachmentLog::encode(platform::archive::Archiver& archiver) const {
  AbstractLog::encode(archiver);
  coding::encodeString(archiver, "id", attachmentId);
  coding::encodeString(archiver, "errorId", errorId);
  coding::encodeString(archiver, "contentType", contentType);
  coding::encodeString(archiver, "fileName", filename);
  if (data) archiver.encodeBytes("data", *data);
}

bool ErrorAttachmentLog::decode(platform::archive::Unarchiver& unarchiver) {
  if (!AbstractLog::decode(unarchiver) || !coding::decodeString(unarchiver, "id", attachmentId) ||
      !coding::decodeString(unarchiver, "errorId", errorId) ||
      !coding::decodeString(unarchiver, "contentType", contentType) ||
      !coding::decodeString(unarchiver, "fileName", filename)) {
    return false;
  }
  // Reset before the lookup, so an archive without "data" leaves it absent rather than keeping an
  // earlier value.
  data.reset();
  if (unarchiver.containsValue("data")) {
    data = unarchiver.decodeBytes("data");
    // A "data" entry that does not hold bytes fails the whole decode, and the reason is reported
    // through the unarchiver.
    if (!data) {
      unarchiver.fail("\"data\" does not hold bytes");
      return false;
    }
  }
  return true;
}

}  // namespace tlm
