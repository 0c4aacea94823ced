#pragma once
// The app icon picker: a grid of the offered icons, each a 76-point preview over its caption, the
// caption of the icon in use on a grey capsule. A click on a cell asks for that icon.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <memory>

#include "settings/app_icon_picker_view.h"
#include "ui/binding.h"

class QLabel;


namespace ui {
class FlowBox;
}

namespace velto {

// One cell: the preview, rounded with a soft shadow, and the caption below it.
class AppIconCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPreviewSide = 76;
  static constexpr int kCornerRadius = 15;

  explicit AppIconCell(AppIcon icon, QWidget* parent = nullptr);
  const AppIcon& icon() const { return icon_; }
  QLabel* caption() const { return caption_; }
  bool isMarked() const { return marked_; }
  void setMarked(bool marked);
  QRect previewRect() const;

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  AppIcon icon_;
  QImage preview_;
  QLabel* caption_;
  bool marked_ = false;
};

class AppIconPickerScreen : public ui::Screen {
 public:
  static constexpr int kColumnMinimum = 76;
  static constexpr int kColumnMaximum = 96;
  static constexpr int kColumnSpacing = 20;

  AppIconPickerScreen();
  ~AppIconPickerScreen() override;
  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;

  const std::shared_ptr<AppIconPickerView>& model() const { return model_; }
  ui::FlowBox* grid() const { return flow_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The cells in the icons' order.
  std::vector<AppIconCell*> cells() const;

 private:
  std::shared_ptr<AppIconPickerView> model_;
  QPointer<QScrollArea> scroll_;
  ui::FlowBox* flow_ = nullptr;
};

std::shared_ptr<ui::HostingController> makeAppIconPickerController();

}  // namespace velto
