#include "pulse/testing/sqlite_cli.h"

#include <cstdio>

namespace tlm::testing {
namespace {

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  return quoted + "'";
}

}  // namespace

std::string sqliteCli(const std::filesystem::path& file, std::string_view sql) {
  // Like the store's own connections, the reader waits for a writer's lock instead of failing.
  const std::string command =
      "sqlite3 -cmd '.timeout 5000' " + shellQuote(file.string()) + " " + shellQuote(sql) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace tlm::testing
