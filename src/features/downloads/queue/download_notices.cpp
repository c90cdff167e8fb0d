/*
 * Turns status changes of download rows into user notices, usage events, breadcrumbs and failure
 * reports. init() connects the notification coordinator to the delivery channels through
 * callbacks, and announceTerminal() feeds it finished rows. trackTransition() compares two states
 * of a row, records timestamps in three maps keyed by id and consumes them when the row ends; for
 * a failure it only clears them, as the error event comes from reportFailure(). Disposal silences
 * the notices, while the telemetry methods do not look at disposed_.
 */
#include "features/downloads/queue/download_notices.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_notification_coordinator.h"
#include "features/media_output/public/run/engine_step_stats.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

namespace {

// These four statuses count as one stage, so a step such as merging to converting is not a new
// start of post-processing.
bool noticesPostProcessing(DownloadStatus status) {
  return status == DownloadStatus::postProcessing || status == DownloadStatus::merging ||
         status == DownloadStatus::remuxing || status == DownloadStatus::converting;
}

bool noticesTerminal(DownloadStatus status) {
  return status == DownloadStatus::completed || status == DownloadStatus::failed ||
         status == DownloadStatus::cancelled;
}

// Taking removes the entry, so a later run of the same id does not inherit old timings. The value
// is copied first because erase() invalidates the iterator.
std::optional<QDateTime> noticesTake(QHash<qint64, QDateTime>& times, qint64 id) {
  const auto found = times.find(id);
  if (found == times.end()) return std::nullopt;
  const QDateTime at = *found;
  times.erase(found);
  return at;
}

}  // namespace

// init() has to follow construction: weak_from_this() yields an empty pointer until a shared_ptr
// owns the object.
std::shared_ptr<DownloadNotices> DownloadNotices::create(Dependencies dependencies) {
  std::shared_ptr<DownloadNotices> notices(new DownloadNotices(std::move(dependencies)));
  notices->init();
  return notices;
}

DownloadNotices::DownloadNotices(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // With a default object in place, the rest of the class can use channels without null checks.
  if (!deps_.channels) deps_.channels = std::make_shared<DownloadNoticeChannels>();
}

DownloadNotices::~DownloadNotices() { dispose(); }

void DownloadNotices::init() {
  // The coordinator is owned by this object and stores these callbacks, so a strong reference to
  // self in them would form a cycle and neither would be freed.
  std::weak_ptr<DownloadNotices> weak = weak_from_this();
  std::shared_ptr<DownloadNoticeChannels> channels = deps_.channels;
  DownloadNotificationCoordinator::Callbacks callbacks;
  callbacks.hasPendingRecovery = [weak](qint64 id) {
    const std::shared_ptr<DownloadNotices> self = weak.lock();
    return self && self->deps_.hasPendingRecovery && self->deps_.hasPendingRecovery(id);
  };
  callbacks.deliverInApp = [weak, channels](DownloadNotificationMessage message) -> QCoro::Task<> {
    const std::shared_ptr<DownloadNotices> self = weak.lock();
    if (!self || self->disposed_) co_return;
    // A failing in-app channel is only logged, so the exception does not reach the coordinator.
    try {
      channels->addInApp(message);
    } catch (...) {
      core::appLogger.debug(QStringLiteral("NotificationCenterService not available: ") +
                            core::readableMessage(core::exceptionFromCurrent()));
    }
  };
  callbacks.deliverSystem = [weak](DownloadNotificationMessage message) -> QCoro::Task<> {
    const std::shared_ptr<DownloadNotices> self = weak.lock();
    if (!self) co_return;
    co_await self->deliverSystem(std::move(message));
  };
  // Captures just the channels, so a notice can still be dismissed after this object is disposed
  // or gone.
  callbacks.dismissSystem = [channels](QString identifier) { return channels->dismissSystem(std::move(identifier)); };
  callbacks.notificationsWanted = [weak] {
    const std::shared_ptr<DownloadNotices> self = weak.lock();
    return self && !self->disposed_ && self->deps_.notificationsWanted && self->deps_.notificationsWanted();
  };
  callbacks.isGroupedSourceExecution = [channels](qint64 id) { return channels->isGroupedSourceExecution(id); };
  callbacks.isFocused = [channels] { return channels->isMainWindowFocused(); };
  callbacks.groupDelay = deps_.groupDelay;
  // The callbacks are moved away here, so each one must be set before this line.
  coordinator_ = std::make_shared<DownloadNotificationCoordinator>(std::move(callbacks));
}

