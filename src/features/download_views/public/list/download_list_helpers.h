#pragma once

// The commands every view runs on a download, with their feedback: each calls the downloads
// notifier (or a desktop service), waits for its answer and turns it into at most one short
// message: nothing when all went as expected, info when an accepted command waits for a free slot,
// a warning for a refusal the user can wait out or a partial batch, an error for a failure. The
// failure text is the notifier's recorded error, else a fixed text. No message once the view that
// gave the command is gone; the command itself still runs to its end.

#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

enum class MissingFileRecoveryKind { redownload, recaptureInBrowser };

struct RetryFeedbackOptions {
  std::optional<QString> adviceId;
  bool missingFile = false;
  std::optional<downloads::RetrySource> source;
};

QCoro::Task<void> pauseDownloadWithFeedback(DownloadActionContext context, qint64 id);
QCoro::Task<void> resumeDownloadWithFeedback(DownloadActionContext context, qint64 id);
QCoro::Task<void> restartStalledDownloadWithFeedback(DownloadActionContext context, qint64 id);
QCoro::Task<void> cancelDownloadWithFeedback(DownloadActionContext context, qint64 id);
// Whether the retry was accepted.
QCoro::Task<bool> retryDownloadWithFeedback(DownloadActionContext context, qint64 id, RetryFeedbackOptions options = {});
QCoro::Task<void> startDownloadNowWithFeedback(DownloadActionContext context, qint64 id);
QCoro::Task<void> stopAndSaveDownloadWithFeedback(DownloadActionContext context, qint64 id);
// Frees the partial files of a download that failed for a full disk and says how much went.
QCoro::Task<void> freeDiskFullPartialsWithFeedback(DownloadActionContext context, qint64 id);
QCoro::Task<void> pauseAllDownloadsWithFeedback(DownloadActionContext context);
QCoro::Task<void> resumeAllDownloadsWithFeedback(DownloadActionContext context);
QCoro::Task<void> retryDownloadsWithFeedback(DownloadActionContext context, QList<qint64> ids);

MissingFileRecoveryKind missingFileRecoveryKind(const downloads::DownloadEntity& download);
QCoro::Task<void> recoverMissingFileWithFeedback(DownloadActionContext context, downloads::DownloadEntity download);

QCoro::Task<void> copyDownloadUrl(DownloadActionContext context, downloads::DownloadEntity download);
QCoro::Task<void> copyDownloadFilePath(DownloadActionContext context, downloads::DownloadEntity download);
// Puts the text on the clipboard and, for a downloadable link, starts the home preview of it.
QCoro::Task<bool> copyUrlToClipboardForHomePreview(std::shared_ptr<const DownloadActionServices> services, QString text);

// A failed save offers a retry that reopens the editor with what was typed.
QCoro::Task<void> showDownloadNoteEditor(DownloadActionContext context, downloads::DownloadEntity download,
                                         std::optional<QString> draft = std::nullopt);

// Adds or removes the id; always stores a new set.
void toggleDownloadSelection(downloads::BatchSelectionProvider& selection, qint64 id);

}  // namespace app::download_views
