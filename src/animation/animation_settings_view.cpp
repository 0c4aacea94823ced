/*
 * Builds the settings screen as a titled column of two labelled switches and ties each switch to
 * the model through the caller's binding set. The model is made once in the constructor and shared
 * by pointer with every binding closure, so it lives as long as those closures do, even if the
 * view goes first.
 */
#include "animation/animation_settings_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {
namespace {

constexpr int kPadding = 16;
constexpr int kRowSpacing = 12;
constexpr double kTitlePointSize = 15;

QString tr(const char* text) { return QCoreApplication::translate("AnimationSettingsView", text); }

ui::Switch* makeSwitch(QWidget* parent) {
  auto* control = new ui::Switch(parent);
  // The on state in system blue, as a switch shows it.
  control->setOnTint(ui::SystemColor::systemBlue());
  return control;
}

QHBoxLayout* row(const QString& text, ui::Switch* control, QWidget* parent) {
  auto* layout = new QHBoxLayout();
  layout->setSpacing(kRowSpacing);
  auto* label = new QLabel(text, parent);
  // Stretch factor 1 gives the label the spare width, which pushes the switch to the row's
  // trailing end.
  layout->addWidget(label, 1);
  layout->addWidget(control);
  return layout;
}

}  // namespace

AnimationSettingsView::AnimationSettingsView(std::shared_ptr<vl::Animation> animation)
    : model_(std::make_shared<AnimationSettingsModel>(std::move(animation))) {}

QWidget* AnimationSettingsView::build(ui::BindingSet& bindings) {
  auto* root = new QWidget();
  root->setObjectName("AnimationSettingsView");
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  auto* title = new QLabel(tr("Animation Settings"), root);
  title->setFont(ui::systemFont(kTitlePointSize));
  title->setAlignment(Qt::AlignCenter);
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, ui::SystemColor::secondaryLabel());
  title->setPalette(palette);
  column->addWidget(title);
  loopSwitch_ = makeSwitch(root);
  overlaySwitch_ = makeSwitch(root);
  column->addLayout(row(tr("Indefinitely Loop Exported Animation"), loopSwitch_, root));
  column->addLayout(row(tr("Show Previous Frame Overlay"), overlaySwitch_, root));

  // The lambdas copy this shared pointer and hold the model by it, not through this.
  const auto model = model_;
  // The loop switch reads the model, so the bindings watch the model for its change announcements.
  bindings.observe(*model_);
  bindings.toggle(
      loopSwitch_, [model] { return model->shouldLoop(); }, [model](bool v) { model->setShouldLoop(v); });
  // The overlay value lives in user defaults, not in the model, so the bindings watch that key as
  // well; a write from anywhere else then refreshes the switch.
  bindings.observeDefaults(kShowPreviousFrameOverlayKey);
  bindings.toggle(
      overlaySwitch_, [model] { return model->showsPreviousFrameOverlay(); },
      [model](bool v) { model->setShowsPreviousFrameOverlay(v); });
  return root;
}

}  // namespace velto
