#pragma once
// Runs an outside tool (an oracle such as readelf or llvm-objdump) and returns what it printed.
#include <string>
#include <vector>

namespace crash::testing {

// The standard output of `command` run by the shell; empty when it cannot run.
std::string toolOutput(const std::string& command);
std::vector<std::string> toolLines(const std::string& command);
std::vector<std::string> fileLines(const std::string& path);
std::vector<std::string> splitWords(const std::string& line);

}  // namespace crash::testing