void DownloadNotices::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (coordinator_) coordinator_->dispose();
}

DownloadNotificationCoordinator* DownloadNotices::coordinator() const { return coordinator_.get(); }

void DownloadNotices::updateSnapshot(const QList<DownloadEntity>& rows) {
  if (!disposed_) coordinator_->updateSnapshot(rows);
}

void DownloadNotices::announceTerminal(const DownloadEntity& row) {
  // The listener is called before the disposed_ test, so it still hears downloads that end after
  // disposal.
  if (deps_.terminalListener) deps_.terminalListener(row);
  if (disposed_) return;
  // The detached task holds its own reference, which keeps the coordinator alive until the notice
  // is handled, even if this object goes first.
  std::shared_ptr<DownloadNotificationCoordinator> coordinator = coordinator_;
  runDetachedQueueWork([coordinator, row]() { return coordinator->handleTerminal(row); },
                       QStringLiteral("Notice of download %1").arg(row.id));
}

QCoro::Task<> DownloadNotices::deliverSystem(DownloadNotificationMessage message) {
  std::weak_ptr<DownloadNotices> weak = weak_from_this();
  // Copies the message, since the original is moved into showSystem() below. The weak pointer
  // makes a tap that comes after this object is gone do nothing.
  std::function<void()> onOpen = [weak, message] {
    if (const std::shared_ptr<DownloadNotices> self = weak.lock()) self->openTarget(message);
  };
  std::shared_ptr<DownloadNoticeChannels> channels = deps_.channels;
  co_await channels->showSystem(std::move(message), std::move(onOpen));
}

void DownloadNotices::openTarget(const DownloadNotificationMessage& message) {
  if (disposed_) return;
  // Stays empty when the id is absent, not a number or no longer listed, and the channel is opened
  // all the same. For example, "42" gives 42 only if isListed(42) is true, and "abc" gives none.
  std::optional<qint64> target;
  const auto id = message.metadata.find(QStringLiteral("downloadId"));
  if (id != message.metadata.end()) {
    bool number = false;
    const qint64 parsed = id->second.toLongLong(&number);
    if (number && deps_.isListed && deps_.isListed(parsed)) target = parsed;
  }
  deps_.channels->openTarget(target);
}

void DownloadNotices::track(const QString& event, TelemetryProperties properties, TelemetryCategory category) const {
  if (!deps_.analytics) return;
  try {
    deps_.analytics->track(event, properties, category);
  } catch (...) {
    // Telemetry never changes what happens to a download.
  }
}

// Takes the map by value so its strings can be scrubbed in place without touching the caller's
// data. Values of other types, such as byte counts, pass unchanged.
void DownloadNotices::leaveBreadcrumb(const QString& name, QVariantMap data) const {
  if (!deps_.breadcrumb) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (it->typeId() == QMetaType::QString) *it = reporting::scrubString(it->toString());
  }
  deps_.breadcrumb(name, data);
}

