#pragma once
// Quitting that waits, driven from another thread. Quitting (the termination, or
// platform::Document::saveAllOpenDocuments) blocks the main thread while it waits for writes and
// copies on the platform clock, and says on standard error each time it starts to wait ("Waiting
// up to 20 seconds for ..."): the test answers each of those lines, on a thread of its own, by
// moving the virtual clock or letting held work go. Test helper.
#include <functional>
#include <string>
#include <vector>

namespace platform::testing {

// Runs `quit` on this thread (the main one). Meanwhile, on another thread, calls `answer` with
// each line quitting logs that begins with "Waiting up to ", in order, until `quit` has returned.
// When quitting neither says it waits again nor ends within the tests' hang guard (the work it
// waits for is stuck: the fault a test looks for), that fails the test and `unstick` is called, on
// that thread, to let quitting's bounds pass so that it ends. The lines answered.
std::vector<std::string> quitAnsweringWaits(const std::function<void()>& quit,
                                            const std::function<void(const std::string& line)>& answer,
                                            const std::function<void()>& unstick);

// Whether a waiting line is about the writes to the files (otherwise: about copies).
bool waitsForFiles(const std::string& line);

}  // namespace platform::testing
