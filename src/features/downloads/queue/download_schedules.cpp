/*
 * Stores start times and recurrence rules on download rows and starts the rows whose time has
 * come. checkAndStartDue() picks due rows from the in-memory list, re-reads each from the
 * repository, passes it to startRow() and acts on the outcome: leave it due, count a refusal, fail
 * it, or move it on through rearm(). rearm() ends in scheduleFor() or cancelSchedule(), so
 * schedule times are written in those two places. The methods are coroutines that can be overtaken
 * by dispose() or by row changes at every await, which is why disposed_ and the row's state are
 * tested again along the way.
 */
#include "features/downloads/queue/download_schedules.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/services/bandwidth_rate_limiter.h"
#include "features/downloads/domain/services/quiet_hours_service.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/queue/retry_plan_builder.h"

#include <QCoro/QCoroTask>

#include <cmath>

namespace app::downloads {

namespace {

// The refusal that brings the count to this number ends the attempts for the current scheduled
// time.
constexpr int kScheduledStartMaxRefusals = 3;
constexpr qint64 kScheduleDaySeconds = 24 * 60 * 60;

bool scheduleIsFinished(DownloadStatus status) {
  return status == DownloadStatus::completed || status == DownloadStatus::failed ||
         status == DownloadStatus::cancelled;
}

bool scheduleIsRecurring(const DownloadEntity& row) {
  const std::optional<RecurrenceRule> rule = row.recurrenceRule();
  return rule && rule->type != RecurrenceType::none;
}

// The first occurrence of `rule` after `now`, keeping the time of day of `fired`. Whole days the
// app missed are skipped at once, so a time far in the past (or at the epoch) costs no loop.
QDateTime scheduleNextFutureOccurrence(const RecurrenceRule& rule, const QDateTime& fired, const QDateTime& now) {
  // An invalid answer from the rule is handed back as it is; scheduleFor() turns such a time down.
  QDateTime next = rule.nextOccurrence(fired);
  if (!next.isValid() || next > now) return next;
  // With a daily rule, a start on 1 March 08:00 and now 10 March 12:00, next is 2 March 08:00 and
  // missedDays is 8. The jump covers 7 days to 9 March 08:00, one short of the count, so the rule
  // itself takes the last steps: 10 March is still past, 11 March is returned.
  const qint64 missedDays = next.secsTo(now) / kScheduleDaySeconds;
  QDateTime base = missedDays > 1 ? next.addSecs((missedDays - 1) * kScheduleDaySeconds) : next;
  // The bound keeps a rule that advances too slowly from looping on; after 16 steps the rule is
  // asked from the present moment instead.
  for (int step = 0; step < 16; ++step) {
    base = rule.nextOccurrence(base);
    if (!base.isValid() || base > now) return base;
  }
  return rule.nextOccurrence(now);
}

// A time equal to now is due. A finished row without recurrence is not, even if it still carries a
// time, so a completed single start does not run twice.
bool scheduleIsDue(const DownloadEntity& row, const QDateTime& now) {
  if (!row.scheduledAt || *row.scheduledAt > now) return false;
  if (row.status == DownloadStatus::pending) return true;
  return scheduleIsFinished(row.status) && scheduleIsRecurring(row);
}

}  // namespace


std::shared_ptr<DownloadSchedules> DownloadSchedules::create(Dependencies dependencies) {
  // The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
  // shared_ptr because its coroutines call shared_from_this().
  return std::shared_ptr<DownloadSchedules>(new DownloadSchedules(std::move(dependencies)));
}

std::optional<QDateTime> DownloadSchedules::earliestScheduledAt() const {
  std::optional<QDateTime> earliest;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (!row.scheduledAt) continue;
    // The same conditions as in scheduleIsDue() without the time test; the two must change
    // together, or a time is announced for a row that the check then passes over.
    const bool candidate =
        row.status == DownloadStatus::pending || (scheduleIsFinished(row.status) && scheduleIsRecurring(row));
    if (candidate && (!earliest || *row.scheduledAt < *earliest)) earliest = row.scheduledAt;
  }
  return earliest;
}

QDateTime DownloadSchedules::now() const { return deps_.clock ? deps_.clock() : QDateTime::currentDateTime(); }

QCoro::Task<> DownloadSchedules::scheduleFor(qint64 id, QDateTime time, RecurrenceRule rule) {
  // Holds the object across the awaits, even if its last outside owner lets go meanwhile.
  const std::shared_ptr<DownloadSchedules> keep = shared_from_this();
  if (disposed_) co_return;
  if (!time.isValid() || time <= now()) {
    deps_.publishError(QStringLiteral("Scheduled time must be in the future."));
    co_return;
  }
  // A rule of type none is stored as no JSON, which removes an earlier recurrence from the row.
  const std::optional<QString> json =
      rule.type == RecurrenceType::none ? std::nullopt : std::optional<QString>(rule.toJson());
  // The rule is written before the time: if this write fails, the method ends and the old time
  // stays, so no new time is paired with an outdated rule.
  core::Result<void> stored = co_await deps_.repository->rows()->updateRecurrenceRuleJson(id, json);
  if (stored.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to set recurrence for download %1").arg(id), stored.exceptionOrNull());
    deps_.publishError(core::readableMessage(stored.exceptionOrNull()));
    co_return;
  }
  const core::Result<void> timed = co_await deps_.repository->rows()->updateScheduledAt(id, time);
  if (timed.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to schedule download %1").arg(id), timed.exceptionOrNull());
  } else {
    core::appLogger.info(QStringLiteral("📅 Scheduled download %1 for %2").arg(id).arg(time.toString(Qt::ISODate)));
  }
  if (json) core::appLogger.info(QStringLiteral("🔁 Recurrence set for download %1: %2").arg(id).arg(name(rule.type)));
}

