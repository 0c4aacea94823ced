#pragma once
// The core's public entries run their work through guarded(): no exception leaves the core.
// Any failure gives the empty result (null, none, false, or nothing); memory exhaustion also
// reaches the alert handler. Any thread.
#include <new>

#include "tessellum/core/values.h"

namespace vl::detail {

template <typename F>
auto guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  } catch (...) {
  }
  return decltype(f())();
}

}  // namespace vl::detail
