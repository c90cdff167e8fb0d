/*
 * Builds the property lists and JSON metadata that describe a download's start, end, cancellation,
 * stall or failure, and passes failures on as reports. The event builders only turn the row and
 * timings they are given into values; sending is left to the tracker. A failure goes through
 * submitDownloadFailureReport, which resolves the error code, phase and metadata at once and then
 * hands copies to a coroutine that waits a limited time for the engine version, submits, and
 * records the outcome. One key made of id and creation time links the events of a download.
 */
#include "features/downloads/public/queue/download_telemetry.h"

#include "core/backend/analytics_service.h"
#include "core/backend/backend_service.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace app::downloads {

namespace {

// Counted in UTF-16 units, as QString counts, and without the ellipsis added after a cut.
constexpr qsizetype kTelemetryExcerptLength = 500;

// The match is case-sensitive and the needles are lower case, so callers pass text they have
// already lowered. The first hit ends the search.
bool downloadTelemetryContainsAny(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (text.contains(QLatin1String(needle))) return true;
  }
  return false;
}

// An unknown or invalid time gives an empty QVariant, which keeps "not measured" apart from a real
// 0. The result is negative when the clock moved back between the two times.
QVariant downloadTelemetryMillisBetween(const std::optional<QDateTime>& from, const QDateTime& to) {
  if (!from || !from->isValid() || !to.isValid()) return {};
  return QVariant(from->msecsTo(to));
}

std::string downloadTelemetryUtf8(const QString& text) { return text.toStdString(); }

}  // namespace

ServiceDownloadAnalyticsTracker::ServiceDownloadAnalyticsTracker(std::shared_ptr<backend::AnalyticsService> service)
    : service_(std::move(service)) {}

void ServiceDownloadAnalyticsTracker::track(const QString& event, const TelemetryProperties& properties,
                                            TelemetryCategory category) {
  // Without a service the event is dropped silently, so callers need no check of their own.
  if (!service_) return;
  service_->trackIn(category, event, properties);
}

QString buildDownloadTelemetryKey(const QDateTime& createdAt, qint64 id) {
  using namespace std::chrono;
  // QDateTime counts from the epoch in UTC whatever its zone; the key keeps microseconds so that
  // it matches keys written from a clock that has them.
  const sys_time<microseconds> at{duration_cast<microseconds>(milliseconds(createdAt.isValid() ? createdAt.toMSecsSinceEpoch() : 0))};
  // Id 42 created at 1700000000123 ms gives "42:1700000000123000"; an invalid creation time gives
  // "42:0". The id comes first, so rows that share a creation time still get different keys.
  return QString::number(id) + QLatin1Char(':') + QString::number(at.time_since_epoch().count());
}

QString downloadTelemetryKey(const DownloadEntity& download) {
  return buildDownloadTelemetryKey(download.createdAt, download.id);
}

// Makes one event for each row still stored as downloading or processing, with that status as the
// phase. It has to see the list before such statuses are rewritten: a row already moved to another
// status yields no event.
std::vector<TelemetryProperties> buildStartupInterruptions(const QList<DownloadEntity>& downloads) {
  std::vector<TelemetryProperties> events;
  for (const DownloadEntity& download : downloads) {
    if (download.status != DownloadStatus::downloading && !isProcessing(download.status)) continue;
    events.push_back({{QStringLiteral("method"), storedTag(download.engine)},
                      {QStringLiteral("platform"), download.platform},
                      {QStringLiteral("download_key"), downloadTelemetryKey(download)},
                      {QStringLiteral("phase"), name(download.status)},
                      {QStringLiteral("attempt_index"), download.retryCount},
                      {QStringLiteral("downloaded_bytes"), download.downloadedBytes},
                      {QStringLiteral("total_bytes"), download.totalBytes}});
  }
  return events;
}

