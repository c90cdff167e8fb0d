#pragma once

// The one owner of every yt-dlp run. A new download that its admission let start at once and a
// stored download that the queue starts later are both launched here: the first with the options
// its start decided (the caller's cookies, a one-shot browser request, the YouTube flags), the
// second from its stored plan. The repository's counts and stops of the runs read here too.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/run/ytdlp_retry_runs.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMultiHash>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

struct StartRunServices;
struct YtDlpRunContext;

class YtDlpRuns final {
 public:
  // How a run began.
  enum class Launch { admittedAtCreation, storedPlan };
  struct Launched {
    qint64 downloadId = 0;
    Launch launch = Launch::storedPlan;

    bool operator==(const Launched&) const = default;
  };

  explicit YtDlpRuns(YtDlpRetryRuns::Dependencies dependencies);
  ~YtDlpRuns();
  Q_DISABLE_COPY_MOVE(YtDlpRuns)

  // A new download admitted to a slot as it was created; the row is already downloading.
  void launch(std::shared_ptr<const StartRunServices> services, std::shared_ptr<YtDlpRunContext> context);
  // The same for a run that settles its row itself (a subtitle-only download): `run` is started
  // here, detached, and counted until it returns. It must never throw.
  void launchAtCreation(qint64 downloadId, std::function<QCoro::Task<void>()> run);
  // A stored download run again from its plan (queued start, retry, restart); the row is already
  // downloading. A download that its start left to its run to describe takes the answers held for
  // it (see holdDescriptionAnswers), once.
  void launch(YtdlpRetryRunInput input, bool isVault);
  // The same, awaited: a failure is an error outside the run's guarded steps, left to the caller.
  QCoro::Task<core::Result<void>> run(YtdlpRetryRunInput input, bool isVault);
  // Keeps the screens' answers for a new download that queued and whose run will describe it, so
  // that its later run from the stored plan asks and remembers as a run admitted at once does.
  // Held in memory only: after a restart of the application the run goes on without them.
  void holdDescriptionAnswers(qint64 downloadId, RunDescriptionAnswers answers);
  // Takes a download its user did not want beside another one off the list, as a user's delete
  // does (hidden from the history, no file deleted), and lets go of what it left behind.
  QCoro::Task<core::Result<void>> withdraw(qint64 downloadId);
  // What a withdrawn download leaves besides its row (the list's picture of it, under its id and
  // at the path its row named); none: nothing.
  using WithdrawnCleanup = std::function<void(qint64 downloadId, std::optional<QString> localThumbnailPath)>;
  void setWithdrawnCleanup(WithdrawnCleanup cleanup) { withdrawnCleanup_ = std::move(cleanup); }

  // Runs of new downloads whose monitor has not returned yet.
  int runningAtCreationCount() const { return static_cast<int>(runningAtCreation_.size()); }
  // Runs from stored plans whose monitor still waits for them.
  int runningStoredCount() const { return stored_->runningMonitorCount(); }
  // Interrupts the runs from stored plans and waits for their monitors (see YtDlpRetryRuns).
  QCoro::Task<void> stopStored() { return stored_->stopAll(); }
  void setProxyPasswordLookup(YtDlpRetryRuns::ProxyPasswordLookup lookup);

  // Every launch this owner made, in order.
  const QList<Launched>& launches() const { return launches_; }
  // The owners alive in this process.
  static int liveOwnerCount();

 private:
  // The database the runs write to; null without a local data source.
  std::shared_ptr<const bool> storeLiveness_;
  std::shared_ptr<DownloadRowRepository> rows_;
  std::function<QCoro::Task<core::Result<void>>(qint64 id)> removeWithdrawn_;
  WithdrawnCleanup withdrawnCleanup_;
  std::unique_ptr<YtDlpRetryRuns> stored_;
  QList<Launched> launches_;
  QMultiHash<qint64, int> runningAtCreation_;
  QHash<qint64, RunDescriptionAnswers> heldAnswers_;
  // Monitors hold a weak reference and forget their run only while the owner lives.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace app::downloads
