/*
 * Runs the commands a user gives on downloads and reports their outcome in snack bars. The
 * download commands take the notifier from the context's services, await one of its operations,
 * then check that the view is still mounted before showing anything. Failures of a single download
 * prefer the error recorded in the notifier's state over a fixed text, while batch commands
 * compare the requested ids with the accepted ones and show counts. Recovery of a missing file
 * either goes through the retry path or reopens the source page. Clipboard, browser and note
 * editor are reached through callables in the services, which are tested before use.
 */
#include "features/download_views/public/list/download_list_helpers.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QUrl>

#include <algorithm>
#include <exception>

namespace app::download_views {

namespace {

using l10n::AppLocalizations;

// Chooses the colour of the message: refused shows a warning, failed an error.
enum class DlhMessageKind { refused, failed };

// Shows nothing once the view is unmounted, so callers may use it straight after a co_await or in
// a catch block without testing for that themselves.
void dlhShowCommandMessage(const DownloadActionContext& context, const QString& text,
                           DlhMessageKind kind = DlhMessageKind::failed) {
  if (!context.mounted()) return;
  if (kind == DlhMessageKind::refused) {
    controls::AppSnackBar::warning(context.view, text);
  } else {
    controls::AppSnackBar::error(context.view, text);
  }
}

// The notifier's recorded failure, else the fixed text.
QString dlhFailureText(const DownloadActionContext& context, const QString& fallback) {
  const downloads::DownloadsNotifier* notifier = context.downloads();
  // An error that is set but empty counts as no error, so the user never gets a blank message.
  if (notifier && notifier->state().error && !notifier->state().error->isEmpty()) return *notifier->state().error;
  return fallback;
}

// Called after a command was accepted. Acceptance alone doesn't tell whether the download must
// wait, so the current state is asked; if the id isn't in the waiting set, no message appears.
void dlhAnnounceWaitingForSlot(const DownloadActionContext& context, qint64 id) {
  const downloads::DownloadsNotifier* notifier = context.downloads();
  if (!context.mounted() || !notifier) return;
  if (notifier->state().waitingForSlotIds.contains(id))
    controls::AppSnackBar::info(context.view, AppLocalizations::downloadsStartWaitingForSlot());
}

// The partial-batch message: a warning when something went through, else an error.
void dlhShowBatchOutcome(const DownloadActionContext& context, qint64 succeeded, qint64 failed) {
  // With 3 of 5 accepted the callers pass 3 and 2, which gives a warning; with 0 and 5 it is an
  // error.
  if (!context.mounted()) return;
  const QString text = AppLocalizations::batchOpsPartialFailure(succeeded, failed);
  if (succeeded > 0) {
    controls::AppSnackBar::warning(context.view, text);
  } else {
    controls::AppSnackBar::error(context.view, text);
  }
}

// Pauses or resumes whatever qualifies in the current list. The context is taken by value, as in
// the other coroutines here, because a reference could dangle once the caller has gone on while
// this one is suspended.
QCoro::Task<void> dlhControlAll(DownloadActionContext context, bool pause) {
  // The local shared_ptr keeps the notifier alive across the suspension, even if its other owners
  // let go of it.
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  QList<qint64> ids;
  QSet<qint64> seen;
  // Ids are collected before the first co_await, so the later count refers to what was requested,
  // not to a list that may have changed meanwhile.
  for (const downloads::DownloadEntity& d : notifier->state().downloads) {
    // Pausing takes running downloads but leaves out one-shot browser posts; resuming takes every
    // paused entry, without that exception.
    const bool qualifies = pause ? d.status == downloads::DownloadStatus::downloading && !d.isOneShotBrowserPost()
                                 : d.status == downloads::DownloadStatus::paused;
    // Keeps the ids distinct and in list order. The final count relies on this, since ids.size()
    // is the total that accepted ids are subtracted from.
    if (qualifies && !seen.contains(d.id)) {
      seen.insert(d.id);
      ids.append(d.id);
    }
  }
  // Nothing to pause or resume ends silently, without the message that all were paused or resumed.
  if (ids.isEmpty()) co_return;
  QSet<qint64> accepted;
  try {
    accepted = pause ? co_await notifier->bulk().bulkPauseAcceptedIds(ids)
                     : co_await notifier->bulk().bulkResumeAcceptedIds(ids);
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[Downloads] Controlling all downloads failed: ") +
                          QString::fromUtf8(error.what()));
    // An exception leaves no accepted set, so the whole batch is reported as failed. The log entry
    // above is written even when the view is gone.
    dlhShowBatchOutcome(context, 0, ids.size());
    co_return;
  }
  if (!context.mounted()) co_return;
  qint64 succeeded = 0;
  // Counts requested ids found in the accepted set rather than using its size, so an id that
  // wasn't asked for can't raise the total. Requesting 4, 7, 9 with 4 and 9 accepted gives 2
  // succeeded and 1 failed.
  for (qint64 id : ids) succeeded += accepted.contains(id) ? 1 : 0;
  const qint64 failed = ids.size() - succeeded;
  if (failed == 0) {
    controls::AppSnackBar::info(context.view,
                                pause ? AppLocalizations::homePausedAll() : AppLocalizations::homeResumedAll());
    co_return;
  }
  dlhShowBatchOutcome(context, succeeded, failed);
}

}  // namespace

