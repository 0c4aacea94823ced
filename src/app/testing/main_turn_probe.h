#pragma once
// Benchmark helper: the longest turn of the main loop while the probe lives. A zero timer fires at
// every turn, so the longest gap between two firings is the longest time the main thread was held
// (on a loaded machine including the time it waited for a processor); the most processor time the
// main thread spent between two firings is what the turn itself cost. Main thread.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <ctime>

namespace velto::testing {

class MainTurnProbe {
 public:
  MainTurnProbe() {
    clock_.start();
    lastCpu_ = threadCpuNs();
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 cpu = threadCpuNs();
      longest_ = std::max(longest_, now - last_);
      longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    ticker_.start(0);
  }
  void stop() { ticker_.stop(); }
  double longestMs() const { return double(longest_) / 1e6; }
  double longestCpuMs() const { return double(longestCpu_) / 1e6; }
  double elapsedMs() const { return double(clock_.nsecsElapsed()) / 1e6; }

  static qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

 private:
  QElapsedTimer clock_;
  QTimer ticker_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 lastCpu_ = 0;
  qint64 longestCpu_ = 0;
};

}  // namespace velto::testing
