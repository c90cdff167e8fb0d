/*
 * Removes downloads from the history, with or without their files, by one of two routes. When
 * there is no file to lose and nothing to stop, the records are staged: their ids are marked
 * pending, an undo toast appears, and a timer does the deletion later. Otherwise a modal dialog
 * asks first and the deletion follows the answer. Both routes work through the downloads notifier,
 * then pass the accepted ids to a callback and run a refresh hook. Views, providers and dialogs
 * can vanish during any wait, so they are held by guarded pointers and checked again afterwards.
 */
#include "features/download_views/public/list/download_deletion.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace app::download_views {

namespace {

using l10n::AppLocalizations;

using RefreshHook = std::function<QCoro::Task<void>()>;

// Calls the factory in the services now and returns the hook it makes, to be run once the deletion
// is over. Without services or a factory the hook is empty, so callers test it before use.
RefreshHook ddlRefreshHook(const DownloadActionContext& context) {
  if (!context.services || !context.services->lists.historyDeletionRefresh) return {};
  return context.services->lists.historyDeletionRefresh();
}

// Prefers the notifier's own error text. If that is absent or empty, the message is the
// partial-failure one with 0 done and 1 failed, which fits a single download only.
QString ddlFailureMessage(const std::shared_ptr<downloads::DownloadsNotifier>& notifier) {
  if (notifier && notifier->state().error && !notifier->state().error->isEmpty()) return *notifier->state().error;
  return AppLocalizations::batchOpsPartialFailure(0, 1);
}

// Builds a new set and hands it over whole through set(). The provider may be gone after a wait,
// hence the guarded pointer. With selection {1, 2, 3} and ids {2, 3}, {1} stays selected.
void ddlRemoveFromSelection(const QPointer<downloads::BatchSelectionProvider>& selection, const QSet<qint64>& ids) {
  if (!selection || ids.isEmpty()) return;
  QSet<qint64> next = selection->value();
  next.subtract(ids);
  selection->set(std::move(next));
}

// Takes out only the given ids, so other stagings that are still waiting keep theirs.
void ddlReleasePending(const QPointer<PendingDownloadDeletionIdsProvider>& pending, const QSet<qint64>& ids) {
  if (!pending) return;
  QSet<qint64> next = pending->value();
  next.subtract(ids);
  pending->set(std::move(next));
}

// The application's own exceptions have a message meant for users; others fall back to what(),
// read as UTF-8.
QString ddlReadable(const std::exception& error) {
  if (const auto* own = dynamic_cast<const core::Exception*>(&error)) return core::readableMessage(*own);
  return QString::fromUtf8(error.what());
}

// The given downloads that run now (by the live state, the list's copies may be behind): they
// cannot be deleted until they are stopped.
QList<qint64> ddlRunningIds(const std::shared_ptr<downloads::DownloadsNotifier>& notifier, const QList<downloads::DownloadEntity>& downloads) {
  QList<qint64> out;
  if (!notifier) return out;
  // The passed records serve only to give the ids; status is read from the notifier's rows below.
  QSet<qint64> wanted;
  for (const downloads::DownloadEntity& d : downloads) wanted.insert(d.id);
  for (const downloads::DownloadEntity& row : notifier->state().downloads) {
    // A row counts as running when it refuses deletion but accepts a cancel. One that refuses both
    // is left out, so it is not stopped and the bulk deletion decides about it. An id that the
    // notifier no longer lists is also left out.
    if (wanted.contains(row.id) && !row.canDelete() && row.canCancel()) out.append(row.id);
  }
  return out;
}

// A modal choice over the view's window; none when dismissed or the view is gone.
QCoro::Task<DownloadDeleteDialog::Choice> ddlAsk(QPointer<QWidget> view, l10n::LiveText title, l10n::LiveText message,
                                                  l10n::LiveText keepLabel, l10n::LiveText deleteLabel) {
  if (!view) co_return DownloadDeleteDialog::Choice::none;
  // The window owns the dialog and may destroy it during the wait below. The guarded pointer then
  // reads null, which is treated as a dismissal.
  QPointer<DownloadDeleteDialog> dialog = new DownloadDeleteDialog(title, message, keepLabel, deleteLabel, view->window());
  // open() returns at once, so the answer has to be awaited through the finished signal.
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return DownloadDeleteDialog::Choice::none;
  const DownloadDeleteDialog::Choice choice = dialog->choice();
  // The choice is read before this. Deletion is left to the event loop because the coroutine may
  // be resuming from inside the dialog's own signal.
  dialog->deleteLater();
  co_return choice;
}

// Deletes one download by one of two commands, depending on whether the caller wants the accepted
// ids. The notifier must not be null. Parameters are taken by value because they have to outlive
// the caller across the waits.
QCoro::Task<void> ddlDeleteAndRefresh(DownloadActionContext context, std::shared_ptr<downloads::DownloadsNotifier> notifier,
                                      RefreshHook refresh, downloads::DownloadEntity download, bool deleteFile,
                                      DeletionAccepted onAccepted) {
  try {
    if (!onAccepted) {
      // Without a callback a plain yes or no is enough, and a refusal is shown as an error.
      const bool deleted = co_await notifier->commands().deleteDownload(download.id, deleteFile);
      if (!deleted && context.mounted()) controls::AppSnackBar::error(context.view, ddlFailureMessage(notifier));
    } else {
      // The bulk command is used even for a single id because it returns the set the callback
      // needs. The callback is awaited with an empty set too, so it also learns of a refusal.
      const QSet<qint64> accepted = co_await notifier->bulk().bulkDeleteAcceptedIds({download.id}, deleteFile);
      co_await onAccepted(accepted);
      if (accepted.isEmpty() && context.mounted())
        controls::AppSnackBar::warning(context.view, ddlFailureMessage(notifier));
    }
    // Runs after a refusal as well; only an exception in the steps above skips it.
    if (refresh) co_await refresh();
  } catch (const std::exception& error) {
    if (context.mounted()) controls::AppSnackBar::error(context.view, ddlReadable(error));
  }
}

// The timer's end of one staged deletion.
struct DdlStaged {
  // Every id in the staging. The same set is marked pending, deleted and released, so it must not
  // change after staging.
  QSet<qint64> ids;
  // Set by the toast's undo button and read when the timer fires. Both hold the same shared
  // object, which is how the button reaches the timer.
  bool undone = false;
  std::shared_ptr<downloads::DownloadsNotifier> notifier;
  // This and the selection belong to others and may be gone by the time the timer fires, so they
  // are not kept alive from here.
  QPointer<PendingDownloadDeletionIdsProvider> pending;
  QPointer<downloads::BatchSelectionProvider> selection;
  RefreshHook refresh;
  DeletionAccepted onAccepted;
  std::function<void()> onUndone;
  DownloadActionContext context;
};

// Runs once when the undo window closes. Deletion comes first, then the selection, the warning,
// the callback and the refresh. The ids stay pending until all that is done.
QCoro::Task<void> ddlExpire(std::shared_ptr<DdlStaged> staged) {
  // After an undo nothing is deleted, and neither the callback nor the refresh runs.
  if (staged->undone) {
    ddlReleasePending(staged->pending, staged->ids);
    co_return;
  }
  try {
    QSet<qint64> accepted;
    if (staged->notifier) {
      // Records only: a staged deletion never removes a file.
      accepted = co_await staged->notifier->bulk().bulkDeleteAcceptedIds(
          QList<qint64>(staged->ids.begin(), staged->ids.end()), false);
    }
    // Only accepted ids leave the selection; refused ones stay selected.
    ddlRemoveFromSelection(staged->selection, accepted);
    // With 5 staged and 3 accepted, the message gets 3 done and 2 failed. Without a notifier
    // nothing is accepted, so all of them count as failed.
    if (staged->context.mounted() && accepted.size() != staged->ids.size()) {
      controls::AppSnackBar::warning(
          staged->context.view, AppLocalizations::batchOpsPartialFailure(accepted.size(), staged->ids.size() - accepted.size()));
    }
    if (staged->onAccepted) co_await staged->onAccepted(accepted);
    // Skipped when nothing was accepted, as the history has not changed.
    if (!accepted.isEmpty() && staged->refresh) co_await staged->refresh();
  } catch (const std::exception& error) {
    // Showing the error may itself throw. That is swallowed so that the release of the pending ids
    // below is still reached.
    try {
      if (staged->context.mounted()) controls::AppSnackBar::error(staged->context.view, ddlReadable(error));
    } catch (...) {
    }
  }
  ddlReleasePending(staged->pending, staged->ids);
}

}  // namespace

