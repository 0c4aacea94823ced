#pragma once
// The sqlite3 command-line tool as an independent reader (and planter) of telemetry files.
#include <filesystem>
#include <string>
#include <string_view>

namespace tlm::testing {

// Runs `sql` on `file` with the sqlite3 tool; its output (stderr included), trailing newlines
// trimmed.
std::string sqliteCli(const std::filesystem::path& file, std::string_view sql);

}  // namespace tlm::testing
