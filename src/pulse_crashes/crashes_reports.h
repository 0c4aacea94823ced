#pragma once
// What the crash service's files share about processing the stored reports.
#include "platform/resettable_once.h"

namespace tlm::crashes_reports {

// Processing runs at most once per process, however often it is scheduled; resetting the service
// opens it again.
platform::ResettableOnce& processingOnce();

}  // namespace tlm::crashes_reports
