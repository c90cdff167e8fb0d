/*
 * Clears failed or completed downloads from the history after asking how far the clearing should
 * go. The coroutine counts the matching rows, opens a dialog and suspends until an answer arrives,
 * then runs the bulk deletion and reports its result. The view may disappear during either wait,
 * so the services are held by shared pointer and the context is checked again before anything is
 * shown.
 */
#include "features/home/ui/clear_downloads_dialogs.h"

#include "core/process/one_shot.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace app::home {

using download_views::DownloadDeleteDialog;
using l10n::AppLocalizations;

QCoro::Task<void> showClearDownloadsDialog(download_views::DownloadActionContext context, ClearDownloadsKind kind) {
  downloads::DownloadsNotifier* notifier = context.downloads();
  if (!context.mounted() || !notifier) co_return;
  const std::shared_ptr<const download_views::DownloadActionServices> services = context.services;
  const bool failed = kind == ClearDownloadsKind::failed;
  // This reference into the notifier's state is read only before the first co_await; the count is
  // kept by value for use afterwards.
  const QList<downloads::DownloadEntity>& rows = notifier->state().downloads;
  // Failed downloads that wait for a slot are on their way again, so they are not counted.
  const qint64 count = failed ? notifier->state().clearableFailedCount()
                              : std::count_if(rows.begin(), rows.end(), [](const downloads::DownloadEntity& row) {
                                  return row.status == downloads::DownloadStatus::completed;
                                });
  if (count == 0) {
    controls::AppSnackBar::info(context.view, failed ? AppLocalizations::homeNoFailedDownloads()
                                                     : AppLocalizations::homeNoCompletedDownloads());
    co_return;
  }
  auto* dialog = new DownloadDeleteDialog(
      [failed] { return failed ? AppLocalizations::homeClearFailedTitle() : AppLocalizations::homeClearCompletedTitle(); },
      [failed, count] {
        return failed ? AppLocalizations::homeClearFailedMessage(count) : AppLocalizations::homeClearCompletedMessage(count);
      },
      &AppLocalizations::downloadsDeleteRecordOnly, &AppLocalizations::downloadsDeleteFileAndRecord,
      context.view->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->keepButton()->setDefault(true);
  // The dialog deletes itself once closed: the answer travels outside it.
  core::OneShot<DownloadDeleteDialog::Choice> answer;
  // finished carries the user's choice, while destroyed covers a dialog deleted along with its
  // window, which would otherwise leave the coroutine waiting. A normal close raises both in this
  // order, so the real choice is completed first.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [answer, dialog](int) mutable { answer.complete(dialog->choice()); });
  QObject::connect(dialog, &QObject::destroyed,
                   [answer]() mutable { answer.complete(DownloadDeleteDialog::Choice::none); });
  dialog->open();
  dialog->keepButton()->setFocus();
  const DownloadDeleteDialog::Choice choice = co_await answer.wait();
  if (choice == DownloadDeleteDialog::Choice::none) co_return;
  const bool withFiles = choice == DownloadDeleteDialog::Choice::deleteFiles;
  // The raw notifier pointer from the start may be stale after the wait. This shared pointer keeps
  // the notifier alive until the deletion ends.
  const std::shared_ptr<downloads::DownloadsNotifier> held = services ? services->downloads : nullptr;
  if (!held) co_return;
  const std::optional<qint64> removed = failed ? co_await held->bulk().deleteFailedDownloads(withFiles)
                                               : co_await held->bulk().deleteCompletedDownloads(withFiles);
  if (context.mounted()) download_views::showDownloadClearResult(context, withFiles, removed, count);
}

}  // namespace app::home
