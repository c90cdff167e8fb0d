// Starting stored rows and the downloads the native download daemon owns; see the header.

#include "features/downloads/data/download_direct_starts.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_rules.h"

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>

#include <array>
#include <exception>

namespace app::downloads {

using core::AppException;

namespace {

using repository_shared::kDaemonUnavailable;


}  // namespace

DownloadDirectStarts::DownloadDirectStarts(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadDirectStarts::~DownloadDirectStarts() = default;

QString DownloadDirectStarts::uuidV4() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::array<quint8, 16> bytes{};
  // Each 32-bit word supplies four bytes, lowest first: byte 6 is words[1] shifted right by 16.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<quint8>(words[i / 4] >> ((i % 4) * 8));
  // The high half of byte 6 holds the version, so 0xAB becomes 0x4B. The next line sets the top
  // two bits of byte 8 to the variant, so 0xFF becomes 0xBF.
  bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80);
  QString text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += QLatin1Char('-');
    // Padded to two digits, so 5 is written as "05" and the text is always 36 characters long,
    // hyphens included.
    text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return text;
}

// ---- the start ----

QCoro::Task<> DownloadDirectStarts::start(qint64 id, StartOptions options, core::ProcessRecoveryScope recovery) {
  // The lease covers the start only; the transfer runs inside the native core afterwards (a
  // one-shot POST's transfer, which cannot be paused, keeps it until it ends). The row's id lets a
  // recovery admit it while an update is still required; without a recovery scope the id changes
  // nothing.
  core::ProcessAdmissionLeasePtr lease;
  if (deps_.workAdmissionGate) {
    lease = deps_.workAdmissionGate->tryAcquireWork(id, recovery);
    // Thrown before the row is read or changed, so a refused start leaves it as it was.
    if (!lease) throw core::heldForUpdate();
  }
  std::exception_ptr failure;
  try {
    // The lease is passed as a copy that ends with the awaited task. A use count above 1
    // afterwards therefore means that a transfer kept it; after a failure it is released whatever
    // the count.
    co_await startAdmitted(id, std::move(options), lease);
  } catch (...) {
    failure = std::current_exception();
  }
  // Given back here unless a running transfer kept it.
  if (lease && (failure || lease.use_count() == 1)) lease->release();
  lease.reset();
  if (failure) std::rethrow_exception(failure);
}

// Picks the one path a row takes. Daemon ownership is looked up before the engine, so a row that
// already has a link is not also handed to this app's transfer.
QCoro::Task<> DownloadDirectStarts::startAdmitted(qint64 id, StartOptions options, core::ProcessAdmissionLeasePtr lease) {
  const DownloadEntity row = co_await deps_.requireDownload(id);
  (co_await deps_.vaultAdmission->validateBound(row.id, row.savePath)).dataOrThrow();
  const bool vaultBound = deps_.vaultAdmission->looksLikeInboxPath(row.savePath);

  if (const auto link = (co_await deps_.localDataSource->links().getDaemonOwnership(id)).dataOrThrow()) {
    co_await startDaemonOwnedDownload(row, *link, vaultBound);
    co_return;
  }

  const DownloadEngine engine = row.engine;
  if (engine == DownloadEngine::galleryDl) {
    co_await deps_.startGallery(row, options);
    co_return;
  }
  if (engine == DownloadEngine::ytdlp || engine == DownloadEngine::ytdlpSubtitle ||
      engine == DownloadEngine::ytdlpPostOnce) {
    core::appLogger.warning(QStringLiteral("⚠️ Download %1 uses yt-dlp but startDownload() was called.").arg(id));
    // The row is not marked as failed here, unlike for an unsupported method below; only the
    // caller learns of the wrong route.
    throw AppException::download(QStringLiteral("yt-dlp downloads are handled by usecase, not repository"));
  }
  if (engine != DownloadEngine::native && engine != DownloadEngine::nativePostOnce) {
    // The text names the tag as the row keeps it: a tag of another build reads as no engine here.
    const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
    const QString text =
        QStringLiteral("Unsupported download method: %1").arg(stored ? stored->downloadMethod : storedTag(engine));
    core::appLogger.error(QStringLiteral("❌ ") + text);
    // The failure is stored before the throw, so the row shows the same text that the caller
    // receives.
    co_await deps_.failRow(id, text);
    throw AppException::download(text);
  }
  // A stored browser request binds the row to this app's transfer (its context cannot travel to the daemon).
  const bool browserContext = deps_.directRequestVault && (co_await deps_.directRequestVault->read(id, row.url)).has_value();
  // One-shot POST rows and rows with a stored browser request skip the daemon even when it is
  // enabled.
  if (engine == DownloadEngine::native && !browserContext && canClaimDaemonDirectDownload(row, options)) {
    co_await claimDaemonJob(row, QStringLiteral("vrx-create-") + uuidV4());
    co_return;
  }
  // Only a one-shot POST receives the lease. An ordinary transfer gets a null one, so start()
  // gives the lease back as soon as this returns.
  co_await deps_.startNative(row, options.maxSpeedBytes, options.proxyUrl, vaultBound,
                             engine == DownloadEngine::nativePostOnce ? std::move(lease) : core::ProcessAdmissionLeasePtr{});
}

