// The home screen's dialogs through a live language switch (English, Arabic, German): every text
// and direction they show afterwards is what the same dialog opened fresh in that language shows.

#include "features/home/ui/advanced_download_defaults_dialog.h"
#include "features/home/ui/batch_download_options_dialog.h"
#include "features/home/ui/duplicate_link_dialog.h"
#include "features/home/ui/language_search_dialog.h"
#include "features/home/ui/missing_save_folder_dialog.h"
#include "features/home/ui/preset_option_pickers.h"

#include "core/l10n/localization_layer.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "l10n/app_localizations.h"
#include "support/language_switch_check.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

#include <list>

#include <gtest/gtest.h>

namespace app::home {
namespace {

// Switches the language under open dialogs and compares them with newly built ones in the same
// language. The fixture supplies a shown host window, services and a download folder; the test's
// table pairs a name with a function that builds a dialog. The check receives that function rather
// than a dialog, so each call has to build a new one in the language active at that moment. The
// active language belongs to the process, so English is set before and after.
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

  // Parent of every dialog in the table; as a member of the fixture it outlives the test body that
  // builds them.
  QWidget host;
};

TEST_F(HomeDialogsLanguageSwitchTest, EveryDialogShowsTheNewLanguageAsAFreshOneDoes) {
  using l10n::AppLocalizations;
  AdvancedDefaultsServices advanced;
  advanced.controller = controller.get();
  advanced.preferences = store;
  // A callback rather than a copy, so each call reads the fixture's settings as they are then.
  advanced.settings = [this] { return settingsState; };
  advanced.folderChooser = chooser;
  advanced.desktopFolder = [this] { return std::optional<QString>(temp.filePath(QStringLiteral("Desktop"))); };
  // Each dialog keeps its catalogue for as long as it lives, as the advanced dialog does.
  std::list<LanguageCatalogue> catalogues;
  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } dialogs[] = {
      {"batch options", [&] { return new BatchDownloadOptionsDialog(*controller, &host); }},
      {"missing save folder", [&] { return new MissingSaveFolderDialog(temp.filePath(QStringLiteral("gone")), &host); }},
      {"duplicate link, downloaded", [&] { return new DuplicateLinkDialog(QStringLiteral("clip"), false, &host); }},
      {"duplicate link, in the list", [&] { return new DuplicateLinkDialog(QStringLiteral("clip"), true, &host); }},
      {"advanced defaults",
       [&] {
         auto* dialog = new B1AdvancedDownloadDefaultsDialog(*controller, advanced, true, &host);
         dialog->resize(1000, 760);
         return dialog;
       }},
      {"format picker",
       [&] {
         // The title goes in as a function, not as finished text, which would stay in the language
         // it was made in.
         return new PresetOptionPickerDialog(&AppLocalizations::homePresetFormat, presetFormatOptions(false),
                                             PresetOptionValue(QStringLiteral("mp4")), PresetOptionPickerStyle::compact,
                                             &host);
       }},
      {"quality picker",
       [&] {
         return new PresetOptionPickerDialog(&AppLocalizations::homePresetQuality, presetVideoQualityOptions(),
                                             PresetOptionValue(qint64{1080}), PresetOptionPickerStyle::qualityTheater,
                                             &host);
       }},
      {"language search",
       [&] {
         // A std::list keeps its elements in place as it grows, so the reference given to one
         // dialog stays valid when later calls add catalogues. A vector could move them.
         LanguageCatalogue& catalogue = catalogues.emplace_back();
         // Filled for the language active at this call, so a dialog built after the switch starts
         // with that language's names.
         catalogue.ensureFor(l10n::LocalizationLayer::instance().languageCode());
         return new LanguageSearchDialog(
             [] { return l10n::translate(QStringLiteral("home.advancedDefaults.preferredAudioTrack")); }, catalogue,
             QStringLiteral("fr"), [] { return l10n::translate(QStringLiteral("home.advancedDefaults.useDefault")); },
             &host);
       }},
  };
  for (const auto& dialog : dialogs) {
    // Joining the differences and comparing them with an empty string prints each one on its own
    // line, and a non-fatal check lets the remaining dialogs run.
    EXPECT_EQ(app::testing::liveSwitchDifferences(dialog.open).join(QLatin1Char('\n')).toStdString(), "") << dialog.name;
  }
}

}  // namespace
}  // namespace app::home
