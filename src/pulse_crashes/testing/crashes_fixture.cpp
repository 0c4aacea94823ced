#include "pulse_crashes/testing/crashes_fixture.h"

#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/crashes_util.h"
#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"
#include "platform/application.h"

namespace tlm::testing {

void resetCrashesState() {
  // Registration is process-wide and idempotent; it is kept, not reset.
  registerCrashModelClasses();
  Crashes::resetSharedInstance();
  CrashesUtil::resetDirectory();
  WrapperExceptionManager::resetForTesting();
  WrapperCrashesHelper::resetSharedInstance();
  crashes_buffer::resetForTesting();
}

void CrashesFixture::SetUp() {
  PulseFixture::SetUp();  // runs resetTelemetrySingletons()
  resetCrashesState();
}

void CrashesFixture::TearDown() {
  // PulseFixture::TearDown resets the core first; this module's state goes after it.
  PulseFixture::TearDown();
  resetCrashesState();
}

void CrashesEntryFixture::SetUp() {
  PulseEntryFixture::SetUp();
  resetCrashesState();
  platform::Application::setDebuggerAttachedForTesting(true);
}

void CrashesEntryFixture::TearDown() {
  PulseEntryFixture::TearDown();
  resetCrashesState();
  platform::Application::shared().resetForTesting();
}

}  // namespace tlm::testing
