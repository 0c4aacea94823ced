#include "app/document_cell.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QResizeEvent>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "ui/animator.h"
#include "ui/system_color.h"
#include "ui/view_controller.h"

namespace velto {

namespace {

// The title label: a left-button click released over it is a tap. It takes the press, so the
// collection view's selection handling never sees a click on the name.
// The document's name: cut in the middle with "…" where it is wider than the cell, whole in its
// tooltip.
class TitleLabel final : public QLabel {
 public:
  TitleLabel(DocumentCell* cell, QWidget* parent) : QLabel(parent), cell_(cell) {}

  void setName(const QString& name) {
    name_ = name;
    setToolTip(name);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
  }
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
  void fit() {
    ensurePolished();
    const int room = contentsRect().width();
    const QString shown = room > 0 ? fontMetrics().elidedText(name_, Qt::ElideMiddle, room) : name_;
    if (shown != text()) setText(shown);
  }

  QPointer<DocumentCell> cell_;
  QString name_;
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

// Paints the cell, children and all, turned about its centre, from a picture of it taken once
// (and again after `invalidate`). Each angle's turned picture is kept too, so a frame of the wiggle
// (which passes through a few poses, see WiggleClock) costs one plain copy per cell.
class RotationEffect final : public QGraphicsEffect {
 public:
  // More poses than one wiggle passes through means angles set from outside: start again.
  static constexpr std::size_t kMaxKeptPoses = 2 * WiggleClock::kPosesPerSide + 1;

  explicit RotationEffect(QWidget* cell) : QGraphicsEffect(cell), cell_(cell) {}
  void setAngle(double radians) {
    if (radians == angle_) return;
    angle_ = radians;
    if (std::abs(radians) > reach_) {
      // The painted area grows to the widest angle seen and stays so: every frame's old and new
      // footprints lie inside it.
      reach_ = std::abs(radians);
      updateBoundingRect();
    }
    update();
  }
  void invalidate() {
    picture_ = QPixmap();
    poses_.clear();
    update();
  }
  // While true, every frame takes a new picture (content that moves by itself).
  void setLive(std::function<bool()> live) { live_ = std::move(live); }

  // What the pose at the current angle paints opaquely, in the cell's coordinates: the turned
  // cell's inner rectangle, less a pixel for the smoothed edge. Empty unless the picture stands on
  // an opaque ground.
  QRect coveredRect() const {
    const QColor ground = groundColor();
    if (!ground.isValid() || ground.alpha() != 255) return {};
    const QRectF cell = QRectF(cell_->rect());
    const double s = std::abs(std::sin(angle_));
    const double c = std::cos(angle_);
    const int dx = int(std::ceil(cell.height() / 2 * s + cell.width() / 2 * (1 - c))) + 1;
    const int dy = int(std::ceil(cell.width() / 2 * s + cell.height() / 2 * (1 - c))) + 1;
    return cell_->rect().adjusted(dx, dy, -dx, -dy);
  }

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override {
    const double grow = std::hypot(rect.width(), rect.height()) / 2 * std::sin(reach_) + 1;
    return rect.adjusted(-grow, -grow, grow, grow);
  }
  void draw(QPainter* painter) override {
    if (picture_.isNull() || (live_ && live_())) {
      picture_ = sourcePixmap(Qt::LogicalCoordinates, &offset_);
      // On the ground the cell stands on, the picture and its turned poses are opaque inside:
      // the view need not fill under them (coveredRect).
      const QColor ground = groundColor();
      if (ground.isValid() && ground.alpha() == 255) {
        QPixmap grounded(picture_.size());
        grounded.setDevicePixelRatio(picture_.devicePixelRatio());
        grounded.fill(Qt::transparent);
        QPainter painter(&grounded);
        painter.fillRect(cell_->rect().translated(-offset_), ground);  // the picture may have a margin
        painter.drawPixmap(0, 0, picture_);
        painter.end();
        picture_ = std::move(grounded);
      }
      poses_.clear();
    }
    if (angle_ == 0) {
      painter->drawPixmap(offset_, picture_);
      return;
    }
    auto pose = poses_.find(angle_);
    if (pose == poses_.end()) {
      if (poses_.size() >= kMaxKeptPoses) poses_.clear();
      pose = poses_.emplace(angle_, turned(angle_)).first;
    }
    painter->drawPixmap(pose->second.origin, pose->second.picture);
  }

