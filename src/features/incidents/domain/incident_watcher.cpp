/*
 * Runs the tell-me flags as a chain of coroutines on the event loop: a timed tick refreshes the
 * feed, walks the flags and may arm a delayed notice, whose first button starts a series of
 * retries. The lasting facts live in the support store's flags, while the sets and lists here only
 * track work in progress. Because the watcher can be destroyed while a coroutine is suspended, the
 * coroutines hold a shared Life and check it after an await before touching members again.
 * Downloads report back through noteDownloadsChanged, which wakes the waiting retry.
 */
#include "features/incidents/domain/incident_watcher.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/support/support_local_store.h"
#include "core/tools/tool_async.h"
#include "core/utils/detached_task.h"
#include "features/incidents/domain/incident_feed_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::incidents {

namespace {

using namespace std::chrono_literals;

constexpr char kWatcherTag[] = "[Incidents]";

// The system clock's own tick differs between platforms; the cast settles on microseconds.
IncidentTime watcherSystemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

class QtIncidentTimers final : public IncidentTimers {
 public:
  Id start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const Id id = next_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, fire = std::move(fire)] {
      // The entry is taken out before fire runs, so a cancel of this id from inside the callback
      // does nothing. The timer is still emitting its signal here, hence deleteLater instead of
      // delete.
      if (QTimer* done = timers_.take(id)) done->deleteLater();
      fire();
    });
    timers_.insert(id, timer);
    timer->start(delay);
    return id;
  }
  // An id that has fired or was never issued is not in the map, so cancelling it is harmless;
  // retryAndWait relies on this when its limit has already run out.
  void cancel(Id id) override {
    if (QTimer* timer = timers_.take(id)) {
      timer->stop();
      timer->deleteLater();
    }
  }

 private:
  // Parent of the timers: those still pending are deleted with it and don't fire.
  QObject owner_;
  QHash<Id, QTimer*> timers_;
  // Ids start at 1, so 0 is never issued and can serve as a placeholder.
  Id next_ = 1;
};

// The parameters are taken by value because the coroutine may outlive the caller's arguments. A
// failed run becomes none; the exit code is passed on without being judged here.
QCoro::Task<std::optional<ProcessRunOutcome>> runWatcherChild(QString program, QStringList arguments,
                                                              std::chrono::milliseconds limit) {
  const core::Result<core::ProcessResult> run =
      co_await core::ProcessHelper::runDirectWithTimeout(std::move(program), std::move(arguments), limit);
  if (run.isFailure()) co_return std::nullopt;
  const core::ProcessResult& result = run.dataOrThrow();
  co_return ProcessRunOutcome{result.exitCode, result.standardOutput, result.standardError};
}

// Must give the same text as TellMeFlag::key(), since flagOf compares the two and removeFlag is
// called with either.
QString watcherFlagKey(const QString& site, const QString& code) { return site + QLatin1Char('|') + code; }

}  // namespace

std::unique_ptr<IncidentTimers> makeQtIncidentTimers() { return std::make_unique<QtIncidentTimers>(); }

// A retry waiting for its download to complete or fail; finished by a status change, by the
// time limit or by the watcher's end (then with no outcome).
struct IncidentWatcher::RetryWait {
  qint64 id = 0;
  // The status seen last; only a change from it can finish the wait.
  std::optional<downloads::DownloadStatus> last;
  core::tools_detail::SharedOutcome<std::optional<bool>> outcome;
};

IncidentWatcher::IncidentWatcher(Dependencies dependencies, QObject* parent) : QObject(parent), deps_(std::move(dependencies)) {
  // These four are called later without a null check, so they need a default here. The other
  // callbacks may stay empty and are tested where they are used.
  if (!deps_.clock) deps_.clock = watcherSystemNow;
  if (!deps_.timers) deps_.timers = makeQtIncidentTimers();
  if (!deps_.runProcess) deps_.runProcess = runWatcherChild;
  if (!deps_.notificationDelaySeconds) {
    deps_.notificationDelaySeconds = [this] {
      return std::uniform_int_distribution<int>(0, kMaxNotificationDelaySeconds)(random_);
    };
  }
}

