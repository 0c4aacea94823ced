/*
 * Implements the colour editor's three controls over a shared base that turns the first touch of
 * each touch event into a point in content coordinates and hands it to the subclass's handleTouch.
 * Each handleTouch stores its new value, marks the control for layout and tells a weakly held
 * delegate. layoutSubviews places the marker and, for the square and the hue strip, renders a
 * picture at the window's pixel scale only when no picture of that pixel size is present. The
 * square's picture depends on its hue, so a hue pushed in from outside needs clearImage before the
 * layout.
 */
#include "colors/color_controls.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

#include "backgrounds/background_views.h"
#include "colors/color_control_math.h"
#include "tessellum/core/color.h"
#include "tessellum/core/image.h"
#include "tessellum/ui/ns_image_view.h"

namespace velto {

namespace {

// Marker sizes in points; layouts centre each marker on its value by subtracting half of these.
constexpr int kCircleSide = 8;
constexpr int kTriangleWidth = 8;
constexpr int kTriangleHeight = 6;

// Children never take input: a press anywhere on a control reaches the control.
template <typename T>
T* decoration(T* child) {
  child->setAttribute(Qt::WA_TransparentForMouseEvents);
  return child;
}

// True only for an image of exactly width × height pixels; a null image or any other size asks for
// a new render.
bool hasPicture(const vl::NSImageView* view, int width, int height) {
  const auto& image = view->image();
  return image && vl::CGImageGetVeltoSize(*image) == vl::Size{width, height};
}

}  // namespace

double pixelScale(const QWidget* widget) {
  // While the window has no native handle yet, the primary screen's ratio is used, and 1 when
  // there is no screen.
  if (widget != nullptr && widget->window()->windowHandle() != nullptr) return widget->window()->devicePixelRatioF();
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

QRect ColorControl::contentRect() const {
  return rect().adjusted(kMarkerOverhang, kMarkerOverhang, -kMarkerOverhang, -kMarkerOverhang);
}

QSize ColorControl::sizeForContent(QSize content) {
  return content + QSize(2 * kMarkerOverhang, 2 * kMarkerOverhang);
}

void ColorControl::touchesBegan(const ui::Touches&, const ui::TouchEvent& event) { handle(event); }
void ColorControl::touchesMoved(const ui::Touches&, const ui::TouchEvent& event) { handle(event); }
void ColorControl::touchesEnded(const ui::Touches&, const ui::TouchEvent& event) { handle(event); }

void ColorControl::handle(const ui::TouchEvent& event) {
  if (event.allTouches.empty() || !event.allTouches.front()) return;
  // Only the first touch counts; its position relative to the content's top-left may fall outside
  // the content, and the math functions clamp it.
  handleTouch(event.allTouches.front()->locationIn(this) - QPointF(contentRect().topLeft()));
}

// The square.

void SaturationValueView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  imageView_ = decoration(new vl::NSImageView(this));
  imageView_->setScaling(vl::NSImageView::kScaleToFill);
  circleView_ = decoration(CommonView::make<CircleView>(QRect(0, 0, kCircleSide, kCircleSide), this));
  setNeedsLayout();
}

void SaturationValueView::clearImage() { imageView_->setImage(nullptr); }

void SaturationValueView::layoutSubviews() {
  const QRect content = contentRect();
  imageView_->setGeometry(content);
  const vl::HSVColor hsv = vl::ColorToHSVColor(color_);
  const auto [x, y] = saturationValueMarker(content.width(), content.height(), hsv.saturation, hsv.value);
  // The 8-point ring is centred on the marker, rounded to whole points: saturation 50, value 25 on
  // a 200 × 200 square puts its top-left at (96, 145) from the content origin.
  circleView_->setGeometry(static_cast<int>(std::lround(content.x() + x - kCircleSide / 2.0)),
                           static_cast<int>(std::lround(content.y() + y - kCircleSide / 2.0)), kCircleSide, kCircleSide);
  const double scale = pixelScale(this);
  // Rounded, where the hue strip floors; because only this size is compared, a new colour of
  // unchanged size never re-renders by itself.
  const int width = static_cast<int>(std::lround(scale * std::max(content.width(), 0)));
  const int height = static_cast<int>(std::lround(scale * std::max(content.height(), 0)));
  if (hasPicture(imageView_, width, height)) return;
  render(width, height);
}

void SaturationValueView::render(int width, int height) {
  auto image = vl::Image::create({width, height},
                                 renderSaturationValuePixels(width, height, vl::ColorToHSVColor(color_).hue));
  if (!image) return;  // no picture for an empty square
  imageView_->setImage(std::move(image));
  ++renderCount_;
}

void SaturationValueView::handleTouch(QPointF location) {
  const vl::HSVColor hsv = vl::ColorToHSVColor(color_);
  const auto [saturation, value] = saturationValueForTouch(location.x(), location.y());
  // Hue and alpha come from the current colour and only saturation and value from the touch, so
  // the picture stays valid and no render follows.
  const vl::Color changed = vl::ColorFromHSVColor(
      {hsv.hue, static_cast<std::uint8_t>(saturation), static_cast<std::uint8_t>(value), color_.a});
  // The delegate hears the new colour before color_ is updated.
  if (auto delegate = delegate_.lock()) delegate->saturationValueViewDidChangeColor(changed);
  color_ = changed;
  setNeedsLayout();
}

// The hue strip.

void HueView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  triangleView_ = decoration(CommonView::make<TriangleView>(QRect(0, 0, kTriangleWidth, kTriangleHeight), this));
  imageView_ = decoration(new vl::NSImageView(this));
  imageView_->setScaling(vl::NSImageView::kScaleToFill);
  setNeedsLayout();
}