 private:
  // The uniform colour the cell stands on, if its parent fills with one.
  QColor groundColor() const {
    const QWidget* parent = cell_->parentWidget();
    if (parent == nullptr || !(parent->autoFillBackground() || parent->testAttribute(Qt::WA_OpaquePaintEvent))) return {};
    return parent->palette().color(parent->backgroundRole());
  }

  struct Pose {
    QPoint origin;  // where the turned picture goes, in the cell's coordinates
    QPixmap picture;
  };
  // The picture turned by `radians` about the cell's centre, on a transparent ground as large as
  // the turned outline (whole pixels, so copying it at `origin` samples as turning it there would).
  Pose turned(double radians) const {
    const QPointF centre = QRectF(cell_->rect()).center();
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(radians * 180.0 / M_PI);
    turn.translate(-centre.x(), -centre.y());
    const qreal ratio = picture_.devicePixelRatio();
    const QRect area = turn.mapRect(QRectF(offset_, QSizeF(picture_.size()) / ratio)).toAlignedRect();
    Pose pose{area.topLeft(), QPixmap(area.size() * ratio)};
    pose.picture.setDevicePixelRatio(ratio);
    pose.picture.fill(Qt::transparent);
    QPainter painter(&pose.picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-area.topLeft());
    painter.setTransform(turn, true);
    painter.drawPixmap(offset_, picture_);
    return pose;
  }

