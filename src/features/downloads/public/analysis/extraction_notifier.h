#pragma once

// The one link analysis of the main window's interactive flows: claimed by a surface (home or
// browser), run through the analysis use case, and held until the download row it leads to is in
// the download list or the request is given up. Screens read `state()` and listen to `changed`;
// the notifier never creates downloads itself.
//
// Every claim, start, yield and cancel moves `requestGeneration` on; an analysis that finds the
// counter moved when it returns changes nothing. A home hand-off ends when its row arrives: the
// notifier follows the download list it is given (`followDownloads`) and checks every new list.

#include "core/errors/result.h"
#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

struct DownloadEntity;
class DownloadRefererHolder;
class DownloadsNotifier;

enum class ExtractionOwner { home, browser };
// "ExtractionOwner." followed by the value name.
QString toString(ExtractionOwner owner);

// The proxy a request was started with; empty when none.
using ProxyRouteSnapshot = core::ProxyRouteSnapshot;

struct ExtractionStateChanges;

struct ExtractionState {
  bool isExtracting = false;
  bool isResolvingRequest = false;
  std::optional<QString> url;
  std::optional<VideoInfo> pendingVideoInfo;
  std::optional<QString> error;
  std::optional<QString> cookiesFile;
  std::optional<QDateTime> startedAt;
  std::optional<ExtractionOwner> owner;
  bool background = false;
  std::optional<QString> provisionalTitle;
  std::optional<QString> provisionalThumbnail;
  std::optional<QString> provisionalUploader;
  bool isAwaitingHandoff = false;
  QSet<qint64> baselineDownloadIds;
  std::optional<qint64> expectedDownloadId;
  ProxyRouteSnapshot proxyRoute;

  bool operator==(const ExtractionState&) const = default;

  static const ExtractionState& idle();

  bool isBusy() const { return isResolvingRequest || isExtracting || isAwaitingHandoff; }
  // "handoff", "extracting" or "resolving".
  QString phase() const;
  // Absent arguments keep the current value; the clear flags win over a given value.
  ExtractionState copyWith(const ExtractionStateChanges& changes) const;
  // The row this request leads to is in the list (a row of the baseline never counts).
  bool hasMaterializedDownload(const QList<DownloadEntity>& downloads) const;
};

struct ExtractionStateChanges {
  std::optional<bool> isExtracting;
  std::optional<bool> isResolvingRequest;
  std::optional<VideoInfo> pendingVideoInfo;
  std::optional<QString> error;
  std::optional<QString> provisionalTitle;
  std::optional<QString> provisionalThumbnail;
  std::optional<QString> provisionalUploader;
  std::optional<bool> isAwaitingHandoff;
  std::optional<qint64> expectedDownloadId;
  bool clearPendingVideoInfo = false;
  bool clearError = false;
};

// What a claim carries besides its link and provisional title and thumbnail.
struct ExtractionClaim {
  bool background = false;
  QSet<qint64> baselineDownloadIds;
  ExtractionOwner owner = ExtractionOwner::home;
  std::optional<QString> provisionalUploader;
};

class ExtractionNotifier final : public QObject {
  Q_OBJECT

 public:
  using Analyse = std::function<QCoro::Task<core::Result<VideoInfo>>(QString url, std::optional<QString> cookiesFile,
                                                                     ExtractVideoInfoOptions options)>;

  struct Dependencies {
    Analyse analyse;
    // The browser sniffer's records (page titles, thumbnails, HLS manifests); none: no sniffer.
    std::shared_ptr<DownloadRefererHolder> refererHolder;
    // Local time of claims and starts; none: the system clock.
    std::function<QDateTime()> clock;
  };

  explicit ExtractionNotifier(Dependencies dependencies, QObject* parent = nullptr);
  ~ExtractionNotifier() override;

  // The analysis of the use case, which stays alive as long as the function does.
  static Analyse over(std::shared_ptr<ExtractVideoInfoUseCase> useCase);

  const ExtractionState& state() const { return state_; }
  qint64 requestGeneration() const { return requestGeneration_; }

  // Ends a hand-off whenever the notifier's list holds the awaited row; once only.
  void followDownloads(const std::shared_ptr<DownloadsNotifier>& downloads);

  bool tryBeginRequest(const QString& url, const std::optional<QString>& provisionalTitle = std::nullopt,
                       const std::optional<QString>& provisionalThumbnail = std::nullopt, ExtractionClaim claim = {});
  // `options` carries the browser cookie sources, the engine and the proxy; a login wall never
  // ends the analysis early here. True when a result is now pending.
  QCoro::Task<bool> startExtraction(QString url, std::optional<QString> cookiesFile, ExtractVideoInfoOptions options = {},
                                    ExtractionOwner owner = ExtractionOwner::home);
  bool isRequestActive(const QString& url, std::optional<qint64> generation = std::nullopt) const;
  void finishRequest(const QString& url, std::optional<qint64> generation = std::nullopt);
  // The link of a running background analysis that gave way to this manual one.
  std::optional<QString> yieldBackgroundExtraction(const QString& url);
  void updateProvisionalMetadata(const std::optional<QString>& thumbnail, const std::optional<QString>& title,
                                 const std::optional<QString>& uploader, const QString& url, bool onlyIfMissing = false);
  std::optional<VideoInfo> consumePendingResult();
  // The decision on the analysis of `link` ended. A decision that ends after another request took
  // the slot (its row was listed, so the hand-off had ended) leaves that request alone.
  void completeDecision(bool started, const QList<DownloadEntity>& downloads,
                        const std::optional<QString>& link = std::nullopt);
  void completeRecordedFailure(std::optional<qint64> downloadId, const QList<DownloadEntity>& downloads);
  void completeHandoffIfMaterialized(const QList<DownloadEntity>& downloads);
  void clearError();
  void cancelExtraction();
  void clearPendingResult();

 Q_SIGNALS:
  void changed();

 private:
  void setState(ExtractionState next);
  // Analysis done and a download decided: wait for its row (the given one, when known).
  void awaitHandoff(std::optional<qint64> expectedDownloadId, const QList<DownloadEntity>& downloads);
  void releaseAbandonedBrowserHlsContext(const std::optional<QString>& url);
  QDateTime now() const;
  // Stops the analysis that runs now, if any (its tool process with it).
  void stopRunningAnalysis();

  Dependencies deps_;
  ExtractionState state_;
  qint64 requestGeneration_ = 0;
  // The running analysis's stop; it is completed when a cancel, a yield or a newer claim
  // supersedes it, so that no tool runs on for nobody.
  std::shared_ptr<core::CancellationSignal> running_;
  bool following_ = false;
};

}  // namespace app::downloads
