#pragma once
// Splits row-wise image work into bands run on the global queue, the calling thread taking
// bands too. The caller waits only for the bands, never for queued tasks, so it cannot deadlock
// even when called from a worker of the same pool: a task that starts after the last band was
// taken finds nothing to do. Any thread.
#include <cstdint>
#include <functional>

namespace vl::detail {

// Runs `work(y0, y1)` over [0, height) in bands of about `rowsPerBand` rows, concurrently,
// and returns when every band has run: false when a band threw (the output is then
// incomplete). Small jobs (one band) run inline and let exceptions through.
bool parallelRows(std::int32_t height, std::int32_t rowsPerBand, const std::function<void(std::int32_t, std::int32_t)>& work);

// Rows per band so that each band holds a few tens of thousands of pixels of `width`.
std::int32_t rowsPerBandFor(std::int32_t width);

}  // namespace vl::detail