  QWidget* cell_;
  double angle_ = 0;
  double reach_ = 0;
  QPixmap picture_;
  QPoint offset_;
  std::map<double, Pose> poses_;
  std::function<bool()> live_;
};

// A document that cannot be read: a dark page with a red edge and a red warning sign.
void paintDamagedMark(QPainter& painter, const QRect& area) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor red = ui::SystemColor::systemRed();
  painter.setPen(QPen(red, 2));
  painter.setBrush(ui::SystemColor::systemGray5());
  painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 6, 6);
  const double side = std::min(area.width(), area.height()) * 0.45;
  const QPointF centre = QRectF(area).center();
  const double height = side * std::sqrt(3.0) / 2;
  QPainterPath triangle;
  triangle.moveTo(centre.x(), centre.y() - height / 2);
  triangle.lineTo(centre.x() + side / 2, centre.y() + height / 2);
  triangle.lineTo(centre.x() - side / 2, centre.y() + height / 2);
  triangle.closeSubpath();
  painter.setPen(QPen(red, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(red);
  painter.drawPath(triangle);
  // The exclamation mark, in the ground's colour.
  const double stroke = side * 0.09;
  painter.setPen(QPen(ui::SystemColor::systemGray5(), stroke, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(centre.x(), centre.y() - height * 0.18), QPointF(centre.x(), centre.y() + height * 0.18));
  painter.drawPoint(QPointF(centre.x(), centre.y() + height * 0.36));
  painter.restore();
}

constexpr int kTitleFontPixels = 15;
constexpr int kSubtitleFontPixels = 12;
constexpr int kHeaderFontPixels = 22;

// Colours go through a style sheet: a palette set on a label does not survive every parent the
// grid gives its cells.
void styleLabel(QLabel* label, const QColor& text, const QColor& background, int pixelSize) {
  const QString sheet = QString("QLabel { color: %1; background-color: %2; }")
                            .arg(text.name(QColor::HexArgb), background.isValid() ? background.name(QColor::HexArgb)
                                                                                  : QStringLiteral("transparent"));
  // The same sheet again would still make the label work out its style anew.
  if (sheet != label->styleSheet()) label->setStyleSheet(sheet);
  if (label->font().pixelSize() == pixelSize) return;
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
}

}  // namespace

DocumentCell::DocumentCell(QWidget* parent) : ui::CollectionViewCell(parent) {
  resize(kWidth, kHeight);
}

DocumentCell::~DocumentCell() { WiggleClock::shared().remove(this); }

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
  // The cell paints the image view's ground (paintEvent): a child that fills its own background
  // counts as opaque, and Qt leaves an opaque child's area out of what a turned cell repaints, so
  // the picture would stand still inside a turning frame.
  styleLabel(titleLabel_, ui::SystemColor::label(), ui::SystemColor::systemGray4(), kTitleFontPixels);
  showSubtitle();
  titleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_->setAlignment(Qt::AlignCenter);
  imageView_->setPosition(vl::NSImageView::kBottomCenter);
  imageView_->setScaling(vl::NSImageView::kScaleProportionally);
  imageView_->setShowsCheckerboard(pictureKind_ == PictureKind::document);
  static_cast<TitleLabel*>(titleLabel_.data())->setName(title_);
  selectionLayer()->hide();
  for (QWidget* child : std::initializer_list<QWidget*>{imageView_, titleLabel_, subtitleLabel_, activityIndicator_}) {
    child->installEventFilter(this);
  }
  layoutSubviews();
}

QWidget* DocumentCell::selectionLayer() {
  if (selectionLayer_ == nullptr) {
    selectionLayer_ = new SelectionFrame(this);
    selectionLayer_->hide();
    selectionLayer_->installEventFilter(this);
  }
  selectionLayer_->raise();
  return selectionLayer_;
}

void DocumentCell::setThumbnail(std::shared_ptr<const vl::Image> thumbnail) {
  thumbnail_ = std::move(thumbnail);
  if (imageView_ != nullptr) imageView_->setImage(thumbnail_);
  fitSelectionFrame();
  contentChanged();
}

void DocumentCell::setPictureKind(PictureKind kind) {
  if (kind == pictureKind_) return;
  pictureKind_ = kind;
  if (imageView_ != nullptr) {
    imageView_->setToolTip(kind == PictureKind::damaged ? kDamagedTip : QString());
    imageView_->setShowsCheckerboard(kind == PictureKind::document);
  }
  showSubtitle();
  fitSelectionFrame();
  update();
  contentChanged();
}

QRect DocumentCell::damagedMarkRect() { return QRect(14, 18, kImageSide - 28, kImageSide - 18); }

void DocumentCell::setTitle(const QString& title) {
  title_ = title;
  if (titleLabel_ != nullptr) static_cast<TitleLabel*>(titleLabel_.data())->setName(title);
  contentChanged();
}

void DocumentCell::setSubtitle(const QString& subtitle) {
  subtitle_ = subtitle;
  showSubtitle();
  contentChanged();
}

void DocumentCell::showSubtitle() {
  if (subtitleLabel_ == nullptr) return;
  const bool damaged = pictureKind_ == PictureKind::damaged;
  subtitleLabel_->setText(damaged ? kDamagedText : subtitle_);
  styleLabel(subtitleLabel_, damaged ? ui::SystemColor::systemRed() : ui::SystemColor::secondaryLabel(),
             ui::SystemColor::systemGray4(), kSubtitleFontPixels);
}

void DocumentCell::prepareForReuse() {
  setTitle(QString());
  setSubtitle(QString());
  setThumbnail(nullptr);
  setPictureKind(PictureKind::placeholder);
}

void DocumentCell::didEnterReuseQueue() { setThumbnail(nullptr); }

void DocumentCell::tappedLabel() {
  if (auto delegate = delegate_.lock()) delegate->documentCellDidTapTitle(*this);
}

void DocumentCell::fitSelectionFrame() {
  if (imageView_ == nullptr) return;
  // The image view sits at the cell's origin, so its drawn rectangle needs no conversion. A damaged
  // document has no picture: the frame goes round its mark.
  QRect frame = imageView_->functionalRect().toAlignedRect();
  if (frame.isEmpty() && pictureKind_ == PictureKind::damaged) frame = damagedMarkRect();
  selectionLayer()->setGeometry(frame);
}

void DocumentCell::setRotation(double radians) {
  rotation_ = radians;
  // A wiggling cell keeps its effect (and picture) when it passes upright.
  if (radians == 0 && !wiggling_) {
    if (rotationEffect_ != nullptr) setGraphicsEffect(nullptr);  // deletes the effect
    return;
  }
  if (rotationEffect_ == nullptr) {
    auto* effect = new RotationEffect(this);
    effect->setLive([indicator = QPointer<ui::ActivityIndicator>(activityIndicator_)] {
      return indicator != nullptr && indicator->isVisible() && indicator->isAnimating();
    });
    rotationEffect_ = effect;
    setGraphicsEffect(rotationEffect_);
  }
  static_cast<RotationEffect*>(rotationEffect_.data())->setAngle(radians);
}

void DocumentCell::setWiggling(bool wiggling) {
  wiggling_ = wiggling;
  if (!wiggling) {
    WiggleClock::shared().remove(this);
    setRotation(0);
  }
}

QRect DocumentCell::coveredRect() const {
  return rotationEffect_ != nullptr ? static_cast<const RotationEffect*>(rotationEffect_.data())->coveredRect() : QRect();
}

void DocumentCell::contentChanged() {
  if (rotationEffect_ != nullptr) static_cast<RotationEffect*>(rotationEffect_.data())->invalidate();
}

bool DocumentCell::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      contentChanged();
      break;
    default:
      break;
  }
  return ui::CollectionViewCell::eventFilter(watched, event);
}

