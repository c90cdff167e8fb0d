#include "features/engines/native/native_download_progress.h"
#include "core/utils/outside_json.h"

#include <nlohmann/json.hpp>

namespace app::engines {
namespace {

constexpr QLatin1String kFailedOpen{"failed("};

std::optional<QString> nonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

NativeDownloadProgress NativeDownloadProgress::fromRawStatus(qint64 downloadedBytes, const QString& rawStatus,
                                                             qint64 totalBytes) {
  return {downloadedBytes, totalBytes, normalizeStatus(rawStatus), failedMessageFromRawStatus(rawStatus)};
}

QString NativeDownloadProgress::normalizeStatus(const QString& rawStatus) {
  const QString lower = rawStatus.toLower();
  if (lower.startsWith(kFailedOpen)) return QStringLiteral("failed");
  return lower;
}

std::optional<QString> NativeDownloadProgress::failedMessageFromRawStatus(const QString& rawStatus) {
  const QString trimmed = rawStatus.trimmed();
  if (!trimmed.toLower().startsWith(kFailedOpen) || !trimmed.endsWith(QLatin1Char(')'))) return std::nullopt;
  const qsizetype open = trimmed.indexOf(QLatin1Char('('));
  const QString inner = trimmed.mid(open + 1, trimmed.size() - open - 2).trimmed();
  if (inner.isEmpty()) return std::nullopt;
  if (!inner.startsWith(QLatin1Char('"')) || !inner.endsWith(QLatin1Char('"'))) return inner;
  // The engine sends its reason as a JSON text.
  const QByteArray utf8 = inner.toUtf8();
  const nlohmann::json decoded = core::readOutsideJson(core::outsideJsonText(utf8));
  if (decoded.is_string()) {
    const QString text = QString::fromStdString(decoded.get<std::string>());
    if (!text.trimmed().isEmpty()) return text;
  }
  return nonEmpty(inner.mid(1, inner.size() - 2).trimmed());
}

bool NativeDownloadProgress::isTerminal() const {
  return status == QLatin1String("completed") || status == QLatin1String("failed") ||
         status == QLatin1String("cancelled");
}

QString NativeDownloadProgress::toString() const {
  return QStringLiteral("NativeDownloadProgress(downloadedBytes: %1, totalBytes: %2, status: %3, error: %4)")
      .arg(downloadedBytes)
      .arg(totalBytes)
      .arg(status, error.value_or(QStringLiteral("null")));
}

QString NativeDownloadDaemonJob::toString() const {
  return QStringLiteral("NativeDownloadDaemonJob(jobId: %1, commandId: %2, state: %3, revision: %4, downloaded: %5, "
                        "total: %6, errorCode: %7)")
      .arg(jobId, commandId, state)
      .arg(revision)
      .arg(downloadedBytes)
      .arg(totalBytes)
      .arg(errorCode.value_or(QStringLiteral("null")));
}

NativeDownloadDaemonProjection NativeDownloadDaemonProjection::disconnected(QMap<QString, NativeDownloadDaemonJob> jobs,
                                                                            qint64 lastSequence) {
  return {false, std::move(jobs), lastSequence};
}

QString NativeDownloadDaemonCommandOutcome::toString() const {
  return QStringLiteral("NativeDownloadDaemonCommandOutcome(revision: %1)").arg(revision);
}

QString NativeDownloadDaemonCreateOutcome::toString() const {
  return QStringLiteral("NativeDownloadDaemonCreateOutcome(job: %1)").arg(job.toString());
}

}  // namespace app::engines
