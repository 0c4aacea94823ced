#pragma once
// The nested records of an error log: the threads of a crashed process with their stack frames,
// the binary images the frames fall in, and the exception with its own frames. Plain values with
// JSON, validity, equality and keyed archives; none of them locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/language_exception.h"
#include "pulse/model/object.h"

namespace tlm {

class StackFrame : public SerializableObject {
 public:
  std::optional<std::string> address;
  std::optional<std::string> code;
  std::optional<std::string> className_;  // JSON and archive key "className"
  std::optional<std::string> methodName;
  std::optional<std::int64_t> lineNumber;
  std::optional<std::string> fileName;

  static constexpr const char* kClassName = "TLMStackFrame";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

using StackFrames = std::vector<std::shared_ptr<const StackFrame>>;

class ExceptionModel : public SerializableObject, public Model {
 public:
  ExceptionModel() = default;

  std::optional<std::string> type;
  std::optional<std::string> message;
  std::optional<std::string> stackTrace;
  std::optional<StackFrames> frames;

  // From an error value: `type` its domain (an empty domain counts as absent), `message` the text
  // of its user-info map when that map is not empty, and the calling thread's call stack.
  static std::shared_ptr<ExceptionModel> createWithError(const platform::Error& error);
  // From a language exception: its name and reason; it carries no call-stack symbols, so no
  // `stackTrace` and frames from the calling thread's current call stack.
  static std::shared_ptr<ExceptionModel> createWithException(const platform::LanguageException& exception);
  // `type`, `message`; the lines (the calling thread's current call stack when none) give
  // `stackTrace` and `frames`.
  static std::shared_ptr<ExceptionModel> create(std::optional<std::string> type, std::optional<std::string> message,
                                                std::optional<std::vector<std::string>> stackTraceLines = std::nullopt);

  // Splits each line at " -[]+?.," and makes a frame of every line with six pieces or more:
  // fileName, address, className and methodName are pieces 1 to 4.
  static StackFrames loadStackTrace(const std::vector<std::string>& lines);

  static constexpr const char* kClassName = "TLMExceptionModel";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class Thread : public SerializableObject, public Model {
 public:
  std::optional<std::int64_t> threadId;
  std::optional<std::string> name;
  // A new thread starts with an empty list; a restored one holds exactly the archived frames.
  std::optional<StackFrames> frames = StackFrames{};
  std::shared_ptr<const ExceptionModel> exception;

  static constexpr const char* kClassName = "TLMThread";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
  // Compact JSON of serializeToDictionary().
  std::string description() const;
};

class Binary : public SerializableObject, public Model {
 public:
  std::optional<std::string> binaryId;
  std::optional<std::string> startAddress;
  std::optional<std::string> endAddress;
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::optional<std::string> architecture;
  std::optional<std::int64_t> primaryArchitectureId;
  std::optional<std::int64_t> architectureVariantId;

  static constexpr const char* kClassName = "TLMBinary";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
  std::string description() const;
};

using Threads = std::vector<std::shared_ptr<const Thread>>;
using Binaries = std::vector<std::shared_ptr<const Binary>>;

// Registers the crash models (and, first, the core's model classes) with the archive registry.
// Safe to call any number of times from any thread.
void registerCrashModelClasses();

namespace coding_detail {
// Element-wise equality of two optional record lists.
template <typename T>
bool equalLists(const std::optional<std::vector<std::shared_ptr<const T>>>& a,
                const std::optional<std::vector<std::shared_ptr<const T>>>& b) {
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (!equalObjects((*a)[i], (*b)[i])) return false;
  }
  return true;
}
}  // namespace coding_detail

}  // namespace tlm
