/*
 * Turns the JSON files of a panic folder into reports, one at a time. A recovery run lists the
 * files, reads each within a size bound, parses it and awaits the submit function before it
 * removes the file, so a file that fails at any step stays where it is and a later run meets it
 * again. Unreadable or malformed files come back as failed results and are logged by name, and the
 * loop goes on to the next. Discarding shares the listing but opens nothing.
 */
#include "core/reporting/native_panic_recovery.h"

#include "core/reporting/bounded_file_read.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::reporting {

namespace {

constexpr char kNoBacktrace[] = "The native core recorded no backtrace";

// A string gives its bare text, anything else its JSON text: 7 becomes "7" and null becomes the
// word "null", so callers must test for null themselves.
QString textOf(const nlohmann::ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// Regular files only, opened without following links, bounded.
core::Result<QByteArray> readPanicFile(const QString& path) {
  std::optional<QByteArray> bytes = readBoundedRegularFile(path, NativePanicRecoveryService::kMaxFileBytes);
  if (!bytes) return core::Result<QByteArray>::failure(core::AppException::storage(QStringLiteral("not a panic file"), path));
  return core::Result<QByteArray>::success(std::move(*bytes));
}

// QDir::System also lists entries such as FIFOs and sockets; readPanicFile refuses those. The
// suffix test is case-sensitive, so "a.JSON" is passed over.
QStringList panicFiles(const QString& directory) {
  QStringList paths;
  for (const QFileInfo& entry : QDir(directory).entryInfoList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
    if (entry.filePath().endsWith(QLatin1String(".json"))) paths.append(entry.filePath());
  }
  paths.sort();
  return paths;
}

}  // namespace

std::optional<NativePanicRelease> parseNativePanicRelease(const std::optional<QString>& release) {
  if (!release) return std::nullopt;
  const qsizetype at = release->lastIndexOf(QLatin1Char('@'));
  if (at < 0) return std::nullopt;
  const QString version = release->mid(at + 1).trimmed();
  if (version.isEmpty()) return std::nullopt;
  const qsizetype plus = version.indexOf(QLatin1Char('+'));
  if (plus < 0) return NativePanicRelease{version, std::nullopt};
  const QString build = version.mid(plus + 1).trimmed();
  return NativePanicRelease{version.left(plus), build.isEmpty() ? std::nullopt : std::optional(build)};
}

core::Result<NativePanicReport> NativePanicReport::fromJson(const QByteArray& text) {
  // With exceptions off, broken text parses to a discarded value, which is no object and so fails
  // the same check as an array or a number.
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  if (!value.is_object()) {
    return core::Result<NativePanicReport>::failure(
        core::AppException::validation(QStringLiteral("The panic payload must be a JSON object")));
  }
  const QString message = value.contains("message") ? textOf(value.at("message")) : QString();
  if (message.isEmpty() || (value.contains("message") && value.at("message").is_null())) {
    return core::Result<NativePanicReport>::failure(core::AppException::validation(QStringLiteral("The panic payload has no message")));
  }
  NativePanicReport report;
  report.message = message;
  // Missing, null and empty all end in the placeholder, so a report never has an empty backtrace.
  const QString backtrace = value.contains("backtrace") && !value.at("backtrace").is_null() ? textOf(value.at("backtrace")) : QString();
  report.backtrace = backtrace.isEmpty() ? QString::fromLatin1(kNoBacktrace) : backtrace;
  // The whole payload goes in, so fields not read here still travel with the report. The replace
  // handler substitutes invalid UTF-8, where the default one would throw.
  const nlohmann::ordered_json metadata = {{"runtime", "c++"}, {"recovered_from_disk", true}, {"panic", value}};
  report.metadata = QString::fromStdString(metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const auto release = value.contains("release") && value.at("release").is_string()
                           ? std::optional(QString::fromStdString(value.at("release").get<std::string>()))
                           : std::nullopt;
  if (const std::optional<NativePanicRelease> parsed = parseNativePanicRelease(release)) {
    report.appVersion = parsed->version;
    report.build = parsed->build;
  }
  // Without a string here the field stays empty, and toSubmission falls back to the current time.
  if (value.contains("timestamp") && value.at("timestamp").is_string()) {
    report.timestamp = parseCrashTime(QString::fromStdString(value.at("timestamp").get<std::string>()));
  }
  return core::Result<NativePanicReport>::success(std::move(report));
}

CrashSubmission NativePanicReport::toSubmission() const {
  CrashSubmission submission = CrashSubmission::current(timestamp.value_or(crashTimeNow()), std::nullopt, message, metadata,
                                                        QStringLiteral("critical"), backtrace);
  submission.kind = QString::fromLatin1(kNativePanicKind);
  // The panic may come from another build than the one now running, so its own values win, each
  // only when the release text gave one.
  if (appVersion) submission.appVersion = appVersion;
  if (build) submission.build = build;
  return submission;
}

// Both parameters are taken by value because the coroutine's frame must own them across each
// co_await.
QCoro::Task<int> NativePanicRecoveryService::recoverPending(QString directory, Submit submit) {
  if (!QFileInfo(directory).isDir()) co_return 0;
  int recovered = 0;
  for (const QString& path : panicFiles(directory)) {
    const QString name = QFileInfo(path).fileName();
    // The try sits inside the loop, so an exception from submit costs only its own file.
    try {
      const core::Result<QByteArray> text = readPanicFile(path);
      if (text.isFailure()) {
        core::appLogger.warning(QStringLiteral("Native panic file not taken up: ") + name + QStringLiteral(": ") + text.toString());
        continue;
      }
      const core::Result<NativePanicReport> report = NativePanicReport::fromJson(text.dataOrThrow());
      if (report.isFailure()) {
        core::appLogger.warning(QStringLiteral("Native panic file not taken up: ") + name + QStringLiteral(": ") + report.toString());
        continue;
      }
      const bool accepted = co_await submit(report.dataOrThrow());
      if (!accepted) continue;
      // Deleting comes after acceptance: a stop in between leaves the file to be submitted again
      // rather than losing the panic.
      if (!QFile::remove(path)) {
        core::appLogger.warning(QStringLiteral("Native panic file not taken up: ") + name + QStringLiteral(": not deleted"));
        continue;
      }
      ++recovered;
    } catch (...) {
      core::appLogger.warning(QStringLiteral("Native panic file not taken up: ") + name, core::exceptionFromCurrent());
    }
  }
  co_return recovered;
}

// Nothing is parsed, so files recoverPending would refuse, such as oversized ones, go too. A
// failed delete is just not counted.
int NativePanicRecoveryService::discardPending(const QString& directory) {
  if (!QFileInfo(directory).isDir()) return 0;
  int discarded = 0;
  for (const QString& path : panicFiles(directory)) {
    if (QFile::remove(path)) ++discarded;
  }
  return discarded;
}

}  // namespace app::reporting
