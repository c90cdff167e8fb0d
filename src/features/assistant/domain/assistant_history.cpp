/*
 * Turns the raw session records into what the assistant's lists show: filtered sessions, groups by
 * age, and short texts for status, time and greeting. The caller passes in "now" or the hour, so
 * the results do not depend on when the code itself reads a clock. Timestamps arrive as text and
 * are parsed on each call; one that cannot be parsed lands in the oldest group or is shown
 * unchanged.
 */
#include "features/assistant/domain/assistant_history.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

constexpr qint64 kHistoryDaySeconds = 86400;

// The whole minutes from `moment` to `now`, toward zero.
qint64 minutesBetween(const QDateTime& moment, const QDateTime& now) { return moment.msecsTo(now) / 60000; }

QString historyAgoText(qint64 count, const char* unit) { return QString::number(count) + QLatin1String(unit); }

}  // namespace

bool isActiveSessionStatus(const QString& status) { return status == QLatin1String(kActiveSessionStatus); }
bool isEscalatedSessionStatus(const QString& status) { return status == QLatin1String(kEscalatedSessionStatus); }
bool isUserMessageRole(const QString& role) { return role == QLatin1String("user"); }

QString shownSessionTitle(const QString& title) { return title.isEmpty() ? L::assistantChat() : title; }

QList<backend::SessionListResponse> filterHistorySessions(const QList<backend::SessionListResponse>& sessions,
                                                          const QString& query, AssistantHistoryFilter filter) {
  QList<backend::SessionListResponse> kept;
  const QString needle = query.toLower();
  for (const backend::SessionListResponse& session : sessions) {
    // An empty query skips this test. The stored title is searched, not the shown one, so an
    // untitled session is not found by its replacement text.
    if (!needle.isEmpty() && !session.title.toLower().contains(needle)) continue;
    // A filter value other than `active` and `escalated` lets every status through.
    if (filter == AssistantHistoryFilter::active && !isActiveSessionStatus(session.status)) continue;
    if (filter == AssistantHistoryFilter::escalated && !isEscalatedSessionStatus(session.status)) continue;
    kept.append(session);
  }
  return kept;
}

QList<HistorySessionGroup> groupHistorySessions(const QList<backend::SessionListResponse>& sessions, const QDateTime& now) {
  const QDateTime local = now.toLocalTime();
  const QDateTime todayStart(local.date(), QTime(0, 0));
  const QDateTime yesterdayStart = todayStart.addSecs(-kHistoryDaySeconds);
  const QDateTime weekStart = todayStart.addSecs(-7 * kHistoryDaySeconds);
  // Indexed by the value of HistoryBand, so the size and the loop below must follow the enum when
  // a band is added.
  QList<backend::SessionListResponse> bands[4];
  for (const backend::SessionListResponse& session : sessions) {
    const std::optional<QDateTime> updated = core::Formatters::parseTimestamp(session.updatedAt);
    HistoryBand band = HistoryBand::older;
    // The tests run from newest to oldest, so each needs only its lower border. With now at
    // Wednesday 15:00, an update at Wednesday 00:00 exactly is not after `todayStart` and counts
    // as yesterday.
    if (updated && *updated > todayStart) band = HistoryBand::today;
    else if (updated && *updated > yesterdayStart) band = HistoryBand::yesterday;
    else if (updated && *updated > weekStart) band = HistoryBand::thisWeek;
    bands[int(band)].append(session);
  }
  QList<HistorySessionGroup> groups;
  // Walking the bands by index puts the newest group first, whatever order the sessions came in.
  for (int i = 0; i < 4; ++i) {
    if (!bands[i].isEmpty()) groups.append(HistorySessionGroup{HistoryBand(i), bands[i]});
  }
  return groups;
}

QString historyBandLabel(HistoryBand band) {
  switch (band) {
    case HistoryBand::today: return L::assistantToday();
    case HistoryBand::yesterday: return L::assistantYesterday();
    case HistoryBand::thisWeek: return L::assistantThisWeek();
    // Leaves the switch for the common return, which also serves a value outside the enum.
    case HistoryBand::older: break;
  }
  return L::assistantOlder();
}

QString assistantRelativeTime(const QString& isoText, const QDateTime& now) {
  const std::optional<QDateTime> moment = core::Formatters::parseTimestamp(isoText);
  if (!moment) return isoText;
  const qint64 minutes = minutesBetween(*moment, now);
  // Each unit is cut off, not rounded: 59 minutes gives "59m ago", 1439 gives "23h ago", 1440
  // gives "1d ago", 10079 gives "6d ago", and 10080 is the first to show the date.
  if (minutes < 60) return historyAgoText(minutes, "m ago");
  if (minutes / 60 < 24) return historyAgoText(minutes / 60, "h ago");
  if (minutes / (60 * 24) < 7) return historyAgoText(minutes / (60 * 24), "d ago");
  return core::Formatters::formatShortDate(*moment);
}

QString assistantShortDate(const QString& isoText, const QDateTime& now) {
  const std::optional<QDateTime> moment = core::Formatters::parseTimestamp(isoText);
  if (!moment) return isoText;
  const qint64 minutes = minutesBetween(*moment, now);
  if (minutes < 60) return historyAgoText(minutes, "m ago");
  // 1439 minutes still gives "23h ago"; 1440 gives 24 here and falls through to the date.
  if (minutes / 60 < 24) return historyAgoText(minutes / 60, "h ago");
  return core::Formatters::formatShortDate(*moment);
}

QString assistantGreeting(int hour) {
  if (hour < 12) return L::assistantGreetingMorning();
  if (hour < 18) return L::assistantGreetingAfternoon();
  return L::assistantGreetingEvening();
}

}  // namespace app::assistant
