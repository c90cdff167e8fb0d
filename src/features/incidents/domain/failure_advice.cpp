/*
 * Chooses the advice a failed download's card shows and learns from retries when that advice did
 * not help. Advice comes from the published feed first, then from the error code's own hint. A
 * card reports that it was shown, then that it was retried, and later download lists passed to
 * observe() decide whether the same error came back. If it did, a record per error code is kept
 * and adviceFor() takes it into account from then on. These records and the keys of already
 * reported cards are saved as one JSON preference; show times and pending retries live only in
 * memory.
 */
#include "features/incidents/domain/failure_advice.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/utils/app_version.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_entity.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

namespace app::incidents {

namespace {

using nlohmann::ordered_json;

// Advice ids accepted from the feed in addition to those named after an error code.
constexpr char kMacPythonCertificates[] = "macPythonCertificates";
constexpr char kTlsIntercepted[] = "tlsIntercepted";

IncidentTime adviceSystemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The value must be a string, since get_ref throws for other types; callers check is_string()
// first.
QString adviceJsonText(const ordered_json& value) {
  const std::string& text = value.get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string adviceUtf8(const QString& text) { return text.toStdString(); }

QString shownKey(const QString& downloadKey, const QString& errorCode, const QString& adviceId) {
  return downloadKey + QLatin1Char('|') + errorCode + QLatin1Char('|') + adviceId;
}

std::optional<IncidentTime> adviceTimeOf(const QString& text) {
  QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!moment.isValid()) return std::nullopt;
  // Microseconds beyond the milliseconds QDateTime keeps.
  IncidentTime at = incidentTimeOf(moment.toUTC());
  static const QRegularExpression fraction(QStringLiteral("\\.(\\d{4,6})"));
  const QRegularExpressionMatch match = fraction.match(text);
  if (match.hasMatch()) {
    const QString digits = match.captured(1).leftJustified(6, QLatin1Char('0'));
    at += std::chrono::microseconds(digits.mid(3).toInt());
  }
  return at;
}

}  // namespace

ordered_json DisprovenAdvice::toJson() const {
  return ordered_json{{"error_code", adviceUtf8(errorCode)}, {"advice_id", adviceUtf8(adviceId)},
                      {"app_version", adviceUtf8(appVersion)}, {"published", adviceUtf8(published)},
                      {"download_key", adviceUtf8(downloadKey)}, {"at", adviceUtf8(support::supportTimeText(at))}};
}

// All or nothing: each of the five texts must be present as a string and the time must parse,
// otherwise the record is dropped.
std::optional<DisprovenAdvice> DisprovenAdvice::tryParse(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto at = value.find("at");
  if (at == value.end()) return std::nullopt;
  // A value that is not a string is dumped to text, so it meets the same date check instead of
  // throwing.
  const QString atText = at->is_string() ? adviceJsonText(*at) : QString::fromStdString(at->dump());
  const std::optional<IncidentTime> time = adviceTimeOf(atText);
  if (!time) return std::nullopt;
  DisprovenAdvice record;
  record.at = *time;
  const std::pair<const char*, QString*> texts[] = {{"error_code", &record.errorCode},
                                                   {"advice_id", &record.adviceId},
                                                   {"app_version", &record.appVersion},
                                                   {"published", &record.published},
                                                   {"download_key", &record.downloadKey}};
  for (const auto& [key, target] : texts) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *target = adviceJsonText(*it);
  }
  return record;
}

bool isHintAdviceId(const QString& adviceId) {
  for (const downloads::DownloadErrorCode code : downloads::DownloadErrorCodeX::values()) {
    // This code has no hint, which matches defaultAdviceId().
    if (code == downloads::DownloadErrorCode::browserContextRequired) continue;
    if (downloads::DownloadErrorCodeX::localizationName(code) == adviceId) return true;
  }
  return false;
}

