/*
 * Picks the data root from the environment on every call, in a fixed order. Variables that are set
 * to an empty string are treated as unset.
 */
#include "platform/data_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path dataRoot() {
  if (const char* home = nonEmptyEnv("VELTO_HOME")) return home;
  if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "velto";
  const char* home = nonEmptyEnv("HOME");
  if (!home) {
    const passwd* entry = getpwuid(getuid());
    // With no usable HOME, the password entry for the current user is tried, and "/tmp" is used
    // last.
    home = entry && entry->pw_dir ? entry->pw_dir : "/tmp";
  }
  return std::filesystem::path(home) / ".local" / "share" / "velto";
}

}  // namespace platform
