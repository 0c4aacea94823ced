#pragma once
// A file-like payload sent after a crash error log or a handled-error log, pointing at it by id.
#include <memory>
#include <optional>
#include <string>

#include "platform/data.h"
#include "pulse/model/abstract_log.h"

namespace tlm {

class ErrorAttachmentLog : public AbstractLog {
 public:
  static constexpr const char* kType = "errorAttachment";
  // Type "errorAttachment" and a new upper-case UUID as `attachmentId`.
  ErrorAttachmentLog();

  std::optional<std::string> contentType;
  std::optional<std::string> filename;  // key "fileName"
  std::optional<platform::Data> data;
  std::optional<std::string> attachmentId;  // key "id"
  std::optional<std::string> errorId;

  static std::shared_ptr<ErrorAttachmentLog> create() { return std::make_shared<ErrorAttachmentLog>(); }
  // The text's UTF-8 bytes, content type "text/plain".
  static std::shared_ptr<ErrorAttachmentLog> attachmentWithText(const std::string& text, std::optional<std::string> filename);
  // Data, file name and content type as given; none of them is checked here.
  static std::shared_ptr<ErrorAttachmentLog> attachmentWithBinary(std::optional<platform::Data> data,
                                                                  std::optional<std::string> filename,
                                                                  std::optional<std::string> contentType);

  static constexpr const char* kClassName = "TLMErrorAttachmentLog";
  std::string className() const override { return kClassName; }
  // "data" in standard Base64 without line breaks.
  Json serializeToDictionary() const override;
  // The base log's validity, then presence of errorId, attachmentId, data and contentType.
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  // "data" as raw bytes.
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

}  // namespace tlm
