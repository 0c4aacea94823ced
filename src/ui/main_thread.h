#pragma once
// Deferred work on the GUI thread: transitions finish and completions run through here, so the
// order is the order of posting and nothing runs inline inside the call that scheduled it.
#include <chrono>
#include <functional>

namespace ui {

using Seconds = std::chrono::duration<double>;

// Runs `block` on the GUI thread after the current event has been handled.
void runOnMain(std::function<void()> block);
// Runs `block` on the GUI thread once `delay` has passed on the platform clock.
void runOnMainAfter(Seconds delay, std::function<void()> block);

}  // namespace ui
