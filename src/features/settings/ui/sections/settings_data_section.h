#pragma once

// The data block of the advanced page: export the portable settings to a backup file, import one,
// and put every setting back to its default. The page that stacks it calls
// createSettingsDataSection with the rows of dataSectionRows.

#include "features/settings/ui/sections/settings_pages.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::settings {

struct BackupSkippedEntry;
struct SettingsRestoreResult;

// What the import tells the user: the success text alone when nothing was left out; otherwise a
// warning that counts every entry left out and names a refused download folder and file name
// template. `refusedTemplate` is the template the backup held, when it was refused.
struct SettingsImportMessage {
  QString text;
  bool warning = false;
};
SettingsImportMessage settingsImportMessage(const SettingsRestoreResult& result, const QString& refusedTemplate,
                                            Qt::LayoutDirection direction);

// The log line of what an import left out: keys and reasons, never values; past the first
// `kLoggedSkippedKeys` entries only a count.
inline constexpr qsizetype kLoggedSkippedKeys = 50;
QString settingsImportLeftOutReport(const QList<BackupSkippedEntry>& skipped);

class SettingsDataSection final : public QWidget {
  Q_OBJECT

 public:
  // `services.data` must be set.
  SettingsDataSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                      QWidget* parent = nullptr);

  // The three operations; each ends in at most one message, and skips what is left once the
  // block is gone.
  QCoro::Task<void> exportSettings();
  QCoro::Task<void> importSettings();
  QCoro::Task<void> showResetDialog();

  // Files larger than this are no settings backup; they are refused before being read.
  static constexpr qint64 kLargestBackup = 4 * 1024 * 1024;

 private:
  void run(QCoro::Task<void> task);

  SettingsPageServices services_;
};

// The block, or nothing when the page has no data services.
QWidget* createSettingsDataSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                                   QWidget* parent);

}  // namespace app::settings
