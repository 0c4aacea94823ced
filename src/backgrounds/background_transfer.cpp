/*
 * Builds list identities for backgrounds and converts backgrounds to and from the core
 * serializer's archive bytes. Every serializer failure collapses into the single general coding
 * error.
 */
#include "backgrounds/background_transfer.h"

#include "tessellum/core/background.h"
#include "tessellum/core/serializer.h"

namespace velto {

namespace {
constexpr const char* kUntitled = "Untitled";
}

std::string backgroundId(const vl::Background& background) {
  std::string id = background.name().value_or(kUntitled);
  // The origin marker sits between name and class, so an empty name gives an id that starts with a
  // dash, e.g. "-false-VLImageBackground".
  id += background.isBuiltIn() ? "-true-" : "-false-";
  id += background.classForCoder();
  return id;
}

platform::Error makeError(BackgroundCodingError error) {
  // Empty description and null underlying error, so two errors of the same case compare equal.
  return platform::Error{kBackgroundCodingErrorDomain, static_cast<long>(error), std::string(), nullptr};
}

platform::Result<platform::Data> exportBackgroundTransfer(const vl::Background& background) {
  auto data = vl::NSerializer::archivedDataWithBackground(background);
  if (!data) return makeError(BackgroundCodingError::general);
  return std::move(*data);
}

platform::Result<std::shared_ptr<vl::Background>> importBackgroundTransfer(const platform::Data& data) {
  auto background = vl::NSerializer::unarchiveBackgroundFromData(data, true);
  if (!background) return makeError(BackgroundCodingError::general);
  return background;
}

}  // namespace velto