IncidentWatcher::~IncidentWatcher() {
  // Must come first: a coroutine resumed by the steps below checks this flag before it touches a
  // member.
  life_->alive = false;
  dispose();
  // The notice callbacks capture this, so they must not fire after the watcher is gone; dispose
  // cancels only the tick.
  for (const IncidentTimers::Id id : std::exchange(noticeTimers_, {})) deps_.timers->cancel(id);
  // A series waiting on a retry resumes, finds the watcher gone and ends.
  for (const std::shared_ptr<RetryWait>& wait : std::exchange(waits_, {})) wait->outcome.complete(std::nullopt);
}

void IncidentWatcher::start() {
  // Drops a schedule already running, so a second start begins the first minute again instead of
  // leaving two chains of ticks.
  dispose();
  tickTimer_ = deps_.timers->start(kWatcherFirstTick, [this] {
    armPeriod();
    core::runDetached(tick(), QString::fromLatin1(kWatcherTag));
  });
}

// Each period arms the next one before its tick runs, so a slow tick never shifts the schedule.
void IncidentWatcher::armPeriod() {
  tickTimer_ = deps_.timers->start(kWatcherPeriod, [this] {
    armPeriod();
    core::runDetached(tick(), QString::fromLatin1(kWatcherTag));
  });
}

void IncidentWatcher::dispose() {
  if (tickTimer_) deps_.timers->cancel(*tickTimer_);
  tickTimer_.reset();
}

QCoro::Task<void> IncidentWatcher::tick() {
  // A pass can be suspended for a long time, so running_ keeps a second one from starting
  // meanwhile.
  if (running_ || !deps_.support || !deps_.feed) co_return;
  if (deps_.messagesEnabled && !deps_.messagesEnabled()) co_return;
  const bool noFlags = deps_.support->state().flags.isEmpty();
  const bool noFailures = !deps_.failedRows || deps_.failedRows().isEmpty();
  // Failed rows alone are enough to refresh the feed, even when there is no flag to walk.
  if (noFlags && noFailures) co_return;
  running_ = true;
  const std::shared_ptr<Life> life = life_;
  // An exception leaving this block would skip the reset below, and running_ would then block
  // later ticks for good.
  try {
    co_await deps_.feed->refresh(true);
    if (life->alive) co_await evaluateFlags();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[Incidents] A watcher pass failed: ") + QString::fromUtf8(error.what()));
  }
  // After destruction running_ no longer exists; the local copy of life is what may still be read.
  if (life->alive) running_ = false;
}

QCoro::Task<void> IncidentWatcher::evaluateFlags() {
  const std::shared_ptr<Life> life = life_;
  // Works on a copy, because setFlag changes the stored flags while the loop is suspended.
  const QList<support::TellMeFlag> flags = deps_.support->state().flags;
  for (support::TellMeFlag flag : flags) {
    const std::optional<backend::IncidentDto> incident = incidentForSiteAndCode(deps_.feed->state(), flag.site, flag.code);
    // A reopened incident makes an earlier notice void. Notified at 10:00 and reopened at 12:00,
    // the flag loses its mark and goes on through this same pass; reopened at 09:00, it keeps the
    // mark and is skipped below.
    if (flag.notifiedAt && incident && incident->reopenedAt && *flag.notifiedAt < incidentTimeOf(*incident->reopenedAt)) {
      flag = flag.copyWith({.clearNotified = true});
      co_await deps_.support->setFlag(flag);
      if (!life->alive) co_return;
    }
    if (flag.notifiedAt || flag.expiredAt) continue;
    // Stored only when the link changes, so a flag already linked causes no write.
    if (incident && flag.incidentId != incident->id) {
      flag = flag.copyWith({.incidentId = incident->id});
      co_await deps_.support->setFlag(flag);
      if (!life->alive) co_return;
    }
    switch (flagStatus(flag, incident, now())) {
      case FlagStatus::expired:
        // The mark is saved before the line is written; later passes then skip this flag and don't
        // add the line again.
        co_await deps_.support->setFlag(flag.copyWith({.expiredAt = now()}));
        if (!life->alive) co_return;
        co_await addLine(support::LocalLineKind::flagExpired);
        break;
      case FlagStatus::fixReady:
        co_await considerFix(flag, *incident);
        break;
      case FlagStatus::live:
        break;
    }
    if (!life->alive) co_return;
  }
}

