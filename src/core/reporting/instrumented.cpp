/*
 * Turns a failed operation and its attributes into one report with two views of the same scrubbed
 * data: metadata for the backend and a callback that fills the reporter's scope. The coroutines
 * pass both through the duplicate filter, and a detached start spares the caller from awaiting
 * them.
 */
#include "core/reporting/instrumented.h"

#include "core/reporting/scrubber.h"
#include "core/utils/detached_task.h"

#include <nlohmann/json.hpp>

namespace app::reporting {

using nlohmann::ordered_json;

namespace {

constexpr qsizetype kLongestTag = 150;

ordered_json scrubbedAttributes(const ordered_json& attributes) {
  ordered_json scrubbed = ordered_json::object();
  // Null or any other non-object counts as no attributes, so the result is always an object to
  // iterate.
  if (!attributes.is_object()) return scrubbed;
  for (const auto& item : attributes.items()) {
    if (item.value().is_string()) {
      scrubbed[item.key()] = scrubString(QString::fromStdString(item.value().get<std::string>())).toStdString();
    } else {
      scrubbed[item.key()] = item.value();
    }
  }
  return scrubbed;
}

}  // namespace

InstrumentedReport instrumentedReport(const QString& op, const ordered_json& attributes) {
  const ordered_json scrubbed = scrubbedAttributes(attributes);
  auto metadata = std::make_shared<ordered_json>(ordered_json{{"op", op.toStdString()}});
  // Written after the operation's name, so an attribute with the key "op" replaces it.
  for (const auto& item : scrubbed.items()) (*metadata)[item.key()] = item.value();
  // Captures copies, because the callback can run after this function has returned.
  ReportScopeConfig scope = [op, scrubbed](ReportScope& target) {
    target.setTag(QStringLiteral("op"), op);
    for (const auto& item : scrubbed.items()) {
      const QString key = QString::fromStdString(item.key());
      if (item.value().is_string()) {
        const QString text = QString::fromStdString(item.value().get<std::string>());
        // A text of 150 UTF-16 units is still a tag; one of 151 falls through to an extra, as
        // non-string values do.
        if (text.size() <= kLongestTag) {
          target.setTag(key, text);
          continue;
        }
      }
      target.setExtra(key, item.value());
    }
  };
  return {std::move(metadata), std::move(scope)};
}

QCoro::Task<void> reportInstrumentedFailure(std::shared_ptr<ErrorReporterService> reporter, QString op,
                                            std::shared_ptr<const ordered_json> attributes, core::ExceptionPtr error) {
  InstrumentedReport report = instrumentedReport(op, attributes ? *attributes : ordered_json::object());
  // No stack trace is passed, so the fingerprint consists of the error's type and text alone.
  co_await safeCaptureException(std::move(reporter), std::move(error),
                                CaptureOptions{std::nullopt, std::move(report.scope), std::move(report.backendMetadata)});
}

QCoro::Task<void> reportFallbackFailure(std::shared_ptr<ErrorReporterService> reporter, core::ExceptionPtr error) {
  co_await safeCaptureException(std::move(reporter), std::move(error));
}

void startReport(QCoro::Task<void> report) { core::runDetached(std::move(report), QStringLiteral("[Reporting]")); }

}  // namespace app::reporting
