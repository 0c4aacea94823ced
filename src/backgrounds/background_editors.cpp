/*
 * Builds the editor sections of the background sheet and keeps each control bound to one field of
 * the background it was given. Every section stacks rows in one zero-margin column, tagging each
 * title label so titleLabel can find it later. Controls start on placeholder values. appear()
 * copies the stored values into them, and each later control signal writes its field and then
 * calls changed(), which runs onChange. The image section reads and decodes a picked file on a
 * worker queue and passes the result through an optional test hook. It applies the result on the
 * main queue only if no later pick has started.
 */
#include "backgrounds/background_editors.h"

#include <mutex>

#include <QComboBox>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "documents/failed_imports.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/color.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/controls.h"
#include "ui/pickers.h"
#include "ui/system_color.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace velto {

namespace {

// Dynamic property put on each row's title label; titleLabel matches on this property's value, not
// on the label's visible text.
constexpr const char* kTitleProperty = "velto.rowTitle";

QColor wellColor(vl::Color color) { return vl::toQColor(vl::CGColorCreateWithVLColor(color)); }

vl::Color storedColor(const QColor& color) { return vl::ColorFromCGColor(vl::toPlatformColor(color)); }

ui::ColorWell* makeWell() {
  auto* well = new ui::ColorWell;
  well->setColor(QColor(0, 0, 0, 255));  // opaque black until the section appears
  return well;
}

// Guards the load hook, which the test setter writes on one thread while workers read it on
// others; the function-local statics give one instance per process.
std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}

ImageBackgroundView::LoadHook& loadHook() {
  static ImageBackgroundView::LoadHook hook;
  return hook;
}

}  // namespace

// BackgroundEditorSection

BackgroundEditorSection::BackgroundEditorSection(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                                 bool isAdding, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), isAdding_(isAdding) {
  // The section adds no margins or gaps of its own, so rows sit one under another in addRow order,
  // which the tests rely on for Foreground above Background.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
}

void BackgroundEditorSection::addRow(const QString& title, QWidget* control) {
  // An empty title means a bare control such as Select Image: it goes into the column aligned
  // left, with no FormRow, so titleLabel can never find it.
  if (title.isEmpty()) {
    static_cast<QVBoxLayout*>(layout())->addWidget(control, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return;
  }
  auto* row = new ui::FormRow(title, control);
  row->titleLabel()->setProperty(kTitleProperty, title);
  layout()->addWidget(row);
}

QLabel* BackgroundEditorSection::titleLabel(const QString& title) const {
  // findChildren searches all descendants, so labels nested in FormRows are found; the first label
  // tagged with an equal title wins, and null comes back when none matches.
  for (auto* label : findChildren<QLabel*>())
    if (label->property(kTitleProperty).toString() == title) return label;
  return nullptr;
}

void BackgroundEditorSection::changed() {
  if (onChange) onChange();
}

// MonotoneBackgroundView

MonotoneBackgroundView::MonotoneBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                               std::shared_ptr<vl::MonotoneBackground> background, bool isAdding,
                                               QWidget* parent)
    : BackgroundEditorSection(std::move(viewModel), isAdding, parent),
      background_(std::move(background)),
      colorWell_(makeWell()) {
  addRow(tr("Background Color"), colorWell_);
  // Each pick writes straight into the shared background before onChange runs, so whatever redraws
  // on the callback already sees the new colour.
  connect(colorWell_, &ui::ColorWell::colorChanged, this, [this](const QColor& color) {
    background_->setColor(storedColor(color));
    changed();
  });
}

void MonotoneBackgroundView::appear() { colorWell_->setColor(wellColor(background_->color())); }

// DuotoneBackgroundView

DuotoneBackgroundView::DuotoneBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                             std::shared_ptr<vl::DuotoneBackground> background, bool isAdding,
                                             QWidget* parent)
    : BackgroundEditorSection(std::move(viewModel), isAdding, parent),
      background_(std::move(background)),
      foregroundWell_(makeWell()),
      backgroundWell_(makeWell()) {
  addRow(tr("Foreground Color"), foregroundWell_);
  addRow(tr("Background Color"), backgroundWell_);
  connect(foregroundWell_, &ui::ColorWell::colorChanged, this, [this](const QColor& color) {
    background_->setColor(storedColor(color));
    changed();
  });
  connect(backgroundWell_, &ui::ColorWell::colorChanged, this, [this](const QColor& color) {
    background_->setBackColor(storedColor(color));
    changed();
  });
}

void DuotoneBackgroundView::appear() {
  foregroundWell_->setColor(wellColor(background_->color()));
  backgroundWell_->setColor(wellColor(background_->backColor()));
}

// ImageBackgroundView

class ImageBackgroundView::PickerDelegate : public ui::ImagePickerDelegate {
 public:
  // Holds the view through a QPointer: a pick that finishes after the editor is destroyed only
  // dismisses the picker and loads nothing.
  explicit PickerDelegate(ImageBackgroundView* view) : view_(view) {}
  void didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) override {
    picker.dismiss(true);
    if (view_) view_->loadImage(info.imageURL);
  }
  void didCancel(ui::ImagePickerController& picker) override { picker.dismiss(true); }

 private:
  QPointer<ImageBackgroundView> view_;
};

