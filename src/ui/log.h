#pragma once
// System-log lines of this layer (presentation refusals, missing symbols), on the platform's log.
#include <QString>

namespace ui::log {

void system(const QString& line);

}  // namespace ui::log
