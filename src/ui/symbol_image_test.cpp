/*
 * Checks symbol and asset lookup against the real bundled files. Every listed symbol and every
 * symbol name found in the sources must exist and draw visibly. An unknown name must give a
 * placeholder and exactly one log line, and tint and weight must change pixels. Assets must load
 * at their own or a requested size, and each application icon must carry exactly its listed sizes.
 * paintedPixels is the shared measure that something was drawn, and the fixture's logLines shows
 * whether a lookup logged.
 */
#include "ui/symbol_image.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QRegularExpression>
#include <QSet>

#include "platform/testing/build_path.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

// Every system-symbol name the screens ask for.
const QStringList kListedSymbols = {
    "arrow.down.doc", "arrow.down.to.line", "arrow.down.to.line.compact",
    "arrow.left.and.right.righttriangle.left.righttriangle.right", "arrow.triangle.2.circlepath",
    "arrow.up.and.down.righttriangle.up.righttriangle.down", "arrow.up.doc", "arrow.up.doc.fill",
    "arrow.up.right.and.arrow.down.left.rectangle", "arrow.uturn.backward.square", "arrow.uturn.left",
    "arrow.uturn.right", "backward", "camera.filters", "chevron.left", "clipboard", "clock", "crop",
    "delete.backward", "desktopcomputer", "doc.on.doc", "ellipsis.circle", "envelope", "eye", "eye.slash",
    "film", "folder", "forward", "gear", "icloud.and.arrow.up", "magnifyingglass", "pause.circle",
    "pencil", "photo", "photo.on.rectangle.angled", "plus", "plus.square", "plus.square.on.square",
    "rectangle.and.arrow.up.right.and.arrow.down.left", "rotate.left", "rotate.right", "square",
    "square.3.layers.3d.down.left", "square.and.arrow.up", "square.dashed", "square.dashed.inset.filled",
    "square.dashed.inset.fill", "square.fill", "square.grid.3x1.below.line.grid.1x2.fill",
    "square.lefthalf.filled", "square.on.square.dashed", "squareshape.split.3x3", "trash",
    "chevron.right", "line.3.horizontal", "ellipsis"};

// Asset names as AssetImage takes them: capitalised, unlike the dotted symbol names.
const QStringList kAssets = {"Pencil", "Eraser", "Eyedropper", "Rectangle", "Ellipse", "Line", "Text",
                             "Lighten", "Darken", "FloodFill", "SquareSelect", "MagicWand", "Lasso",
                             "Move", "DocumentThumbnail", "Icon76", "IconBlack76", "AppIconBlack"};

// Counts any pixel with alpha above zero, so faint antialiased edges count the same as solid
// strokes.
int paintedPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

// Symbol names the sources pass to the symbol constructors, collected from every module's files.
QSet<QString> namesUsedInSources() {
  QSet<QString> names;
  // Captures only a literal first argument made of lowercase letters, digits and dots. Names built
  // at run time or passed in variables are not collected.
  const QRegularExpression call(
      R"((?:SymbolImage::(?:icon|image)|BarButtonItem::symbol|symbolNamed)\(\s*"([a-z0-9.]+)\")");
  // Walks every .cpp and .h file under the source tree's src folder, subfolders included.
  QDirIterator files(QString(VELTO_SOURCE_DIR) + "/src", {"*.cpp", "*.h"}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    // Test files are skipped, so a name used only to test failure, such as no.such.symbol, is not
    // required to exist.
    if (path.endsWith("_test.cpp")) continue;
    QFile file(path);
    // A file that cannot be opened is skipped without failing the test.
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = call.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
  }
  return names;
}

class SymbolImageTest : public testing::UiFixture {};

