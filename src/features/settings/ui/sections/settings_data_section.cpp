/*
 * Carries out export, import and reset for the data block of the advanced page. Each action is a
 * coroutine started detached from a row or button; it takes what it needs from the shared data
 * services, waits for a picker, a dialog or storage, and ends with a toast or silently when
 * nothing was chosen. File reading and writing run on worker threads, while widgets are touched
 * only in the coroutines. Since the widget can disappear during any wait, it is reached through a
 * guarded pointer afterwards, and the services are held by shared pointers.
 */
#include "features/settings/ui/sections/settings_data_section.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/settings/backup/settings_backup.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/settings_migrations.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <vector>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// The reset removes this key directly from the store, apart from what SettingsNotifier resets.
constexpr QLatin1String kResetQualityFallbackKey{"quality_fallback_enabled"};
QString importWorkingPresetKey() { return QString::fromLatin1(presetkeys::currentConfig); }

// Names for the log, so they are not translated. The switch has no default branch; the return
// after it answers for a value outside the listed reasons.
QString backupSkipReasonName(BackupSkipReason reason) {
  switch (reason) {
    case BackupSkipReason::notPortable: return QStringLiteral("not portable");
    case BackupSkipReason::wrongType: return QStringLiteral("wrong type");
    case BackupSkipReason::invalidValue: return QStringLiteral("invalid value");
    case BackupSkipReason::downloadFolderUnusable: return QStringLiteral("download folder unusable here");
    case BackupSkipReason::unsafeFilenameTemplate: return QStringLiteral("unsafe file name template");
    case BackupSkipReason::presetFolderOutside: return QStringLiteral("preset folder outside");
    case BackupSkipReason::notSaved: return QStringLiteral("not saved");
  }
  return QStringLiteral("unknown");
}

// A key of outside origin goes into the log without anything that could break its line.
QString loggedBackupKey(const QString& key) {
  // Cut before the loop, so a key of 5000 characters costs 80 checks. A key "a", line break, "b"
  // is logged as "a?b".
  QString shown = key.left(80);
  for (QChar& c : shown) {
    if (!c.isPrint()) c = u'?';
  }
  return shown;
}

// The default value, with ok false, stands for every kind of failure: not opened, too large or not
// decodable. The caller shows the same message for all of them.
struct ReadBackupFile {
  bool ok = false;
  nlohmann::ordered_json settings;
};

// Runs off the UI thread: the size is checked before anything is read.
ReadBackupFile readBackupFileAt(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  if (file.size() > SettingsDataSection::kLargestBackup) return {};
  // Reads one byte more than allowed, because the size reported above can be out of date by now.
  // If the file grew in between, the extra byte takes contents over the limit and the next test
  // refuses it, while memory use stays bounded.
  const QByteArray contents = file.read(SettingsDataSection::kLargestBackup + 1);
  if (contents.size() > SettingsDataSection::kLargestBackup) return {};
  core::Result<nlohmann::ordered_json> decoded = SettingsBackup::decodeBackupFile(contents);
  if (decoded.isFailure()) return {};
  return ReadBackupFile{true, std::move(decoded).dataOrThrow()};
}

// Runs off the UI thread; the file is replaced only once the new content is complete.
QString writeBackupFile(const QString& path, const QByteArray& contents) {
  // QSaveFile writes to a temporary file and replaces the target on commit(). Returning before
  // that discards the temporary file, so an earlier backup at this path survives a full disk or a
  // failed write.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(contents) != contents.size()) return file.errorString();
  if (!file.commit()) return file.errorString();
  // Empty text means success; exportSettings() takes any other text as the reason for the failure.
  return {};
}

// Gives a non-empty text even for a missing error object, which matters because callers read an
// empty failure as success.
QString backupFailureText(const core::ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("unknown"); }

}  // namespace

