#pragma once
// A document whose model is a line of text, for the tests of the window's quit and the host's
// test program that quits for real. Test helper; header only, so that a program that links only
// the UI layer can use it too.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/document.h"
#include "platform/file_manager.h"

namespace ui::testing {

class NoteDocument final : public platform::Document {
 public:
  using Document::Document;
  std::string text;

  // An edit that is no undo step, as a stored setting is.
  void change(std::string to) {
    text = std::move(to);
    updateChangeCount(ChangeKind::done);
  }
  // Text being typed: not a change until it is committed.
  std::string typing;
  // A copy of the document written elsewhere (a subclass's "(recovered)"), begun and ended.
  void beginCopy() { copyWillBegin(); }
  void endCopy(std::optional<platform::Error> failure) { copyDidEnd(std::move(failure)); }
  // The file operations of its reads and writes, when a test makes them fail.
  std::optional<platform::FileManager> files;

 protected:
  const platform::FileManager& fileManager() const override { return files ? *files : Document::fileManager(); }
  void commitEditing() override {
    if (typing.empty()) return;
    change(text + typing);
    typing.clear();
  }
  bool load(const platform::DocumentContents& contents, const std::string&, platform::Error*) override {
    const auto& bytes = std::get<platform::Data>(contents);
    text.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::optional<platform::Data> contents(const std::string&, platform::Error*) override {
    return platform::Data(text.begin(), text.end());
  }
};

}  // namespace ui::testing