// The first fitting entry in feed order wins. Entries with an unknown advice id are passed over
// rather than ending the search, so a later entry for the same error can still apply.
std::optional<FeedAdvice> publishedAdvice(const QList<FeedAdvice>& advices, const QString& appVersion, const QString& errorCode) {
  for (const FeedAdvice& advice : advices) {
    if (advice.platform != QLatin1String("macos") || advice.errorCode != errorCode) continue;
    if (!isHintAdviceId(advice.adviceId) && advice.adviceId != QLatin1String(kMacPythonCertificates) &&
        advice.adviceId != QLatin1String(kTlsIntercepted))
      continue;
    // An empty minimum sets no lower limit; a version equal to the minimum passes.
    if (!advice.minAppVersion.isEmpty() && core::compareAppVersions(appVersion, advice.minAppVersion) < 0) continue;
    return advice;
  }
  return std::nullopt;
}

std::optional<QString> defaultAdviceId(downloads::DownloadErrorCode code) {
  if (code == downloads::DownloadErrorCode::browserContextRequired) return std::nullopt;
  return downloads::DownloadErrorCodeX::localizationName(code);
}

// Two ids have texts under their own keys; the rest are appended to the hint prefix, so sslError
// reads errorFeedback.hint.sslError.
QString adviceText(const QString& adviceId) {
  if (adviceId == QLatin1String(kMacPythonCertificates)) return l10n::translate(QStringLiteral("signals.advice.macPythonCertificates"));
  if (adviceId == QLatin1String(kTlsIntercepted)) return l10n::translate(QStringLiteral("binaryUpdate.hintTlsIntercepted"));
  return l10n::translate(QStringLiteral("errorFeedback.hint.") + adviceId);
}

AdviceAction adviceAction(const QString& adviceId) {
  return adviceId == QLatin1String(kMacPythonCertificates) ? AdviceAction::showMeHow : AdviceAction::none;
}

// Published advice replaces the default. A record counts only for the same error code, while it
// holds for this version and signature, and when it names the advice now chosen. Say download A
// disproved sslError: A's card keeps the advice with both flags set, while B's card gets no advice
// and only the last flag.
CardAdvice cardAdvice(const QString& appVersion, const std::optional<QString>& defaultId,
                      const std::optional<DisprovenAdvice>& disproven, const QString& downloadKey, const QString& errorCode,
                      const std::optional<FeedAdvice>& published) {
  const std::optional<QString> current = published ? std::optional(published->adviceId) : defaultId;
  const QString signature = published ? published->signature() : QString();
  const bool counts = disproven && disproven->errorCode == errorCode && disproven->holds(appVersion, signature);
  if (counts && current && disproven->adviceId == *current) {
    if (disproven->downloadKey == downloadKey) return CardAdvice{current, true, true};
    return CardAdvice{std::nullopt, false, true};
  }
  return CardAdvice{current, false, false};
}

// Only the listed network advice can be disproven, and only when the retry fails with the same
// error code as before.
std::optional<DisprovenAdvice> disprovenBy(const CardRetry& retry, const QString& appVersion, const QString& errorCode,
                                           IncidentTime now, const std::optional<FeedAdvice>& published) {
  static const QStringList networkAdvice{QStringLiteral("sslError"), QStringLiteral("connectionRefused"),
                                         QStringLiteral("networkTimeout"), QString::fromLatin1(kTlsIntercepted)};
  if (!networkAdvice.contains(retry.adviceId)) return std::nullopt;
  // Times are in whole microseconds, so this demands at least 60 seconds between showing and
  // retrying: 60,000,000 passes and 59,999,999 does not. A quicker retry is not taken as evidence
  // against the advice.
  if (retry.retriedAt - retry.shownAt <= std::chrono::microseconds(59'999'999)) return std::nullopt;
  if (errorCode != retry.errorCode) return std::nullopt;
  return DisprovenAdvice{retry.errorCode, retry.adviceId, appVersion, published ? published->signature() : QString(),
                         retry.downloadKey, now};
}

