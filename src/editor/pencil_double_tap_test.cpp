/*
 * Checks effectiveTapAction against stored values and system preferences: each row sets or removes
 * the setting, fixes the system's preferred action, then compares. Unmapped values (absent, 0, 7,
 * -1, "x") appear with two different system actions, which shows the answer follows the system.
 * The values 1 to 4 give a fixed action whatever the system says.
 */
#include "editor/pencil_double_tap.h"

#include <optional>

#include "platform/plist_value.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using Action = ui::PencilPreferredAction;

class PencilDoubleTapTest : public ui::testing::UiFixture {
 protected:
  void TearDown() override {
    // Puts the preferred action back to switchEraser so that later tests start from the same
    // system value.
    ui::PencilInteraction::setPreferredTapActionForTesting(Action::switchEraser);
    UiFixture::TearDown();
  }
};

// Stored value x system preference -> answer.
TEST_F(PencilDoubleTapTest, StoredChoiceAgainstTheSystemPreference) {
  struct Row {
    const char* name;
    std::optional<platform::plist::Value> stored;
    Action system;
    Action expected;
  };
  using V = platform::plist::Value;
  // The string "2" is expected to act the same as the integer 2.
  const Row rows[] = {
      {"absent", std::nullopt, Action::switchEraser, Action::switchEraser},
      {"absent", std::nullopt, Action::showColorPalette, Action::showColorPalette},
      {"0", V(std::int64_t{0}), Action::showColorPalette, Action::showColorPalette},
      {"7", V(std::int64_t{7}), Action::switchEraser, Action::switchEraser},
      {"7", V(std::int64_t{7}), Action::showColorPalette, Action::showColorPalette},
      {"-1", V(std::int64_t{-1}), Action::showColorPalette, Action::showColorPalette},
      {"x", V(std::string("x")), Action::switchEraser, Action::switchEraser},
      {"x", V(std::string("x")), Action::showColorPalette, Action::showColorPalette},
      {"1", V(std::int64_t{1}), Action::showColorPalette, Action::ignore},
      {"2", V(std::int64_t{2}), Action::showColorPalette, Action::switchEraser},
      {"\"2\"", V(std::string("2")), Action::showColorPalette, Action::switchEraser},
      {"3", V(std::int64_t{3}), Action::switchEraser, Action::switchPrevious},
      {"4", V(std::int64_t{4}), Action::switchEraser, Action::showColorPalette},
  };
  for (const Row& row : rows) {
    // Names the failing row; rows that share a name differ in their system action.
    SCOPED_TRACE(row.name);
    auto& defaults = platform::UserDefaults::standard();
    if (row.stored) {
      defaults.set(kApplePencilDoubleTapKey, *row.stored);
    } else {
      // The key is removed rather than left, so an absent row cannot see the previous row's value.
      defaults.remove(kApplePencilDoubleTapKey);
    }
    ui::PencilInteraction::setPreferredTapActionForTesting(row.system);
    EXPECT_EQ(effectiveTapAction(), row.expected);
  }
}

}  // namespace
}  // namespace velto