void DownloadNotices::trackTransition(const DownloadEntity* old, const DownloadEntity& row,
                                      std::optional<QString> retrySource, std::optional<QString> adviceId) {
  // A row seen for the first time has no earlier status to compare, so it leaves a breadcrumb but
  // sends no event and records no timing.
  if (!old) {
    leaveBreadcrumb(QStringLiteral("Download added"),
                    {{QStringLiteral("status"), name(row.status)}, {QStringLiteral("method"), storedTag(row.engine)}});
    return;
  }
  const qint64 id = row.id;
  const DownloadStatus was = old->status;
  const DownloadStatus now = row.status;
  const QDateTime at = QDateTime::currentDateTimeUtc();

  // A download that went by its transfer between two lists (a short file on a busy machine) was
  // started all the same: the list that shows it post-processing or completed first starts it.
  const bool startSkipped = !startedAt_.contains(id) && was != DownloadStatus::downloading && !noticesPostProcessing(was) &&
                            !noticesTerminal(was) && (noticesPostProcessing(now) || now == DownloadStatus::completed);
  // Must run before the terminal blocks, which take startedAt_. A row going straight from queued
  // to completed gets its start recorded here, then sends download_start and download_complete in
  // the same call with equal start and end times. Re-entering downloading overwrites the start
  // time and sends the event again.
  if ((was != DownloadStatus::downloading && now == DownloadStatus::downloading) || startSkipped) {
    startedAt_.insert(id, at);
    firstProgressAt_.remove(id);
    track(QStringLiteral("download_start"), buildDownloadStartEvent(row, retrySource, adviceId));
  }
  // A known total is enough, even with no bytes yet. A row that enters downloading with either
  // figure already set gets the same time for start and first progress.
  if (now == DownloadStatus::downloading && (row.downloadedBytes > 0 || row.totalBytes > 0) &&
      startedAt_.contains(id) && !firstProgressAt_.contains(id))
    firstProgressAt_.insert(id, at);
  // Keeps the first entry only: a row that returns to downloading and post-processes again retains
  // the earlier time until it ends.
  if (!noticesPostProcessing(was) && noticesPostProcessing(now) && !postProcessFirstStartedAt_.contains(id))
    postProcessFirstStartedAt_.insert(id, at);

  if (!noticesTerminal(was) && (now == DownloadStatus::failed || now == DownloadStatus::cancelled)) {
    const std::optional<QDateTime> startedAt = noticesTake(startedAt_, id);
    postProcessFirstStartedAt_.remove(id);
    firstProgressAt_.remove(id);
    const media_output::EngineOutputFacts output = media_output::EngineStepStats::takeOutput(id);
    if (now == DownloadStatus::cancelled) {
      track(QStringLiteral("download_cancel"),
            buildDownloadCancelEvent(row, downloadTelemetryKey(row), name(was), startedAt, at, output));
    }
  }

  // Tests for completed rather than any terminal status, so a step from failed to completed is
  // reported too. No start is made up for that step, and startedAt stays empty if none was
  // recorded.
  if (was != DownloadStatus::completed && now == DownloadStatus::completed) {
    leaveBreadcrumb(QStringLiteral("Download completed"),
                    {{QStringLiteral("bytes"), row.totalBytes}, {QStringLiteral("method"), storedTag(row.engine)}});
    const media_output::EngineStepStatsRecord stats = media_output::EngineStepStats::take(id);
    DownloadCompleteTimings timings;
    timings.firstProgressAt = noticesTake(firstProgressAt_, id);
    timings.startedAt = noticesTake(startedAt_, id);
    timings.postProcessFirstStartedAt = noticesTake(postProcessFirstStartedAt_, id);
    timings.now = at;
    const qint64 maxStallMs = deps_.takeMaxStallMs ? deps_.takeMaxStallMs(id) : 0;
    track(QStringLiteral("download_complete"),
          buildDownloadCompleteEvent(row, downloadTelemetryKey(row), timings, stats, maxStallMs));
  }
}

// A vault inbox row is described by the name of its code instead of its message, and gets neither
// a failure report nor a notice. For other rows a missing or empty message becomes "unknown". A
// failure with a follow-up is still tracked and reported, just not announced.
void DownloadNotices::reportFailure(const DownloadEntity& row, bool followUp, bool vaultInbox, DownloadErrorCode code,
                                    bool notificationsEnabled) {
  const QString errorText = vaultInbox ? name(code)
                                       : (row.errorMessage && !row.errorMessage->isEmpty() ? *row.errorMessage
                                                                                           : QStringLiteral("unknown"));
  leaveBreadcrumb(QStringLiteral("Download failed"),
                  {{QStringLiteral("error"), errorText}, {QStringLiteral("method"), storedTag(row.engine)}});
  const DownloadErrorCode telemetryCode = resolveTelemetryErrorCode(row);
  // track() sends properties as given, so the text is scrubbed here; leaveBreadcrumb() above does
  // its own scrubbing.
  track(QStringLiteral("download_error"),
        buildDownloadErrorEvent(row.retryCount, downloadTelemetryKey(row), reporting::scrubString(errorText),
                                telemetryCode, classifyDownloadErrorPhase(row, telemetryCode), storedTag(row.engine),
                                row.platform, !followUp));
  if (!vaultInbox) submitDownloadFailureReport(deps_.failureReports, row);
  if (notificationsEnabled && !followUp && !vaultInbox) announceTerminal(row);
}

// Clears what trackTransition() cannot: a row removed from the list before it ends has no terminal
// step to take its entries, which would otherwise stay in the maps.
void DownloadNotices::retainOnly(const QSet<qint64>& listed) {
  const auto prune = [&listed](QHash<qint64, QDateTime>& times) {
    for (auto it = times.begin(); it != times.end();) {
      if (!listed.contains(it.key())) it = times.erase(it);
      else ++it;
    }
  };
  prune(startedAt_);
  prune(postProcessFirstStartedAt_);
  prune(firstProgressAt_);
}

}  // namespace app::downloads