QCoro::Task<> DownloadSchedules::cancelSchedule(qint64 id) {
  const std::shared_ptr<DownloadSchedules> keep = shared_from_this();
  // Clears the time and leaves the stored rule alone; without a time the row is neither due nor
  // counted by earliestScheduledAt().
  const core::Result<void> cleared = co_await deps_.repository->rows()->updateScheduledAt(id, std::nullopt);
  if (cleared.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to clear schedule for download %1").arg(id), cleared.exceptionOrNull());
  } else {
    core::appLogger.info(QStringLiteral("🗑 Cleared schedule for download %1").arg(id));
  }
}

QCoro::Task<> DownloadSchedules::checkAndStartDue() {
  const std::shared_ptr<DownloadSchedules> keep = shared_from_this();
  if ((deps_.gateClosed && deps_.gateClosed()) || disposed_) co_return;
  // One moment serves the whole pass, so a row that comes due during a slow start waits for a
  // later check.
  const QDateTime now = this->now();
  QList<DownloadEntity> due;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (scheduleIsDue(row, now)) due.append(row);
  }
  if (due.isEmpty()) co_return;
  // Asked once for the whole pass, and not before something is due; the loop asks again per row
  // because the connection may change between starts.
  if (deps_.networkAllows && !co_await deps_.networkAllows(QStringLiteral("scheduled downloads"))) co_return;
  if (disposed_) co_return;

  const settings::SettingsState settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
  const QuietHoursService& quietHours = QuietHoursService::instance();
  const qint64 capKbps =
      quietHours.getEffectiveLimitKbps(settings.quietHoursEnabled, settings.quietHoursStart, settings.quietHoursEnd,
                                       settings.globalBandwidthLimit, settings.quietHoursBandwidthKbps, now);
  if (settings.quietHoursEnabled && quietHours.isQuietHour(settings.quietHoursStart, settings.quietHoursEnd, now)) {
    core::appLogger.info(QStringLiteral("🌙 Quiet hours active — capping at %1 KB/s").arg(capKbps));
  }
  // The cap is divided by priority over the rows already downloading plus all due rows. The sum is
  // fixed before the first start, so a due row that is later skipped does not enlarge the shares
  // of the others.
  double weightSum = 0;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (row.status == DownloadStatus::downloading) weightSum += BandwidthRateLimiter::priorityWeight(row.priority);
  }
  for (const DownloadEntity& row : std::as_const(due)) weightSum += BandwidthRateLimiter::priorityWeight(row.priority);

  for (const DownloadEntity& candidate : std::as_const(due)) {
    // Earlier starts in this loop may have taken long; the fresh row shows whether the download
    // was deleted, started or rescheduled since the list was taken.
    const std::optional<DownloadEntity> row = co_await readDownloadRow(deps_.repository->rows(), candidate.id);
    if (disposed_) co_return;
    if (!row || !scheduleIsDue(*row, now)) continue;
    const bool vaultOk = !deps_.vaultAllows || co_await deps_.vaultAllows(*row);
    // A vault refusal concerns this row alone, whereas a network refusal below ends the pass for
    // the remaining rows too.
    if (!vaultOk) continue;
    const bool networkOk =
        !deps_.networkAllows || co_await deps_.networkAllows(QStringLiteral("scheduled download %1").arg(row->id));
    if (!networkOk || disposed_) break;
    const double weight = BandwidthRateLimiter::priorityWeight(row->priority);
    // With a cap of 1000 KB/s, a weight of 2 and a sum of 4, the share is 2 × 1000 × 1024 / 4 =
    // 512000 bytes per second. Without a cap it is 0, which startRow() takes as no limit.
    const qint64 share = capKbps > 0 && weightSum > 0
                             ? static_cast<qint64>(std::floor(weight * static_cast<double>(capKbps) * 1024.0 / weightSum))
                             : 0;
    QString line = QStringLiteral("📅 Scheduled start: download %1").arg(row->id);
    if (share >= 1) {
      line += QStringLiteral(" (limit: %1B/s, weight: %2×)").arg(share).arg(QString::number(weight, 'f', 1));
    }
    core::appLogger.info(line);

    const std::optional<QString> refusal = co_await startRow(*row, share);
    if (disposed_) co_return;
    // A start that was only held (no free slot, a pass already starting it) is tried at the next run.
    if (refusal && refusal->isNull()) continue;
    const bool recurring = scheduleIsRecurring(*row);
    // A successful start wipes the count, so refusals add up only when no start succeeds between
    // them.
    if (!refusal) {
      refusals_.remove(row->id);
    } else {
      core::appLogger.warning(
          QStringLiteral("📅 Scheduled start rejected for download %1: %2").arg(row->id).arg(*refusal));
      // The first two refusals are stored and the row keeps its time, so it is due again at the
      // next check. The third drops the count and decides: a single start is failed with the
      // refusal text, a recurring one reports it and moves to its next occurrence. Counts live in
      // memory and begin at zero with a new object.
      const int count = refusals_.value(row->id) + 1;
      if (count < kScheduledStartMaxRefusals) {
        refusals_.insert(row->id, count);
        continue;
      }
      refusals_.remove(row->id);
      if (!recurring) {
        const core::Result<void> failed = co_await deps_.repository->lifecycle()->failDownload(row->id, *refusal);
        if (failed.isFailure()) {
          core::appLogger.error(QStringLiteral("Could not fail scheduled download %1").arg(row->id), failed);
        }
        continue;
      }
      deps_.publishError(*refusal);
    }
    // Also reached by a single start that succeeded; rearm() then clears its time.
    co_await rearm(*row);
    if (disposed_) co_return;
  }
}

