#include "ui/log.h"

#include <cstdio>

namespace ui::log {

namespace {
std::function<void(const QString&)>& sink() {
  static std::function<void(const QString&)> current;
  return current;
}
}  // namespace

void system(const QString& line) {
  if (sink()) {
    sink()(line);
    return;
  }
  const QByteArray bytes = line.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
}

void setSinkForTesting(std::function<void(const QString&)> newSink) { sink() = std::move(newSink); }

}  // namespace ui::log
