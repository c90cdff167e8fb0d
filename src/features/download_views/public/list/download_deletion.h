#pragma once

// Every delete command of the download views. When a download's file is still there the user
// chooses between deleting the file with its record and deleting the record only; when no file is
// left, the records vanish from every list at once (the staged-deletion set) and are deleted, records
// only, after an undo window of 6 s. The file is always the name resolved inside its save folder:
// a name that leaves the folder has no file here, so it is never offered for deletion. Also the
// clean-up of records whose files are missing and the result message of the clear commands.

#include "core/l10n/language_change.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace app::download_views {


inline constexpr std::chrono::milliseconds kStagedDeletionWindow{6000};

// Whether the download's file, inside its save folder, is there now.
bool downloadFileExists(const downloads::DownloadEntity& download);

// Returns at once; the dialog and the deletion run on.
void showDownloadDeleteDialog(DownloadActionContext context, downloads::DownloadEntity download, DeletionAccepted onAccepted = {},
                              std::function<void()> onDeleteStarted = {});
void stageDownloadHistoryDeletion(DownloadActionContext context, QList<downloads::DownloadEntity> downloads,
                                  DeletionAccepted onAccepted = {}, std::function<void()> onUndone = {});
// False when the list was empty or the user cancelled. Downloads that still run are stopped
// before the deletion, after the question (never staged), and the message says how many stopped.
QCoro::Task<bool> deleteDownloadsWithFileAwareness(DownloadActionContext context, QList<downloads::DownloadEntity> downloads,
                                                   DeletionAccepted onAccepted = {}, std::function<void()> onUndone = {});
QCoro::Task<void> cleanMissingDownloadsWithFeedback(DownloadActionContext context);
// `count`: what the clear command returned, none when it failed.
void showDownloadClearResult(const DownloadActionContext& context, bool filesDeleted, std::optional<qint64> count,
                             qint64 expected);

// The choice dialog of a deletion: Cancel, a plain choice and a destructive one.
class DownloadDeleteDialog final : public QDialog {
  Q_OBJECT

 public:
  enum class Choice { none, keepFiles, deleteFiles };

  // The texts are read again at each language change.
  DownloadDeleteDialog(l10n::LiveText title, l10n::LiveText message, l10n::LiveText keepLabel,
                       l10n::LiveText deleteLabel, QWidget* parent = nullptr);
  Choice choice() const { return choice_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* keepButton() const { return keep_; }
  QPushButton* deleteButton() const { return delete_; }

 private:
  Choice choice_ = Choice::none;
  QPushButton* cancel_ = nullptr;
  QPushButton* keep_ = nullptr;
  QPushButton* delete_ = nullptr;
};

}  // namespace app::download_views
