/*
 * Drives the noise panel with hand-made states and checks what it shows and which requests it
 * emits. The panel takes its whole state through set() and reports choices and presses as signals,
 * so the tests call one and watch the other with signal spies. Visibility checks need the window
 * on screen first, because a child of a hidden window never counts as visible. The last test saves
 * pictures of the panel under various themes and directions, then restores the application-wide
 * settings it changed.
 */
#include "features/studio/ui/studio_noise_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

// Looks the key up in the language loaded at that moment, which SetUp makes English.
QString noiseEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

class NoisePanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

// Walks through methods with and without the engine, then through a download from button to
// finished, all on one panel, so each set() must also undo what the state before it showed.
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
  // The card needs both the max method and a missing engine, and exactly that pair blocks the
  // button; the hint depends on the method alone. So max without an engine gives card, hint and no
  // press, while voice without one gives neither and can be pressed.
  const Case cases[] = {{NoiseMethod::max, true, false, true, true},
                        {NoiseMethod::max, false, true, true, false},
                        {NoiseMethod::balanced, false, false, false, true},
                        {NoiseMethod::voice, false, false, false, true},
                        {NoiseMethod::voice, true, false, false, true}};
  for (const Case& c : cases) {
    // Packs both inputs into one number for the failure message: a method of enum value 2 with the
    // engine ready shows as 21.
    SCOPED_TRACE(static_cast<int>(c.method) * 10 + c.engineReady);
    // The values are the method, strength, engine ready, download running, download progress and,
    // last, whether the voice model is there.
    panel.set({c.method, NoiseStrength::medium, c.engineReady, false, 0.0, true});
    EXPECT_EQ(panel.engineCard()->isVisible(), c.card);
    EXPECT_EQ(panel.maxHint()->isVisible(), c.hint);
    EXPECT_EQ(panel.processButton()->pressable(), c.pressable);
    // The label stays the same even when the button cannot be pressed.
    EXPECT_EQ(panel.processButton()->shownText(), noiseEn("studio.denoise.action"));
  }
  EXPECT_EQ(noiseMethodCaption(NoiseMethod::voice, NoiseStrength::medium),
            l10n::translate(QStringLiteral("studio.denoise.captionVoice"),
                            {{QStringLiteral("strength"), noiseEn("studio.strength.medium")}}));

  // The download: its button starts it; while it runs the bar stands in for the button.
  QSignalSpy downloads(&panel, &NoisePanel::downloadRequested);
  // The loop ended on the voice method, where the card is hidden, so max without an engine is set
  // again before its button is clicked.
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, false, 0.0, true});
  QTest::mouseClick(panel.engineCard()->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(downloads.count(), 1);
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, true, 0.0, true});
  EXPECT_FALSE(panel.engineCard()->downloadButton()->isVisible());
  EXPECT_TRUE(panel.engineCard()->progressBar()->isVisible());
  // A maximum of 0 is how QProgressBar shows a busy bar: the download runs but has no progress to
  // report yet.
  EXPECT_EQ(panel.engineCard()->progressBar()->maximum(), 0);
  EXPECT_EQ(panel.engineCard()->progressText(), noiseEn("studio.maxEngine.downloading"));
  panel.set({NoiseMethod::max, NoiseStrength::medium, false, true, 0.424, true});
  // 0.424 is 42.4 percent and is shown as the whole number 42.
  EXPECT_EQ(panel.engineCard()->progressText(),
            l10n::translate(QStringLiteral("studio.maxEngine.downloadingPercent"), {{QStringLiteral("percent"), QStringLiteral("42")}}));
  // Known progress gives the bar a real range again and ends the busy look.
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
  // Called directly with the enum value as an int, so the test does not depend on where the
  // segments lie on screen.
  panel.methodRow()->control()->tapped(static_cast<int>(NoiseMethod::voice));
  panel.strengthRow()->control()->tapped(static_cast<int>(NoiseStrength::strong));
  // Stops here if nothing was emitted, since first() on an empty spy has no element to return.
  ASSERT_EQ(methods.count(), 1);
  EXPECT_EQ(methods.first().first().value<NoiseMethod>(), NoiseMethod::voice);
  ASSERT_EQ(strengths.count(), 1);
  EXPECT_EQ(strengths.first().first().value<NoiseStrength>(), NoiseStrength::strong);

  // The note needs two things at once, the voice method and no model. The next two states change
  // one of them each, and either change must hide it.
  panel.set({NoiseMethod::voice, NoiseStrength::strong, false, false, 0.0, false});
  EXPECT_TRUE(panel.voiceNote()->isVisible());
  EXPECT_EQ(panel.voiceNote()->text(), noiseEn("studio.denoise.voiceNoModel"));
  panel.set({NoiseMethod::voice, NoiseStrength::strong, false, false, 0.0, true});
  EXPECT_FALSE(panel.voiceNote()->isVisible());
  panel.set({NoiseMethod::balanced, NoiseStrength::strong, false, false, 0.0, false});
  EXPECT_FALSE(panel.voiceNote()->isVisible());
  // The state is still balanced without engine or model, which allows processing, so this press
  // counts.
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 1);
  // Max without an engine: the press goes nowhere.
  panel.set({NoiseMethod::max, NoiseStrength::strong, false, false, 0.0, true});
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 1);
}

// Four brands, two themes, two directions and two download states give 32 pictures. The test
// checks only that each window appears and its file is saved; how they look is left to a person.
TEST_F(NoisePanelTest, Screenshots) {
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction are set before the panel is built, so each picture comes
        // from a new panel that starts out with them.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        for (const bool downloading : {false, true}) {
          NoisePanel panel;
          panel.setLook(StudioLook::current(brand));
          panel.set({NoiseMethod::max, NoiseStrength::medium, false, downloading, downloading ? 0.42 : 0.0, true});
          // The height is asked for after set(), because the state decides which parts are shown
          // and so how tall the panel wants to be.
          panel.resize(620, panel.sizeHint().height());
          panel.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
          // The third placeholder is empty for left to right, so names end in "_light_engine.png"
          // or, for the opposite of all three, "_dark_rtl_downloading.png".
          const QString name = QStringLiteral("studio_noise_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(),
                                        downloading ? QStringLiteral("downloading") : QStringLiteral("engine"));
          EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  // Direction, language and theme belong to the application, not to the panel, and would carry
  // over into later tests in the same process.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  // The tests after this one read the light theme's colours.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::studio
