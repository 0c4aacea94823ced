#pragma once
// The animation settings screen: the export loop switch and the previous-frame overlay switch,
// shown in a hosting controller (the film strip presents it in a popover). Main thread.
#include <QPointer>

#include <memory>

#include "animation/animation_settings_model.h"
#include "ui/binding.h"
#include "ui/controls.h"

namespace velto {

class AnimationSettingsView : public ui::Screen {
 public:
  explicit AnimationSettingsView(std::shared_ptr<vl::Animation> animation);
  QWidget* build(ui::BindingSet& bindings) override;

  AnimationSettingsModel& model() { return *model_; }
  ui::Switch* loopSwitch() const { return loopSwitch_; }
  ui::Switch* overlaySwitch() const { return overlaySwitch_; }

 private:
  std::shared_ptr<AnimationSettingsModel> model_;
  QPointer<ui::Switch> loopSwitch_;
  QPointer<ui::Switch> overlaySwitch_;
};

}  // namespace velto
