#pragma once
// The sheet in which a background is named and edited: a name field, the editor of the
// background's kind and a 96-point preview. Only "Add" or "Save" writes to the library, under a
// name no other background has. Main thread.
#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include <QLabel>

#include "backgrounds/background_editors.h"
#include "backgrounds/background_views.h"
#include "backgrounds/backgrounds_popover_view_model.h"
#include "ui/binding.h"
#include "ui/controls.h"

namespace ui {
class BarButtonItem;
}  // namespace ui

namespace velto {

class BackgroundEditingView : public ui::Screen {
 public:
  static constexpr int kPreviewSide = 96;

  // `close` ends the sheet (the chooser clears its editing state); Cancel, Add and Save call it.
  BackgroundEditingView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel, std::shared_ptr<vl::Background> background,
                        std::shared_ptr<vl::Background> original, bool isAdding, std::function<void()> close);
  ~BackgroundEditingView() override;

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;
  void willAppear() override;

  const QString& name() const { return name_; }
  // Whether "Add"/"Save" may run: a non-empty name that no other background of the library has
  // (the original's own name excepted).
  bool canSave() const;
  void save();
  void cancel();

  ui::TextField* nameField() const { return nameField_; }
  // The editor of the background's kind; null when a text stands in its place.
  BackgroundEditorSection* editor() const { return editor_; }
  // The text shown instead of an editor, or null.
  QLabel* notice() const { return notice_; }
  BackgroundUIView* preview() const { return preview_; }
  const std::shared_ptr<ui::BarButtonItem>& saveItem() const { return saveItem_; }
  const std::shared_ptr<ui::BarButtonItem>& cancelItem() const { return cancelItem_; }

 private:
  void refreshSaveItem();

  std::shared_ptr<BackgroundsPopoverViewModel> viewModel_;
  std::shared_ptr<vl::Background> background_;
  std::shared_ptr<vl::Background> original_;
  bool isAdding_;
  std::function<void()> close_;
  QString name_;
  bool appeared_ = false;
  QPointer<ui::TextField> nameField_;
  QPointer<BackgroundEditorSection> editor_;
  QPointer<QLabel> notice_;
  QPointer<BackgroundUIView> preview_;
  std::shared_ptr<ui::BarButtonItem> saveItem_;
  std::shared_ptr<ui::BarButtonItem> cancelItem_;
};

}  // namespace velto
