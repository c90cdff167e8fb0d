/*
 * Pins the numbers and colours that the download list's style functions return for a brand and
 * density, then the checkbox look and the text helpers that shorten titles. The style checks
 * compare plain return values. The checkbox is also painted into an image, and one overflow test
 * shows a real widget, so an application object must exist before these tests run. The overflow
 * tests measure with the style's own row title font, so they compare widths with each other and do
 * not depend on fixed pixel counts.
 */
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/download_views/list/selection_checkbox.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

// Density changes the row for pelmor alone: 60 compact against 90 otherwise. Brantiko and tarnu
// stand here twice with equal numbers, which shows that the compact flag leaves them as they are.
TEST(DownloadListStyleTest, RowGeometryPerBrandAndDensity) {
  struct Case {
    core::Brand brand;
    bool compact;
    int minHeight, thumbW, thumbH, button, icon, lane;
  };
  const Case cases[] = {
      {core::Brand::pelmor, true, 60, 88, 50, 48, 20, 160},
      {core::Brand::pelmor, false, 90, 128, 72, 48, 20, 160},
      {core::Brand::brantiko, false, 80, 104, 62, 36, 18, 250},
      {core::Brand::brantiko, true, 80, 104, 62, 36, 18, 250},
      {core::Brand::tarnu, false, 72, 96, 54, 38, 18, 250},
      {core::Brand::tarnu, true, 72, 96, 54, 38, 18, 250},
      {core::Brand::dorvick, true, 72, 96, 54, 38, 18, 250},
  };
  for (const Case& c : cases) {
    const DownloadListRowGeometry g{c.brand, c.compact};
    // The loop reuses the same checks for each case, so the label is what tells which brand and
    // density failed.
    const std::string what = core::brandName(c.brand).toStdString() + (c.compact ? " compact" : "");
    EXPECT_EQ(g.rowMinHeight(), c.minHeight) << what;
    EXPECT_EQ(g.thumbnailWidth(), c.thumbW) << what;
    EXPECT_EQ(g.thumbnailHeight(), c.thumbH) << what;
    EXPECT_EQ(g.actionButtonSize(), c.button) << what;
    EXPECT_EQ(g.actionIconSize(), c.icon) << what;
    EXPECT_EQ(g.actionLaneWidth(), c.lane) << what;
  }
}

TEST(DownloadListStyleTest, BrandLook) {
  EXPECT_EQ(DownloadListStyle::listCornerRadius(core::Brand::pelmor), 0);
  EXPECT_EQ(DownloadListStyle::listCornerRadius(core::Brand::brantiko), 4);
  EXPECT_EQ(DownloadListStyle::listCornerRadius(core::Brand::dorvick), 6);
  EXPECT_TRUE(DownloadListStyle::usesTableFrame(core::Brand::pelmor));
  EXPECT_FALSE(DownloadListStyle::usesTableFrame(core::Brand::tarnu));
  EXPECT_EQ(DownloadListStyle::rowTitleFont(core::Brand::tarnu).pixelSize(), 16);
  EXPECT_EQ(DownloadListStyle::rowTitleFont(core::Brand::tarnu).weight(), QFont::DemiBold);
  EXPECT_EQ(DownloadListStyle::rowTitleFont(core::Brand::brantiko).pixelSize(), 14);
  // The Linux fonts come before the generic family.
  const QStringList families = DownloadListStyle::rowTitleFamilies();
  EXPECT_EQ(families.front(), QStringLiteral("Segoe UI"));
  EXPECT_LT(families.indexOf(QStringLiteral("Noto Sans")), families.indexOf(QStringLiteral("sans-serif")));
  EXPECT_LT(families.indexOf(QStringLiteral("DejaVu Sans")), families.indexOf(QStringLiteral("sans-serif")));
  EXPECT_EQ(DownloadListStyle::tableFrameBorder({theme::Brightness::light, core::Brand::pelmor}), QColor(0xDC, 0xE5, 0xF2));
  const QColor outline = DownloadListStyle::interactiveOutline({theme::Brightness::dark, core::Brand::tarnu});
  // The tolerance covers an alpha rounded to 8 bits: 0.62 * 255 = 158.1, and 158 / 255 = 0.6196.
  EXPECT_NEAR(outline.alphaF(), 0.62, 0.005);
}

