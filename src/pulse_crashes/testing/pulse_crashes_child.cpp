// The crash service's child-process program: each scenario ends the process, so the tests run it
// in a child (crash::testing::runChild). `pulse_crashes_child cxx <scenario>` enables a crash
// reporter with base "$VELTO_HOME/base" and identifier "com.example/app" (its report lands at
// crash::testing::kChildReportKey), registers the crash service's C++ exception handler and lets
// a C++ exception go uncaught.
//
// `pulse_crashes_child service crash <scenario>` starts the telemetry with the crash service and
// the test analytics service (secret VELTO_PULSE_APP_SECRET, log URL VELTO_PULSE_LOG_URL), holds
// the logs queue, enqueues three logs of type "e2e" tagged "<scenario>-<n>" and crashes as the
// scenario says; before that it sets a session id and prints it ("sid=...") with its pid.
// `pulse_crashes_child service wrapper` starts the same way, saves a wrapper exception with its
// own pid together with a live report, and exits 0.
// `pulse_crashes_child service relaunch [variant]` starts the same way, waits until the log store is
// empty (after processing ran) and prints what the service found ("crashed=0|1"). Variants:
// "other-handler" puts someone else's handler in the uncaught-exception slot after the start;
// "kill-after-store" ends the process by SIGKILL as soon as a crash error log is stored, before
// the crash service hears of it. `pulse_crashes_child service setup
// <default|wrapper-kept|wrapper-none>` enables the service with that uncaught-exception set-up,
// disables and re-enables it and prints the handler counts.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash_reporter/reporter.h"
#include "crash_reporter/testing/child_runner.h"
#include "platform/application.h"
#include "platform/language_exception.h"
#include "platform/main_queue.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/context/session_context.h"
#include "pulse/model/abstract_log.h"
#include "pulse/pulse.h"
#include "pulse/storage/storage.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/test_services.h"
#include "pulse/util/logger.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/wrapper/wrapper_exception.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

extern "C" {

__attribute__((noinline)) void thrower() { throw std::runtime_error("m"); }
__attribute__((noinline)) void throwText() { throw "text"; }
__attribute__((noinline)) void throwString() { throw std::string("s"); }
__attribute__((noinline)) void throwPointer() { throw new std::logic_error("p"); }
__attribute__((noinline)) void throwInt() { throw 42; }
__attribute__((noinline)) void throwInNoexcept() noexcept { thrower(); }
__attribute__((noinline, noipa)) void outOfRange() {
  std::vector<int> empty;
  (void)empty.at(3);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}
// The address comes from memory, so the compiler cannot see the fault and drop the store.
volatile std::uintptr_t faultAddress = 0x10;
__attribute__((noinline)) void writeToNull() { *reinterpret_cast<volatile int*>(faultAddress) = 1; }
__attribute__((noinline)) void rethrowCaller() {
  try {
    thrower();
  } catch (const std::runtime_error&) {
  }
  std::rethrow_exception(std::make_exception_ptr(std::logic_error("y")));
}

}  // extern "C"

