/*
 * Gives the three error-log models their persistence behaviour: JSON for sending, a validity
 * check, field-by-field equality, and keyed archive encode/decode. Each method first delegates to
 * its base class (LogWithProperties, or AbstractErrorLog for the Apple log) and then handles its
 * own fields, so base keys come first and base checks run before subclass checks. Optional fields
 * reach the JSON only when present, while "fatal" is always written. encode and decode use the
 * same key names in the same order, and decode returns false at the first key whose decoding
 * fails.
 */
#include "pulse_crashes/model/error_logs.h"

#include "pulse/model/model_coding.h"
#include "pulse_crashes/model/crash_coding.h"

namespace tlm {

using coding_detail::equalLists;

// ---- AbstractErrorLog

Json AbstractErrorLog::serializeToDictionary() const {
  // errorId goes under the key "id", the same key that encode and decode use, so the JSON and the
  // archive agree on its name.
  Json dict = LogWithProperties::serializeToDictionary();
  if (errorId) dict["id"] = *errorId;
  if (processId) dict["processId"] = *processId;
  if (processName) dict["processName"] = *processName;
  if (parentProcessId) dict["parentProcessId"] = *parentProcessId;
  if (parentProcessName) dict["parentProcessName"] = *parentProcessName;
  if (errorThreadId) dict["errorThreadId"] = *errorThreadId;
  if (errorThreadName) dict["errorThreadName"] = *errorThreadName;
  // fatal is a plain bool rather than an optional, so it is always written; a log with only its
  // required fields still yields "fatal": false.
  dict["fatal"] = fatal;
  // The launch time is written as ISO-8601 text, in the form "1970-01-01T00:00:01.000Z" that the
  // report tests expect, not as a number.
  if (appLaunchTimestamp) dict["appLaunchTimestamp"] = Utility::dateToISO8601(*appLaunchTimestamp);
  if (architecture) dict["architecture"] = *architecture;
  return dict;
}

// Runs the base check first, then errorId, processId and processName in that order. It returns at
// the first missing field after logging its name, so the message names the earliest missing one.
// The parent process, thread, launch-time and architecture fields are optional here.
bool AbstractErrorLog::isValid() const {
  if (!LogWithProperties::isValid()) return false;
  if (!errorId) {
    logFieldNotValid(className(), "errorId");
    return false;
  }
  if (!processId) {
    logFieldNotValid(className(), "processId");
    return false;
  }
  if (!processName) {
    logFieldNotValid(className(), "processName");
    return false;
  }
  return true;
}

bool AbstractErrorLog::isEqual(const Object& other) const {
  // dynamic_cast yields null for any object that is not an AbstractErrorLog or a subclass of it.
  // The && order tests log before any field through it is read.
  const auto* log = dynamic_cast<const AbstractErrorLog*>(&other);
  // std::optional's == treats two absent values as equal, an absent and a present value as
  // unequal, and otherwise compares the values.
  return log && LogWithProperties::isEqual(other) && errorId == log->errorId && processId == log->processId &&
         processName == log->processName && parentProcessId == log->parentProcessId &&
         parentProcessName == log->parentProcessName && errorThreadId == log->errorThreadId &&
         errorThreadName == log->errorThreadName && fatal == log->fatal &&
         appLaunchTimestamp == log->appLaunchTimestamp && architecture == log->architecture;
}

// The key order here must stay in step with decode below, because decode reads the same keys in
// the same sequence.
void AbstractErrorLog::encode(platform::archive::Archiver& archiver) const {
  LogWithProperties::encode(archiver);
  coding::encodeString(archiver, "id", errorId);
  coding::encodeInt64(archiver, "processId", processId);
  coding::encodeString(archiver, "processName", processName);
  coding::encodeInt64(archiver, "parentProcessId", parentProcessId);
  coding::encodeString(archiver, "parentProcessName", parentProcessName);
  coding::encodeInt64(archiver, "errorThreadId", errorThreadId);
  coding::encodeString(archiver, "errorThreadName", errorThreadName);
  // fatal is written as a plain bool, but decode reads it back through an optional, so a missing
  // value still gives a defined result.
  archiver.encodeBool("fatal", fatal);
  coding::encodeDate(archiver, "appLaunchTimestamp", appLaunchTimestamp);
  coding::encodeString(archiver, "architecture", architecture);
}

bool AbstractErrorLog::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<bool> isFatal;
  // The || chain short-circuits, so decoding stops at the first key that fails and the method
  // returns false without reading the later keys.
  if (!LogWithProperties::decode(unarchiver) || !coding::decodeString(unarchiver, "id", errorId) ||
      !coding::decodeInt64(unarchiver, "processId", processId) ||
      !coding::decodeString(unarchiver, "processName", processName) ||
      !coding::decodeInt64(unarchiver, "parentProcessId", parentProcessId) ||
      !coding::decodeString(unarchiver, "parentProcessName", parentProcessName) ||
      !coding::decodeInt64(unarchiver, "errorThreadId", errorThreadId) ||
      !coding::decodeString(unarchiver, "errorThreadName", errorThreadName) ||
      !coding::decodeBool(unarchiver, "fatal", isFatal) ||
      !coding::decodeDate(unarchiver, "appLaunchTimestamp", appLaunchTimestamp) ||
      !coding::decodeString(unarchiver, "architecture", architecture)) {
    return false;
  }
  // value_or(false): an archive without a "fatal" value decodes as a non-fatal log.
  fatal = isFatal.value_or(false);
  return true;
}

