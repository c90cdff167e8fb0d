#pragma once

// The queue's watch over completed files, and its one-time start-up pass.
//
// Completed rows whose file is gone are kept in the state's `fileMissingIds`. The set changes only
// here: a debounced scan after structural changes of the list (rows that changed within the settle
// period wait for a later scan), an immediate re-check of flagged rows that were rewritten (it can
// only clear flags), a synchronous check when the user touches a file, and a full re-check on
// request. Scans may overlap: only the newest list scan is applied, and a row that changed while
// its file was being checked keeps its flag state. The start-up pass holds automatic dispatch
// until the repository's recovery has put the rows the last run left active back in line.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/downloads_state.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::core {
template <typename T>
class OneShot;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {

class BoundedDebounce;
class DownloadCommandRepository;

class DownloadFileChecks final : public QObject, public std::enable_shared_from_this<DownloadFileChecks> {
  Q_OBJECT

public:
  struct Timings {
    std::chrono::milliseconds quietPeriod = std::chrono::seconds(30);
    std::chrono::milliseconds maxWait = std::chrono::seconds(120);
    std::chrono::milliseconds settlePeriod = std::chrono::seconds(30);
    // The first pass after a recovery that put rows back, and after one that found none.
    std::chrono::milliseconds startupQueueKick = std::chrono::milliseconds(500);
    std::chrono::milliseconds queueKick = std::chrono::milliseconds(100);
  };
  // The notifier's state as the checks see it.
  struct Board {
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
  };
  // The queue's automatic dispatch, held while start-up recovery runs.
  struct Queue {
    std::function<void()> holdDispatch;
    // Ends the hold without a pass of its own.
    std::function<void()> dropHold;
    // One pass after `delay`; none: the queue's own delay.
    std::function<void(std::optional<std::chrono::milliseconds> delay)> kick;
  };
  struct Dependencies {
    // Its start-up recovery, unless `recoverOnStartup` stands in.
    std::shared_ptr<DownloadCommandRepository> repository;
    // None: no start-up thumbnails are made.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
    // The tool registry's start-up check, awaited before recovery; none: ready.
    std::function<QCoro::Task<void>()> toolsReady;
    // Puts rows the last run left active back in line, answering how many; none: the repository's.
    std::function<QCoro::Task<core::Result<qint64>>()> recoverOnStartup;
    // Reports the downloads the last exit interrupted, from the first list; none: nothing is sent.
    std::function<QCoro::Task<void>(QList<DownloadEntity> first)> reportStartupInterruptions;
    // Which completed rows have no file; none: the scan on disk (tests hold it to order results).
    std::function<QCoro::Task<QSet<qint64>>(QList<DownloadEntity>)> findMissingFiles;
    // Local time for the settle period; none: the wall clock.
    std::function<QDateTime()> clock;
    // Where the backend's engine switches of the last run are kept; none: they stay off.
    std::function<preferences::PreferenceStore*()> preferences;
    Timings timings;
    Board board;
    Queue queue;
  };

  static std::shared_ptr<DownloadFileChecks> create(Dependencies dependencies);
  ~DownloadFileChecks() override;
  Q_DISABLE_COPY_MOVE(DownloadFileChecks)

  // Ends the scan timer; later answers change nothing. A start-up pass under way still completes
  // the start-up signal.
  void dispose();

  // ---- the list as the watch delivers it ----
  // The flags of `rows` that are still completed: the same set when none dropped out.
  QSet<qint64> missingIdsStillCompleted(const QList<DownloadEntity>& rows) const;
  // The flagged completed rows that differ from their old selves; read before the state takes `rows`.
  QList<DownloadEntity> flaggedRowsRewritten(const QList<DownloadEntity>& previous,
                                             const QList<DownloadEntity>& rows) const;
  // After the state took `rows`: the start-up pass on the first list, and a scan after a
  // structural change.
  void listDelivered(const QList<DownloadEntity>& rows, bool structural);
  // The flagged rows that were rewritten, checked at once; it can only clear flags.
  void recheckRewritten(const QList<DownloadEntity>& rewritten);

  // ---- the user's checks ----
  // The user touched the file of `id`: checked at once on this thread and the flag set or cleared;
  // a row that is not completed is never flagged.
  void revalidateFile(qint64 id, const QString& savePath, const QString& filename);
  // Every completed row of the current list checked now, whatever its age.
  QCoro::Task<void> revalidateCompletedFiles();
  // Scans of the download list that have finished, applied or dropped (tests, diagnostics).
  int finishedFileScans() const { return finishedFileScans_; }

  // ---- start-up ----
  // Completes once the start-up pass ran the repository's recovery, or stopped before it.
  QCoro::Task<void> startupRecovered() const;
  bool isStartupRecovered() const;
  // `callback` runs from the event loop once start-up recovery is over; dropped when `context` goes.
  void onStartupRecovered(QObject* context, std::function<void()> callback) const;

private:
  explicit DownloadFileChecks(Dependencies dependencies);
  const DownloadsState& state() const { return deps_.board.state(); }
  void publish(DownloadsState next);
  void runFileTask(std::function<QCoro::Task<void>(std::shared_ptr<DownloadFileChecks>)> work, const QString& what);

  void triggerFileValidation();
  QCoro::Task<void> validateFileExistence(QList<DownloadEntity> downloads, std::chrono::milliseconds settledFor);
  QCoro::Task<void> checkCompletedRows(QList<DownloadEntity> rows);
  QCoro::Task<QSet<qint64>> findMissing(QList<DownloadEntity> downloads, QList<qsizetype> positions);
  // `positions`: the scanned rows of `downloads`.
  void applyFileCheck(const QList<DownloadEntity>& downloads, const QList<qsizetype>& positions,
                      const QSet<qint64>& missing);

  void startStartupPass(const QList<DownloadEntity>& first);
  QCoro::Task<void> validateOnStartup(QList<DownloadEntity> first);
  void scheduleStartupFileValidation(const QList<DownloadEntity>& first);
  void markStartupRecovered();
  // Ends the dispatch hold of the start-up pass without a pass; false when none was held.
  bool releaseStartupDispatchHold();

  Dependencies deps_;
  bool disposed_ = false;
  std::shared_ptr<BoundedDebounce> fileValidationDebounce_;
  quint64 fileCheckGeneration_ = 0;
  int finishedFileScans_ = 0;
  bool startupValidated_ = false;
  bool startupDispatchHeld_ = false;
  std::shared_ptr<core::OneShot<bool>> startupRecovered_;
};

}  // namespace app::downloads
