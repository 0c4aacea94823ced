/*
 * Subscribes to a fixed list of notifications sent by one canvas and turns each one into a short
 * string appended to events. take hands back what has piled up since the last call and empties the
 * list.
 */
#include "tessellum/core/testing/notification_recorder.h"

#include <map>
#include <utility>

#include "tessellum/core/notifications.h"

namespace vl::testing {

namespace {

// Each substring is erased at its first occurrence, in order, so "VLCanvasChangedNotificationName"
// becomes "Changed". Trying "VLCanvas" before "VL" drops the "Canvas" too.
std::string describe(const platform::Notification& n) {
  std::string name = n.name;
  for (const char* strip : {"VLCanvas", "VL", "NotificationName"}) {
    if (auto at = name.find(strip); at != std::string::npos) name.erase(at, std::string(strip).size());
  }
  std::map<std::string, std::string> values;
  // A value of any type not tried here prints as "?". The std::map keeps keys sorted, and
  // substr(2) drops the first two characters of each key.
  for (const auto& [key, value] : n.userInfo) {
    std::string text = "?";
    if (auto* i = std::any_cast<std::int64_t>(&value)) text = std::to_string(*i);
    else if (auto* b = std::any_cast<bool>(&value)) text = *b ? "true" : "false";
    else if (auto* l = std::any_cast<std::shared_ptr<Layer>>(&value)) text = "'" + (*l)->name() + "'";
    else if (auto r = veltoRectValue(value)) {
      text = std::to_string(r->origin.x) + "," + std::to_string(r->origin.y) + "," + std::to_string(r->size.width) +
             "x" + std::to_string(r->size.height);
    } else if (auto sz = veltoSizeValue(value)) {
      text = std::to_string(sz->width) + "x" + std::to_string(sz->height);
    }
    values[key.substr(2)] = text;
  }
  std::string out = name + "{";
  // A comma goes before every pair but the first, found by the string still ending in '{'. No
  // values gives "Name{}".
  for (const auto& [key, value] : values) out += (out.back() == '{' ? "" : ",") + key + "=" + value;
  return out + "}";
}

}  // namespace

NotificationRecorder::NotificationRecorder(const Canvas& canvas) {
  for (const char* name :
       {CanvasChangedNotificationName, CanvasTempChangedNotificationName, CanvasSizeChangedNotificationName,
        CanvasSelectionStatusChangedNotificationName, SelectionMaskChangedNotificationName,
        TransientSelectionChangedNotificationName, CanvasLayerSelectionDidChangeNotificationName,
        CanvasAddedLayerNotificationName, CanvasRemovedLayerNotificationName, CanvasSetLayersNotificationName,
        LayerPropertiesChangedNotificationName}) {
    // Only notifications with this canvas as sender are recorded, and the handler captures this,
    // so events land in this recorder's vector.
    bag_ += platform::NotificationCenter::defaultCenter().addObserver(
        name, &canvas, [this](const platform::Notification& n) { events.push_back(describe(n)); });
  }
}

std::vector<std::string> NotificationRecorder::take() { return std::exchange(events, {}); }

}  // namespace vl::testing
