#pragma once

// What the bookmarks and history panels show of a page, decided apart from their widgets: the
// platform an address belongs to, the address as a second line, the search, the history's day
// groups and how long ago a visit was.

#include "features/browser/data/browser_page_list_store.h"

#include <optional>

namespace app::browser {

// The platform key of the address's host ("youtube", "x", ...), none for other hosts.
std::optional<QString> pagePlatformForUrl(const QString& url);
// Without a leading "http://" or "https://", then without a leading "www." (both case-sensitive).
QString pageAddressLine(const QString& url);
// Pages whose lower-cased title or address holds the lower-cased query (not trimmed), in order.
QList<BrowserPageRecord> filterPages(const QList<BrowserPageRecord>& pages, const QString& query);

struct HistoryDayGroup {
  // "browser.historyToday", "browser.historyYesterday", "browser.historyThisWeek", "browser.historyOlder"
  QString labelKey;
  QList<BrowserHistoryEntry> entries;
};

// The non-empty groups in that order, each keeping the input order. Days are calendar days of the
// local clock, so a change of daylight-saving time moves no visit into the wrong group.
QList<HistoryDayGroup> groupHistoryByDay(const QList<BrowserHistoryEntry>& entries, const QDateTime& now);

struct RelativeVisitTime {
  // "browser.historyNow", "browser.historyMinutesAgo", "browser.historyHoursAgo",
  // "browser.historyDaysAgo", or empty for a date shown as "month/day".
  QString key;
  qint64 count = 0;
  QString date;
};

RelativeVisitTime relativeVisitTime(const QDateTime& visitedAt, const QDateTime& now);

}  // namespace app::browser