TEST(DownloadListStyleTest, GridExtents) {
  EXPECT_EQ(DownloadListStyle::gridTitleExtent(1.0), 35);
  EXPECT_EQ(DownloadListStyle::gridBodyExtent(1.0), 72);
  // 252 less the body's 72 leaves 180, the 16:9 height of a tile 320 wide. Three such tiles take
  // 960 of the 1000, the rest is spacing.
  EXPECT_EQ(DownloadListStyle::gridMainAxisExtent(3, 1.0, 1000), 252);
  // 200 / (16 / 9) = 112.5, plus the body, rounded up.
  EXPECT_EQ(DownloadListStyle::gridMainAxisExtent(1, 1.0, 216), 185);
  // No room at all still gives the body.
  EXPECT_EQ(DownloadListStyle::gridMainAxisExtent(3, 1.0, 0), 72);
}

TEST(DownloadListStyleTest, SelectionCheckboxMarks) {
  const DownloadListTheme look{theme::Brightness::light, core::Brand::tarnu};
  // fromRgb ignores the alpha of the value and makes the colour opaque, so the fills compared with
  // it must be opaque too.
  const QColor action = QColor::fromRgb(look.roles().action);
  const SelectionCheckboxColors both = selectionCheckboxColors({true, true, false}, look);
  EXPECT_EQ(both.icon, DownloadIcon::removeRounded) << "the dash wins over the check";
  EXPECT_EQ(both.iconSize, 13);
  EXPECT_EQ(both.fill, action);
  const SelectionCheckboxColors selected = selectionCheckboxColors({true, false, false}, look);
  EXPECT_EQ(selected.icon, DownloadIcon::check);
  EXPECT_EQ(selected.iconSize, 12);
  const SelectionCheckboxColors empty = selectionCheckboxColors({false, false, false}, look);
  EXPECT_FALSE(empty.icon);
  // An unmarked box is only an outline: its fill is fully transparent, so the row shows through.
  EXPECT_EQ(empty.fill.alpha(), 0);
  EXPECT_EQ(empty.border, DownloadListStyle::interactiveOutline(look));
  const SelectionCheckboxColors onMedia = selectionCheckboxColors({false, false, true}, look);
  // Over media an unmarked box gets a black fill of about half opacity (128 of 255) in place of
  // the transparent one.
  EXPECT_EQ(onMedia.fill, QColor(0, 0, 0, 128));

  // The painted box: the action colour fills its middle.
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels. The white ground gives the check outside the box a known
  // colour.
  image.fill(Qt::white);
  QPainter painter(&image);
  paintSelectionCheckbox(painter, QRectF(0, 0, 40, 40), {true, false, false}, look);
  // Painting must be finished before the pixels are read back.
  painter.end();
  // A 12 pixel icon centred in 40 spans 14 to 26, so pixel 13 is box fill just beside the check
  // mark. Pixel 2 lies outside the box and must keep the ground colour.
  EXPECT_EQ(QColor(image.pixel(13, 13)), action);
  EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(Qt::white));
}

TEST(OverflowTooltipTextTest, DirectionAndAlignment) {
  const QString arabic = QStringLiteral("مقطع فيديو عن الطبخ");
  // The first strong character decides, here an Arabic letter, and overrides the ambient
  // direction.
  EXPECT_EQ(overflowTextDirection(arabic, Qt::LeftToRight), Qt::RightToLeft);
  // Different from the layout: aligned to the layout's start edge, here the left.
  EXPECT_EQ(overflowTextAlignment(Qt::RightToLeft, Qt::LeftToRight), Qt::AlignLeft | Qt::AlignAbsolute);
  // Without AlignAbsolute Qt mirrors left and right for right-to-left text, and the title would
  // leave the layout's start edge.
  EXPECT_EQ(overflowTextAlignment(Qt::LeftToRight, Qt::RightToLeft), Qt::AlignRight | Qt::AlignAbsolute);
  // Digits only: no strong character, the ambient direction and the default alignment.
  EXPECT_EQ(overflowTextDirection(QStringLiteral("2024 - 07"), Qt::RightToLeft), Qt::RightToLeft);
  // AlignLeading carries no AlignAbsolute, so Qt still mirrors it: in a right-to-left layout it
  // means the right edge.
  EXPECT_EQ(overflowTextAlignment(Qt::RightToLeft, Qt::RightToLeft), Qt::AlignLeading);
  // Digits and the space are not strong, so the T decides against the ambient direction.
  EXPECT_EQ(overflowTextDirection(QStringLiteral("12 Title"), Qt::RightToLeft), Qt::LeftToRight);
}

