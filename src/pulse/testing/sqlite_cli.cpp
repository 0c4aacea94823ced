#include "pulse/testing/sqlite_cli.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/testing/wait.h"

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
  // Like the store's own connections, the reader waits for a writer's lock instead of failing; as
  // long as the hang guard, since a busy machine can keep the writer from its commit for seconds.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(platform::testing::kRealTimeLimit);
  const std::string command = "sqlite3 -cmd '.timeout " + std::to_string(wait.count()) + "' " +
                              shellQuote(file.string()) + " " + shellQuote(sql) + " 2>&1";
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
