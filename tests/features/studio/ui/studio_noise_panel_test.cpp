/*
 * Checks a NoisePanel from three sides: what set() makes visible and pressable, which signals its
 * controls send, and how it is laid out and painted. The first two tests feed one panel a series
 * of values; the later ones build a new panel for each direction, and for the screenshots also for
 * each theme, brand and download state. Layout direction, theme and picture language belong to the
 * whole application, so the tests that change them set them before building the panel and put them
 * back at the end.
 */
#include "features/studio/ui/studio_noise_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

QString noiseEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

class NoisePanelTest : public ::testing::Test {
 protected:
  // Both the panel's texts and the expected ones come from the loaded language, so it is loaded
  // before each test.
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

TEST_F(NoisePanelTest, TheEngineCardAndHintFollowTheMethodAndTheEngine) {
  NoisePanel panel;
  panel.resize(640, 600);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  struct Case {
    NoiseMethod method;
    bool engineReady;
    bool card;
    bool hint;
    bool pressable;
  };
  // Only max depends on the engine: without it the card appears and the button is blocked. The
  // hint belongs to max whether the engine is there or not. Voice is listed with and without the
  // engine to show that it makes no difference there.
  const Case cases[] = {{NoiseMethod::max, true, false, true, true},
                        {NoiseMethod::max, false, true, true, false},
                        {NoiseMethod::balanced, false, false, false, true},
                        {NoiseMethod::voice, false, false, false, true},
                        {NoiseMethod::voice, true, false, false, true}};
  for (const Case& c : cases) {
    // The last digit of the trace is engineReady, and the digits before it are the number of the
    // method.
    SCOPED_TRACE(static_cast<int>(c.method) * 10 + c.engineReady);
    // In order: method, strength, engine ready, download running, download progress from 0 to 1,
    // and voice model present.
    panel.set({c.method, NoiseStrength::medium, c.engineReady, false, 0.0, true});
    EXPECT_EQ(panel.engineCard()->isVisible(), c.card);
    EXPECT_EQ(panel.maxHint()->isVisible(), c.hint);
    EXPECT_EQ(panel.processButton()->pressable(), c.pressable);
    EXPECT_EQ(panel.processButton()->shownText(), noiseEn("studio.denoise.action"));
  }
  // The voice caption has a placeholder for the strength, which is filled with the translated
  // strength name and not with a fixed word.
  EXPECT_EQ(noiseMethodCaption(NoiseMethod::voice, NoiseStrength::medium),
            l10n::translate(QStringLiteral("studio.denoise.captionVoice"),
                            {{QStringLiteral("strength"), noiseEn("studio.strength.medium")}}));

  // The download: its button starts it; while it runs the bar stands in for the button.
  QSignalSpy downloads(&panel, &NoisePanel::downloadRequested);
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, false, 0.0, true});
  QTest::mouseClick(panel.engineCard()->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(downloads.count(), 1);
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, true, 0.0, true});
  EXPECT_FALSE(panel.engineCard()->downloadButton()->isVisible());
  EXPECT_TRUE(panel.engineCard()->progressBar()->isVisible());
  // A progress bar whose minimum and maximum are both 0 shows a busy animation. That is the state
  // of a download that runs but has no progress to report yet.
  EXPECT_EQ(panel.engineCard()->progressBar()->maximum(), 0);
  EXPECT_EQ(panel.engineCard()->progressText(), noiseEn("studio.maxEngine.downloading"));
  // 0.424 is 42.4 percent and must be shown as 42. From here on the bar needs a real range, so its
  // maximum has to leave 0 again.
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, true, 0.424, true});
  EXPECT_EQ(panel.engineCard()->progressText(),
            l10n::translate(QStringLiteral("studio.maxEngine.downloadingPercent"), {{QStringLiteral("percent"), QStringLiteral("42")}}));
  EXPECT_GT(panel.engineCard()->progressBar()->maximum(), 0);
  // A finished download: no card, and processing can start.
  panel.set({NoiseMethod::max, NoiseStrength::medium, true, false, 1.0, true});
  EXPECT_FALSE(panel.engineCard()->isVisible());
  EXPECT_TRUE(panel.processButton()->pressable());
}

TEST_F(NoisePanelTest, ChoicesReportAndVoiceWithoutAModelSaysItRunsAsBalanced) {
  NoisePanel panel;
  panel.resize(640, 600);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QSignalSpy methods(&panel, &NoisePanel::methodChosen);
  QSignalSpy strengths(&panel, &NoisePanel::strengthChosen);
  QSignalSpy processes(&panel, &NoisePanel::processRequested);
  // Calls tapped on the control directly, with the choice as an int, so the test does not depend
  // on where the segments lie. The panel has to turn that int back into the enum its own signal
  // carries.
  panel.methodRow()->control()->tapped(static_cast<int>(NoiseMethod::voice));
  panel.strengthRow()->control()->tapped(static_cast<int>(NoiseStrength::strong));
  ASSERT_EQ(methods.count(), 1);
  EXPECT_EQ(methods.first().first().value<NoiseMethod>(), NoiseMethod::voice);
  ASSERT_EQ(strengths.count(), 1);
  EXPECT_EQ(strengths.first().first().value<NoiseStrength>(), NoiseStrength::strong);

  // The note needs both the voice method and a missing model. The next two calls change one
  // condition each: first the model is present, then the method is balanced with the model still
  // missing.
  panel.set({NoiseMethod::voice, NoiseStrength::strong, false, false, 0.0, false});
  EXPECT_TRUE(panel.voiceNote()->isVisible());
  EXPECT_EQ(panel.voiceNote()->text(), noiseEn("studio.denoise.voiceNoModel"));
  panel.set({NoiseMethod::voice, NoiseStrength::strong, false, false, 0.0, true});
  EXPECT_FALSE(panel.voiceNote()->isVisible());
  panel.set({NoiseMethod::balanced, NoiseStrength::strong, false, false, 0.0, false});
  EXPECT_FALSE(panel.voiceNote()->isVisible());
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 1);
  // Max without an engine: the press goes nowhere.
  panel.set({NoiseMethod::max, NoiseStrength::strong, false, false, 0.0, true});
  // The count stays at the 1 from the balanced press above, so this click added nothing.
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 1);
}

