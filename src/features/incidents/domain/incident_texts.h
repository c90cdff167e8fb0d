#pragma once

// The sentences of the incident features: an incident's cause, advice and repair state in the
// maker's words, and the device summary lines under a failure. Backend values only choose among
// the catalogue's texts; site names go in through their display labels.

#include "features/incidents/public/domain/incident_rules.h"

#include <QtCore/QString>

#include <optional>

namespace app::incidents {

QString incidentCauseText(const QString& cause, const QString& site);
QString incidentAdviceText(const QString& advice);
QString incidentStateText(const QString& state);
// False for an empty site and the catch-all keys ("unknown", "generic", "other").
bool hasSiteName(const QString& site);
// A short local time of day; empty for an absent or unreadable time.
QString localTime(const std::optional<QString>& isoText);
QString cardLineText(const CardLine& line);
// What a correction says the user had been told.
QString correctionOldText(const backend::IncidentCorrectionDto& correction, const QString& site);

}  // namespace app::incidents
