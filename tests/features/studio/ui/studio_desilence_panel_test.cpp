/*
 * Checks how silences found in a recording are turned into pixel runs and how the desilence panel
 * presents them. The first two tests call silenceBoxes directly, without a window. The panel tests
 * load English, hand a whole state to set() and read the widgets back, so one panel can be moved
 * from unscanned to scanning to scanned. Clicks come back out only as signals, which spies count
 * across the states. The last test saves a picture of each look.
 */
#include "features/studio/ui/studio_desilence_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

// Translates into whatever language is loaded at the time, so the result is English only after the
// fixture's SetUp has run.
QString silenceEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

TEST(SilenceTimelineTest, EachSilenceStandsAtItsPlaceAtLeastOnePixelWide) {
  struct Case {
    QList<MsRange> silences;
    qint64 durationMs;
    int width;
    QList<std::pair<int, int>> boxes;
  };
  // Each box is a first pixel and a width, with pixel = ms * width / duration. For 2500 to 5000 ms
  // of 10000 on 400 pixels that gives 100 to 200, so {100, 100}. The result is sorted by position
  // even when the input isn't. With a duration of 0 the silence lies far past the end and is held
  // to the last pixel, 99. A width of 0 gives no boxes at all.
  const Case cases[] = {
      {{{2500, 5000}}, 10000, 400, {{100, 100}}},
      {{{1000, 1005}}, 3600000, 400, {{0, 1}}},                    // 5 ms of an hour: one pixel
      {{{0, 10000}}, 10000, 400, {{0, 400}}},
      {{{6000, 7000}, {1000, 2000}}, 10000, 100, {{10, 10}, {60, 10}}},  // out of order
      {{{1000, 2000}, {2000, 2500}}, 10000, 100, {{10, 15}}},            // touching runs join
      {{{9999, 10000}}, 10000, 100, {{99, 1}}},
      {{{1000, 2000}}, 0, 100, {{100 - 1, 1}}},                            // no duration: D is 1
      {{{1000, 2000}}, 10000, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(silenceBoxes(c.silences, c.durationMs, c.width), c.boxes) << c.durationMs;
}

TEST(SilenceTimelineTest, AHundredThousandSilencesDrawAsNoMoreRunsThanPixels) {
  QList<MsRange> many;
  many.reserve(100000);
  // Each 100 ms holds 40 ms of silence. Spread over 400 pixels, one pixel covers 25000 ms, or 250
  // silences, so runs have to merge for the count to stay within the width.
  for (qint64 i = 0; i < 100000; ++i) many.append({i * 100, i * 100 + 40});
  const auto boxes = silenceBoxes(many, 100000 * 100, 400);
  EXPECT_LE(boxes.size(), 400);
  EXPECT_EQ(boxes.first().first, 0);
  // The last silence ends at 9999940 ms, about pixel 399.998, so its end has to round up to reach
  // the right edge.
  EXPECT_EQ(boxes.last().first + boxes.last().second, 400);
}

class DesilencePanelTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no text is compared in the wrong
  // language.
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

TEST_F(DesilencePanelTest, ItsStatesFollowTheScan) {
  DesilencePanel panel;
  panel.resize(600, 400);
  panel.show();
  // The panel has to be on screen first, because isVisible() is false for every child of a window
  // that isn't shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QSignalSpy scans(&panel, &DesilencePanel::scanRequested);
  QSignalSpy levels(&panel, &DesilencePanel::levelChosen);

  // Before a scan: the scan button, and processing scans by itself.
  panel.set({SilenceLevel::balanced, false, std::nullopt, 10000});
  // std::nullopt means no scan result yet. An empty list, used further down, means a scan that
  // found nothing, and the two must show different widgets.
  EXPECT_TRUE(panel.scanButton()->isVisible());
  EXPECT_FALSE(panel.previewBlock()->isVisible());
  EXPECT_TRUE(panel.processButton()->pressable());
  EXPECT_EQ(panel.processButton()->shownText(), silenceEn("studio.desilence.action"));
  QTest::mouseClick(panel.scanButton(), Qt::LeftButton);
  EXPECT_EQ(scans.count(), 1);

  // Scanning: the button waits, the process button is busy.
  panel.set({SilenceLevel::balanced, true, std::nullopt, 10000});
  EXPECT_EQ(panel.scanButton()->text(), silenceEn("studio.desilence.scanning"));
  EXPECT_FALSE(panel.scanButton()->isEnabled());
  EXPECT_TRUE(panel.processButton()->busy());
  // A click on a disabled button emits nothing, so the count stays at 1 and a running scan can't
  // be requested twice.
  QTest::mouseClick(panel.scanButton(), Qt::LeftButton);
  EXPECT_EQ(scans.count(), 1);

  // Nothing found: the note, a bar all kept, processing refused, a rescan offered.
  panel.set({SilenceLevel::balanced, false, QList<MsRange>{}, 10000});
  EXPECT_FALSE(panel.scanButton()->isVisible());
  EXPECT_TRUE(panel.previewBlock()->isVisible());
  EXPECT_EQ(panel.summaryText(), silenceEn("studio.desilence.noSilence"));
  EXPECT_TRUE(panel.timeline()->boxes().isEmpty());
  EXPECT_FALSE(panel.processButton()->pressable());
  EXPECT_TRUE(panel.rescanButton()->isEnabled());

  // Two silences: their count and total before the margins, and the bar.
  panel.set({SilenceLevel::aggressive, false, QList<MsRange>{{2500, 5000}, {7000, 7500}}, 10000});
  // The lengths are 2500 and 500 ms, together 3000 ms, which is shown as 0:03.
  EXPECT_EQ(panel.summaryText(), l10n::plural(QStringLiteral("studio.desilence.cutSummary"), 2,
                                              {{QStringLiteral("count"), QStringLiteral("2")}, {QStringLiteral("duration"), QStringLiteral("0:03")}}));
  EXPECT_TRUE(panel.summaryText().startsWith(QStringLiteral("2 silences"))) << panel.summaryText().toStdString();
  EXPECT_EQ(panel.timeline()->boxes().size(), 2);
  EXPECT_TRUE(panel.processButton()->pressable());
  QTest::mouseClick(panel.rescanButton(), Qt::LeftButton);
  // Rescanning raises the same scanRequested signal as the first scan button, so the count goes
  // from 1 to 2.
  EXPECT_EQ(scans.count(), 2);
  // The level went from balanced to aggressive through set() alone. Only a choice made by the user
  // may emit levelChosen, so nothing is counted here.
  EXPECT_EQ(levels.count(), 0);
}

TEST_F(DesilencePanelTest, Screenshots) {
  const QList<MsRange> found{{1200, 3400}, {5200, 5260}, {8000, 9100}};
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        // The theme and the language are put in place before the panel is built, so that it is
        // created in the look it is pictured in.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const bool scanned : {false, true}) {
          DesilencePanel panel;
          panel.setLook(StudioLook::current(brand));
          // The explicit optional gives both branches of the conditional a common type, since a
          // plain list and std::nullopt have none.
          panel.set({SilenceLevel::balanced, false, scanned ? std::optional<QList<MsRange>>(found) : std::nullopt, 10000});
          // The height is asked for after set(), because the scanned and unscanned states show
          // different widgets.
          panel.resize(620, panel.sizeHint().height());
          panel.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
          const QString name = QStringLiteral("studio_desilence_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(),
                                        scanned ? QStringLiteral("scanned") : QStringLiteral("before"));
          EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  // Switches the picture language back from right-to-left, as it outlives this test.
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