// Builds a single log line. If the limit were 2, five skipped entries would give "left out 5", two
// named keys with their reasons, and "and 3 more".
QString settingsImportLeftOutReport(const QList<BackupSkippedEntry>& skipped) {
  // A backup can hold thousands of keys nobody reads: the line names the first entries and counts
  // the rest, so the log stays readable and writing it stays quick. Refused values come before
  // keys that are simply not ours, each group in the backup's order.
  std::vector<const BackupSkippedEntry*> order;
  // Pointers are sorted instead of entries, which avoids copying them; they stay valid because the
  // list is not changed during the call.
  order.reserve(static_cast<size_t>(skipped.size()));
  for (const BackupSkippedEntry& entry : skipped) order.push_back(&entry);
  // The stable variant is needed to keep the backup's order inside each group; a plain partition
  // could shuffle it.
  std::stable_partition(order.begin(), order.end(),
                        [](const BackupSkippedEntry* entry) { return entry->reason != BackupSkipReason::notPortable; });
  QStringList lines;
  const qsizetype named = std::min<qsizetype>(skipped.size(), kLoggedSkippedKeys);
  lines.reserve(named);
  for (qsizetype i = 0; i < named; ++i) {
    const BackupSkippedEntry& entry = *order[static_cast<size_t>(i)];
    lines << loggedBackupKey(entry.key) + QStringLiteral(" (") + backupSkipReasonName(entry.reason) + u')';
  }
  QString report = QStringLiteral("[Settings] Import left out ") + QString::number(skipped.size()) +
                   QStringLiteral(": ") + lines.join(QStringLiteral(", "));
  if (skipped.size() > named)
    report += QStringLiteral(", and ") + QString::number(skipped.size() - named) + QStringLiteral(" more");
  return report;
}

// Composes the toast text and says whether it is a warning. With nothing skipped it is the plain
// success text. Otherwise success and count are followed by a sentence for each unusable folder
// and then for each refused template; other reasons appear only in the count.
SettingsImportMessage settingsImportMessage(const SettingsRestoreResult& result, const QString& refusedTemplate,
                                            Qt::LayoutDirection direction) {
  if (result.skipped.isEmpty()) return {AppLocalizations::settingsImportSuccess(), false};
  // The count first: a long folder or template must not push it out of the toast.
  QStringList parts{AppLocalizations::settingsImportSuccess(), AppLocalizations::settingsBackupLeftOut(result.skipped.size())};
  for (const BackupSkippedEntry& entry : result.skipped) {
    if (entry.reason == BackupSkipReason::downloadFolderUnusable) {
      parts << AppLocalizations::settingsBackupFolderLeftOut(settingsPathText(entry.detail, direction));
    }
  }
  for (const BackupSkippedEntry& entry : result.skipped) {
    if (entry.reason == BackupSkipReason::unsafeFilenameTemplate) {
      // At most 200 characters of the template are shown, since it comes from the file and can be
      // of any length.
      parts << AppLocalizations::settingsBackupTemplateLeftOut(settingsPathText(refusedTemplate.left(200), direction));
    }
  }
  return {parts.join(QLatin1Char(' ')), true};
}

SettingsDataSection::SettingsDataSection(const SettingsPageServices& services,
                                         const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("settings_data_section"));
  // Maximum lets the block shrink but not grow beyond its size hint, so spare height on the page
  // does not stretch the card.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsSectionTitle(&AppLocalizations::settingsBackupRestore, this));
  layout->addSpacing(16);

  // Makes a row from its key, taking the title from the declared rows. The list is captured by
  // reference, so this helper must not be kept beyond the constructor.
  const auto rowOf = [&rows](const char* key, controls::AppGlyph icon, QWidget* trailing,
                             std::function<void()> onTap) {
    const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
    SettingsRow::Options options;
    options.icon = icon;
    if (declared) options.title = declared->title;
    options.trailing = trailing;
    options.onTap = std::move(onTap);
    return new SettingsRow(QString::fromLatin1(key), std::move(options));
  };
  const auto chevron = [] {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("settings_row_chevron"));
    label->setText(QStringLiteral("\u203A"));
    return label;
  };
  // The chevron is only a label; for export and import the tap on the row starts the action.
  SettingsRow* exportRow = rowOf(rows::exportSettings, controls::AppGlyph::folder, chevron(), [this] { run(exportSettings()); });
  SettingsRow* importRow =
      rowOf(rows::importSettings, controls::AppGlyph::downloadTray, chevron(), [this] { run(importSettings()); });

  auto* reset = new QPushButton;
  reset->setObjectName(QStringLiteral("settings_reset_button"));
  reset->setFlat(true);
  reset->setCursor(Qt::PointingHandCursor);
  const SettingsLook look = SettingsLook::current(services_.brand);
  reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; font-weight: 600; }"
                                      "QPushButton:focus { outline: 2px solid %2; border-radius: 4px; }")
                           .arg(look.error.name(), look.focus.name()));
  l10n::retranslateOn(reset, [reset] { reset->setText(AppLocalizations::settingsResetDialogConfirm()); });
  connect(reset, &QPushButton::clicked, this, [this] { run(showResetDialog()); });
  // Unlike the two rows above, this one gets no tap handler: the reset starts from its button,
  // which is also the row's focus target.
  SettingsRow::Options resetOptions;
  resetOptions.icon = controls::AppGlyph::history;
  if (const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(rows::resetToDefaults))) {
    resetOptions.title = declared->title;
  }
  resetOptions.trailing = reset;
  resetOptions.focusTarget = reset;
  auto* resetRow = new SettingsRow(QString::fromLatin1(rows::resetToDefaults), std::move(resetOptions));

  layout->addWidget(settingsCard({exportRow, new SettingsRowDivider, importRow, new SettingsRowDivider, resetRow}, std::nullopt, this));
}

