#pragma once
// A grid (or list) of widget cells over a QAbstractScrollArea: Qt scrolls and paints, this class
// lays items out from counts and sizes alone, keeps cells only for the items meeting the viewport
// (plus a row either side), reuses them per reuse identifier and applies batch updates by the
// platform's index rules. GUI thread only.
#include <QAbstractScrollArea>
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

struct Menu;
class CollectionView;

struct IndexPath {
  int section = 0;
  int item = 0;
  int row() const { return item; }
  auto operator<=>(const IndexPath&) const = default;
};

struct FlowLayout {
  QSize itemSize{50, 50};
  QMargins sectionInset;
  int minimumLineSpacing = 10;
  int minimumInteritemSpacing = 10;
  bool horizontal = false;  // one row that scrolls sideways
  // Vertical grids: spare width goes between the columns; false keeps the columns at item width
  // plus spacing from the leading inset.
  bool spreadsSpareWidth = true;
  // Vertical grids that keep their columns packed (spreadsSpareWidth false): the columns that fit
  // the width stand centred, the spare width split on both sides, as a file manager's icon view;
  // a row with fewer items still starts at the first column, so every section's columns line up.
  // Each header spans the same band, so a title inset like the items stays over the first column.
  bool centersColumns = false;
};

class CollectionViewCell : public QWidget {
  Q_OBJECT
 public:
  explicit CollectionViewCell(QWidget* parent = nullptr) : QWidget(parent) {}
  const QString& reuseIdentifier() const { return reuseIdentifier_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected) { selected_ = selected; }
  // Called before the cell serves another item.
  virtual void prepareForReuse() {}
  // Called once the cell is out of sight and waits for reuse: a cell may let go of large content
  // (pictures) here instead of keeping it until prepareForReuse.
  virtual void didEnterReuseQueue() {}
  // The part of the cell (in its coordinates) that it paints opaquely although Qt cannot tell, as
  // a cell drawn through a graphics effect: a view with its own background colour (see
  // CollectionView::setBackgroundColor) does not fill that part first.
  virtual QRect coveredRect() const { return {}; }
  int reuseCount() const { return reuses_; }

 private:
  friend class CollectionView;
  QString reuseIdentifier_;
  bool selected_ = false;
  int reuses_ = 0;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView& view) { (void)view; return 1; }
  virtual int numberOfItems(CollectionView& view, int section) = 0;
  // Dequeues a cell (CollectionView::dequeueCell) and configures it.
  virtual CollectionViewCell* cellForItem(CollectionView& view, const IndexPath& indexPath) = 0;
  // A header widget the view takes ownership of; nullptr = none.
  virtual QWidget* headerForSection(CollectionView& view, int section) { (void)view; (void)section; return nullptr; }
  virtual bool canMoveItem(CollectionView& view, const IndexPath& indexPath) { (void)view; (void)indexPath; return false; }
  // The view has already moved the cell: only the model changes here.
  virtual void moveItem(CollectionView& view, const IndexPath& from, const IndexPath& to) {
    (void)view; (void)from; (void)to;
  }
};

class CollectionViewDelegate {
 public:
  virtual ~CollectionViewDelegate() = default;
  virtual bool shouldSelect(CollectionView& view, const IndexPath& indexPath) { (void)view; (void)indexPath; return true; }
  virtual void didSelect(CollectionView& view, const IndexPath& indexPath) { (void)view; (void)indexPath; }
  virtual void didDeselect(CollectionView& view, const IndexPath& indexPath) { (void)view; (void)indexPath; }
  virtual void willDisplay(CollectionView& view, CollectionViewCell& cell, const IndexPath& indexPath) {
    (void)view; (void)cell; (void)indexPath;
  }
  virtual void didEndDisplaying(CollectionView& view, CollectionViewCell& cell, const IndexPath& indexPath) {
    (void)view; (void)cell; (void)indexPath;
  }
  // Height of a section's header; 0 = no header and no space.
  virtual int headerSize(CollectionView& view, int section) { (void)view; (void)section; return 0; }
  virtual std::shared_ptr<Menu> contextMenu(CollectionView& view, const IndexPath& indexPath, const QPoint& point) {
    (void)view; (void)indexPath; (void)point; return nullptr;
  }
  virtual IndexPath targetForMove(CollectionView& view, const IndexPath& from, const IndexPath& proposed) {
    (void)view; (void)from; return proposed;
  }
};

