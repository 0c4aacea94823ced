#pragma once
// What the document browser reads of any item of its two lists, local or cloud.
#include <filesystem>
#include <string>

namespace velto {

class ModelDocument {
 public:
  virtual ~ModelDocument() = default;
  // The name shown under the thumbnail.
  virtual std::string displayName() const = 0;
  // The document file.
  virtual std::filesystem::path url() const = 0;
};

// The key both lists sort by: the display name in canonical (NFC) form, as UTF-8, so that its bytes
// compare like Unicode scalars (case-sensitive, not locale-aware). Text that is not UTF-8 keeps its
// bytes, which still sort in a fixed order.
std::string displayNameSortKey(const std::string& displayName);

}  // namespace velto
