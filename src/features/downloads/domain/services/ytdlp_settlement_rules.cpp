/*
 * Settles what follows once a yt-dlp run has failed or delivered a file. For a failure,
 * YouTubeRestartRules reads the loosely typed details through the small helpers and picks at most
 * one kind of restart. For a finished file, DeliveredOutputRules decides whether a deviation from
 * the promised output is acceptable and which label describes the result. FailureTextFacts pulls
 * single facts out of message text. No mutable state is kept here, so the chain counters and flags
 * have to be brought along by the caller on each call.
 */
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"

#include "core/utils/resolution_labels.h"
#include "features/media_output/public/plan/audio_bitrate_rules.h"
#include "features/media_output/public/run/file_integrity_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

namespace app::downloads {

QString recoveryReasonOf(YouTubeRestartKind kind) {
  switch (kind) {
    case YouTubeRestartKind::none: return QStringLiteral("none");
    case YouTubeRestartKind::locatorRefresh: return QStringLiteral("locator_refresh");
    case YouTubeRestartKind::hlsFallback: return QStringLiteral("hls_fallback");
    case YouTubeRestartKind::authSwitch: return QStringLiteral("auth_switch");
  }
  // Reached for a value outside the enumerators. The switch has no default, which lets compilers
  // warn when a new kind is not handled.
  return QStringLiteral("none");
}

// Just real number types count. A missing key, a bool or a numeric string such as "3" gives an
// empty result instead of being converted.
std::optional<qint64> ytDlpDetailNumber(const QVariantMap& details, const char* key) {
  const QVariant value = details.value(QString::fromLatin1(key));
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return value.toLongLong();
    default:
      return std::nullopt;
  }
}

// Brings three shapes to one: a string list, a list of variants, or a single non-empty string as a
// list of one. Anything else gives an empty list.
QStringList ytDlpDetailTexts(const QVariantMap& details, const char* key) {
  const QVariant value = details.value(QString::fromLatin1(key));
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() == QMetaType::QVariantList) {
    QStringList texts;
    for (const QVariant& item : value.toList()) texts.append(item.toString());
    return texts;
  }
  if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) return {value.toString()};
  return {};
}

