#pragma once
// The one serial operation queue on which all document file work runs, so that checks such as
// uniqueURL and the writes that follow them never interleave.
#include "platform/operation_queue.h"

namespace velto {

class DocumentQueue {
 public:
  // Any thread. Made once, on first use: no name, quality of service utility, one operation at a
  // time in the order added. It lives until the process ends.
  static platform::OperationQueue& shared();

  DocumentQueue() = delete;
};

}  // namespace velto