QCoro::Task<void> IncidentWatcher::considerFix(support::TellMeFlag flag, backend::IncidentDto incident) {
  const std::shared_ptr<Life> life = life_;
  const std::optional<backend::IncidentFixDto> fix = fixFor(incident);
  if (!fix) co_return;
  const support::SupportLocalState& state = deps_.support->state();
  const QList<FailedRow> rows = failedRowsFor(deps_.failedRows ? deps_.failedRows() : QList<FailedRow>{}, flag.site, flag.code);
  // One row that hasn't already failed despite this fix is enough to go on. If they all have, or
  // there are no rows, a notice would offer nothing new.
  const bool concerned = std::any_of(rows.cbegin(), rows.cend(),
                                     [&](const FailedRow& row) { return !failedDespiteFix(incident, factsFor(state, row.id)); });
  if (!concerned) co_return;
  std::optional<QString> installed;
  if (deps_.installedEngine) installed = co_await deps_.installedEngine();
  if (!life->alive) co_return;
  std::optional<QString> installable;
  // The installable version matters only when the installed engine is older than the fix needs, so
  // it isn't asked for otherwise.
  if (!versionAtLeast(installed, fix->engineMin) && deps_.installableEngine) {
    installable = co_await deps_.installableEngine();
    if (!life->alive) co_return;
  }
  const MacYtDlpPython python = co_await pythonRuntime();
  if (!life->alive) co_return;
  switch (fixEligibility(incident, installed, python, installable)) {
    case FixEligibility::ready:
      scheduleNotification(flag);
      break;
    case FixEligibility::pythonTooOld:
      // Marking the flag as notified makes this a one-time line in the timeline, with no desktop
      // notice. A reopened incident clears the mark again.
      co_await deps_.support->setFlag(flag.copyWith({.notifiedAt = now()}));
      if (!life->alive) co_return;
      co_await addLine(support::LocalLineKind::pythonTooOld, {{QStringLiteral("version"), fix->pythonMin.value_or(QString())}});
      break;
    case FixEligibility::noFix:
    // Nothing is stored here, so the next tick judges the flag afresh.
    case FixEligibility::engineNotYet:
      break;
  }
}