TEST(OverflowTooltipTextTest, TooltipOnlyWhenCut) {
  const QFont font = DownloadListStyle::rowTitleFont(core::Brand::tarnu);
  const QString title = QStringLiteral("Exactly fitting title");
  // The room equals the text's width exactly, so the comparison must let an equal width pass as
  // fitting. One more letter then has to overflow.
  const double width = QFontMetricsF(font).horizontalAdvance(title);
  EXPECT_FALSE(overflowTooltip(title, font, width));
  const QString longer = title + QLatin1Char('s');
  const auto tooltip = overflowTooltip(longer, font, width);
  ASSERT_TRUE(tooltip);
  EXPECT_EQ(*tooltip, longer);
  const OverflowTextLayout layout = layoutOverflowText(longer, font, width);
  EXPECT_TRUE(layout.elided);
  EXPECT_TRUE(layout.shown.endsWith(QChar(0x2026))) << layout.shown.toStdString();

  OverflowTooltipText widget(longer);
  widget.setFont(font);
  // The cast drops the fraction, so the widget is never wider than the measured room and the
  // longer title stays cut.
  widget.resize(static_cast<int>(width), 24);
  widget.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(widget.isElided());
  EXPECT_EQ(widget.toolTip(), longer);
  // No events are processed after this call, so setText itself must renew the elided state and
  // clear the old tooltip.
  widget.setText(QStringLiteral("Short"));
  EXPECT_FALSE(widget.isElided());
  EXPECT_TRUE(widget.toolTip().isEmpty());
}

TEST(OverflowTooltipTextTest, HostileTitlesBecomeOnePlainLine) {
  const QString hostile = QStringLiteral("<b>bold</b>\nline\ttab\u202Egnp.exe\u2066x\u2069\u2028end\x01");
  // Line feed, tab, U+2028 and the control character each become one space, and the last one stays
  // as a trailing space. The direction marks vanish without a space: left in, U+202E would make
  // "gnp.exe" read as "exe.png".
  const QString plain = plainOneLineText(hostile);
  EXPECT_EQ(plain, QStringLiteral("<b>bold</b> line tabgnp.exex end "));
  const QString huge(10000, QLatin1Char('a'));
  EXPECT_EQ(plainOneLineText(huge).size(), kOverflowTextMaxChars);
  // A pair at the cut is not split.
  QString pairs(kOverflowTextMaxChars - 1, QLatin1Char('b'));
  // Each of these characters takes two UTF-16 units. After max - 1 letters the limit falls between
  // the two halves of the first one.
  pairs += QString::fromUcs4(U"\U0001F600\U0001F600");
  const QString cut = plainOneLineText(pairs);
  EXPECT_FALSE(cut.back().isHighSurrogate());

  // Rich text is never interpreted: the tags are drawn as characters, so the drawn width
  // matches the plain text's.
  const QFont font = DownloadListStyle::rowTitleFont(core::Brand::tarnu);
  // The raw title goes in here, so the layout has to do the one-line cleaning itself.
  const OverflowTextLayout layout = layoutOverflowText(hostile, font, 2000);
  EXPECT_TRUE(layout.shown.contains(QStringLiteral("<b>")));
  EXPECT_FALSE(layout.shown.contains(QLatin1Char('\n')));
  const OverflowTextLayout long10k = layoutOverflowText(huge, font, 300);
  EXPECT_TRUE(long10k.elided);
  EXPECT_LT(long10k.shown.size(), 100);
}

}  // namespace
}  // namespace app::download_views
