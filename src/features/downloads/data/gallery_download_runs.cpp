// Gallery downloads; see the header.

#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/download_repository_impl.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/settings/public/data/proxy_credentials.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <algorithm>

namespace app::downloads {

using core::AppException;
using core::appLogger;

namespace {

// Runs `body` and answers what it threw instead of throwing it.
template <typename Body>
QCoro::Task<core::ExceptionPtr> galleryFailureOf(Body body) {
  // A null answer means success. Callers pass lambdas that capture their locals by reference,
  // which holds because they await this directly and their frames outlive it.
  const core::Result<void> done = co_await core::runCatching(std::move(body));
  co_return done.exceptionOrNull();
}

QString galleryReadable(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  return core::readableMessage(error);
}

constexpr QLatin1String kGalleryTag{"gallerydl"};

// "<title> (<k>/<c>)" and "<k>/<c>" for rows that stand for one file of a collection.
QString galleryNumberedTitle(const QString& title, int number, int count) {
  return QStringLiteral("%1 (%2/%3)").arg(title).arg(number).arg(count);
}
QString galleryNumberedLabel(int number, int count) { return QStringLiteral("%1/%2").arg(number).arg(count); }

// A blank title falls back to the file name without its last extension, so "a.b.jpg" gives "a.b".
QString galleryDisplayTitle(const DownloadEntity& row) {
  if (row.title && !row.title->trimmed().isEmpty()) return *row.title;
  return QFileInfo(row.filename).completeBaseName();
}

// std::unique drops only neighbouring duplicates, hence the sort first: 5, 2, 5 becomes 2, 5.
QList<int> galleryAscendingUnique(QList<int> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Keeps the receipts of the given items, so a narrowed plan does not carry entries for items that
// already have their own row. Receipts without an item number are dropped.
QList<engines::GalleryPublishedOutput> galleryReceiptsOf(const engines::GalleryDownloadPlan& plan, const QList<int>& items) {
  QList<engines::GalleryPublishedOutput> kept;
  for (const engines::GalleryPublishedOutput& receipt : plan.publishedOutputs) {
    if (receipt.item && items.contains(*receipt.item)) kept << receipt;
  }
  return kept;
}

}  // namespace

// One run of a gallery download, from its start to the end of its monitor.
struct GalleryDownloadRuns::Run {
  // A snapshot from the start of the run. Its status goes stale, which is why isStopped() reads
  // the database again.
  DownloadEntity row;
  // The working copy: it gains receipts and its range is narrowed while the run goes on. Changes
  // reach the row through storePlan() or the receipt write in onEvent().
  engines::GalleryDownloadPlan plan;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> proxyUrl;
  std::optional<qint64> speedLimitBytes;
  // Completed as the monitor's last act. pause(), cancel() and stopAll() wait on it, so a path
  // that skipped it would leave them hanging.
  std::shared_ptr<core::OneShot<core::Unit>> ended = std::make_shared<core::OneShot<core::Unit>>();
  // Expires with the owner. Once it has, the monitor must not touch members of
  // GalleryDownloadRuns.
  std::weak_ptr<int> alive;
  // Set when the owner stops its monitors (the quit) or goes: the run's row is left as it is.
  core::OneShot<core::Unit> stop;

  // Asked after awaits, since the owner may have stopped or gone while the coroutine was
  // suspended.
  bool halted() const { return alive.expired() || stop.isCompleted(); }

