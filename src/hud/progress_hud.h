#pragma once
// The progress overlay: a child widget laid over a view, holding a rounded bezel with an optional
// indicator, a label, a details label and a button. It shows and hides with a short spring
// animation, can wait a grace time before showing, stay a minimum time, and hide after a delay.
// Timers run on the main queue's clock. GUI thread only.
#include <QGraphicsEffect>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hud/progress_views.h"
#include "platform/clock.h"
#include "platform/dispatch_queue.h"
#include "platform/notification_center.h"

class QGraphicsOpacityEffect;

namespace platform {
class Timer;
}

namespace kh {

class ProgressHUD;

class ProgressHUDDelegate {
 public:
  virtual ~ProgressHUDDelegate() = default;
  virtual void hudWasHidden(ProgressHUD& hud) { (void)hud; }
};

// Colours set for indicators inside overlays, standing in for the platform's appearance proxies.
struct ProgressHUDAppearance {
  std::optional<QColor> activityIndicatorColor;
  std::optional<QColor> roundProgressTintColor;
  std::optional<QColor> roundBackgroundTintColor;
  std::optional<QColor> barProgressColor;
  std::optional<QColor> barLineColor;
};

// The bezel's opacity and scale, drawn from its pixmap about its centre.
class BezelEffect : public QGraphicsEffect {
  Q_OBJECT
  Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
  Q_PROPERTY(qreal scale READ scale WRITE setScale)
 public:
  explicit BezelEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
  qreal opacity() const { return opacity_; }
  void setOpacity(qreal opacity);
  qreal scale() const { return scale_; }
  void setScale(qreal scale);
  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  qreal opacity_ = 0;
  qreal scale_ = 1;
};

class ProgressHUD : public QWidget {
  Q_OBJECT
 public:
  enum Mode { indeterminate = 0, determinate = 1, determinateHorizontalBar = 2, annularDeterminate = 3,
              customViewMode = 4, text = 5 };
  enum AnimationType { fade = 0, zoom = 1, zoomOut = 2, zoomIn = 3 };
  static constexpr double kAnimationSeconds = 0.3;
  static constexpr double kSpacing = 4.0;

  static ProgressHUD* showHUDAddedTo(QWidget* view, bool animated);
  // The program's brief messages: a text overlay over `view` (the details, when given, below the
  // message and wrapped) that clicks pass through and that goes after `seconds`.
  static ProgressHUD* showMessage(QWidget* view, const QString& message, const QString& details, double seconds);
  static bool hideHUDForView(QWidget* view, bool animated);
  static ProgressHUD* HUDForView(QWidget* view);
  static ProgressHUDAppearance& appearance();

  // Covers `view` (its child, frame = its rect), not yet shown.
  explicit ProgressHUD(QWidget* view);
  ~ProgressHUD() override;

  void showAnimated(bool animated);
  void hideAnimated(bool animated);
  void hideAnimated(bool animated, double delaySeconds);

  // Properties, with the initial values of the overlay.
  std::weak_ptr<ProgressHUDDelegate> delegate;
  std::function<void()> completionBlock;
  double graceTime = 0;
  double minShowTime = 0;
  // When hidden, the overlay leaves its view, which owned it, and is destroyed (deleteLater):
  // whoever keeps a pointer to it keeps a QPointer.
  bool removeFromSuperViewOnHide = false;
  int animationType = fade;

  int mode() const { return mode_; }
  void setMode(int mode);
  QColor contentColor() const { return contentColor_; }
  void setContentColor(const QColor& color);
  QPointF offset() const { return offset_; }
  void setOffset(QPointF offset);
  double margin() const { return margin_; }
  void setMargin(double margin);
  QSizeF minSize() const { return minSize_; }
  void setMinSize(QSizeF size);
  bool isSquare() const { return square_; }
  void setSquare(bool square);
  bool areDefaultMotionEffectsEnabled() const { return motionEffectsEnabled_; }
  void setDefaultMotionEffectsEnabled(bool enabled);
  float progress() const { return progress_; }
  void setProgress(float progress);
  std::shared_ptr<Progress> progressObject() const { return progressObject_; }
  void setProgressObject(std::shared_ptr<Progress> progress);
  QWidget* customView() const { return customView_; }
  void setCustomView(QWidget* view);

  BackgroundView* bezelView() const { return bezel_; }
  BackgroundView* backgroundView() const { return background_; }
  QLabel* label() const { return label_; }
  QLabel* detailsLabel() const { return detailsLabel_; }
  ProgressHUDRoundedButton* button() const { return button_; }

  // Off: clicks pass through the overlay and everything in it.
  void setUserInteractionEnabled(bool enabled);

  // State, for the editor and tests.
  bool hasFinished() const { return finished_; }
  std::optional<platform::MonoTime> showStarted() const { return showStarted_; }
  QWidget* indicator() const { return indicator_; }
  BezelEffect* bezelEffect() const { return bezelEffect_; }
  qreal backgroundOpacity() const;
  // Whether the way-out animation is running.
  bool isAnimatingOut() const { return animatingOut_; }
  // The motion effects on the bezel ("center.x" and "center.y", -10 to +10), when enabled.
  const std::vector<QString>& bezelMotionEffects() const { return motionEffects_; }
  bool isDisplayLinkRunning() const { return displayLink_ != nullptr; }
  // Runs the geometry pass now.
  void layoutNow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void commonSetup();
  void updateIndicators();
  void updateViewsForColor(const QColor& color);
  void markLayout();
  void appear();
  void disappear(bool animated);
  void done();
  void animateIn(bool animatingIn, int type, std::function<void()> completion);
  void updateMotionEffects();
  void setDisplayLinkActive(bool active);
  void fillSuperview();

  int mode_ = indeterminate;
  QColor contentColor_;
  QPointF offset_;
  double margin_ = 20.0;
  QSizeF minSize_;
  bool square_ = false;
  bool motionEffectsEnabled_ = false;
  float progress_ = 0;
  std::shared_ptr<Progress> progressObject_;
  QPointer<QWidget> customView_;

  BackgroundView* background_ = nullptr;
  BackgroundView* bezel_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* detailsLabel_ = nullptr;
  ProgressHUDRoundedButton* button_ = nullptr;
  QPointer<QWidget> indicator_;
  BezelEffect* bezelEffect_ = nullptr;
  QGraphicsOpacityEffect* backgroundEffect_ = nullptr;

  bool useAnimation_ = false;
  bool finished_ = false;
  bool animatingOut_ = false;
  bool layoutPending_ = false;
  std::optional<platform::MonoTime> showStarted_;
  std::vector<QString> motionEffects_;
  platform::CancelHandle graceTimer_, minShowTimer_, hideDelayTimer_;
  std::shared_ptr<platform::Timer> displayLink_;
  platform::ObserverToken orientationToken_;
  QPointer<QWidget> superview_;
};

// The UI layer's brief messages (where a save wrote) become the program's text overlays, shown
// for kBriefMessageSeconds.
inline constexpr double kBriefMessageSeconds = 3.0;
void installBriefMessages();

}  // namespace kh
