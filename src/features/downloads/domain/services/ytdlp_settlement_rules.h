#pragma once

// The rules that settle a finished yt-dlp process attempt, shared by the new-download monitor and
// the retry run: which YouTube restart (if any) a failure earns, whether a delivered container that
// differs from the promised one may still complete, the quality labels a delivered file earns, and
// the integrity check of the delivered file. Pure except for the integrity check.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/public/youtube/youtube_failure_phase.h"
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

namespace app::downloads {

inline constexpr int kMaxYouTubeLocatorRefreshes = 3;

enum class YouTubeRestartKind { none, locatorRefresh, hlsFallback, authSwitch };

// "none", "locator_refresh", "hls_fallback", "auth_switch" (the recovery reasons of the engine).
QString recoveryReasonOf(YouTubeRestartKind kind);

// The failure a restart answers.
struct YouTubeRestartFailure {
  DownloadErrorCode code = DownloadErrorCode::unknown;
  QVariantMap details;
  // The larger of the monitor's count, the "partial_bytes" detail and the partial bytes on disk.
  qint64 partialBytes = 0;
};

// What the chain of restarts has used and may still do.
struct YouTubeRestartChain {
  // The run's own count of locator refreshes in this chain.
  qint64 refreshesUsed = 0;
  // The run may still refresh (the retry run's receipt can forbid it).
  bool refreshAllowed = true;
  bool hlsFallbackUsed = false;
  // The run may still switch the authentication mode.
  bool authSwitchAllowed = true;
};

// The run that failed: its workspace, its request, its attempt and what it may ask for next.
struct YouTubeRestartRun {
  bool hasTempFolder = false;
  bool hasOneShotRequest = false;
  std::optional<engines::YouTubeAttemptPolicy> policy;
  std::optional<engines::YouTubeAttempt> attempt;
  // A cookies file with non-blank text was given.
  bool hasLogin = false;
  bool allowLowerHlsQuality = true;
  bool requireWebViewSnapshot = false;
};

struct YouTubeRestartInputs {
  YouTubeRestartFailure failure;
  YouTubeRestartChain chain;
  YouTubeRestartRun run;
};

struct YouTubeRestartDecision {
  YouTubeRestartKind kind = YouTubeRestartKind::none;
  engines::YouTubeHttp403Phase phase = engines::YouTubeHttp403Phase::notApplicable;
  // The larger of the run's count and the "youtube_locator_refreshes_used" detail.
  qint64 refreshesUsed = 0;
  // The attempt the restart runs (HLS fallback and authentication switch).
  std::optional<engines::YouTubeAttempt> nextAttempt;
};

struct YouTubeRestartRules final {
  YouTubeRestartRules() = delete;

  // A YouTube failure flagged as an HTTP 403: before any byte, or in the middle of the transfer.
  static engines::YouTubeHttp403Phase phaseOf(const QVariantMap& details, qint64 partialBytes);
  // Locator refresh (at most 3, mid-transfer, with a valid sidecar, checkpoint and receipt), then
  // a single HLS fallback, then a single authentication switch (never mid-transfer); a failure the
  // engine already handled never restarts.
  static YouTubeRestartDecision decide(const YouTubeRestartInputs& inputs);
};

// A whole-number detail, none when the value is not a number.
std::optional<qint64> ytDlpDetailNumber(const QVariantMap& details, const char* key);
QStringList ytDlpDetailTexts(const QVariantMap& details, const char* key);
std::optional<QString> ytDlpDetailText(const QVariantMap& details, const char* key);

// What the run promised of its output.
struct PromisedOutput {
  bool extractAudio = false;
  std::optional<QString> audioFormat;
  std::optional<QString> videoFormat;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
};

struct DeliveredOutputRules final {
  DeliveredOutputRules() = delete;

  // The engine fell back to the source's own container and that is acceptable: video downloads
  // with a playback target, or that asked for mp4, mkv or webm.
  static bool sourceFallbackAccepted(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised);
  // The verified playback output is the one the run asked for.
  static bool verifiedPlaybackOutput(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised);
  // A container mismatch may still complete: verified checkpoint, accepted fallback or verified
  // playback output.
  static bool mismatchAccepted(const engines::YtDlpDownloadComplete& complete, const PromisedOutput& promised);

  // "720p (HLS fallback)", "HLS fallback"; none unless a video download used the HLS fallback.
  static std::optional<QString> hlsFallbackLabel(const engines::YtDlpDownloadComplete& complete, bool extractAudio);
  // The label with its height replaced by the delivered one ("2160p60" at 1440 gives "1440p60"),
  // or, without a height, by the delivered frame's tier; none when the label already fits.
  static std::optional<QString> deliveredVideoQualityLabel(std::optional<qint64> deliveredHeight,
                                                           std::optional<qint64> frameWidth,
                                                           std::optional<qint64> frameHeight,
                                                           const std::optional<QString>& label);
  // The labels a delivered file earns, in the order they are written: HLS fallback, delivered
  // video, delivered audio.
  static QList<QString> completionLabels(const engines::YtDlpDownloadComplete& complete, bool extractAudio,
                                         const std::optional<QString>& qualityLabel);

  // The delivered file checked against its source (a missing audio stream is forgiven when the
  // source has none); none when no service is there or nothing could be said.
  static QCoro::Task<std::optional<media_output::ports::FileIntegrityResult>> verifyAgainstSource(
      std::shared_ptr<media_output::ports::FileIntegrityService> service, QString path, bool requireAudioStream, QString sourceUrl);
};

// The detail texts the failure report reads out of a message.
struct FailureTextFacts final {
  FailureTextFacts() = delete;
  static std::optional<int> httpStatusCode(const QString& message);
  static std::optional<QString> formatProtocol(const QString& message);
};

}  // namespace app::downloads
