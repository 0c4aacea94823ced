/*
 * Shows an animation's sprite sheet and lets the user share it as a PNG. loadView builds a control
 * bar (a frames-per-row switch and field, a scale field, an Export button) over a centring scroll
 * view, and viewDidLoad colours the page and scroll area, builds the first sheet and installs the
 * shadow painter on the viewport. Each edit calls updateSpriteSheet, which rebuilds currentImage_
 * from the switch and fields and resizes the image view and scroll content to match. Export shares
 * the image last built, encoding it as a PNG only when the share sheet asks, or shows the error
 * alert when there is none.
 */
#include "export/sprite_sheet_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "documents/telemetry.h"
#include "export/strict_integer.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/alert_controller.h"
#include "ui/centering_scroll_view.h"
#include "ui/controls.h"
#include "ui/share_sheet.h"
#include "ui/system_color.h"

namespace velto {

namespace {

// Shadow geometry: the rings reach up to kShadowRadius pixels beyond the sheet, which is first
// moved down by kShadowOffset.
constexpr int kShadowRadius = 4;
constexpr QPoint kShadowOffset(0, 1);
constexpr double kShadowOpacity = 0.4;

// The sheet at one point per pixel on white; pixels are repeated, never blended, on dense screens.
// The white is painted here, under the sheet: a filled background would take the colour of the role
// the view inherits (a scroll area's viewport gives its children its Base role), and the page's
// grey would show through the transparent cells.
class SheetImageView : public QWidget {
 public:
  // Opaque paint is correct because paintEvent fills its whole clip white before drawing, so
  // nothing beneath needs painting first.
  SheetImageView() { setAttribute(Qt::WA_OpaquePaintEvent); }
  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.fillRect(rect(), Qt::white);
    if (image_.isNull()) return;
    // Smooth scaling is off, so on a device pixel ratio above 1 each pixel is repeated with hard
    // edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Drawn at the top left at one logical point per image pixel; updateImageView sets the view's
    // geometry to the image size.
    painter.drawImage(QRect(QPoint(0, 0), image_.size()), image_);
  }

 private:
  QImage image_;
};

// Paints the soft shadow of the sheet on the scroll view's viewport, only within the exposed part,
// so no offscreen copy of a large sheet is ever made.
class ShadowPainter : public QObject {
 public:
  // Parented to the viewport it watches, so it is deleted with the viewport; the QPointer members
  // become null if either widget goes first.
  ShadowPainter(QWidget* content, QWidget* target) : QObject(content), content_(content), target_(target) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Acts only on the viewport's paint events, and only once the sheet has a non-empty geometry.
    if (watched == content_ && event->type() == QEvent::Paint && target_ != nullptr && !target_->geometry().isEmpty()) {
      // The sheet's rectangle in viewport coordinates, then moved down by the shadow offset.
      const QRect sheet = QRect(target_->mapTo(content_, QPoint(0, 0)), target_->size()).translated(kShadowOffset);
      const QRect area = sheet.adjusted(-kShadowRadius, -kShadowRadius, kShadowRadius, kShadowRadius);
      // Only the exposed part of the shadow area is painted, which keeps large sheets cheap to
      // repaint.
      const QRegion exposed = static_cast<QPaintEvent*>(event)->region() & area;
      if (!exposed.isEmpty()) {
        QPainter painter(content_);
        painter.setClipRegion(exposed);
        painter.setPen(Qt::NoPen);
        // Rings of falling opacity approximate a blur of the given radius.
        for (int ring = kShadowRadius; ring >= 1; --ring) {
          // Worked example with radius 4: the outermost ring (4) gives 0.4×1/5/2 = 0.04, alpha 10
          // of 255; the innermost ring (1) gives 0.4×4/5/2 = 0.16, alpha 40. Inner rings are drawn
          // over outer ones, so the shadow darkens toward the sheet.
          const double alpha = kShadowOpacity * (kShadowRadius - ring + 1) / (kShadowRadius + 1) / 2.0;
          painter.setBrush(QColor(0, 0, 0, static_cast<int>(alpha * 255)));
          QPainterPath path;
          path.addRoundedRect(QRectF(sheet.adjusted(-ring, -ring, ring, ring)), ring, ring);
          painter.drawPath(path);
        }
      }
    }
    // Returns false so the viewport's own handling of the paint event still goes on.
    return false;
  }

