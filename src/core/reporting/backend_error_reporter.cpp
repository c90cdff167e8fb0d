/*
 * Turns captured errors into crash reports and hands each one to the backend service or, while no
 * service is alive, to the pending sink. Breadcrumbs and tags gather in one Recorded object and
 * are copied into a report's metadata at the moment of capture. Both capture methods go through
 * submit, which builds the report at once and leaves the log reading and the sending to a detached
 * task. Disabling empties the breadcrumbs and tags, and until it is enabled again the reporter
 * neither records nor captures.
 */
#include "core/reporting/backend_error_reporter.h"

#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/errors/result.h"
#include "core/reporting/crash_outbox.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>

namespace app::reporting {

using nlohmann::ordered_json;

namespace {

// Compares case-sensitively; the caller lowers the text first, so a phrase with a capital letter
// would not match.
bool containsAnyPhrase(const QString& text, std::initializer_list<const char*> phrases) {
  for (const char* phrase : phrases) {
    if (text.contains(QLatin1String(phrase))) return true;
  }
  return false;
}

}  // namespace

// The first matching group wins, so the order of the tests is part of the result: "Assertion
// failed: std::bad_alloc" is "critical", not "high", and a "deprecated" message whose stack has an
// app::bridge:: frame is "high", not "low".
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

namespace {

// Local wall-clock time as "YYYY-MM-DDTHH:MM:SS.mmm" (no zone, as Qt's ISO form of a local time).
// The calendar part is worked out once per second; breadcrumbs come far more often than that.
class BreadcrumbClock {
 public:
  void stampInto(std::array<char, 24>& out) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
    // localtime_r and strftime run only when the second has changed; otherwise the text in prefix_
    // is reused and just the milliseconds are new.
    if (seconds != cachedSecond_) {
      const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
      std::tm local{};
      // The format fills prefix_ exactly: 19 characters and the terminator. strftime returns 0
      // when the text does not fit, as with a five-digit year, and the fixed date below then keeps
      // the stamp well formed.
      if (::localtime_r(&whole, &local) == nullptr || std::strftime(prefix_.data(), prefix_.size(), "%Y-%m-%dT%H:%M:%S", &local) != 19) {
        std::memcpy(prefix_.data(), "1970-01-01T00:00:00", 20);
      }
      cachedSecond_ = seconds;
    }
    std::memcpy(out.data(), prefix_.data(), 19);
    out[19] = '.';
    // Pads to three digits: 7 ms gives "007", and 482 ms gives 4, then 48 % 10 = 8, then 2.
    out[20] = static_cast<char>('0' + millis / 100);
    out[21] = static_cast<char>('0' + millis / 10 % 10);
    out[22] = static_cast<char>('0' + millis % 10);
    out[23] = '\0';
  }

 private:
  std::chrono::sys_seconds cachedSecond_{};
  std::array<char, 20> prefix_{};
};

}  // namespace

// The breadcrumbs live in a ring of fixed slots, so a full list drops its oldest entry by moving
// an index, and the JSON form is built only when a report needs it.
struct BackendErrorReporter::Recorded {
  struct Crumb {
    QString message;
    std::array<char, 24> stamp{};
    ordered_json data;
  };
  std::array<Crumb, kMaxBreadcrumbs> ring;
  std::size_t oldest = 0;
  std::size_t count = 0;
  BreadcrumbClock clock;
  ordered_json tags = ordered_json::object();

  // Hands out the slot to overwrite. While the ring fills, oldest stays 0 and count grows; once
  // all 30 slots are used, the 31st crumb takes slot 0 and oldest moves to 1. The slot still holds
  // the dropped entry, so the caller must set every field.
  Crumb& nextSlot() {
    if (count < ring.size()) return ring[(oldest + count++) % ring.size()];
    Crumb& slot = ring[oldest];
    oldest = (oldest + 1) % ring.size();
    return slot;
  }
  void clearCrumbs() {
    for (Crumb& crumb : ring) {
      crumb.message.clear();
      // JSON null marks a crumb without data; crumbsJson adds "data" for objects alone.
      crumb.data = nullptr;
    }
    oldest = count = 0;
  }
  ordered_json crumbsJson() const {
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
      // Walks from the oldest entry and wraps: with oldest = 28 in a full ring, i = 0, 1, 2 read
      // slots 28, 29, 0.
      const Crumb& crumb = ring[(oldest + i) % ring.size()];
      ordered_json entry = {{"message", crumb.message.toStdString()}, {"timestamp", std::string(crumb.stamp.data())}};
      if (crumb.data.is_object()) entry["data"] = crumb.data;
      list.push_back(std::move(entry));
    }
    return list;
  }
};

BackendErrorReporter::BackendErrorReporter(RecentLogs recentLogs, PendingSink pending)
    : recentLogs_(std::move(recentLogs)), pending_(std::move(pending)), recorded_(std::make_unique<Recorded>()) {}

ordered_json BackendErrorReporter::breadcrumbs() const { return recorded_->crumbsJson(); }
// A reference to the live object, so a later setTag or a disabling setEnabled shows through it.
const ordered_json& BackendErrorReporter::tags() const { return recorded_->tags; }

