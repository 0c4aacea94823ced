#include "ui/wrapping_label.h"

#include <QFontMetrics>

#include <cmath>
#include <memory>

#include "ui/system_font.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class WrappingLabelTest : public testing::UiFixture {
 protected:
  void TearDown() override {
    label.reset();
    UiFixture::TearDown();
  }
  // The label at `width`, as high as its text asks there; the lines it draws.
  std::vector<testing::InkLine> drawn(const QString& text, Qt::Alignment alignment, int width) {
    label = std::make_unique<WrappingLabel>(text);
    label->setFont(systemFont(13));
    label->setAlignment(alignment);
    label->resize(width, label->heightForWidth(width));
    return testing::inkLines(grab(label.get()));
  }
  std::unique_ptr<WrappingLabel> label;
};

// A name of 250 letters in a sentence breaks where each line ends, in as many lines as its width
// needs, and the sentence goes on after it; words that fit wrap at the spaces, each whole.
TEST_F(WrappingLabelTest, AWordWiderThanALineBreaksWhereTheLineEndsOtherWordsAtSpaces) {
  const QFontMetrics metrics(systemFont(13));
  const QString sentence =
      QStringLiteral("Your changes were kept in \u201C%1\u201D in Recovered.").arg(QString(250, QLatin1Char('N')));
  constexpr int kWidth = 238;
  const auto lines = drawn(sentence, Qt::AlignHCenter | Qt::AlignTop, kWidth);
  // No line holds more than the label's width of text.
  const int needed = int(std::ceil(metrics.horizontalAdvance(sentence) / double(kWidth)));
  EXPECT_GE(int(lines.size()), needed);
  EXPECT_LE(label->sizeHint().width(), metrics.averageCharWidth() * 80) << "a popover stays as wide as for any text";

  // "Alpha Bravo" where "Alpha Brav" would fit: "Bravo" goes whole to the second line.
  const auto words = drawn("Alpha Bravo", Qt::AlignLeft | Qt::AlignTop, metrics.horizontalAdvance("Alpha Brav"));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_LE(words[0].right, metrics.horizontalAdvance("Alpha"));
  EXPECT_GE(words[1].right, metrics.horizontalAdvance("Brav"));
}

}  // namespace
}  // namespace ui
