/*
 * Keeps reports and breadcrumbs in public lists that tests read directly, in the order they
 * arrived. Both capture methods and addBreadcrumb record only while the reporter is enabled, which
 * it is from the start; disabling it keeps what was already recorded.
 */
#pragma once

// An error reporter that keeps every breadcrumb and report it is given, with the tags and extras
// the report's scope callback set, for tests that check what a component reported.

#include "core/reporting/error_reporter_service.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <QtCore/QList>
#include <QtCore/QMap>

namespace app::testing {

class RecordingErrorReporter final : public reporting::ErrorReporterService {
 public:
  struct Breadcrumb {
    QString message;
    nlohmann::ordered_json data;
  };
  struct Report {
    core::ExceptionPtr error;
    std::optional<QString> stackTrace;
    nlohmann::ordered_json metadata;
    QMap<QString, QString> tags;
    nlohmann::ordered_json extras = nlohmann::ordered_json::object();
  };

  QCoro::Task<void> init() override { co_return; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  QCoro::Task<void> captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                     std::optional<QString> /*context*/) override {
    // This path has no scope or backend metadata, so metadata is a JSON null and the tags stay
    // empty.
    if (enabled_) reports.append(Report{std::move(error), std::move(stackTrace), nullptr, {}, {}});
    co_return;
  }
  QCoro::Task<void> captureExceptionWithScope(core::ExceptionPtr error, reporting::ReportScopeConfig scope,
                                              nlohmann::ordered_json backendMetadata,
                                              std::optional<QString> stackTrace) override {
    // While disabled, the scope callback is not called either.
    if (!enabled_) co_return;
    // The empty braces override the member's default and leave extras a JSON null; setExtra's
    // operator[] turns it into an object at the first key.
    Report report{std::move(error), std::move(stackTrace), std::move(backendMetadata), {}, {}};
    // Writes straight into the local report by reference, so the report may be moved into the list
    // only after the callback has returned.
    struct Scope final : reporting::ReportScope {
      Report& report;
      explicit Scope(Report& into) : report(into) {}
      void setTag(const QString& key, const QString& value) override { report.tags.insert(key, value); }
      void setExtra(const QString& key, const nlohmann::ordered_json& value) override {
        report.extras[key.toStdString()] = value;
      }
    } recorder(report);
    if (scope) scope(recorder);
    reports.append(std::move(report));
  }
  void addBreadcrumb(const QString& message, const nlohmann::ordered_json& data) override {
    if (enabled_) breadcrumbs.append(Breadcrumb{message, data});
  }
  // Tags set outside a report's scope are dropped and appear in no report.
  void setTag(const QString& /*key*/, const QString& /*value*/) override {}

  QStringList breadcrumbMessages() const {
    QStringList messages;
    for (const Breadcrumb& crumb : breadcrumbs) messages.append(crumb.message);
    return messages;
  }

  QList<Breadcrumb> breadcrumbs;
  QList<Report> reports;

 private:
  bool enabled_ = true;
};

}  // namespace app::testing
