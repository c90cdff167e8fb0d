/*
 * Drops repeated error reports and passes the rest to the caller's reporter, swallowing whatever
 * that reporter throws. A capture first asks the process-wide deduper, which remembers recent
 * fingerprints with their times, and then takes the reporter's plain or scoped path. The deduper
 * and its clock are function-local statics shared by all callers; breadcrumbs bypass both.
 */
#include "core/reporting/error_reporter_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

namespace app::reporting {

QCoro::Task<void> InertErrorReporter::init() { co_return; }

QCoro::Task<void> InertErrorReporter::captureException(core::ExceptionPtr /*error*/, std::optional<QString> /*stackTrace*/,
                                                       std::optional<QString> /*context*/) {
  co_return;
}

QCoro::Task<void> InertErrorReporter::captureExceptionWithScope(core::ExceptionPtr /*error*/, ReportScopeConfig /*scope*/,
                                                                nlohmann::ordered_json /*backendMetadata*/,
                                                                std::optional<QString> /*stackTrace*/) {
  co_return;
}

std::shared_ptr<ErrorReporterService> inertErrorReporter() {
  static const auto reporter = std::make_shared<InertErrorReporter>();
  return reporter;
}

namespace {

std::function<QDateTime()>& dedupeClock() {
  static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
  return clock;
}

}  // namespace

// Type IoError, text "disk full" and trace lines a, b, blank, c, d give "IoError::disk
// full::a|b|c". Without a trace the last part is left out, separator included.
QString CrashDeduper::fingerprint(const core::Exception& error, const std::optional<QString>& stackTrace) {
  QString text = error.toString();
  if (text.size() > 80) text.truncate(80);
  QString print = error.typeName() + QStringLiteral("::") + text;
  if (stackTrace) {
    QStringList frames;
    for (const QString& line : stackTrace->split(QLatin1Char('\n'))) {
      if (line.trimmed().isEmpty()) continue;
      frames.append(line);
      if (frames.size() == 3) break;
    }
    print += QStringLiteral("::") + frames.join(QLatin1Char('|'));
  }
  return print;
}

bool CrashDeduper::shouldReport(const core::Exception& error, const std::optional<QString>& stackTrace,
                                const QDateTime& now) {
  // Expired entries go before the comparison: one 301 seconds old no longer blocks, one exactly
  // 300 seconds old still does.
  seen_.removeIf([&](const QPair<QString, QDateTime>& entry) { return entry.second.secsTo(now) > kWindowSeconds; });
  const QString print = fingerprint(error, stackTrace);
  for (const auto& entry : seen_) {
    // The stored time stays as it was, so a steadily repeating error passes again once the window
    // from its first report is over.
    if (entry.first == print) return false;
  }
  // Entries are appended in order of arrival, so the first is the oldest; its error can then pass
  // again before its window ends.
  if (seen_.size() >= kCapacity) seen_.removeFirst();
  seen_.append({print, now});
  return true;
}

void CrashDeduper::clear() { seen_.clear(); }

CrashDeduper& CrashDeduper::shared() {
  static CrashDeduper deduper;
  return deduper;
}

void CrashDeduper::setClock(std::function<QDateTime()> clock) {
  // An empty function brings the system clock back.
  dedupeClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QCoro::Task<void> safeCaptureException(std::shared_ptr<ErrorReporterService> reporter, core::ExceptionPtr error,
                                       CaptureOptions options) {
  if (!reporter || !error) co_return;
  try {
    // Must come before the moves below, as it reads the error and the trace. The fingerprint is
    // stored before the reporter runs, so a capture that fails still counts as reported.
    if (!CrashDeduper::shared().shouldReport(*error, options.stackTrace, dedupeClock()())) co_return;
    if (!options.scopeConfig) {
      co_await reporter->captureException(std::move(error), std::move(options.stackTrace), std::nullopt);
    } else {
      nlohmann::ordered_json metadata =
          options.backendMetadata ? *options.backendMetadata : nlohmann::ordered_json::object();
      co_await reporter->captureExceptionWithScope(std::move(error), std::move(options.scopeConfig), std::move(metadata),
                                                   std::move(options.stackTrace));
    }
  } catch (...) {
    // A reporter that fails must never fail the code that reported.
  }
}

void safeBreadcrumb(const std::shared_ptr<ErrorReporterService>& reporter, const QString& message,
                    const nlohmann::ordered_json& data) {
  if (!reporter) return;
  try {
    reporter->addBreadcrumb(message, data);
  } catch (...) {
  }
}

void safeBreadcrumb(const std::shared_ptr<ErrorReporterService>& reporter, const QString& message) {
  // A null value stands for no data.
  safeBreadcrumb(reporter, message, nlohmann::ordered_json());
}

}  // namespace app::reporting
