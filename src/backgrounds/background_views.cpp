/*
 * Qt widgets that display backgrounds. They include a core background layer wrapped as a view and
 * a tile showing a background square with a gray frame and elided name and kind labels. Others
 * stack a background under an unsmoothed pixel image or clip a slashy background layer with an
 * optional anti-aliased path. Geometry is kept in step through resize events, an event filter and,
 * for the color view, a queued layout pass.
 */
#include "backgrounds/background_views.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "tessellum/ui/qt_conversions.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

namespace {
constexpr double kNameFontSize = 13;
constexpr double kCaptionFontSize = 11;
}  // namespace

BackgroundUIView::BackgroundUIView(QWidget* parent) : vl::InternalBackgroundLayer(parent) {}

// Returns a new unparented view; the caller must parent it or delete it.
BackgroundUIView* BackgroundView::make(std::shared_ptr<vl::Background> background) {
  auto* view = new BackgroundUIView;
  view->setBackground(std::move(background));
  return view;
}

void BackgroundView::update(BackgroundUIView& view, std::shared_ptr<vl::Background> background) {
  view.setBackground(std::move(background));
}

// ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // The text follows the width it is given rather than asking for its own.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  elide();
}

// A width of zero lets layouts squeeze the label to nothing; the height is one line of the current
// font.
QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Elides again after the base resize so that contentsRect already reflects the new width.
  elide();
}

void ElidedLabel::elide() {
  // The width is clamped so it is never negative; setText runs only when the elided string
  // changes.
  const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, contentsRect().width()));
  if (shown != text()) setText(shown);
}

// BackgroundPreviewView

namespace {

class TileFrameView : public QWidget {
 public:
  explicit TileFrameView(QWidget* parent) : QWidget(parent) {
    // Lets clicks pass through to the background beneath; the widget paints only its outline.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(ui::SystemColor::systemGray3(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

BackgroundPreviewView::BackgroundPreviewView(std::shared_ptr<vl::Background> background, QWidget* parent)
    : QWidget(parent),
      backgroundView_(new BackgroundUIView),
      frameView_(new TileFrameView(nullptr)),
      nameLabel_(new ElidedLabel),
      detailLabel_(new ElidedLabel) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  layout->setContentsMargins(0, 0, 0, 10);
  backgroundView_->setFixedSize(kPreviewSide, kPreviewSide);
  // Moves and resizes of the square reach eventFilter, which repositions the frame.
  backgroundView_->installEventFilter(this);
  layout->addWidget(backgroundView_, 0, Qt::AlignHCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  nameLabel_->setFont(ui::systemFont(kNameFontSize));
  nameLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  detailLabel_->setFont(ui::systemFont(kCaptionFontSize));
  detailLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  QPalette palette = detailLabel_->palette();
  palette.setColor(QPalette::WindowText, ui::SystemColor::secondaryLabel());
  detailLabel_->setPalette(palette);
  texts->addWidget(nameLabel_);
  texts->addWidget(detailLabel_);
  layout->addLayout(texts);
  setMinimumWidth(kPreviewSide);
  setBackground(std::move(background));
}

// The frame lives under the parent widget rather than this view, so it is deleted here explicitly.
BackgroundPreviewView::~BackgroundPreviewView() { delete frameView_.data(); }

void BackgroundPreviewView::placeFrame() {
  if (!frameView_) return;
  QWidget* parent = parentWidget();
  if (parent == nullptr) {
    frameView_->hide();
    return;
  }
  if (frameView_->parentWidget() != parent) frameView_->setParent(parent);
  // Maps the square's position from this view's coordinates to the parent's; e.g. a square at
  // (20,0) in a view at (100,50) gives a frame at (119,49) that is side+2 wide.
  const QRect square(mapTo(parent, backgroundView_->pos()), backgroundView_->size());
  frameView_->setGeometry(square.adjusted(-1, -1, 1, 1));
  // Follows this view's own visibility, because the frame is not a child that would hide along
  // with it.
  frameView_->setVisible(isVisible());
}

bool BackgroundPreviewView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == backgroundView_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeFrame();
  return QWidget::eventFilter(watched, event);
}

bool BackgroundPreviewView::event(QEvent* event) {
  // Base handling runs first, so geometry and parent are already updated when the frame is placed.
  const bool result = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      placeFrame();
      break;
    default:
      break;
  }
  return result;
}

void BackgroundPreviewView::setBackground(std::shared_ptr<vl::Background> background) {
  background_ = std::move(background);
  BackgroundView::update(*backgroundView_, background_);
  if (!background_) {
    nameLabel_->setFullText(QString());
    detailLabel_->setFullText(QString());
    return;
  }
  nameLabel_->setFullText(QString::fromStdString(background_->name().value_or(std::string())));
  // Built-in backgrounds show a translated label; others show the background's defaultName.
  detailLabel_->setFullText(background_->isBuiltIn() ? tr("Built-in")
                                                     : QString::fromStdString(background_->defaultName()));
}

// PixelImageView

PixelImageView::PixelImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void PixelImageView::setImage(std::shared_ptr<const vl::Image> image) {
  image_ = std::move(image);
  update();
}

void PixelImageView::paintEvent(QPaintEvent*) {
  if (!image_) return;
  QPainter painter(this);
  // Smoothing is off so the image scales with hard pixel edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The image is stretched over the whole widget, ignoring its aspect ratio.
  painter.drawImage(QRectF(rect()), vl::toQImage(image_));
}

// BackgroundAndImageView

BackgroundAndImageView::BackgroundAndImageView(QWidget* parent)
    : QWidget(parent),
      background_(vl::MonotoneBackground::initWithName("Default", {255, 255, 255, 255})),
      backgroundView_(new BackgroundUIView(this)),
      imageView_(new PixelImageView(this)) {
  backgroundView_->setBackground(background_);
  // The image view is raised so it paints over the background; both fill this view and follow it
  // in resizeEvent.
  imageView_->raise();
  backgroundView_->setGeometry(rect());
  imageView_->setGeometry(rect());
}

void BackgroundAndImageView::setBackground(std::shared_ptr<vl::Background> background) {
  background_ = std::move(background);
  backgroundView_->setBackground(background_);
}

void BackgroundAndImageView::setImage(std::shared_ptr<const vl::Image> image) {
  image_ = std::move(image);
  imageView_->setImage(image_);
}

void BackgroundAndImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  backgroundView_->setGeometry(rect());
  imageView_->setGeometry(rect());
}

