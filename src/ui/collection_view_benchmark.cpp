// Scrolling a 10,000-swatch grid and a 1,000-row batch update, against a QListView over a
// QStandardItemModel holding the same rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>

#include <memory>

#include "ui/animator.h"
#include "ui/benchmark_application.h"
#include "ui/collection_view.h"
#include "ui/table_view.h"

namespace ui::bench {

// Lazily creates the one QApplication every benchmark here shares and never deletes it. argc and
// argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_benchmark";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    // The platform plugin is chosen when QApplication is constructed, so the environment variable
    // has to be set before that happens.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Animator::setEnabledForTesting(false);
    return new QApplication(argc, argv);
  }();
  return *instance;
}

}  // namespace ui::bench

namespace {

using ui::bench::app;

class Swatch : public ui::CollectionViewCell {
 public:
  QColor color;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), color);
  }
};

class Swatches : public ui::CollectionViewDataSource {
 public:
  int count = 10000;
  int numberOfItems(ui::CollectionView&, int) override { return count; }
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& ip) override {
    // The cast relies on "swatch" being registered with a factory that makes Swatch cells, as the
    // scroll benchmark does. The hue wraps every 360 items, so item 725 gets hue 5.
    auto* cell = static_cast<Swatch*>(view.dequeueCell("swatch", ip));
    cell->color = QColor::fromHsv(ip.item % 360, 200, 200);
    return cell;
  }
};

// The offset advances by this much each iteration and wraps by modulo. With a range of 1000 it
// goes 97, 194, … 970, then 67.
constexpr int kStep = 97;

void BM_CollectionViewScroll10kSwatches(benchmark::State& state) {
  app();
  Swatches source;
  ui::CollectionView view;
  view.resize(1024, 768);
  ui::FlowLayout layout;
  layout.itemSize = QSize(40, 40);
  view.setLayout(layout);
  view.registerCell("swatch", [] { return new Swatch(); });
  view.setDataSource(&source);
  view.show();
  view.reloadData();
  int y = 0;
  for (auto _ : state) {
    // max(1, …) keeps the modulo divisor positive when the content is no taller than the 768-pixel
    // viewport; y then stays at 0.
    y = (y + kStep) % std::max(1, view.contentSize().height() - 768);
    view.setContentOffset({0, y});
    // repaint() paints synchronously, unlike update(), so each iteration's time includes the
    // painting.
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_CollectionViewScroll10kSwatches);

void BM_ListViewScroll10kSwatches(benchmark::State& state) {
  app();
  QStandardItemModel model;
  for (int i = 0; i < 10000; ++i) {
    auto* item = new QStandardItem();
    item->setBackground(QColor::fromHsv(i % 360, 200, 200));
    model.appendRow(item);
  }
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setUniformItemSizes(true);
  view.setGridSize(QSize(50, 50));
  view.setModel(&model);
  view.resize(1024, 768);
  view.show();
  // Runs pending show and layout events so that setup work is not timed in the first iteration.
  QApplication::processEvents();
  int y = 0;
  for (auto _ : state) {
    y = (y + kStep) % std::max(1, view.verticalScrollBar()->maximum());
    view.verticalScrollBar()->setValue(y);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_ListViewScroll10kSwatches);

class Rows : public ui::CollectionViewDataSource {
 public:
  int count = 1000;
  int numberOfItems(ui::CollectionView&, int) override { return count; }
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& ip) override {
    auto* cell = static_cast<ui::DefaultCell*>(view.dequeueCell("row", ip));
    cell->textLabel()->setText(QString::number(ip.item));
    return cell;
  }
};

// Each iteration inserts 1000 rows and deletes them again, ending back at 1000, so every iteration
// repeats the same work. The count changes inside each batch so the data source agrees with the
// announced inserts and deletes.
void BM_TableViewBatch1000Rows(benchmark::State& state) {
  app();
  Rows source;
  ui::TableView view;
  view.resize(400, 768);
  view.registerCell("row", [] { return new ui::DefaultCell(); });
  view.setDataSource(&source);
  view.show();
  view.reloadData();
  std::vector<ui::IndexPath> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back({0, i});
  for (auto _ : state) {
    view.performBatchUpdates([&] {
      source.count = 2000;
      view.insertItems(paths);
    });
    view.performBatchUpdates([&] {
      source.count = 1000;
      view.deleteItems(paths);
    });
  }
}
BENCHMARK(BM_TableViewBatch1000Rows);

void BM_ListViewBatch1000Rows(benchmark::State& state) {
  app();
  QStandardItemModel model;
  for (int i = 0; i < 1000; ++i) model.appendRow(new QStandardItem(QString::number(i)));
  QListView view;
  view.setModel(&model);
  view.resize(400, 768);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    // insertRows adds blank rows and setItem fills them. removeRows(0, 1000) then drops exactly
    // those new rows, so the original 1000 are left. The processEvents call includes the view's
    // deferred relayout in the timing.
    model.insertRows(0, 1000);
    for (int i = 0; i < 1000; ++i) model.setItem(i, new QStandardItem(QString::number(i)));
    model.removeRows(0, 1000);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ListViewBatch1000Rows);

}  // namespace
