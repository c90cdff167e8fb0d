#pragma once

// The reporter the application runs with: breadcrumbs and tags kept in memory, every captured
// error turned into a crash report. Until start-up hands it the backend service, reports go to the
// pending queue (the crash outbox); from then on straight to the backend's crash intake.

#include "core/reporting/error_reporter_service.h"

#include <functional>
#include <memory>
#include <optional>

namespace app::backend {
class BackendService;
struct CrashPayloadInput;
}  // namespace app::backend

namespace app::reporting {

class CrashOutbox;

// "critical", "high", "medium" or "low".
QString classifyCrashSeverity(const QString& message, const std::optional<QString>& stackTrace);

class BackendErrorReporter final : public ErrorReporterService {
 public:
  static constexpr int kMaxBreadcrumbs = 30;
  static constexpr int kLogLines = 100;

  // Reads the last lines of the application's log (scrubbed); an empty text for none.
  using RecentLogs = std::function<QCoro::Task<QString>(int maxLines)>;
  // Keeps a report for later; given the crash time and everything else of the report.
  using PendingSink = std::function<void(backend::CrashPayloadInput)>;

  BackendErrorReporter(RecentLogs recentLogs, PendingSink pending);
  // Reports waiting for the backend become files of `outbox`.
  static PendingSink outboxSink(CrashOutbox& outbox);
  ~BackendErrorReporter() override;

  QCoro::Task<void> init() override;
  void setEnabled(bool enabled) override;
  // Held weakly: the service's client reports through this reporter. Once the service is gone,
  // reports wait in the outbox again.
  void setBackendService(std::shared_ptr<backend::BackendService> service);
  QCoro::Task<void> captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                     std::optional<QString> context) override;
  QCoro::Task<void> captureExceptionWithScope(core::ExceptionPtr error, ReportScopeConfig scope,
                                              nlohmann::ordered_json backendMetadata,
                                              std::optional<QString> stackTrace) override;
  void addBreadcrumb(const QString& message, const nlohmann::ordered_json& data) override;
  void setTag(const QString& key, const QString& value) override;

  bool isEnabled() const { return enabled_; }
  // A list of {"message", "timestamp", "data"?}, oldest first; an object of texts.
  nlohmann::ordered_json breadcrumbs() const;
  const nlohmann::ordered_json& tags() const;
  // The metadata text of a report made now, or none when nothing applies.
  std::optional<QString> reportMetadata(const std::optional<QString>& context,
                                        const nlohmann::ordered_json& scopeMetadata) const;

 private:
  void submit(const core::ExceptionPtr& error, const std::optional<QString>& stackTrace,
              const std::optional<QString>& context, const nlohmann::ordered_json& scopeMetadata);

  struct Recorded;

  RecentLogs recentLogs_;
  PendingSink pending_;
  bool enabled_ = true;
  std::unique_ptr<Recorded> recorded_;
  std::weak_ptr<backend::BackendService> backend_;
};

}  // namespace app::reporting
