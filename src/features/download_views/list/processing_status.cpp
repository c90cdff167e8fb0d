/*
 * Turns the state of a download in post-processing into the short text its row shows, and ticks
 * while such rows are visible. The state is a snapshot that takes the encoder's latest report when
 * it is built, while the time is passed in on each call, so a tick can refresh the text without a
 * new report.
 */
#include "features/download_views/list/processing_status.h"

#include "l10n/app_localizations.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <cmath>

namespace app::download_views {

// A report still at 0 counts as none, so the row shows its running time until real progress
// arrives.
std::optional<double> ProcessingState::fraction() const {
  if (encode && encode->fraction > 0) return encode->fraction;
  return std::nullopt;
}

std::optional<QString> ProcessingState::detail(const QDateTime& now) const {
  using std::chrono::milliseconds;
  if (waitingForOutputSlot) return l10n::AppLocalizations::downloadsWaitingForOutputSlot();
  if (const auto value = fraction()) {
    // Never 100 before the output is done.
    const qint64 percent = std::clamp<qint64>(static_cast<qint64>(std::floor(*value * 100.0)), 0, 99);
    if (!encode->remaining) return QString::number(percent) + QLatin1Char('%');
    // Counts down from the last report: 90 s left, reported 30 s ago, reads 1:00, and it stops at
    // 0:00. A report without a valid time is shown as it came.
    const milliseconds sinceReport{encode->at.isValid() ? encode->at.msecsTo(now) : 0};
    const milliseconds left = std::max(milliseconds{0}, *encode->remaining - sinceReport);
    return l10n::AppLocalizations::downloadsConvertingProgress(percent, formatProcessingElapsed(left));
  }
  if (!startedAt) return std::nullopt;
  return formatProcessingElapsed(milliseconds{startedAt->msecsTo(now)});
}

ProcessingState processingStateOf(qint64 downloadId, bool waitingForOutputSlot, std::optional<QDateTime> startedAt) {
  return {downloadId, waitingForOutputSlot, std::move(startedAt), media_output::MediaOutputProgress::instance().of(downloadId)};
}

// Part seconds are cut off. 3725 s gives 1 hour, 62 - 60 = 2 minutes and 3725 - 3720 = 5 seconds,
// so "1:02:05".
QString formatProcessingElapsed(std::chrono::milliseconds duration) {
  const qint64 totalSeconds = std::max<qint64>(0, duration.count() / 1000);
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = totalSeconds / 60 - hours * 60;
  const qint64 seconds = totalSeconds - (totalSeconds / 60) * 60;
  const QString ss = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
  if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(ss);
  return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(ss);
}

ProcessingTicker::ProcessingTicker(downloads::StallTimerFactory timerFactory, Clock clock, QObject* parent)
    : QObject(parent),
      timerFactory_(timerFactory ? std::move(timerFactory) : downloads::qtStallTimerFactory()),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {}

ProcessingTicker::~ProcessingTicker() {
  if (timer_) timer_->cancel();
}

void ProcessingTicker::setTickingRows(const QSet<qint64>& ids) {
  rows_ = ids;
  if (rows_.isEmpty()) {
    if (timer_) timer_->cancel();
    timer_.reset();
    return;
  }
  // A running timer is kept and only the rows change, so frequent updates while scrolling do not
  // keep pushing the next tick back.
  if (timer_ && timer_->isActive()) return;
  // The callback may outlive this object inside a queued timer event; the guard drops such ticks.
  QPointer<ProcessingTicker> self(this);
  timer_ = timerFactory_(kInterval, [self] {
    if (self) self->onTick();
  });
}

void ProcessingTicker::onTick() {
  // A tick may still arrive after the set was emptied.
  if (rows_.isEmpty()) return;
  Q_EMIT ticked(rows_, clock_());
}

}  // namespace app::download_views
