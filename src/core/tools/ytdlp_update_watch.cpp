/*
 * Turns events into update attempts and attempts into usage events. launch(), periodic(),
 * blocked() and outdated() each decide whether and how urgently to try, then go through attempt(),
 * which lets one attempt run at a time. runAttempt() calls the update and compares the history
 * before and after to see whether something new was recorded. Since these coroutines can outlast
 * the watch, attempt(), runAttempt() and reportVersions() hold a copy of alive_ and test it after
 * waiting, before they touch members again.
 */
#include "core/tools/ytdlp_update_watch.h"

#include "core/logging/app_logger.h"
#include "core/tools/tool_async.h"
#include "core/tools/ytdlp_update_bindings.h"

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <exception>

namespace app::core {

namespace {

// A failed update younger than this holds back the urgent run of a blocked download.
constexpr qint64 kRecentFailureSeconds = 21600;

}  // namespace

YtdlpUpdateWatch::YtdlpUpdateWatch(Operations operations, std::chrono::milliseconds period)
    : operations_(std::move(operations)), period_(period), alive_(std::make_shared<bool>(true)) {}

// The flag is cleared first; suspended attempts share it through their own pointer and can read it
// after the watch is gone.
YtdlpUpdateWatch::~YtdlpUpdateWatch() {
  *alive_ = false;
  dispose();
}

// Destroying the timer also ends its connection. A later launch() would create a new one.
void YtdlpUpdateWatch::dispose() { timer_.reset(); }

bool YtdlpUpdateWatch::timerActive() const { return timer_ && timer_->isActive(); }

QDateTime YtdlpUpdateWatch::now() const { return operations_.clock ? operations_.clock() : QDateTime::currentDateTime(); }

void YtdlpUpdateWatch::track(const QString& name, const QMap<QString, QString>& properties) const {
  if (!operations_.track) return;
  try {
    operations_.track(name, properties);
  } catch (...) {
  }
}

// The list is newest first, so its first entry is the newest. A history that throws is treated
// like an empty one.
std::optional<BinaryUpdateRecord> YtdlpUpdateWatch::newestRecord() const {
  if (!operations_.readHistory) return std::nullopt;
  try {
    const QList<BinaryUpdateRecord> history = operations_.readHistory();
    if (history.isEmpty()) return std::nullopt;
    return history.first();
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<void> YtdlpUpdateWatch::launch() {
  // The timer starts before the first suspension, so the period counts from launch and not from
  // the end of the first attempt.
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(period_);
    // The timer belongs to the watch, so the captured pointer is valid whenever it fires. The
    // inner coroutine takes the watch as a parameter, which lives in its own frame, and not as a
    // capture, which would go with the closure.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
      // Nobody awaits the timer's attempt; it logs its own failures.
      [](YtdlpUpdateWatch* watch) -> QCoro::Task<void> { co_await watch->periodic(); }(this);
    });
    timer_->start();
  }
  bool urgent = false;
  // A system yt-dlp is too old to wait out the cool-down: get the application's own copy now.
  if (operations_.probeTool && operations_.autoUpdateEnabled && operations_.autoUpdateEnabled().value_or(false)) {
    std::optional<ToolProbe> probe;
    try {
      probe = co_await operations_.probeTool(BinaryType::ytDlp);
    } catch (...) {
    }
    urgent = probe && probe->location == ToolLocation::system;
  }
  co_await attempt(QStringLiteral("launch"), urgent);
}

// The attempt is not urgent, so the update's own setting and cool-down checks still apply to it.
QCoro::Task<void> YtdlpUpdateWatch::periodic() {
  if (operations_.anyDownloadActive && operations_.anyDownloadActive()) co_return;
  co_await attempt(QStringLiteral("periodic"), false);
}

QCoro::Task<void> YtdlpUpdateWatch::blocked() {
  // A setting that is missing or unread counts as off here, whereas the coordinator takes a
  // missing callback as on.
  const bool enabled = operations_.autoUpdateEnabled && operations_.autoUpdateEnabled().value_or(false);
  if (!enabled) co_return;
  const std::optional<BinaryUpdateRecord> newest = newestRecord();
  // A failure 5 hours old (18000 s) holds the attempt back; one 7 hours old (25200 s) does not.
  // Only the newest record counts, so a success after a failure lifts the hold.
  const bool recentFailure =
      newest && !newest->success && newest->timestamp.secsTo(now()) < kRecentFailureSeconds;
  if (recentFailure) co_return;
  co_await attempt(QStringLiteral("blocked"), true);
}