// A code stored in the message wins over guessing from its text. Only a message without one goes
// to the classifier, and a missing or empty message is classified as the word "unknown", so the
// classifier never gets an empty string from here.
DownloadErrorCode resolveTelemetryErrorCode(const DownloadEntity& download) {
  if (const std::optional<DownloadErrorCode> stored = DownloadErrorCodeX::fromStoredMessage(download.errorMessage)) {
    return *stored;
  }
  const QString message = download.errorMessage && !download.errorMessage->isEmpty() ? *download.errorMessage
                                                                                      : QStringLiteral("unknown");
  return DownloadErrorClassifier::classifyMessage(message);
}

QString classifyErrorPhase(DownloadErrorCode code) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // code added later. Until it is placed in a group, such a code falls through to "unknown".
  switch (code) {
    case DownloadErrorCode::videoNotFound:
    case DownloadErrorCode::extractorOutdated:
    case DownloadErrorCode::geoRestricted:
    case DownloadErrorCode::loginRequired:
    case DownloadErrorCode::ageRestricted:
    case DownloadErrorCode::formatUnavailable:
    case DownloadErrorCode::accessDenied:
    case DownloadErrorCode::contentUnavailable:
    case DownloadErrorCode::rateLimited:
    case DownloadErrorCode::circuitBreakerOpen:
    case DownloadErrorCode::botWall:
    case DownloadErrorCode::ytdlpBinaryMissing:
    case DownloadErrorCode::binaryNotAvailable:
    case DownloadErrorCode::jsRuntimeUnavailable:
    case DownloadErrorCode::potUnavailable:
    case DownloadErrorCode::browserContextRequired:
    case DownloadErrorCode::cookieDbLocked:
    case DownloadErrorCode::membershipRequired:
      return QStringLiteral("extraction");
    case DownloadErrorCode::networkOffline:
    case DownloadErrorCode::networkTimeout:
    case DownloadErrorCode::serverError:
    case DownloadErrorCode::connectionRefused:
    case DownloadErrorCode::sslError:
      return QStringLiteral("download");
    case DownloadErrorCode::ffmpegError:
      return QStringLiteral("conversion");
    case DownloadErrorCode::diskFull:
    case DownloadErrorCode::permissionDenied:
    case DownloadErrorCode::pathNotFound:
      return QStringLiteral("post_process");
    case DownloadErrorCode::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// For yt-dlp rows eight codes that the general table files under "extraction" count as "download"
// instead. A botWall failure is thus "download" on a yt-dlp row and "extraction" on another
// engine's row, while diskFull is "post_process" for both. Code that reports a phase for a row
// calls this function, not classifyErrorPhase.
QString classifyDownloadErrorPhase(const DownloadEntity& download, DownloadErrorCode code) {
  if (download.isYtdlpDownload()) {
    switch (code) {
      case DownloadErrorCode::loginRequired:
      case DownloadErrorCode::botWall:
      case DownloadErrorCode::accessDenied:
      case DownloadErrorCode::formatUnavailable:
      case DownloadErrorCode::cookieDbLocked:
      case DownloadErrorCode::jsRuntimeUnavailable:
      case DownloadErrorCode::potUnavailable:
      case DownloadErrorCode::browserContextRequired:
        return QStringLiteral("download");
      default:
        break;
    }
  }
  return classifyErrorPhase(code);
}

QString truncateForTelemetry(const QString& text) {
  // A text of exactly 500 units passes unchanged. One of 620 units becomes 500 plus the ellipsis,
  // or 499 plus the ellipsis when the cut would split a surrogate pair.
  if (text.size() <= kTelemetryExcerptLength) return text;
  QString cut = text.left(kTelemetryExcerptLength);
  // Never leave half of a surrogate pair behind.
  if (cut.back().isHighSurrogate()) cut.chop(1);
  return cut + QChar(0x2026);
}

TelemetryProperties buildDownloadStartEvent(const DownloadEntity& download, const std::optional<QString>& retrySource,
                                            const std::optional<QString>& adviceId) {
  TelemetryProperties event{{QStringLiteral("method"), storedTag(download.engine)},
                            {QStringLiteral("platform"), download.platform},
                            {QStringLiteral("download_key"), downloadTelemetryKey(download)},
                            {QStringLiteral("attempt_index"), download.retryCount}};
  // The optional properties are left out when they have no value, rather than sent empty.
  if (retrySource) event.emplace_back(QStringLiteral("retry_source"), *retrySource);
  if (adviceId) event.emplace_back(QStringLiteral("advice_id"), *adviceId);
  return event;
}

TelemetryProperties buildDownloadCompleteEvent(const DownloadEntity& download, const QString& key,
                                               const DownloadCompleteTimings& timings,
                                               const media_output::EngineStepStatsRecord& stats, qint64 maxStallMs) {
  TelemetryProperties event{{QStringLiteral("method"), storedTag(download.engine)},
                            {QStringLiteral("size_bytes"), download.totalBytes},
                            {QStringLiteral("platform"), download.platform},
                            {QStringLiteral("duration_ms"), downloadTelemetryMillisBetween(timings.startedAt, timings.now)},
                            {QStringLiteral("post_process_ms"),
                             downloadTelemetryMillisBetween(timings.postProcessFirstStartedAt, timings.now)},
                            {QStringLiteral("attempt_index"), download.retryCount}};
  // The encoder gets a property of its own even when the engine did not report one; the value is
  // then an empty QVariant. If the name occurs twice, the last value wins.
  QVariant encoder;
  for (const auto& [name, value] : stats.output) {
    if (name == QLatin1String("encoder_used")) encoder = value;
  }
  event.emplace_back(QStringLiteral("encoder_used"), encoder);
  for (const auto& [name, value] : stats.output) {
    // The encoder was added above and would otherwise appear twice. Other facts are sent only when
    // they hold a value.
    if (name == QLatin1String("encoder_used") || !value.isValid() || value.isNull()) continue;
    event.emplace_back(name, value);
  }
  if (!key.isEmpty()) event.emplace_back(QStringLiteral("download_key"), key);
  // A first byte count recorded before the start (the clock moved back) says nothing.
  if (timings.startedAt && timings.firstProgressAt && timings.startedAt->isValid() &&
      timings.firstProgressAt->isValid() && *timings.firstProgressAt >= *timings.startedAt) {
    // A start at 10:00:00.000 and first progress at 10:00:00.850 give 850; equal times give 0,
    // which is still sent.
    event.emplace_back(QStringLiteral("first_byte_ms"), timings.startedAt->msecsTo(*timings.firstProgressAt));
  }
  if (stats.keptRead) event.emplace_back(QStringLiteral("kept_read"), *stats.keptRead);
  event.emplace_back(QStringLiteral("max_stall_ms"), maxStallMs);
  // The two counters go with the delivery mode. Without a mode they are left out, so that their
  // default values are not taken for measurements.
  if (stats.delivery) {
    event.emplace_back(QStringLiteral("delivery_mode"), *stats.delivery);
    event.emplace_back(QStringLiteral("frame_guard_decodes"), stats.frameGuardDecodes);
    event.emplace_back(QStringLiteral("digest_native_failures"), stats.digestNativeFailures);
  }
  return event;
}

// The phase is the caller's and is not read from the row's status, so the event can name the stage
// that was interrupted whatever status the row holds by now. An unknown start leaves elapsed_ms
// present but empty.
TelemetryProperties buildDownloadCancelEvent(const DownloadEntity& download, const QString& key, const QString& phase,
                                             const std::optional<QDateTime>& startedAt, const QDateTime& now,
                                             const media_output::EngineOutputFacts& output) {
  TelemetryProperties event{{QStringLiteral("method"), storedTag(download.engine)},
                            {QStringLiteral("platform"), download.platform}};
  if (!key.isEmpty()) event.emplace_back(QStringLiteral("download_key"), key);
  event.emplace_back(QStringLiteral("phase"), phase);
  event.emplace_back(QStringLiteral("elapsed_ms"), downloadTelemetryMillisBetween(startedAt, now));
  event.emplace_back(QStringLiteral("attempt_index"), download.retryCount);
  event.emplace_back(QStringLiteral("downloaded_bytes"), download.downloadedBytes);
  event.emplace_back(QStringLiteral("total_bytes"), download.totalBytes);
  if (phase == QLatin1String("converting")) {
    // The outer loop runs over the wanted names, so encoder_used comes before output_tuple
    // whatever order the engine reported them in. Outside the "converting" phase neither is sent.
    for (const char* wanted : {"encoder_used", "output_tuple"}) {
      for (const auto& [name, value] : output) {
        if (name == QLatin1String(wanted) && value.isValid() && !value.isNull()) event.emplace_back(name, value);
      }
    }
  }
  return event;
}

// Takes plain values instead of a row, so the code and phase must be resolved beforehand. The key
// is added even when empty, unlike in the complete and cancel events.
TelemetryProperties buildDownloadErrorEvent(qint64 attemptIndex, const QString& key, const QString& error,
                                            DownloadErrorCode code, const QString& phase, const QString& method,
                                            const QString& platform, bool terminal) {
  return {{QStringLiteral("method"), method},
          {QStringLiteral("error"), error},
          {QStringLiteral("error_code"), name(code)},
          {QStringLiteral("error_phase"), phase},
          {QStringLiteral("platform"), platform},
          {QStringLiteral("download_key"), key},
          {QStringLiteral("attempt_index"), attemptIndex},
          {QStringLiteral("terminal"), terminal}};
}

TelemetryProperties buildDownloadStallEvent(const QString& key, const QString& phase, qint64 stalledMs,
                                            const std::optional<QString>& qualityBucket) {
  TelemetryProperties event{{QStringLiteral("download_key"), key},
                            {QStringLiteral("phase"), phase},
                            {QStringLiteral("stalled_ms"), stalledMs}};
  if (qualityBucket) event.emplace_back(QStringLiteral("quality_bucket"), *qualityBucket);
  return event;
}

QString buildDownloadErrorMetadata(const DownloadEntity& download, DownloadErrorCode code) {
  // Falls back in steps: the detail part of a stored message that carries a code, then the whole
  // stored message, then an empty string. The looks_like flags below are all searched in this
  // text, lowered.
  const QString detail = DownloadErrorCodeX::detailFromStoredMessage(download.errorMessage)
                             .value_or(download.errorMessage.value_or(QString()));
  const QString lower = detail.toLower();
  const bool ytdlp = download.isYtdlpDownload();
  const bool youtube = download.platform == QLatin1String("youtube") ||
                       download.url.contains(QLatin1String("youtube.com")) ||
                       download.url.contains(QLatin1String("youtu.be"));
  const bool botWall = lower.contains(QLatin1String("not a bot"));
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["download_method"] = downloadTelemetryUtf8(storedTag(download.engine));
  // Both branches are wrapped because the conditional operator needs one common type. A row
  // without a label gets a JSON null, so the field is present either way.
  document["quality_label"] = download.qualityLabel ? nlohmann::ordered_json(downloadTelemetryUtf8(*download.qualityLabel))
                                                    : nlohmann::ordered_json(nullptr);
  document["is_ytdlp"] = ytdlp;
  document["is_youtube"] = youtube;
  document["has_source_url"] = !download.sourceUrl.isEmpty();
  document["downloaded_bytes"] = download.downloadedBytes;
  document["total_bytes"] = download.totalBytes;
  document["has_playlist_context"] = download.playlistId.has_value();
  // The URL is only asked about for yt-dlp rows; for other engines the answer is false without a
  // call.
  document["has_http_chunking"] = ytdlp && engines::YtDlpDataSource::shouldUseHttpChunkingForUrl(download.url);
  document["looks_like_http_403"] =
      downloadTelemetryContainsAny(lower, {"http error 403", "403: forbidden", "http_403_forbidden", "status 403"});
  document["looks_like_bot_wall"] = botWall;
  // The bot wall is excluded first because its wording overlaps: "Sign in to confirm you're not a
  // bot" contains both "not a bot" and "sign in to confirm", and would otherwise set both flags.
  document["looks_like_login_required"] =
      !botWall && downloadTelemetryContainsAny(lower, {"login required", "sign in to confirm", "requested authentication"});
  document["looks_like_cookie_db_locked"] = downloadTelemetryContainsAny(
      lower, {"cookie database", "could not copy chrome cookie", "failed to decrypt with dpapi", "cookies.sqlite"});
  document["looks_like_js_runtime_issue"] =
      downloadTelemetryContainsAny(lower, {"n challenge solving failed", "signature solving failed", "external javascript runtime",
                                   "no usable javascript runtime", "deno:"});
  document["looks_like_format_unavailable"] =
      downloadTelemetryContainsAny(lower, {"format is not available", "requested format is not available"});
  document["has_raw_ytdlp_error"] = lower.contains(QLatin1String("raw yt-dlp error"));
  // Scrubbed before it is cut, so that no cut leaves half of a secret unrecognised.
  document["error_detail_excerpt"] = downloadTelemetryUtf8(truncateForTelemetry(reporting::scrubString(detail)));
  document["error_phase"] = downloadTelemetryUtf8(classifyDownloadErrorPhase(download, code));
  document["error_code"] = downloadTelemetryUtf8(name(code));
  // With the replace handler, invalid UTF-8 in a label or message becomes a replacement character;
  // the default strict handler would throw. The ordered document keeps the fields in the order
  // they were added.
  return QString::fromStdString(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Tests run from the most specific to the most general, and the first hit decides. A log that
// names both m3u8_native and a .m3u8 address gives "m3u8_native", which the later test would
// report as plain "m3u8".
std::optional<QString> TelemetryMetadataKeys::extractFormatProtocol(const QString& text) {
  const QString lower = text.toLower();
  if (downloadTelemetryContainsAny(lower, {"http_dash_segments", "dash segment", "dash manifest"})) {
    return QStringLiteral("http_dash_segments");
  }
  if (lower.contains(QLatin1String("m3u8_native"))) return QStringLiteral("m3u8_native");
  if (downloadTelemetryContainsAny(lower, {".m3u8", "hls manifest"})) return QStringLiteral("m3u8");
  if (downloadTelemetryContainsAny(lower, {"rtmp://", "rtmp "})) return QStringLiteral("rtmp");
  if (downloadTelemetryContainsAny(lower, {"rtsp://", "rtsp "})) return QStringLiteral("rtsp");
  // Plain HTTP is assumed only when a status code is present: "HTTP Error 403" gives "http", and
  // the same text with an https address gives "https". An address alone, without a status, gives
  // nothing.
  if (extractHttpStatusCode(text)) {
    return lower.contains(QLatin1String("https")) ? QStringLiteral("https") : QStringLiteral("http");
  }
  return std::nullopt;
}

std::optional<int> TelemetryMetadataKeys::extractHttpStatusCode(const QString& text) {
  // Built once, on first use. Array order is priority: a match of an earlier pattern wins even if
  // a later pattern would match further forward in the text. Examples are "http_403_forbidden",
  // "HTTP Error 429" and "status code 503", giving 403, 429 and 503.
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral("http_(\\d{3})_")),
      QRegularExpression(QStringLiteral("http\\s*error\\s+(\\d{3})")),
      QRegularExpression(QStringLiteral("status(?:\\s*code)?\\s+(\\d{3})")),
  };
  const QString lower = text.toLower();
  for (const QRegularExpression& pattern : patterns) {
    const QRegularExpressionMatch match = pattern.match(lower);
    if (match.hasMatch()) return match.captured(1).toInt();
  }
  return std::nullopt;
}

// The defaults of the base class: no version is known and no report is accepted. An implementation
// overrides what it can provide.
QCoro::Task<std::optional<QString>> DownloadFailureReporting::installedYtDlpVersion() { co_return std::nullopt; }

QCoro::Task<bool> DownloadFailureReporting::submitDownloadError(QString, QString, QString, QString, QString) {
  co_return false;
}

BackendDownloadFailureReporting::BackendDownloadFailureReporting(std::shared_ptr<backend::BackendService> backend,
                                                                 std::function<bool()> inUse)
    : backend_(std::move(backend)), inUse_(std::move(inUse)) {}

QCoro::Task<bool> BackendDownloadFailureReporting::submitDownloadError(QString codeName, QString message, QString phase,
                                                                       QString metadataJson, QString platform) {
  // The order matters: calling an empty std::function throws, so its presence is tested before the
  // call. Whether reporting is in use is asked anew for each report, which lets a change take
  // effect without rebuilding the object.
  if (!backend_ || !inUse_ || !inUse_()) co_return false;
  const core::Result<bool> sent = co_await backend_->submitDownloadError(
      {std::move(codeName), std::move(message), std::move(phase), std::move(metadataJson), std::move(platform)});
  // Accepted means both that the call succeeded and that its answer was true.
  co_return sent.isSuccess() && sent.dataOrThrow();
}

namespace {

// Holds copies of what the report needs from the row, so the coroutine keeps no reference to a
// DownloadEntity that may be gone after its first suspension.
struct TelemetryFailureReport {
  QString codeName;
  QString message;
  QString phase;
  QString metadata;
  QString platform;
  FailureFacts facts;
};

// The parameters are taken by value because they must live in the coroutine frame: the caller
// returns while this is still waiting.
QCoro::Task<> telemetrySendFailureReport(std::shared_ptr<DownloadFailureReporting> reporting,
                                         TelemetryFailureReport report, std::chrono::milliseconds versionLimit) {
  try {
    // The version may never come (a hung tool): the report goes without it after the limit.
    core::OneShot<std::optional<QString>> version;
    // The lambda captures nothing on purpose. It is a temporary that dies at the end of the
    // statement, so captures would dangle once the coroutine resumes, whereas parameters are kept
    // in its frame.
    [](std::shared_ptr<DownloadFailureReporting> owner, core::OneShot<std::optional<QString>> done) -> QCoro::Task<> {
      std::optional<QString> answer;
      try {
        answer = co_await owner->installedYtDlpVersion();
      } catch (...) {
      }
      // Completed after a failed lookup too, with an empty answer; otherwise the wait below would
      // run to its full limit.
      done.complete(std::move(answer));
    }(reporting, version);
    const std::optional<std::optional<QString>> engine = co_await version.waitFor(versionLimit);
    // The outer optional is empty when the limit passed, the inner one when no version is known.
    // Both end as no engine version in the facts.
    report.facts.engine = engine ? *engine : std::nullopt;
    bool accepted = false;
    try {
      accepted = co_await reporting->submitDownloadError(report.codeName, report.message, report.phase, report.metadata,
                                                         report.platform);
    } catch (...) {
      // A submission that throws counts as not accepted. It is caught here and not by the outer
      // handler so that recordFailure below still runs.
      accepted = false;
    }
    report.facts.reported = accepted;
    reporting->recordFailure(report.facts);
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Download failure report dropped: ") + QString::fromUtf8(error.what()));
  } catch (...) {
  }
}

}  // namespace

// Does its reading of the row synchronously, so the row need only live until this returns. A null
// reporting object makes the call do nothing.
void submitDownloadFailureReport(std::shared_ptr<DownloadFailureReporting> reporting, const DownloadEntity& download,
                                 std::chrono::milliseconds versionLimit) {
  if (!reporting) return;
  try {
    const DownloadErrorCode code = resolveTelemetryErrorCode(download);
    TelemetryFailureReport report;
    report.codeName = name(code);
    report.message = reporting::scrubString(
        download.errorMessage && !download.errorMessage->isEmpty() ? *download.errorMessage : QStringLiteral("unknown"));
    report.phase = classifyDownloadErrorPhase(download, code);
    report.metadata = buildDownloadErrorMetadata(download, code);
    report.platform = download.platform;
    report.facts.id = QString::number(download.id);
    report.facts.site = download.platform;
    report.facts.code = report.codeName;
    report.facts.phase = report.phase;
    // Time and proxy are taken now and not in the coroutine, which may wait up to versionLimit;
    // the facts then describe the moment of the failure.
    report.facts.at = QDateTime::currentDateTimeUtc();
    report.facts.proxy = reporting->proxyInUseNow();
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // The shared pointer moves in last, after proxyInUseNow has been read through it.
    telemetrySendFailureReport(std::move(reporting), std::move(report), versionLimit);
  } catch (...) {
    // Telemetry never changes what happens to a download.
  }
}

}  // namespace app::downloads
