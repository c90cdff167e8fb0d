/*
 * Turns stored pages and visits into what a list shows, using only the arguments, with no state
 * between calls. The address helpers work on one URL, while filtering and day grouping copy
 * matching records in input order. Day grouping counts local calendar days but visit age counts
 * elapsed seconds, so a visit at 23:00 seen at 01:00 falls under yesterday and still reads as two
 * hours ago.
 */
#include "features/browser/domain/services/browser_page_panel_rules.h"

#include <QtCore/QUrl>

namespace app::browser {

std::optional<QString> pagePlatformForUrl(const QString& url) {
  const QUrl parsed(url);
  // An invalid URL gives an empty host, which matches no rule and ends in the absent result.
  const QString host = parsed.isValid() ? parsed.host().toLower() : QString();
  struct Rule {
    const char* contained;
    const char* platform;
  };
  // First match wins; short-link hosts sit beside their platform.
  static constexpr Rule rules[] = {
      {"youtube", "youtube"},     {"youtu.be", "youtube"},     {"facebook", "facebook"},   {"fb.watch", "facebook"},
      {"instagram", "instagram"}, {"tiktok", "tiktok"},        {"twitter", "x"},           {nullptr, "x"},
      {"reddit", "reddit"},       {"pinterest", "pinterest"},  {"vimeo", "vimeo"},         {"soundcloud", "soundcloud"},
      {"github", "github"},       {"bilibili", "bilibili"},    {"dailymotion", "dailymotion"}};
  for (const Rule& rule : rules) {
    // The null entry asks for an exact host, because a substring test for "x.com" would also match
    // "netflix.com". The other rules are substring tests, so "m.youtube.com" matches "youtube".
    const bool matches = rule.contained ? host.contains(QLatin1String(rule.contained))
                                        : (host == u"x.com" || host == u"www.x.com");
    if (matches) return QString::fromLatin1(rule.platform);
  }
  return std::nullopt;
}

QString pageAddressLine(const QString& url) {
  QString line = url;
  if (line.startsWith(QLatin1String("http://"))) {
    line.remove(0, 7);
  } else if (line.startsWith(QLatin1String("https://"))) {
    line.remove(0, 8);
  }
  if (line.startsWith(QLatin1String("www."))) line.remove(0, 4);
  return line;
}

QList<BrowserPageRecord> filterPages(const QList<BrowserPageRecord>& pages, const QString& query) {
  if (query.isEmpty()) return pages;
  const QString lowered = query.toLower();
  QList<BrowserPageRecord> kept;
  for (const BrowserPageRecord& page : pages) {
    if (page.title.toLower().contains(lowered) || page.url.toLower().contains(lowered)) kept.append(page);
  }
  return kept;
}

QList<HistoryDayGroup> groupHistoryByDay(const QList<BrowserHistoryEntry>& entries, const QDateTime& now) {
  const QDate today = now.toLocalTime().date();
  const QDate yesterday = today.addDays(-1);
  const QDate weekStart = today.addDays(-7);
  QList<HistoryDayGroup> groups{{QStringLiteral("browser.historyToday"), {}},
                                {QStringLiteral("browser.historyYesterday"), {}},
                                {QStringLiteral("browser.historyThisWeek"), {}},
                                {QStringLiteral("browser.historyOlder"), {}}};
  for (const BrowserHistoryEntry& entry : entries) {
    const QDate day = entry.time.toLocalTime().date();
    // The week bound is exclusive. With today the 10th, the 9th is yesterday, the 4th to the 8th
    // are this week, and the 3rd is older. A day after today also lands in this week.
    const int group = day == today ? 0 : day == yesterday ? 1 : day > weekStart ? 2 : 3;
    groups[group].entries.append(entry);
  }
  // Empty groups go only after the loop, since the loop addresses groups by their fixed positions
  // 0 to 3.
  groups.removeIf([](const HistoryDayGroup& group) { return group.entries.isEmpty(); });
  return groups;
}

RelativeVisitTime relativeVisitTime(const QDateTime& visitedAt, const QDateTime& now) {
  const qint64 seconds = visitedAt.secsTo(now);
  // A visit later than now gives negative seconds and also reads as now.
  if (seconds < 60) return {QStringLiteral("browser.historyNow"), 0, {}};
  if (seconds < 3600) return {QStringLiteral("browser.historyMinutesAgo"), seconds / 60, {}};
  if (seconds < 86400) return {QStringLiteral("browser.historyHoursAgo"), seconds / 3600, {}};
  // Division rounds down, so counts stay below the next unit: 3599 seconds give 59 minutes, 86399
  // give 23 hours, and the last second before seven days gives 6 days.
  if (seconds < 7 * 86400) return {QStringLiteral("browser.historyDaysAgo"), seconds / 86400, {}};
  const QDate date = visitedAt.toLocalTime().date();
  return {QString(), 0, QStringLiteral("%1/%2").arg(date.month()).arg(date.day())};
}

}  // namespace app::browser