// A row without a caption is as tall as its control: laid out as the studio's column lays out
// its panels (a stretch under them), the hint under the strength row follows it at the panel's
// spacing, in both directions, and the engine card shows its icons.
TEST_F(NoisePanelTest, TheStrengthRowLeavesNoGapAndTheEngineCardHasItsIcons) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* panel = new NoisePanel(&column);
    layout->addWidget(panel);
    layout->addStretch(1);
    // The look is handed over before the window is shown, so the icons checked below are already
    // made for it.
    panel->setLook(StudioLook::current(core::Brand::tarnu));
    panel->set({NoiseMethod::max, NoiseStrength::medium, false, false, 0.0, true});
    column.resize(640, 900);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    // Delivers the waiting layout requests of all widgets now; otherwise the geometry read below
    // could be from before the last layout pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ConfigRow* row = panel->strengthRow();
    // The column is far taller than the panel needs, so a row that took spare height would show up
    // here. Two pixels of slack are allowed.
    EXPECT_LE(row->height(), row->control()->sizeHint().height() + 2) << row->height() << " min " << row->minimumHeight();
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the extra 1. A row at
    // 100 with height 40 has bottom 139; with a spacing of 8 the hint starts at 148, and 148 - 139
    // - 1 is 8.
    EXPECT_EQ(panel->maxHint()->geometry().top() - row->geometry().bottom() - 1, panel->layout()->spacing());
    const QLabel* sparkle = panel->findChild<QLabel*>(QStringLiteral("studio_max_engine_sparkle"));
    ASSERT_NE(sparkle, nullptr);
    EXPECT_TRUE(sparkle->isVisible());
    EXPECT_FALSE(sparkle->pixmap().isNull());
  }
  // The last round leaves the application right to left, which would carry over into later tests.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The process button's play arrow points the way the text reads: its flat side faces the outer
// edge, and its tip the label, in both directions.
TEST_F(NoisePanelTest, TheProcessArrowPointsTowardsItsLabelInBothDirections) {
  // The test finds the arrow by its brightness, so the theme is fixed first and does not depend on
  // which test ran before.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    NoisePanel panel;
    panel.setLook(StudioLook::current(core::Brand::tarnu));
    panel.set({NoiseMethod::balanced, NoiseStrength::medium, false, false, 0.0, true});
    panel.resize(620, panel.sizeHint().height());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage picture = panel.processButton()->grab().toImage();
    // The white columns of the arrow and label inside the filled box (away from its ends and its
    // shade); the arrow is the outermost run of them.
    const int middle = (picture.height() - 3) / 2;
    QList<int> counts(picture.width(), 0);
    // Counts the bright pixels of each column over 17 rows around the middle, each comparison
    // adding 0 or 1. The 8 columns left out at each end keep the box's rounded ends from being
    // taken for the arrow.
    for (int x = 8; x < picture.width() - 8; ++x)
      for (int y = middle - 8; y <= middle + 8; ++y) counts[x] += qGray(picture.pixel(x, y)) > 200;
    int outer = -1;
    for (int n = 8; n < picture.width() - 8; ++n) {
      // Walks inwards from the edge where the text starts: from the left, or mirrored from the
      // right. In a picture 600 wide, n = 8 is column 8 or column 591.
      const int x = rtl ? picture.width() - 1 - n : n;
      if (counts[x] > 0) {
        outer = x;
        break;
      }
    }
    // -1 means that no bright column was found; stopping here also keeps it from being used as an
    // index below.
    ASSERT_GE(outer, 0);
    // The flat side is the outermost column: it is tall, a tip would be a dot.
    EXPECT_GE(counts[outer], 6) << "outermost arrow column has " << counts[outer] << " pixels";
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

// Saves 32 pictures: two directions, two themes, four brands, and the engine card with its button
// or its progress bar. The test checks that each one is saved, not what it looks like.
TEST_F(NoisePanelTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const bool downloading : {false, true}) {
          // In a column with a stretch under it, as the studio lays its panels out.
          QWidget column;
          auto* layout = new QVBoxLayout(&column);
          layout->setContentsMargins(0, 0, 0, 0);
          auto* held = new NoisePanel(&column);
          layout->addWidget(held);
          layout->addStretch(1);
          NoisePanel& panel = *held;
          panel.setLook(StudioLook::current(brand));
          // The engine stays missing in both rounds so that the card is shown; the download flag
          // alone swaps its button for the bar, at 42 percent.
          panel.set({NoiseMethod::max, NoiseStrength::medium, false, downloading, downloading ? 0.42 : 0.0, true});
          column.resize(620, 900);
          column.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
          // Each loop variable has its part in the name, so no picture overwrites another. A dark
          // right-to-left one ends in _dark_rtl_engine.png, while left to right adds nothing.
          const QString name = QStringLiteral("studio_noise_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(),
                                        downloading ? QStringLiteral("downloading") : QStringLiteral("engine"));
          // Grabs the panel and not the column, so the empty stretch below it stays out of the
          // picture.
          EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  showStudioPictureLanguage(false);
  // The tests after this one read the light theme's colours.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::studio
