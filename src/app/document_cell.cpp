#include "app/document_cell.h"

#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <cmath>

#include "ui/system_color.h"
#include "ui/view_controller.h"

namespace velto {

namespace {

// The title label: a left-button click released over it is a tap. It takes the press, so the
// collection view's selection handling never sees a click on the name.
class TitleLabel final : public QLabel {
 public:
  TitleLabel(DocumentCell* cell, QWidget* parent) : QLabel(parent), cell_(cell) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      event->accept();
      return;
    }
    QLabel::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      event->accept();
      if (cell_ != nullptr) cell_->tappedLabel();
      return;
    }
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QPointer<DocumentCell> cell_;
};

// The selection frame: a border drawn inside its rectangle; clicks go through it.
class SelectionFrame final : public QWidget {
 public:
  explicit SelectionFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int w = DocumentCell::kSelectionBorderWidth;
    const QColor blue = ui::SystemColor::systemBlue();
    painter.fillRect(0, 0, width(), w, blue);
    painter.fillRect(0, height() - w, width(), w, blue);
    painter.fillRect(0, 0, w, height(), blue);
    painter.fillRect(width() - w, 0, w, height(), blue);
  }
};

// Paints the cell, children and all, turned about its centre.
class RotationEffect final : public QGraphicsEffect {
 public:
  explicit RotationEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void setAngle(double radians) {
    angle_ = radians;
    update();
  }

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override {
    const double grow = std::hypot(rect.width(), rect.height()) / 2 * std::abs(std::sin(angle_)) + 1;
    return rect.adjusted(-grow, -grow, grow, grow);
  }
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    painter->rotate(angle_ * 180.0 / M_PI);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
  }

 private:
  double angle_ = 0;
};

constexpr int kTitleFontPixels = 15;
constexpr int kSubtitleFontPixels = 12;
constexpr int kHeaderFontPixels = 22;

// Colours go through a style sheet: a palette set on a label does not survive every parent the
// grid gives its cells.
void styleLabel(QLabel* label, const QColor& text, const QColor& background, int pixelSize) {
  label->setStyleSheet(QString("QLabel { color: %1; background-color: %2; }")
                           .arg(text.name(QColor::HexArgb), background.isValid() ? background.name(QColor::HexArgb)
                                                                                 : QStringLiteral("transparent")));
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
}

}  // namespace

DocumentCell::DocumentCell(QWidget* parent) : ui::CollectionViewCell(parent) {
  resize(kWidth, kHeight);
}

DocumentCell::~DocumentCell() = default;

DocumentCell* DocumentCell::load() {
  auto* cell = new DocumentCell();
  cell->awakeFromNib();
  return cell;
}

void DocumentCell::awakeFromNib() {
  if (imageView_ != nullptr) return;
  imageView_ = new vl::NSImageView(this);
  titleLabel_ = new TitleLabel(this, this);
  subtitleLabel_ = new QLabel(this);
  activityIndicator_ = new ui::ActivityIndicator(this);
  ui::setBackgroundColor(imageView_, ui::SystemColor::systemGray4());
  styleLabel(titleLabel_, ui::SystemColor::label(), ui::SystemColor::systemGray4(), kTitleFontPixels);
  styleLabel(subtitleLabel_, ui::SystemColor::secondaryLabel(), ui::SystemColor::systemGray4(), kSubtitleFontPixels);
  titleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_->setAlignment(Qt::AlignCenter);
  imageView_->setPosition(vl::NSImageView::kBottomCenter);
  imageView_->setScaling(vl::NSImageView::kScaleProportionally);
  titleLabel_->setText(title_);
  subtitleLabel_->setText(subtitle_);
  selectionLayer()->hide();
  layoutSubviews();
}

QWidget* DocumentCell::selectionLayer() {
  if (selectionLayer_ == nullptr) {
    selectionLayer_ = new SelectionFrame(this);
    selectionLayer_->hide();
  }
  selectionLayer_->raise();
  return selectionLayer_;
}

void DocumentCell::setThumbnail(std::shared_ptr<const vl::Image> thumbnail) {
  thumbnail_ = std::move(thumbnail);
  if (imageView_ != nullptr) imageView_->setImage(thumbnail_);
  fitSelectionFrame();
}

void DocumentCell::setTitle(const QString& title) {
  title_ = title;
  if (titleLabel_ != nullptr) titleLabel_->setText(title);
}

void DocumentCell::setSubtitle(const QString& subtitle) {
  subtitle_ = subtitle;
  if (subtitleLabel_ != nullptr) subtitleLabel_->setText(subtitle);
}

void DocumentCell::prepareForReuse() {
  setTitle(QString());
  setSubtitle(QString());
  setThumbnail(nullptr);
}

void DocumentCell::tappedLabel() {
  if (auto delegate = delegate_.lock()) delegate->documentCellDidTapTitle(*this);
}

void DocumentCell::fitSelectionFrame() {
  if (imageView_ == nullptr) return;
  // The image view sits at the cell's origin, so its drawn rectangle needs no conversion.
  selectionLayer()->setGeometry(imageView_->functionalRect().toAlignedRect());
}

void DocumentCell::setRotation(double radians) {
  rotation_ = radians;
  if (radians == 0) {
    if (rotationEffect_ != nullptr) setGraphicsEffect(nullptr);  // deletes the effect
    return;
  }
  if (rotationEffect_ == nullptr) {
    rotationEffect_ = new RotationEffect(this);
    setGraphicsEffect(rotationEffect_);
  }
  static_cast<RotationEffect*>(rotationEffect_.data())->setAngle(radians);
}

void DocumentCell::setWiggling(bool wiggling) {
  wiggling_ = wiggling;
  if (!wiggling) setRotation(0);
}

void DocumentCell::resizeEvent(QResizeEvent* event) {
  ui::CollectionViewCell::resizeEvent(event);
  layoutSubviews();
}

void DocumentCell::layoutSubviews() {
  if (imageView_ == nullptr) return;
  imageView_->setGeometry(0, 0, kImageSide, kImageSide);
  titleLabel_->setGeometry(0, kImageSide + kLabelGap, width(), kTitleHeight);
  subtitleLabel_->setGeometry(0, kImageSide + kLabelGap + kTitleHeight, width(), kSubtitleHeight);
  const QSize spinner = activityIndicator_->sizeHint();
  activityIndicator_->setGeometry(QRect(QPoint(0, 0), spinner).translated((kImageSide - spinner.width()) / 2,
                                                                          (kImageSide - spinner.height()) / 2));
  fitSelectionFrame();
}

StorageHeaderView::StorageHeaderView(QWidget* parent) : QWidget(parent) {}

StorageHeaderView* StorageHeaderView::load() {
  auto* header = new StorageHeaderView();
  header->awakeFromNib();
  return header;
}

void StorageHeaderView::awakeFromNib() {
  if (label_ == nullptr) {
    label_ = new QLabel(this);
    styleLabel(label_, ui::SystemColor::label(), QColor(), kHeaderFontPixels);
    QFont font = label_->font();
    font.setBold(true);
    label_->setFont(font);
    label_->setGeometry(kLabelInset, 0, std::max(0, width() - kLabelInset), height());
  }
  label_->setText(title_);
}

void StorageHeaderView::setTitle(const QString& title) {
  title_ = title;
  if (label_ != nullptr) label_->setText(title);
}

void StorageHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (label_ != nullptr) label_->setGeometry(kLabelInset, 0, std::max(0, width() - kLabelInset), height());
}

}  // namespace velto
