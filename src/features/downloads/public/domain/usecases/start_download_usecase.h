#pragma once

// Starting one download of an analysed link in a chosen quality. `call` checks the request and
// refuses what must not start, resolves the cookie source, applies the conversion fallback, takes
// the format and container decisions, checks the disk, and hands the decided start to its branch
// (yt-dlp, gallery-dl or subtitle), which creates the record and starts, queues or parks it.
//
// A refused start creates no row, no folder and no process; its failure is an AppException whose
// message is the user's text and whose data (where there is one) is a machine word:
// "insufficient_disk_space", "wifi_only_required".

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/relay/manifest_rewriter.h"
#include "features/settings/public/domain/media_extras_options.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::engines::ports {
class GalleryDlDataSource;
}

namespace app::media_output::ports {
class FileIntegrityService;
}

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::engines::relay {
class AdaptiveOneShotRequest;
}  // namespace app::engines::relay

namespace app::downloads {

class DownloadDispatchGuard;
namespace ports {
class DownloadProgressRegistry;
}  // namespace ports

// A browser request the engine replays exactly once (a POST with its body); it cannot be queued.
struct AdaptiveOneShotRequest {
  QString method;
  QString url;
  QByteArray body;
  // The kind of manifest the POST answers; without one it cannot be replayed.
  std::optional<engines::relay::AdaptiveManifestHint> manifestHint;

  // Zero-fills and drops the body; safe to call twice.
  void discard();
  // The request as the engine's relay takes it, once: the body moves into it and is wiped here.
  // None the second time, without a manifest kind, or when the URL or body is refused.
  std::shared_ptr<engines::relay::AdaptiveOneShotRequest> takeForRelay();

 private:
  bool handedOver_ = false;
};

// The arguments of one start. The first block is what every caller passes; the rest are the
// named options, each defaulting to "the caller did not say".
struct StartDownloadRequest {
  VideoInfo info;
  Quality quality;
  QString savePath;
  // Create the download queued (parked) without starting it.
  bool queueOnly = false;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
  // May carry a password: it never reaches an argument list, a stored plan or a log line here.
  std::optional<QString> proxyUrl;

  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  QStringList cookiesFromBrowserFallbackChain;
  std::optional<QString> cookiesNetscapeContent;
  std::optional<QString> browserIntentId;
  std::optional<QString> youtubeGvsPoToken;
  bool requireWebViewSnapshot = false;
  std::optional<QString> resolvedMediaInfoJson;
  // No analysis ran: `info` is provisional and the run describes the media itself, the row taking
  // its title and name from that description.
  bool describedByRun = false;
  // Such a run's media is listed as another download under the page it describes: true when this
  // one goes on. None: it goes on.
  std::function<QCoro::Task<bool>(qint64 downloadId, VideoInfo described, QString pageLink)> keepDuplicate;
  std::optional<QString> youtubeRefreshFormat;
  settings::VideoCodecPreference videoCodecPreference = settings::VideoCodecPreference::h264;
  settings::AudioCodecPreference audioCodecPreference = settings::AudioCodecPreference::aac;
  settings::ContainerFormatPreference containerFormatPreference = settings::ContainerFormatPreference::mp4;
  // The container was chosen for this download: no fallback may change it.
  bool preserveExplicitContainer = false;
  settings::FpsPreference fpsPreference = settings::FpsPreference::auto_;
  std::optional<QString> audioOutputFormat;
  std::optional<qint64> audioBitrateKbps;
  bool enforceUniversalPlaybackProfile = false;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  std::optional<QString> audioLanguage;
  settings::MediaExtrasOptions extras;
  bool autoSubsOnly = false;
  bool requireSubtitles = false;
  bool tiktokRemoveWatermark = true;
  std::optional<QString> archiveFile;
  qint64 socketTimeout = 30;
  qint64 maxRetries = 5;
  qint64 httpChunkSizeMb = 10;
  qint64 numSegments = 1;
  QString filenameTemplate = QStringLiteral("%(title)s.%(ext)s");
  QString customPostprocessorArgs;
  std::optional<Duration> sectionStartTime;
  std::optional<Duration> sectionEndTime;
  std::optional<QList<ChapterRange>> selectedChapterRanges;
  bool forceKeyframesAtCuts = false;
  std::shared_ptr<AdaptiveOneShotRequest> adaptiveOneShotRequest;
  std::optional<QString> vaultReservationId;
  std::optional<qint64> speedLimitBytes;
  // Receives a text when the start writes another container than the one asked for.
  std::function<void(const QString&)> onContainerChangeWarning;
  bool requireProcessTreeContainment = true;
};

enum class StartBranch { ytdlp, galleryDl, subtitle };

// Everything a start decided, as its branch receives it.
struct DecidedDownloadStart {
  StartBranch branch = StartBranch::ytdlp;
  // The row to create: engine tag, names, plan JSON and first status (queued when parked).
  CreateDownloadRequest record;
  DownloadCreationContext context;
  bool queueOnly = false;
  // yt-dlp and subtitle starts: the complete options, run-time cookie fields included.
  std::optional<RetryDownloadPlan> plan;
  // gallery-dl starts.
  std::optional<QString> galleryAudioFormat;
  std::optional<QString> galleryCookiesFile;
  std::optional<QString> galleryCookiesFromBrowser;
  BrowserCookieSource cookieSource;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesNetscapeContent;
  std::optional<QString> proxyUrl;
  std::optional<qint64> speedLimitBytes;
  std::shared_ptr<AdaptiveOneShotRequest> adaptiveOneShotRequest;
  // The chosen quality and the output wishes the gallery-dl branch builds its plan from.
  Quality quality;
  settings::ContainerFormatPreference container = settings::ContainerFormatPreference::mp4;
  bool enforceUniversalPlaybackProfile = false;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  std::optional<qint64> audioBitrateKbps;
  // yt-dlp starts: what the engine run needs beyond the stored plan.
  bool requireAudioStream = true;
  bool requireWebViewSnapshot = false;
  std::optional<QString> youtubeGvsPoToken;
  std::optional<QString> youtubeRefreshFormat;
  // See StartDownloadRequest.
  bool describedByRun = false;
  std::function<QCoro::Task<bool>(qint64 downloadId, VideoInfo described, QString pageLink)> keepDuplicate;
  // Bytes the finished file and the workspace are expected to need.
  qint64 estimatedBytes = 0;
  qint64 requiredWorkspaceBytes = 0;
};

// The runs that carry a decided start on. The transfer runs of each engine replace the default,
// which creates the record (its plan stored) and leaves it to the queue.
class StartDownloadBranches {
 public:
  virtual ~StartDownloadBranches() = default;
  virtual QCoro::Task<core::Result<DownloadEntity>> start(DecidedDownloadStart start) = 0;
};

class RecordOnlyStartBranches final : public StartDownloadBranches {
 public:
  explicit RecordOnlyStartBranches(std::shared_ptr<DownloadCommandRepository> repository);
  QCoro::Task<core::Result<DownloadEntity>> start(DecidedDownloadStart start) override;