QCoro::Task<void> YtdlpUpdateWatch::outdated() { co_await attempt(QStringLiteral("outdated"), true); }

QCoro::Task<void> YtdlpUpdateWatch::attempt(QString trigger, bool urgent) {
  // A second trigger waits for the running attempt, and its own name and urgency are dropped. It
  // touches no member after the wait, so it needs no alive check.
  if (inFlight_) {
    const std::shared_ptr<tools_detail::SharedOutcome<bool>> running = inFlight_;
    co_await running->wait();
    co_return;
  }
  const auto outcome = std::make_shared<tools_detail::SharedOutcome<bool>>();
  inFlight_ = outcome;
  const std::shared_ptr<bool> alive = alive_;
  co_await runAttempt(std::move(trigger), urgent);
  // The flag is tested first because inFlight_ is a member and may be gone. The outcome is a
  // local, so it is completed either way and the waiters are released.
  if (*alive && inFlight_ == outcome) inFlight_.reset();
  outcome->complete(true);
}

QCoro::Task<void> YtdlpUpdateWatch::runAttempt(QString trigger, bool urgent) {
  // Read before the update runs, as the baseline that shows whether the run added a record.
  const std::optional<BinaryUpdateRecord> before = newestRecord();
  QElapsedTimer elapsed;
  elapsed.start();
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    if (operations_.runUpdate) co_await operations_.runUpdate(urgent);
  } catch (...) {
    failure = std::current_exception();
  }
  // Needed before the history is read again, since operations_ belongs to the watch.
  if (!*alive) co_return;
  if (failure) {
    appLogger.warning(QStringLiteral("⚠️ [yt-dlp watch] ") + trigger + QStringLiteral(" run failed: ") +
                      updateFailureText(failure));
  }
  const std::optional<BinaryUpdateRecord> after = newestRecord();
  // A run that recorded nothing, for example one stopped by the cool-down, leaves the same newest
  // id and sends no event. Where there was no record before, the first one counts as new.
  if (!after || (before && before->id == after->id)) co_return;
  QMap<QString, QString> properties;
  properties.insert(QStringLiteral("trigger"), trigger);
  properties.insert(QStringLiteral("urgent"), updateFlagText(urgent));
  properties.insert(QStringLiteral("outcome"), after->success ? QStringLiteral("updated") : QStringLiteral("failed"));
  properties.insert(QStringLiteral("from"), after->oldVersion.value_or(QStringLiteral("unknown")));
  if (after->success) {
    properties.insert(QStringLiteral("to"), after->newVersion.value_or(QStringLiteral("unknown")));
  } else {
    properties.insert(QStringLiteral("error_code"),
                      after->errorCode ? name(*after->errorCode) : QStringLiteral("unknown"));
  }
  properties.insert(QStringLiteral("duration_ms"), QString::number(elapsed.elapsed()));
  track(QStringLiteral("ytdlp_update_result"), properties);
}

// An unread setting is left out of the event, while a tool that cannot be probed is still listed,
// with version "unknown" and location "missing".
QCoro::Task<void> YtdlpUpdateWatch::reportVersions() {
  QMap<QString, QString> properties;
  if (operations_.autoUpdateEnabled) {
    std::optional<bool> enabled;
    try {
      enabled = operations_.autoUpdateEnabled();
    } catch (...) {
    }
    if (enabled) properties.insert(QStringLiteral("auto_update"), updateFlagText(*enabled));
  }
  const std::shared_ptr<bool> alive = alive_;
  // The tools are probed one after another, and each adds two keys, such as "yt_dlp" and
  // "yt_dlp_location". One failed probe does not stop the others.
  for (const BinaryType type : {BinaryType::ytDlp, BinaryType::ffmpeg, BinaryType::deno}) {
    const QString key = type == BinaryType::ytDlp ? QStringLiteral("yt_dlp") : binaryIdentifier(type);
    std::optional<ToolProbe> probe;
    try {
      if (operations_.probeTool) probe = co_await operations_.probeTool(type);
    } catch (...) {
    }
    if (!*alive) co_return;
    properties.insert(key, probe ? probe->version.value_or(QStringLiteral("unknown")) : QStringLiteral("unknown"));
    properties.insert(key + QStringLiteral("_location"),
                      probe ? toolLocationName(probe->location) : QStringLiteral("missing"));
  }
  track(QStringLiteral("binary_versions"), properties);
}

}  // namespace app::core