void HueView::layoutSubviews() {
  const QRect content = contentRect();
  triangleView_->setGeometry(
      static_cast<int>(std::lround(content.x() + hueMarker(content.width(), hue_) - kTriangleWidth / 2.0)), content.y(),
      kTriangleWidth, kTriangleHeight);
  // The strip starts below the 6-point triangle band.
  imageView_->setGeometry(content.adjusted(0, kTriangleHeight, 0, 0));
  const double scale = pixelScale(this);
  const int width = static_cast<int>(std::floor(scale * std::max(content.width(), 0)));
  const int height = static_cast<int>(std::floor(scale * std::max(content.height(), 0)));
  // The strip's picture is the same for every hue, so only a change of pixel size renders again.
  if (hasPicture(imageView_, width, height)) return;
  auto image = vl::Image::create({width, height}, renderHuePixels(width, height));
  if (!image) return;
  imageView_->setImage(std::move(image));
  ++renderCount_;
}

void HueView::handleTouch(QPointF location) {
  // Unlike the square and the alpha strip, the hue maps over the strip's real content width.
  hue_ = hueForTouch(location.x(), contentRect().width());
  setNeedsLayout();
  // Told after hue_ is stored, so a delegate reading hue() sees the new value.
  if (auto delegate = delegate_.lock()) delegate->hueViewDidChangeHue(hue_);
}

// The alpha strip.

void AlphaView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  backgroundView_ = decoration(new ColorBackgroundView(this));  // no masking path: the whole strip
  gradientView_ = decoration(CommonView::make<HorizontalGradientView>(this));
  triangleView_ = decoration(CommonView::make<TriangleView>(QRect(0, 0, kTriangleWidth, kTriangleHeight), this));
  setNeedsLayout();
}

void AlphaView::layoutSubviews() {
  const QRect content = contentRect();
  // alphaMarker uses the fixed 200-point span whatever the strip's width: alpha 255 sits 200
  // points in, alpha 128 about 100.
  triangleView_->setGeometry(static_cast<int>(std::lround(content.x() + alphaMarker(color_.a) - kTriangleWidth / 2.0)),
                             content.y(), kTriangleWidth, kTriangleHeight);
  const QRect strip = content.adjusted(0, kTriangleHeight, 0, 0);
  // Backdrop and gradient share the strip; the gradient, the later sibling, paints over the
  // backdrop.
  backgroundView_->setGeometry(strip);
  gradientView_->setGeometry(strip);
}

void AlphaView::handleTouch(QPointF location) {
  // Only alpha changes; the colour's RGB stays as set from outside.
  color_.a = static_cast<std::uint8_t>(alphaForTouch(location.x()));
  if (auto delegate = delegate_.lock()) delegate->alphaViewDidChangeAlpha(color_.a);
  setNeedsLayout();
}

}  // namespace velto
