#pragma once
// The export sheet for one open document: "Select a format to export." over a grid of square tiles,
// the format exports first, then (for animations) the sprite sheet and the image sequence. A format
// tile hands the document to the share sheet through its writer; a special tile pushes its page.
// Completed shares count towards the review prompt, whose alert appears over the sheet. The sheet
// holds the document model itself. Main thread.
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/bar_button_item.h"
#include <QAbstractButton>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <vector>

#include "documents/document_model.h"
#include "export/export_list.h"
#include "export/review_prompt.h"
#include "platform/observable.h"
#include "ui/activity_item_provider.h"
#include "ui/binding.h"

class QLabel;


namespace velto {

class ExportState : public platform::Observable {
 public:
  platform::Published<std::vector<Export>> exports{*this, {}};
  platform::Published<std::vector<Export>> specialExports{*this, {}};
  platform::Published<bool> showRatingAlert{*this, false};
  platform::Published<bool> isNavigatingSpriteSheet{*this, false};
  platform::Published<bool> isNavigatingImageSequence{*this, false};
  platform::Published<std::shared_ptr<ui::ActivityItemProvider>> sharingItem{*this, nullptr};
};

// One square grey tile with the entry's name.
class ExportCellView : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kCornerRadius = 6;
  static constexpr int kInset = 12;
  static constexpr int kMaxLines = 3;

  explicit ExportCellView(QWidget* parent = nullptr);
  void setExport(const Export& entry);
  const QString& name() const { return name_; }
  // The font the name is drawn in at the current width (its pixel size shrunk to 80 % at most).
  QFont fittedFont() const;
  // The lines drawn at the current width.
  QStringList lines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  QSize sizeHint() const override { return {120, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QFont font_;
};

class ExportView : public ui::Screen {
 public:
  static constexpr const char* kPrompt = "Select a format to export.";

  ExportView(DocumentModel model, std::filesystem::path originalURL);
  ~ExportView() override;

  // What the browser and the editor present: a page-sheet navigation controller around the sheet.
  static std::shared_ptr<ui::ViewController> makePresentedController(DocumentModel model,
                                                                     std::filesystem::path originalURL);

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;
  void willAppear() override;

  ExportState& state() { return *state_; }
  void loadExports();
  void share(const Export& entry);
  void openSpecial(const Export& entry);
  // Closes the whole sheet (and whatever is above it).
  void dismiss();

  const DocumentModel& model() const { return model_; }
  // "Walk Cycle" for "…/Walk Cycle.vla".
  QString suggestedName() const;
  const std::shared_ptr<ReviewPrompt>& reviewPrompt() const { return reviewPrompt_; }
  // The tiles shown, in order (formats, then specials).
  std::vector<ExportCellView*> tiles() const;
  ui::FlowBox* formatGrid() const { return formats_; }
  ui::FlowBox* specialGrid() const { return specials_; }

 private:
  ui::NavigationController* navigation() const;
  bool isShown() const;

  DocumentModel model_;
  std::filesystem::path originalURL_;
  std::shared_ptr<ExportState> state_ = std::make_shared<ExportState>();
  std::shared_ptr<ReviewPrompt> reviewPrompt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointer<QWidget> page_;
  QPointer<ui::FlowBox> formats_;
  QPointer<ui::FlowBox> specials_;
};

}  // namespace velto