QCoro::Task<void> pauseDownloadWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const bool paused = co_await notifier->commands().pauseDownload(id);
  // A successful pause shows no message.
  if (paused || !context.mounted()) co_return;
  const QString text = dlhFailureText(context, AppLocalizations::downloadsPauseFailed());
  // The refusal is recognised by comparing texts: only when the recorded error equals
  // downloadsPauseProcessing() exactly does it become a warning. Changing either text alone turns
  // it into an error.
  dlhShowCommandMessage(context, text,
                        text == AppLocalizations::downloadsPauseProcessing() ? DlhMessageKind::refused
                                                                              : DlhMessageKind::failed);
}

QCoro::Task<void> resumeDownloadWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  // The result only says whether the resume was accepted. An accepted one may still be waiting for
  // a slot, which is then announced.
  const bool accepted = co_await notifier->retries().resumeDownload(id);
  if (!context.mounted()) co_return;
  if (accepted) {
    dlhAnnounceWaitingForSlot(context, id);
  } else {
    dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsStartFailedGeneric()));
  }
}

QCoro::Task<void> restartStalledDownloadWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const bool accepted = co_await notifier->restartStalledDownload(id);
  if (!context.mounted()) co_return;
  if (accepted) {
    dlhAnnounceWaitingForSlot(context, id);
  } else {
    dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsStartFailedGeneric()));
  }
}

QCoro::Task<void> cancelDownloadWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const downloads::DownloadsState& state = notifier->state();
  // Both conditions matter: a waiting download that isn't paused skips the withdrawal and is
  // cancelled below.
  if (state.waitingForSlotIds.contains(id)) {
    const bool paused = std::any_of(state.downloads.begin(), state.downloads.end(), [id](const downloads::DownloadEntity& d) {
      return d.id == id && d.status == downloads::DownloadStatus::paused;
    });
    // Cancelling a paused download that waits for a slot only withdraws its accepted resume.
    if (paused && notifier->queue().withdrawWaitingResume(id)) co_return;
  }
  // Also reached when withdrawWaitingResume returns false, so the request then falls back to a
  // real cancel. Success shows no message.
  const bool cancelled = co_await notifier->commands().cancelDownload(id);
  if (!cancelled && context.mounted())
    dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsCancelFailed()));
}

// Returns whether the retry was accepted, separately from whether a message could be shown.
QCoro::Task<bool> retryDownloadWithFeedback(DownloadActionContext context, qint64 id, RetryFeedbackOptions options) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return false;
  // Noted before the retry is called, so the source is already recorded when the retry runs.
  if (options.source) notifier->retries().sources().note(id, *options.source, options.adviceId);
  const bool accepted = options.missingFile ? co_await notifier->retries().redownloadMissingFileAccepted(id)
                                            : co_await notifier->retries().retryDownloadAccepted(id);
  // The caller still gets the true result when the view has gone; only the message is dropped.
  if (!context.mounted()) co_return accepted;
  if (accepted) {
    dlhAnnounceWaitingForSlot(context, id);
    co_return true;
  }
  dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsStartFailedGeneric()));
  co_return false;
}

QCoro::Task<void> startDownloadNowWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const downloads::StartNowOutcome outcome = co_await notifier->queue().startNow(id);
  if (!context.mounted()) co_return;
  // Here the outcome itself says that the download waits, so the notifier's waiting set isn't
  // consulted. A plain acceptance stays silent, and a refusal is a warning rather than an error.
  switch (outcome) {
    case downloads::StartNowOutcome::accepted: break;
    case downloads::StartNowOutcome::waitingForSlot:
      controls::AppSnackBar::info(context.view, AppLocalizations::downloadsStartWaitingForSlot());
      break;
    case downloads::StartNowOutcome::refused:
      dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsStartFailedGeneric()),
                            DlhMessageKind::refused);
      break;
  }
}

QCoro::Task<void> stopAndSaveDownloadWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const bool saved = co_await notifier->commands().stopAndSaveDownload(id);
  if (!saved && context.mounted())
    dlhShowCommandMessage(context, dlhFailureText(context, AppLocalizations::downloadsStartFailedGeneric()));
}

