#pragma once

// What the analysis use case needs of neighbours that are built elsewhere, each as the small
// interface it calls: the gallery-dl engine, the TikTok resolver, the article metadata loader, the
// platform circuit breaker, the sniffed browser context of media links and the backend's failure
// report. They live in their own namespace so that the concrete classes can take the plain names.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>

namespace app::downloads::ports {

struct GalleryAnalysisRequest {
  QString url;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> proxyUrl;

  bool operator==(const GalleryAnalysisRequest&) const = default;
};

// The analysis side of the gallery-dl engine.
class GalleryAnalysisSource {
 public:
  virtual ~GalleryAnalysisSource() = default;
  // Whether gallery-dl is installed and usable here.
  virtual QCoro::Task<bool> isAvailable() = 0;
  // The post's items as video information (downloadMethod "gallerydl"), or a failure.
  virtual QCoro::Task<core::Result<VideoInfo>> extractInfo(GalleryAnalysisRequest request) = 0;
};

// Resolves a TikTok link that both engines failed on; none when it cannot.
using TikTokResolver = std::function<QCoro::Task<std::optional<VideoInfo>>(QString url)>;

// What an article page publishes about its media; the empty record when it could not be read.
using ArticleVisualMetadata = engines::ArticleVisualMetadata;
using ArticleMetadataLoader =
    std::function<QCoro::Task<ArticleVisualMetadata>(QString url, std::optional<QString> proxyUrl)>;

// The platform circuit breaker: keys are PlatformDetector::circuitKey texts.
class ExtractionCircuitBreaker {
 public:
  virtual ~ExtractionCircuitBreaker() = default;
  // May an analysis for the platform run now (takes the half-open probe lease).
  virtual bool isRequestAllowed(const QString& key) = 0;
  // "closed", "open" or "halfOpen".
  virtual QString stateName(const QString& key) = 0;
  virtual int remainingCooldownSeconds(const QString& key) = 0;
  // Half-open with a live probe lease.
  virtual bool hasHalfOpenProbeInFlight(const QString& /*key*/) { return false; }
  virtual void recordSuccess(const QString& key) = 0;
  // A failure of the platform itself.
  virtual void recordFailure(const QString& key) = 0;
  // A parser or authentication failure: the platform answered, so it does not count.
  virtual void recordParserFailure(const QString& key, const QString& reason) = 0;
  // Any other failure caused by the user or the link: no verdict on the platform.
  virtual void releaseProbe(const QString& key) = 0;
};

// What the in-app browser recorded about media links it saw.
class SniffedContextSource {
 public:
  virtual ~SniffedContextSource() = default;
  virtual std::optional<QString> lookup(const QString& url) = 0;  // the Referer
  virtual QList<QPair<QString, QString>> lookupHeaders(const QString& url) = 0;
  // Origin ("https://host[:port]") to the headers the browser sent there for exactly this link.
  virtual QMap<QString, QList<QPair<QString, QString>>> lookupRequestHeadersByOrigin(const QString& url) {
    Q_UNUSED(url);
    return {};
  }
  virtual std::optional<QString> lookupTitle(const QString& url) = 0;
  virtual std::optional<QString> lookupThumbnail(const QString& url) = 0;
};

// One analysis failure for the backend; every text in it is already scrubbed.
struct ExtractionFailureReport {
  DownloadErrorCode errorCode = DownloadErrorCode::unknown;
  QString errorMessage;
  QString errorPhase;
  QVariantMap metadata;
  QString platform;
  QString url;

  bool operator==(const ExtractionFailureReport&) const = default;
};
using ExtractionFailureReporter = std::function<void(const ExtractionFailureReport& report)>;

}  // namespace app::downloads::ports