std::optional<QString> IncidentWatcher::pythonVersionIn(const QString& output) {
  // Takes digits and dots after "Python ": "Python 3.9.6" gives "3.9.6", and "Python 3.13.0rc1"
  // gives "3.13.0".
  static const QRegularExpression version(QStringLiteral("Python ([\\d.]+)"));
  const QRegularExpressionMatch match = version.match(output);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

QCoro::Task<MacYtDlpPython> IncidentWatcher::pythonRuntime() {
  const std::optional<QString> path = deps_.pythonPath ? deps_.pythonPath() : std::nullopt;
  // The first member tells whether there is a separate Python at all. A path whose version can't
  // be read gives true with no version, which is distinct from having no path.
  if (!path) co_return MacYtDlpPython{false, std::nullopt};
  const std::optional<ProcessRunOutcome> run = co_await deps_.runProcess(*path, {QStringLiteral("--version")}, 5s);
  if (!run) co_return MacYtDlpPython{true, std::nullopt};
  // Both streams are searched, because old Python releases print their version to standard error.
  co_return MacYtDlpPython{true, pythonVersionIn(run->standardOutput + run->standardError)};
}

void IncidentWatcher::scheduleNotification(const support::TellMeFlag& flag) {
  const QString key = flag.key();
  // The delay can outlast a half-hour tick's neighbour or a manual tick, so the key stops a second
  // notice from being armed for the same flag.
  if (scheduled_.contains(key)) return;
  scheduled_.insert(key);
  // Keeps a supplied delay within range: 5000 becomes 1200 and -3 becomes 0.
  const int delay = std::clamp(deps_.notificationDelaySeconds(), 0, kMaxNotificationDelaySeconds);
  // The callback needs the id, which is known only once start has returned, so both share this
  // slot. It relies on timers never firing from inside start.
  auto id = std::make_shared<IncidentTimers::Id>(0);
  *id = deps_.timers->start(std::chrono::seconds(delay), [this, key, id] {
    noticeTimers_.remove(*id);
    core::runDetached(notifyFlag(key), QString::fromLatin1(kWatcherTag));
  });
  noticeTimers_.insert(*id);
}

std::optional<support::TellMeFlag> IncidentWatcher::flagOf(const QString& key) const {
  for (const support::TellMeFlag& flag : deps_.support->state().flags) {
    if (flag.key() == key) return flag;
  }
  return std::nullopt;
}

QCoro::Task<void> IncidentWatcher::notifyFlag(QString key) {
  const std::shared_ptr<Life> life = life_;
  // Freed first, so that an early return below doesn't block a later notice for this flag.
  scheduled_.remove(key);
  const std::optional<support::TellMeFlag> flag = flagOf(key);
  // The flag is read again because it may have been removed, settled or marked as failed during
  // the delay.
  if (!flag || flag->notifiedAt || flag->expiredAt || flag->failedHereAt) co_return;
  const QList<FailedRow> rows = failedRowsFor(deps_.failedRows ? deps_.failedRows() : QList<FailedRow>{}, flag->site, flag->code);
  // With no failed downloads left there is nothing to try again, so the flag goes without a
  // notice.
  if (rows.isEmpty()) {
    co_await deps_.support->removeFlag(key);
    co_return;
  }
  // Saved before the notice is shown, so the flag counts as told and the timeline has its line
  // even when desktop notifications are off.
  co_await deps_.support->setFlag(flag->copyWith({.notifiedAt = now()}));
  if (!life->alive) co_return;
  co_await addLine(support::LocalLineKind::fixReady);
  if (!life->alive || !deps_.notify) co_return;
  if (deps_.notificationsEnabled && !deps_.notificationsEnabled()) co_return;
  // The notice can be clicked long after this coroutine has ended, so its callbacks hold a guarded
  // pointer that turns null with the watcher.
  const QPointer<IncidentWatcher> self(this);
  const QString site = flag->site;
  const QString code = flag->code;
  const auto openPanel = [self] {
    if (!self) return;
    if (self->deps_.showWindow) self->deps_.showWindow();
    if (self->deps_.openMessagesPanel) self->deps_.openMessagesPanel();
  };
  co_await deps_.notify(
      QStringLiteral("messages-fix-") + key, l10n::translate(QStringLiteral("incidents.fixTitle")),
      l10n::translate(QStringLiteral("incidents.fixBody"),
                      {{QStringLiteral("count"), QString::number(rows.size())}, {QStringLiteral("site"), siteLabel(site)}}),
      {l10n::translate(QStringLiteral("incidents.fixTryAgain")), l10n::translate(QStringLiteral("incidents.fixOpen"))},
      [self, site, code, openPanel](int action) {
        if (!self) return;
        if (action == 0) core::runDetached(self->tryAgain(site, code), QString::fromLatin1(kWatcherTag));
        else openPanel();
      },
      openPanel);
}

// Brings the engine up to the fix if needed, retries the rows in turn and records the result. A
// second call for the same site and code returns at once while the first is running.
QCoro::Task<void> IncidentWatcher::tryAgain(QString site, QString code) {
  const QString key = watcherFlagKey(site, code);
  if (tryingAgain_.contains(key)) co_return;
  tryingAgain_.insert(key);
  const std::shared_ptr<Life> life = life_;
  // Unmarks the key however the series ends, unless the watcher went first.
  const auto unmark = qScopeGuard([this, life, key] {
    if (life->alive) tryingAgain_.remove(key);
  });
  if (deps_.showWindow) deps_.showWindow();

  const std::optional<backend::IncidentDto> incident = incidentForSiteAndCode(deps_.feed->state(), site, code);
  const std::optional<backend::IncidentFixDto> fix = incident ? fixFor(*incident) : std::nullopt;
  if (fix) {
    std::optional<QString> installed;
    if (deps_.installedEngine) installed = co_await deps_.installedEngine();
    if (!life->alive) co_return;
    if (!versionAtLeast(installed, fix->engineMin)) {
      if (deps_.updateEngine) co_await deps_.updateEngine();
      if (!life->alive) co_return;
      if (deps_.installedEngine) installed = co_await deps_.installedEngine();
      if (!life->alive) co_return;
      // The version is read again because the update reports no result of its own; if it is still
      // too old, no download is retried.
      if (!versionAtLeast(installed, fix->engineMin)) co_return;
      co_await addLine(support::LocalLineKind::engineUpdated, {{QStringLiteral("version"), installed.value_or(QString())}});
      if (!life->alive) co_return;
    }
  }

  const QList<FailedRow> rows = failedRowsFor(deps_.failedRows ? deps_.failedRows() : QList<FailedRow>{}, site, code);
  if (rows.isEmpty()) co_return;
  int successes = 0;
  int failures = 0;
  for (const FailedRow& row : rows) {
    const std::optional<bool> outcome = co_await retryAndWait(row.id.toLongLong());
    if (!life->alive) co_return;
    // No outcome means the retry wasn't accepted or the limit ran out; the series stops, but this
    // is not counted as a failure.
    if (!outcome) break;
    if (*outcome) {
      ++successes;
    } else {
      ++failures;
      // A first failure with no success yet ends the series, while a failure after a success
      // doesn't. With four rows, fail at once gives 0 of 4; success, fail, success, success gives
      // 3 of 4.
      if (successes == 0) break;
    }
  }
  if (successes + failures == 0) co_return;
  // The total is the number of rows found, not of those tried: two successes followed by a timeout
  // out of four rows reads 2 of 4, and neither branch below then runs, so the flag stays as it is.
  co_await addLine(support::LocalLineKind::retryOutcome,
                   {{QStringLiteral("count"), QString::number(successes)}, {QStringLiteral("total"), QString::number(rows.size())}});
  if (!life->alive) co_return;
  if (successes == rows.size()) {
    co_await deps_.support->removeFlag(key);
    if (!life->alive) co_return;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now() - rows.front().at).count();
    // Less than a full minute is shown as 1.
    co_await addLine(support::LocalLineKind::stuckApology, {{QStringLiteral("minutes"), QString::number(std::max<qint64>(1, minutes))}});
  } else if (failures > 0) {
    co_await recordFixFailedHere(site, code);
  }
}