 private:
  QPointer<QWidget> content_;
  QPointer<QWidget> target_;
};

}  // namespace

SpriteSheetViewController::SpriteSheetViewController(std::shared_ptr<vl::Animation> animation)
    : animation_(std::move(animation)) {}

void SpriteSheetViewController::loadView() {
  auto* root = new QWidget;
  root->setObjectName("SpriteSheetView");
  // Zero margins and spacing put the control bar directly over the scroll area, edge to edge.
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* controls = new QWidget;
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(10);
  row->addWidget(new QLabel(tr("Limit Frames per Row")));
  auto* limitSwitch = new ui::Switch;
  limitSwitch->setObjectName("limitSwitch");
  row->addWidget(limitSwitch);
  row->addSpacing(12);
  auto* limitLabel = new QLabel(tr("Frames per Row"));
  row->addWidget(limitLabel);
  auto* limitField = new ui::TextField;
  limitField->setObjectName("limitField");
  limitField->setKeyboardType(ui::KeyboardType::numberPad);
  // The default limit is 8 frames per row; it is read only while the switch is on.
  limitField->setText("8");
  limitField->setFixedWidth(64);
  row->addWidget(limitField);
  row->addSpacing(12);
  row->addWidget(new QLabel(tr("Scale")));
  auto* scaleField = new ui::TextField;
  scaleField->setObjectName("scaleField");
  scaleField->setKeyboardType(ui::KeyboardType::numberPad);
  // The default scale is 1.
  scaleField->setText("1");
  scaleField->setFixedWidth(64);
  row->addWidget(scaleField);
  row->addStretch();
  auto* exportButton = new QPushButton(tr("Export"));
  exportButton->setObjectName("Export");
  row->addWidget(exportButton);
  column->addWidget(controls);

  auto* scroll = new ui::CenteringScrollView;
  scroll->setObjectName("scrollView");
  // A stretch factor of 1 gives all spare height to the scroll view.
  column->addWidget(scroll, 1);

  // The switch starts off, so the field and its label start disabled and maxFramesPerRow returns
  // 0.
  limitSwitch->setOn(false);
  limitField->setEnabled(false);
  limitLabel->setEnabled(false);
  connect(limitSwitch, &QCheckBox::toggled, this, [this] { updateLimit(); });
  // textEdited fires on user edits only, not on the setText calls above, so the defaults set here
  // start no rebuild.
  connect(limitField, &QLineEdit::textEdited, this, [this] { updateLimit(); });
  connect(scaleField, &QLineEdit::textEdited, this, [this] { updateScale(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { exportSpriteSheet(); });

  // Kept for the accessors below, which check each one for null before use.
  scrollView_ = scroll;
  limitSwitch_ = limitSwitch;
  limitLabel_ = limitLabel;
  limitField_ = limitField;
  scaleField_ = scaleField;
  exportButton_ = exportButton;
  setView(root);
}

void SpriteSheetViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (scrollView_ != nullptr) {
    // Grey is set for both the Window and Base roles on the scroll view and its viewport, since
    // the viewport fills its background from Base.
    QPalette grey = scrollView_->palette();
    grey.setColor(QPalette::Window, ui::SystemColor::systemGray4());
    grey.setColor(QPalette::Base, ui::SystemColor::systemGray4());
    scrollView_->setPalette(grey);
    scrollView_->setAutoFillBackground(true);
    scrollView_->viewport()->setPalette(grey);
    scrollView_->viewport()->setAutoFillBackground(true);
  }
  if (view() != nullptr) {
    QPalette page = view()->palette();
    page.setColor(QPalette::Window, ui::SystemColor::systemBackground());
    view()->setPalette(page);
    view()->setAutoFillBackground(true);
  }
  // The image view is created before the first build so updateSpriteSheet has a widget to size.
  QWidget* image = imageView();
  updateSpriteSheet();
  if (scrollView_ != nullptr) {
    scrollView_->setCenteringView(image);
    QWidget* viewport = scrollView_->viewport();
    // The viewport owns the painter as its parent, so the filter needs no separate deletion.
    viewport->installEventFilter(new ShadowPainter(viewport, image));
  }
}

QWidget* SpriteSheetViewController::imageView() {
  // Created on the first call only; later calls return the same widget.
  if (imageView_ == nullptr) {
    auto* view = new SheetImageView;
    view->setObjectName("imageView");
    imageView_ = view;
  }
  return imageView_;
}

std::int64_t SpriteSheetViewController::maxFramesPerRow() const {
  // Returns 0 when the switch is off or absent.
  if (limitSwitch_ == nullptr || !limitSwitch_->isOn()) return 0;
  const QString text = limitField_ != nullptr ? limitField_->text() : QStringLiteral("1");
  // Text that fails to parse as a whole integer gives a limit of 1.
  return parseStrictInteger<std::int64_t>(text.toStdString()).value_or(1);
}

std::int32_t SpriteSheetViewController::scale() const {
  const QString text = scaleField_ != nullptr ? scaleField_->text() : QStringLiteral("1");
  const auto value = parseStrictInteger<std::int32_t>(text.toStdString());
  // Unparsable, zero or negative text gives 1; for example "3" gives 3 and "0" gives 1.
  return value && *value >= 1 ? *value : 1;
}

void SpriteSheetViewController::updateLimit() {
  const bool on = limitSwitch_ != nullptr && limitSwitch_->isOn();
  if (limitField_ != nullptr) limitField_->setEnabled(on);
  if (limitLabel_ != nullptr) limitLabel_->setEnabled(on);
  updateSpriteSheet();
}

void SpriteSheetViewController::updateScale() { updateSpriteSheet(); }

void SpriteSheetViewController::updateSpriteSheet() {
  // With no animation the image becomes null, which clears the view.
  currentImage_ = animation_ ? animation_->createSpriteSheetWithFrameMargin(0, 0, maxFramesPerRow(), scale()) : nullptr;
  updateImageView();
}

void SpriteSheetViewController::updateImageView() {
  auto* view = static_cast<SheetImageView*>(imageView());
  // A null image gives 0×0, so the view and the scroll content both collapse.
  const QSize size = currentImage_ ? QSize(currentImage_->size().width, currentImage_->size().height) : QSize(0, 0);
  view->setImage(vl::toQImage(currentImage_));
  view->setGeometry(QRect(QPoint(0, 0), size));
  if (scrollView_ != nullptr) {
    scrollView_->setContentSize(QSizeF(size));
    // Centred where smaller than the area, else from the top left.
    scrollView_->setContentOffset(QPointF(0, 0));
    // The viewport is repainted so the shadow follows the new sheet geometry.
    scrollView_->viewport()->update();
  }
}

void SpriteSheetViewController::exportSpriteSheet() {
  // A copy of the shared pointer, captured below, keeps this image alive for the share even if a
  // later edit rebuilds the sheet.
  std::shared_ptr<const vl::Image> image = currentImage_;
  // When there is no sheet image, the error alert is shown instead of a share sheet.
  if (!image) {
    auto alert = ui::AlertController::create(kErrorTitle, kErrorMessage, ui::AlertStyle::alert);
    alert->addAction(kErrorDismiss, ui::AlertActionStyle::standard);
    present(alert, true);
    return;
  }
  // The event is tracked only when there is an image to share.
  Analytics::trackEvent("ExportSpriteSheet");
  ui::ShareItem item{platform::types::kPNG, QString::fromUtf8(kSuggestedName),
                     [image]() -> std::optional<platform::Data> { return vl::encodePNGData(*image); }};
  auto sheet = std::make_shared<ui::ShareSheetController>(std::move(item));
  // The popover is anchored at the Export button.
  sheet->popoverPresentation().sourceView = exportButton_.data();
  present(sheet, true);
}

std::shared_ptr<SpriteSheetViewController> SpriteSheetView::controller() {
  // Created on the first call with the view's animation, then reused on every later call.
  if (!controller_) controller_ = std::make_shared<SpriteSheetViewController>(animation_);
  return controller_;
}

}  // namespace velto
