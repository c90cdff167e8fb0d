// The download dialogs through a live language switch (English, Arabic, German): every text and
// direction they show afterwards is what the same dialog opened fresh in that language shows.

#include "app/setup/support_report.h"
#include "app/startup/native_bridge_failure_screen.h"
#include "core/update/app_update_notifier.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/download_views/dialogs/dialogs_fixture.h"
#include "features/download_views/dialogs/note_editor_dialog.h"
#include "features/download_views/dialogs/schedule_picker_dialog.h"
#include "features/download_views/dialogs/sorting_rules_screen.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "l10n/app_localizations.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/dialogs/update_dialog.h"

#include <QtCore/QTimeZone>
#include <QtWidgets/QDialog>

#include <list>

namespace app::download_views {
namespace {

using l10n::AppLocalizations;

// Adds to the dialog fixture a way to get hold of dialogs that are opened by a coroutine and not
// by a constructor.
class DialogsLanguageSwitchTest : public dialog_testing::DialogTest {
 protected:
  // The dialog `show` opened, found by its name among the windows that were not there before; the
  // task it runs is kept until it ends.
  QWidget* opened(const std::function<QCoro::Task<>()>& show, const QString& name) {
    // Taken before show() runs, because an earlier dialog with the same name may still be up when
    // a second one is opened for the comparison.
    const QWidgetList before = QApplication::topLevelWidgets();
    // A QCoro task starts running at once, up to its first suspension, so the dialog has to be
    // visible when this call returns; the search below does not wait.
    tasks_.push_back(show());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name && widget->isVisible() && !before.contains(widget)) return widget;
    }
    ADD_FAILURE() << name.toStdString() << " did not open";
    // The failure is already recorded; an empty widget instead of null lets the caller go on
    // without a null check.
    return new QWidget;
  }

  // A list does not move its elements as it grows. As a member of the derived class it is
  // destroyed before host_, which the tasks' dialogs use.
  std::list<QCoro::Task<>> tasks_;
};

// Prepares the data the dialogs show, then runs the same comparison over a table of ways to open
// them. Data captured by reference is declared before the table and so outlives it.
TEST_F(DialogsLanguageSwitchTest, EveryDialogShowsTheNewLanguageAsAFreshOneDoes) {
  const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
  // A fixed time, 10:57 on 1 June 2026 in Berlin, so that two schedule pickers opened moments
  // apart cannot differ because a minute has passed.
  const QDateTime now(QDate(2026, 6, 1), QTime(10, 57), berlin);
  const ScheduleClock clock{[now] { return now; }, berlin};
  settings::SettingsNotifier& settings = openSettings();
  // A QPointer turns null if the notifier is deleted; here the notifier lives until TearDown()
  // closes the settings.
  QPointer<settings::SettingsNotifier> settingsPointer(&settings);
  downloads::SortingRule rule;
  rule.id = QStringLiteral("r1");
  rule.name = QStringLiteral("Clips");
  rule.destFolder = QStringLiteral("/videos");
  auto rules = std::make_shared<downloads::SortingRulesNotifier>(
      std::make_shared<downloads::PreferenceSortingRuleRepository>(settings::testing::openStore(tempDir().filePath(QStringLiteral("rules.json")))));
  // The stored rules are loaded before one is added, so the load cannot finish later than the
  // change.
  ASSERT_TRUE(app::testing::awaitTask(rules->loadFuture()));
  ASSERT_TRUE(app::testing::awaitTask(rules->addRule(rule)).isSuccess());
  core::AppUpdateNotifier updates;
  // Set before any dialog opens, so the update dialog has an offer to show.
  updates.setAnswer(core::UpdateCheckResponse{.update_available = true});
  setup::SupportReport report;
  report.appVersion = QStringLiteral("1.0.0");

  // Each entry holds a function and not a widget, because the comparison needs more than one
  // instance: one that lives through the switch and one opened afterwards.
  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } dialogs[] = {
      {"note editor", [&] { return new NoteEditorDialog(QStringLiteral("kept note"), &host_); }},
      {"schedule picker", [&] { return new SchedulePickerDialog(clock, &host_); }},
      {"batch import",
       [&] {
         // Two lines, one a link and one not, so the dialog has both kinds of input to report on.
         return new BatchUrlImportDialog(QStringLiteral("https://example.com/a\nnot a link"), {}, settingsPointer,
                                         &host_);
       }},
      {"batch rename", [&] { return new BatchRenameDialog(&host_); }},
      {"new sorting rule", [&] { return new AddEditSortingRuleDialog(std::nullopt, &host_); }},
      {"sorting rule", [&] { return new AddEditSortingRuleDialog(rule, &host_); }},
      {"sorting rules screen", [&] { return new SortingRulesScreen(rules); }},
      {"sorting rule deletion",
       [&] {
         // The screen is only the way to the confirmation, which is what gets compared; it stays
         // hidden as a child of host_.
         auto* screen = new SortingRulesScreen(rules, &host_);
         screen->hide();
         screen->confirmDelete(rule);
         return screen->openConfirmation();
       }},
      {"delete",
       [&] {
         // Texts are passed as functions, not strings, so they can be asked for again in the new
         // language. The message needs a lambda because it puts the file name into the text.
         return new DownloadDeleteDialog(
             &AppLocalizations::downloadsDeleteDialogTitle,
             [] { return AppLocalizations::downloadsDeleteDialogMessage(QStringLiteral("clip.mp4")); },
             &AppLocalizations::downloadsDeleteRecordOnly, &AppLocalizations::downloadsDeleteFileAndRecord, &host_);
       }},
      {"confirm",
       [&] {
         return opened(
             [&]() -> QCoro::Task<> {
               // The host is a parameter and not a capture: parameters are copied into the
               // coroutine's frame, while captures live in the lambda object, which is gone once
               // this statement ends and the task may still be suspended.
               return [](QWidget* host) -> QCoro::Task<> {
                 (void)co_await controls::AppConfirmDialog::show(host, &AppLocalizations::downloadsDeleteRecordOnly,
                                                                 &AppLocalizations::batchOpsDeleteConfirmKeepFiles,
                                                                 &AppLocalizations::downloadsCleanMissing);
               }(&host_);
             },
             QStringLiteral("app_confirm_dialog"));
       }},
      {"update", [&] { return core::UpdateDialog::showFromProvider({.offers = &updates}, &host_); }},
      {"native core failure",
       [&] {
         // Only the update notifier is set; the other services keep their defaults.
         core::NativeBridgeFailureScreenServices services;
         services.updates = &updates;
         return new core::NativeBridgeFailureScreen(
             std::make_shared<const core::PlainException>(QStringLiteral("native core missing")), services);
       }},
      {"support report",
       [&] {
         return opened([&] { return setup::contactSupportDialog(&host_)(report, &AppLocalizations::firstRunSetupFailed); },
                       QStringLiteral("contact-support-dialog"));
       }},
  };
  for (const auto& dialog : dialogs) {
    // The differences are joined into one string and compared with an empty one, so a failure
    // prints them all, and the loop goes on to the next dialog.
    EXPECT_EQ(app::testing::liveSwitchDifferences(dialog.open).join(QLatin1Char('\n')).toStdString(), "") << dialog.name;
  }
}

}  // namespace
}  // namespace app::download_views
