// Registration of the crash models with the archive registry, under their current names.
#include <mutex>

#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/wrapper/wrapper_exception.h"

namespace tlm {

namespace {

template <typename T>
void registerClass() {
  platform::archive::Registry::shared().registerClass(
      T::kClassName, [](platform::archive::Unarchiver& unarchiver) -> std::shared_ptr<platform::archive::Archivable> {
        auto object = std::make_shared<T>();
        if (!object->decode(unarchiver)) return nullptr;
        return object;
      });
}

}  // namespace

void registerCrashModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerModelClasses();
    registerClass<AbstractErrorLog>();
    registerClass<AppleErrorLog>();
    registerClass<HandledErrorLog>();
    registerClass<Thread>();
    registerClass<StackFrame>();
    registerClass<Binary>();
    registerClass<ExceptionModel>();
    registerClass<ErrorAttachmentLog>();
    registerClass<WrapperException>();
    registerClass<WrapperExceptionModel>();
  });
}

}  // namespace tlm
