/*
 * Implements the crash record types: stack frames, exception models, threads and binaries. Each
 * one becomes a JSON dictionary that leaves out absent fields, is checked for its required fields,
 * is compared field by field, and is written to or read from a keyed archive under the same key
 * names. Exception models are built from an error value, a language exception or explicit lines.
 * Every constructor passes its call-stack lines to fillStack, which sets frames through the
 * splitter loadStackTrace and can also keep the raw lines as text. Threads and exceptions hold
 * lists of shared frames, compared element by element through equalLists. Binary sends its JSON
 * and archive work through one field walker, so key names and order stay the same in all three
 * paths.
 */
#include "pulse_crashes/model/crash_models.h"

#include <map>

#include "pulse/model/device.h"
#include "pulse/model/model_coding.h"
#include "pulse_crashes/model/crash_coding.h"
#include "pulse_crashes/util/call_stack.h"

namespace tlm {

using coding_detail::equalLists;

// ---- StackFrame

Json StackFrame::serializeToDictionary() const {
  // Absent optionals are left out rather than written as null, so a frame with nothing set
  // serializes to an empty object.
  Json dict = Json::object();
  if (address) dict["address"] = *address;
  if (code) dict["code"] = *code;
  if (className_) dict["className"] = *className_;
  if (methodName) dict["methodName"] = *methodName;
  if (lineNumber) dict["lineNumber"] = *lineNumber;
  if (fileName) dict["fileName"] = *fileName;
  return dict;
}

// dynamic_cast yields null for any other class, so comparing a frame with a Binary returns false.
bool StackFrame::isEqual(const Object& other) const {
  const auto* frame = dynamic_cast<const StackFrame*>(&other);
  return frame && address == frame->address && code == frame->code && className_ == frame->className_ &&
         methodName == frame->methodName && lineNumber == frame->lineNumber && fileName == frame->fileName;
}

// The archive keys match the JSON keys, and lineNumber is the only integer field.
void StackFrame::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "address", address);
  coding::encodeString(archiver, "code", code);
  coding::encodeString(archiver, "className", className_);
  coding::encodeString(archiver, "methodName", methodName);
  coding::encodeInt64(archiver, "lineNumber", lineNumber);
  coding::encodeString(archiver, "fileName", fileName);
}

// The && chain stops at the first field that fails, so later fields are not read and keep their
// previous values, and the result is false.
bool StackFrame::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "address", address) && coding::decodeString(unarchiver, "code", code) &&
         coding::decodeString(unarchiver, "className", className_) &&
         coding::decodeString(unarchiver, "methodName", methodName) &&
         coding::decodeInt64(unarchiver, "lineNumber", lineNumber) &&
         coding::decodeString(unarchiver, "fileName", fileName);
}

// ---- ExceptionModel

namespace {

// Builds domain, a space and the code, then ": description" only when the description is not
// empty. For domain posix, code 2 and description "No such file" it gives "posix 2: No such file".
// Only these three fields of the given error are read.
std::string errorLine(const platform::Error& error) {
  std::string line = error.domain + " " + std::to_string(error.code);
  if (!error.description.empty()) line += ": " + error.description;
  return line;
}

// Frames are always replaced from the lines. The text form from describeList is stored only when
// keepText is set; otherwise stackTrace keeps whatever it held.
void fillStack(ExceptionModel& model, const std::vector<std::string>& lines, bool keepText) {
  if (keepText) model.stackTrace = describeList(lines);
  model.frames = ExceptionModel::loadStackTrace(lines);
}

}  // namespace

std::shared_ptr<ExceptionModel> ExceptionModel::createWithError(const platform::Error& error) {
  auto model = std::make_shared<ExceptionModel>();
  // An empty domain leaves type absent, which later makes isValid fail on "type".
  if (!error.domain.empty()) model->type = error.domain;
  // std::map keeps its keys sorted, so description always comes before underlyingError in the
  // described message.
  std::map<std::string, std::string> userInfo;
  if (!error.description.empty()) userInfo["description"] = error.description;
  if (error.underlying) userInfo["underlyingError"] = errorLine(*error.underlying);
  // With neither a description nor an underlying error the map stays empty and message stays
  // absent.
  if (!userInfo.empty()) model->message = describeMap(userInfo);
  fillStack(*model, currentCallStackSymbols(), true);
  return model;
}