TEST_F(SymbolImageTest, EveryListedAndUsedSymbolDrawsARealIcon) {
  // A name that appears in both the list and the sources is checked twice.
  QStringList all = kListedSymbols;
  for (const QString& name : namesUsedInSources()) all << name;
  for (const QString& name : all) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(SymbolImage::exists(name));
    const QImage image = SymbolImage::image(name, 24);
    EXPECT_EQ(image.size(), QSize(24, 24));
    // Needing more than 12 painted pixels rules out an almost blank 24×24 image.
    EXPECT_GT(paintedPixels(image), 12);
  }
  // Every fallback to a placeholder logs, so an empty log confirms that no name fell back.
  EXPECT_TRUE(logLines().isEmpty());
  // square.dashed.inset.fill exists only as an alias, so names() may have one entry fewer than the
  // list.
  EXPECT_GE(SymbolImage::names().size(), kListedSymbols.size() - 1);  // minus the alias
}

TEST_F(SymbolImageTest, UnknownNameGivesAPlaceholderAndALogLine) {
  const QImage image = SymbolImage::image("no.such.symbol", 20);
  EXPECT_EQ(image.size(), QSize(20, 20));
  EXPECT_GT(paintedPixels(image), 0);
  // image logs exactly once for each unknown lookup.
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines()[0].contains("no.such.symbol"));
}

TEST_F(SymbolImageTest, TintAndWeightChangePixels) {
  const QImage white = SymbolImage::image("trash", 24, SymbolWeight::regular, Qt::white);
  const QImage blue = SymbolImage::image("trash", 24, SymbolWeight::regular, QColor(0x0A, 0x84, 0xFF));
  EXPECT_NE(white, blue);
  bool sawBlue = false;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      const QColor c = QColor::fromRgba(blue.pixel(x, y));
      // Looks for at least one fully opaque, strongly blue pixel, which shows the tint was written
      // into the drawing.
      if (c.alpha() == 255 && c.blue() > 200 && c.red() < 60) sawBlue = true;
    }
  }
  EXPECT_TRUE(sawBlue);
  const QImage light = SymbolImage::image("trash", 24, SymbolWeight::light, Qt::white);
  const QImage bold = SymbolImage::image("trash", 24, SymbolWeight::bold, Qt::white);
  // A thicker stroke covers more pixels, so bold must paint strictly more than light.
  EXPECT_LT(paintedPixels(light), paintedPixels(bold));
  EXPECT_FALSE(SymbolImage::icon("gear").isNull());
}

TEST_F(SymbolImageTest, ApplicationAssetsLoad) {
  for (const QString& name : kAssets) {
    SCOPED_TRACE(name.toStdString());
    const QImage image = AssetImage::named(name);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(paintedPixels(image), 20);
  }
  // No file exists for "Missing", so named returns a null image.
  EXPECT_TRUE(AssetImage::named("Missing").isNull());
  // An explicit size overrides the drawing's own size.
  EXPECT_EQ(AssetImage::named("Icon76", QSize(152, 152)).size(), QSize(152, 152));
}

// Each application icon comes at every size it is drawn at, so the windowing system gets each
// size as drawn (a scaled one would blur the pixel art); the two icons differ.
TEST_F(SymbolImageTest, ApplicationIconsComeAtEverySizeTheyAreDrawnAt) {
  std::vector<QImage> largest;
  for (const QString& name : {QString("velto"), QString("AppIconBlack")}) {
    SCOPED_TRACE(name.toStdString());
    const QIcon icon = AssetImage::appIcon(name);
    ASSERT_FALSE(icon.isNull());
    QList<QSize> expected;
    for (const int side : AssetImage::kAppIconSizes) expected << QSize(side, side);
    // Comparing against the full list, in order, proves every size is bundled and no other size
    // is.
    EXPECT_EQ(icon.availableSizes(), expected);
    for (const int side : AssetImage::kAppIconSizes) {
      const QImage image = icon.pixmap(side).toImage();
      EXPECT_EQ(image.size(), QSize(side, side)) << side;
      // Checked at each size: the corner is fully transparent and the centre fully opaque.
      EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side;  // a rounded corner
      EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << side;
    }
    // Converting both to one format makes the comparison about pixel data only.
    largest.push_back(icon.pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32));
  }
  // The two icons must differ at the largest size.
  EXPECT_NE(largest[0], largest[1]);
  // No PNG exists under that name, so the icon stays null.
  EXPECT_TRUE(AssetImage::appIcon("Missing").isNull());
}

}  // namespace
}  // namespace ui
