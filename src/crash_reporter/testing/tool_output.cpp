/*
 * Runs a shell command through popen and collects its standard output in 4096-byte reads until end
 * of file. The other helpers split that output, or a file, into lines with getline and into words
 * by stream extraction.
 */
#include "crash_reporter/testing/tool_output.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace crash::testing {

std::string toolOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failure to start the command gives the same empty result as a command that printed nothing.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

namespace {
std::vector<std::string> linesOf(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
}  // namespace

std::vector<std::string> toolLines(const std::string& command) {
  std::istringstream in(toolOutput(command));
  return linesOf(in);
}

// A file that cannot be opened yields no lines.
std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path);
  return linesOf(in);
}

// Runs of whitespace collapse, and a blank line yields no words.
std::vector<std::string> splitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace crash::testing
