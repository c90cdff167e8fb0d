/*
 * Turns the course of setup into usage events and hands them to a sink whose exceptions are
 * swallowed, so reporting cannot stop an install. The time of the first attempt, the start of the
 * open attempt, the attempt count and the phase carry over from call to call. attemptStarted() has
 * to precede attemptFinished(), and closed() sends nothing until an attempt has started. An empty
 * sink or flush simply turns that step off.
 */
#include "app/setup/binary_setup_telemetry.h"

#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::setup {
namespace {

// Sorting a copy gives the same set of tools the same text in whatever order it came: "b", "a"
// becomes "a,b".
QString sortedJoined(QStringList names) {
  std::sort(names.begin(), names.end());
  return names.join(QLatin1Char(','));
}

// Runs the flush to its end without anyone waiting; its failures only matter to the analytics
// service. `done` lets a waiter give up early.
QCoro::Task<void> runFlushDetached(BinarySetupTelemetry::Flush flush, core::OneShot<bool> done) {
  try {
    co_await flush();
  } catch (...) {
  }
  // Reached after a failed flush too, so a waiter is released either way. The flush function is
  // taken by value because the coroutine may outlive the telemetry object that started it.
  done.complete(true);
}

}  // namespace

BinarySetupTelemetry::BinarySetupTelemetry(Sink sink, Flush flush, Clock clock, std::chrono::milliseconds flushLimit)
    : sink_(std::move(sink)), flush_(std::move(flush)), clock_(std::move(clock)), flushLimit_(flushLimit) {
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

BinarySetupTelemetry::~BinarySetupTelemetry() = default;

std::shared_ptr<BinarySetupTelemetry> BinarySetupTelemetry::inert() {
  return std::make_shared<BinarySetupTelemetry>(
      Sink{}, Flush{}, Clock{}, std::chrono::milliseconds(0));
}

qint64 BinarySetupTelemetry::millisSince(const QDateTime& start) const {
  // The wall clock can be set back between two readings; a start two seconds ahead of now counts
  // as 0, not -2000.
  return std::max<qint64>(0, start.msecsTo(clock_()));
}

void BinarySetupTelemetry::send(const QString& event, const QMap<QString, QString>& properties) const {
  if (!sink_) return;
  try {
    sink_(event, properties);
  } catch (...) {
  }
}

void BinarySetupTelemetry::flushInBackground() {
  if (!flush_) return;
  runFlushDetached(flush_, core::OneShot<bool>{});
}

void BinarySetupTelemetry::attemptStarted(const QStringList& missing) {
  attemptStartedAt_ = clock_();
  ++attempts_;
  phase_ = QStringLiteral("preparing");
  // A retry gets this far, with its start, count and phase updated, but does not send "shown"
  // again.
  if (shownAt_) return;
  shownAt_ = attemptStartedAt_;
  send(QStringLiteral("binary_setup_shown"), {{QStringLiteral("missing"), sortedJoined(missing)},
                                              {QStringLiteral("missing_count"), QString::number(missing.size())}});
  flushInBackground();
}

void BinarySetupTelemetry::attemptFinished(const std::optional<QString>& errorCode, const QString& outcome,
                                           const QStringList& skipped) {
  // Clearing the start below closes the attempt, so a second finish for it, or one without a
  // start, is dropped before anything changes.
  if (!attemptStartedAt_) return;
  const QDateTime started = *attemptStartedAt_;
  attemptStartedAt_.reset();
  // An outcome not named here also ends in the "done" phase, so a new kind of failure needs its
  // own test.
  if (outcome == QLatin1String("failed") || outcome == QLatin1String("incomplete")) {
    phase_ = QStringLiteral("failed");
  } else if (outcome == QLatin1String("optional_missing")) {
    phase_ = QStringLiteral("limited");
  } else {
    phase_ = QStringLiteral("done");
  }
  // The duration covers this attempt alone, the other time runs from the first attempt: if a retry
  // starts 10 s after that and ends at 14 s, they are 4000 and 14000.
  QMap<QString, QString> properties{{QStringLiteral("outcome"), outcome},
                                    {QStringLiteral("attempt"), QString::number(attempts_)},
                                    {QStringLiteral("duration_ms"), QString::number(millisSince(started))},
                                    {QStringLiteral("since_shown_ms"), QString::number(millisSince(shownAt_.value_or(started)))}};
  if (errorCode) properties.insert(QStringLiteral("error"), *errorCode);
  if (!skipped.isEmpty()) properties.insert(QStringLiteral("skipped"), sortedJoined(skipped));
  send(QStringLiteral("binary_setup_finished"), properties);
}

QCoro::Task<void> BinarySetupTelemetry::closed() {
  if (!shownAt_) co_return;
  send(QStringLiteral("binary_setup_closed"), {{QStringLiteral("phase"), phase_},
                                               {QStringLiteral("attempts"), QString::number(attempts_)},
                                               {QStringLiteral("since_shown_ms"), QString::number(millisSince(*shownAt_))}});
  if (!flush_) co_return;
  core::OneShot<bool> done;
  runFlushDetached(flush_, done);
  // The flush starts running at once, so one that never had to suspend is already finished and
  // needs no wait.
  if (done.isCompleted()) co_return;
  // Running out of time is treated like finishing: the result is ignored, and the detached flush
  // may go on after this returns.
  const std::optional<bool> finished = co_await done.waitFor(flushLimit_);
  Q_UNUSED(finished)
}

}  // namespace app::setup