  // What the engine reported.
  QStringList publishedPaths;
  // Stays empty when the engine reported no completion; the outcome then has no files and settles
  // as a failure.
  std::optional<engines::GalleryDlDownloadComplete> complete;
  std::optional<QString> errorMessage;
  bool cancelled = false;
  // The item numbers this run has to account for, empty when the plan is no browser collection.
  // settleOutcome() checks the engine's item map against it.
  std::optional<QList<int>> runItems;
};

// The files a run ended with, as the monitor settles them.
struct GalleryDownloadRuns::Outcome {
  // Runs parallel to items: when items is set, items[i] is the number of files[i]. Items, missing
  // and expectedCount belong together; settleOutcome() rejects an outcome that has just some of
  // them.
  QStringList files;
  std::optional<QList<int>> items;
  std::optional<QList<int>> missing;
  std::optional<int> expectedCount;
};

GalleryDownloadRuns::GalleryDownloadRuns(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// A destructor cannot await the detached monitors, so it merely signals them; they then leave
// their rows alone.
GalleryDownloadRuns::~GalleryDownloadRuns() { abandonAll(); }

// ---- the start ----

QCoro::Task<> GalleryDownloadRuns::start(const DownloadEntity& row, std::optional<QString> cookiesFile,
                                                           std::optional<QString> cookiesFromBrowser,
                                                           std::optional<QString> proxyUrl,
                                                           std::optional<qint64> maxSpeedBytes) {
  const qint64 id = row.id;
  const std::optional<engines::GalleryDownloadPlan> plan = engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson);
  // Without a readable plan the download cannot be replayed, so the row is marked failed before
  // the throw. If that write fails, the database error is what the caller sees.
  if (!plan) {
    const QString text = download_rules::galleryReplayUnavailableMessage(row.errorMessage);
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed,
                                                     DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::unknown, text)))
        .dataOrThrow();
    throw AppException::download(text);
  }
  if (!deps_.galleryDlDataSource) throw AppException::download(QStringLiteral("The gallery engine is unavailable."));

  // A plan that brings its own proxy setting wins over the caller's, even when its proxy is
  // absent; the engine is then given none.
  std::optional<QString> proxy = plan->usesPlanProxy ? plan->proxyUrl : proxyUrl;
  // A stored proxy keeps only its user name; the password comes from the keychain.
  if (proxy && settings::proxyHasUser(*proxy) && !settings::splitProxyPassword(*proxy).password && proxyPasswordLookup_) {
    if (const std::optional<QString> password = co_await proxyPasswordLookup_(*proxy)) {
      proxy = settings::joinProxyPassword(*proxy, *password);
    }
  }
  // A limit below 1 counts as not given: 0 falls back to the limit in the plan.
  std::optional<qint64> speed = maxSpeedBytes;
  if (!speed || *speed < 1) speed = plan->speedLimitBytes;

  // No await stands between this check and the insert below, so two starts on the same thread that
  // interleave at the password lookup cannot both get through.
  if (activeMonitorIds_.contains(id)) {
    appLogger.info(QStringLiteral("[gallery-dl] Download %1 already has an active monitor.").arg(id));
    co_return;
  }
  activeMonitorIds_.insert(id);
  // Completed, failed and cancelled rows are not in this list. The change is conditional on the
  // stored status, so a cancel that landed after the row was read makes the claim fail instead of
  // being overwritten.
  const QList<DownloadStatus> startable{DownloadStatus::pending, DownloadStatus::queued, DownloadStatus::downloading,
                                        DownloadStatus::paused, DownloadStatus::waitingForNetwork};
  bool claimed = false;
  const core::ExceptionPtr claimFailure = co_await galleryFailureOf([&]() -> QCoro::Task<> {
    claimed = (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(startable, id, DownloadStatus::downloading,
                                                                            row.errorMessage))
                  .dataOrThrow();
  });
  // The id has to be released here, or later starts would be turned away as already having a
  // monitor.
  if (claimFailure) {
    activeMonitorIds_.remove(id);
    runningIds_.remove(id);
    core::raise(claimFailure);
  }
  // Losing the claim is a normal outcome, not an error: the row moved on, and the start returns
  // quietly.
  if (!claimed) {
    activeMonitorIds_.remove(id);
    appLogger.info(QStringLiteral("[gallery-dl] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }
  runningIds_.insert(id);

  auto run = std::make_shared<Run>();
  run->row = row;
  run->plan = *plan;
  run->cookiesFile = std::move(cookiesFile);
  run->cookiesFromBrowser = std::move(cookiesFromBrowser);
  run->proxyUrl = proxy;
  run->speedLimitBytes = speed;
  run->alive = monitorLifetime_;
  // Registered before the monitor is called, because a QCoro task runs at once up to its first
  // suspension. A run that ended right there would otherwise be inserted after its own cleanup and
  // stay in the map.
  monitors_.insert(id, run);
  // Detached on purpose: the start returns while the run goes on. The monitor ends in the row.
  static_cast<void>(monitor(run));
}

// ---- the monitor ----

QCoro::Task<> GalleryDownloadRuns::monitor(std::shared_ptr<Run> run) {
  const qint64 id = run->row.id;
  const std::weak_ptr<int> alive = run->alive;
  // The task is detached and nobody receives its exception, so the failure is caught here and
  // turned into the row's state.
  const core::ExceptionPtr failure = co_await galleryFailureOf([&]() { return monitorBody(run); });
  if (!run->halted() && failure) {
    appLogger.error(QStringLiteral("[gallery-dl] Download %1 monitor failed").arg(id), failure);
    const core::ExceptionPtr unsettled = co_await galleryFailureOf([&]() -> QCoro::Task<> {
      // Stopping the engine can itself surface as a failure, so a pause, cancel or deletion is
      // checked for first and keeps the row from being marked failed.
      if (co_await isStopped(id)) co_return;
      co_await fail(*run, QStringLiteral("Gallery download failed: ") + galleryReadable(failure));
    });
    if (unsettled) appLogger.warning(QStringLiteral("[gallery-dl] Could not record the failure of download %1").arg(id), unsettled);
  }
  // Tests the owner's lifetime rather than halted(): after stopAll() the owner still exists and
  // its bookkeeping must be cleared, while after its destruction these members are gone.
  if (!alive.expired()) {
    // The entry is removed only if it is still this run, so a newer run under the same id keeps
    // its place.
    if (monitors_.value(id) == run) monitors_.remove(id);
    activeMonitorIds_.remove(id);
    runningIds_.remove(id);
  }
  // Comes after the ids are released, so a start made as soon as a waiter resumes is not refused
  // as already active.
  run->ended->complete(core::Unit{});
}

QCoro::Task<> GalleryDownloadRuns::monitorBody(std::shared_ptr<Run> run) {
  const DownloadEntity& row = run->row;
  const qint64 id = row.id;
  engines::GalleryDownloadPlan& plan = run->plan;

  // 1. Files delivered before an interruption.
  const std::optional<QList<int>> selection = plan.browserSelection();
  const QList<QPair<std::optional<int>, QString>> adopted = co_await adoptPublishedOutputs(row, plan, selection);
  if (run->halted()) co_return;
  // With items 1 to 4 requested and item 2 adopted, 1, 3 and 4 remain. Without a selection this
  // stays empty.
  std::optional<QList<int>> remaining;
  if (selection) {
    remaining = *selection;
    for (const auto& [item, path] : adopted) {
      if (item) remaining->removeAll(*item);
    }
  }
  // Without a selection one adopted file is enough, as adoptPublishedOutputs() then returns at
  // most one.
  const bool allAdopted = !adopted.isEmpty() && (!remaining || remaining->isEmpty());

  // 2. A collection that still misses items records what it has and fetches only the rest.
  run->runItems = selection;
  if (!adopted.isEmpty() && remaining && !remaining->isEmpty()) {
    QList<int> runItems = *remaining;
    // Dereferencing the item is valid here: with a selection, adoption accepts numbered receipts
    // only.
    for (const auto& [item, path] : adopted) {
      const bool recorded = co_await recordChild(row, path, *item, plan.expectedItemCount,
                                                        QStringLiteral("[gallery-dl] Could not create record for finished item %1."));
      if (run->halted()) co_return;
      // An item whose row could not be created goes back into the run. In the example above, 1, 3,
      // 4 plus 2 is sorted to 1, 2, 3, 4 below.
      if (!recorded) runItems << *item;
    }
    runItems = galleryAscendingUnique(runItems);
    run->runItems = runItems;
    plan = plan.withRange(engines::browserItemsRange(runItems)).withPublishedOutputs(galleryReceiptsOf(plan, runItems));
    // Stored before the engine starts, for two reasons. After another interruption the items
    // recorded above are not adopted and recorded twice, and pauseBody() rereads the plan from the
    // row and needs the same range to address the running job.
    co_await storePlan(id, plan);
  }

  Outcome outcome;
  // Everything was delivered earlier, so the outcome is put together as the engine would report it
  // and no engine run happens. The nothing-missing list and the expected count let it pass the
  // item map check.
  if (allAdopted) {
    for (const auto& [item, path] : adopted) {
      outcome.files << path;
      if (selection) {
        if (!outcome.items) outcome.items = QList<int>{};
        outcome.items->append(*item);
      }
    }
    if (selection) {
      outcome.missing = QList<int>{};
      outcome.expectedCount = plan.expectedItemCount;
    }
  } else {
    // A pause or cancel that came while the run was being prepared had nothing to stop yet: the
    // run does not start at all.
    if (pausingIds_.contains(id)) co_return;
    if (co_await isStopped(id)) co_return;
    if (run->halted()) co_return;
    // 3. The engine run.
    engines::GalleryDlDownloadRequest request;
    request.url = row.url;
    request.outputDir = row.savePath;
    // This name, the range and the URL are what pause, cancel and stopAll() use to address the
    // job, so they have to be derived the same way there.
    request.outputFilename = plan.outputFilenameForDownload(id);
    request.range = plan.range;
    request.expectedItemCount = plan.expectedItemCount;
    request.imageOnly = plan.imageOnly;
    request.videoOnly = plan.videoOnly;
    request.audioFormat = plan.audioFormat;
    request.audioBitrateKbps = plan.audioBitrateKbps;
    request.outputRequest = plan.outputRequest;
    request.proxyUrl = run->proxyUrl;
    request.speedLimitBytes = run->speedLimitBytes;
    request.cookiesFile = run->cookiesFile;
    request.cookiesFromBrowser = run->cookiesFromBrowser;
    if (deps_.ytDlpDataSource) request.ffmpegPath = deps_.ytDlpDataSource->tools().ffmpegPath();
    // 4. Its events, one at a time.
    auto onEach = [this, run](engines::GalleryDlProgressEvent event) -> QCoro::Task<> {
      // Events can still arrive after the owner is gone; this check comes before the member
      // function is used.
      if (run->halted()) co_return;
      co_await onEvent(run, std::move(event));
    };
    const core::Result<void> ran = co_await deps_.galleryDlDataSource->downloadWithProgress(std::move(request), onEach);
    if (run->halted()) co_return;
    // A failure raised here does not skip the rule below: monitor() asks isStopped() before it
    // records one.
    ran.dataOrThrow();

    // 5. A pause finishes the job itself; a cancel or a deletion wins over every outcome.
    if (pausingIds_.contains(id)) co_return;
    // Read after the engine finished, so a cancel or deletion during the run counts even if the
    // engine reported success.
    const bool stopped = co_await isStopped(id);
    if (run->halted()) co_return;
    if (run->cancelled || stopped) {
      (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
      const std::optional<database::Download> now = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
      // Files are removed only while the stored row reads cancelled. If the row was deleted
      // meanwhile it is not found, and the files stay.
      if (now && DownloadStatuses::fromDbString(now->status) == DownloadStatus::cancelled) {
        for (const QString& path : std::as_const(run->publishedPaths)) co_await deps_.removeOutputWrittenAfterCancel(row, path);
      }
      co_return;
    }
    // 6. What the run delivered.
    if (run->complete) {
      outcome.files = run->complete->files;
      outcome.items = run->complete->completedItems;
      outcome.missing = run->complete->failedItems;
      outcome.expectedCount = run->complete->expectedItemCount;
    }
  }
  co_await settleOutcome(run, std::move(outcome));
}

QCoro::Task<> GalleryDownloadRuns::onEvent(std::shared_ptr<Run> run, engines::GalleryDlProgressEvent event) {
  const qint64 id = run->row.id;
  if (const auto* update = std::get_if<engines::GalleryDlProgressUpdate>(&event)) {
    if (update->isPostProcessing) {
      // Moves the row on from downloading and no other status, so a late event cannot overwrite a
      // pause or cancel. Repeated events change nothing, and the answer is ignored because a
      // refusal is expected.
      const QList<DownloadStatus> downloading{DownloadStatus::downloading};
      (void)co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(downloading, id, DownloadStatus::postProcessing,
                                                                         std::nullopt);
    }
    appLogger.debug(QStringLiteral("[gallery-dl] Download %1: %2% %3")
                        .arg(id)
                        .arg(qRound(update->progress * 100))
                        .arg(update->message));
  } else if (const auto* published = std::get_if<engines::GalleryDlOutputPublishing>(&event)) {
    // Remembered so that a cancel can remove files that were already published.
    run->publishedPaths << published->path;
    const QString file = QFileInfo(published->path).fileName();
    // A receipt for the same file name is replaced rather than added, so publishing a file again
    // leaves one entry for it.
    QList<engines::GalleryPublishedOutput> receipts;
    for (const engines::GalleryPublishedOutput& receipt : std::as_const(run->plan.publishedOutputs)) {
      if (receipt.file != file) receipts << receipt;
    }
    receipts << engines::GalleryPublishedOutput{file, published->itemNumber, true};
    run->plan = run->plan.withPublishedOutputs(receipts);
    // Written as soon as the file is announced, because adoptPublishedOutputs() relies on these
    // receipts after a crash. A failed write is just logged: it costs the later reuse, not the
    // running download.
    const core::Result<void> stored = co_await deps_.localDataSource->fields().updateExecutionPlanJson(id, run->plan.toJsonString());
    if (stored.isFailure()) {
      appLogger.warning(QStringLiteral("[gallery-dl] Could not record the output receipt for download %1: %2")
                            .arg(id)
                            .arg(galleryReadable(stored.exceptionOrNull())));
    }
  } else if (auto* complete = std::get_if<engines::GalleryDlDownloadComplete>(&event)) {
    run->complete = std::move(*complete);
  } else if (const auto* error = std::get_if<engines::GalleryDlDownloadError>(&event)) {
    // Kept aside for now. It is shown if no files arrive; when files did arrive, they take
    // precedence over the message.
    run->errorMessage = error->message;
  } else {
    // Whatever the tests above did not match is treated as a cancel, so a new kind of event needs
    // its own branch before this one.
    run->cancelled = true;
  }
}

// Adopted files and engine deliveries both end here. The row ends as failed, as failed with a plan
// narrowed to the rest, as completed with one file, or replaced by one row per file. isStopped()
// is asked again along the way, since a pause or cancel may come during an await.
QCoro::Task<> GalleryDownloadRuns::settleOutcome(std::shared_ptr<Run> run, Outcome outcome) {
  const DownloadEntity& row = run->row;
  const qint64 id = row.id;
  engines::GalleryDownloadPlan& plan = run->plan;

  // 7. Nothing delivered.
  if (outcome.files.isEmpty()) {
    if (co_await isStopped(id)) co_return;
    co_await fail(*run, run->errorMessage.value_or(QStringLiteral("No files downloaded")));
    co_return;
  }
  // 8. A collection's item map must name each requested item exactly once.
  if (outcome.items || outcome.missing || outcome.expectedCount) {
    // One of the three values being set is enough to demand them all. For a run of 1, 3 and 4,
    // items 1 and 4 with 3 missing pass; the same items with nothing missing fail, as 3 is
    // unaccounted for.
    bool valid = outcome.items && outcome.missing && outcome.expectedCount == plan.expectedItemCount && run->runItems &&
                 outcome.items->size() == outcome.files.size();
    if (valid) {
      const QSet<int> itemSet(outcome.items->begin(), outcome.items->end());
      const QSet<int> missingSet(outcome.missing->begin(), outcome.missing->end());
      const QSet<int> runSet(run->runItems->begin(), run->runItems->end());
      // Sets swallow duplicates, so sizes are compared with the lists as well: items 1, 1 would
      // shrink to one entry and be rejected.
      valid = itemSet.size() == outcome.items->size() && missingSet.size() == outcome.missing->size() &&
              !itemSet.intersects(missingSet) && (itemSet + missingSet) == runSet &&
              itemSet.size() + missingSet.size() == run->runItems->size();
    }
    if (!valid) {
      co_await fail(*run, QStringLiteral("Browser collection returned an invalid item map"));
      co_return;
    }
  }
  // 9. Files that are really there.
  struct Kept {
    std::optional<int> item;
    QString path;
    qint64 size = 0;
  };
  QList<Kept> kept;
  QList<int> missing = outcome.missing.value_or(QList<int>{});
  for (qsizetype i = 0; i < outcome.files.size(); ++i) {
    const std::optional<int> item =
        outcome.items && i < outcome.items->size() ? std::optional<int>((*outcome.items)[i]) : std::nullopt;
    const QFileInfo file(outcome.files[i]);
    // The engine's word is checked against the disk. A numbered file that is absent or empty joins
    // the missing items and can be retried; one without a number is dropped.
    if (file.isFile() && file.size() > 0) {
      kept << Kept{item, file.absoluteFilePath(), file.size()};
    } else if (item) {
      missing << *item;
    }
  }
  // 10.
  if (kept.isEmpty()) {
    if (co_await isStopped(id)) co_return;
    co_await fail(*run, QStringLiteral("Downloaded files missing or empty"));
    co_return;
  }
  // Becomes the size of the collection row when several files replace it at the end.
  qint64 total = 0;
  for (const Kept& file : kept) total += file.size;
  appLogger.info(QStringLiteral("[gallery-dl] Download %1 produced %2 file(s) (%3)")
                     .arg(id)
                     .arg(kept.size())
                     .arg(core::FileUtils::formatBytes(total, 2, QLocale::c())));
  missing = galleryAscendingUnique(missing);
  const QString displayTitle = galleryDisplayTitle(row);

  // 12. Part of a browser collection is missing: children for what came, the plan narrowed.
  if (outcome.expectedCount && *outcome.expectedCount == plan.expectedItemCount && !missing.isEmpty()) {
    for (const Kept& file : std::as_const(kept)) {
      if (!file.item) continue;
      const bool recorded = co_await recordChild(row, file.path, *file.item, plan.expectedItemCount,
                                                        QStringLiteral("[gallery-dl] Could not create record for browser item %1."));
      // A file that arrived but got no row counts as missing, so the next retry picks it up again.
      if (!recorded) missing << *file.item;
    }
    missing = galleryAscendingUnique(missing);
    plan = plan.withRange(engines::browserItemsRange(missing)).withPublishedOutputs(galleryReceiptsOf(plan, missing));
    // Stored before the row turns failed, so a retry made from that status already reads the
    // narrowed range.
    co_await storePlan(id, plan);
    const int expected = plan.expectedItemCount;
    // With 10 expected and items 4 and 7 missing this reads "Downloaded 8/10 files", so items from
    // earlier runs count as delivered.
    const QString text = QStringLiteral("Downloaded %1/%2 files. Retry downloads only the %3 remaining file(s).")
                             .arg(expected - missing.size())
                             .arg(expected)
                             .arg(missing.size());
    (co_await deps_.localDataSource->updateDownloadStatus(
         id, DownloadStatus::failed, DownloadErrorCodeX::toStoredMessage(DownloadErrorClassifier::classifyMessage(text), text)))
        .dataOrThrow();
    co_return;
  }

  // 13. One file: the row itself completes with it.
  if (kept.size() == 1) {
    if (co_await isStopped(id)) co_return;
    const Kept& file = kept.front();
    // Happens when a retry fetched the last open item: item 7 of 10 turns "Holiday" into "Holiday
    // (7/10)". A plain single file keeps its title.
    if (file.item && outcome.expectedCount) {
      (co_await deps_.localDataSource->fields().updateDownloadMetadata(
           id, galleryNumberedTitle(displayTitle, *file.item, *outcome.expectedCount)))
          .dataOrThrow();
    }
    const core::Result<void> completed =
        co_await deps_.completeDownload(id, file.size, file.size, QFileInfo(file.path).fileName());
    if (completed.isFailure()) {
      const QString message = galleryReadable(completed.exceptionOrNull());
      // The message may be in the stored form that combines a code with its detail. Both are taken
      // apart so fail() gets the plain text and the known code; otherwise the whole message is
      // used without a code.
      co_await fail(*run, DownloadErrorCodeX::detailFromStoredMessage(message).value_or(message),
                           DownloadErrorCodeX::fromStoredMessage(message));
    }
    co_return;
  }

  // 14. Several files: one completed row per file replaces the collection row.
  if (co_await isStopped(id)) co_return;
  // Names of files that an earlier attempt already gave a completed row. Without this, a retry
  // after a partial success would list them twice.
  QSet<QString> earlier;
  const QList<DownloadStatus> completedStatus{DownloadStatus::completed};
  for (const database::Download& other : (co_await deps_.localDataSource->getDownloadsByStatuses(completedStatus)).dataOrThrow()) {
    // The folders are compared in cleaned form, so a trailing slash does not make the same folder
    // look different.
    if (other.id != id && downloadEngineOf(other.downloadMethod) == DownloadEngine::galleryDl && other.url == row.url &&
        QDir::cleanPath(other.savePath) == QDir::cleanPath(row.savePath)) {
      earlier.insert(other.filename);
    }
  }
  const bool indexed = outcome.items.has_value() && outcome.expectedCount.has_value();
  // An Instagram collection's children form one batch group in the history.
  std::optional<QString> group;
  if (outcome.expectedCount && row.platform.trimmed().toLower() == QLatin1String("instagram")) {
    group = QStringLiteral("batch_instagram_%1").arg(id);
  }
  const int count = static_cast<int>(kept.size());
  QList<int> failed;
  for (int p = 1; p <= count; ++p) {
    const Kept& file = kept[p - 1];
    // Already in the list from before: not recorded again and not counted as failed.
    if (earlier.contains(QFileInfo(file.path).fileName())) continue;
    // Item 7 of a 10-item collection is numbered 7/10 even if it is the second file here; without
    // an item map, the second of three files is 2/3.
    const int number = indexed && file.item ? *file.item : p;
    const int of = indexed ? *outcome.expectedCount : count;
    const bool recorded = co_await recordChild(row, file.path, number, of,
                                                      QStringLiteral("[gallery-dl] Could not create record for output %1."),
                                                      group);
    if (!recorded) failed << (file.item ? *file.item : p);
  }
  if (!failed.isEmpty()) {
    if (co_await isStopped(id)) co_return;
    QString text;
    // Without item numbers the plan cannot be narrowed. A retry runs it whole, and the search for
    // earlier rows above keeps finished files from being added again. With five files and one
    // failure the text says 4/5.
    if (!indexed) {
      text = QStringLiteral("Added %1/%2 downloaded files to the list. Retry adds the %3 remaining file(s).")
                 .arg(count - failed.size())
                 .arg(count)
                 .arg(failed.size());
    } else {
      failed = galleryAscendingUnique(failed);
      plan = plan.withRange(engines::browserItemsRange(failed)).withPublishedOutputs(galleryReceiptsOf(plan, failed));
      co_await storePlan(id, plan);
      const int expected = *outcome.expectedCount;
      text = QStringLiteral("Downloaded %1/%2 files. Retry downloads only the %3 remaining file(s).")
                 .arg(expected - failed.size())
                 .arg(expected)
                 .arg(failed.size());
    }
    (co_await deps_.localDataSource->updateDownloadStatus(
         id, DownloadStatus::failed, DownloadErrorCodeX::toStoredMessage(DownloadErrorClassifier::classifyMessage(text), text)))
        .dataOrThrow();
    co_return;
  }
  // The last gate before the collection row is deleted. If the row is no longer active, the
  // completion is refused and the row stays as it is; the child rows remain too.
  if (!(co_await deps_.localDataSource->completeDownloadIfActive(id, total, total)).dataOrThrow()) co_return;
  const core::Result<void> replaced = co_await deps_.deleteDownload(id);
  if (replaced.isFailure()) co_await fail(*run, QStringLiteral("Could not replace the gallery download record"));
}

// ---- reuse of earlier deliveries and child rows ----

QCoro::Task<QList<QPair<std::optional<int>, QString>>> GalleryDownloadRuns::adoptPublishedOutputs(
    const DownloadEntity& row, const engines::GalleryDownloadPlan& plan, const std::optional<QList<int>>& selection) {
  // Decides which receipts from an interrupted run can stand in for a new download. A receipt that
  // fails a check is skipped, not reported, so its item is simply fetched again.
  QList<QPair<std::optional<int>, QString>> kept;
  if (plan.publishedOutputs.isEmpty()) co_return kept;
  // An audio extraction may not have finished over these files.
  if (plan.audioFormat && !plan.outputRequest) co_return kept;
  const QString prefix = QStringLiteral("d%1_").arg(row.id);
  QSet<int> adoptedItems;
  for (const engines::GalleryPublishedOutput& receipt : plan.publishedOutputs) {
    if (!receipt.published) continue;
    // The file must already be in the requested container: with mp4 asked for, a leftover webm is
    // not reused.
    if (plan.outputRequest &&
        core::FileUtils::getExtension(receipt.file) != QLatin1Char('.') + plan.outputRequest->container) {
      continue;
    }
    if (selection) {
      // The first receipt that passes wins for an item, and items outside the selection are
      // ignored.
      if (!receipt.item || !selection->contains(*receipt.item) || adoptedItems.contains(*receipt.item)) continue;
    } else if (receipt.item || !kept.isEmpty()) {
      continue;
    }
    // A receipt has to be a bare file name with this row's own prefix. Row 4 expects "d4_", which
    // does not match a file of row 42 starting with "d42_", so rows cannot adopt each other's
    // files.
    if (receipt.file.contains(QLatin1Char('/')) || receipt.file.contains(QLatin1Char('\\')) ||
        !receipt.file.startsWith(prefix)) {
      continue;
    }
    const std::optional<QString> path = core::FileUtils::resolvePathWithinRoot(receipt.file, row.savePath);
    if (!path) continue;
    const QFileInfo file(*path);
    // Links, folders and empty files are turned away before the costlier integrity check.
    if (file.isSymLink() || !file.isFile() || file.size() <= 0) continue;
    const media_output::ports::FileIntegrityResult check = co_await verifyFile(*path);
    // An inconclusive check lets the file through; it takes a definite failure to reject it.
    if (check.isDefiniteFailure()) continue;
    // Marked after the checks, so if one receipt of an item fails, a later one for the same item
    // still gets its turn.
    if (receipt.item) adoptedItems.insert(*receipt.item);
    kept.append({receipt.item, *path});
  }
  if (!kept.isEmpty()) {
    appLogger.info(QStringLiteral("[gallery-dl] Download %1 reuses %2 output(s) finished before the last interruption.")
                       .arg(row.id)
                       .arg(kept.size()));
  }
  co_return kept;
}

QCoro::Task<bool> GalleryDownloadRuns::recordChild(const DownloadEntity& row, const QString& path, int number,
                                                             int count, const QString& creationFailureLog,
                                                             std::optional<QString> groupId) {
  // Gives one finished file its own completed row, in two steps: create, then complete. False
  // means no usable row resulted, and the caller keeps the item for a retry.
  const QFileInfo file(path);
  const qint64 size = file.size();
  CreateDownloadRequest child;
  child.downloadMethod = kGalleryTag;
  child.filename = file.fileName();
  child.platform = row.platform;
  child.savePath = row.savePath;
  child.title = galleryNumberedTitle(galleryDisplayTitle(row), number, count);
  child.url = row.url;
  child.sourceUrl = row.sourceUrl;
  child.thumbnail = row.thumbnail;
  child.uploader = row.uploader;
  child.qualityLabel = galleryNumberedLabel(number, count);
  if (groupId) {
    // The batch position counts from zero, so item 7 is stamped as 6. The stamp is set before the
    // row is created and taken back below if creation fails.
    deps_.playlistContextHolder->stampBatch({row.url}, *groupId, {{row.url, number - 1}}, galleryDisplayTitle(row));
  }
  const core::Result<DownloadEntity> created = co_await deps_.createDownload(std::move(child));
  if (created.isFailure()) {
    if (groupId) deps_.playlistContextHolder->clearForUrls({row.url}, *groupId);
    appLogger.warning(creationFailureLog.arg(number), created.exceptionOrNull());
    co_return false;
  }
  const qint64 childId = created.dataOrThrow().id;
  // The file is already complete on disk, so its size serves for both byte counts. No name is
  // passed because the row was created with it.
  const core::Result<void> completed = co_await deps_.completeDownload(childId, size, size, std::nullopt);
  if (completed.isFailure()) {
    appLogger.warning(QStringLiteral("[gallery-dl] Could not complete record for output %1.").arg(number),
                      completed.exceptionOrNull());
    // A half-made row left behind would stand beside the one that the retry creates for the same
    // file.
    co_await discardUnfinishedChild(childId);
    co_return false;
  }
  co_return true;
}

QCoro::Task<> GalleryDownloadRuns::discardUnfinishedChild(qint64 childId) {
  const core::Result<void> deleted = co_await deps_.deleteDownload(childId);
  // Logged and not raised: the caller already treats this item as unrecorded.
  if (deleted.isFailure()) {
    appLogger.warning(QStringLiteral("[gallery-dl] Could not hide unfinished collection row #%1").arg(childId),
                      deleted.exceptionOrNull());
  }
}

// ---- shared steps ----

QCoro::Task<bool> GalleryDownloadRuns::isStopped(qint64 id) {
  // An id being paused counts as stopped before the row says so, because commitPause() runs only
  // after the monitor has ended. A deleted row counts as stopped too; a database failure is
  // thrown.
  if (pausingIds_.contains(id)) co_return true;
  const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
  co_return !stored || DownloadStatuses::fromDbString(stored->status) == DownloadStatus::cancelled;
}

QCoro::Task<> GalleryDownloadRuns::fail(const Run& run, const QString& text,
                                                  std::optional<DownloadErrorCode> code) {
  // The earlier error comes from the snapshot taken at the start. Either a known code or the raw
  // text is passed on, not both.
  const QString composed = download_rules::galleryFailureMessage(run.row.errorMessage, text);
  (co_await deps_.failDownload(run.row.id, composed, code, code ? std::nullopt : std::optional<QString>(text))).dataOrThrow();
}

// Throws on failure, unlike the receipt write in onEvent(): with a stale range, a retry would
// fetch the wrong items.
QCoro::Task<> GalleryDownloadRuns::storePlan(qint64 id, const engines::GalleryDownloadPlan& plan) {
  (co_await deps_.localDataSource->fields().updateExecutionPlanJson(id, plan.toJsonString())).dataOrThrow();
}

QCoro::Task<media_output::ports::FileIntegrityResult> GalleryDownloadRuns::verifyFile(QString path) {
  if (deps_.fileIntegrityService) {
    const std::optional<media_output::ports::FileIntegrityResult> answer =
        co_await deps_.fileIntegrityService->verifyFile(path, false, false);
    // No answer from the service gives a default result, which adoption does not treat as a
    // definite failure.
    co_return answer.value_or(media_output::ports::FileIntegrityResult{});
  }
  const QFileInfo file(path);
  if (!file.exists()) {
    co_return media_output::ports::FileIntegrityResult{false, true, DownloadErrorCode::pathNotFound, QStringLiteral("File does not exist")};
  }
  if (file.size() == 0) {
    co_return media_output::ports::FileIntegrityResult{false, true, DownloadErrorCode::ffmpegError, QStringLiteral("File is empty (0 bytes)")};
  }
  // Images and other kinds are done after the existence and size checks; there is no stream to
  // probe.
  if (!core::FileUtils::isVideoFile(path) && !core::FileUtils::isAudioFile(path)) co_return media_output::ports::FileIntegrityResult{};
  // The checker is lenient about its tools: without ffprobe the file passes.
  QString ffprobe;
  if (deps_.ytDlpDataSource && deps_.ytDlpDataSource->tools().ffmpegPath()) {
    ffprobe = media_output::MediaProbe::ffprobeBesideFfmpeg(*deps_.ytDlpDataSource->tools().ffmpegPath());
  }
  // The ffprobe beside the configured ffmpeg is preferred, and the search path is the fallback.
  if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isExecutable()) ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  if (ffprobe.isEmpty()) co_return media_output::ports::FileIntegrityResult{};
  media_output::MediaProbe probe(ffprobe);
  const core::Result<media_output::MediaOutputSource> probed = co_await probe.probe(path);
  if (probed.isSuccess()) co_return media_output::ports::FileIntegrityResult{};
  co_return media_output::ports::FileIntegrityResult{false, true, DownloadErrorCode::ffmpegError,
                                       QStringLiteral("Downloaded file failed integrity check")};
}

// ---- pause and cancel ----

QCoro::Task<> GalleryDownloadRuns::pause(qint64 id) {
  // A second pause of the same id joins the one under way and ends with the same result, so the
  // engine is not cancelled twice.
  if (const std::shared_ptr<core::OneShot<core::ExceptionPtr>> running = pauseOperations_.value(id)) {
    const core::ExceptionPtr shared = co_await running->wait();
    if (shared) core::raise(shared);
    co_return;
  }
  auto operation = std::make_shared<core::OneShot<core::ExceptionPtr>>();
  pauseOperations_.insert(id, operation);
  const core::ExceptionPtr failure = co_await galleryFailureOf([this, id]() { return pauseBody(id); });
  // Removed before the waiters are released, so one that pauses again at once begins a new
  // operation instead of joining a finished one.
  if (pauseOperations_.value(id) == operation) pauseOperations_.remove(id);
  operation->complete(failure);
  if (failure) core::raise(failure);
}

QCoro::Task<> GalleryDownloadRuns::pauseBody(qint64 id) {
  const DownloadEntity row = co_await deps_.requireDownload(id);
  const std::optional<engines::GalleryDownloadPlan> plan = engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson);
  if (!plan) throw AppException::download(download_rules::galleryReplayUnavailableMessage(row.errorMessage));
  // Has to precede the engine cancel. The monitor would otherwise see a cancelled run, write that
  // status and remove the published files.
  pausingIds_.insert(id);
  const core::ExceptionPtr failure = co_await galleryFailureOf([&]() -> QCoro::Task<> {
    if (deps_.galleryDlDataSource) {
      co_await deps_.galleryDlDataSource->cancelDownloadForPlan(plan->outputFilenameForDownload(id), plan->range, row.url);
    }
    // The monitor sees the id among the pausing ones and leaves the row to this pause.
    if (const std::shared_ptr<Run> monitor = monitors_.value(id)) co_await monitor->ended->wait();
    // Comes after the monitor has ended, so no late write of the run can replace the paused state.
    co_await deps_.commitPause(id);
  });
  // Done after failures as well: an id left in the set would make isStopped() true for later runs,
  // and they would end without starting.
  pausingIds_.remove(id);
  if (failure) core::raise(failure);
}

QCoro::Task<> GalleryDownloadRuns::cancel(const DownloadEntity& row) {
  const std::optional<engines::GalleryDownloadPlan> plan = engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson);
  // The status is the caller's business. With no readable plan or no engine there is no job to
  // address, so nothing happens.
  if (!plan || !deps_.galleryDlDataSource) co_return;
  co_await deps_.galleryDlDataSource->cancelDownloadForPlan(plan->outputFilenameForDownload(row.id), plan->range, row.url);
  // The row already says cancelled: the monitor removes what the run delivered and ends. Waiting
  // for it means a start right after the cancel is not taken for a second start of the old run,
  // and the old monitor cannot write over the new one.
  if (const std::shared_ptr<Run> monitor = monitors_.value(row.id)) co_await monitor->ended->wait();
}

QCoro::Task<> GalleryDownloadRuns::stopAll() {
  // A copy, because monitors remove themselves from the map while this function is suspended.
  const QList<std::shared_ptr<Run>> live = monitors_.values();
  // Every run is flagged before the first await, so none of them takes the engine cancel below for
  // a user's cancel and writes it to its row.
  for (const std::shared_ptr<Run>& run : live) run->stop.complete(core::Unit{});
  for (const std::shared_ptr<Run>& run : live) {
    if (run->ended->isCompleted() || !deps_.galleryDlDataSource) continue;
    // The run ends with its process; the monitor leaves the row for the next start.
    co_await deps_.galleryDlDataSource->cancelDownloadForPlan(run->plan.outputFilenameForDownload(run->row.id), run->plan.range,
                                                         run->row.url);
  }
  // Once this returns, the monitors that were live at the call have ended.
  for (const std::shared_ptr<Run>& run : live) co_await run->ended->wait();
}

void GalleryDownloadRuns::abandonAll() noexcept {
  // Unlike stopAll(), this cancels no engine job and waits for nothing, which is what lets the
  // destructor call it.
  for (const std::shared_ptr<Run>& run : std::as_const(monitors_)) run->stop.complete(core::Unit{});
}

}  // namespace app::downloads
