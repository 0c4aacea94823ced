// Registration of the model classes with the archive registry, under their current names.
#include <mutex>

#include "pulse/context/history_info.h"
#include "pulse/model/abstract_log.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/model/device.h"
#include "pulse/model/typed_property.h"

namespace tlm {

namespace {

// Builds a T and lets it read its fields; a refused field fails the whole archive.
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

void registerModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerClass<AbstractLog>();
    registerClass<LogWithProperties>();
    registerClass<StartServiceLog>();
    registerClass<WrapperSdk>();
    registerClass<Device>();
    registerClass<StringTypedProperty>();
    registerClass<DoubleTypedProperty>();
    registerClass<LongTypedProperty>();
    registerClass<BooleanTypedProperty>();
    registerClass<DateTimeTypedProperty>();
    registerClass<CommonSchemaLog>();
    registerClass<CSExtensions>();
    registerClass<MetadataExtension>();
    registerClass<ProtocolExtension>();
    registerClass<UserExtension>();
    registerClass<DeviceExtension>();
    registerClass<OSExtension>();
    registerClass<AppExtension>();
    registerClass<NetExtension>();
    registerClass<SDKExtension>();
    registerClass<LocExtension>();
    registerClass<CSData>();
    registerClass<HistoryInfo>();
    registerClass<SessionHistoryInfo>();
    registerClass<UserIdHistoryInfo>();
    registerClass<DeviceHistoryInfo>();
    registerClass<HistoryList>();
  });
}

}  // namespace tlm
