#pragma once
// The layer properties popover: one layer's visibility, opacity, name and blend mode, its flips and
// rotations, merge down, delete and duplicate. Every change goes through the drawing core, which
// registers the undo steps and posts the notifications the layer list follows. Main thread.
#include <QPointer>
#include <QSlider>
#include <QToolButton>

#include <cstdint>
#include <memory>
#include <vector>

#include "tessellum/core/canvas.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

namespace velto {

class LayerPopoverViewController;

class LayerPopoverViewControllerDelegate {
 public:
  virtual ~LayerPopoverViewControllerDelegate() = default;
  virtual void layerPopoverViewControllerDidChangeVisibility(LayerPopoverViewController& popover) = 0;
};

// A slider on the layer's 0...100 opacity scale in tenths: 37.5 shows as 37.5, 80 gives 80.0.
class OpacitySlider : public QSlider {
  Q_OBJECT
 public:
  static constexpr int kStepsPerUnit = 10;
  explicit OpacitySlider(QWidget* parent = nullptr);
  double value() const { return QSlider::value() / double(kStepsPerUnit); }
  void setValue(double value);
};

// One entry of the blend-mode menu: its title and the layer's blend-mode number.
struct BlendModeItem {
  const char* title;
  std::int32_t number;
};
// The six groups, in menu order.
const std::vector<std::vector<BlendModeItem>>& blendModeGroups();

class LayerPopoverViewController : public ui::ViewController {
  Q_OBJECT
 public:
  static constexpr int kWidth = 280;

  static std::shared_ptr<LayerPopoverViewController> create(std::shared_ptr<vl::Layer> layer,
                                                           std::shared_ptr<vl::Canvas> canvas);
  LayerPopoverViewController(std::shared_ptr<vl::Layer> layer, std::shared_ptr<vl::Canvas> canvas);

  QString typeName() const override { return "velto.LayerPopoverViewController"; }
  const std::shared_ptr<vl::Layer>& layer() const { return layer_; }
  const std::shared_ptr<vl::Canvas>& canvas() const { return canvas_; }
  std::weak_ptr<LayerPopoverViewControllerDelegate> delegate;

  // Outlets (made with the view).
  QPointer<ui::Switch> hiddenSwitch;
  QPointer<OpacitySlider> opacitySlider;
  QPointer<ui::TextField> nameField;
  QPointer<QToolButton> mergeButton;
  QPointer<QToolButton> deleteButton;
  QPointer<QToolButton> blendModeButton;

  // Actions.
  void visibilityToggled();
  void opacityChanged();
  void nameChanged();
  void flipHorizontal();
  void flipVertically();
  void rotate90();
  void rotate180();
  void rotate270();
  void mergeDown();
  void deleteLayer();
  void duplicate();

  // The tool button of that tool tip among the transform and layer buttons, or null.
  QToolButton* buttonNamed(const QString& toolTip) const;
  std::shared_ptr<ui::Menu> blendModeMenu() const { return blendMenu_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

 private:
  void chooseBlendMode(std::int32_t number);
  std::shared_ptr<vl::Layer> layer_;
  std::shared_ptr<vl::Canvas> canvas_;
  std::shared_ptr<ui::Menu> blendMenu_;
  bool nameEdited_ = false;
};

}  // namespace velto
