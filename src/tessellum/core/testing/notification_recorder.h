#pragma once
// Records the drawing core's notifications from one canvas as readable strings, for tests of the
// core and the modules above it. Main thread.
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "tessellum/core/canvas.h"

namespace vl::testing {

// Each notification as "Name{key=value,...}", the "VL…NotificationName" and "VL" prefixes
// dropped and keys sorted: kinds and indexes as numbers, rectangles as "x,y,wxh", the layer as
// its quoted name, flags as true/false.
class NotificationRecorder {
 public:
  explicit NotificationRecorder(const Canvas& canvas);
  std::vector<std::string> take();
  std::vector<std::string> events;

 private:
  platform::ObserverBag bag_;
};

}  // namespace vl::testing
