// Registration of the model classes with the archive registry, under their current names.
#include <mutex>

#include "pulse/context/history_info.h"
#include "pulse/model/abstract_log.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/model/device.h"
#include "pulse/model/typed_property.h"

namespace tlm {

// Registers each listed class with the shared archive registry under its kClassName, so the
// unarchiver can build it and let it decode its own fields.
void registerModelClasses() {
  static std::once_flag once;
  // call_once runs the list exactly once per process even when callers race, so tests, benchmarks
  // and archive users may all call this. A caller that arrives during the first run waits for it
  // to finish.
  std::call_once(once, [] {
    registerArchivableClass<AbstractLog>();
    registerArchivableClass<LogWithProperties>();
    registerArchivableClass<StartServiceLog>();
    registerArchivableClass<WrapperSdk>();
    registerArchivableClass<Device>();
    registerArchivableClass<StringTypedProperty>();
    registerArchivableClass<DoubleTypedProperty>();
    registerArchivableClass<LongTypedProperty>();
    registerArchivableClass<BooleanTypedProperty>();
    registerArchivableClass<DateTimeTypedProperty>();
    registerArchivableClass<CommonSchemaLog>();
    registerArchivableClass<CSExtensions>();
    registerArchivableClass<MetadataExtension>();
    registerArchivableClass<ProtocolExtension>();
    registerArchivableClass<UserExtension>();
    registerArchivableClass<DeviceExtension>();
    registerArchivableClass<OSExtension>();
    registerArchivableClass<AppExtension>();
    registerArchivableClass<NetExtension>();
    registerArchivableClass<SDKExtension>();
    registerArchivableClass<LocExtension>();
    registerArchivableClass<CSData>();
    registerArchivableClass<HistoryInfo>();
    registerArchivableClass<SessionHistoryInfo>();
    registerArchivableClass<UserIdHistoryInfo>();
    registerArchivableClass<DeviceHistoryInfo>();
    registerArchivableClass<HistoryList>();
  });
}

}  // namespace tlm
