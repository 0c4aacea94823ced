#pragma once
// Files the person picked inside the program that could not come in: a palette file, a
// background's picture, a sprite sheet. The screens that read them live below the application, so
// they report here and the application says them as it says files from outside: one alert per
// pick, naming each file with its reason. Main thread.
#include <filesystem>
#include <functional>
#include <vector>

namespace velto {

using FailedImportsHandler = std::function<void(const std::vector<std::filesystem::path>& files)>;

// The application's handler; an empty one (the modules' own tests, before launch) makes each
// report a log line per file. The handler reads the files while it is called: a caller removes a
// picked copy only afterwards.
void setFailedImportsHandler(FailedImportsHandler handler);
// One pick's files that did not come in.
void reportFailedImports(const std::vector<std::filesystem::path>& files);

}  // namespace velto
