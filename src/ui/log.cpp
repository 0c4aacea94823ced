/*
 * Hands each line to the platform's system log at warning level.
 */
#include "ui/log.h"

#include "platform/log.h"

namespace ui::log {

void system(const QString& line) { platform::log::system(line.toStdString(), platform::log::kLevelWarning); }

}  // namespace ui::log