 private:
  std::shared_ptr<DownloadCommandRepository> repository_;
};

class StartDownloadUseCase final {
 public:
  using FailureReporter = std::function<void(const DownloadEntity& download, DownloadErrorCode errorCode,
                                             const QString& errorMessage, const QString& errorPhase,
                                             const QVariantMap& metadata)>;
  using LiveStartRequeue = std::function<QCoro::Task<std::optional<bool>>(qint64 downloadId)>;
  using LiveStartMarker = std::function<QCoro::Task<bool>(qint64 downloadId)>;
  // Admits a new record to a slot or queues it (the queue's slot admission).
  using SlotAdmission = std::function<QCoro::Task<core::Result<DownloadEntity>>(DownloadEntity record, int limit)>;
  using FreeBytesProbe = std::function<QCoro::Task<std::optional<qint64>>(QString path)>;

  // What this platform adds to the shared collaborators.
  struct Environment {
    // Default: RecordOnlyStartBranches over the repository.
    std::shared_ptr<StartDownloadBranches> branches;
    // The engine's workspace root; default: the yt-dlp data source's, else the default root.
    QString workspaceRoot;
    // Default: QSysInfo's CPU architecture.
    std::optional<bool> machineIsArm64;
    // Default: gallery-dl is not available.
    std::function<QCoro::Task<bool>()> galleryDlAvailable;
    // Default: the yt-dlp data source found ffmpeg.
    std::function<QCoro::Task<bool>()> ffmpegAvailable;
    // Bytes of a direct file or HLS link whose analysis told no size (a HEAD request, a
    // playlist's bandwidth over its length), asked with the cookies the start brings (a file or
    // Netscape text) and the link's browsing context; nothing when unknown. Default: none is asked.
    std::function<QCoro::Task<std::optional<qint64>>(QString url, std::optional<double> bitrateKbps,
                                                     std::optional<QString> cookiesFile, std::optional<QString> cookieText)>
        remoteMediaBytes;
    // The volume of a path, to tell whether the save folder and the workspace share a disk.
    // Default: DiskSpaceService's.
    std::function<QCoro::Task<std::optional<QString>>(QString path)> volumeIdentityAt;
  };

