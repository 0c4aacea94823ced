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

}  // namespace velto