// Offers cancel, keep the files, or delete them. The answer is left in choice_ for whoever waits
// on the finished signal; cancelling does not touch it.
DownloadDeleteDialog::DownloadDeleteDialog(l10n::LiveText title, l10n::LiveText message, l10n::LiveText keepLabel,
                                           l10n::LiveText deleteLabel, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("download_delete_dialog"));
  setModal(true);
  setMinimumWidth(520);
  setMaximumWidth(640);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  auto* heading = new QLabel(this);
  heading->setObjectName(QStringLiteral("download_delete_title"));
  QFont font = heading->font();
  font.setPixelSize(18);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  // The message can contain a file name, so both labels use plain text: a name with "<b>" in it is
  // shown as written instead of being read as markup.
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  auto* body = new QLabel(this);
  body->setObjectName(QStringLiteral("download_delete_message"));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  column->addWidget(heading);
  column->addWidget(body);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("download_delete_cancel"));
  keep_ = new QPushButton(this);
  keep_->setObjectName(QStringLiteral("download_delete_keep"));
  delete_ = new QPushButton(this);
  delete_->setObjectName(QStringLiteral("download_delete_destructive"));
  const theme::ColorScheme& scheme = theme::AppColors::colorScheme(theme::Appearance::current().brightness, core::BrandConfig::current().brand());
  // name() yields the "#rrggbb" form, so the alpha part of the theme colours is dropped. The
  // colours are read once, when the dialog is built.
  delete_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 8px 18px; "
                                        "border-radius: 8px; } QPushButton:focus { outline: 2px solid %3; }")
                             .arg(QColor::fromRgba(scheme.error).name(), QColor::fromRgba(scheme.onError).name(),
                                  QColor::fromRgba(scheme.onSurface).name()));
  row->addWidget(cancel_);
  row->addWidget(keep_);
  row->addWidget(delete_);
  column->addLayout(row);
  // Cancel is the default button and has the focus, so pressing Enter straight away deletes
  // nothing.
  cancel_->setDefault(true);
  cancel_->setFocus();
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(keep_, &QPushButton::clicked, this, [this] {
    // The choice must be stored before accept(), which emits finished and may wake the waiting
    // coroutine at once.
    choice_ = Choice::keepFiles;
    accept();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    choice_ = Choice::deleteFiles;
    accept();
  });
  // The texts come in as functions rather than strings, so each run of this callback fetches them
  // afresh. Nothing else in the constructor sets a visible text, so a new label must be added here
  // too.
  l10n::retranslateOn(this, [this, heading, body, title = std::move(title), message = std::move(message),
                             keepLabel = std::move(keepLabel), deleteLabel = std::move(deleteLabel)] {
    setWindowTitle(title());
    heading->setText(windowTitle());
    body->setText(message());
    cancel_->setText(AppLocalizations::commonCancel());
    keep_->setText(keepLabel());
    delete_->setText(deleteLabel());
  });
}