// Nobody waits for the task, so each action has to show its own outcome and must expect the widget
// to be gone when it resumes.
void SettingsDataSection::run(QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[Settings]")); }

QCoro::Task<void> SettingsDataSection::exportSettings() {
  const QPointer<SettingsDataSection> self(this);
  const std::shared_ptr<const SettingsDataServices> data = services_.data;
  if (!data || !data->preferences) co_return;
  const QDateTime exportedAt = QDateTime::currentDateTime();
  // The settings are encoded before the picker opens, so the backup holds the values of that
  // moment together with exportedAt, however long the dialog stays open.
  const QByteArray contents = SettingsBackup::encodeBackupFile(SettingsBackup::exportSettings(*data->preferences),
                                                               data->appName, data->version, exportedAt);
  const QString suggested = data->brandWord + QStringLiteral("_settings_backup.json");
  // A missing picker counts as a successful pick of an empty path, which ends the export quietly
  // below.
  core::Result<QString> picked = data->pickSaveFile ? co_await data->pickSaveFile(this, AppLocalizations::settingsExport(), suggested)
                                                    : core::Result<QString>::success(QString());
  QString failure;
  if (picked.isFailure()) {
    failure = backupFailureText(picked.exceptionOrNull());
  } else {
    const QString path = picked.dataOrThrow();
    if (path.isEmpty()) co_return;
    // Path and content are copied for the worker thread, so the write does not depend on the
    // widget. Errors from the picker and from writing end up in the same variable and share the
    // handling below.
    failure = co_await QtConcurrent::run(&writeBackupFile, path, contents);
  }
  if (!failure.isEmpty()) {
    // Logged before self is tested, so the reason is recorded even when the page has been closed.
    core::appLogger.error(QStringLiteral("[Settings] Export failed"), failure);
    if (self) controls::AppSnackBar::error(self, &AppLocalizations::settingsBackupExportError);
    co_return;
  }
  if (self) controls::AppSnackBar::success(self, &AppLocalizations::settingsExportSuccess);
}

// Picks and reads a file, restores it into the store, removes retired keys, has the settings
// reloaded, and then deals with presets and the message. Until the restore starts, closing the
// page cancels the import; the store is not touched before that.
QCoro::Task<void> SettingsDataSection::importSettings() {
  const QPointer<SettingsDataSection> self(this);
  const std::shared_ptr<const SettingsDataServices> data = services_.data;
  const QPointer<SettingsNotifier> settings = services_.settings;
  if (!data || !data->preferences) co_return;
  const core::Result<QString> picked =
      data->pickOpenFile ? co_await data->pickOpenFile(this, AppLocalizations::settingsImport()) : core::Result<QString>::success(QString());
  if (!self) co_return;
  if (picked.isFailure()) {
    controls::AppSnackBar::error(self, &AppLocalizations::settingsImportError);
    co_return;
  }
  const QString path = picked.dataOrThrow();
  if (path.isEmpty()) co_return;
  ReadBackupFile read = co_await QtConcurrent::run(&readBackupFileAt, path);
  if (!self) co_return;
  if (!read.ok) {
    controls::AppSnackBar::error(self, &AppLocalizations::settingsImportError);
    co_return;
  }
  // Both this and the template have to be read now, because the settings are moved into restore()
  // below and must not be used afterwards.
  const bool carriesPresets = read.settings.contains(presetkeys::formatPresets) || read.settings.contains(presetkeys::activePresetId);
  QString refusedTemplate;
  // The type is tested first: get<std::string>() throws for a number or an object, and a backup
  // may hold anything under this key.
  if (const auto found = read.settings.find(keys::filenameTemplate); found != read.settings.end() && found->is_string()) {
    refusedTemplate = QString::fromStdString(found->get<std::string>());
  }
  const std::shared_ptr<preferences::PreferenceStore> store = data->preferences;
  const SettingsRestoreResult restored = co_await SettingsBackup::restore(store, std::move(read.settings));
  if (!restored.skipped.isEmpty()) core::appLogger.warning(settingsImportLeftOutReport(restored.skipped));
  // Follows the restore, so that it also covers keys the backup has just written.
  const core::Result<QStringList> retired = co_await ClearHiddenDownloadFilters::removeRetiredKeys(store);
  // Comes before the test of self: the store has changed, and the settings in memory have to
  // follow it even if this page is closed.
  if (settings) co_await settings->reloadFromDisk();
  if (!self) co_return;
  if (retired.isFailure()) {
    controls::AppSnackBar::error(self, &AppLocalizations::settingsImportError);
    co_return;
  }
  // Applies when the backup carried presets or an active preset id. The working preset entry
  // belongs to the state before the import, so it is removed before the presets are invalidated;
  // otherwise a reload could find it again.
  if (carriesPresets) {
    (void)co_await store->remove(importWorkingPresetKey());
    if (!self) co_return;
    if (data->invalidatePresets) data->invalidatePresets();
  }
  const bool usedTemplate =
      std::any_of(restored.skipped.begin(), restored.skipped.end(),
                  [](const BackupSkippedEntry& entry) { return entry.reason == BackupSkipReason::unsafeFilenameTemplate; });
  // The template text is passed on only if it was refused as unsafe; a template that was restored,
  // or skipped for another reason, is not quoted.
  const SettingsImportMessage message =
      settingsImportMessage(restored, usedTemplate ? refusedTemplate : QString(), self->layoutDirection());
  if (message.warning) controls::AppSnackBar::warning(self, message.text);
  else controls::AppSnackBar::success(self, message.text);
}

// Resets in four steps after a confirmation: settings, hardware decoding, quality fallback,
// playlist suggestions. Each step runs only while failure is empty, so the first problem skips the
// rest. Steps already done are not rolled back.
QCoro::Task<void> SettingsDataSection::showResetDialog() {
  const QPointer<SettingsDataSection> self(this);
  const std::shared_ptr<const SettingsDataServices> data = services_.data;
  const QPointer<SettingsNotifier> settings = services_.settings;
  const QPointer<ExternalSwitch> fallback = services_.media.qualityFallback;
  const bool confirmed = co_await controls::AppConfirmDialog::show(
      this, l10n::LiveText(&AppLocalizations::settingsResetDialogConfirm),
      l10n::LiveText(&AppLocalizations::settingsResetDialogMessage), l10n::LiveText(&AppLocalizations::settingsResetDialogTitle));
  if (!confirmed || !self || !data || !settings) co_return;
  const std::shared_ptr<preferences::PreferenceStore> store = data->preferences;

  QString failure;
  const auto fail = [&failure](QString why) { failure = std::move(why); };
  const core::Result<void> reset = co_await settings->resetToDefaults();
  if (reset.isFailure()) fail(backupFailureText(reset.exceptionOrNull()));
  if (failure.isEmpty()) {
    if (!self) co_return;
    // The reset functions for decoding and suggestions are optional; a missing one is passed over
    // and does not count as a failure.
    if (data->resetHardwareDecoding) {
      const core::Result<void> decoding = co_await data->resetHardwareDecoding();
      if (decoding.isFailure()) fail(backupFailureText(decoding.exceptionOrNull()));
    }
  }
  if (failure.isEmpty()) {
    if (!self) co_return;
    // A missing store counts as a refusal, so the reset is then reported as failed.
    const bool removed = store ? co_await store->remove(kResetQualityFallbackKey) : false;
    if (store) (void)co_await store->reload();
    // The key was removed behind the switch's back, so its signal is emitted here to make
    // listeners such as the controls read the value again. The reload comes first so that they do
    // not read from a store that is out of date.
    if (self && fallback) Q_EMIT fallback->changed();
    if (!removed) fail(QStringLiteral("Storage refused the quality fallback reset"));
  }
  if (failure.isEmpty()) {
    if (!self) co_return;
    if (data->resetPlaylistSuggestions) {
      const core::Result<void> suggestions = co_await data->resetPlaylistSuggestions();
      if (suggestions.isFailure()) fail(backupFailureText(suggestions.exceptionOrNull()));
    }
  }
  if (!failure.isEmpty()) {
    // Reached with the text of the step that failed. The details go to the log, while the user
    // sees a general message.
    core::appLogger.error(QStringLiteral("Failed to reset settings to defaults"), failure);
    if (self) controls::AppSnackBar::error(self, &AppLocalizations::errorUnexpected);
    co_return;
  }
  if (self) controls::AppSnackBar::success(self, &AppLocalizations::settingsResetSuccess);
}

// Builder used by the data block's declaration. Null tells the advanced page to add no block;
// otherwise the new widget belongs to parent.
QWidget* createSettingsDataSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                                   QWidget* parent) {
  if (!services.data) return nullptr;
  return new SettingsDataSection(services, rows, parent);
}

}  // namespace app::settings
