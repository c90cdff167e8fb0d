#pragma once

// The user's commands on one download: pause, cancel, stop-and-save, delete and the note. Each
// goes through a use case or the repository and never edits the list itself. A command that stops
// or removes work first withdraws what could start the download again behind the user's back (a
// waiting resume, its recovery token, a scheduled retry). A pause or cancel that fails because the
// download settled on its own meanwhile is not reported; any other refusal puts its text into the
// state's error.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::downloads {

class DownloadRepository;

// The text a failed delete shows.
QString downloadDeleteFailureMessage(const core::ExceptionPtr& failure);

class DownloadCommands final : public std::enable_shared_from_this<DownloadCommands> {
public:
  // What a command withdraws, and how it re-reads its row.
  struct Queue {
    std::function<void(qint64 id)> invalidateRecovery;
    std::function<void(qint64 id)> cancelScheduledRetry;
    std::function<void(qint64 id)> withdrawStartRequest;
    std::function<QCoro::Task<CommandTarget>(qint64 id)> commandTarget;
  };
  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    // None: no local thumbnails are deleted.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
    // Forgets the stored watch position of a deleted download; none: nothing is stored.
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> clearWatchProgress;
    // The list the commands read; none is written.
    std::function<const DownloadsState&()> state;
    std::function<void(const QString& message)> publishError;
    // A usage event ("download_pause"); none: nothing is reported.
    std::function<void(const QString& event)> track;
    Queue queue;
  };

  static std::shared_ptr<DownloadCommands> create(Dependencies dependencies);
  DownloadCommands(const DownloadCommands&) = delete;
  DownloadCommands& operator=(const DownloadCommands&) = delete;

  // Errors are no longer published; cancelAction() answers false.
  void dispose() { disposed_ = true; }

  // Each answers whether the command was carried out or was not needed.
  QCoro::Task<bool> pauseDownload(qint64 id);
  QCoro::Task<bool> cancelDownload(qint64 id);
  // cancelDownload as a value for lists that cancel a whole group; does nothing once the
  // commands are gone.
  std::function<QCoro::Task<bool>(qint64 id)> cancelAction();
  // Stops a live recording and keeps what was recorded.
  QCoro::Task<bool> stopAndSaveDownload(qint64 id);
  // Frees the partial files of a download that failed for a full disk; the bytes freed, none when
  // refused (its text goes into the state's error).
  QCoro::Task<std::optional<qint64>> freeDiskFullPartials(qint64 id);
  QCoro::Task<bool> deleteDownload(qint64 id, bool deleteFile = false);
  // With `completedOnly` (history clean-ups) a row that is no longer completed is refused, and
  // its pending recovery and retry are withdrawn only once it is gone.
  QCoro::Task<bool> deleteDownloadEntry(qint64 id, bool completedOnly, bool deleteFile);
  // At most 200 UTF-16 units, cut between code points, without trailing white space.
  QCoro::Task<core::Result<void>> saveUserNote(qint64 id, QString note);
  static QString userNoteForStorage(const QString& note);
  // Not awaited; a failure is only logged.
  void clearWatchProgress(qint64 id);
  void publishCommandError(const QString& message);

private:
  explicit DownloadCommands(Dependencies dependencies);

  Dependencies deps_;
  bool disposed_ = false;
};

}  // namespace app::downloads
