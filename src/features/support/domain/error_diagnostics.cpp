/*
 * Turns a stored list of past download errors into patterns, and a failed download into a
 * diagnosis with a title, an explanation and actions. The JSON list is checked and parsed into
 * incidents, which are grouped by code and platform and by code alone; groups that are large
 * enough become patterns, sorted with the hot ones first. A diagnosis reads the code from the
 * download's stored message, finds the matching pattern and lets a hot one sharpen the wording and
 * the advice. The notifier loads the patterns once, when it is constructed, and answers from them
 * afterwards.
 */
#include "features/support/domain/error_diagnostics.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/ytdlp/ytdlp_process_policy.h"
#include "l10n/app_localizations.h"

#include <nlohmann/json.hpp>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cstdint>

namespace app::support {
namespace {

using Code = downloads::DownloadErrorCode;
using Type = RecommendedActionType;
using Json = nlohmann::ordered_json;
using L = l10n::AppLocalizations;

// 24 hours, 86,400,000 ms: how recent a pattern's last incident must be for isHot().
constexpr qint64 kHotWindowMs = 86400LL * 1000;

core::Result<ErrorIncident> incidentFailure(const QString& why) {
  return core::Result<ErrorIncident>::failure(core::PlainException(QStringLiteral("ErrorIncident: ") + why));
}

// A missing key and a null both mean no text and are no error. Any other type that is not a string
// clears ok. The flag is never set back to true, so one flag can collect the outcome of several
// calls.
std::optional<QString> optionalText(const Json& map, const char* key, bool& ok) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

// The id does double duty: it names the action and picks its translated description.
RecommendedAction action(const QString& id, Type type) { return {id, L::diagnosticsActionDesc(id), type}; }

// Maps each code to its advice, in the order of the returned list. retryAllowed matters only for
// rateLimited and circuitBreakerOpen, and hot only for the timeout, server and refused-connection
// group, which then gains a VPN suggestion.
QList<RecommendedAction> recommendActions(Code code, bool retryAllowed, bool hot) {
  const RecommendedAction retry = retryAllowed ? action(QStringLiteral("autoRetryRate"), Type::autoRetry)
                                               : action(QStringLiteral("waitAndRetry"), Type::waitAndRetry);
  switch (code) {
    case Code::networkOffline:
      return {action(QStringLiteral("checkConnection"), Type::checkNetwork),
              action(QStringLiteral("autoRetryNetwork"), Type::autoRetry)};
    case Code::networkTimeout:
    case Code::serverError:
    case Code::connectionRefused: {
      QList<RecommendedAction> actions{action(QStringLiteral("waitAndRetry"), Type::waitAndRetry)};
      if (hot) actions.append(action(QStringLiteral("tryVpnHot"), Type::useVpn));
      return actions;
    }
    case Code::sslError:
      return {action(QStringLiteral("checkVpnAntivirus"), Type::checkNetwork),
              action(QStringLiteral("retryManualGeneric"), Type::manualRetry)};
    case Code::geoRestricted:
      return {action(QStringLiteral("useVpnGeo"), Type::useVpn)};
    case Code::loginRequired:
    case Code::ageRestricted:
      return {action(QStringLiteral("addCookies"), Type::addCookies)};
    case Code::membershipRequired:
    case Code::browserContextRequired:
      // No advice at all for these two, so a caller must cope with an empty list.
      return {};
    case Code::cookieDbLocked:
      return {action(QStringLiteral("closeBrowser"), Type::addCookies)};
    case Code::videoNotFound:
    case Code::contentUnavailable:
      return {action(QStringLiteral("retryManualUrl"), Type::manualRetry)};
    case Code::formatUnavailable:
      return {action(QStringLiteral("tryAltQuality"), Type::tryAlternateQuality)};
    case Code::rateLimited:
      return {retry, action(QStringLiteral("useVpnRate"), Type::useVpn)};
    case Code::circuitBreakerOpen:
      return {retry};
    case Code::botWall:
      return {action(QStringLiteral("retryManualGeneric"), Type::manualRetry)};
    case Code::accessDenied:
      return {action(QStringLiteral("reExtract"), Type::manualRetry)};
    case Code::extractorOutdated:
    case Code::ytdlpBinaryMissing:
    case Code::binaryNotAvailable:
    case Code::jsRuntimeUnavailable:
    case Code::potUnavailable:
      return {action(QStringLiteral("repairTools"), Type::updateYtdlp)};
    case Code::ffmpegError:
      return {action(QStringLiteral("updateYtdlpFfmpeg"), Type::updateYtdlp),
              action(QStringLiteral("tryAltQualityFfmpeg"), Type::tryAlternateQuality)};
    case Code::diskFull:
      return {action(QStringLiteral("freeDisk"), Type::freeDiskSpace),
              action(QStringLiteral("changeSavePathDisk"), Type::changeSavePath)};
    case Code::permissionDenied:
    case Code::pathNotFound:
      return {action(QStringLiteral("changeSavePathPerm"), Type::changeSavePath)};
    case Code::unknown:
      // Leaves the switch for the general pair below, which a code without a case of its own would
      // get as well.
      break;
  }
  return {action(QStringLiteral("retryManualGeneric"), Type::manualRetry),
          action(QStringLiteral("updateYtdlpUnknown"), Type::updateYtdlp)};
}

// Only a hot pattern puts the prefix in front; otherwise the title is the plain hint for the code.
QString diagnosisTitle(Code code, bool hot) {
  const QString hint = downloads::DownloadErrorCodeX::hint(code);
  if (!hot) return hint;
  QString prefix = L::diagnosticsTitlePatternPrefix();
  // The prefix ends in a colon; a blank keeps it off the hint unless the colon is a wide one.
  if (!prefix.isEmpty() && !prefix.back().isSpace() && prefix.back() != QChar(0xFF1A)) prefix += QLatin1Char(' ');
  return prefix + hint;
}

// The pattern summary wraps the base text and is used only when there is a pattern and it is hot.
// Two codes take their base text from the feedback hints instead of the diagnostics explanations.
QString diagnosisExplanation(Code code, const ErrorPattern* pattern, bool hot, const QString& platform) {
  const QString name = downloads::DownloadErrorCodeX::localizationName(code);
  const QString base = code == Code::membershipRequired || code == Code::botWall ? L::errorFeedbackHint(name)
                                                                                  : L::diagnosticsExplanation(name);
  if (!pattern || !hot) return base;
  const QString healed = pattern->healedCount < 1 ? L::diagnosticsPatternHealedNone()
                                                  : L::diagnosticsPatternHealedSome(pattern->healedCount);
  return L::diagnosticsPatternSummary(base, pattern->count, healed, platform, pattern->timeSpan());
}

// One group of incidents, in the order of their first occurrence.
struct IncidentGroup {
  // Code and platform are set when the group is made; the per-code groups leave the platform
  // empty.
  Code code = Code::unknown;
  QString platform;
  qint64 count = 0;
  // The first and last in list order, not the smallest and largest times: add() never compares
  // dates, so the list is expected to run from old to new.
  QDateTime firstSeen;
  QDateTime lastSeen;
  qint64 healed = 0;
  // Filled for the per-code groups only, and with at most two names, since the only question asked
  // of it is whether there are two or more.
  QSet<QString> platforms;
};

// No platform means that the pattern covers the code on every platform.
ErrorPattern patternOf(const IncidentGroup& group, std::optional<QString> platform) {
  return {group.code, std::move(platform), group.count, group.firstSeen, group.lastSeen, group.healed};
}

}  // namespace

// "p", "c" and "t" are required; "d", "u" and "h" may be missing or null. Keys other than these
// are ignored, and the first problem found ends the parse with a failure that names the field.
core::Result<ErrorIncident> ErrorIncident::fromJson(const Json& map) {
  if (!map.is_object()) return incidentFailure(QStringLiteral("not an object"));
  const auto p = map.find("p");
  if (p == map.end() || !p->is_string()) return incidentFailure(QStringLiteral("\"p\" is not a string"));
  const auto c = map.find("c");
  if (c == map.end() || !c->is_string()) return incidentFailure(QStringLiteral("\"c\" is not a string"));
  const auto t = map.find("t");
  if (t == map.end() || !t->is_number_integer()) return incidentFailure(QStringLiteral("\"t\" is not an integer"));
  bool ok = true;
  ErrorIncident incident;
  incident.platform = QString::fromStdString(p->get<std::string>());
  // A name that is not known does not reject the incident; it is kept under the unknown code.
  incident.code = downloads::DownloadErrorCodeX::fromName(QString::fromStdString(c->get<std::string>())).value_or(Code::unknown);
  incident.d = optionalText(map, "d", ok);
  incident.u = optionalText(map, "u", ok);
  if (!ok) return incidentFailure(QStringLiteral("\"d\" or \"u\" is not a text"));
  // QDateTime's own range is far wider than any date a person means; years 0..9999 are kept.
  constexpr qint64 kMinMs = -62135596800000LL;  // 0001-01-01
  constexpr qint64 kMaxMs = 253402300799999LL;  // 9999-12-31
  // An unsigned number above the signed 64-bit range would wrap when read as qint64:
  // 18446744073709551615 would become -1 and pass as a moment in 1969. Unsigned values beyond the
  // maximum are therefore turned into kMaxMs + 1, which the next check refuses.
  const qint64 ms = t->is_number_unsigned() && t->get<std::uint64_t>() > std::uint64_t(kMaxMs) ? kMaxMs + 1 : t->get<qint64>();
  if (ms < kMinMs || ms > kMaxMs) return incidentFailure(QStringLiteral("\"t\" is out of the date range"));
  incident.time = QDateTime::fromMSecsSinceEpoch(ms);
  if (const auto h = map.find("h"); h != map.end() && !h->is_null()) {
    if (!h->is_boolean()) return incidentFailure(QStringLiteral("\"h\" is not a boolean"));
    incident.healed = h->get<bool>();
  }
  return core::Result<ErrorIncident>::success(std::move(incident));
}

// The counterpart of fromJson(). Missing texts are written as null, which the reader accepts, and
// the ordered JSON type keeps the keys in the order they are set here.
Json ErrorIncident::toJson() const {
  Json map = Json::object();
  map["p"] = platform.toStdString();
  map["c"] = downloads::name(code).toStdString();
  map["d"] = d ? Json(d->toStdString()) : Json(nullptr);
  map["u"] = u ? Json(u->toStdString()) : Json(nullptr);
  map["t"] = time.toMSecsSinceEpoch();
  map["h"] = healed;
  return map;
}

bool ErrorPattern::isHot(const QDateTime& now) const {
  // The comparison is strict: a last incident exactly 24 hours old is no longer hot. However
  // recent, fewer than three incidents never are.
  return count >= 3 && lastSeen.toMSecsSinceEpoch() > now.toMSecsSinceEpoch() - kHotWindowMs;
}

QString ErrorPattern::timeSpan() const {
  const qint64 minutes = (lastSeen.toMSecsSinceEpoch() - firstSeen.toMSecsSinceEpoch()) / 60000;
  // Each figure is the whole span in its own unit, rounded down, not a remainder: 1,500 minutes
  // are passed as 1 day, 25 hours and 1,500 minutes.
  return L::diagnosticsTimeSpan(minutes / (60 * 24), minutes / 60, minutes);
}

// Counts each incident twice, once under its code and platform and once under its code alone. Take
// one code with two incidents on platform A and one on B: A gives a pattern of 2, B gives none,
// and the code as a whole gives a pattern of 3 without a platform.
QList<ErrorPattern> computeErrorPatterns(const QList<ErrorIncident>& incidents, const QDateTime& now) {
  QList<IncidentGroup> perPlatform;
  QList<IncidentGroup> perCode;
  // The hashes hold positions in the lists, not pointers, because an append may move the groups in
  // memory.
  QHash<QString, qsizetype> perPlatformAt;
  QHash<int, qsizetype> perCodeAt;
  const auto add = [](IncidentGroup& group, const ErrorIncident& incident) {
    if (group.count == 0) group.firstSeen = incident.time;
    group.lastSeen = incident.time;
    ++group.count;
    if (incident.healed) ++group.healed;
  };
  for (const ErrorIncident& incident : incidents) {
    const QString key = downloads::name(incident.code) + QLatin1Char(':') + incident.platform;
    auto at = perPlatformAt.constFind(key);
    if (at == perPlatformAt.constEnd()) {
      // The size before the append is the index the new group is about to get, so this line has to
      // come first.
      at = perPlatformAt.insert(key, perPlatform.size());
      perPlatform.append({incident.code, incident.platform, 0, {}, {}, 0, {}});
    }
    add(perPlatform[*at], incident);
    auto codeAt = perCodeAt.constFind(int(incident.code));
    if (codeAt == perCodeAt.constEnd()) {
      codeAt = perCodeAt.insert(int(incident.code), perCode.size());
      perCode.append({incident.code, {}, 0, {}, {}, 0, {}});
    }
    IncidentGroup& byCode = perCode[*codeAt];
    add(byCode, incident);
    if (byCode.platforms.size() < 2) byCode.platforms.insert(incident.platform);
  }
  QList<ErrorPattern> patterns;
  for (const IncidentGroup& group : perPlatform)
    if (group.count >= 2) patterns.append(patternOf(group, group.platform));
  for (const IncidentGroup& group : perCode)
    if (group.platforms.size() >= 2 && group.count >= 3) patterns.append(patternOf(group, std::nullopt));
  // Hot patterns come first, then the higher counts. The sort is stable, so equals keep the order
  // they were added in: those of a single platform before those across platforms, each by first
  // occurrence.
  std::stable_sort(patterns.begin(), patterns.end(), [&now](const ErrorPattern& a, const ErrorPattern& b) {
    const bool hotA = a.isHot(now);
    const bool hotB = b.isHot(now);
    if (hotA != hotB) return hotA;
    return a.count > b.count;
  });
  return patterns;
}

// All or nothing: a single incident that does not parse fails the whole read, and no patterns come
// from the rest. An empty JSON list succeeds with no patterns.
core::Result<QList<ErrorPattern>> readErrorPatterns(const QString& stored, const QDateTime& now) {
  using Out = core::Result<QList<ErrorPattern>>;
  // Checked before parsing, so an oversized value costs neither the conversion nor the parse.
  if (stored.size() > kErrorIncidentsMaxChars)
    return Out::failure(core::PlainException(QStringLiteral("the stored list is longer than %1 characters").arg(kErrorIncidentsMaxChars)));
  // The last argument turns exceptions off; bad JSON comes back as a discarded value, which the
  // next line tests.
  const Json list = Json::parse(stored.toStdString(), nullptr, false);
  if (list.is_discarded()) return Out::failure(core::PlainException(QStringLiteral("the stored list is not JSON")));
  if (!list.is_array()) return Out::failure(core::PlainException(QStringLiteral("the stored value is not a list")));
  QList<ErrorIncident> incidents;
  incidents.reserve(qsizetype(list.size()));
  for (const Json& element : list) {
    core::Result<ErrorIncident> incident = ErrorIncident::fromJson(element);
    if (!incident.isSuccess()) return Out::failure(incident.exceptionOrNull());
    incidents.append(std::move(incident).dataOrThrow());
  }
  return Out::success(computeErrorPatterns(incidents, now));
}

// Patterns without a platform match any platform. Among the matches the highest count wins,
// whether hot or not, and the earlier one wins a tie. In a list from computeErrorPatterns(), a
// pattern across platforms outnumbers that of any single platform, so it is chosen where it
// exists. The result is null without a match and otherwise points into the given list, so it must
// not outlive it.
const ErrorPattern* matchingErrorPattern(const QList<ErrorPattern>& patterns, Code code, const QString& platform) {
  const ErrorPattern* best = nullptr;
  for (const ErrorPattern& pattern : patterns) {
    if (pattern.code != code || (pattern.platform && *pattern.platform != platform)) continue;
    if (!best || pattern.count > best->count) best = &pattern;
  }
  return best;
}

ErrorDiagnosis diagnoseDownload(const downloads::DownloadEntity& download, const QList<ErrorPattern>& patterns,
                                const QDateTime& now) {
  // A message that yields no code is diagnosed as unknown.
  const Code code = downloads::DownloadErrorCodeX::fromStoredMessage(download.errorMessage).value_or(Code::unknown);
  const ErrorPattern* pattern = matchingErrorPattern(patterns, code, download.platform);
  const bool hot = pattern && pattern->isHot(now);
  const bool strictBrowserYouTube =
      download.browserIntentId.has_value() && download.platform.trimmed().toLower() == QStringLiteral("youtube");
  // Asks the retry policy with the facts of this download, so that recommendActions() can choose
  // between an automatic retry and the advice to wait.
  const bool retryAllowed = engines::YtDlpProcessPolicy::allowsScheduledRetry(
      downloads::storedTag(download.engine), code, strictBrowserYouTube,
      engines::YtDlpProcessPolicy::isYouTubeRow(download.platform, download.url));
  ErrorDiagnosis diagnosis;
  diagnosis.code = code;
  diagnosis.actions = recommendActions(code, retryAllowed, hot);
  diagnosis.title = diagnosisTitle(code, hot);
  diagnosis.explanation = diagnosisExplanation(code, pattern, hot, download.platform);
  return diagnosis;
}

ErrorDiagnosticsNotifier::ErrorDiagnosticsNotifier(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                   const core::AppLogger* logger, QObject* parent)
    : QObject(parent) {
  // Without a store nothing is loaded and the patterns stay empty, so diagnoses are made without
  // any history. The store and the logger are used only during this call.
  if (preferences) load(*preferences, logger ? *logger : core::appLogger);
}

ErrorDiagnosticsNotifier::~ErrorDiagnosticsNotifier() = default;

// A value that was never stored is normal and returns without a word. A failed read and a list
// that does not parse both end in one warning and leave patterns_ as it was.
void ErrorDiagnosticsNotifier::load(const preferences::PreferenceStore& preferences, const core::AppLogger& logger) {
  const core::Result<std::optional<QString>> stored = preferences.getString(QString::fromLatin1(kErrorIncidentsKey));
  core::Result<QList<ErrorPattern>> read = core::Result<QList<ErrorPattern>>::success({});
  if (!stored.isSuccess()) read = core::Result<QList<ErrorPattern>>::failure(stored.exceptionOrNull());
  else if (!stored.dataOrThrow()) return;
  else read = readErrorPatterns(*stored.dataOrThrow(), QDateTime::currentDateTime());
  if (read.isSuccess()) {
    patterns_ = std::move(read).dataOrThrow();
    return;
  }
  const core::ExceptionPtr error = read.exceptionOrNull();
  const auto* plain = dynamic_cast<const core::PlainException*>(error.get());
  // A PlainException gives its bare message; other kinds are written in their general text form.
  logger.warning(QStringLiteral("ErrorDiagnostics: failed to load: ") + (plain ? plain->message() : error->toString()));
}

ErrorDiagnosis ErrorDiagnosticsNotifier::diagnose(const downloads::DownloadEntity& download) const {
  // Whether a pattern is hot is judged at the moment of the call, so one loaded as hot can cool
  // down while the notifier lives.
  return diagnoseDownload(download, patterns_, QDateTime::currentDateTime());
}

}  // namespace app::support