std::shared_ptr<ExceptionModel> ExceptionModel::createWithException(const platform::LanguageException& exception) {
  auto model = std::make_shared<ExceptionModel>();
  model->type = exception.name();
  model->message = exception.reason();
  // false: only frames come from the current call stack, and stackTrace stays absent.
  fillStack(*model, currentCallStackSymbols(), false);
  return model;
}

std::shared_ptr<ExceptionModel> ExceptionModel::create(std::optional<std::string> type, std::optional<std::string> message,
                                                       std::optional<std::vector<std::string>> stackTraceLines) {
  auto model = std::make_shared<ExceptionModel>();
  model->type = std::move(type);
  model->message = std::move(message);
  // A supplied list replaces the current call stack even when it is empty; only an absent list
  // falls back to it.
  fillStack(*model, stackTraceLines ? *stackTraceLines : currentCallStackSymbols(), true);
  return model;
}

StackFrames ExceptionModel::loadStackTrace(const std::vector<std::string>& lines) {
  // Each of these characters ends a piece. Runs of them collapse because empty pieces are never
  // pushed.
  static constexpr std::string_view kSeparators = " -[]+?.,";
  StackFrames frames;
  for (const auto& line : lines) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : line) {
      if (kSeparators.find(c) != std::string_view::npos) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece.clear();
      } else {
        piece += c;
      }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    // Lines with fewer than six pieces, empty lines included, give no frame. For "4 SomeKit 0x1f00
    // -[UIApplication sendAction:to:from:forEvent:] + 96" the pieces are 4, SomeKit, 0x1f00,
    // UIApplication, sendAction:to:from:forEvent: and 96, because ':' is not a separator.
    if (pieces.size() < 6) continue;
    auto frame = std::make_shared<StackFrame>();
    // Piece 0 and the pieces after 4 are ignored, and code and lineNumber stay absent. A dot
    // inside a name adds pieces and shifts every field that follows it.
    frame->fileName = pieces[1];
    frame->address = pieces[2];
    frame->className_ = pieces[3];
    frame->methodName = pieces[4];
    frames.push_back(std::move(frame));
  }
  return frames;
}

Json ExceptionModel::serializeToDictionary() const {
  Json dict = Json::object();
  if (type) dict["type"] = *type;
  if (message) dict["message"] = *message;
  if (stackTrace) dict["stackTrace"] = *stackTrace;
  if (frames) dict["frames"] = coding::jsonList(*frames);
  return dict;
}

// type is checked before frames, so a model missing both logs only "type". An empty frame list
// fails the same way as an absent one.
bool ExceptionModel::isValid() const {
  if (!type) {
    logFieldNotValid(className(), "type");
    return false;
  }
  if (!frames || frames->empty()) {
    logFieldNotValid(className(), "frames");
    return false;
  }
  return true;
}

bool ExceptionModel::isEqual(const Object& other) const {
  const auto* model = dynamic_cast<const ExceptionModel*>(&other);
  // Frames are compared element by element, so two lists holding distinct but equal frame objects
  // match.
  return model && type == model->type && message == model->message && stackTrace == model->stackTrace &&
         equalLists(frames, model->frames);
}

void ExceptionModel::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "type", type);
  coding::encodeString(archiver, "message", message);
  coding::encodeString(archiver, "stackTrace", stackTrace);
  coding::encodeObjectList(archiver, "frames", frames);
}

bool ExceptionModel::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "type", type) && coding::decodeString(unarchiver, "message", message) &&
         coding::decodeString(unarchiver, "stackTrace", stackTrace) &&
         coding::decodeObjectList(unarchiver, "frames", frames);
}

// ---- Thread

Json Thread::serializeToDictionary() const {
  Json dict = Json::object();
  // The thread id is written under the key "id", in both the JSON and the archive.
  if (threadId) dict["id"] = *threadId;
  if (name) dict["name"] = *name;
  if (frames) dict["frames"] = coding::jsonList(*frames);
  // The exception nests as its own dictionary, and a null pointer leaves the key out.
  if (exception) dict["exception"] = exception->serializeToDictionary();
  return dict;
}