// Each test names something that keeps the download in this app; the daemon gets it only when none
// applies. claimDaemonJob uses daemonOwnership unchecked and relies on the first test.
bool DownloadDirectStarts::canClaimDaemonDirectDownload(const DownloadEntity& row,
                                                          const StartOptions& options) const {
  if (!deps_.daemonDirectEngineEnabled || !deps_.daemonOwnership) return false;
  if (row.tempDirPath && !row.tempDirPath->isEmpty()) return false;
  if (deps_.vaultAdmission->looksLikeInboxPath(row.savePath)) return false;
  if (row.engine != DownloadEngine::native) return false;
  if (row.browserIntentId || row.sectionStartMs || row.sectionEndMs) return false;
  // A limit of 0 or less counts as no limit, and below a proxy text of blanks counts as no proxy.
  if (options.maxSpeedBytes && *options.maxSpeedBytes >= 1) return false;
  if (options.proxyUrl && !options.proxyUrl->trimmed().isEmpty()) return false;
  const QUrl url(row.url, QUrl::StrictMode);
  if (!url.isValid() || url.authority().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (!url.userInfo().isEmpty() || url.hasFragment()) return false;
  return true;
}

// The status is checked and changed in one data source call, so of two starts racing for a row
// only the one that moved it gets true.
QCoro::Task<bool> DownloadDirectStarts::claimDirectStart(qint64 id) {
  co_return (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(download_rules::startableStatuses(), id,
                                                                          DownloadStatus::downloading, std::nullopt))
      .dataOrThrow();
}

// The row is claimed before the daemon is asked, so a start that lost the race creates no job. A
// failed create is thrown after the row has moved to downloading.
QCoro::Task<> DownloadDirectStarts::claimDaemonJob(const DownloadEntity& row, QString commandId) {
  const qint64 id = row.id;
  if (!co_await claimDirectStart(id)) {
    core::appLogger.info(QStringLiteral("[VRX] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }
  const QString target = QDir(row.savePath).filePath(row.filename);
  const engines::NativeDownloadDaemonCreateOutcome created =
      (co_await deps_.daemonOwnership->claimAndCreateDirectJob(commandId, id, row.browserIntentId, target, row.url))
          .dataOrThrow();
  // Read again because the user may have cancelled or changed the priority while the create was
  // awaited; `row` still holds the earlier state.
  const DownloadEntity again = co_await deps_.requireDownload(id);
  if (again.status == DownloadStatus::cancelled) {
    const auto cancelled = co_await deps_.daemonOwnership->cancel(id);
    // A failed cancel is only logged, and the start still ends without an error.
    if (cancelled.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Cancel of download %1 failed: %2")
                                  .arg(id)
                                  .arg(repository_shared::engineErrorText(cancelled.exceptionOrNull())));
    }
    core::appLogger.info(QStringLiteral("[VRX] Cancel won while download %1 was starting.").arg(id));
    co_return;
  }
  if (again.priority != 0) {
    // Only the sign counts: 5 becomes 90 and -1 becomes 10. At 0 nothing is sent.
    const quint32 priority = again.priority > 0 ? 90 : 10;
    const auto set = co_await deps_.daemonOwnership->setPriority(id, priority);
    if (set.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Priority of download %1 not set: %2")
                                  .arg(id)
                                  .arg(repository_shared::engineErrorText(set.exceptionOrNull())));
    }
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 claimed by daemon (job: %2, revision: %3)")
                           .arg(id)
                           .arg(created.job.jobId)
                           .arg(created.job.revision));
}

QCoro::Task<> DownloadDirectStarts::startDaemonOwnedDownload(const DownloadEntity& row,
                                                               const database::DownloadEngineLink& link,
                                                               bool vaultBound) {
  if (vaultBound) throw AppException::download(QStringLiteral("Vault downloads cannot be started by the daemon."));
  // No job id means that the create is still pending and has to be sent again. With one, there is
  // nothing to start and the call just logs.
  if (!link.engineJobId) {
    if (!deps_.daemonOwnership) throw AppException::download(kDaemonUnavailable);
    // The same command id again, so the daemon can tell this create from a new one.
    co_await claimDaemonJob(row, link.commandId);
    co_return;
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 remains daemon-owned").arg(row.id));
}

}  // namespace app::downloads
