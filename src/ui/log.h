#pragma once
// System-log lines of this layer (presentation refusals, missing symbols).
#include <QString>

#include <functional>

namespace ui::log {

void system(const QString& line);

// Tests read back the lines of this layer; null restores standard error.
void setSinkForTesting(std::function<void(const QString&)> sink);

}  // namespace ui::log
