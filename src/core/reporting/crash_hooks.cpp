#include "core/reporting/crash_hooks.h"

#include "core/reporting/backend_error_reporter.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/crash_submission.h"
#include "core/reporting/error_reporter_service.h"
#include "core/utils/detached_task.h"

#include <nlohmann/json.hpp>

#include <QtCore/QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <typeinfo>

namespace app::reporting {

namespace {

constexpr int kMaxHookFrames = 64;

std::atomic<CrashOutbox*> installedOutbox{nullptr};
std::terminate_handler previousTerminate = nullptr;
QtMessageHandler previousMessageHandler = nullptr;
// A second fatal failure while the first is being written goes straight to the default end.
std::atomic_flag writing = ATOMIC_FLAG_INIT;

QString demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  const QString text = QString::fromLatin1(status == 0 && readable != nullptr ? readable : name);
  std::free(readable);
  return text;
}

// The failing thread's own frames, as glibc names them; heap use is fine here, this is no signal.
QString currentStack() {
  void* frames[kMaxHookFrames];
  const int count = ::backtrace(frames, kMaxHookFrames);
  char** names = ::backtrace_symbols(frames, count);
  if (names == nullptr) return {};
  QStringList lines;
  for (int i = 0; i < count; ++i) lines.append(QStringLiteral("#%1 %2").arg(i).arg(QString::fromLocal8Bit(names[i])));
  std::free(names);
  return lines.join(QLatin1Char('\n'));
}

void writeFatalReport(const QString& hook, const QString& message) {
  CrashOutbox* outbox = installedOutbox.load();
  if (outbox == nullptr || writing.test_and_set()) return;
  try {
    const QString stack = currentStack();
    outbox->enqueueNow(fatalCrashSubmission(hook, message, stack.isEmpty() ? std::nullopt : std::optional(stack)));
    // The abort that ends the process now is this failure, already reported: the fatal-signal
    // handler must not report it a second time.
    std::signal(SIGABRT, SIG_DFL);
  } catch (...) {
    // The process is ending either way; the default end still follows.
  }
}

[[noreturn]] void onTerminate() {
  writeFatalReport(QStringLiteral("terminate"),
                   currentExceptionText().value_or(QStringLiteral("std::terminate without an active exception")));
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) writeFatalReport(QStringLiteral("qt_fatal"), QStringLiteral("Qt fatal: ") + message);
  // Qt aborts once the handler returns from a fatal message.
  if (previousMessageHandler != nullptr) previousMessageHandler(type, context, message);
}

// Tasks of the reporter itself are left out: a failing report must not report itself.
bool isReportingTask(const QString& tag) { return tag == QLatin1String("[Reporting]"); }

}  // namespace

std::optional<QString> currentExceptionText() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return std::nullopt;
  QString text = demangled(type->name());
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& error) {
    text += QStringLiteral(": ") + QString::fromUtf8(error.what());
  } catch (const core::Exception& error) {
    text += QStringLiteral(": ") + error.toString();
  } catch (...) {
  }
  return text;
}

CrashSubmission fatalCrashSubmission(const QString& hook, const QString& message, const std::optional<QString>& stackTrace) {
  const nlohmann::ordered_json metadata = {{"hook", hook.toStdString()}};
  return CrashSubmission::current(crashTimeNow(), std::nullopt, message, QString::fromStdString(metadata.dump()),
                                  classifyCrashSeverity(message, stackTrace),
                                  stackTrace.value_or(QStringLiteral("No stack trace")));
}

void installCrashHooks(CrashOutbox& outbox, ReporterSource reporter) {
  installedOutbox.store(&outbox);
  previousTerminate = std::set_terminate(onTerminate);
  previousMessageHandler = qInstallMessageHandler(onMessage);
  core::setDetachedFailureSink([reporter = std::move(reporter)](const core::ExceptionPtr& error, const QString& tag) {
    if (isReportingTask(tag) || !reporter) return;
    const nlohmann::ordered_json scope = {{"task", tag.toStdString()}};
    CaptureOptions options;
    options.scopeConfig = [tag](ReportScope& into) { into.setTag(QStringLiteral("task"), tag); };
    options.backendMetadata = std::make_shared<const nlohmann::ordered_json>(scope);
    // Started, not awaited: the report finishes on its own.
    core::runDetached(safeCaptureException(reporter(), error, std::move(options)), QStringLiteral("[Reporting]"));
  });
}

void removeCrashHooks() {
  core::setDetachedFailureSink({});
  qInstallMessageHandler(previousMessageHandler);
  std::set_terminate(previousTerminate);
  previousTerminate = nullptr;
  previousMessageHandler = nullptr;
  installedOutbox.store(nullptr);
}

}  // namespace app::reporting
