#pragma once
// The two small views of the document browser's grid: DocumentCell (a document's thumbnail, name
// and kind, with a selection frame and a tappable name) and StorageHeaderView (a section's title).
// Built in code; GUI thread only.
#include <QColor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/ui/ns_image_view.h"
#include "ui/collection_view.h"
#include "ui/controls.h"

class QGraphicsEffect;

namespace velto {

class DocumentCell;

// Called on the GUI thread.
class DocumentCellDelegate {
 public:
  virtual ~DocumentCellDelegate() = default;
  virtual void documentCellDidTapTitle(DocumentCell& cell) = 0;
};

class DocumentCell : public ui::CollectionViewCell {
  Q_OBJECT
  Q_PROPERTY(double rotation READ rotation WRITE setRotation)
 public:
  static constexpr int kWidth = 220;
  static constexpr int kHeight = 272;
  static constexpr int kImageSide = 220;
  static constexpr int kTitleHeight = 28;
  static constexpr int kSubtitleHeight = 22;
  static constexpr int kLabelGap = 1;
  static constexpr int kSelectionBorderWidth = 4;
  static inline const QString kDamagedText = QStringLiteral("Damaged");
  static inline const QString kDamagedTip = QStringLiteral("This document cannot be read.");

  // What the image area shows.
  enum class PictureKind {
    placeholder,  // the thumbnail as it is (the browser's picture of a document still loading)
    document,     // the document's picture over a checkerboard that spans its canvas, so
                  // transparent pixels, even a whole transparent document, show where it is
    damaged,      // no picture: the mark of a file that holds no readable document, and
                  // "Damaged" in place of the kind under its name
  };

  // A bare cell, as the interface file makes it before connecting the outlets.
  explicit DocumentCell(QWidget* parent = nullptr);
  // A cell with its outlets connected and set up: what the browser registers.
  static DocumentCell* load();
  ~DocumentCell() override;

  // Makes the subviews and sets them up (once).
  void awakeFromNib();

  vl::NSImageView* imageView() const { return imageView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  ui::ActivityIndicator* activityIndicator() const { return activityIndicator_; }
  // The selection frame, made on first use; the browser shows and hides it.
  QWidget* selectionLayer();

  std::shared_ptr<DocumentCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<DocumentCellDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::shared_ptr<const vl::Image>& thumbnail() const { return thumbnail_; }
  void setThumbnail(std::shared_ptr<const vl::Image> thumbnail);
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  const QString& subtitle() const { return subtitle_; }
  void setSubtitle(const QString& subtitle);
  PictureKind pictureKind() const { return pictureKind_; }
  void setPictureKind(PictureKind kind);
  // The rectangle of the image area where the damaged mark is drawn (in the cell's coordinates).
  static QRect damagedMarkRect();

  void prepareForReuse() override;
  // Out of sight: the picture goes, so cells waiting for reuse hold no pictures.
  void didEnterReuseQueue() override;
  // The title label's tap action.
  void tappedLabel();
  // Puts the selection frame over the drawn image at once (no animation). Nothing without an
  // image view.
  void fitSelectionFrame();

  // The wiggle: the shared WiggleClock drives the rotation (radians) the cell is painted with;
  // `wiggling` tells whether the browser has it shaking. While turned, the cell paints a picture
  // of itself taken once and kept until its content changes.
  double rotation() const { return rotation_; }
  void setRotation(double radians);
  bool isWiggling() const { return wiggling_; }
  // Stopping also leaves the clock and straightens the cell.
  void setWiggling(bool wiggling);
  // While turned: the inside of the turned picture, which stands on the grid's ground.
  QRect coveredRect() const override;

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void layoutSubviews();
  // The subtitle label's text and colour: the kind, or "Damaged".
  void showSubtitle();
  // The kept picture no longer shows the cell: the next frame takes a new one.
  void contentChanged();

  QPointer<vl::NSImageView> imageView_;
  QPointer<QLabel> titleLabel_;
  QPointer<QLabel> subtitleLabel_;
  QPointer<ui::ActivityIndicator> activityIndicator_;
  QPointer<QWidget> selectionLayer_;
  std::weak_ptr<DocumentCellDelegate> delegate_;
  std::shared_ptr<const vl::Image> thumbnail_;
  QString title_;
  QString subtitle_;
  PictureKind pictureKind_ = PictureKind::placeholder;
  double rotation_ = 0;
  bool wiggling_ = false;
  QPointer<QGraphicsEffect> rotationEffect_;
};

// Turns every wiggling cell from one timer: a cell's angle goes linearly from -amplitude to
// +amplitude over the half period and back, from the moment it joined (so cells added at
// different times are not in phase), for a number of swings. A cell is turned to the pose nearest
// its angle, in steps of amplitude / kPosesPerSide: at the browser's wiggle (1.1 degrees, 0.15 s)
// a step is 0.28 degrees (the rounding moves a cell's corner by under half a pixel) and a pose
// lasts about one frame, so the motion looks the same while each cell passes through only nine
// pictures and is repainted only when its pose changes. Nothing moves while animations are off (tests). GUI
// thread only.
class WiggleClock : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFrameMs = 16;
  static constexpr int kPosesPerSide = 4;

  static WiggleClock& shared();
  // The cell's phase starts at `startMs` on the clock's time line (now when negative); joining
  // again restarts it.
  void add(DocumentCell* cell, double amplitude, int halfPeriodMs, int repeats, std::int64_t startMs = -1);
  void remove(DocumentCell* cell);
  bool contains(const DocumentCell* cell) const;
  bool isRunning() const { return timer_.isActive(); }
  // The angle `elapsedMs` after the start: -amplitude at 0, +amplitude at the half period.
  static double angleAt(double amplitude, int halfPeriodMs, std::int64_t elapsedMs);
  // angleAt rounded to the nearest pose.
  static double poseAt(double amplitude, int halfPeriodMs, std::int64_t elapsedMs);
  // Turns every cell to its pose `nowMs` on the clock's time line (what each tick does).
  void advanceTo(std::int64_t nowMs);
  std::int64_t nowMs() const { return clock_.elapsed(); }

 private:
  WiggleClock();
  struct Entry {
    QPointer<DocumentCell> cell;
    std::int64_t startMs;
    double amplitude;
    int halfPeriodMs;
    int repeats;
  };
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<Entry> entries_;
};

class StorageHeaderView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLabelInset = 28;

  explicit StorageHeaderView(QWidget* parent = nullptr);
  // A header with its label connected.
  static StorageHeaderView* load();

  // Makes the label (once) and shows the title in it.
  void awakeFromNib();
  QLabel* label() const { return label_; }
  const QString& title() const { return title_; }
  void setTitle(const QString& title);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeLabel();

  QPointer<QLabel> label_;
  QString title_;
};

}  // namespace velto