// Defined here because destroying recorded_ needs the complete Recorded type, which the header
// only declares.
BackendErrorReporter::~BackendErrorReporter() = default;

// The sink keeps a reference, so the outbox must outlive every copy of it.
BackendErrorReporter::PendingSink BackendErrorReporter::outboxSink(CrashOutbox& outbox) {
  return [&outbox](backend::CrashPayloadInput input) {
    // A report that comes without a crash time gets the time at which it is queued.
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
    recorded_->clearCrumbs();
    recorded_->tags = ordered_json::object();
  }
}

void BackendErrorReporter::setBackendService(std::shared_ptr<backend::BackendService> service) {
  // submit locks this pointer anew for each report, so a service set later serves the reports
  // captured from then on, and a null one sends them to the pending sink.
  backend_ = std::move(service);
}

void BackendErrorReporter::addBreadcrumb(const QString& message, const ordered_json& data) {
  if (!enabled_) return;
  Recorded::Crumb& slot = recorded_->nextSlot();
  slot.message = message;
  recorded_->clock.stampInto(slot.stamp);
  if (data.is_object()) {
    slot.data = data;
  } else {
    // Without this reset a reused slot would show the data of the breadcrumb it replaces.
    slot.data = nullptr;
  }
}

void BackendErrorReporter::setTag(const QString& key, const QString& value) {
  if (!enabled_) return;
  recorded_->tags[key.toStdString()] = value.toStdString();
}

// Adds only the parts that have content, so a reporter without breadcrumbs or tags, asked with the
// context "sync" and an empty scope, gives {"context":"sync"}, and with no context either gives
// none.
std::optional<QString> BackendErrorReporter::reportMetadata(const std::optional<QString>& context,
                                                            const ordered_json& scopeMetadata) const {
  ordered_json metadata = ordered_json::object();
  if (recorded_->count > 0) metadata["breadcrumbs"] = recorded_->crumbsJson();
  if (!recorded_->tags.empty()) metadata["tags"] = recorded_->tags;
  if (context) metadata["context"] = context->toStdString();
  if (scopeMetadata.is_object() && !scopeMetadata.empty()) metadata["scope"] = scopeMetadata;
  if (metadata.empty()) return std::nullopt;
  // Invalid UTF-8 is written as the replacement character; the default handler would throw and
  // cost the whole report.
  return QString::fromStdString(metadata.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QCoro::Task<void> BackendErrorReporter::captureException(core::ExceptionPtr error, std::optional<QString> stackTrace,
                                                         std::optional<QString> context) {
  // submit does not wait for the sending, so this task is finished before the report has left.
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

// Must run on the capture itself, not later: the metadata is a snapshot, and breadcrumbs added
// while the log is being read stay out of the report.
void BackendErrorReporter::submit(const core::ExceptionPtr& error, const std::optional<QString>& stackTrace,
                                  const std::optional<QString>& context, const ordered_json& scopeMetadata) {
  try {
    // An offline device would otherwise report its own failed reports.
    if (backend::isBackendNetworkFailure(*error)) return;
    backend::CrashPayloadInput report;
    report.metadata = reportMetadata(context, scopeMetadata);
    report.errorMessage = error->toString();
    // Judged with the caller's own stack trace, before the placeholder text takes the place of a
    // missing one.
    report.severity = classifyCrashSeverity(*report.errorMessage, stackTrace);
    report.stackTrace = stackTrace.value_or(QStringLiteral("No stack trace"));
    report.crashedAt = QDateTime::currentDateTimeUtc();
    // Everything the coroutine needs comes in as a parameter and is kept in its frame. Captures
    // would live in the lambda object, which is gone once submit returns, while the coroutine may
    // still be suspended.
    auto run = [](RecentLogs logs, PendingSink pending, std::shared_ptr<backend::BackendService> service,
                  backend::CrashPayloadInput input) -> QCoro::Task<void> {
      QString log;
      try {
        if (logs) log = co_await logs(kLogLines);
      } catch (...) {
        // A log that cannot be read costs the report its log text, not the report.
        log.clear();
      }
      if (!log.isEmpty()) input.diagnosticLog = log;
      if (!service) {
        // input.crashedAt is still set on this path, so the queued report keeps the time of
        // capture however late it is sent.
        if (pending) pending(std::move(input));
        co_return;
      }
      // The crash time is the backend's to set for a direct report; the answer is not examined.
      input.crashedAt.reset();
      static_cast<void>(co_await service->submitCrash(backend::CrashSubmission{std::move(input), false}));
    };
    // The lock turns the weak pointer into a shared one that the task holds, so the service cannot
    // go away during the sending. The tag matters too: the failure sink in crash_hooks.cpp skips
    // "[Reporting]", which keeps a failed report from reporting itself.
    core::runDetached(run(recentLogs_, pending_, backend_.lock(), std::move(report)), QStringLiteral("[Reporting]"));
  } catch (...) {
    // Reporting never fails the code that reported.
  }
}

}  // namespace app::reporting