// None: started. A null text: held, neither counted nor re-armed. Otherwise the refusal text.
QCoro::Task<DownloadSchedules::StartOutcome> DownloadSchedules::startRow(DownloadEntity row, qint64 share) {
  const qint64 id = row.id;
  const DownloadEngine method = row.engine;
  const settings::SettingsState settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
  // Restarts and the yt-dlp branch below hand over to callbacks that do not receive the share; it
  // takes effect in startDownload() further down.
  if (scheduleIsFinished(row.status)) co_return co_await deps_.restartFinished(id);
  if (method == DownloadEngine::ytdlp || method == DownloadEngine::ytdlpSubtitle ||
      method == DownloadEngine::ytdlpPostOnce) {
    co_return co_await deps_.startQueued(row, effectiveMaxConcurrent(settings.maxConcurrentDownloads));
  }
  DownloadRepository::StartDownloadOptions options;
  if (share >= 1) options.maxSpeedBytes = share;
  if (method == DownloadEngine::galleryDl) {
    if (deps_.planBuilder) {
      BuiltRetryPlan built = co_await deps_.planBuilder->build(row);
      if (built.outcome == BuiltRetryPlan::Outcome::incompatible) {
        // A text with content counts as a refusal, so a row with such settings is given up after
        // three checks.
        co_return QStringLiteral(
            "This download's saved settings can't be read by this app version. Create the download again.");
      }
      if (built.outcome == BuiltRetryPlan::Outcome::cookieRefreshTimedOut) {
        // Not a refusal: the row stays due and the next check tries again.
        core::appLogger.info(QStringLiteral("Cookie refresh timed out for scheduled download %1: ").arg(id) +
                             built.error->toString());
        // QString() is null, not merely empty; checkAndStartDue() tests isNull() to tell a held
        // start from a refusal.
        co_return StartOutcome(QString());
      }
      if (built.plan) {
        options.proxyUrl = built.plan->proxyUrl;
        options.galleryCookiesFile = built.plan->cookiesFile;
        options.galleryCookiesFromBrowser = built.plan->cookiesFromBrowser;
      }
    }
  } else {
    // The proxy from the callback goes first, and the one in the settings fills in when it gives
    // none.
    options.proxyUrl = deps_.nextProxy ? deps_.nextProxy() : std::nullopt;
    if (!options.proxyUrl) options.proxyUrl = settings.proxyUrl;
  }
  core::Result<void> started = core::Result<void>::success();
  try {
    started = co_await deps_.repository->startDownload(id, options);
  } catch (...) {
    // An exception becomes an ordinary failure, so it is counted as a refusal instead of ending
    // the pass for the other due rows.
    started = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  if (started.isSuccess()) co_return std::nullopt;
  co_return core::readableMessage(started.exceptionOrNull());
}

QCoro::Task<> DownloadSchedules::rearm(DownloadEntity row) {
  const std::optional<RecurrenceRule> rule = row.recurrenceRule();
  if (!rule || rule->type == RecurrenceType::none || !row.scheduledAt) {
    co_await cancelSchedule(row.id);
    co_return;
  }
  // The app may have been closed past one or more occurrences: the first future one is kept.
  const QDateTime next = scheduleNextFutureOccurrence(*rule, *row.scheduledAt, now());
  core::appLogger.info(
      QStringLiteral("🔁 Recurring download %1: next scheduled for %2").arg(row.id).arg(next.toString(Qt::ISODate)));
  // Writes rule and time again through the same checks as a new schedule, including that the time
  // lies in the future.
  co_await scheduleFor(row.id, next, *rule);
}

}  // namespace app::downloads