// False when no path inside the save folder can be given, when nothing exists there, or when the
// path is a directory. This answer decides between staging and asking.
bool downloadFileExists(const downloads::DownloadEntity& download) {
  const std::optional<QString> path = downloadFileWithinSaveFolder(download);
  if (!path) return false;
  const QFileInfo info(*path);
  return info.exists() && !info.isDir();
}

// Returns at once; the question and the deletion go on in detached tasks. onDeleteStarted tells
// the caller that the deletion is under way, not that it succeeded.
void showDownloadDeleteDialog(DownloadActionContext context, downloads::DownloadEntity download, DeletionAccepted onAccepted,
                              std::function<void()> onDeleteStarted) {
  // With no file to lose there is nothing to ask: the record is staged behind an undo instead.
  if (!downloadFileExists(download)) {
    stageDownloadHistoryDeletion(context, {download}, std::move(onAccepted));
    if (onDeleteStarted) onDeleteStarted();
    return;
  }
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) return;
  // Must be taken before the context is moved into the task below.
  RefreshHook refresh = ddlRefreshHook(context);
  // The lambda captures nothing and gets everything as parameters. Parameters are copied into the
  // coroutine's frame, whereas captures would die with the lambda object when this function
  // returns, while the dialog is still open.
  auto run = [](DownloadActionContext context, std::shared_ptr<downloads::DownloadsNotifier> notifier, RefreshHook refresh,
                downloads::DownloadEntity download, DeletionAccepted onAccepted,
                std::function<void()> onDeleteStarted) -> QCoro::Task<void> {
    const DownloadDeleteDialog::Choice choice =
        co_await ddlAsk(context.view, &AppLocalizations::downloadsDeleteDialogTitle,
                        [name = download.filename] { return AppLocalizations::downloadsDeleteDialogMessage(name); },
                        &AppLocalizations::downloadsDeleteRecordOnly, &AppLocalizations::downloadsDeleteFileAndRecord);
    // A dismissal ends here, so onDeleteStarted is not called.
    if (choice == DownloadDeleteDialog::Choice::none) co_return;
    // Started as a task of its own, so onDeleteStarted below does not wait for the deletion to
    // finish.
    core::runDetached(ddlDeleteAndRefresh(context, notifier, refresh, download,
                                          choice == DownloadDeleteDialog::Choice::deleteFiles, onAccepted),
                      QStringLiteral("[Downloads]"));
    if (onDeleteStarted) onDeleteStarted();
  };
  core::runDetached(run(std::move(context), notifier, std::move(refresh), std::move(download), std::move(onAccepted),
                        std::move(onDeleteStarted)),
                    QStringLiteral("[Downloads]"));
}

