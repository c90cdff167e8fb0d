// The download dialogs through a live language switch (English, Arabic, German): every text and
// direction they show afterwards is what the same dialog opened fresh in that language shows.

#include "features/downloads/dialogs/batch_url_import_dialog.h"
#include "features/downloads/dialogs/dialogs_fixture.h"
#include "features/downloads/dialogs/note_editor_dialog.h"
#include "features/downloads/dialogs/schedule_picker_dialog.h"
#include "features/downloads/list/download_deletion.h"
#include "features/downloads/list/toolbar/batch_operations_bar.h"
#include "features/downloads/ui/sorting_rules_screen.h"
#include "support/language_switch_check.h"

#include <QtCore/QTimeZone>

namespace app::downloads {
namespace {

class DialogsLanguageSwitchTest : public testing::DialogTest {};

TEST_F(DialogsLanguageSwitchTest, EveryDialogShowsTheNewLanguageAsAFreshOneDoes) {
  const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
  const QDateTime now(QDate(2026, 6, 1), QTime(10, 57), berlin);
  const ScheduleClock clock{[now] { return now; }, berlin};
  settings::SettingsNotifier& settings = openSettings();
  QPointer<settings::SettingsNotifier> settingsPointer(&settings);
  SortingRule rule;
  rule.id = QStringLiteral("r1");
  rule.name = QStringLiteral("Clips");
  rule.destFolder = QStringLiteral("/videos");

  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } dialogs[] = {
      {"note editor", [&] { return new NoteEditorDialog(QStringLiteral("kept note"), &host_); }},
      {"schedule picker", [&] { return new SchedulePickerDialog(clock, &host_); }},
      {"batch import",
       [&] {
         return new BatchUrlImportDialog(QStringLiteral("https://example.com/a\nnot a link"), {}, settingsPointer,
                                         &host_);
       }},
      {"batch rename", [&] { return new BatchRenameDialog(&host_); }},
      {"new sorting rule", [&] { return new AddEditSortingRuleDialog(std::nullopt, &host_); }},
      {"sorting rule", [&] { return new AddEditSortingRuleDialog(rule, &host_); }},
  };
  for (const auto& dialog : dialogs) {
    EXPECT_EQ(app::testing::liveSwitchDifferences(dialog.open).join(QLatin1Char('\n')).toStdString(), "") << dialog.name;
  }
}

}  // namespace
}  // namespace app::downloads
