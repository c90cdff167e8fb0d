// Starting stored rows: the dispatch to the engine a row's method names, and downloads the native
// download daemon owns; the native transfer itself runs in NativeDownloadRun.

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/native_download_run.h"

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>

#include <array>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

using repository_shared::kDaemonUnavailable;

const QString kNative = QStringLiteral("native");
const QString kNativePostOnce = QStringLiteral("native_post_once");

QString errorTextOf(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

}  // namespace

QString DownloadRepositoryImpl::uuidV4() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::array<quint8, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<quint8>(words[i / 4] >> ((i % 4) * 8));
  bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80);
  QString text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += QLatin1Char('-');
    text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return text;
}

// ---- public operations ----

int DownloadRepositoryImpl::runningNativeMonitorCount() const { return native_->runningMonitorCount(); }

QCoro::Task<> DownloadRepositoryImpl::stopNativeMonitors() { co_await native_->stopAll(); }

QCoro::Task<Result<void>> DownloadRepositoryImpl::startDownload(qint64 id, StartDownloadOptions options,
                                                                 core::ProcessRecoveryScope recovery) {
  auto body = [this, id, options = std::move(options), recovery = std::move(recovery)]() -> QCoro::Task<> {
    // The lease covers the start only; the transfer runs inside the native core afterwards. The
    // row's id lets a recovery admit it while an update is still required; without a recovery
    // scope the id changes nothing.
    core::ProcessAdmissionLeasePtr lease;
    if (workAdmissionGate_) {
      lease = workAdmissionGate_->tryAcquireWork(id, recovery);
      if (!lease) throw core::heldForUpdate();
    }
    std::exception_ptr failure;
    try {
      co_await startDownloadAdmitted(id, options);
    } catch (...) {
      failure = std::current_exception();
    }
    if (lease) lease->release();
    if (failure) std::rethrow_exception(failure);
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<bool>> DownloadRepositoryImpl::isDaemonOwned(qint64 id) {
  auto body = [this, id]() { return isDaemonOwnedRow(id); };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<QSet<qint64>>> DownloadRepositoryImpl::getDaemonOwnedDownloadIds() {
  co_return co_await localDataSource_->getDaemonOwnedDownloadIds();
}

QCoro::Task<> DownloadRepositoryImpl::releaseDaemonOwnershipForDelete(const DownloadEntity& row) {
  if (!co_await isDaemonOwnedRow(row.id)) co_return;
  if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
  (co_await daemonOwnership_->removeForLibraryDelete(row.id)).dataOrThrow();
}

// ---- the start ----

QCoro::Task<> DownloadRepositoryImpl::startDownloadAdmitted(qint64 id, StartDownloadOptions options) {
  const DownloadEntity row = co_await requireDownload(id);
  co_await guardStoredRowDispatch(row);
  const bool vaultBound = vaultAdmission_->looksLikeInboxPath(row.savePath);

  if (const auto link = (co_await localDataSource_->getDaemonOwnership(id)).dataOrThrow()) {
    co_await startDaemonOwnedDownload(row, *link, vaultBound);
    co_return;
  }

  const QString& method = row.downloadMethod;
  if (method == QLatin1String("gallerydl")) {
    co_await startGalleryDownload(row, options.galleryCookiesFile, options.galleryCookiesFromBrowser, options.proxyUrl,
                                  options.maxSpeedBytes);
    co_return;
  }
  if (method == QLatin1String("ytdlp") || method == QLatin1String("ytdlp_subtitle") ||
      method == QLatin1String("ytdlp_post_once")) {
    core::appLogger.warning(QStringLiteral("⚠️ Download %1 uses yt-dlp but startDownload() was called.").arg(id));
    throw AppException::download(QStringLiteral("yt-dlp downloads are handled by usecase, not repository"));
  }
  if (method != kNative && method != kNativePostOnce) {
    const QString text = QStringLiteral("Unsupported download method: %1").arg(method);
    core::appLogger.error(QStringLiteral("❌ ") + text);
    co_await failNativeRow(id, text);
    throw AppException::download(text);
  }
  // A stored browser request binds the row to this app's transfer (its context cannot travel to the daemon).
  const bool browserContext = directRequestVault_ && (co_await directRequestVault_->read(id, row.url)).has_value();
  if (method == kNative && !browserContext && canClaimDaemonDirectDownload(row, options)) {
    co_await claimDaemonJob(row, QStringLiteral("vrx-create-") + uuidV4());
    co_return;
  }
  co_await native_->start(row, options.maxSpeedBytes, options.proxyUrl, vaultBound);
}

bool DownloadRepositoryImpl::canClaimDaemonDirectDownload(const DownloadEntity& row,
                                                          const StartDownloadOptions& options) const {
  if (!daemonDirectEngineEnabled_ || !daemonOwnership_) return false;
  if (row.tempDirPath && !row.tempDirPath->isEmpty()) return false;
  if (vaultAdmission_->looksLikeInboxPath(row.savePath)) return false;
  if (row.downloadMethod != kNative) return false;
  if (row.browserIntentId || row.sectionStartMs || row.sectionEndMs) return false;
  if (options.maxSpeedBytes && *options.maxSpeedBytes >= 1) return false;
  if (options.proxyUrl && !options.proxyUrl->trimmed().isEmpty()) return false;
  const QUrl url(row.url, QUrl::StrictMode);
  if (!url.isValid() || url.authority().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (!url.userInfo().isEmpty() || url.hasFragment()) return false;
  return true;
}

QCoro::Task<bool> DownloadRepositoryImpl::claimDirectStart(qint64 id) {
  co_return (co_await localDataSource_->transitionDownloadStatusIfCurrent(startableStatuses(), id,
                                                                          DownloadStatus::downloading, std::nullopt))
      .dataOrThrow();
}

QCoro::Task<> DownloadRepositoryImpl::claimDaemonJob(const DownloadEntity& row, QString commandId) {
  const qint64 id = row.id;
  if (!co_await claimDirectStart(id)) {
    core::appLogger.info(QStringLiteral("[VRX] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }
  const QString target = QDir(row.savePath).filePath(row.filename);
  const NativeDownloadDaemonCreateOutcome created =
      (co_await daemonOwnership_->claimAndCreateDirectJob(commandId, id, row.browserIntentId, target, row.url))
          .dataOrThrow();
  const DownloadEntity again = co_await requireDownload(id);
  if (again.status == DownloadStatus::cancelled) {
    const auto cancelled = co_await daemonOwnership_->cancel(id);
    if (cancelled.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Cancel of download %1 failed: %2")
                                  .arg(id)
                                  .arg(errorTextOf(cancelled.exceptionOrNull())));
    }
    core::appLogger.info(QStringLiteral("[VRX] Cancel won while download %1 was starting.").arg(id));
    co_return;
  }
  if (again.priority != 0) {
    const quint32 priority = again.priority > 0 ? 90 : 10;
    const auto set = co_await daemonOwnership_->setPriority(id, priority);
    if (set.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Priority of download %1 not set: %2")
                                  .arg(id)
                                  .arg(errorTextOf(set.exceptionOrNull())));
    }
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 claimed by daemon (job: %2, revision: %3)")
                           .arg(id)
                           .arg(created.job.jobId)
                           .arg(created.job.revision));
}

QCoro::Task<> DownloadRepositoryImpl::startDaemonOwnedDownload(const DownloadEntity& row,
                                                               const database::DownloadEngineLink& link,
                                                               bool vaultBound) {
  if (vaultBound) throw AppException::download(QStringLiteral("Vault downloads cannot be started by the daemon."));
  if (!link.engineJobId) {
    if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
    // The same command id again, so the daemon can tell this create from a new one.
    co_await claimDaemonJob(row, link.commandId);
    co_return;
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 remains daemon-owned").arg(row.id));
}

QCoro::Task<> DownloadRepositoryImpl::failNativeRow(qint64 id, QString text) {
  QCoro::Task<Result<void>> failing = failDownload(id, std::move(text));
  const Result<void> failed = co_await std::move(failing);
  failed.dataOrThrow();
}

}  // namespace app::downloads