// PaintedLayerView

PaintedLayerView::PaintedLayerView(QWidget* parent)
    : QWidget(parent), layer_(std::max(1, int(std::lround(qGuiApp ? qGuiApp->devicePixelRatio() : 1.0)))) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PaintedLayerView::setClipPath(std::optional<QPainterPath> path) {
  clip_ = std::move(path);
  update();
}

void PaintedLayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!clip_) {
    layer_.paint(painter, QRectF(rect()));
    return;
  }
  // The layer goes into a buffer that the path then cuts, with soft edges.
  const double ratio = devicePixelRatioF();
  // The buffer is sized in device pixels, e.g. 100x40 at ratio 2 gives 200x80; its ratio is set so
  // painting stays in logical coordinates.
  QImage buffer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(ratio);
  buffer.fill(Qt::transparent);
  {
    QPainter content(&buffer);
    layer_.paint(content, QRectF(rect()));
    QImage shape(buffer.size(), QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(ratio);
    shape.fill(Qt::transparent);
    {
      QPainter cut(&shape);
      cut.setRenderHint(QPainter::Antialiasing);
      cut.fillPath(*clip_, Qt::black);
    }
    // DestinationIn keeps the content only where the shape is opaque, scaled by its alpha, so the
    // antialiased edge fades out.
    content.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    content.drawImage(QPointF(0, 0), shape);
  }
  painter.drawImage(QPointF(0, 0), buffer);
}

// ColorBackgroundView

ColorBackgroundView::ColorBackgroundView(QWidget* parent)
    : QWidget(parent), backgroundLayer_(new PaintedLayerView(this)), background_(vl::SlashyBackground::init()) {
  // The slashy background draws itself into the painted layer once, at construction.
  background_->updateLayer(backgroundLayer_->layer());
  layoutSubviews();
}

// Stores the path without a relayout; it takes effect at the next resize or layout pass.
void ColorBackgroundView::setMaskingPath(std::optional<QPainterPath> path) { maskingPath_ = std::move(path); }

void ColorBackgroundView::setNeedsLayout() {
  if (needsLayout_) return;
  needsLayout_ = true;
  // Coalesces calls: the flag turns repeat requests made before the queued layout runs into
  // no-ops.
  QMetaObject::invokeMethod(this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

void ColorBackgroundView::layoutIfNeeded() {
  if (!needsLayout_) return;
  layoutSubviews();
}

void ColorBackgroundView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void ColorBackgroundView::layoutSubviews() {
  needsLayout_ = false;
  backgroundLayer_->setGeometry(rect());
  backgroundLayer_->setClipPath(maskingPath_);
}

}  // namespace velto
