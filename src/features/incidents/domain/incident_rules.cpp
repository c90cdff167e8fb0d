/*
 * Turns feed entries, download rows and locally kept failure facts into the decisions and texts
 * the incident features show. The functions hold no state of their own: time, proxy use and
 * versions come in as arguments. Feed JSON enters through boundedFeedFromJson and parseFeedAdvice,
 * which cap its lists; downloads become FailedRow and FinishedRow values. The matching rules then
 * build on fixFor, which picks this platform's fix, and on versionAtLeast, which compares version
 * texts number by number.
 */
#include "features/incidents/public/domain/incident_rules.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"
#include "core/l10n/localization_layer.h"

#include <nlohmann/json.hpp>

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cstdlib>

namespace app::incidents {

namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr char kThisPlatform[] = "macos";

// The value must be a string, as get_ref throws on another type; callers test is_string first.
QString incidentJsonText(const ordered_json& value) {
  const std::string& text = value.get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The integer list of a version text: every piece's leading digits, 0 for a piece without any.
QList<qint64> incidentVersionNumbers(const QString& version) {
  static const QRegularExpression separators(QStringLiteral("[.\\-+]"));
  QList<qint64> numbers;
  for (const QString& piece : version.trimmed().split(separators)) {
    qint64 number = 0;
    for (const QChar c : piece) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
      // Saturate: an absurdly long run of digits must not wrap into a smaller number.
      number = number > (std::numeric_limits<qint64>::max() - 9) / 10 ? std::numeric_limits<qint64>::max()
                                                                         : number * 10 + (c.unicode() - '0');
    }
    numbers.append(number);
  }
  return numbers;
}

QString incidentIsoText(IncidentTime time) { return support::supportTimeText(time); }

// The size test matters: resizing a shorter list would pad it with default-built entries.
template <typename T>
void keepFirst(QList<T>& list, int limit) {
  if (list.size() > limit) list.resize(limit);
}

}  // namespace

IncidentTime incidentTimeOf(const QDateTime& moment) {
  return IncidentTime{std::chrono::milliseconds(moment.toMSecsSinceEpoch())};
}

// Drops what is finer than a millisecond, so a time taken from the system clock may not survive
// the round trip unchanged.
QDateTime incidentMomentOf(IncidentTime time) {
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(),
                                        Qt::UTC);
}

// Platform, error code and advice id must be non-empty strings or the entry is refused. The
// minimum version is optional: when absent or not a string it stays empty and the entry is still
// taken.
std::optional<FeedAdvice> FeedAdvice::tryParse(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const QString read = incidentJsonText(*it);
    if (read.isEmpty()) return std::nullopt;
    return read;
  };
  const std::optional<QString> platform = text("platform");
  const std::optional<QString> code = text("error_code");
  const std::optional<QString> adviceId = text("advice_id");
  if (!platform || !code || !adviceId) return std::nullopt;
  QString minimum;
  const auto it = value.find("min_app_version");
  if (it != value.end() && it->is_string()) minimum = incidentJsonText(*it).trimmed();
  return FeedAdvice{*platform, *code, *adviceId, minimum};
}

QList<FeedAdvice> parseFeedAdvice(const ordered_json& json) {
  QList<FeedAdvice> advices;
  if (!json.is_object()) return advices;
  const auto it = json.find("advice");
  if (it == json.end() || !it->is_array()) return advices;
  for (const ordered_json& element : *it) {
    if (std::optional<FeedAdvice> advice = FeedAdvice::tryParse(element)) advices.append(std::move(*advice));
    // Counts accepted entries, so malformed ones are skipped without using up the limit.
    if (advices.size() >= kMaxFeedAdvices) break;
  }
  return advices;
}

// A 404 alone is not enough, since the caller reacts by emptying the feed and its cache; the
// error's data must also be the exact text NOT_FOUND.
bool isMissingRoute(const core::Exception& error) {
  const auto* network = dynamic_cast<const core::NetworkException*>(&error);
  if (!network || network->statusCode() != 404) return false;
  const QString* code = network->data().asString();
  return code && *code == QLatin1String("NOT_FOUND");
}

