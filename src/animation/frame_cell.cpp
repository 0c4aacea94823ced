/*
 * Builds one film-strip cell from three child widgets: a thumbnail view along the top, a duration
 * label below it, and a selection border laid over the thumbnail's drawn rectangle. Each setter
 * stores its value and updates the matching child. A new thumbnail, a selection change or a resize
 * calls layoutSelection again, because the drawn rectangle depends on both the image and the view
 * size.
 */
#include "animation/frame_cell.h"

#include <fmt/format.h>

#include "ui/system_color.h"

namespace velto {

// "{:3.3f}" means at least three characters and exactly three decimals, so 2 gives "2.000" and
// 12.5 gives "12.500".
QString durationText(double seconds) {
  // fmt formats in the C locale unless asked otherwise.
  return QString::fromStdString(fmt::format("{:3.3f}", seconds));
}

FrameCell::FrameCell(QWidget* parent) : ui::CollectionViewCell(parent) {
  imageView_ = new vl::NSImageView(this);
  imageView_->setObjectName("imageView");
  imageView_->setPosition(vl::NSImageView::kCenter);
  imageView_->setScaling(vl::NSImageView::kScaleProportionally);
  // On the checkerboard, as the browser shows documents: dark pixels stand out on the dark strip.
  imageView_->setShowsCheckerboard(true);
  // Clicks pass through the image to the cell, so the cell keeps handling them.
  imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  durationLabel_ = new QLabel(this);
  durationLabel_->setObjectName("durationLabel");
  durationLabel_->setAlignment(Qt::AlignCenter);
  durationLabel_->setStyleSheet("color: white;");
  selectionLayer_ = new QWidget(this);
  selectionLayer_->setObjectName("selectionLayer");
  selectionLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A plain QWidget paints its style-sheet border only when this attribute is set.
  selectionLayer_->setAttribute(Qt::WA_StyledBackground);
  selectionLayer_->setStyleSheet(QString("#selectionLayer { border: %1px solid %2; background: transparent; }")
                                     .arg(kSelectionBorder)
                                     .arg(ui::SystemColor::systemBlue().name()));
  selectionLayer_->hide();
  // The label starts as "1.000 s", which matches the default of duration_.
  setDuration(1.0);
}

void FrameCell::setThumbnail(std::shared_ptr<const vl::Image> image) {
  // The copy is taken here, before the argument is moved into the view.
  thumbnail_ = image;
  imageView_->setImage(std::move(image));
  layoutSelection();
}

void FrameCell::setDuration(double seconds) {
  duration_ = seconds;
  durationLabel_->setText(durationText(seconds) + " s");
}

void FrameCell::setFrameSelected(bool selected) {
  frameSelected_ = selected;
  selectionLayer_->setVisible(selected);
  layoutSelection();
}

void FrameCell::setSkipped(bool skipped) {
  skipped_ = skipped;
  imageView_->setOpacity(skipped ? kSkippedOpacity : 1.0);
}

void FrameCell::layoutSelection() {
  // toAlignedRect rounds outward to whole pixels. raise keeps the border above the image view.
  selectionLayer_->setGeometry(imageView_->functionalRect().toAlignedRect());
  selectionLayer_->raise();
}

void FrameCell::resizeEvent(QResizeEvent* event) {
  ui::CollectionViewCell::resizeEvent(event);
  // The image gets the top 150 pixels and the label gets the rest; a cell 180 tall gives a label
  // 30 tall.
  imageView_->setGeometry(0, 0, width(), kImageHeight);
  durationLabel_->setGeometry(0, kImageHeight, width(), height() - kImageHeight);
  layoutSelection();
}

}  // namespace velto