// Marks the records as pending and deletes them only when the undo window has passed. An empty
// list or missing services makes this a no-op.
void stageDownloadHistoryDeletion(DownloadActionContext context, QList<downloads::DownloadEntity> downloads,
                                  DeletionAccepted onAccepted, std::function<void()> onUndone) {
  if (downloads.isEmpty() || !context.services) return;
  auto staged = std::make_shared<DdlStaged>();
  // A set, so a download given twice is counted once in the later comparison with the accepted
  // ids.
  for (const downloads::DownloadEntity& d : downloads) staged->ids.insert(d.id);
  staged->notifier = context.services->downloads;
  staged->pending = context.services->lists.pendingDeletions;
  staged->selection = context.services->lists.selection;
  staged->refresh = ddlRefreshHook(context);
  staged->onAccepted = std::move(onAccepted);
  staged->onUndone = std::move(onUndone);
  staged->context = context;
  // Joined with what is already pending, so several stagings can overlap: {4} pending and {7, 9}
  // staged gives {4, 7, 9}.
  if (staged->pending) staged->pending->set(staged->pending->value() | staged->ids);
  // Without a mounted view there is no toast and so no undo, but the timer below starts all the
  // same.
  if (context.mounted()) {
    controls::ToastOptions options;
    // The same length as the timer, so the undo is offered for about as long as the deletion
    // waits.
    options.duration = kStagedDeletionWindow;
    options.action = controls::ToastAction{&AppLocalizations::commonUndo, [staged] {
                                             staged->undone = true;
                                             // Released right away, so the pending marks go
                                             // without waiting for the timer.
                                             ddlReleasePending(staged->pending, staged->ids);
                                             if (staged->onUndone) staged->onUndone();
                                           }};
    controls::AppSnackBar::info(context.view, AppLocalizations::downloadsHistoryRemovalPending(), options);
  }
  // One timer per staging; undo does not stop it, it only releases the ids when it fires.
  QTimer::singleShot(kStagedDeletionWindow, qApp, [staged] {
    // The timer is tied to the application object and not to the view, so closing the view does
    // not stop the deletion.
    core::runDetached(ddlExpire(staged), QStringLiteral("[Downloads]"));
  });
}

