#include "ui/testing/picker_responder.h"

namespace ui::testing {

PickerResponder::PickerResponder() {
  setPickerAnswerer([this](PickerKind kind) -> std::optional<PickerAnswer> {
    // operator[] makes an empty queue for a kind never pushed, so an unprepared picker gets
    // nullopt, which is not the same as a cancelled answer.
    auto& queue = answers_[kind];
    if (queue.empty()) return std::nullopt;
    PickerAnswer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  });
}

PickerResponder::~PickerResponder() { setPickerAnswerer({}); }

void PickerResponder::push(PickerKind kind, PickerAnswer answer) { answers_[kind].push_back(std::move(answer)); }

void PickerResponder::chooseURLs(PickerKind kind, std::vector<std::filesystem::path> urls) {
  PickerAnswer answer;
  answer.urls = std::move(urls);
  push(kind, std::move(answer));
}

void PickerResponder::chooseActivity(const QString& activity) {
  PickerAnswer answer;
  answer.activity = activity;
  push(PickerKind::shareActivity, std::move(answer));
}

void PickerResponder::chooseDestination(const std::filesystem::path& destination) {
  chooseURLs(PickerKind::saveDestination, {destination});
}

void PickerResponder::chooseFont(const QString& postScriptName) {
  PickerAnswer answer;
  answer.fontPostScriptName = postScriptName;
  push(PickerKind::font, std::move(answer));
}

void PickerResponder::cancel(PickerKind kind) {
  PickerAnswer answer;
  answer.cancelled = true;
  push(kind, std::move(answer));
}

std::size_t PickerResponder::pending(PickerKind kind) const {
  auto found = answers_.find(kind);
  return found == answers_.end() ? 0 : found->second.size();
}

}  // namespace ui::testing
