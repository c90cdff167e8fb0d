/*
 * Drives the vocal panel as a shown widget. One test attaches signal spies, flips the bass toggle
 * and presses the process button; the other saves a picture for each mix of text direction, theme
 * and brand. The picture test applies the theme and language before it builds each panel, and
 * calls showStudioPictureLanguage(false) last so that later tests do not start from the
 * right-to-left setting.
 */
#include "features/studio/ui/studio_vocal_panel.h"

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

TEST(VocalPanelTest, TheBassToggleReportsAndTheButtonAlwaysPresses) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  VocalPanel panel;
  panel.resize(600, 300);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  // Both spies are attached before set(true), so the count of one below also proves that setting
  // the state from code reports nothing.
  QSignalSpy bass(&panel, &VocalPanel::keepBassChosen);
  QSignalSpy process(&panel, &VocalPanel::processRequested);
  panel.set(true);
  EXPECT_TRUE(panel.bassRow()->toggle()->isChecked());
  panel.bassRow()->toggle()->click();
  ASSERT_EQ(bass.count(), 1);
  EXPECT_FALSE(bass.first().first().toBool());
  EXPECT_EQ(panel.processButton()->shownText(), l10n::translate(QStringLiteral("studio.vocals.action")));
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(process.count(), 1);
}

TEST(VocalPanelTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        VocalPanel panel;
        panel.setLook(StudioLook::current(brand));
        panel.set(true);
        // The height hint is asked for only after the look and the state are set, so that it can
        // take both into account.
        panel.resize(620, panel.sizeHint().height());
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // %3 follows %2 directly because the right-to-left suffix brings its own underscore:
        // "..._dark_rtl.png" against "..._dark.png".
        const QString name = QStringLiteral("studio_vocals_%1_%2%3.png")
                                 .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      rtl ? QStringLiteral("_rtl") : QString());
        EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