ImageBackgroundView::ImageBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                         std::shared_ptr<vl::ImageBackground> background, bool isAdding,
                                         QWidget* parent)
    : BackgroundEditorSection(std::move(viewModel), isAdding, parent),
      background_(std::move(background)),
      selectImage_(new QPushButton(tr("Select Image"))),
      colorWell_(makeWell()),
      resizeMode_(new QComboBox),
      smoothing_(new ui::Switch),
      pickerDelegate_(std::make_shared<PickerDelegate>(this)) {
  selectImage_->setFlat(true);
  selectImage_->setCursor(Qt::PointingHandCursor);
  QPalette link = selectImage_->palette();
  link.setColor(QPalette::ButtonText, ui::SystemColor::systemBlue());
  selectImage_->setPalette(link);
  addRow(QString(), selectImage_);
  addRow(tr("Color"), colorWell_);
  resizeMode_->addItems({tr("Stretch"), tr("Fit"), tr("Cover")});
  // Defaults are set before the signals are connected below, so building the section never writes
  // into the background; appear() later replaces them with the stored values.
  resizeMode_->setCurrentIndex(vl::ImageBackground::kFit);
  addRow(tr("Resize Mode"), resizeMode_);
  smoothing_->setOn(true);
  smoothing_->setOnTint(ui::SystemColor::systemBlue());
  addRow(tr("Allow Smoothing"), smoothing_);

  connect(selectImage_, &QPushButton::clicked, this, [this] { selectImage(); });
  connect(colorWell_, &ui::ColorWell::colorChanged, this, [this](const QColor& color) {
    background_->setColor(storedColor(color));
    changed();
  });
  connect(resizeMode_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // QComboBox reports -1 when it has no current item, and that is ignored. Otherwise the row
    // index itself is stored as the option, so the row order Stretch, Fit, Cover must match the
    // core's option values.
    if (index < 0) return;
    background_->setOptions(index);
    changed();
  });
  connect(smoothing_, &QAbstractButton::toggled, this, [this](bool on) {
    background_->setAllowSmoothing(on);
    changed();
  });
}

ImageBackgroundView::~ImageBackgroundView() = default;

void ImageBackgroundView::appear() {
  colorWell_->setColor(wellColor(background_->color()));
  {
    // The blockers keep the loaded values from firing toggled and currentIndexChanged, which would
    // write them back and call onChange.
    const QSignalBlocker block(smoothing_);
    smoothing_->setOn(background_->allowSmoothing());
  }
  const QSignalBlocker block(resizeMode_);
  resizeMode_->setCurrentIndex(int(background_->options()));
}

void ImageBackgroundView::setPresenter(ui::ViewController* presenter) { presenter_ = presenter; }

void ImageBackgroundView::selectImage() {
  // An explicit presenter wins; otherwise the topmost controller of the showing window is used,
  // and with neither the tap does nothing.
  ui::ViewController* presenter = presenter_;
  if (!presenter) {
    if (auto* shown = dynamic_cast<ui::Window*>(window())) presenter = shown->topmostViewController();
  }
  if (!presenter) return;
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDecodesOriginalImage(false);  // the file is read off the GUI thread here
  picker->setFolderPurpose(ui::FolderPurpose::backgroundPicture);
  picker->setDelegate(pickerDelegate_);
  presenter->present(picker, true);
}

void ImageBackgroundView::setLoadHookForTesting(LoadHook hook) {
  std::lock_guard lock(hookMutex());
  loadHook() = std::move(hook);
}

void ImageBackgroundView::loadImage(const std::filesystem::path& file) {
  // Each call takes a new generation on the main thread, and only the apply step carrying the
  // current one may set the image. If picks 1 and 2 start in that order, pick 1's late result
  // finds generation_ equal to 2 and is dropped.
  const std::uint64_t generation = ++generation_;
  QPointer<ImageBackgroundView> self(this);
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async([self, generation, file] {
    std::function<void()> apply;
    // Copies the hook under the lock and calls it outside, so a slow hook never holds the mutex;
    // with no hook, the apply step runs at once on the worker and only posts to the main queue.
    auto finish = [&] {
      LoadHook hook;
      {
        std::lock_guard lock(hookMutex());
        hook = loadHook();
      }
      if (hook) hook(file, apply);
      else if (apply) apply();
    };
    // A picture that cannot be read is said like every import that fails; the editor keeps the
    // image it had.
    auto failed = [&] {
      apply = [file] {
        platform::MainQueue::shared()->async([file] { reportFailedImports({file}); });
      };
      finish();
    };
    // The read is capped at kMaxBackgroundImageBytes. Only a failed read is logged; an empty file
    // or undecodable data is reported without a log line.
    auto bytes = platform::FileManager::defaultManager().readFile(file, kMaxBackgroundImageBytes);
    if (!bytes.ok()) {
      platform::log::out("Could not load image: " + bytes.error().description);
      return failed();
    }
    if (bytes->empty()) return failed();
    // The decoder turns pictures upright (EXIF orientation, HEIC transformations) and refuses
    // sides above the core's limit.
    auto image = vl::decodeImageData(*bytes);
    if (!image) return failed();
    apply = [self, generation, image] {
      platform::MainQueue::shared()->async([self, generation, image] {
        // Dropped when the editor is gone or a later pick has started.
        if (!self || self->generation_ != generation) return;
        self->background_->setImage(image);
        self->changed();
      });
    };
    finish();
  });
}

}  // namespace velto