FailureAdviceNotifier::FailureAdviceNotifier(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  // Both fallbacks must be in place before load(), which calls appVersion to filter the stored
  // records.
  if (!deps_.clock) deps_.clock = adviceSystemNow;
  if (!deps_.appVersion) deps_.appVersion = [] { return QString(); };
  load();
}

std::optional<FeedAdvice> FailureAdviceNotifier::publishedFor(const QString& errorCode) const {
  return publishedAdvice(deps_.feedAdvice ? deps_.feedAdvice() : QList<FeedAdvice>{}, deps_.appVersion(), errorCode);
}

// Works the answer out anew on each call, so a changed feed or a new record takes effect the next
// time a card asks.
CardAdvice FailureAdviceNotifier::adviceFor(const std::optional<QString>& defaultId, const QString& downloadKey,
                                            const QString& errorCode) const {
  const auto it = state_.disproven.constFind(errorCode);
  const std::optional<DisprovenAdvice> disproven = it == state_.disproven.constEnd() ? std::nullopt : std::optional(*it);
  return cardAdvice(deps_.appVersion(), defaultId, disproven, downloadKey, errorCode, publishedFor(errorCode));
}

void FailureAdviceNotifier::cardShown(const QString& adviceId, const QString& downloadKey, const QString& errorCode) {
  const QString key = shownKey(downloadKey, errorCode, adviceId);
  // Only the first showing sets the time, so showing the card again does not restart the wait that
  // disprovenBy() measures.
  if (!shownAt_.contains(key)) shownAt_.insert(key, deps_.clock());
  // The advice id is left out of this key, so a card whose advice changes is not reported twice
  // for one download and error. The oldest keys give way at the limit, and a key dropped that way
  // can be reported again.
  const QString reported = downloadKey + QLatin1Char('|') + errorCode;
  if (reported_.contains(reported)) return;
  reported_.append(reported);
  while (reported_.size() > kMaxReportedAdviceKeys) reported_.removeFirst();
  // Saved before tracking, so an event that throws still counts as reported.
  store();
  if (deps_.track) {
    try {
      deps_.track(QStringLiteral("failure_advice_shown"), {{QStringLiteral("download_key"), downloadKey},
                                                           {QStringLiteral("error_code"), errorCode},
                                                           {QStringLiteral("advice_id"), adviceId}});
    } catch (...) {
      // The event is not worth a card.
    }
  }
}

std::optional<IncidentTime> FailureAdviceNotifier::firstShownAt(const QString& adviceId, const QString& downloadKey,
                                                                const QString& errorCode) const {
  const auto it = shownAt_.constFind(shownKey(downloadKey, errorCode, adviceId));
  if (it == shownAt_.constEnd()) return std::nullopt;
  return *it;
}

void FailureAdviceNotifier::cardRetried(qint64 downloadId, const QString& adviceId, const QString& downloadKey,
                                        const QString& errorCode) {
  const IncidentTime now = deps_.clock();
  // A card with no recorded showing counts as shown now. The wait is then zero and the retry can't
  // disprove anything.
  const IncidentTime shown = firstShownAt(adviceId, downloadKey, errorCode).value_or(now);
  // A second retry of the same download replaces the first and starts with left unset.
  pending_.insert(downloadId, PendingRetry{false, CardRetry{downloadKey, errorCode, adviceId, shown, now}});
}

// A retry that never started must not be judged by a later failure.
void FailureAdviceNotifier::cardRetryRefused(qint64 downloadId) { pending_.remove(downloadId); }