QCoro::Task<void> freeDiskFullPartialsWithFeedback(DownloadActionContext context, qint64 id) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const std::optional<qint64> freed = co_await notifier->commands().freeDiskFullPartials(id);
  if (!context.mounted()) co_return;
  // Only a missing value means failure. A result of 0 bytes still gets the done message, with the
  // size formatted to one decimal.
  if (!freed) {
    dlhShowCommandMessage(context, dlhFailureText(context, l10n::translate(QStringLiteral("downloads.freeSpaceFailed"))));
    co_return;
  }
  controls::AppSnackBar::info(
      context.view, l10n::translate(QStringLiteral("downloads.freeSpaceDone"),
                                    {{QStringLiteral("size"), core::FileUtils::formatBytes(*freed, 1)}}));
}

QCoro::Task<void> pauseAllDownloadsWithFeedback(DownloadActionContext context) {
  co_await dlhControlAll(std::move(context), true);
}

QCoro::Task<void> resumeAllDownloadsWithFeedback(DownloadActionContext context) {
  co_await dlhControlAll(std::move(context), false);
}

QCoro::Task<void> retryDownloadsWithFeedback(DownloadActionContext context, QList<qint64> ids) {
  // Without this exit an empty list would give 0 failed and so announce a successful retry of 0
  // downloads.
  if (ids.isEmpty()) co_return;
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  QSet<qint64> accepted;
  // Unlike the single commands, a missing notifier doesn't end the call: the accepted set stays
  // empty and every id is reported as failed.
  if (notifier) {
    try {
      accepted = co_await notifier->retries().bulkRetryAcceptedIds(QSet<qint64>(ids.begin(), ids.end()));
    } catch (const std::exception& error) {
      core::appLogger.error(QStringLiteral("[Downloads] Retrying several downloads failed: ") +
                            QString::fromUtf8(error.what()));
      accepted.clear();
    }
  }
  if (!context.mounted()) co_return;
  // With ids 4, 4, 9 and both downloads accepted, distinct holds 2 ids, succeeded is 2 and failed
  // is 3 - 2 = 1, so the partial message appears.
  const QSet<qint64> distinct(ids.begin(), ids.end());
  qint64 succeeded = 0;
  for (qint64 id : distinct) succeeded += accepted.contains(id) ? 1 : 0;
  // A repeated id counts once as succeeded but every time in the length.
  const qint64 failed = ids.size() - succeeded;
  if (failed < 1) {
    controls::AppSnackBar::success(context.view, AppLocalizations::batchOpsSuccessRetry(succeeded));
    co_return;
  }
  dlhShowBatchOutcome(context, succeeded, failed);
}

// A one-shot browser post is sent back to the browser to be captured again; everything else can be
// downloaded anew.
MissingFileRecoveryKind missingFileRecoveryKind(const downloads::DownloadEntity& download) {
  return download.isOneShotBrowserPost() ? MissingFileRecoveryKind::recaptureInBrowser
                                         : MissingFileRecoveryKind::redownload;
}

QCoro::Task<void> recoverMissingFileWithFeedback(DownloadActionContext context, downloads::DownloadEntity download) {
  if (missingFileRecoveryKind(download) == MissingFileRecoveryKind::redownload) {
    RetryFeedbackOptions options;
    options.missingFile = true;
    // The missingFile option selects the redownload call instead of the ordinary retry. Messages
    // are shown in there, so the result isn't needed.
    co_await retryDownloadWithFeedback(context, download.id, options);
    co_return;
  }
  const QUrl url(download.browserUrl(), QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  const bool usable = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                      !url.host().isEmpty();
  if (!usable) {
    dlhShowCommandMessage(context, AppLocalizations::downloadsSourceUrlUnavailable());
    co_return;
  }
  // A copy of the callable is held, so it stays valid while the call below is suspended.
  const auto open = context.services ? context.services->handOffs.openInBrowser : nullptr;
  if (!open) {
    // Without the built-in browser the page cannot be captured again.
    dlhShowCommandMessage(context, AppLocalizations::errorUnexpected());
    co_return;
  }
  try {
    co_await open(url.toString());
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Failed to open missing-file source"),
                          core::LoggedError(QString::fromUtf8(error.what())));
    dlhShowCommandMessage(context, AppLocalizations::errorUnexpected());
  }
}

