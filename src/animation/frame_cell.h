#pragma once
// One frame of the film strip: its thumbnail, its duration and the blue selection frame drawn
// on the thumbnail's drawn rectangle. Main thread.
#include <QLabel>
#include <QPointer>

#include <memory>

#include "tessellum/ui/ns_image_view.h"
#include "ui/collection_view.h"

namespace velto {

class FrameCell : public ui::CollectionViewCell {
  Q_OBJECT
 public:
  static constexpr int kImageHeight = 150;
  static constexpr int kSelectionBorder = 4;
  static constexpr double kSkippedOpacity = 0.5;

  explicit FrameCell(QWidget* parent = nullptr);

  vl::NSImageView* imageView() const { return imageView_; }
  QLabel* durationLabel() const { return durationLabel_; }
  QWidget* selectionLayer() const { return selectionLayer_; }

  const std::shared_ptr<const vl::Image>& thumbnail() const { return thumbnail_; }
  void setThumbnail(std::shared_ptr<const vl::Image> image);
  double duration() const { return duration_; }
  // Writes "%3.3f s" in the C locale: 0.1 reads "0.100 s" under any locale.
  void setDuration(double seconds);
  bool isFrameSelected() const { return frameSelected_; }
  void setFrameSelected(bool selected);
  bool isSkipped() const { return skipped_; }
  void setSkipped(bool skipped);
  // Puts the selection frame on the image's drawn rectangle.
  void layoutSelection();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  vl::NSImageView* imageView_;
  QLabel* durationLabel_;
  QWidget* selectionLayer_;
  std::shared_ptr<const vl::Image> thumbnail_;
  double duration_ = 1.0;
  bool frameSelected_ = false;
  bool skipped_ = false;
};

// "%3.3f" in the C locale.
QString durationText(double seconds);

}  // namespace velto