// threadId is checked before frames, and the first missing one is the only field logged. name and
// exception are optional.
bool Thread::isValid() const {
  if (!threadId) {
    logFieldNotValid(className(), "threadId");
    return false;
  }
  if (!frames || frames->empty()) {
    logFieldNotValid(className(), "frames");
    return false;
  }
  return true;
}

bool Thread::isEqual(const Object& other) const {
  const auto* thread = dynamic_cast<const Thread*>(&other);
  return thread && threadId == thread->threadId && name == thread->name && equalLists(frames, thread->frames) &&
         equalObjects(exception, thread->exception);
}

void Thread::encode(platform::archive::Archiver& archiver) const {
  coding::encodeInt64(archiver, "id", threadId);
  coding::encodeString(archiver, "name", name);
  coding::encodeObjectList(archiver, "frames", frames);
  archiver.encodeObject("exception", exception);
}

bool Thread::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeInt64(unarchiver, "id", threadId) && coding::decodeString(unarchiver, "name", name) &&
         coding::decodeObjectList(unarchiver, "frames", frames) &&
         coding::decodeObject(unarchiver, "exception", exception);
}

// Dumps the same dictionary serializeToDictionary builds; the tests expect it on a single line.
std::string Thread::description() const { return dumpJson(serializeToDictionary()); }

// ---- Binary

namespace {

// Visits the fields in one fixed order, calling text for the six string fields and number for the
// two integer fields. B may be const or not, so one walker serves serializing, encoding and
// decoding.
template <typename B, typename S, typename N>
void forEachBinaryField(B& binary, S&& text, N&& number) {
  text("id", binary.binaryId);
  text("startAddress", binary.startAddress);
  text("endAddress", binary.endAddress);
  text("name", binary.name);
  text("path", binary.path);
  text("architecture", binary.architecture);
  number("primaryArchitectureId", binary.primaryArchitectureId);
  number("architectureVariantId", binary.architectureVariantId);
}

}  // namespace

Json Binary::serializeToDictionary() const {
  Json dict = Json::object();
  // One generic lambda fills both callbacks because it only tests and dereferences the optional,
  // whatever it holds.
  auto put = [&](const char* key, const auto& value) {
    if (value) dict[key] = *value;
  };
  forEachBinaryField(*this, put, put);
  return dict;
}

// architecture and the two integer ids are optional. The five required fields are checked in this
// order, and the first absent one is logged under its member name, even though binaryId's key is
// "id".
bool Binary::isValid() const {
  const std::pair<const char*, const std::optional<std::string>*> required[] = {
      {"binaryId", &binaryId}, {"startAddress", &startAddress}, {"endAddress", &endAddress}, {"name", &name}, {"path", &path}};
  for (const auto& [field, value] : required) {
    if (!*value) {
      logFieldNotValid(className(), field);
      return false;
    }
  }
  return true;
}

bool Binary::isEqual(const Object& other) const {
  const auto* binary = dynamic_cast<const Binary*>(&other);
  return binary && binaryId == binary->binaryId && startAddress == binary->startAddress &&
         endAddress == binary->endAddress && name == binary->name && path == binary->path &&
         architecture == binary->architecture && primaryArchitectureId == binary->primaryArchitectureId &&
         architectureVariantId == binary->architectureVariantId;
}

void Binary::encode(platform::archive::Archiver& archiver) const {
  forEachBinaryField(
      *this, [&](const char* key, const std::optional<std::string>& value) { coding::encodeString(archiver, key, value); },
      [&](const char* key, const std::optional<std::int64_t>& value) { coding::encodeInt64(archiver, key, value); });
}

bool Binary::decode(platform::archive::Unarchiver& unarchiver) {
  bool ok = true;
  // ok latches false at the first failure. Because && short-circuits, the walker still visits the
  // later fields but decodes none of them.
  forEachBinaryField(
      *this, [&](const char* key, std::optional<std::string>& value) { ok = ok && coding::decodeString(unarchiver, key, value); },
      [&](const char* key, std::optional<std::int64_t>& value) { ok = ok && coding::decodeInt64(unarchiver, key, value); });
  return ok;
}

std::string Binary::description() const { return dumpJson(serializeToDictionary()); }

}  // namespace tlm
