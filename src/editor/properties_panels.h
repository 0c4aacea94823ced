#pragma once
// The property panels of the tools: pencil (also eraser and line), lighten and darken, the
// shapes, flood fill and magic wand, the eyedropper and the text tool. Each reads its tool's
// values when its view loads and writes every change straight into the core tool. GUI thread.

#include <QPointer>

#include <memory>

#include "editor/math_text_field.h"
#include "editor/properties_view_controller.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/sampling_tools.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/controls.h"
#include "ui/pickers.h"

#include <QLabel>
#include <QPushButton>

namespace velto {

// The panel of a tool, or none for the selection tools and the move tool.
std::shared_ptr<PropertiesViewController> createPropertiesViewController(const std::shared_ptr<vl::Tool>& tool);

// A number field with its stepper, accepted on Return or focus out.
class NumberPanel : public PropertiesViewController {
  Q_OBJECT
 public:
  using PropertiesViewController::PropertiesViewController;

 protected:
  struct Number {
    QPointer<MathTextField> field;
    QPointer<ui::Stepper> stepper;
    NumberRow row;
    std::function<void(std::int32_t)> write;
    std::function<std::int64_t()> read;
  };
  QWidget* makeRow();  // the panel's row, 44 high
  void addLabel(QWidget* row, const QString& text);
  void addNumber(QWidget* row, Number& number, int minimum, int maximum);
  void accept(Number& number);          // the typed text, by the number rule
  void adjust(Number& number);          // the stepper's value
  void apply(Number& number, std::int64_t value);
  void show(Number& number, std::int64_t value);
};

class PencilPropertiesViewController : public NumberPanel {
  Q_OBJECT
 public:
  explicit PencilPropertiesViewController(std::shared_ptr<vl::Tool> tool);
  QString nibName() const override { return QStringLiteral("PencilPropertiesView"); }
  MathTextField* thicknessField() const { return thickness_.field; }
  ui::Stepper* stepper() const { return thickness_.stepper; }
  void acceptThickness() { accept(thickness_); }
  void adjustStepper() { adjust(thickness_); }

 protected:
  void loadView() override;
  Number thickness_;
};

class LightPropertiesViewController : public NumberPanel {
  Q_OBJECT
 public:
  explicit LightPropertiesViewController(std::shared_ptr<vl::Tool> tool);
  QString nibName() const override { return QStringLiteral("LightPropertiesView"); }
  MathTextField* thicknessField() const { return thickness_.field; }
  ui::Stepper* stepper() const { return thickness_.stepper; }
  MathTextField* magnitudeField() const { return magnitude_.field; }
  ui::Stepper* magnitudeStepper() const { return magnitude_.stepper; }
  void acceptThickness() { accept(thickness_); }
  void adjustStepper() { adjust(thickness_); }
  void acceptMagnitude() { accept(magnitude_); }
  void adjustMagnitudeStepper() { adjust(magnitude_); }

 protected:
  void loadView() override;
  Number thickness_, magnitude_;
};

class ShapePropertiesViewController : public NumberPanel {
  Q_OBJECT
 public:
  explicit ShapePropertiesViewController(std::shared_ptr<vl::Tool> tool);
  QString nibName() const override { return QStringLiteral("ShapePropertiesView"); }
  MathTextField* thicknessField() const { return thickness_.field; }
  ui::Stepper* stepper() const { return thickness_.stepper; }
  ui::Switch* fillSwitch() const { return fillSwitch_; }
  void acceptThickness() { accept(thickness_); }
  void adjustStepper() { adjust(thickness_); }
  void setShouldFill();

 protected:
  void loadView() override;
  Number thickness_;
  QPointer<ui::Switch> fillSwitch_;
};

// The tolerance settings the fill and magic-wand tools share.
class ToleranceTool {
 public:
  virtual ~ToleranceTool() = default;
  virtual bool contiguous() const = 0;
  virtual void setContiguous(bool contiguous) = 0;
  virtual std::int32_t tolerance() const = 0;
  virtual void setTolerance(std::int32_t tolerance) = 0;
  virtual bool allowsSamplingModeChanges() const = 0;
  virtual std::int32_t samplingMode() const = 0;
  virtual void setSamplingMode(std::int32_t mode) = 0;
};

// The adapter over the core's region-matching tools; null for any other tool.
std::shared_ptr<ToleranceTool> toleranceToolFor(const std::shared_ptr<vl::Tool>& tool);

class TolerancePropertiesViewController : public NumberPanel {
  Q_OBJECT
 public:
  // `adapter` defaults to toleranceToolFor(tool); a tool without one is a programming error.
  TolerancePropertiesViewController(std::shared_ptr<vl::Tool> tool, std::shared_ptr<ToleranceTool> adapter = nullptr);
  QString nibName() const override { return QStringLiteral("TolerancePropertiesView"); }
  MathTextField* thicknessField() const { return tolerance_.field; }
  ui::Stepper* stepper() const { return tolerance_.stepper; }
  ui::Switch* fillSwitch() const { return fillSwitch_; }
  QLabel* sampleMergedLabel() const { return sampleMergedLabel_; }
  ui::Switch* sampleMergedSwitch() const { return sampleMergedSwitch_; }
  void acceptThickness() { accept(tolerance_); }
  void adjustStepper() { adjust(tolerance_); }
  void setShouldFill();
  void setShouldSampleMerged();

 protected:
  void loadView() override;
  std::shared_ptr<ToleranceTool> adapter_;
  Number tolerance_;
  QPointer<ui::Switch> fillSwitch_;
  QPointer<QLabel> sampleMergedLabel_;
  QPointer<ui::Switch> sampleMergedSwitch_;
};

class EyedropperPropertiesViewController : public PropertiesViewController {
  Q_OBJECT
 public:
  explicit EyedropperPropertiesViewController(std::shared_ptr<vl::Tool> tool);
  QString nibName() const override { return QStringLiteral("EyedropperPropertiesView"); }
  ui::SegmentedControl* typeChooser() const { return typeChooser_; }
  void choseType();

 protected:
  void loadView() override;
  QPointer<ui::SegmentedControl> typeChooser_;
};

class TextPropertiesViewController : public NumberPanel, public ui::FontPickerDelegate {
  Q_OBJECT
 public:
  explicit TextPropertiesViewController(std::shared_ptr<vl::Tool> tool);
  QString nibName() const override { return QStringLiteral("TextPropertiesView"); }
  QPushButton* fontButton() const { return fontButton_; }
  MathTextField* sizeField() const { return size_.field; }
  ui::Stepper* stepper() const { return size_.stepper; }
  ui::SegmentedControl* segmentedControl() const { return segmentedControl_; }
  void selectFont();
  void acceptThickness() { accept(size_); }
  void adjustStepper() { adjust(size_); }
  void changedStyle();
  // ui::FontPickerDelegate
  void didPickFont(ui::FontPickerController& picker) override;

 protected:
  void loadView() override;
  QPointer<QPushButton> fontButton_;
  Number size_;
  QPointer<ui::SegmentedControl> segmentedControl_;
};

}  // namespace velto
