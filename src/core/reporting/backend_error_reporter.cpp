#include "core/reporting/backend_error_reporter.h"

#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/errors/result.h"
#include "core/reporting/crash_outbox.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <nlohmann/json.hpp>

namespace app::reporting {

using nlohmann::ordered_json;

namespace {

bool containsAnyPhrase(const QString& text, std::initializer_list<const char*> phrases) {
  for (const char* phrase : phrases) {
    if (text.contains(QLatin1String(phrase))) return true;
  }
  return false;
}

}  // namespace

QString classifyCrashSeverity(const QString& message, const std::optional<QString>& stackTrace) {
  const QString text = message.toLower();
  const QString stack = stackTrace ? stackTrace->toLower() : QString();
  // This runtime's out-of-memory is std::bad_alloc; database failures carry the SQLite type name.
  if (containsAnyPhrase(text, {"sqliteexception", "database is locked", "database disk image is malformed", "out of memory",
                         "std::bad_alloc", "bad_alloc"})) {
    return QStringLiteral("critical");
  }
  // Qt's fatal texts stand for a missing plug-in and a broken invariant; a failed native call
  // carries the bridge's exception name, and a frame of the bridge's namespace means the fault
  // came through it.
  if (containsAnyPhrase(text, {"has been disposed", "could not load the qt platform plugin", "could not find the qt platform plugin",
                         "nativebridgeexception", "no host specified in uri", "assertion failed", "assert failure",
                         "assert:"}) ||
      stack.contains(QLatin1String("app::bridge::"))) {
    return QStringLiteral("high");
  }
  if (containsAnyPhrase(text, {"overflowed by", "deprecated"})) return QStringLiteral("low");
  return QStringLiteral("medium");
}

struct BackendErrorReporter::Recorded {
  ordered_json breadcrumbs = ordered_json::array();
  ordered_json tags = ordered_json::object();
};

BackendErrorReporter::BackendErrorReporter(RecentLogs recentLogs, PendingSink pending)
    : recentLogs_(std::move(recentLogs)), pending_(std::move(pending)), recorded_(std::make_unique<Recorded>()) {}

const ordered_json& BackendErrorReporter::breadcrumbs() const { return recorded_->breadcrumbs; }
const ordered_json& BackendErrorReporter::tags() const { return recorded_->tags; }

BackendErrorReporter::~BackendErrorReporter() = default;

BackendErrorReporter::PendingSink BackendErrorReporter::outboxSink(CrashOutbox& outbox) {
  return [&outbox](backend::CrashPayloadInput input) {
    const QDateTime when = input.crashedAt.value_or(QDateTime::currentDateTimeUtc());
    const CrashTime crashedAt{std::chrono::milliseconds(when.toMSecsSinceEpoch())};
    core::runDetached(outbox.enqueue(CrashSubmission::current(crashedAt, std::move(input.diagnosticLog),
                                                              std::move(input.errorMessage), std::move(input.metadata),
                                                              std::move(input.severity), std::move(input.stackTrace))),
                      QStringLiteral("[Reporting]"));
  };
}

QCoro::Task<void> BackendErrorReporter::init() { co_return; }

void BackendErrorReporter::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    recorded_->breadcrumbs = ordered_json::array();
    recorded_->tags = ordered_json::object();
  }
}

void BackendErrorReporter::setBackendService(std::shared_ptr<backend::BackendService> service) {
  backend_ = std::move(service);
}

void BackendErrorReporter::addBreadcrumb(const QString& message, const ordered_json& data) {
  if (!enabled_) return;
  ordered_json entry = {{"message", message.toStdString()},
                        {"timestamp", QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()}};
  if (data.is_object()) entry["data"] = data;
  recorded_->breadcrumbs.push_back(std::move(entry));
  if (recorded_->breadcrumbs.size() > kMaxBreadcrumbs) recorded_->breadcrumbs.erase(recorded_->breadcrumbs.begin());
}

void BackendErrorReporter::setTag(const QString& key, const QString& value) {
  if (!enabled_) return;
  recorded_->tags[key.toStdString()] = value.toStdString();
}

std::optional<QString> BackendErrorReporter::reportMetadata(const std::optional<QString>& context,
                                                            const ordered_json& scopeMetadata) const {
  ordered_json metadata = ordered_json::object();
  if (!recorded_->breadcrumbs.empty()) metadata["breadcrumbs"] = recorded_->breadcrumbs;
  if (!recorded_->tags.empty()) metadata["tags"] = recorded_->tags;
  if (context) metadata["context"] = context->toStdString();
  if (scopeMetadata.is_object() && !scopeMetadata.empty()) metadata["scope"] = scopeMetadata;
  if (metadata.empty()) return std::nullopt;
  return QString::fromStdString(metadata.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QCoro::Task<void> BackendErrorReporter::captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                                         std::optional<QString> context) {
  if (enabled_ && error) submit(error, stackTrace, context, ordered_json::object());
  co_return;
}

QCoro::Task<void> BackendErrorReporter::captureExceptionWithScope(core::ExceptionPtr error, ReportScopeConfig /*scope*/,
                                                                  ordered_json backendMetadata,
                                                                  std::optional<QString> stackTrace) {
  // The scope callback belongs to a reporter with report scopes; this one has none.
  if (enabled_ && error) submit(error, stackTrace, std::nullopt, backendMetadata);
  co_return;
}

void BackendErrorReporter::submit(const core::ExceptionPtr& error, const std::optional<QString>& stackTrace,
                                  const std::optional<QString>& context, const ordered_json& scopeMetadata) {
  try {
    // An offline device would otherwise report its own failed reports.
    if (backend::isBackendNetworkFailure(*error)) return;
    backend::CrashPayloadInput report;
    report.metadata = reportMetadata(context, scopeMetadata);
    report.errorMessage = error->toString();
    report.severity = classifyCrashSeverity(*report.errorMessage, stackTrace);
    report.stackTrace = stackTrace.value_or(QStringLiteral("No stack trace"));
    report.crashedAt = QDateTime::currentDateTimeUtc();
    auto run = [](RecentLogs logs, PendingSink pending, std::shared_ptr<backend::BackendService> service,
                  backend::CrashPayloadInput input) -> QCoro::Task<void> {
      QString log;
      try {
        if (logs) log = co_await logs(kLogLines);
      } catch (...) {
        log.clear();
      }
      if (!log.isEmpty()) input.diagnosticLog = log;
      if (!service) {
        if (pending) pending(std::move(input));
        co_return;
      }
      // The crash time is the backend's to set for a direct report; the answer is not examined.
      input.crashedAt.reset();
      static_cast<void>(co_await service->submitCrash(backend::CrashSubmission{std::move(input), false}));
    };
    core::runDetached(run(recentLogs_, pending_, backend_.lock(), std::move(report)), QStringLiteral("[Reporting]"));
  } catch (...) {
    // Reporting never fails the code that reported.
  }
}

}  // namespace app::reporting
