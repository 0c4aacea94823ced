#pragma once
// A background's identity in lists, and its transfer form: the bytes of a background file
// ("com.Velto.background", extension "vlbgnd"), as the drawing core's serializer writes and reads
// them. The transfer functions touch only the serializer and the background they are given, so
// they run on any thread (the share sheet produces its bytes on a worker).
#include <memory>
#include <string>

#include "platform/data.h"
#include "platform/error.h"
#include "platform/result.h"

namespace vl {
class Background;
}

namespace velto {

// "<name or Untitled>-<true|false for built in>-<class name>", e.g.
// "Sky-false-VLMonotoneBackground". Two backgrounds of one name, kind and origin share it.
std::string backgroundId(const vl::Background& background);

enum class BackgroundCodingError { general = 0 };

inline constexpr const char* kBackgroundCodingErrorDomain = "Velto.BackgroundCodingError";

// Domain kBackgroundCodingErrorDomain, the case's value as code, no text.
platform::Error makeError(BackgroundCodingError error);

// The background's archive; BackgroundCodingError::general when the serializer gives none.
platform::Result<platform::Data> exportBackgroundTransfer(const vl::Background& background);
// A background from its archive, older JSON form included; BackgroundCodingError::general for
// bytes the serializer refuses.
platform::Result<std::shared_ptr<vl::Background>> importBackgroundTransfer(const platform::Data& data);

}  // namespace velto
