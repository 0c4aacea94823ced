/*
 * Builds crash models whose field values follow from an index, so two calls with the same
 * arguments give equal but distinct objects that the tests compare and change. frameAt fills every
 * frame field. threadWith and exceptionWith collect such frames, and binaryAt fills a binary on
 * its own. requiredAppleErrorLog and fullAppleErrorLog assemble whole logs from these parts for
 * the validity tests and the benchmark.
 */
#pragma once
// Builders of filled crash models shared by this module's tests and benchmark.
#include <memory>
#include <string>

#include "pulse/model/model_test_support.h"
#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/model/error_logs.h"

namespace tlm::testing {

inline std::shared_ptr<StackFrame> frameAt(int index) {
  auto frame = std::make_shared<StackFrame>();
  // std::to_string writes decimal after the "0x" prefix, so index 1 gives "0x4112", since 0x1000 +
  // 16 is 4112.
  frame->address = "0x" + std::to_string(0x1000 + index * 16);
  frame->code = "0x400000 + " + std::to_string(index * 16);
  frame->className_ = "Class" + std::to_string(index);
  frame->methodName = "method" + std::to_string(index);
  frame->lineNumber = index;
  frame->fileName = "file.cpp";
  return frame;
}

inline std::shared_ptr<Thread> threadWith(int id, int frames) {
  auto thread = std::make_shared<Thread>();
  thread->threadId = id;
  thread->name = "thread " + std::to_string(id);
  // Relies on Thread's default empty list. Each frame is a new object, with indexes counting from
  // 0.
  for (int i = 0; i < frames; ++i) thread->frames->push_back(frameAt(i));
  return thread;
}

inline std::shared_ptr<Binary> binaryAt(int index) {
  auto binary = std::make_shared<Binary>();
  // index % 90 + 10 always has two digits, so every id has the same length. Indexes 0 and 90 give
  // the same id.
  binary->binaryId = "0123456789abcdef0123456789abcd" + std::to_string(10 + index % 90);
  binary->startAddress = "0x" + std::to_string(0x10000000 + index * 0x10000);
  binary->endAddress = "0x" + std::to_string(0x10000000 + index * 0x10000 + 0xffff);
  binary->name = "lib" + std::to_string(index) + ".so";
  binary->path = "/usr/lib/lib" + std::to_string(index) + ".so";
  binary->architecture = "x86_64";
  binary->primaryArchitectureId = 0x1000007;
  binary->architectureVariantId = 3;
  return binary;
}

inline std::shared_ptr<ExceptionModel> exceptionWith(int frames) {
  auto model = std::make_shared<ExceptionModel>();
  model->type = "std::runtime_error";
  model->message = "broken";
  model->stackTrace = "(\n)";
  // Set explicitly because an ExceptionModel starts with no list. With 0 frames the list is
  // present but empty, which isValid rejects.
  model->frames = StackFrames{};
  for (int i = 0; i < frames; ++i) model->frames->push_back(frameAt(i));
  return model;
}

// A valid Apple error log with only its required fields.
inline std::shared_ptr<AppleErrorLog> requiredAppleErrorLog() {
  auto log = std::make_shared<AppleErrorLog>();
  fillLog(*log);
  log->type = AppleErrorLog::kType;
  log->errorId = "5E1C5A2A-1D6B-4F0E-9A3C-3E2F1B0C9D8E";
  log->processId = 4242;
  log->processName = "velto";
  log->primaryArchitectureId = 0x1000007;
  log->applicationPath = "/opt/velto/bin/velto";
  log->osExceptionType = "SIGSEGV";
  log->osExceptionCode = "SEGV_MAPERR";
  log->osExceptionAddress = "0x10";
  return log;
}

// Every field set: `threads` threads of `frames` frames, `binaries` binaries.
inline std::shared_ptr<AppleErrorLog> fullAppleErrorLog(int threads, int frames, int binaries) {
  auto log = requiredAppleErrorLog();
  log->device = fullDevice();
  log->sid = "6F1C5A2A-1D6B-4F0E-9A3C-3E2F1B0C9D8E";
  log->userId = "user";
  log->properties = Properties{{"k", "v"}};
  log->parentProcessId = 1;
  log->parentProcessName = "launcher";
  log->errorThreadId = 0;
  log->errorThreadName = "main";
  log->fatal = true;
  log->appLaunchTimestamp = dateAt(1'699'999'000'654'321);
  log->architecture = "x86_64";
  log->architectureVariantId = 3;
  log->exceptionType = "std::runtime_error";
  log->exceptionReason = "broken";
  log->selectorRegisterValue = "sendAction:";
  log->threads = Threads{};
  for (int i = 0; i < threads; ++i) {
    auto thread = threadWith(i, frames);
    // Only thread 0 carries an exception, with two frames, while the log's own exception has
    // three.
    if (i == 0) thread->exception = exceptionWith(2);
    log->threads->push_back(thread);
  }
  log->binaries = Binaries{};
  for (int i = 0; i < binaries; ++i) log->binaries->push_back(binaryAt(i));
  log->registers = std::map<std::string, std::string>{{"rip", "0x0000000000401000"}, {"rsp", "0x00007ffc00000000"}};
  log->exception = exceptionWith(3);
  log->isKnownEncodingType = true;
  return log;
}

}  // namespace tlm::testing
