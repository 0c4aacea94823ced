#include "editor/size_hud_view.h"

#include <QPainter>
#include <QPainterPath>

#include <string>

#include "ui/controls.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

namespace {

// A dark translucent rounded rectangle, standing in for a dark blur (there is no backdrop blur).
class BadgeBackground : public QWidget {
 public:
  explicit BadgeBackground(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    (void)event;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = ui::SystemColor::systemGray6();
    color.setAlphaF(0.85);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), SizeHUDView::kCornerRadius, SizeHUDView::kCornerRadius);
    painter.fillPath(path, color);
  }
};

}  // namespace

SizeHUDView::SizeHUDView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  vev_ = new BadgeBackground(this);
  label_ = new QLabel(vev_);
  label_->setFont(ui::systemFont(13));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, ui::SystemColor::label());
  label_->setPalette(palette);
  label_->setWordWrap(false);
  // The label keeps the badge's rounded corners: children of the background are clipped to it.
  ui::pinEdges(vev_, this, 0);
  ui::pinEdges(label_, vev_, kInset);
  resize(sizeHint());
}

void SizeHUDView::setSize(vl::Size size) {
  size_ = size;
  label_->setText(QString::fromStdString("Size: " + std::to_string(size.width) + "x" + std::to_string(size.height)));
  label_->adjustSize();
  updateGeometry();
}

QSize SizeHUDView::sizeHint() const {
  return label_->sizeHint() + QSize(2 * kInset, 2 * kInset);
}

}  // namespace velto
