#pragma once
// Work that must not take a panel away from under the person: it waits until a controller presents
// nothing. GUI thread.
#include <functional>

namespace ui {

class ViewController;

// Runs `work` once `host` presents nothing: at once when nothing is up, else after what is up has
// gone, looked at again at the main queue's next turn (what that going brings up, such as the next
// panel of a chain, is waited for in turn). Nothing runs once `host` is gone.
void performWhenNothingPresented(ViewController& host, std::function<void()> work);

}  // namespace ui