// True means the records were staged or the deletion was carried out, even if some were refused.
// False means an empty list, missing services, a dismissed dialog or no notifier.
QCoro::Task<bool> deleteDownloadsWithFileAwareness(DownloadActionContext context, QList<downloads::DownloadEntity> downloads,
                                                   DeletionAccepted onAccepted, std::function<void()> onUndone) {
  if (downloads.isEmpty() || !context.services) co_return false;
  // The hook, the notifier and the selection are fetched before the first wait and used from these
  // locals afterwards.
  RefreshHook refresh = ddlRefreshHook(context);
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services->downloads;
  const QPointer<downloads::BatchSelectionProvider> selection = context.services->lists.selection;
  // Stops at the first file found, as one is enough to require the question.
  const bool anyFile = std::any_of(downloads.begin(), downloads.end(), &downloadFileExists);
  const QList<qint64> running = ddlRunningIds(notifier, downloads);
  // A running download is stopped before it can go, and a stop cannot be undone: that asks
  // first instead of staging the records behind an undo.
  if (!anyFile && running.isEmpty()) {
    stageDownloadHistoryDeletion(context, downloads, std::move(onAccepted), std::move(onUndone));
    co_return true;
  }
  const DownloadDeleteDialog::Choice choice = co_await ddlAsk(
      context.view, [count = downloads.size()] { return AppLocalizations::batchOpsDeleteConfirmTitle(count); },
      [stopping = running.size()] {
        // The extra line appears only if something has to be stopped. With 2 running downloads the
        // body is the usual text, a line break, and the notice for 2.
        const QString body = AppLocalizations::batchOpsDeleteConfirmBody();
        if (stopping == 0) return body;
        return body + QLatin1Char('\n') + AppLocalizations::batchOpsDeleteStopsUnfinished(stopping);
      },
      &AppLocalizations::batchOpsDeleteConfirmKeepFiles, &AppLocalizations::batchOpsDeleteConfirmDeleteFiles);
  if (choice == DownloadDeleteDialog::Choice::none || !notifier) co_return false;
  // One that will not stop is refused by the deletion and counted as failed there.
  for (const qint64 id : running) static_cast<void>(co_await notifier->commands().cancelDownload(id));
  // Covers every given download, including those just cancelled. The cancels are awaited one by
  // one before this, because a running download refuses deletion.
  QList<qint64> ids;
  for (const downloads::DownloadEntity& d : downloads) ids.append(d.id);
  const QSet<qint64> accepted =
      co_await notifier->bulk().bulkDeleteAcceptedIds(ids, choice == DownloadDeleteDialog::Choice::deleteFiles);
  ddlRemoveFromSelection(selection, accepted);
  // For 4 downloads with 3 accepted the warning says 3 done and 1 failed. It takes precedence over
  // the notice about stopped downloads below.
  if (context.mounted() && accepted.size() < downloads.size()) {
    controls::AppSnackBar::warning(context.view, AppLocalizations::batchOpsPartialFailure(
                                                     accepted.size(), downloads.size() - accepted.size()));
  } else if (context.mounted() && !running.isEmpty()) {
    // Shown only when everything was accepted, so the stopped downloads are known to be gone too.
    controls::AppSnackBar::info(context.view, AppLocalizations::batchOpsDeletedStoppedNotice(running.size()));
  }
  if (onAccepted) co_await onAccepted(accepted);
  // The records are already deleted at this point, so a failing refresh is reported but the result
  // is still true.
  if (!accepted.isEmpty() && refresh) {
    try {
      co_await refresh();
    } catch (const std::exception& error) {
      if (context.mounted()) controls::AppSnackBar::error(context.view, ddlReadable(error));
    }
  }
  co_return true;
}

