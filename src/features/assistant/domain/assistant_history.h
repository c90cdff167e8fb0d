#pragma once

// The rules of the assistant's lists and labels, pure functions of their inputs and of "now":
// the history's search and status filter, its recency bands from local midnights, the cards'
// relative times, the short dates and the greeting by hour.

#include "core/backend/backend_records.h"
#include "features/assistant/domain/assistant_providers.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

namespace app::assistant {

// Status texts with a meaning: none reads as "active"; any other text is neither.
bool isActiveSessionStatus(const QString& status);
bool isEscalatedSessionStatus(const QString& status);
// A message is the user's only under the role "user"; every other role is the assistant's.
bool isUserMessageRole(const QString& role);

// The title as shown: the text of "assistant.chat" in place of an empty one.
QString shownSessionTitle(const QString& title);

// Title contains the query (both lower-cased, the query untrimmed), then the status filter.
QList<backend::SessionListResponse> filterHistorySessions(const QList<backend::SessionListResponse>& sessions,
                                                          const QString& query, AssistantHistoryFilter filter);

enum class HistoryBand { today, yesterday, thisWeek, older };

struct HistorySessionGroup {
  HistoryBand band = HistoryBand::older;
  QList<backend::SessionListResponse> sessions;
  bool operator==(const HistorySessionGroup&) const = default;
};

// Bands from the local midnight of `now`: strictly after today's midnight, after the one before,
// after seven days before it, else older (also a time that does not parse). Empty bands are left
// out; sessions keep their order.
QList<HistorySessionGroup> groupHistorySessions(const QList<backend::SessionListResponse>& sessions, const QDateTime& now);
QString historyBandLabel(HistoryBand band);

// "5m ago", "3h ago", "2d ago" (whole units toward zero), then the date in the current language's
// short numeric form; the text itself when it does not parse.
QString assistantRelativeTime(const QString& isoText, const QDateTime& now);
// The same without the day count: from 24 hours on the date.
QString assistantShortDate(const QString& isoText, const QDateTime& now);

// The greeting for the local hour: morning before 12, afternoon before 18, evening after.
QString assistantGreeting(int hour);

}  // namespace app::assistant
