#pragma once
// Answers the share sheet and the pickers in tests, in place of the user: answers are queued per
// kind and each picker takes the next one for its kind once it has appeared. While a responder
// exists no real dialog opens. One at a time; GUI thread.
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "ui/picker_answers.h"

namespace ui::testing {

class PickerResponder {
 public:
  PickerResponder();
  ~PickerResponder();
  PickerResponder(const PickerResponder&) = delete;
  PickerResponder& operator=(const PickerResponder&) = delete;

  void chooseURLs(PickerKind kind, std::vector<std::filesystem::path> urls);
  void chooseActivity(const QString& activity);
  void chooseDestination(const std::filesystem::path& destination);
  void chooseFont(const QString& postScriptName);
  void cancel(PickerKind kind);

  // Answers not yet taken.
  std::size_t pending(PickerKind kind) const;

 private:
  void push(PickerKind kind, PickerAnswer answer);
  std::map<PickerKind, std::deque<PickerAnswer>> answers_;
};

}  // namespace ui::testing