// Asks, then removes the records whose files the notifier lists as missing. With no such records
// it ends silently.
QCoro::Task<void> cleanMissingDownloadsWithFeedback(DownloadActionContext context) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  // A copy, so the number shown in the question and the ids deleted afterwards agree even if the
  // state changes while the dialog is open.
  const QSet<qint64> missing = notifier->state().fileMissingIds;
  if (missing.isEmpty()) co_return;
  RefreshHook refresh = ddlRefreshHook(context);
  if (!context.mounted()) co_return;
  const bool confirmed = co_await controls::AppConfirmDialog::show(
      context.view, &AppLocalizations::downloadsDeleteRecordOnly,
      [count = missing.size()] {
        return AppLocalizations::batchOpsDeleteConfirmTitle(count) + QLatin1Char('\n') +
               AppLocalizations::batchOpsDeleteConfirmKeepFiles();
      },
      &AppLocalizations::downloadsCleanMissing);
  // The view may have closed during the question; then nothing is deleted, even after a yes.
  if (!confirmed || !context.mounted()) co_return;
  int removed = 0;
  try {
    removed = co_await notifier->bulk().deleteOrphanedDownloads(missing);
  } catch (const std::exception&) {
    if (context.mounted()) controls::AppSnackBar::error(context.view, AppLocalizations::errorUnexpected());
    co_return;
  }
  // A failed refresh does not undo the removal. It is logged and remembered so that the final
  // message becomes a warning.
  bool refreshFailed = false;
  // Needed only if some record really went away.
  if (removed > 0 && refresh) {
    try {
      co_await refresh();
    } catch (const std::exception& error) {
      core::appLogger.warning(QStringLiteral("Missing history cleanup refresh failed"), core::LoggedError(error));
      refreshFailed = true;
    }
  }
  if (!context.mounted()) co_return;
  const QString text = AppLocalizations::downloadsCleanMissingDone(removed);
  // The text gives the number removed in both cases; only the tone differs. With 5 missing and 4
  // removed it is a warning, with 5 removed and a good refresh a success.
  if (refreshFailed || removed < missing.size()) {
    controls::AppSnackBar::warning(context.view, text);
  } else {
    controls::AppSnackBar::success(context.view, text);
  }
}

// Reports a clear that has already run. No count means it failed as a whole, a count below the
// expected one means it was partial, and the rest is success. For 10 expected, 7 gives a warning
// with 7 done and 3 failed.
void showDownloadClearResult(const DownloadActionContext& context, bool filesDeleted, std::optional<qint64> count,
                             qint64 expected) {
  if (!context.mounted()) return;
  if (!count) {
    const downloads::DownloadsNotifier* notifier = context.downloads();
    // The notifier's error text is used if there is one; otherwise all expected items are reported
    // as failed.
    const QString text = notifier && notifier->state().error && !notifier->state().error->isEmpty()
                             ? *notifier->state().error
                             : AppLocalizations::batchOpsPartialFailure(0, expected);
    controls::AppSnackBar::error(context.view, text);
    return;
  }
  // A shortfall is a partial failure whether or not files were deleted.
  if (*count < expected) {
    controls::AppSnackBar::warning(context.view, AppLocalizations::batchOpsPartialFailure(*count, expected - *count));
    return;
  }
  // filesDeleted only selects the wording here and has no part in judging the outcome.
  controls::AppSnackBar::success(context.view, filesDeleted ? AppLocalizations::homeDeleted(*count)
                                                            : AppLocalizations::homeCleared(*count));
}

}  // namespace app::download_views