// A code stored in the message wins; otherwise the message text is classified, with "unknown"
// standing in for a missing one. The row's time is the download's last update.
FailedRow failedRowOf(const downloads::DownloadEntity& download) {
  std::optional<downloads::DownloadErrorCode> code = downloads::DownloadErrorCodeX::fromStoredMessage(download.errorMessage);
  if (!code) code = downloads::DownloadErrorClassifier::classifyMessage(download.errorMessage.value_or(QStringLiteral("unknown")));
  return FailedRow{QString::number(download.id), download.platform, downloads::name(*code), incidentTimeOf(download.updatedAt)};
}

QList<FailedRow> failedRowsOf(const QList<downloads::DownloadEntity>& downloads) {
  QList<FailedRow> rows;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status == downloads::DownloadStatus::failed) rows.append(failedRowOf(download));
  }
  return rows;
}

QList<FinishedRow> finishedRowsOf(const QList<downloads::DownloadEntity>& downloads) {
  QList<FinishedRow> rows;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status == downloads::DownloadStatus::completed)
      rows.append(FinishedRow{download.platform, incidentTimeOf(download.updatedAt)});
  }
  return rows;
}

// The lookup ignores case. A site outside the table gets its first letter raised and the rest left
// alone, so "myVideo" becomes "MyVideo"; an empty one gets the localized fallback.
QString siteLabel(const QString& site) {
  static const QMap<QString, QString> labels{
      {QStringLiteral("youtube"), QStringLiteral("YouTube")},     {QStringLiteral("tiktok"), QStringLiteral("TikTok")},
      {QStringLiteral("instagram"), QStringLiteral("Instagram")}, {QStringLiteral("facebook"), QStringLiteral("Facebook")},
      {QStringLiteral("soundcloud"), QStringLiteral("SoundCloud")}, {QStringLiteral("twitter"), QStringLiteral("X")},
      {QStringLiteral("x"), QStringLiteral("X")},                 {QStringLiteral("vimeo"), QStringLiteral("Vimeo")},
      {QStringLiteral("dailymotion"), QStringLiteral("Dailymotion")}, {QStringLiteral("reddit"), QStringLiteral("Reddit")},
      {QStringLiteral("pinterest"), QStringLiteral("Pinterest")}, {QStringLiteral("bilibili"), QStringLiteral("Bilibili")},
  };
  const auto it = labels.constFind(site.toLower());
  if (it != labels.constEnd()) return *it;
  if (site.isEmpty()) return l10n::translate(QStringLiteral("downloads.siteFallback"));
  return site.left(1).toUpper() + site.mid(1);
}