// Missing and null values give an empty result; others go through QVariant's text conversion, so a
// number comes back as text.
std::optional<QString> ytDlpDetailText(const QVariantMap& details, const char* key) {
  const QVariant value = details.value(QString::fromLatin1(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

// Splits HTTP 403 failures by whether any byte arrived. Failures without the 403 mark are
// notApplicable however much was transferred, which decide relies on in its first and third steps.
engines::YouTubeHttp403Phase YouTubeRestartRules::phaseOf(const QVariantMap& details, qint64 partialBytes) {
  if (!engines::isTrueDetail(details, engines::kYtDlpDetailLooksLikeHttp403)) return engines::YouTubeHttp403Phase::notApplicable;
  return partialBytes < 1 ? engines::YouTubeHttp403Phase::beforeTransfer : engines::YouTubeHttp403Phase::midTransfer;
}

// Tries the restarts in a fixed order and returns at the first that fits, so moving a step changes
// which one wins. If none fits, kind and nextAttempt stay as constructed, while phase and
// refreshesUsed are filled in either way.
YouTubeRestartDecision YouTubeRestartRules::decide(const YouTubeRestartInputs& in) {
  YouTubeRestartDecision decision;
  const QVariantMap& details = in.failure.details;
  decision.phase = phaseOf(details, in.failure.partialBytes);
  // The chain and the failure details each carry a count, and the larger one is used: 0 in the
  // chain and 1 in the details give 1. Trusting the lower one would allow more refreshes than
  // kMaxYouTubeLocatorRefreshes.
  decision.refreshesUsed =
      std::max(in.chain.refreshesUsed, ytDlpDetailNumber(details, "youtube_locator_refreshes_used").value_or(0));
  // Recovery has already been dealt with for this failure, so no further restart is proposed.
  if (engines::isTrueDetail(details, "youtube_http_recovery_handled")) return decision;

  const bool receiptValid = engines::isTrueDetail(details, "youtube_recovery_receipt_valid");
  // 1. A fresh stream locator continues the protected partial in the same folder.
  if (in.run.hasTempFolder && !in.run.hasOneShotRequest && engines::isTrueDetail(details, "youtube_identity_sidecar_valid") &&
      engines::isTrueDetail(details, "youtube_recovery_checkpoint_valid") && receiptValid &&
      decision.phase == engines::YouTubeHttp403Phase::midTransfer && in.chain.refreshAllowed &&
      engines::isTrueDetail(details, "youtube_locator_refresh_eligible") &&
      decision.refreshesUsed < kMaxYouTubeLocatorRefreshes) {
    // Unlike the two restarts below, this one sets no nextAttempt.
    decision.kind = YouTubeRestartKind::locatorRefresh;
    return decision;
  }

  // 2. Once over HLS, keeping the direct transfer's checkpoint.
  const QString source = details.value(QStringLiteral("source")).toString();
  // HLS is considered after a stop by one of these two guards or after one of the three error
  // codes below; other failures skip it.
  const bool guardFailure = source == QLatin1String("youtube_recovery_identity_guard") ||
                            source == QLatin1String("youtube_recovery_progress_guard");
  const bool hlsCode = in.failure.code == DownloadErrorCode::accessDenied ||
                       in.failure.code == DownloadErrorCode::formatUnavailable ||
                       in.failure.code == DownloadErrorCode::potUnavailable;
  if (in.run.policy && in.run.attempt && in.run.policy->hlsFallbackEnabled() &&
      in.run.attempt->transport() == engines::YouTubeTransport::direct && decision.refreshesUsed >= 1 &&
      in.failure.partialBytes >= 1 && receiptValid && !in.chain.hlsFallbackUsed && (guardFailure || hlsCode)) {
    // Getting here takes at least one spent refresh, at least one partial byte, a valid receipt
    // and a direct transport. hlsFallbackUsed must be set by the caller once this restart is
    // taken, as that flag is what limits it to one.
    decision.kind = YouTubeRestartKind::hlsFallback;
    decision.nextAttempt = in.run.policy->hlsFallbackAttempt(in.run.allowLowerHlsQuality, in.run.attempt->authMode(),
                                                             in.run.requireWebViewSnapshot);
    return decision;
  }

  // 3. Once to the other authentication mode, never in the middle of a transfer.
  if (in.run.policy && in.run.attempt && in.chain.authSwitchAllowed &&
      decision.phase != engines::YouTubeHttp403Phase::midTransfer) {
    // The policy has the final say: without a next attempt, the decision keeps its initial kind. A
    // failure that is not a 403 can arrive here with bytes already on disk, so partialBytes is
    // passed along.
    if (std::optional<engines::YouTubeAttempt> next =
            in.run.policy->retryAfter(*in.run.attempt, in.failure.code, in.run.hasLogin, in.failure.partialBytes)) {
      decision.kind = YouTubeRestartKind::authSwitch;
      decision.nextAttempt = std::move(next);
    }
  }
  return decision;
}

// Applies to video deliveries that report a fallback reason. With a playback target that is
// enough; otherwise the promised format has to be mp4, mkv or webm, and a missing format is
// refused.
bool DeliveredOutputRules::sourceFallbackAccepted(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised) {
  if (!complete.sourceFallbackReason || promised.extractAudio) return false;
  if (promised.playbackTarget) return true;
  const QString video = promised.videoFormat.value_or(QString()).toLower();
  return video == QLatin1String("mp4") || video == QLatin1String("mkv") || video == QLatin1String("webm");
}

bool DeliveredOutputRules::verifiedPlaybackOutput(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised) {
  // The promised target is tested first because the equality would also hold when neither side
  // names one.
  return promised.playbackTarget && !promised.extractAudio && complete.verifiedPlaybackTarget == promised.playbackTarget &&
         complete.verifiedPlaybackOutput();
}

// One of the three grounds suffices. The checkpoint is accepted by itself, even for extracted
// audio, which the other two exclude.
bool DeliveredOutputRules::mismatchAccepted(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised) {
  return complete.hasVerifiedMediaCheckpoint || sourceFallbackAccepted(complete, promised) ||
         verifiedPlaybackOutput(complete, promised);
}

// A known height of 720 gives "720p (HLS fallback)"; without a positive height the label omits it.
std::optional<QString> DeliveredOutputRules::hlsFallbackLabel(const engines::YtDlpDownloadComplete& complete, bool extractAudio) {
  if (!complete.usedHlsFallback || extractAudio) return std::nullopt;
  if (complete.actualVideoHeight && *complete.actualVideoHeight > 0) {
    return QStringLiteral("%1p (HLS fallback)").arg(*complete.actualVideoHeight);
  }
  return QStringLiteral("HLS fallback");
}

// Returns a label just when the shown one needs changing. A positive deliveredHeight settles the
// matter, and the frame size is used in its absence.
std::optional<QString> DeliveredOutputRules::deliveredVideoQualityLabel(std::optional<qint64> deliveredHeight,
                                                                        std::optional<qint64> frameWidth,
                                                                        std::optional<qint64> frameHeight,
                                                                        const std::optional<QString>& label) {
  const QString text = label.value_or(QString()).trimmed();
  if (deliveredHeight && *deliveredHeight > 0) {
    // The second group holds everything from the "p" on, so a frame rate survives the exchange:
    // "1080p60" delivered at 720 becomes "720p60".
    static const QRegularExpression heightLabel(QStringLiteral("(\\d{3,4})(\\s*p(?:\\d{2,3})?\\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = heightLabel.match(text);
    // No height in the label, or one that is already right, means there is nothing to correct.
    if (!match.hasMatch() || match.captured(1).toLongLong() == *deliveredHeight) return std::nullopt;
    QString replaced = text;
    // Replaces by position, so the text around the first match stays untouched.
    replaced.replace(match.capturedStart(0), match.capturedLength(0), QString::number(*deliveredHeight) + match.captured(2));
    return replaced;
  }
  if (!frameWidth || !frameHeight || *frameWidth <= 0 || *frameHeight <= 0) return std::nullopt;
  return core::qualityLabelForDeliveredStream(text, *frameWidth, *frameHeight);
}

// The three conditions exclude each other: HLS video, other video, extracted audio. The list
// therefore holds one label at most, and an empty list means the existing label can stay.
QList<QString> DeliveredOutputRules::completionLabels(const engines::YtDlpDownloadComplete& complete, bool extractAudio,
                                                      const std::optional<QString>& qualityLabel) {
  QList<QString> labels;
  if (const auto hls = hlsFallbackLabel(complete, extractAudio)) labels.append(*hls);
  if (!extractAudio && !complete.usedHlsFallback) {
    if (const auto video = deliveredVideoQualityLabel(complete.actualVideoHeight, complete.deliveredWidth,
                                                      complete.deliveredHeight, qualityLabel)) {
      labels.append(*video);
    }
  }
  if (extractAudio && complete.deliveredAudioBitrate && *complete.deliveredAudioBitrate > 0) {
    if (const auto audio = media_output::deliveredAudioLabel(static_cast<int>(*complete.deliveredAudioBitrate),
                                               qualityLabel.value_or(QString()))) {
      labels.append(*audio);
    }
  }
  return labels;
}

// The arguments are taken by value because the task may be suspended. The shared pointer in the
// frame keeps the service alive while the plain pointer obtained from it is in use. Without a
// service the result is empty, which differs from a check that failed.
QCoro::Task<std::optional<media_output::ports::FileIntegrityResult>> DeliveredOutputRules::verifyAgainstSource(
    std::shared_ptr<media_output::ports::FileIntegrityService> service, QString path, bool requireAudioStream, QString sourceUrl) {
  if (!service) co_return std::nullopt;
  // The app's own service can ask the source whether it has audio at all; another one checks the
  // file alone.
  if (auto* own = dynamic_cast<media_output::FileIntegrityService*>(service.get())) {
    co_return co_await own->verifyFileAgainstSource(path, requireAudioStream, sourceUrl);
  }
  co_return co_await service->verifyFile(path, requireAudioStream);
}

std::optional<int> FailureTextFacts::httpStatusCode(const QString& message) {
  // Accepts "HTTP Error 403" as well as "HTTP 403". The closing word boundary rejects longer
  // numbers such as 4031, and three digits fit an int, so toInt cannot fail.
  static const QRegularExpression status(QStringLiteral("\\bHTTP (?:Error )?([1-5]\\d\\d)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = status.match(message);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

std::optional<QString> FailureTextFacts::formatProtocol(const QString& message) {
  // An underscore counts as a word character, so the boundaries keep "http_dash_segments" from
  // being reported as "dash". The first protocol named in the message is returned in lower case.
  static const QRegularExpression protocol(QStringLiteral("\\b(m3u8_native|m3u8|http_dash_segments|dash|ism|f4m)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = protocol.match(message);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toLower();
}

}  // namespace app::downloads
