/*
 * Builds the device card for one failed download from its row, the recorded facts and the failures
 * of the same kind.
 */
#include "features/incidents/domain/talk_to_person.h"

#include <algorithm>

namespace app::incidents {

backend::DeviceCardDto talkToPersonCard(const FailedRow& row, const std::optional<support::FailureFacts>& facts,
                                        const QList<FailedRow>& sameKind, const QString& appVersion, const QString& os) {
  QList<FailedRow> rows = sameKind;
  // Sorted oldest first so that front and back give the time span.
  std::stable_sort(rows.begin(), rows.end(), [](const FailedRow& a, const FailedRow& b) { return a.at < b.at; });
  backend::DeviceCardDto card;
  card.site = row.site;
  card.errorCode = row.code;
  if (facts) card.phase = facts->phase;
  // With no similar rows, the row itself counts as one failure and supplies both times.
  card.failedCount = rows.isEmpty() ? 1 : rows.size();
  card.firstFailedAt = incidentMomentOf(rows.isEmpty() ? row.at : rows.front().at);
  card.lastFailedAt = incidentMomentOf(rows.isEmpty() ? row.at : rows.back().at);
  card.appVersion = appVersion;
  if (facts) card.engineVersion = facts->engine;
  card.os = os;
  card.proxyInUse = facts && facts->proxy;
  return card;
}

}  // namespace app::incidents
