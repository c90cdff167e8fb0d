/*
 * Wraps the error reporter in two callables that lock a weak pointer on each call and do nothing
 * once the reporter is gone. Breadcrumbs are converted and added during the call, while errors are
 * sent by a detached coroutine; exceptions from the reporter are swallowed in both.
 */
#include "core/reporting/reporter_sinks.h"

#include "core/reporting/error_reporter_service.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <nlohmann/json.hpp>

namespace app::reporting {

nlohmann::ordered_json breadcrumbDataJson(const QVariantMap& data) {
  // Compact JSON text is the bridge between Qt's JSON types and nlohmann's.
  const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact);
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  // A failed parse gives an empty object, so the result is an object in every case.
  return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
}

VariantBreadcrumbSink breadcrumbSinkOf(std::weak_ptr<ErrorReporterService> reporter) {
  return [reporter = std::move(reporter)](const QString& message, const QVariantMap& data) {
    const std::shared_ptr<ErrorReporterService> live = reporter.lock();
    if (!live) return;
    try {
      live->addBreadcrumb(message, breadcrumbDataJson(data));
    } catch (...) {
      // A breadcrumb never fails the code that left it.
    }
  };
}

ContextCapture contextCaptureOf(std::weak_ptr<ErrorReporterService> reporter) {
  return [reporter = std::move(reporter)](const core::ExceptionPtr& error, const QString& context) {
    const std::shared_ptr<ErrorReporterService> live = reporter.lock();
    if (!live || !error) return;
    // Captures nothing and takes its arguments by value: the coroutine can outlive this closure
    // and the caller's references, and its frame keeps the reporter alive until the capture ends.
    auto capture = [](std::shared_ptr<ErrorReporterService> to, core::ExceptionPtr failure, QString text) -> QCoro::Task<void> {
      try {
        co_await to->captureException(std::move(failure), std::nullopt, std::move(text));
      } catch (...) {
        // Reporting never fails the code that reported.
      }
    };
    core::runDetached(capture(live, error, context), QStringLiteral("[Reporting]"));
  };
}

}  // namespace app::reporting
