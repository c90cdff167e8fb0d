#pragma once

// Analysing a link into its video information.
//
// yt-dlp analyses every link; with the automatic engine it races gallery-dl for the platforms
// that post images, and when yt-dlp wins there without any image it still waits a moment for
// gallery-dl (long for a TikTok post that is not a video). YouTube links run under the attempt
// policy: the first attempt, at most one retry in the other authentication mode, each reported.
// Browser cookie sources are tried along their fallback chain and the one that worked is
// remembered. Identical requests in flight share one analysis.
//
// Failures come back as results, never as thrown errors. Each is classified as the platform's
// fault or the user's (or the link's), fed to the platform's circuit breaker and, when it is the
// platform's, reported to the backend with every text scrubbed.

#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/usecases/extraction_ports.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::core {
class CancellationSignal;
}  // namespace app::core

namespace app::downloads {

class ExtractionBrowserCookieSourceRegistry;

struct ExtractVideoInfoOptions {
  settings::DownloadEngine engine = settings::DownloadEngine::ytdlpOnly;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> cookiesFromBrowserFallback;
  QStringList cookiesFromBrowserFallbackChain;
  std::optional<QString> proxyUrl;
  // A login wall ends the analysis at once, without trying further cookie sources.
  bool stopOnLoginRequired = false;
  // What the page that carried the link said about it (the browser's sniffer).
  std::optional<QString> sourcePageTitle;
  std::optional<QString> sourcePageThumbnail;
  std::optional<QString> preferredResolvedMediaUrl;
  // The caller gives up once it completes: the call ends at once with a cancellation failure, and
  // the analysis stops (its tool process with it) unless an identical request still waits for it.
  std::shared_ptr<const core::CancellationSignal> cancellation;

  bool operator==(const ExtractVideoInfoOptions&) const = default;
};

// How a failed analysis is classified.
enum class ExtractionFailureSeverity { platformBroken, userInduced };
// "_ExtractionFailureSeverity." followed by the value name.
QString toString(ExtractionFailureSeverity severity);

class ExtractVideoInfoUseCase final {
 public:
  struct Dependencies {
    // Required; not owned (the container keeps it for the life of the use case).
    engines::YtDlpDataSource* ytdlp = nullptr;
    // Optional neighbours: without them the analysis runs yt-dlp only and skips the breaker.
    std::shared_ptr<ports::GalleryAnalysisSource> gallery;
    std::shared_ptr<ports::ExtractionCircuitBreaker> circuitBreaker;
    ports::TikTokResolver tiktokResolver;
    std::shared_ptr<ExtractionBrowserCookieSourceRegistry> cookieSources;
    ports::ArticleMetadataLoader articleMetadata;
    std::shared_ptr<ports::SniffedContextSource> sniffedContext;
    ports::ExtractionFailureReporter reportFailure;
    // The platform of a link; none: PlatformDetector::detectPlatform.
    std::function<core::VideoPlatform(const QString& url)> platformOf;
    // How long the analysis waits and how often it tries.
    struct Timing {
      // How long gallery-dl is still awaited after yt-dlp won without an image.
      std::chrono::milliseconds shortImageWait{750};
      std::chrono::milliseconds longImageWait{15'000};
      // One yt-dlp analysis (each YouTube attempt has this limit too).
      std::chrono::seconds analysisTimeout{60};
      // A server error (5xx) is tried again: this many tries in all, waiting the site's
      // Retry-After when the failure carries one, else the base doubled per try, never past the cap.
      int analysisTries = 3;
      std::chrono::milliseconds analysisRetryBase{1000};
      std::chrono::milliseconds analysisRetryCap{30'000};
    };
    Timing timing;
  };

  explicit ExtractVideoInfoUseCase(Dependencies dependencies);
  ~ExtractVideoInfoUseCase();
  ExtractVideoInfoUseCase(const ExtractVideoInfoUseCase&) = delete;
  ExtractVideoInfoUseCase& operator=(const ExtractVideoInfoUseCase&) = delete;

  QCoro::Task<core::Result<VideoInfo>> call(QString url, std::optional<QString> cookiesFile,
                                            ExtractVideoInfoOptions options = {});

  // Analyses running now (one per distinct request).
  int inFlightCount() const;

  // The link's path ends with a media file or manifest extension; false for text that does not parse.
  static bool looksLikeDirectMediaUrl(const QString& url);
  // The severity of a failure of this use case.
  static ExtractionFailureSeverity classifyFailure(DownloadErrorCode code);
  // The wait before try `attempt` + 1 after `failure` (see Dependencies::Timing::analysisTries).
  static std::chrono::milliseconds retryDelay(int attempt, const core::ExceptionPtr& failure,
                                              std::chrono::milliseconds base, std::chrono::milliseconds cap);
  // The analysis was refused by the site's circuit, not tried.
  static bool isCircuitRefusal(const core::ExceptionPtr& failure);
  // Platforms whose posts may hold images.
  static bool canCarryImages(core::VideoPlatform platform);

  // Held by the unit's coroutines, so that an analysis in flight outlives the use case object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace app::downloads