// Returns true only if the text reached the clipboard; the preview has no influence on the result.
// Exceptions pass to the caller.
QCoro::Task<bool> copyUrlToClipboardForHomePreview(std::shared_ptr<const DownloadActionServices> services,
                                                   QString text) {
  if (!services || !services->desktop.setClipboardText) co_return false;
  const bool copied = co_await services->desktop.setClipboardText(text);
  if (!copied) co_return false;
  const QString normalised = core::Validators::normalizeDownloadableInput(text);
  // The preview gets the normalised address, while the clipboard keeps the text as given. It
  // follows a successful copy only, and text that isn't a downloadable address is copied without a
  // preview.
  if (core::Validators::isDownloadableUrl(normalised) && services->desktop.previewCopiedUrl)
    services->desktop.previewCopiedUrl(normalised);
  co_return true;
}

QCoro::Task<void> copyDownloadUrl(DownloadActionContext context, downloads::DownloadEntity download) {
  try {
    const bool copied = co_await copyUrlToClipboardForHomePreview(context.services, download.browserUrl());
    if (!context.mounted()) co_return;
    if (copied) {
      controls::AppSnackBar::success(context.view, AppLocalizations::downloadsUrlCopied());
    } else {
      dlhShowCommandMessage(context, AppLocalizations::homeClipboardUnavailable());
    }
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Failed to copy URL"), core::LoggedError(QString::fromUtf8(error.what())));
    // Safe to call without a mounted check, since the helper does its own; the exception's text
    // becomes part of the message.
    dlhShowCommandMessage(context, AppLocalizations::downloadsFailedToCopyUrl(QString::fromUtf8(error.what())));
  }
}

QCoro::Task<void> copyDownloadFilePath(DownloadActionContext context, downloads::DownloadEntity download) {
  // The path is composed with the platform's separator: "/data" and "a.zip" give "/data/a.zip" on
  // Unix.
  const QString path = download.savePath + QDir::separator() + download.filename;
  try {
    // Missing services or a missing clipboard callable count as a failed copy and lead to the same
    // message.
    const bool copied = context.services && context.services->desktop.setClipboardText
                            ? co_await context.services->desktop.setClipboardText(path)
                            : false;
    if (!context.mounted()) co_return;
    if (copied) {
      controls::AppSnackBar::success(context.view, AppLocalizations::contextMenuCopiedFilePath());
    } else {
      dlhShowCommandMessage(context, AppLocalizations::homeClipboardUnavailable());
    }
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Failed to copy file path"),
                          core::LoggedError(QString::fromUtf8(error.what())));
    dlhShowCommandMessage(context, AppLocalizations::homeClipboardUnavailable());
  }
}

// A given draft replaces the stored note as the editor's initial text; the retry action below uses
// this to reopen with unsaved input.
QCoro::Task<void> showDownloadNoteEditor(DownloadActionContext context, downloads::DownloadEntity download,
                                         std::optional<QString> draft) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  // services needs no test of its own, because a non-null notifier can only have come from it.
  if (!notifier || !context.services->dialogs.editNote || !context.mounted()) co_return;
  const std::optional<QString> text =
      co_await context.services->dialogs.editNote(context.view, draft.value_or(download.userNote));
  // No value ends the edit without saving. An empty string is a value and goes on to be saved.
  if (!text || !context.mounted()) co_return;
  const core::Result<void> saved = co_await notifier->commands().saveUserNote(download.id, *text);
  if (!context.mounted()) co_return;
  if (saved.isFailure()) {
    // What the user typed goes back into the editor.
    controls::ToastOptions options;
    const QString typed = *text;
    // The action runs after this coroutine has ended, so everything is captured by value. The
    // callback can't await, hence the detached run.
    options.action = controls::ToastAction{&AppLocalizations::commonRetry, [context, download, typed] {
                                             core::runDetached(showDownloadNoteEditor(context, download, typed),
                                                               QStringLiteral("[Downloads]"));
                                           }};
    controls::AppSnackBar::error(context.view, core::readableMessage(saved.exceptionOrNull()), options);
    co_return;
  }
  // Trailing spaces are skipped only to choose the message; the note was passed on untrimmed. "ab
  // " ends at 2 and reads as saved, while three spaces end at 0 and read as cleared.
  int end = static_cast<int>(text->size());
  while (end > 0 && text->at(end - 1).isSpace()) --end;
  controls::AppSnackBar::success(context.view,
                                 end > 0 ? AppLocalizations::notesNoteSaved() : AppLocalizations::notesNoteCleared());
}

// Changes a copy and sets it back in one step. From {3, 5}, toggling 5 gives {3} and toggling 7
// gives {3, 5, 7}.
void toggleDownloadSelection(downloads::BatchSelectionProvider& selection, qint64 id) {
  QSet<qint64> next = selection.value();
  if (next.contains(id)) {
    next.remove(id);
  } else {
    next.insert(id);
  }
  selection.set(std::move(next));
}

}  // namespace app::download_views
