// The home screen's dialogs through a live language switch (English, Arabic, German): every text
// and direction they show afterwards is what the same dialog opened fresh in that language shows.

#include "features/home/ui/batch_download_options_dialog.h"
#include "features/home/ui/missing_save_folder_dialog.h"

#include "core/l10n/language_setup.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "support/language_switch_check.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::home {
namespace {

class HomeDialogsLanguageSwitchTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  HomeDialogsLanguageSwitchTest() {
    l10n::activateLanguage(QStringLiteral("en"));
    host.resize(1200, 900);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    settingsState.downloadPath = temp.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(settingsState.downloadPath);
  }
  ~HomeDialogsLanguageSwitchTest() override { l10n::activateLanguage(QStringLiteral("en")); }

  QWidget host;
};

TEST_F(HomeDialogsLanguageSwitchTest, EveryDialogShowsTheNewLanguageAsAFreshOneDoes) {
  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } dialogs[] = {
      {"batch options", [&] { return new BatchDownloadOptionsDialog(*controller, &host); }},
      {"missing save folder", [&] { return new MissingSaveFolderDialog(temp.filePath(QStringLiteral("gone")), &host); }},
  };
  for (const auto& dialog : dialogs) {
    EXPECT_EQ(app::testing::liveSwitchDifferences(dialog.open).join(QLatin1Char('\n')).toStdString(), "") << dialog.name;
  }
}

}  // namespace
}  // namespace app::home
