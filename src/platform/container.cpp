/*
 * Builds each folder path by appending a fixed name to dataRoot() or to another accessor, so every
 * call reads the environment again and nothing is created on disk.
 */
#include "platform/container.h"

#include "platform/data_root.h"

namespace platform {

std::filesystem::path Container::root() { return dataRoot(); }
std::filesystem::path Container::documents() { return root() / "Documents"; }
// Inbox and Palettes are built from documents(), so they move with it.
std::filesystem::path Container::inbox() { return documents() / "Inbox"; }
std::filesystem::path Container::palettes() { return documents() / "Palettes"; }
std::filesystem::path Container::library() { return root() / "Library"; }
std::filesystem::path Container::applicationSupport() { return library() / "Application Support"; }
std::filesystem::path Container::caches() { return library() / "Caches"; }
std::filesystem::path Container::tmp() { return root() / "tmp"; }

}  // namespace platform