QCoro::Task<std::optional<bool>> IncidentWatcher::retryAndWait(qint64 id) {
  const std::shared_ptr<Life> life = life_;
  auto wait = std::make_shared<RetryWait>();
  wait->id = id;
  // The status is noted before the retry is asked for, so a row that still reads failed isn't
  // mistaken for a new failure. It has to change, say to downloading, before another failed
  // counts.
  wait->last = deps_.downloadStatus ? deps_.downloadStatus(id) : std::nullopt;
  waits_.append(wait);
  const auto forget = [this, life, wait] {
    if (life->alive) waits_.removeOne(wait);
  };
  const bool accepted = deps_.retry ? co_await deps_.retry(id) : false;
  if (!life->alive) co_return std::nullopt;
  if (!accepted) {
    forget();
    co_return std::nullopt;
  }
  // A status that changed while the retry was being accepted already counts.
  noteDownloadsChanged();
  // The callback captures the wait and not the watcher, so it holds no pointer that could dangle.
  const IncidentTimers::Id limit = deps_.timers->start(kRetryWaitLimit, [wait] { wait->outcome.complete(std::nullopt); });
  const std::optional<bool> outcome = co_await wait->outcome.wait();
  if (!life->alive) co_return std::nullopt;
  deps_.timers->cancel(limit);
  forget();
  co_return outcome;
}

void IncidentWatcher::noteDownloadsChanged() {
  if (!deps_.downloadStatus) return;
  // Loops over a copy, since completing a wait can let its series go on and remove the entry from
  // waits_.
  for (const std::shared_ptr<RetryWait>& wait : QList(waits_)) {
    const std::optional<downloads::DownloadStatus> status = deps_.downloadStatus(wait->id);
    // Other changes, including a download that is gone, only update last; such a wait ends by a
    // later status or the time limit.
    if (status == wait->last) continue;
    wait->last = status;
    if (status == downloads::DownloadStatus::completed) wait->outcome.complete(true);
    else if (status == downloads::DownloadStatus::failed) wait->outcome.complete(false);
  }
}

QCoro::Task<void> IncidentWatcher::recordFixFailedHere(QString site, QString code) {
  const std::shared_ptr<Life> life = life_;
  co_await addLine(support::LocalLineKind::fixFailedHere);
  if (!life->alive) co_return;
  // The flag may have been removed meanwhile; the line is still written and the panel still opens.
  // failedHereAt makes notifyFlag pass over this flag.
  if (const std::optional<support::TellMeFlag> flag = flagOf(watcherFlagKey(site, code))) {
    co_await deps_.support->setFlag(flag->copyWith({.failedHereAt = now()}));
    if (!life->alive) co_return;
  }
  if (deps_.openMessagesPanel) deps_.openMessagesPanel();
}

QCoro::Task<void> IncidentWatcher::addLine(support::LocalLineKind kind, QMap<QString, QString> args) {
  support::SupportLocalNotifier::LineOptions options;
  // Stamped with the watcher's own clock, so the lines and the flag marks share one time source.
  options.at = now();
  options.args = std::move(args);
  co_await deps_.support->addLine(kind, std::move(options));
}

}  // namespace app::incidents