namespace {

int enableReporter() {
  const char* home = std::getenv("VELTO_HOME");
  if (!home) return 2;
  auto config = std::make_shared<crash::ReporterConfig>(crash::ReporterSignalHandlerTypeBSD,
                                                        crash::ReporterSymbolicationStrategyNone, true,
                                                        std::string(home) + "/base");
  static std::shared_ptr<crash::Reporter> reporter =
      crash::Reporter::createWithApplicationIdentifier("com.example/app", "7", "1.0", config);
  if (!reporter || !reporter->enableCrashReporter().ok()) return 3;
  tlm::CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(tlm_report_cxx_exception);
  return 0;
}

int runCxx(const std::string& scenario) {
  if (int failed = enableReporter()) return failed;
  if (scenario == "runtime_error") thrower();
  if (scenario == "text") throwText();
  if (scenario == "string") throwString();
  if (scenario == "pointer") throwPointer();
  if (scenario == "int") throwInt();
  if (scenario == "noexcept") throwInNoexcept();
  if (scenario == "thread") {
    std::thread worker([] { thrower(); });
    worker.join();
  }
  if (scenario == "out_of_range") outOfRange();
  if (scenario == "rethrow") rethrowCaller();
  if (scenario == "terminate") std::terminate();
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 1;
}

// Runs the main queue's tasks on the thread that calls runFor().
class PollingRunLoop final : public platform::RunLoopDriver {
 public:
  PollingRunLoop() : mainThread_(std::this_thread::get_id()) {}
  void post(std::function<void()> task) override {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void runPending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(lock_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  const std::thread::id mainThread_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

std::shared_ptr<tlm::ChannelGroupDefault> startTelemetry() {
  const char* secret = std::getenv("VELTO_PULSE_APP_SECRET");
  const char* logUrl = std::getenv("VELTO_PULSE_LOG_URL");
  if (secret == nullptr || logUrl == nullptr) return nullptr;
  tlm::testing::FakeReachability::install(std::make_shared<tlm::testing::FakeReachability>());
  tlm::Pulse::setLogLevel(tlm::LogLevel::Verbose);
  tlm::Pulse::setLogUrl(logUrl);
  tlm::Pulse::start(secret, {tlm::Crashes::serviceClass(), tlm::testing::TestAnalytics::serviceClass()});
  return std::dynamic_pointer_cast<tlm::ChannelGroupDefault>(tlm::Pulse::sharedInstance()->channelGroup());
}

int runServiceCrash(const std::string& scenario) {
  auto loop = std::make_shared<PollingRunLoop>();
  platform::MainQueue::setDriver(loop);
  if (scenario == "mach") tlm::Crashes::sharedInstance()->setEnableMachExceptionHandler(true);
  if (scenario == "store") platform::Application::setEnvironmentForTesting(platform::ApplicationEnvironment::Store);
  const auto group = startTelemetry();
  if (!group) return 2;
  // The start's own logs are stored (their slots free again); then the logs queue waits for
  // good: every log below stays prepared, none is stored.
  group->logsDispatchQueue()->sync([] {});
  group->logsDispatchQueue()->async([] {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
  const std::string sid = "sid-" + scenario + "-" + std::to_string(::getpid());
  tlm::SessionContext::sharedInstance()->setSessionId(sid);
  const auto unit = tlm::testing::TestAnalytics::sharedInstance()->channelUnit();
  for (int i = 0; i < 3; ++i) {
    auto log = std::make_shared<tlm::LogWithProperties>();
    log->type = "e2e";
    log->properties = tlm::Properties{{"seq", scenario + "-" + std::to_string(i)}};
    unit->enqueueItem(log, 1);
  }
  std::printf("enqueued\npid=%d\nsid=%s\n", static_cast<int>(::getpid()), sid.c_str());
  std::fflush(stdout);
  if (scenario == "null" || scenario == "mach") writeToNull();
  if (scenario == "abort") std::abort();
  if (scenario == "runtime_error") thrower();
  if (scenario == "testcrash" || scenario == "store") {
    tlm::Crashes::generateTestCrash();
    std::printf("test crash ignored\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (scenario == "exception") {
    tlm::Crashes::applicationDidReportException(platform::LanguageException("VeltoTestException", "reported by the app"));
  }
  std::fprintf(stderr, "unknown or survived scenario %s\n", scenario.c_str());
  std::_Exit(1);
}

// What a wrapper SDK does when its own runtime reports an exception it cannot handle: save the
// exception with a report of this moment, then end the process its own way.
int runServiceWrapper() {
  auto loop = std::make_shared<PollingRunLoop>();
  platform::MainQueue::setDriver(loop);
  if (!startTelemetry()) return 2;
  auto model = std::make_shared<tlm::WrapperExceptionModel>();
  model->type = "WrapperError";
  model->message = "raised by the wrapper";
  model->wrapperSdkName = "velto.wrapper";
  auto exception = std::make_shared<tlm::WrapperException>();
  exception->modelException = model;
  exception->exceptionData = platform::Data{'w', 'x'};
  exception->processId = static_cast<std::uint64_t>(::getpid());
  tlm::WrapperExceptionManager::saveWrapperExceptionAndCrashReport(exception);
  std::printf("saved\npid=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  std::_Exit(0);
}

// A channel delegate that ends the process by SIGKILL once a crash error log is stored, before
// any later delegate (the crash service) hears of it.
class KillAfterStore final : public tlm::ChannelDelegate {
 public:
  void didCompleteEnqueueingLog(const std::shared_ptr<tlm::ChannelUnitProtocol>&,
                                const std::shared_ptr<tlm::AbstractLog>& log, const std::string&) override {
    if (!std::dynamic_pointer_cast<tlm::AppleErrorLog>(log)) return;
    std::printf("killed after the store\n");
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
};

// A wrapper SDK that takes over the uncaught-exception handler.
class KeepHandlerDelegate final : public tlm::CrashHandlerSetupDelegate {
 public:
  bool shouldEnableUncaughtExceptionHandler() override { return false; }
};

void someoneElsesHandler(const platform::LanguageException&) {}

// Enables the service with the variant's uncaught-exception set-up, switches it off and on again
// and prints the C++ handler count and whether the slot holds someone else's handler.
int runServiceSetup(const std::string& variant) {
  auto loop = std::make_shared<PollingRunLoop>();
  platform::MainQueue::setDriver(loop);
  const auto delegate = std::make_shared<KeepHandlerDelegate>();
  if (variant == "wrapper-kept" || variant == "wrapper-none") tlm::WrapperCrashesHelper::setCrashHandlerSetupDelegate(delegate);
  if (variant == "wrapper-kept") platform::setUncaughtExceptionHandler(someoneElsesHandler);
  if (!startTelemetry()) return 2;
  tlm::Crashes::sharedInstance()->setEnabled(false);
  tlm::Crashes::sharedInstance()->setEnabled(true);
  std::printf("cxx handlers=%zu\nslot=%s\n", tlm::CrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler(),
              platform::uncaughtExceptionHandler() == nullptr                 ? "none"
              : platform::uncaughtExceptionHandler() == someoneElsesHandler ? "other"
                                                                             : "reporter");
  std::fflush(stdout);
  std::_Exit(0);
}

int runServiceRelaunch(const std::string& variant) {
  auto loop = std::make_shared<PollingRunLoop>();
  platform::MainQueue::setDriver(loop);
  const auto group = startTelemetry();
  if (!group) return 2;
  if (variant == "other-handler") platform::setUncaughtExceptionHandler(someoneElsesHandler);
  const auto killer = std::make_shared<KillAfterStore>();
  if (variant == "kill-after-store") {
    // Delegates hear of a log in the order they were added: the killer goes before the service.
    const auto crashes = tlm::Crashes::sharedInstance();
    group->removeDelegate(crashes);
    group->addDelegate(killer);
    group->addDelegate(crashes);
  }
  platform::Application::shared().setState(platform::ApplicationState::Active);
  // Ends before the test's own limit for the child, so that it can still say what it waited for.
  const auto deadline = std::chrono::steady_clock::now() + crash::testing::kChildTimeLimit - std::chrono::seconds(10);
  // Processing (one second after the start) has enqueued the stored reports' logs.
  while (!tlm::Crashes::sharedInstance()->delayedProcessingSemaphore().waitFor(std::chrono::milliseconds(20))) {
    loop->runPending();
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  tlm::Crashes::sharedInstance()->delayedProcessingSemaphore().signal();
  bool delivered = false;
  while (std::chrono::steady_clock::now() < deadline) {
    loop->runPending();
    std::uint64_t left = 1;
    group->logsDispatchQueue()->sync([&] { left = group->storage()->countLogs(); });
    if (left == 0) {
      delivered = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("crashed=%d\n%s\n", tlm::Crashes::hasCrashedInLastSession() ? 1 : 0,
              delivered ? "delivered" : "timed out");
  std::fflush(stdout);
  // Leave without static destructors while the telemetry's threads may still run.
  std::_Exit(delivered ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "cxx") return runCxx(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "service" && std::string(argv[2]) == "crash") return runServiceCrash(argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "service" && std::string(argv[2]) == "relaunch") {
    return runServiceRelaunch(argc >= 4 ? argv[3] : "");
  }
  if (argc >= 3 && std::string(argv[1]) == "service" && std::string(argv[2]) == "wrapper") return runServiceWrapper();
  if (argc >= 4 && std::string(argv[1]) == "service" && std::string(argv[2]) == "setup") return runServiceSetup(argv[3]);
  std::fprintf(stderr, "usage: pulse_crashes_child cxx <scenario> | service crash <scenario> | service wrapper | "
                       "service relaunch [variant] | service setup <variant>\n");
  return 1;
}