  StartDownloadUseCase(std::shared_ptr<DownloadRepository> repository, std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource,
                       std::shared_ptr<engines::ports::GalleryDlDataSource> galleryDlDataSource,
                       std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService, FailureReporter reportFailure,
                       std::shared_ptr<DownloadDispatchGuard> dispatchGuard,
                       std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry,
                       std::shared_ptr<ExtractionBrowserCookieSourceRegistry> cookieSourceRegistry,
                       LiveStartRequeue requeueDeferredLiveStart, LiveStartMarker markLiveDownloadStarted,
                       std::function<bool()> qualityFallbackEnabled,
                       std::shared_ptr<core::ProcessWorkAdmissionGate> processGate, SlotAdmission slotAdmission,
                       std::function<int()> concurrencyLimit, FreeBytesProbe freeBytesAt, Environment environment = {});
  ~StartDownloadUseCase();
  Q_DISABLE_COPY_MOVE(StartDownloadUseCase)

  // Starts, queues or refuses one download; never throws. `context` is the caller's run: the
  // source identity, library scope and playlist contexts the new row takes over.
  QCoro::Task<core::Result<DownloadEntity>> call(StartDownloadRequest request, DownloadCreationContext context = {});

  // The live-start hooks the runs were given.
  const LiveStartRequeue& requeueDeferredLiveStart() const { return hooks_.requeueDeferredLiveStart; }
  const LiveStartMarker& markLiveDownloadStarted() const { return hooks_.markLiveDownloadStarted; }
  // The user's limit, at least 1 and at most 10.
  int concurrencyLimit() const;

  // ---- decisions shared with the runs and the retry ----
  static std::optional<QString> normalizeAudioOutputFormat(const std::optional<QString>& format) {
    return StartFormatDecisions::normalizeAudioOutputFormat(format);
  }
  static std::optional<QString> inferRawAudioFormat(const Quality& quality) {
    return StartFormatDecisions::inferRawAudioFormat(quality);
  }
  static bool isAdaptiveManifestUrl(const QString& url) { return StartFormatDecisions::isAdaptiveManifestUrl(url); }
  static YtdlpFormatDecision parseYtdlpFormat(const QString& qualityKey, settings::AudioCodecPreference audioCodec,
                                              const std::optional<QString>& audioLanguage,
                                              settings::ContainerFormatPreference container,
                                              settings::FpsPreference fps, bool isYouTube,
                                              std::optional<int> targetHeight,
                                              settings::VideoCodecPreference videoCodec) {
    return StartFormatDecisions::parseYtdlpFormat(qualityKey, audioCodec, audioLanguage, container, fps, isYouTube,
                                                  targetHeight, videoCodec);
  }
  static QCoro::Task<bool> galleryQualityRunnable(std::function<QCoro::Task<bool>()> galleryDlAvailable,
                                                  bool machineIsArm64, QString qualityKey) {
    return StartFormatDecisions::galleryQualityRunnable(std::move(galleryDlAvailable), machineIsArm64,
                                                        std::move(qualityKey));
  }
  // The "gallerydl:browser:all:<n>" key: n from 2 to 96 only; other keys pass.
  static bool isAcceptedGalleryBrowserKey(const QString& qualityKey);
  // The yt-dlp output template of a file name: a custom template stands; with the default, the
  // name with "%" doubled and its extension replaced by ".%(ext)s".
  static QString outputTemplateFor(const QString& fileName, const QString& filenameTemplate);

 private:
  QCoro::Task<DownloadEntity> callBody(StartDownloadRequest request, DownloadCreationContext context);
  QCoro::Task<std::optional<qint64>> freeBytes(QString path) const;
  QString workspaceRoot() const;

  // The collaborators it was given, held for as long as the use case lives.
  struct Collaborators {
    std::shared_ptr<DownloadRepository> repository;
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<engines::ports::GalleryDlDataSource> galleryDlDataSource;
    std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService;
    FailureReporter reportFailure;
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
    std::shared_ptr<ExtractionBrowserCookieSourceRegistry> cookieSourceRegistry;
  };
  // The hooks and limits of the runs, and the disk probe.
  struct Hooks {
    LiveStartRequeue requeueDeferredLiveStart;
    LiveStartMarker markLiveDownloadStarted;
    std::function<bool()> qualityFallbackEnabled;
    std::shared_ptr<core::ProcessWorkAdmissionGate> processGate;
    SlotAdmission slotAdmission;
    std::function<int()> concurrencyLimit;
    FreeBytesProbe freeBytesAt;
  };

  Collaborators collaborators_;
  Hooks hooks_;
  Environment environment_;
};

}  // namespace app::downloads
