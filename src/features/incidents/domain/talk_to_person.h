#pragma once

// The device card that goes with "talk to a person" from a failed download: what this device saw
// of failures of the same site and code, without anything the user did not see on the card.

#include "core/backend/backend_records.h"
#include "features/incidents/public/domain/incident_rules.h"

#include <optional>

namespace app::incidents {

// `sameKind` are the failed rows of the row's site and code (any order); empty: the row alone.
backend::DeviceCardDto talkToPersonCard(const FailedRow& row, const std::optional<support::FailureFacts>& facts,
                                        const QList<FailedRow>& sameKind, const QString& appVersion, const QString& os);

}  // namespace app::incidents
