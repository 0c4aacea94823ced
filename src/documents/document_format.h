#pragma once
// The two native document kinds, their file extensions and type identifiers, and the test that
// recognises a document file by its name. Pure functions: any thread.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velto {

enum class DocumentFormat : std::uint8_t { image = 0, animation = 1 };

// "vli" for image; every other value gives "vla". Always lower case.
std::string documentExtension(DocumentFormat format);
// "com.Velto.vlim" for image, "com.Velto.vlan" otherwise.
std::string documentTypeIdentifier(DocumentFormat format);

// True when the path's extension, ASCII-lower-cased, is "vli" or "vla". Looks at the name only,
// never at the file system.
bool isDocumentFile(const std::filesystem::path& path);

// The kind the browser shows for a document file: image when the path's extension,
// ASCII-lower-cased, is "vli", animation for any other. Agrees with isDocumentFile on every
// document file. Looks at the name only.
DocumentFormat documentFormatOf(const std::filesystem::path& path);

}  // namespace velto
