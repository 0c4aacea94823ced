#include "tessellum/core/filters/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch_queue.h"

namespace vl::detail {

namespace {

// Big enough that queueing a band costs little next to computing it.
constexpr std::int64_t kPixelsPerBand = 64 * 1024;

struct Bands {
  std::int32_t height = 0, rowsPerBand = 1, count = 0;
  std::atomic<std::int32_t> next{0};
  // Dereferenced only while the caller waits: a band is taken before the last one is done.
  const std::function<void(std::int32_t, std::int32_t)>* work = nullptr;
  std::mutex mutex;
  std::condition_variable allDone;
  std::int32_t done = 0;
  std::atomic<bool> failed{false};

  // Runs on the caller and on global-queue workers: takes bands until none is left.
  void drain() {
    for (;;) {
      const std::int32_t band = next.fetch_add(1, std::memory_order_relaxed);
      if (band >= count) return;
      const std::int32_t y0 = band * rowsPerBand;
      try {
        (*work)(y0, std::min(height, y0 + rowsPerBand));
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
      }
      std::lock_guard lock(mutex);
      if (++done == count) allDone.notify_all();
    }
  }
};

}  // namespace

std::int32_t rowsPerBandFor(std::int32_t width) {
  return std::int32_t(std::max<std::int64_t>(1, kPixelsPerBand / std::max<std::int32_t>(width, 1)));
}

bool parallelRows(std::int32_t height, std::int32_t rowsPerBand,
                  const std::function<void(std::int32_t, std::int32_t)>& work) {
  if (height <= 0) return true;
  rowsPerBand = std::max<std::int32_t>(rowsPerBand, 1);
  const std::int32_t count = (height + rowsPerBand - 1) / rowsPerBand;
  if (count == 1) return work(0, height), true;
  auto bands = std::make_shared<Bands>();
  bands->height = height;
  bands->rowsPerBand = rowsPerBand;
  bands->count = count;
  bands->work = &work;
  const int helpers = std::min(count - 1, platform::DispatchQueue::poolWidth());
  auto queue = platform::DispatchQueue::global(platform::QoS::userInitiated);
  for (int i = 0; i < helpers; ++i) queue->async([bands] { bands->drain(); });
  bands->drain();
  std::unique_lock lock(bands->mutex);
  bands->allDone.wait(lock, [&] { return bands->done == bands->count; });
  return !bands->failed.load();
}

}  // namespace vl::detail
