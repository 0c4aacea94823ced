#pragma once
// The host of the current tool's property panel: it hangs one panel under its tool's button in the
// strip, on a shaded background whose top-left corner follows the button. Presses beside the panel
// fall through to the canvas beneath. GUI thread only.

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

#include "editor/properties_view_controller.h"
#include "ui/view_controller.h"

namespace velto {

// A view that is hit only inside its children: its mask is the union of their frames.
class SubviewOnlyView : public QWidget {
  Q_OBJECT
 public:
  explicit SubviewOnlyView(QWidget* parent = nullptr) : QWidget(parent) {}
  void updateMask();
};

// The panel's background: grey 4, the top-left corner rounded by `topLeftRadius` (at most 6), the
// other corners by 6, all as quadratic curves, with a soft shadow below.
class PropertiesBackgroundView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRadius = 6.0;
  static constexpr double kShadowOpacity = 0.16;
  static constexpr int kShadowBlur = 4;
  static constexpr int kShadowOffsetY = 2;
  // How far the view reaches beyond the panel for its shadow.
  static constexpr QMargins kShadowReach{4, 0, 4, 6};

  explicit PropertiesBackgroundView(QWidget* parent = nullptr);

  double topLeftRadius() const { return topLeftRadius_; }
  void setTopLeftRadius(double radius);
  // Places the view around the panel's frame (in the parent's coordinates).
  void setPanelFrame(const QRect& frame);
  QRect panelFrame() const { return panelFrame_; }

  // The outline over `bounds` with the top-left corner rounded by `r` and the others by 6.
  static QPainterPath backgroundPath(const QRectF& bounds, double r);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage shadowImage();
  double topLeftRadius_ = 0;
  QRect panelFrame_;
  QImage shadow_;
  QSize shadowSize_;
  double shadowRadius_ = -1;
};

class ToolPropertiesViewController : public ui::ViewController {
  Q_OBJECT
 public:
  static constexpr int kPanelHeight = 44;

  ToolPropertiesViewController() = default;
  QString typeName() const override { return QStringLiteral("velto.ToolPropertiesViewController"); }

  void show(const std::shared_ptr<PropertiesViewController>& panel, QWidget* anchor);
  void clear();
  void fitCorner();
  // The anchor moved (the tools strip scrolled): the panel goes with it, as far as it stays whole
  // in the host, and its corner is fitted again.
  void followAnchor();

  std::shared_ptr<PropertiesViewController> currentPanel() const {
    return current_ ? current_->first : nullptr;
  }
  QWidget* currentAnchor() const { return current_ ? current_->second.data() : nullptr; }
  PropertiesBackgroundView* backgroundView();

 protected:
  void loadView() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutPanel();
  QPointer<PropertiesBackgroundView> backgroundView_;
  std::optional<std::pair<std::shared_ptr<PropertiesViewController>, QPointer<QWidget>>> current_;
};

}  // namespace velto
