/*
 * Decides what follows a look at a live source: admit it, ask for attention, give it up as missed,
 * or look again later. decide maps the observed kind to one of these and takes its waits from
 * scheduledCadence or failureBackoff, or uses a fixed one. Nothing is stored: time, counts and
 * deadlines come in as arguments, so equal input gives an equal decision.
 */
#include "features/executions/domain/live_watch_cadence_policy.h"

#include <algorithm>

namespace app::executions {

namespace {

using std::chrono::seconds;

// No deadline means no limit, and the deadline instant itself already counts as past.
bool cadencePastDeadline(const std::optional<QDateTime>& deadline, const QDateTime& now) {
  return deadline && !(now < *deadline);
}

}  // namespace

int LiveWatchCadencePolicy::stableBucket(const QString& mediaKey) {
  // FNV-1a with the state cut to 31 bits after every step.
  quint64 h = 2166136261ULL;
  for (const QChar unit : mediaKey) {
    h = ((h ^ unit.unicode()) * 16777619ULL) & 2147483647ULL;
  }
  // Gives 0 to 30, the same for a key each time, which spreads different keys over the half minute
  // that scheduledCadence adds.
  return static_cast<int>(h % 31);
}

seconds LiveWatchCadencePolicy::scheduledCadence(seconds untilStart, const QString& mediaKey) {
  // The limits are exclusive: exactly 86400 s ahead gives 3600, not 21600. The first three waits
  // are shorter than the time left, so none of them runs past the start. A start already gone by
  // lands in the last line, with 30 to 60 s.
  if (untilStart > seconds(86400)) return seconds(21600);
  if (untilStart > seconds(7200)) return seconds(3600);
  if (untilStart > seconds(900)) return seconds(600);
  return seconds(30 + stableBucket(mediaKey));
}

seconds LiveWatchCadencePolicy::failureBackoff(int failureCount, const std::optional<seconds>& retryAfter) {
  // The clamp keeps the shift in range for any count. Count 4 waits 8 minutes; count 10 would be
  // 512 and is cut to 360. A retryAfter can lengthen the wait but not shorten it, and the last
  // line holds it to 6 hours too.
  const int k = std::clamp(failureCount, 1, 10);
  const qint64 minutes = std::min<qint64>(qint64(1) << (k - 1), 360);
  seconds wait(minutes * 60);
  if (retryAfter && *retryAfter > wait) wait = *retryAfter;
  return std::min(wait, seconds(21600));
}

LiveWatchDecision LiveWatchCadencePolicy::decide(const std::optional<QDateTime>& archiveDeadline,
                                                 const QString& mediaKey, int failureCount, const QDateTime& now,
                                                 const LiveProbeObservation& observation, int unchangedCount,
                                                 const std::optional<QDateTime>& watchDeadline) {
  const auto later = [&now](seconds wait) { return LiveWatchDecision::scheduleAt(now.addSecs(wait.count())); };
  // The watch window bounds every look that does not admit: a premiere still "upcoming" after its
  // announced start would otherwise be looked at every half minute for ever.
  const auto watchEnded = [&] { return cadencePastDeadline(watchDeadline, now); };
  // A start still ahead is worth waiting for, however far past the window it was announced.
  const bool startAhead = observation.scheduledStart && now < *observation.scheduledStart;
  switch (observation.kind) {
    case LiveProbeObservationKind::isLive:
    case LiveProbeObservationKind::wasLive: return LiveWatchDecision::admit();
    case LiveProbeObservationKind::authenticationRequired:
      return LiveWatchDecision::attention(QStringLiteral("authentication_required"));
    case LiveProbeObservationKind::unavailable: return LiveWatchDecision::attention(QStringLiteral("source_unavailable"));
    case LiveProbeObservationKind::transientFailure:
    case LiveProbeObservationKind::rateLimited:
      if (watchEnded()) return LiveWatchDecision::attention(QStringLiteral("watch_window_expired"));
      return later(failureBackoff(failureCount, observation.retryAfter));
    case LiveProbeObservationKind::postLive:
      // Judged by the archive deadline alone; the watch window is not consulted here.
      if (cadencePastDeadline(archiveDeadline, now)) {
        return LiveWatchDecision::missedWith(QStringLiteral("archive_window_expired"));
      }
      return later(seconds(300));
    case LiveProbeObservationKind::isUpcoming:
    case LiveProbeObservationKind::notLive:
      if (!startAhead && watchEnded()) return LiveWatchDecision::attention(QStringLiteral("watch_window_expired"));
      if (observation.scheduledStart) {
        return later(scheduledCadence(seconds(now.secsTo(*observation.scheduledStart)), mediaKey));
      }
      // Without a start time the first looks, while unchangedCount is 0 to 3, come every 15
      // minutes, later ones hourly.
      return later(seconds(unchangedCount < 4 ? 900 : 3600));
  }
  return later(seconds(900));
}

QDateTime LiveWatchCadencePolicy::startupGraceRetryAt(const QString& mediaKey, const QDateTime& now) {
  return now.addSecs(scheduledCadence(seconds(0), mediaKey).count());
}

}  // namespace app::executions