// Follows each pending retry through the list's states. Right after the retry the row may still
// read failed from the old attempt, so a failure counts only once the row has been seen in another
// state: failed, downloading, failed is judged at the third step.
void FailureAdviceNotifier::observe(const QList<downloads::DownloadEntity>& downloads) {
  if (pending_.isEmpty()) return;
  bool learnt = false;
  // keys() returns a copy, so entries can be removed inside the loop.
  for (const qint64 id : pending_.keys()) {
    const auto found = std::find_if(downloads.cbegin(), downloads.cend(), [&](const downloads::DownloadEntity& d) { return d.id == id; });
    // A download that is gone, completed or cancelled ends the wait without a record.
    if (found == downloads.cend() || found->status == downloads::DownloadStatus::completed ||
        found->status == downloads::DownloadStatus::cancelled) {
      pending_.remove(id);
      continue;
    }
    PendingRetry& pending = pending_[id];
    if (found->status != downloads::DownloadStatus::failed) {
      pending.left = true;
      continue;
    }
    if (!pending.left) continue;
    // Copied because the removal below destroys the entry that pending refers to.
    const CardRetry retry = pending.retry;
    pending_.remove(id);
    const QString code = failedRowOf(*found).code;
    if (std::optional<DisprovenAdvice> record = disprovenBy(retry, deps_.appVersion(), code, deps_.clock(), publishedFor(code))) {
      // One record per error code: a newer one replaces the older.
      state_.disproven.insert(record->errorCode, *record);
      learnt = true;
    }
  }
  // Saves and signals once per pass, however many records were added.
  if (!learnt) return;
  store();
  Q_EMIT changed();
}

void FailureAdviceNotifier::openAdviceHelp(const QString& adviceId) const {
  if (deps_.openSupportFaq) deps_.openSupportFaq(adviceId);
}

// Fills the members only at the end, so unreadable text or a wrongly typed list leaves them as
// they were. A bad disproven record is skipped alone, but one reported key that is not a string
// abandons the whole load.
void FailureAdviceNotifier::load() {
  if (!deps_.preferences) return;
  const core::Result<std::optional<QString>> stored = deps_.preferences->getString(QLatin1String(kFailureAdviceKey));
  if (stored.isFailure() || !stored.dataOrThrow()) return;
  const QByteArray text = stored.dataOrThrow()->toUtf8();
  // With exceptions turned off, malformed text yields a discarded value.
  const ordered_json object = ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return;
  const auto disproven = object.find("disproven");
  const auto reported = object.find("reported");
  if ((disproven != object.end() && !disproven->is_array()) || (reported != object.end() && !reported->is_array())) return;
  QMap<QString, DisprovenAdvice> records;
  if (disproven != object.end()) {
    const QString version = deps_.appVersion();
    for (const ordered_json& element : *disproven) {
      std::optional<DisprovenAdvice> record = DisprovenAdvice::tryParse(element);
      // Records from another app version are ignored; among records with the same error code the
      // last one wins.
      if (record && record->appVersion == version) records.insert(record->errorCode, *record);
    }
  }
  QStringList keys;
  if (reported != object.end()) {
    for (const ordered_json& element : *reported) {
      if (!element.is_string()) return;
      keys.append(adviceJsonText(element));
    }
  }
  // A list grown elsewhere keeps only its newest keys.
  while (keys.size() > kMaxReportedAdviceKeys) keys.removeFirst();
  reported_.append(keys);
  state_.disproven = std::move(records);
}

// Writes both lists together and replaces the stored text, leaving out records of other versions.
void FailureAdviceNotifier::store() {
  if (!deps_.preferences) return;
  ordered_json disproven = ordered_json::array();
  const QString version = deps_.appVersion();
  for (const DisprovenAdvice& record : state_.disproven) {
    if (record.appVersion == version) disproven.push_back(record.toJson());
  }
  ordered_json reported = ordered_json::array();
  for (const QString& key : reported_) reported.push_back(adviceUtf8(key));
  const ordered_json object{{"disproven", disproven}, {"reported", reported}};
  // The store and text are passed as parameters because the coroutine frame keeps its own copies,
  // while captures would die with the temporary lambda. The shared pointer keeps the store alive
  // until the write ends, even if the notifier is gone.
  core::runDetached([](std::shared_ptr<preferences::PreferenceStore> preferences, QString text) -> QCoro::Task<void> {
    co_await preferences->setString(QLatin1String(kFailureAdviceKey), std::move(text));
  }(deps_.preferences, QString::fromStdString(object.dump())), QStringLiteral("[Incidents]"));
}

}  // namespace app::incidents
