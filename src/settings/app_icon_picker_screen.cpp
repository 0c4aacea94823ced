/*
 * Draws the picker's cells and builds its screen. Each cell paints a rounded preview with a
 * hand-drawn shadow above a caption label, and emits tapped on a click. The screen lays the cells
 * in a flow grid inside a scroll area. The cells come from a binding keyed by icon id: one
 * callback lists the ids, one creates a cell wired to ask the model for its icon, and one
 * refreshes the capsule from the model's selection. Cells reach the model only through a weak
 * pointer, so once the model is gone a tap does nothing.
 */
#include "settings/app_icon_picker_screen.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/desktop_scrolling.h"
#include "ui/grid_keyboard.h"
#include "ui/navigation_item.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

namespace {
constexpr int kCellSpacing = 10;
// Also serves as the cell's top margin, leaving room for the shadow rings above the preview.
constexpr int kShadowRadius = 6;
constexpr int kShadowOffsetY = 2;
}  // namespace

// The preview is painted rather than being a child widget, so the layout only reserves
// kPreviewSide of space for it. The top margin of kShadowRadius matches the y that previewRect
// uses.
AppIconCell::AppIconCell(AppIcon icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
  preview_ = ui::AssetImage::named(QString::fromStdString(icon_.previewResource), QSize(kPreviewSide, kPreviewSide));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kShadowRadius, 0, 0);
  column->setSpacing(kCellSpacing);
  column->addSpacing(kPreviewSide);
  caption_ = new QLabel(QString::fromStdString(icon_.name));
  caption_->setFont(ui::systemFont(12));
  caption_->setContentsMargins(10, 4, 10, 4);
  caption_->setAlignment(Qt::AlignCenter);
  // Mouse events go to the cell itself, whose mouseReleaseEvent turns them into tapped.
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(caption_, 0, Qt::AlignHCenter);
  column->addStretch();
  setCursor(Qt::PointingHandCursor);
  // Applies the unmarked style; it has to come after caption_ is created because setMarked reads
  // it.
  setMarked(false);
}

QRect AppIconCell::previewRect() const {
  // Centred horizontally and kShadowRadius down. For example, a 96-wide cell gives x = (96 - 76) /
  // 2 = 10.
  return QRect((width() - kPreviewSide) / 2, kShadowRadius, kPreviewSide, kPreviewSide);
}

void AppIconCell::setMarked(bool marked) {
  marked_ = marked;
  const QColor fill = marked ? ui::SystemColor::systemGray3() : QColor(Qt::transparent);
  // Half the label height, rounded up, so the background reads as a capsule; a 23-pixel label
  // gives a radius of 12.
  const int radius = (caption_->sizeHint().height() + 1) / 2;
  caption_->setStyleSheet(QString("background-color: rgba(%1,%2,%3,%4); border-radius: %5px;")
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha())
                              .arg(radius));
}

void AppIconCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF preview = previewRect();
  // The shadow: black at 15 %, spread over about 6 points, 2 points down.
  for (int i = kShadowRadius; i > 0; --i) {
    QPainterPath ring;
    ring.addRoundedRect(preview.translated(0, kShadowOffsetY).adjusted(-i, -i, i, i), kCornerRadius + i,
                        kCornerRadius + i);
    painter.fillPath(ring, QColor(0, 0, 0, static_cast<int>(255 * 0.15 / kShadowRadius)));
  }
  QPainterPath clip;
  clip.addRoundedRect(preview, kCornerRadius, kCornerRadius);
  // Clips the image corners to the same radius as the innermost shape.
  painter.setClipPath(clip);
  // A missing asset leaves only the shadow.
  if (!preview_.isNull()) painter.drawImage(preview, preview_);
}

void AppIconCell::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the cell counts, so moving off the cell before releasing
  // cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
  QWidget::mouseReleaseEvent(event);
}

// The model is made at construction, so model() is usable before build runs.
AppIconPickerScreen::AppIconPickerScreen() : model_(AppIconPickerView::create()) {}
AppIconPickerScreen::~AppIconPickerScreen() = default;

void AppIconPickerScreen::configure(ui::NavigationItem& item) { item.setTitle(QObject::tr("App Icon")); }

QWidget* AppIconPickerScreen::build(ui::BindingSet& bindings) {
  scroll_ = new QScrollArea;
  ui::enableDesktopScrolling(scroll_);
  // The content follows the viewport width, so the flow box recomputes its columns on resize. The
  // horizontal bar stays off.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  auto* grid = new QWidget;
  // Columns between 76 and 96 wide, 20 apart.
  flow_ = new ui::FlowBox(kColumnMinimum, kColumnMaximum, kColumnSpacing, grid);
  // Tab reaches the grid (not the area around it), the arrows ring an icon, Return or Space asks
  // for it as a click does.
  ui::GridKeyboard::install(grid, flow_, [](QWidget* item) {
    // Keyboard activation emits the same tapped signal as a click, so both reach the one
    // connection made in the factory below.
    if (auto* cell = qobject_cast<AppIconCell*>(item)) emit cell->tapped();
  });
  column->addWidget(grid);
  column->addStretch();
  scroll_->setWidget(content);

  // Registers the model with the binding set so that its changes reach the callbacks below.
  bindings.observe(*model_);
  // The callbacks capture only a weak pointer and never keep the model alive.
  std::weak_ptr<AppIconPickerView> weak = model_;
  bindings.forEach(
      flow_,
      [] {
        // The keys are the icon ids in icons() order, which is also the order cells() returns.
        std::vector<std::string> ids;
        for (const auto& icon : AppIconPickerView::icons()) ids.push_back(icon.id());
        return ids;
      },
      [weak](const std::string& id) -> QWidget* {
        // Finds the icon for the id and makes its cell; an id not in icons() yields null.
        for (const auto& icon : AppIconPickerView::icons()) {
          if (icon.id() != id) continue;
          auto* cell = new AppIconCell(icon);
          // With the cell as context, the connection ends with the cell. The icon is captured by
          // value.
          QObject::connect(cell, &AppIconCell::tapped, cell, [weak, icon] {
            if (auto model = weak.lock()) model->selectIcon(icon);
          });
          return cell;
        }
        return nullptr;
      },
      [weak](QWidget* widget, const std::string&) {
        // The static_cast relies on every widget in this flow box coming from the factory above.
        auto* cell = static_cast<AppIconCell*>(widget);
        // The capsule shows exactly when the model reports this icon selected; once the model is
        // gone, the mark is left as it was.
        if (auto model = weak.lock()) cell->setMarked(model->isSelected(cell->icon()));
      });
  return scroll_;
}

std::vector<AppIconCell*> AppIconPickerScreen::cells() const {
  std::vector<AppIconCell*> shown;
  // Before build there is no flow box, so the list is empty.
  if (flow_ == nullptr) return shown;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* cell = qobject_cast<AppIconCell*>(flow_->itemAt(i)->widget())) shown.push_back(cell);
  return shown;
}

std::shared_ptr<ui::HostingController> makeAppIconPickerController() {
  // The hosting controller takes ownership of the screen.
  return std::make_shared<ui::HostingController>(std::make_unique<AppIconPickerScreen>());
}

}  // namespace velto