// ---- AppleErrorLog

Json AppleErrorLog::serializeToDictionary() const {
  // Starts from AbstractErrorLog's dictionary, which itself starts from LogWithProperties. The
  // result holds the base keys plus the Apple keys added below.
  Json dict = AbstractErrorLog::serializeToDictionary();
  if (primaryArchitectureId) dict["primaryArchitectureId"] = *primaryArchitectureId;
  if (architectureVariantId) dict["architectureVariantId"] = *architectureVariantId;
  if (applicationPath) dict["applicationPath"] = *applicationPath;
  if (osExceptionType) dict["osExceptionType"] = *osExceptionType;
  if (osExceptionCode) dict["osExceptionCode"] = *osExceptionCode;
  if (osExceptionAddress) dict["osExceptionAddress"] = *osExceptionAddress;
  if (exceptionType) dict["exceptionType"] = *exceptionType;
  if (exceptionReason) dict["exceptionReason"] = *exceptionReason;
  if (selectorRegisterValue) dict["selectorRegisterValue"] = *selectorRegisterValue;
  // threads and binaries become JSON arrays of each element's own dictionary; the tests read
  // threads[0]["frames"][0] as an object.
  if (threads) dict["threads"] = coding::jsonList(*threads);
  if (binaries) dict["binaries"] = coding::jsonList(*binaries);
  // A present register map becomes a JSON object keyed by register name, for example "rip" mapped
  // to "0x0000000000401000" in the tests. A present but empty map still writes {}.
  if (registers) {
    Json map = Json::object();
    for (const auto& [key, value] : *registers) map[key] = value;
    dict["registers"] = std::move(map);
  }
  // The exception is nested as its own dictionary. It is skipped when the pointer is null.
  if (exception) dict["exception"] = exception->serializeToDictionary();
  return dict;
}

// Checks the base fields, then primaryArchitectureId, then the four required strings in table
// order. Threads, binaries, registers, the exception and the other strings are not required.
bool AppleErrorLog::isValid() const {
  if (!AbstractErrorLog::isValid()) return false;
  if (!primaryArchitectureId) {
    logFieldNotValid(className(), "primaryArchitectureId");
    return false;
  }
  // Each row pairs a field name with a pointer to this object's member, so the four required
  // strings are checked in one loop in a fixed order. Adding a row makes another string field
  // required and fixes where it falls in the order.
  const std::pair<const char*, const std::optional<std::string>*> required[] = {
      {"applicationPath", &applicationPath},
      {"osExceptionType", &osExceptionType},
      {"osExceptionCode", &osExceptionCode},
      {"osExceptionAddress", &osExceptionAddress}};
  for (const auto& [field, value] : required) {
    if (!*value) {
      logFieldNotValid(className(), field);
      return false;
    }
  }
  return true;
}

bool AppleErrorLog::isEqual(const Object& other) const {
  // A target of any other class, including a plain AbstractErrorLog or a HandledErrorLog, makes
  // the result false.
  const auto* log = dynamic_cast<const AppleErrorLog*>(&other);
  // The lists are compared with equalLists and the exception with equalObjects. Per the tests, one
  // differing frame deep inside a thread makes the logs unequal. The std::map == compares every
  // register pair. isKnownEncodingType is deliberately left out.
  return log && AbstractErrorLog::isEqual(other) && primaryArchitectureId == log->primaryArchitectureId &&
         architectureVariantId == log->architectureVariantId && applicationPath == log->applicationPath &&
         osExceptionType == log->osExceptionType && osExceptionCode == log->osExceptionCode &&
         osExceptionAddress == log->osExceptionAddress && exceptionType == log->exceptionType &&
         exceptionReason == log->exceptionReason && selectorRegisterValue == log->selectorRegisterValue &&
         equalLists(threads, log->threads) && equalLists(binaries, log->binaries) && registers == log->registers &&
         equalObjects(exception, log->exception);
}

