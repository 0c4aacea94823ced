// Registration of the crash models with the archive registry, under their current names.
#include <mutex>

#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/wrapper/wrapper_exception.h"

namespace tlm {

// Wrapped in call_once, so repeated or concurrent calls register each class exactly once; the
// shared model classes go first, then the crash models, exceptions and attachments.
void registerCrashModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerModelClasses();
    registerArchivableClass<AbstractErrorLog>();
    registerArchivableClass<AppleErrorLog>();
    registerArchivableClass<HandledErrorLog>();
    registerArchivableClass<Thread>();
    registerArchivableClass<StackFrame>();
    registerArchivableClass<Binary>();
    registerArchivableClass<ExceptionModel>();
    registerArchivableClass<ErrorAttachmentLog>();
    registerArchivableClass<WrapperException>();
    registerArchivableClass<WrapperExceptionModel>();
  });
}

}  // namespace tlm
