#pragma once
// A list: the collection view's engine with full-width rows, per-section row heights and titles,
// default cells, and editing with reorder handles on the leading side. GUI thread only.
#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "ui/collection_view.h"

class QHBoxLayout;

namespace ui {

struct MenuAction;

// A row cell: `contentView` holds the row's own widgets; a reorder handle shows on the leading
// side while the table is editing and the row can move.
class TableViewCell : public CollectionViewCell {
  Q_OBJECT
 public:
  explicit TableViewCell(QWidget* parent = nullptr);
  QWidget* contentView() const { return content_; }
  QWidget* reorderHandle() const { return handle_; }
  void setShowsReorderControl(bool shows);
  // Puts the handle on the trailing side (true) or the leading one (false, the default).
  void setReorderControlTrailing(bool trailing);
  // The trailing action buttons a swipe revealed, or nullptr.
  QWidget* swipeActionsView() const { return swipe_; }
  void hideSwipeActions();
  void prepareForReuse() override { hideSwipeActions(); }

 private:
  friend class TableView;
  QPointer<QWidget> swipe_;
  QWidget* content_;
  QLabel* handle_;
  bool handleTrailing_ = false;
};

class DefaultCell : public TableViewCell {
  Q_OBJECT
 public:
  explicit DefaultCell(QWidget* parent = nullptr);
  QLabel* textLabel() const { return text_; }
  QLabel* detailLabel() const { return detail_; }
  QLabel* disclosure() const { return disclosure_; }
  void setShowsDisclosure(bool shows) { disclosure_->setVisible(shows); }
  void prepareForReuse() override;

 private:
  QLabel* text_;
  QLabel* detail_;
  QLabel* disclosure_;
};

enum class CellEditingStyle { none, remove };

class TableView : public CollectionView {
  Q_OBJECT
 public:
  explicit TableView(QWidget* parent = nullptr);

  void setRowHeight(int height) { rowHeight_ = height; }
  // Per-section heights; unset = the table's row height.
  void setRowHeightProvider(std::function<int(int section)> provider) { rowHeightProvider_ = std::move(provider); }
  int rowHeight(int section) const;
  // Section titles; an empty title gives no header.
  void setSectionTitleProvider(std::function<QString(int section)> provider) { titleProvider_ = std::move(provider); }
  void setEditingStyle(CellEditingStyle style) { editingStyle_ = style; }
  CellEditingStyle editingStyle() const { return editingStyle_; }
  // Trailing actions of a row; the destructive one answers Delete on a selected row.
  void setTrailingActionsProvider(std::function<std::vector<std::shared_ptr<MenuAction>>(const IndexPath&)> provider) {
    trailingActions_ = std::move(provider);
  }
  // Forces the direction rows are laid out in (handles and cells mirror).
  void setSemanticLayoutDirection(Qt::LayoutDirection direction);
  Qt::LayoutDirection semanticLayoutDirection() const { return direction_; }
  // Reorder handles on the trailing side of rows instead of the leading one.
  void setReorderControlsTrailing(bool trailing);
  bool reorderControlsTrailing() const { return handlesTrailing_; }

  void setEditing(bool editing) override;
  void beginUpdates();
  void endUpdates(std::function<void(bool finished)> completion = {});
  TableViewCell* cellForRow(const IndexPath& indexPath) const {
    return qobject_cast<TableViewCell*>(cellForItem(indexPath));
  }

  static constexpr int kSectionTitleHeight = 28;

 protected:
  QSize itemSizeIn(int section) const override;
  int headerHeightIn(int section) const override;
  bool canStartDrag(CollectionViewCell* cell, const QPoint& cellPoint) const override;
  void placeCell(CollectionViewCell* cell, const QRect& viewportRect) override;
  QWidget* makeHeader(int section) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int rowHeight_ = 44;
  std::function<int(int)> rowHeightProvider_;
  std::function<QString(int)> titleProvider_;
  std::function<std::vector<std::shared_ptr<MenuAction>>(const IndexPath&)> trailingActions_;
  CellEditingStyle editingStyle_ = CellEditingStyle::remove;
  Qt::LayoutDirection direction_ = Qt::LeftToRight;
  bool handlesTrailing_ = false;
  void revealSwipeActions(TableViewCell* cell);
  QPointer<TableViewCell> swipeCell_;
  QPoint swipeStart_;
  bool swiped_ = false;
};

}  // namespace ui