// Base keys are written first, then the Apple keys, in the order decode reads them.
void AppleErrorLog::encode(platform::archive::Archiver& archiver) const {
  AbstractErrorLog::encode(archiver);
  coding::encodeInt64(archiver, "primaryArchitectureId", primaryArchitectureId);
  coding::encodeInt64(archiver, "architectureVariantId", architectureVariantId);
  coding::encodeString(archiver, "applicationPath", applicationPath);
  coding::encodeString(archiver, "osExceptionType", osExceptionType);
  coding::encodeString(archiver, "osExceptionCode", osExceptionCode);
  coding::encodeString(archiver, "osExceptionAddress", osExceptionAddress);
  coding::encodeString(archiver, "exceptionType", exceptionType);
  coding::encodeString(archiver, "exceptionReason", exceptionReason);
  coding::encodeString(archiver, "selectorRegisterValue", selectorRegisterValue);
  coding::encodeObjectList(archiver, "threads", threads);
  coding::encodeObjectList(archiver, "binaries", binaries);
  coding::encodeStringMap(archiver, "registers", registers);
  // The exception is written straight through the archiver as a nested archivable object; decode
  // reads it back with coding::decodeObject under the same key.
  archiver.encodeObject("exception", exception);
}

bool AppleErrorLog::decode(platform::archive::Unarchiver& unarchiver) {
  // The base is decoded first, then the Apple keys in encode's order. The && chain returns false
  // at the first failure.
  return AbstractErrorLog::decode(unarchiver) &&
         coding::decodeInt64(unarchiver, "primaryArchitectureId", primaryArchitectureId) &&
         coding::decodeInt64(unarchiver, "architectureVariantId", architectureVariantId) &&
         coding::decodeString(unarchiver, "applicationPath", applicationPath) &&
         coding::decodeString(unarchiver, "osExceptionType", osExceptionType) &&
         coding::decodeString(unarchiver, "osExceptionCode", osExceptionCode) &&
         coding::decodeString(unarchiver, "osExceptionAddress", osExceptionAddress) &&
         coding::decodeString(unarchiver, "exceptionType", exceptionType) &&
         coding::decodeString(unarchiver, "exceptionReason", exceptionReason) &&
         coding::decodeString(unarchiver, "selectorRegisterValue", selectorRegisterValue) &&
         coding::decodeObjectList(unarchiver, "threads", threads) &&
         coding::decodeObjectList(unarchiver, "binaries", binaries) &&
         coding::decodeStringMap(unarchiver, "registers", registers) &&
         coding::decodeObject(unarchiver, "exception", exception);
}

// ---- HandledErrorLog

Json HandledErrorLog::serializeToDictionary() const {
  // Builds on LogWithProperties directly, not AbstractErrorLog, so only "id" and "exception" are
  // added. There is no "fatal" or process key, which the container checker asserts.
  Json dict = LogWithProperties::serializeToDictionary();
  if (errorId) dict["id"] = *errorId;
  if (exception) dict["exception"] = exception->serializeToDictionary();
  return dict;
}

// errorId is checked before the exception, so a log missing both names errorId. Only the presence
// of the exception is required, not its own validity.
bool HandledErrorLog::isValid() const {
  if (!LogWithProperties::isValid()) return false;
  if (!errorId) {
    logFieldNotValid(className(), "errorId");
    return false;
  }
  if (!exception) {
    logFieldNotValid(className(), "exception");
    return false;
  }
  return true;
}

bool HandledErrorLog::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const HandledErrorLog*>(&other);
  // Two handled logs are equal only if both are HandledErrorLogs and their base fields, ids and
  // exceptions all match.
  return log && LogWithProperties::isEqual(other) && errorId == log->errorId && equalObjects(exception, log->exception);
}

void HandledErrorLog::encode(platform::archive::Archiver& archiver) const {
  // The base keys are written first, matching the order decode reads them below.
  LogWithProperties::encode(archiver);
  coding::encodeString(archiver, "id", errorId);
  archiver.encodeObject("exception", exception);
}

bool HandledErrorLog::decode(platform::archive::Unarchiver& unarchiver) {
  // Reads the base keys, then "id", then "exception", stopping at the first failure.
  return LogWithProperties::decode(unarchiver) && coding::decodeString(unarchiver, "id", errorId) &&
         coding::decodeObject(unarchiver, "exception", exception);
}

}  // namespace tlm