void DocumentCell::paintEvent(QPaintEvent*) {
  if (imageView_ == nullptr) return;
  QPainter painter(this);
  painter.fillRect(imageView_->geometry(), ui::SystemColor::systemGray4());
  switch (pictureKind_) {
    case PictureKind::placeholder:
      break;
    case PictureKind::document:
      break;  // the image view draws the picture on its checkerboard
    case PictureKind::damaged:
      paintDamagedMark(painter, damagedMarkRect().translated(imageView_->pos()));
      break;
  }
}

void DocumentCell::resizeEvent(QResizeEvent* event) {
  ui::CollectionViewCell::resizeEvent(event);
  layoutSubviews();
  contentChanged();
}

void DocumentCell::changeEvent(QEvent* event) {
  ui::CollectionViewCell::changeEvent(event);
  contentChanged();
}

// ---- WiggleClock ----------------------------------------------------------------------------

WiggleClock& WiggleClock::shared() {
  static auto* clock = new WiggleClock();  // lives as long as the application
  return *clock;
}

WiggleClock::WiggleClock() {
  clock_.start();
  timer_.setInterval(kFrameMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { advanceTo(nowMs()); });
}

void WiggleClock::add(DocumentCell* cell, double amplitude, int halfPeriodMs, int repeats, std::int64_t startMs) {
  if (cell == nullptr || halfPeriodMs <= 0) return;
  remove(cell);
  entries_.push_back({cell, startMs < 0 ? nowMs() : startMs, amplitude, halfPeriodMs, repeats});
  if (!ui::Animator::isEnabled()) return;  // no motion in tests
  cell->setRotation(poseAt(amplitude, halfPeriodMs, 0));
  if (!timer_.isActive()) timer_.start();
}

void WiggleClock::remove(DocumentCell* cell) {
  std::erase_if(entries_, [cell](const Entry& e) { return e.cell == cell || e.cell == nullptr; });
  if (entries_.empty()) timer_.stop();
}

bool WiggleClock::contains(const DocumentCell* cell) const {
  return std::any_of(entries_.begin(), entries_.end(), [cell](const Entry& e) { return e.cell == cell; });
}

double WiggleClock::angleAt(double amplitude, int halfPeriodMs, std::int64_t elapsedMs) {
  const std::int64_t period = 2 * std::int64_t(halfPeriodMs);
  const std::int64_t t = ((elapsedMs % period) + period) % period;
  const double progress = t <= halfPeriodMs ? double(t) / halfPeriodMs : double(period - t) / halfPeriodMs;
  return amplitude * (2 * progress - 1);
}

double WiggleClock::poseAt(double amplitude, int halfPeriodMs, std::int64_t elapsedMs) {
  const double step = amplitude / kPosesPerSide;
  return step == 0 ? 0 : std::round(angleAt(amplitude, halfPeriodMs, elapsedMs) / step) * step;
}

void WiggleClock::advanceTo(std::int64_t nowMs) {
  std::vector<Entry> done;
  for (const Entry& e : std::vector<Entry>(entries_)) {  // a cell may leave while it turns
    if (e.cell == nullptr) continue;
    const std::int64_t elapsed = nowMs - e.startMs;
    if (elapsed >= 2 * std::int64_t(e.halfPeriodMs) * e.repeats) {
      done.push_back(e);
      continue;
    }
    e.cell->setRotation(poseAt(e.amplitude, e.halfPeriodMs, elapsed));
  }
  for (const Entry& e : done) {
    if (e.cell == nullptr) continue;
    remove(e.cell);
    e.cell->setRotation(0);
  }
  std::erase_if(entries_, [](const Entry& e) { return e.cell == nullptr; });
  if (entries_.empty()) timer_.stop();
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
    placeLabel();
  }
  label_->setText(title_);
}

void StorageHeaderView::setTitle(const QString& title) {
  title_ = title;
  if (label_ != nullptr) label_->setText(title);
}

void StorageHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLabel();
}

void StorageHeaderView::placeLabel() {
  if (label_ == nullptr) return;
  // No taller than its text, centred: the wiggling cells below repaint up to a few pixels above
  // their row every frame, and a label reaching down there would lay its text out again each time.
  const int textHeight = std::min(height(), label_->sizeHint().height());
  label_->setGeometry(kLabelInset, (height() - textHeight) / 2, std::max(0, width() - kLabelInset), textHeight);
}

}  // namespace velto
