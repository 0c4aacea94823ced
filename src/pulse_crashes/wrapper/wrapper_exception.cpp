/*
 * Gives wrapper exceptions and their models three forms: a JSON dictionary, an equality check and
 * a keyed archive. Each model method runs the ExceptionModel base step first, then handles the
 * optional wrapperSdkName and innerExceptions. WrapperException holds a model plus optional raw
 * bytes and a process id; these are archived only when present and cleared before decoding.
 */
#include "pulse_crashes/wrapper/wrapper_exception.h"

#include "platform/base64.h"
#include "pulse/model/model_coding.h"
#include "pulse_crashes/model/crash_coding.h"

namespace tlm {

Json WrapperExceptionModel::serializeToDictionary() const {
  Json dict = ExceptionModel::serializeToDictionary();
  if (wrapperSdkName) dict["wrapperSdkName"] = *wrapperSdkName;
  if (innerExceptions) dict["innerExceptions"] = coding::jsonList(*innerExceptions);
  return dict;
}

// The dynamic_cast fails for any object that is not a WrapperExceptionModel, so a plain
// ExceptionModel with the same base fields compares unequal.
bool WrapperExceptionModel::isEqual(const Object& other) const {
  const auto* model = dynamic_cast<const WrapperExceptionModel*>(&other);
  return model && ExceptionModel::isEqual(other) && wrapperSdkName == model->wrapperSdkName &&
         coding_detail::equalLists(innerExceptions, model->innerExceptions);
}

void WrapperExceptionModel::encode(platform::archive::Archiver& archiver) const {
  ExceptionModel::encode(archiver);
  coding::encodeObjectList(archiver, "innerExceptions", innerExceptions);
  coding::encodeString(archiver, "wrapperSdkName", wrapperSdkName);
}

bool WrapperExceptionModel::decode(platform::archive::Unarchiver& unarchiver) {
  // Short-circuits: if the base decode fails, the wrapper keys are never read and keep their
  // previous values.
  return ExceptionModel::decode(unarchiver) && coding::decodeObjectList(unarchiver, "innerExceptions", innerExceptions) &&
         coding::decodeString(unarchiver, "wrapperSdkName", wrapperSdkName);
}

Json WrapperException::serializeToDictionary() const {
  Json dict = Json::object();
  if (modelException) dict["modelException"] = modelException->serializeToDictionary();
  // The process id becomes a JSON number and the bytes become base64 text; for example the bytes
  // 'w','x' give "d3g=".
  if (processId) dict["processId"] = *processId;
  if (exceptionData) dict["exceptionData"] = platform::base64Encode(*exceptionData);
  return dict;
}

bool WrapperException::isEqual(const Object& other) const {
  const auto* exception = dynamic_cast<const WrapperException*>(&other);
  // The optionals are compared as optionals: both absent counts as equal, while present against
  // absent counts as unequal.
  return exception && equalObjects(modelException, exception->modelException) &&
         exceptionData == exception->exceptionData && processId == exception->processId;
}

void WrapperException::encode(platform::archive::Archiver& archiver) const {
  // modelException is passed even when null; empty optionals write no key at all, so decode must
  // treat a missing key as absent.
  archiver.encodeObject("modelException", modelException);
  if (exceptionData) archiver.encodeBytes("exceptionData", *exceptionData);
  // The unsigned pid is stored as int64 and cast back in decode, so the value round-trips bit for
  // bit.
  if (processId) archiver.encodeInt64("processId", static_cast<std::int64_t>(*processId));
}

bool WrapperException::decode(platform::archive::Unarchiver& unarchiver) {
  if (!coding::decodeObject(unarchiver, "modelException", modelException)) return false;
  // Cleared first so that an object decoded a second time keeps no old bytes when the archive
  // lacks the key.
  exceptionData.reset();
  if (unarchiver.containsValue("exceptionData")) {
    exceptionData = unarchiver.decodeBytes("exceptionData");
    // A key that is present but does not hold bytes fails the whole decode instead of being read
    // as absent.
    if (!exceptionData) {
      unarchiver.fail("\"exceptionData\" does not hold bytes");
      return false;
    }
  }
  std::optional<std::int64_t> pid;
  // pid starts empty, so processId is set only when decodeInt64 fills it; a failed read stops the
  // decode before processId is touched.
  if (!coding::decodeInt64(unarchiver, "processId", pid)) return false;
  processId.reset();
  if (pid) processId = static_cast<std::uint64_t>(*pid);
  return true;
}

}  // namespace tlm
