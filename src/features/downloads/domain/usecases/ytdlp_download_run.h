#pragma once

// The yt-dlp branch of a new download: it names the output file, applies the Reddit rule, stores
// the retry plan, creates the record, admits or parks it, plans the YouTube attempt and hands the
// run to the owner of the yt-dlp runs (YtDlpRuns) without waiting for it. The caller gets the record as created; everything
// after that reaches the user through the record.

#include "core/errors/result.h"
#include "core/platform/platform_detector.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::downloads {

struct StartRunServices;

// One run's options and what the run decided, shared by the run and its monitor. Only the current
// YouTube attempt and the resolved media info change after launch (on restarts).
struct YtDlpRunContext {
  QString url;
  std::optional<QString> sourceUrl;
  QString title;
  QString savePath;
  std::optional<QString> qualityLabel;
  std::optional<qint64> durationSeconds;
  // Every option of the run, cookies and resolved media info included.
  RetryDownloadPlan plan;
  bool requireAudioStream = true;
  bool requireWebViewSnapshot = false;
  std::optional<QString> youtubeGvsPoToken;
  std::optional<QString> youtubeRefreshFormat;
  std::optional<QString> availability;
  std::shared_ptr<AdaptiveOneShotRequest> adaptiveOneShotRequest;

  bool isVault = false;
  QString fileName;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  DownloadEntity record;
  std::optional<QString> cookiesFile;
  // Never set by this branch: the caller's cookies file is the caller's.
  std::optional<QString> cookiesFileToDelete;
  std::optional<QString> cookiesFromBrowser;
  QStringList cookiesFromBrowserFallbackChain;

  std::optional<engines::YouTubeAttemptPolicy> youtubePolicy;
  std::optional<engines::YouTubeAttempt> youtubeAttempt;
  std::optional<QString> youtubeRecoveryChainId;
  // The sniffed context every engine request of the run carries.
  std::optional<RefererScope> refererScope;
  // The run describes the media before its transfer (see StartDownloadRequest).
  bool describedByRun = false;
  std::function<QCoro::Task<bool>(qint64 downloadId, VideoInfo described, QString pageLink)> keepDuplicate;
};

struct YtDlpDownloadRun final {
  YtDlpDownloadRun() = delete;

  static constexpr int kFileNameByteLimit = 255;
  static constexpr int kPathByteLimit = 4096;

  static QCoro::Task<core::Result<DownloadEntity>> start(std::shared_ptr<const StartRunServices> services,
                                                         DecidedDownloadStart start);

  // "<title> [<label>].<ext>", the title cut (never the label) so that the name with a " (n)"
  // counter stays within 255 bytes and the path within 4096; none when even an empty title would
  // not fit.
  static std::optional<QString> boundedFileName(const QString& title, const std::optional<QString>& qualityLabel,
                                                const QString& extension, const QString& savePath);
  // The Reddit rule: HLS variants first, native HLS sorted first, and webm remuxes promoted.
  static void applyRedditRule(RetryDownloadPlan& plan);
};

}  // namespace app::downloads
