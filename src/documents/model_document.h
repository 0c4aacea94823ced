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

// The key both lists sort by, as a file manager orders names: the collation key of the display
// name in the user's collation locale (LC_ALL, else LC_COLLATE, else LANG; the root order for
// "C", "POSIX" or none). Accents and letter case only break ties between names that are otherwise
// the same ("apple" < "Apple" < "apricot", "Épée" among the e's), and runs of digits compare as
// numbers ("sketch 9" < "Sketch 10"). Keys compare as unsigned bytes (std::string's operator<).
// Canonically equivalent names give the same key; text that is not UTF-8 reads with replacement
// characters. Any thread.
std::string displayNameSortKey(const std::string& displayName);

// The locale name the keys are made for ("" is the root order); what displayNameSortKey uses.
std::string collationLocaleName();

}  // namespace velto