class CollectionView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  using CellFactory = std::function<CollectionViewCell*()>;

  explicit CollectionView(QWidget* parent = nullptr);
  ~CollectionView() override;

  void setLayout(const FlowLayout& layout);
  // The viewport's background: the view fills it itself, leaving out what the cells cover
  // (CollectionViewCell::coveredRect), so a frame that repaints many cells does not fill under
  // them first.
  void setBackgroundColor(const QColor& color);
  const FlowLayout& flowLayout() const { return layout_; }
  void setDataSource(CollectionViewDataSource* dataSource) { dataSource_ = dataSource; }
  void setDelegate(CollectionViewDelegate* delegate) { delegate_ = delegate; }

  void registerCell(const QString& reuseIdentifier, CellFactory factory);
  CollectionViewCell* dequeueCell(const QString& reuseIdentifier, const IndexPath& indexPath);

  void reloadData();
  // Changes recorded inside `block` (where the data source changes too) apply together after it.
  void performBatchUpdates(const std::function<void()>& block, std::function<void(bool finished)> completion = {});
  void insertItems(const std::vector<IndexPath>& indexPaths);
  void deleteItems(const std::vector<IndexPath>& indexPaths);
  void reloadItems(const std::vector<IndexPath>& indexPaths);
  void moveItem(const IndexPath& from, const IndexPath& to);
  void reloadSections(const std::vector<int>& sections);

  int numberOfSections() const { return static_cast<int>(counts_.size()); }
  int numberOfItems(int section) const;
  // Only displayed items have a cell.
  CollectionViewCell* cellForItem(const IndexPath& indexPath) const;
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  std::optional<IndexPath> indexPathForItemAt(const QPoint& viewportPoint) const;
  // In content coordinates.
  QRect itemRect(const IndexPath& indexPath) const;
  QRect headerRect(int section) const;
  QSize contentSize() const;
  // Space added around the content; a negative top hides that much of it above the first row.
  void setContentInset(const QMargins& inset);
  QMargins contentInset() const { return contentInset_; }

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
  void setAllowsMultipleSelectionDuringEditing(bool allows) { multipleWhileEditing_ = allows; }
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing);
  void selectItem(const IndexPath& indexPath);
  void deselectItem(const IndexPath& indexPath);
  std::vector<IndexPath> indexPathsForSelectedItems() const;
  void scrollToItem(const IndexPath& indexPath);
  void setContentOffset(const QPoint& offset);
  QPoint contentOffset() const;

  // A user's tap on an item (as a click would): selection rules and delegate calls. The keyboard's
  // item (focusedItem) goes there too.
  void tapItem(const IndexPath& indexPath);

  // The item the keyboard is on, as in a desktop file view: the arrows move it (left and right
  // through the items in order, up and down by a row of its section's columns, across sections),
  // Home and End to the first and last item, Page Up and Page Down by the rows the view shows,
  // and the view scrolls it into sight. A tap puts it on the tapped item unmarked (the next key
  // moves on from there), a Tab into the view marks it, or the first item when it is on none.
  // While it is marked the window's focus ring goes round it instead of the whole view, and while
  // the ring shows there Return, Enter and Space act on it as a tap does (the delegate's
  // shouldSelect and didSelect, or a toggle of a multiple selection), never on an item the person
  // does not see marked. It follows its item through batch updates.
  std::optional<IndexPath> focusedItem() const { return focused_; }
  // Puts the keyboard on `indexPath` (none: on no item) and scrolls it into sight.
  void setFocusedItem(const std::optional<IndexPath>& indexPath);
  // Whether the keyboard shows on the focused item now, so that Return and Space act on it.
  bool showsFocusedItem() const;
  // Whether a right click or a hold on an item selects it (as a tap would, leaving an item of a
  // multiple selection in it) before its context menu opens, so the menu acts on what is
  // highlighted. Off by default: views whose tap opens something keep their selection.
  bool selectsItemForContextMenu() const { return selectsForMenu_; }
  void setSelectsItemForContextMenu(bool selects) { selectsForMenu_ = selects; }

 protected:
  // List layouts override these.
  virtual QSize itemSizeIn(int section) const;
  virtual int headerHeightIn(int section) const;
  // Whether a press at `cellPoint` of `cell` may start a reorder drag.
  virtual bool canStartDrag(CollectionViewCell* cell, const QPoint& cellPoint) const;
  virtual void placeCell(CollectionViewCell* cell, const QRect& viewportRect);
  // The header widget of a section (the data source's by default); the view owns it.
  virtual QWidget* makeHeader(int section);
  // Open and close a batch by hand (tables' beginUpdates / endUpdates).
  void beginBatch() { ++batchDepth_; }
  void endBatch(std::function<void(bool finished)> completion);

  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  void relayout();
  void updateVisible();
  CollectionViewDataSource* dataSource() const { return dataSource_; }
  CollectionViewDelegate* delegate() const { return delegate_; }
  const std::map<IndexPath, QPointer<CollectionViewCell>>& displayed() const { return displayed_; }

 private:
  struct SectionGeometry {
    int top = 0;        // header top (vertical) or section left (horizontal)
    int header = 0;
    int itemsTop = 0;   // first row's top (vertical) or first item's left (horizontal)
    int columns = 1;
    int rows = 0;
    QSize item;
    int pitchX = 0;     // distance between columns
    int pitchY = 0;     // distance between rows
    int left = 0;       // first column's left (vertical) or rows' top (horizontal)
    int band = 0;       // vertical: where the section's band starts (the header's left)
    int extent = 0;     // the section's length along the scroll direction
  };
  struct Op;

  bool applyBatch();
  void removeCell(const IndexPath& indexPath, CollectionViewCell* cell, bool fade);
  void updateHeaders();
  void finishDrag(const QPoint& viewportPoint);
  // The item's context menu at `cellPoint` of `cell`, its item selected first when so set.
  void openContextMenu(const IndexPath& indexPath, CollectionViewCell* cell, const QPoint& cellPoint,
                       const QPoint& globalPoint);
  // What a tap on the item does, the keyboard's item left as it is: selection rules and delegate
  // calls.
  void actAsTap(const IndexPath& indexPath);
  // The keyboard's item: moved there (none when it names no item); by the keyboard it is marked
  // and shown in sight, by a tap neither.
  void moveFocus(std::optional<IndexPath> indexPath, bool byKeyboard);
  // Keeps the keyboard's item on an item after the counts changed: the item now at its place in its
  // section, or the section's last one; none when its section is empty.
  void keepFocusOnAnItem();
  // Tells the focus ring where the keyboard's item shows in the view (nothing while out of sight).
  void updateFocusPart();
  // Where a movement key takes the keyboard's item: the first item when it is on none; none for a
  // key that moves nothing in this layout, or in a view without items.
  std::optional<IndexPath> itemForKey(int key) const;
  bool isItem(const IndexPath& indexPath) const;
  std::optional<IndexPath> firstItem() const;
  std::optional<IndexPath> lastItem() const;
  std::optional<IndexPath> itemAfter(const IndexPath& indexPath) const;
  std::optional<IndexPath> itemBefore(const IndexPath& indexPath) const;
  // A row up or down in a vertical layout, into the section before or after from its edge rows.
  std::optional<IndexPath> itemAbove(const IndexPath& indexPath) const;
  std::optional<IndexPath> itemBelow(const IndexPath& indexPath) const;

  FlowLayout layout_;
  QMargins contentInset_;
  QColor background_;
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  std::map<QString, CellFactory> factories_;
  std::map<QString, std::vector<QPointer<CollectionViewCell>>> reuse_;
  std::map<IndexPath, QPointer<CollectionViewCell>> displayed_;
  std::map<int, QPointer<QWidget>> headers_;
  std::vector<int> counts_;
  std::vector<SectionGeometry> geometry_;
  std::vector<IndexPath> selected_;
  std::optional<IndexPath> focused_;
  bool keyboardOnItem_ = false;  // the keyboard moved to focused_: it is marked
  std::vector<Op> ops_;
  int batchDepth_ = 0;
  bool loaded_ = false;
  bool allowsSelection_ = true;
  bool multipleWhileEditing_ = false;
  bool editing_ = false;
  bool selectsForMenu_ = false;
  // Reordering.
  QPointer<CollectionViewCell> dragCell_;
  std::optional<IndexPath> dragFrom_;
  QPoint pressPoint_;
  QPoint grabOffset_;
  bool dragging_ = false;
  // The context menu's press-and-hold: a newer generation cancels a pending hold.
  int holdGeneration_ = 0;
  bool holdFired_ = false;
};

}  // namespace ui
