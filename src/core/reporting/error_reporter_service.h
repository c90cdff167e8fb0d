#pragma once

// The one interface through which every part of the application reports unexpected errors and
// leaves breadcrumbs. Callers go through the wrappers below, which never fail them; until start-up
// installs the live reporter, the inert one takes everything and keeps nothing.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::reporting {

// Where a scope callback puts the tags and extra values of one report.
class ReportScope {
 public:
  virtual ~ReportScope() = default;
  virtual void setTag(const QString& key, const QString& value) = 0;
  virtual void setExtra(const QString& key, const nlohmann::ordered_json& value) = 0;
};

using ReportScopeConfig = std::function<void(ReportScope&)>;

class ErrorReporterService {
 public:
  virtual ~ErrorReporterService() = default;

  virtual QCoro::Task<void> init() = 0;
  // Off: breadcrumbs and tags are forgotten and nothing is recorded until switched on again.
  virtual void setEnabled(bool enabled) = 0;
  // Both complete once the submission has started, not when it is done.
  virtual QCoro::Task<void> captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                             std::optional<QString> context) = 0;
  virtual QCoro::Task<void> captureExceptionWithScope(core::ExceptionPtr error, ReportScopeConfig scope,
                                                      nlohmann::ordered_json backendMetadata,
                                                      std::optional<QString> stackTrace) = 0;
  // `data`: an object, or null for none.
  virtual void addBreadcrumb(const QString& message, const nlohmann::ordered_json& data) = 0;
  virtual void setTag(const QString& key, const QString& value) = 0;
};

// Does nothing; every task completes at once.
class InertErrorReporter final : public ErrorReporterService {
 public:
  QCoro::Task<void> init() override;
  void setEnabled(bool /*enabled*/) override {}
  QCoro::Task<void> captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                     std::optional<QString> context) override;
  QCoro::Task<void> captureExceptionWithScope(core::ExceptionPtr error, ReportScopeConfig scope,
                                              nlohmann::ordered_json backendMetadata,
                                              std::optional<QString> stackTrace) override;
  void addBreadcrumb(const QString& /*message*/, const nlohmann::ordered_json& /*data*/) override {}
  void setTag(const QString& /*key*/, const QString& /*value*/) override {}
};

// The reporter of code that runs without start-up's wiring.
std::shared_ptr<ErrorReporterService> inertErrorReporter();

struct CaptureOptions {
  std::optional<QString> stackTrace;
  // With a scope callback the report goes through captureExceptionWithScope.
  ReportScopeConfig scopeConfig;
  // An object, or null for none.
  std::shared_ptr<const nlohmann::ordered_json> backendMetadata;
};

// Never fails and does nothing without a reporter; the same error from the same place is let
// through once per five minutes (process-wide).
QCoro::Task<void> safeCaptureException(std::shared_ptr<ErrorReporterService> reporter, core::ExceptionPtr error,
                                       CaptureOptions options = {});
// Never fails and does nothing without a reporter.
void safeBreadcrumb(const std::shared_ptr<ErrorReporterService>& reporter, const QString& message,
                    const nlohmann::ordered_json& data);
void safeBreadcrumb(const std::shared_ptr<ErrorReporterService>& reporter, const QString& message);

// The process-wide duplicate filter of safeCaptureException: a fingerprint of the error's type,
// the first 80 characters of its text and its first three non-blank stack lines, let through once
// within 300 seconds of its first report, at most 32 remembered.
class CrashDeduper final {
 public:
  static constexpr int kWindowSeconds = 300;
  static constexpr int kCapacity = 32;

  static QString fingerprint(const core::Exception& error, const std::optional<QString>& stackTrace);
  bool shouldReport(const core::Exception& error, const std::optional<QString>& stackTrace, const QDateTime& now);
  void clear();

  static CrashDeduper& shared();
  // The clock of the shared filter; tests replace it.
  static void setClock(std::function<QDateTime()> clock);

 private:
  QList<QPair<QString, QDateTime>> seen_;
};

}  // namespace app::reporting
