/*
 * Turns one yt-dlp analysis of a link into a live-state observation. The probe turns away claims
 * it cannot look at, awaits the injected fetch, and sends a finished analysis one way and a
 * failure, returned or thrown, another. An analysis is judged by its media id, then its
 * availability, then its live status, and the first check that settles the matter wins. A failure
 * is judged by the engine's error type, with a retry delay read from its details. Nothing is kept
 * between probes.
 */
#include "features/executions/data/live_metadata_probe.h"

#include "features/downloads/records/video_info.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QCoro/QCoroTask>

#include <cmath>
#include <limits>

namespace app::executions {

namespace {

using Kind = LiveProbeObservationKind;

LiveProbeObservation probeObservation(Kind kind) { return LiveProbeObservation{kind, std::nullopt, std::nullopt}; }

// Types not listed here, including ones added to the engine later, count as transient. A new
// permanent failure therefore needs its own case.
Kind probeKindOf(engines::YtDlpErrorType type) {
  using T = engines::YtDlpErrorType;
  switch (type) {
    case T::loginRequired:
    case T::ageRestricted: return Kind::authenticationRequired;
    case T::notFound:
    case T::geoRestricted:
    case T::formatNotAvailable:
    case T::contentUnavailable: return Kind::unavailable;
    case T::rateLimited:
    case T::botWall:
    case T::circuitBreakerOpen: return Kind::rateLimited;
    default: return Kind::transientFailure;
  }
}

// A whole number of seconds, when the value is one.
std::optional<qint64> probeWholeSeconds(const QVariant& value) {
  // The stored type is checked first, so a value of another type, such as a bool, gives nothing
  // instead of being converted to a number.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: {
      bool ok = false;
      const qint64 whole = value.toLongLong(&ok);
      return ok ? std::optional<qint64>(whole) : std::nullopt;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double real = value.toDouble();
      // Beyond what a 64-bit count holds (or not a number at all) is no usable wait.
      if (!std::isfinite(real) || std::fabs(real) > 9.0e15) return std::nullopt;
      // Rounds to the nearest second: 2.5 becomes 3, while 0.4 becomes 0, which retryAfterOf()
      // then passes over.
      return static_cast<qint64>(std::llround(real));
    }
    case QMetaType::QString: {
      bool ok = false;
      // The whole text has to be an integer: "30" is read, "30s" and "1.5" are not.
      const qint64 whole = value.toString().toLongLong(&ok);
      return ok ? std::optional<qint64>(whole) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

YtDlpLiveMetadataProbe::YtDlpLiveMetadataProbe(Fetch fetch, std::chrono::seconds limit)
    : fetch_(std::move(fetch)), limit_(limit) {}

std::optional<std::chrono::seconds> YtDlpLiveMetadataProbe::retryAfterOf(const QVariantMap& details) {
  for (const char* key : {"retryAfterSeconds", "retry_after_seconds", "retryAfter", "retry_after"}) {
    const auto found = details.constFind(QString::fromLatin1(key));
    if (found == details.constEnd()) continue;
    const std::optional<qint64> seconds = probeWholeSeconds(*found);
    // An unusable value does not end the search. With retryAfterSeconds = 0 and retry_after =
    // "30", the result is 30 seconds.
    if (seconds && *seconds > 0) return std::chrono::seconds(*seconds);
  }
  return std::nullopt;
}

LiveProbeObservation YtDlpLiveMetadataProbe::observe(const downloads::VideoInfo& info, const QString& mediaId) {
  const QString id = info.mediaId.value_or(QString());
  // Trimming serves only the blank test; the comparison itself is exact. A missing id counts as
  // blank, so it never matches, even when the claim's id is empty too.
  if (id.trimmed().isEmpty() || id != mediaId) return probeObservation(Kind::unavailable);
  const QString availability = info.availability.value_or(QString()).trimmed().toLower();
  // Tested before the live status, so a private stream that is live right now still reports that
  // sign-in is required.
  if (availability == QLatin1String("private") || availability == QLatin1String("premium_only") ||
      availability == QLatin1String("subscriber_only") || availability == QLatin1String("needs_auth")) {
    return probeObservation(Kind::authenticationRequired);
  }
  if (availability == QLatin1String("unavailable") || availability == QLatin1String("removed")) {
    return probeObservation(Kind::unavailable);
  }
  const QString status = info.liveStatus.value_or(QString()).trimmed().toLower();
  // The flag is only the starting value, and a recognised status text overrides it: isLive with
  // "post_live" gives postLive. A missing or unknown text leaves the flag's answer standing.
  Kind kind = info.isLive ? Kind::isLive : Kind::notLive;
  if (status == QLatin1String("is_live")) kind = Kind::isLive;
  if (status == QLatin1String("is_upcoming")) kind = Kind::isUpcoming;
  if (status == QLatin1String("was_live")) kind = Kind::wasLive;
  if (status == QLatin1String("post_live")) kind = Kind::postLive;
  if (status == QLatin1String("not_live")) kind = Kind::notLive;
  return LiveProbeObservation{kind, info.releaseTimestamp, std::nullopt};
}

LiveProbeObservation YtDlpLiveMetadataProbe::observeFailure(const core::ExceptionPtr& error) {
  const engines::YtDlpException* failure = engines::ytDlpFailureOf(error);
  // An error that carries no yt-dlp failure has no type or details to read, so no retry delay is
  // given.
  if (!failure) return probeObservation(Kind::transientFailure);
  return LiveProbeObservation{probeKindOf(failure->type), std::nullopt, retryAfterOf(failure->details)};
}

QCoro::Task<LiveProbeObservation> YtDlpLiveMetadataProbe::probe(SourceLiveProbeClaim claim) const {
  if (claim.platform != core::VideoPlatform::youtube) co_return probeObservation(Kind::unavailable);
  if (!fetch_) co_return probeObservation(Kind::transientFailure);
  try {
    const core::Result<downloads::VideoInfo> analysed = co_await fetch_(claim.canonicalUrl, limit_);
    if (analysed.isFailure()) co_return observeFailure(analysed.exceptionOrNull());
    co_return observe(analysed.dataOrThrow(), claim.mediaId);
  } catch (const core::ThrownException& thrown) {
    co_return observeFailure(thrown.exception());
  } catch (...) {
    // Exceptions of other types end here, which keeps them from leaving the coroutine.
    co_return probeObservation(Kind::transientFailure);
  }
}

}  // namespace app::executions
