#pragma once

// How the download queue reports its downloads: the usage events of every attempt (start,
// completion, cancellation, failure), the diagnostics events of stalls, the attempt key that ties
// one attempt's events together, the phase of an error code and the error document of the failure
// report. The builders are pure; what leaves the device goes through small interfaces whose
// defaults do nothing, until analytics, the error reporter and the support records are wired in.

#include "core/backend/analytics_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "features/media_output/public/run/engine_step_stats.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::backend {
class BackendService;
}

namespace app::downloads {

// Fields in the order they were added; a null value is an invalid QVariant.
using TelemetryProperties = backend::AnalyticsProperties;
using backend::TelemetryCategory;

// "<id>:<creation time in UTC as whole microseconds since the Unix epoch>".
QString buildDownloadTelemetryKey(const QDateTime& createdAt, qint64 id);
QString downloadTelemetryKey(const DownloadEntity& download);

// The stored code, else the classifier's code for the message (or for "unknown" without one).
DownloadErrorCode resolveTelemetryErrorCode(const DownloadEntity& download);
// "extraction", "download", "conversion", "post_process" or "unknown".
QString classifyErrorPhase(DownloadErrorCode code);
// yt-dlp rows fail with session and format problems while downloading, not while extracting.
QString classifyDownloadErrorPhase(const DownloadEntity& download, DownloadErrorCode code);
// The first 500 characters and "…" when longer.
QString truncateForTelemetry(const QString& text);

TelemetryProperties buildDownloadStartEvent(const DownloadEntity& download, const std::optional<QString>& retrySource,
                                            const std::optional<QString>& adviceId);

struct DownloadCompleteTimings {
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> firstProgressAt;
  std::optional<QDateTime> postProcessFirstStartedAt;
  QDateTime now;
};
TelemetryProperties buildDownloadCompleteEvent(const DownloadEntity& download, const QString& key,
                                               const DownloadCompleteTimings& timings,
                                               const media_output::EngineStepStatsRecord& stats, qint64 maxStallMs);

// `phase`: the status name the row had before it was cancelled.
TelemetryProperties buildDownloadCancelEvent(const DownloadEntity& download, const QString& key, const QString& phase,
                                             const std::optional<QDateTime>& startedAt, const QDateTime& now,
                                             const media_output::EngineOutputFacts& output);

TelemetryProperties buildDownloadErrorEvent(qint64 attemptIndex, const QString& key, const QString& error,
                                            DownloadErrorCode code, const QString& phase, const QString& method,
                                            const QString& platform, bool terminal);

// "download_stalled" / "download_recovered": `phase` is "download" or "encode".
TelemetryProperties buildDownloadStallEvent(const QString& key, const QString& phase, qint64 stalledMs,
                                            const std::optional<QString>& qualityBucket);

// One "download_interrupted" event for each row the last exit left transferring or processing
// (downloading through converting), in list order.
std::vector<TelemetryProperties> buildStartupInterruptions(const QList<DownloadEntity>& downloads);

// The error document of the failure report, as compact JSON in its fixed key order. The excerpt
// of the error detail is scrubbed before it is cut.
QString buildDownloadErrorMetadata(const DownloadEntity& download, DownloadErrorCode code);

// Probes shared with the failure telemetry of link analysis and download start.
struct TelemetryMetadataKeys final {
  TelemetryMetadataKeys() = delete;
  static std::optional<QString> extractFormatProtocol(const QString& text);
  static std::optional<int> extractHttpStatusCode(const QString& text);
};

// ---- where the reports go ----

// The analytics service: queues, filters by category and sends.
class DownloadAnalyticsTracker {
public:
  virtual ~DownloadAnalyticsTracker() = default;
  virtual void track(const QString& /*event*/, const TelemetryProperties& /*properties*/,
                     TelemetryCategory /*category*/) {}
};

// The app's analytics queue behind the tracker.
class ServiceDownloadAnalyticsTracker final : public DownloadAnalyticsTracker {
public:
  explicit ServiceDownloadAnalyticsTracker(std::shared_ptr<backend::AnalyticsService> service);
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory category) override;

private:
  std::shared_ptr<backend::AnalyticsService> service_;
};

// The error reporter's trail of breadcrumbs, sent with a later error report.
class DownloadErrorReporter {
public:
  virtual ~DownloadErrorReporter() = default;
  virtual void addBreadcrumb(const QString& /*message*/, const QVariantMap& /*data*/) {}
};

// Hands each breadcrumb to a sink, such as the app's error reporter.
class SinkDownloadErrorReporter final : public DownloadErrorReporter {
public:
  using Sink = std::function<void(const QString& message, const QVariantMap& data)>;
  explicit SinkDownloadErrorReporter(Sink sink) : sink_(std::move(sink)) {}
  void addBreadcrumb(const QString& message, const QVariantMap& data) override {
    if (sink_) sink_(message, data);
  }

private:
  Sink sink_;
};

// What the support screens keep of one failure.
struct FailureFacts {
  QString id;
  QString site;
  QString code;
  QString phase;
  QDateTime at;
  std::optional<QString> engine;
  bool proxy = false;
  bool reported = false;
  bool operator==(const FailureFacts&) const = default;
};

// The backend's failure report and the local failure record.
class DownloadFailureReporting {
public:
  virtual ~DownloadFailureReporting() = default;
  virtual bool proxyInUseNow() const { return false; }
  virtual QCoro::Task<std::optional<QString>> installedYtDlpVersion();
  // Whether the backend accepted the report.
  virtual QCoro::Task<bool> submitDownloadError(QString codeName, QString message, QString phase, QString metadataJson,
                                                QString platform);
  virtual void recordFailure(const FailureFacts& /*facts*/) {}
};

// The backend's failure report, sent only while `inUse` says the backend is in use (start-up puts
// it in use; a container nobody started reports nothing). The rest keeps the defaults.
class BackendDownloadFailureReporting final : public DownloadFailureReporting {
public:
  BackendDownloadFailureReporting(std::shared_ptr<backend::BackendService> backend, std::function<bool()> inUse);
  QCoro::Task<bool> submitDownloadError(QString codeName, QString message, QString phase, QString metadataJson,
                                        QString platform) override;

private:
  std::shared_ptr<backend::BackendService> backend_;
  std::function<bool()> inUse_;
};

// The failure report of a failed row: code, phase, proxy and time now, the rest without the caller
// waiting (the yt-dlp version at most `versionLimit`). The message is scrubbed; nothing it meets
// escapes.
void submitDownloadFailureReport(std::shared_ptr<DownloadFailureReporting> reporting, const DownloadEntity& download,
                                 std::chrono::milliseconds versionLimit = std::chrono::seconds(5));

}  // namespace app::downloads
