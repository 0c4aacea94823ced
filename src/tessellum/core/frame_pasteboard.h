#pragma once
// The pasteboard type of a copied frame (Cel::pasteboardPropertyListForType and
// Cel::initWithPasteboardPropertyList read and write its property list).
#include "platform/type_registry.h"

namespace vl {

inline constexpr const char* kFrameTypeIdentifier = "com.Velto.frame";

// Declared in platform::TypeRegistry::shared() once, on the first call. Any thread.
platform::UTType FrameUTIType();

}  // namespace vl
