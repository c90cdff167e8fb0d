#pragma once

// What the incident features decide, as pure functions of their arguments (the current time is
// always passed in): which published incident explains a failed download, how far a tell-me flag
// has come, which corrections the user still has to hear, the summary lines of a failure, whether
// a sign-in prompt is pointless, whether a fix applies on this machine, and the support hours in
// local time. The two row lists are the failed and the finished downloads as these rules see them.

#include "core/backend/backend_records.h"
#include "core/support/support_local_state.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace app::core {
class Exception;
}

namespace app::downloads {
struct DownloadEntity;
}

namespace app::incidents {

using IncidentTime = support::SupportTime;

// The feed is read up to these bounds; anything beyond them is not the maker's feed.
inline constexpr qsizetype kMaxFeedBytes = 1024 * 1024;
inline constexpr int kMaxFeedIncidents = 500;
inline constexpr int kMaxIncidentFixes = 50;
inline constexpr int kMaxIncidentCorrections = 50;
inline constexpr int kMaxFeedAdvices = 200;

// One failed download.
struct FailedRow {
  QString id;  // decimal
  QString site;
  QString code;
  IncidentTime at{};
  bool operator==(const FailedRow&) const = default;
};

struct FinishedRow {
  QString site;
  IncidentTime at{};
  bool operator==(const FinishedRow&) const = default;
};

// Advice the maker published for one error code.
struct FeedAdvice {
  QString platform;
  QString errorCode;
  QString adviceId;
  QString minAppVersion;
  // "<advice_id>|<min_app_version>"
  QString signature() const { return adviceId + QLatin1Char('|') + minAppVersion; }
  static std::optional<FeedAdvice> tryParse(const nlohmann::ordered_json& value);
  bool operator==(const FeedAdvice&) const = default;
};
// The feed's published advice in order; none for anything that is not an object with a list.
QList<FeedAdvice> parseFeedAdvice(const nlohmann::ordered_json& json);

// Stored by these value names; the order is fixed.
enum class CardLineKind { failedRange, botCheck, otherSiteFinished, versions, proxyInUse, reported };
struct CardLine {
  CardLineKind kind = CardLineKind::failedRange;
  QMap<QString, QString> args;
  bool operator==(const CardLine&) const = default;
};

enum class FlagStatus { live, fixReady, expired };
enum class FixEligibility { noFix, engineNotYet, ready, pythonTooOld };

struct MacYtDlpPython {
  bool usesPython = false;
  std::optional<QString> version;
  bool operator==(const MacYtDlpPython&) const = default;
};

// The times the rules compare, in microseconds since the epoch (QDateTime keeps milliseconds).
IncidentTime incidentTimeOf(const QDateTime& moment);
QDateTime incidentMomentOf(IncidentTime time);

// The backend answered that the route does not exist: 404 with the error code "NOT_FOUND".
bool isMissingRoute(const core::Exception& error);

// The row of a download record, and the two lists of a download list in its order.
FailedRow failedRowOf(const downloads::DownloadEntity& download);
QList<FailedRow> failedRowsOf(const QList<downloads::DownloadEntity>& downloads);
QList<FinishedRow> finishedRowsOf(const QList<downloads::DownloadEntity>& downloads);

// The display label of a site key; "downloads.siteFallback" for the empty one.
QString siteLabel(const QString& site);

bool versionAtLeast(const std::optional<QString>& version, const QString& minimum);
// The newest fix for this platform; the first of equals.
std::optional<backend::IncidentFixDto> fixFor(const backend::IncidentDto& incident);
bool failedDespiteFix(const backend::IncidentDto& incident, const std::optional<support::FailureFacts>& facts);
std::optional<backend::IncidentDto> incidentForRow(const FailedRow& row, const backend::IncidentFeedDto& feed,
                                                   const std::optional<support::FailureFacts>& facts, bool mineDifferent,
                                                   bool proxy);
// The first incident of that site and code, by exact comparison.
std::optional<backend::IncidentDto> incidentForSiteAndCode(const backend::IncidentFeedDto& feed, const QString& site,
                                                           const QString& code);
bool suppressSignIn(bool hasCookies, const std::optional<backend::IncidentDto>& incident, bool mineDifferent,
                    IncidentTime now, bool proxy, const FailedRow& row);
bool noNewsSince(const backend::IncidentDto& incident, IncidentTime now);
// Each correction once: a feed that repeats one does not make it show twice.
QList<backend::IncidentCorrectionDto> correctionsToShow(const backend::IncidentDto& incident,
                                                        const std::optional<support::IncidentSeen>& seen);
FlagStatus flagStatus(const support::TellMeFlag& flag, const std::optional<backend::IncidentDto>& incident, IncidentTime now);
QList<CardLine> deviceCardLines(const QString& appVersion, const QMap<QString, support::FailureFacts>& factsById,
                                const QList<FinishedRow>& finishedRows, const QList<FailedRow>& failedRows,
                                const QString& osLabel);
QString osLabel(const QString& systemVersion);
// The first window as local start and end minutes of the day.
std::optional<std::pair<int, int>> localSupportWindow(const QList<backend::SupportWindowDto>& windows, int utcOffsetSeconds);
FixEligibility fixEligibility(const backend::IncidentDto& incident, const std::optional<QString>& installedEngine,
                              const MacYtDlpPython& python, const std::optional<QString>& installableEngine);

// The facts of the local state by download id.
QMap<QString, support::FailureFacts> factsById(const support::SupportLocalState& state);
std::optional<support::FailureFacts> factsFor(const support::SupportLocalState& state, const QString& id);
// Rows of one site and code, oldest first.
QList<FailedRow> failedRowsFor(const QList<FailedRow>& rows, const QString& site, const QString& code);

// The feed as the rules read it: parsed from the backend's object and held to the bounds above.
core::Result<backend::IncidentFeedDto> boundedFeedFromJson(const nlohmann::ordered_json& json);

}  // namespace app::incidents