// Compares numerically with missing pieces as 0: "1.10" satisfies "1.9", and "1.2" satisfies
// "1.2.0". An empty minimum reads as 0 and accepts any version with text in it, while an unknown
// or blank version fails whatever the minimum.
bool versionAtLeast(const std::optional<QString>& version, const QString& minimum) {
  if (!version || version->trimmed().isEmpty()) return false;
  const QList<qint64> mine = incidentVersionNumbers(*version);
  const QList<qint64> needed = incidentVersionNumbers(minimum);
  const qsizetype length = std::max(mine.size(), needed.size());
  for (qsizetype i = 0; i < length; ++i) {
    const qint64 a = i < mine.size() ? mine[i] : 0;
    const qint64 b = i < needed.size() ? needed[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

// Picks the latest fix for this platform; when two share a time, the one listed first stays.
std::optional<backend::IncidentFixDto> fixFor(const backend::IncidentDto& incident) {
  std::optional<backend::IncidentFixDto> best;
  for (const backend::IncidentFixDto& fix : incident.fixed) {
    if (fix.platform != QLatin1String(kThisPlatform)) continue;
    if (!best || fix.at > best->at) best = fix;
  }
  return best;
}

// True only with proof: the failure came strictly after the fix, on an engine that already had it.
// Missing facts or an unknown engine version give false, so the incident keeps applying to the
// row.
bool failedDespiteFix(const backend::IncidentDto& incident, const std::optional<support::FailureFacts>& facts) {
  const std::optional<backend::IncidentFixDto> fix = fixFor(incident);
  if (!fix || !facts) return false;
  if (!(facts->at > incidentTimeOf(fix->at))) return false;
  return versionAtLeast(facts->engine, fix->engineMin);
}

// The first match in feed order wins. Site and code are compared exactly, case included, unlike in
// siteLabel.
std::optional<backend::IncidentDto> incidentForSiteAndCode(const backend::IncidentFeedDto& feed, const QString& site,
                                                           const QString& code) {
  for (const backend::IncidentDto& incident : feed.incidents) {
    if (incident.site == site && incident.errorCode == code) return incident;
  }
  return std::nullopt;
}

// Links a failed row to a published incident unless something local points to another cause: a
// proxy, the mineDifferent flag, or a failure that happened despite the fix.
std::optional<backend::IncidentDto> incidentForRow(const FailedRow& row, const backend::IncidentFeedDto& feed,
                                                   const std::optional<support::FailureFacts>& facts, bool mineDifferent,
                                                   bool proxy) {
  if (proxy || mineDifferent) return std::nullopt;
  std::optional<backend::IncidentDto> incident = incidentForSiteAndCode(feed, row.site, row.code);
  if (incident && failedDespiteFix(*incident, facts)) return std::nullopt;
  return incident;
}

// Both age limits must hold, and both include their boundary. Published 70 hours ago and updated
// 24 hours ago still suppresses; with the update 25 hours ago it does not, although publication is
// within 72 hours.
bool suppressSignIn(bool hasCookies, const std::optional<backend::IncidentDto>& incident, bool mineDifferent,
                    IncidentTime now, bool proxy, const FailedRow& row) {
  if (!incident || !incident->signInUnlikely) return false;
  if (row.code != QLatin1String("botWall") || !hasCookies || proxy || mineDifferent || incident->isFinished()) return false;
  if (now - incidentTimeOf(incident->lastUpdateAt) > 24h) return false;
  return now - incidentTimeOf(incident->publishedAt) <= 72h;
}

// Strictly more than 24 hours, so this turns true just as suppressSignIn stops trusting the same
// update time.
bool noNewsSince(const backend::IncidentDto& incident, IncidentTime now) {
  return !incident.isFinished() && now - incidentTimeOf(incident.lastUpdateAt) > 24h;
}

// Shows a correction only to someone who was told the thing it corrects. With revision 3 and cause
// "A" seen, a revision 5 correction of cause "A" is shown, one of cause "B" is not, and one of
// revision 3 is already known. Nothing seen means nothing to correct.
QList<backend::IncidentCorrectionDto> correctionsToShow(const backend::IncidentDto& incident,
                                                        const std::optional<support::IncidentSeen>& seen) {
  QList<backend::IncidentCorrectionDto> shown;
  if (!seen) return shown;
  for (const backend::IncidentCorrectionDto& correction : incident.corrections) {
    if (correction.rev <= seen->rev) continue;
    // Stays empty for a field not named below, so such a correction passes only if its old value
    // is empty too.
    QString told;
    if (correction.field == QLatin1String("cause")) told = seen->cause;
    else if (correction.field == QLatin1String("advice")) told = seen->advice;
    else if (correction.field == QLatin1String("sign_in_unlikely")) told = seen->signIn ? QStringLiteral("true") : QStringLiteral("false");
    if (correction.was != told) continue;
    // For the same field and old value, the correction listed first is kept.
    const bool repeated = std::any_of(shown.cbegin(), shown.cend(), [&](const backend::IncidentCorrectionDto& earlier) {
      return earlier.field == correction.field && earlier.was == correction.was;
    });
    if (!repeated) shown.append(correction);
  }
  return shown;
}

// A flag waits seven days for an incident, and one published later than that is treated as none. A
// matching incident overrides the clock: a fix gives fixReady even when the incident is finished,
// and an unfinished one keeps the flag live past the week. Without an incident, the flag expires
// at exactly seven days.
FlagStatus flagStatus(const support::TellMeFlag& flag, const std::optional<backend::IncidentDto>& incident, IncidentTime now) {
  const IncidentTime window = flag.at + std::chrono::hours(24 * 7);
  if (incident && !(incidentTimeOf(incident->publishedAt) > window)) {
    if (fixFor(*incident)) return FlagStatus::fixReady;
    if (incident->isFinished()) return FlagStatus::expired;
    return FlagStatus::live;
  }
  return now < window ? FlagStatus::live : FlagStatus::expired;
}

// Builds the card's lines in display order. The failed rows are treated as one site's: the count
// covers them all, while the site is read from the oldest. Rows with circuitBreakerOpen are left
// out first, and if none remain there is no card.
QList<CardLine> deviceCardLines(const QString& appVersion, const QMap<QString, support::FailureFacts>& factsById,
                                const QList<FinishedRow>& finishedRows, const QList<FailedRow>& failedRows,
                                const QString& osLabel) {
  QList<FailedRow> rows;
  for (const FailedRow& row : failedRows) {
    if (row.code != QLatin1String("circuitBreakerOpen")) rows.append(row);
  }
  if (rows.isEmpty()) return {};
  // Oldest and newest below are references into this list, so it must not be changed after the
  // sort.
  std::stable_sort(rows.begin(), rows.end(), [](const FailedRow& a, const FailedRow& b) { return a.at < b.at; });
  const FailedRow& oldest = rows.front();
  const FailedRow& newest = rows.back();
  QList<CardLine> lines;
  lines.append({CardLineKind::failedRange,
                {{QStringLiteral("count"), QString::number(rows.size())},
                 {QStringLiteral("site"), oldest.site},
                 {QStringLiteral("from"), incidentIsoText(oldest.at)},
                 {QStringLiteral("to"), incidentIsoText(newest.at)}}});
  if (oldest.code == QLatin1String("botWall")) lines.append({CardLineKind::botCheck, {{QStringLiteral("site"), oldest.site}}});

  // Looks for the latest download from another site that finished after the first failure. With
  // failures at 10:00 and 10:20, a finish at 10:05 counts and one at 9:55 does not.
  const FinishedRow* recent = nullptr;
  for (const FinishedRow& finished : finishedRows) {
    if (finished.site == oldest.site || !(finished.at > oldest.at)) continue;
    if (!recent || finished.at > recent->at) recent = &finished;
  }
  if (recent) {
    lines.append({CardLineKind::otherSiteFinished,
                  {{QStringLiteral("site"), recent->site}, {QStringLiteral("at"), incidentIsoText(recent->at)}}});
  }

  // The newest facts by their own time, not the row's; engine, proxy and reported all come from
  // this one entry. Rows without facts are passed over, so it may stay null.
  const support::FailureFacts* latest = nullptr;
  for (const FailedRow& row : rows) {
    const auto it = factsById.constFind(row.id);
    if (it == factsById.constEnd()) continue;
    if (!latest || it->at > latest->at) latest = &*it;
  }
  QMap<QString, QString> versions{{QStringLiteral("app"), appVersion}};
  if (latest && latest->engine) versions.insert(QStringLiteral("engine"), *latest->engine);
  if (!osLabel.isEmpty()) versions.insert(QStringLiteral("os"), osLabel);
  // Added even when engine and system are unknown; the app version is then its sole entry.
  lines.append({CardLineKind::versions, versions});
  if (latest && latest->proxy) lines.append({CardLineKind::proxyInUse, {{QStringLiteral("site"), oldest.site}}});
  if (latest && latest->reported) lines.append({CardLineKind::reported, {}});
  return lines;
}

// "Version 14.5 (Build 23F79)" gives "macOS 14.5"; a text without that pattern gives plain
// "macOS".
QString osLabel(const QString& systemVersion) {
  static const QRegularExpression version(QStringLiteral("Version ([\\d.]+)"));
  const QRegularExpressionMatch match = version.match(systemVersion);
  if (match.hasMatch()) return QStringLiteral("macOS ") + match.captured(1);
  return QStringLiteral("macOS");
}

// Converts the first window from UTC to local minutes of the day; further windows are ignored.
// "09:00" to "17:00" at an offset of 7200 seconds gives 660 and 1140. The end can be smaller than
// the start when the shifted window crosses midnight, so callers must not assume an order.
std::optional<std::pair<int, int>> localSupportWindow(const QList<backend::SupportWindowDto>& windows, int utcOffsetSeconds) {
  if (windows.isEmpty()) return std::nullopt;
  const auto minuteOf = [](const QString& text) -> std::optional<int> {
    const QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() != 2) return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    const int hours = pieces[0].toInt(&hoursOk);
    const int minutes = pieces[1].toInt(&minutesOk);
    if (!hoursOk || !minutesOk) return std::nullopt;
    // Out-of-range pieces still land inside the day once wrapped; huge ones must not overflow.
    if (std::abs(hours) > 100000 || std::abs(minutes) > 100000) return std::nullopt;
    return hours * 60 + minutes;
  };
  const std::optional<int> start = minuteOf(windows.front().start);
  const std::optional<int> end = minuteOf(windows.front().end);
  if (!start || !end) return std::nullopt;
  const int offset = utcOffsetSeconds / 60;
  // The remainder keeps the sign in C++: 01:00 shifted by -180 minutes is -120, which needs a day
  // added to become 1320, or 22:00.
  const auto wrap = [](int minute) {
    const int wrapped = minute % 1440;
    return wrapped < 0 ? wrapped + 1440 : wrapped;
  };
  return std::pair{wrap(*start + offset), wrap(*end + offset)};
}

// The engine is judged before Python, so engineNotYet hides a Python that is too old as well. It
// is enough that either the installed or the installable engine reaches the fix's minimum.
FixEligibility fixEligibility(const backend::IncidentDto& incident, const std::optional<QString>& installedEngine,
                              const MacYtDlpPython& python, const std::optional<QString>& installableEngine) {
  const std::optional<backend::IncidentFixDto> fix = fixFor(incident);
  if (!fix) return FixEligibility::noFix;
  if (!versionAtLeast(installedEngine, fix->engineMin) && !versionAtLeast(installableEngine, fix->engineMin))
    return FixEligibility::engineNotYet;
  if (!fix->pythonMin || !python.usesPython) return FixEligibility::ready;
  // An unknown Python version does not block the fix; only a known one below the minimum does.
  if (python.version && !versionAtLeast(python.version, *fix->pythonMin)) return FixEligibility::pythonTooOld;
  return FixEligibility::ready;
}

// For a repeated id the last entry wins here, while factsFor returns the first.
QMap<QString, support::FailureFacts> factsById(const support::SupportLocalState& state) {
  QMap<QString, support::FailureFacts> byId;
  for (const support::FailureFacts& facts : state.facts) byId.insert(facts.id, facts);
  return byId;
}

std::optional<support::FailureFacts> factsFor(const support::SupportLocalState& state, const QString& id) {
  for (const support::FailureFacts& facts : state.facts) {
    if (facts.id == id) return facts;
  }
  return std::nullopt;
}

// Oldest first; rows with equal times keep their incoming order.
QList<FailedRow> failedRowsFor(const QList<FailedRow>& rows, const QString& site, const QString& code) {
  QList<FailedRow> matching;
  for (const FailedRow& row : rows) {
    if (row.site == site && row.code == code) matching.append(row);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const FailedRow& a, const FailedRow& b) { return a.at < b.at; });
  return matching;
}

// Trims after parsing and keeps the leading entries, so fixFor and correctionsToShow see nothing
// beyond the limits. A parse failure is passed on unchanged.
core::Result<backend::IncidentFeedDto> boundedFeedFromJson(const ordered_json& json) {
  core::Result<backend::IncidentFeedDto> parsed = backend::IncidentFeedDto::fromJson(json);
  if (parsed.isFailure()) return parsed;
  backend::IncidentFeedDto feed = parsed.dataOrThrow();
  keepFirst(feed.incidents, kMaxFeedIncidents);
  for (backend::IncidentDto& incident : feed.incidents) {
    keepFirst(incident.fixed, kMaxIncidentFixes);
    keepFirst(incident.corrections, kMaxIncidentCorrections);
  }
  return core::Result<backend::IncidentFeedDto>::success(std::move(feed));
}

}  // namespace app::incidents
