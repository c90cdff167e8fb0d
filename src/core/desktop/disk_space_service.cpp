/*
 * Measures free room per volume and keeps a running sum of the bytes that jobs have claimed on
 * each. A path is walked up to its nearest existing ancestor and queried there on the probe pool,
 * while the calling coroutine waits with a limit. The ledger groups a request by volume, compares
 * it plus earlier claims with the free bytes, and records it only when no volume falls short. A
 * ledger must be owned by a shared_ptr: reservations point back to it weakly and a running claim
 * holds it.
 */
#include "core/desktop/disk_space_service.h"

#include "core/database/async_gate.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QRegularExpression>
#include <QtCore/QThreadPool>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>

namespace app::desktop {

using core::appLogger;
using core::AppException;
using core::ExceptionPtr;
using core::FileSystemException;
using core::OsError;
using core::Result;
using core::waitForSignal;

namespace {

constexpr int kDiskSpaceNoSpaceErrno = 28;

class SystemDiskSpaceProbe final : public DiskSpaceProbe {
 public:
  // Paths on one mounted file system share st_dev and so give the same string, which is what lets
  // the ledger add their bytes together.
  std::optional<QString> volumeIdentity(const QString& existingPath) override {
    struct stat info {};
    if (::stat(QFile::encodeName(existingPath).constData(), &info) != 0) return std::nullopt;
    return QStringLiteral("device:") + QString::number(static_cast<quint64>(info.st_dev));
  }
  std::optional<qint64> freeBytes(const QString& existingPath) override {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(existingPath).constData(), &info) != 0) return std::nullopt;
    // f_bavail counts fragments of f_frsize bytes, so 1000 of them at 4096 give 4096000 bytes.
    // Widening before the multiplication keeps a 32-bit unsigned long from wrapping, and the cap
    // below keeps the signed result from turning negative.
    const unsigned long long available = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return static_cast<qint64>(qMin<unsigned long long>(available, LLONG_MAX));
  }
};

// A pool of its own: a probe stuck on a dead network mount holds one of these threads, never the
// UI thread nor the shared pool that other work needs. Never destroyed, so that the end of the
// process does not wait for a stuck probe.
QThreadPool& diskSpaceProbePool() {
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(4);
    return created;
  }();
  return *pool;
}

// Runs `work` on the probe pool; nothing when it does not answer within `limit`.
template <typename T, typename Work>
QCoro::Task<std::optional<T>> diskSpaceOffThread(const char* operation, Work work, std::chrono::milliseconds limit) {
  // The work must own what it uses, since after a timeout it goes on running with the caller gone.
  QFuture<std::optional<T>> future = QtConcurrent::run(&diskSpaceProbePool(), std::move(work));
  auto* watcher = new QFutureWatcher<std::optional<T>>;
  watcher->setFuture(future);
  if (!future.isFinished()) co_await waitForSignal(watcher, &QFutureWatcherBase::finished, limit);
  // The future is asked again instead of the wait's outcome, so an answer that lands just as the
  // limit passes still counts.
  if (future.isFinished()) {
    watcher->deleteLater();
    co_return future.result();
  }
  // The watcher outlives the wait that gave up; it goes when the probe finally returns.
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
  appLogger.warning(QStringLiteral("DiskSpaceService.") + QLatin1String(operation) +
                    QStringLiteral(" failed: the volume did not answer in time"));
  co_return std::nullopt;
}

QString diskSpaceAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

// ---- DiskSpaceShortfall ----

QString DiskSpaceShortfall::message() const {
  // parse matches this wording, so the two must change together. With required 500, available 200
  // and a temporary path the text ends in (required=500, available=200, scope=temporary).
  QString text = QStringLiteral("Not enough disk space for media processing (required=") + QString::number(required) +
                 QStringLiteral(", available=") + QString::number(available) + QStringLiteral(", scope=") +
                 (temporary ? QStringLiteral("temporary") : QStringLiteral("download"));
  if (otherVolumeFreeBytes) text += QStringLiteral(", save_volume_free=") + QString::number(*otherVolumeFreeBytes);
  return text + QLatin1Char(')');
}

FileSystemException DiskSpaceShortfall::toException() const {
  return FileSystemException(message(), path, OsError{QStringLiteral("No space left on device"), kDiskSpaceNoSpaceErrno});
}

QString DiskSpaceShortfall::toString() const { return toException().toString(); }

std::optional<DiskSpaceShortfall::Details> DiskSpaceShortfall::parse(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // The path part comes from the exception's text form, so message() alone does not match. The
  // free bytes of the other volume are accepted but not captured, hence absent from Details.
  static const QRegularExpression pattern(QStringLiteral(
      R"(Not enough disk space for media processing \(required=(\d+), available=(\d+), scope=(temporary|download)(?:, save_volume_free=\d+)?\), path = '([^']*)')"));
  const QRegularExpressionMatch match = pattern.match(*text);
  if (!match.hasMatch()) return std::nullopt;
  bool requiredOk = false;
  bool availableOk = false;
  Details details;
  details.required = match.captured(1).toLongLong(&requiredOk);
  details.available = match.captured(2).toLongLong(&availableOk);
  // Digits beyond 64 bits are no figure this system wrote.
  if (!requiredOk || !availableOk) return std::nullopt;
  details.temporary = match.captured(3) == QLatin1String("temporary");
  details.path = match.captured(4);
  return details;
}

// ---- probes ----

std::shared_ptr<DiskSpaceProbe> DiskSpaceProbe::system() {
  static const std::shared_ptr<DiskSpaceProbe> probe = std::make_shared<SystemDiskSpaceProbe>();
  return probe;
}

std::optional<QString> DiskSpaceService::existingProbePath(const QString& path) {
  if (path.trimmed().isEmpty()) return std::nullopt;
  QString current = diskSpaceAbsolute(path);
  // Each failed stat, whatever its cause, moves one level up: with only /data present,
  // /data/new/clip tries three paths and returns /data. The root is its own parent, which ends the
  // loop when even that cannot be stat'ed.
  while (true) {
    struct stat info {};
    if (::stat(QFile::encodeName(current).constData(), &info) == 0) return current;
    const QString parent = QFileInfo(current).path();
    if (parent == current) return std::nullopt;
    current = parent;
  }
}

// ---- ledger ----

struct DiskSpaceReservationLedger::Turns {
  database::detail::FifoGate gate;
};

DiskSpaceReservation::DiskSpaceReservation(std::weak_ptr<DiskSpaceReservationLedger> ledger,
                                           std::vector<std::pair<QString, qint64>> bytesByVolume)
    : ledger_(std::move(ledger)), bytesByVolume_(std::move(bytesByVolume)) {}

// Only this call gives the bytes back; destroying the reservation leaves them claimed. When the
// ledger is already gone there is nothing to subtract from.
void DiskSpaceReservation::release() {
  if (released_) return;
  released_ = true;
  if (const auto ledger = ledger_.lock()) ledger->subtract(bytesByVolume_);
}

DiskSpaceReservationLedger::DiskSpaceReservationLedger(std::shared_ptr<DiskSpaceProbe> probe,
                                                       std::chrono::milliseconds probeLimit)
    : probe_(std::move(probe)), probeLimit_(probeLimit), turns_(std::make_unique<Turns>()) {}

DiskSpaceReservationLedger::~DiskSpaceReservationLedger() = default;

qint64 DiskSpaceReservationLedger::reservedOn(const QString& volume) const {
  for (const auto& [name, bytes] : reserved_) {
    if (name == volume) return bytes;
  }
  return 0;
}

void DiskSpaceReservationLedger::subtract(const std::vector<std::pair<QString, qint64>>& bytesByVolume) {
  for (const auto& [volume, bytes] : bytesByVolume) {
    // A volume has at most one entry, so the walk stops at the first match; the break also keeps
    // the iterator from being used after erase. A claim of 500 less 500 removes the entry.
    for (auto entry = reserved_.begin(); entry != reserved_.end(); ++entry) {
      if (entry->first != volume) continue;
      entry->second -= bytes;
      if (entry->second <= 0) reserved_.erase(entry);
      break;
    }
  }
}

QCoro::Task<std::optional<qint64>> DiskSpaceReservationLedger::freeBytesAt(QString path) {
  // A copy for the worker thread: a probe that outlasts the limit may still be running after the
  // ledger is destroyed.
  const std::shared_ptr<DiskSpaceProbe> probe = probe_;
  // The walk to an existing ancestor touches the file system too, so it runs off the UI thread.
  const std::optional<qint64> free = co_await diskSpaceOffThread<qint64>(
      "freeBytesAt",
      [probe, path]() -> std::optional<qint64> {
        const std::optional<QString> existing = DiskSpaceService::existingProbePath(path);
        if (!existing) return std::nullopt;
        return probe->freeBytes(*existing);
      },
      probeLimit_);
  co_return free;
}

QCoro::Task<std::optional<QString>> DiskSpaceReservationLedger::volumeIdentityAt(QString path) {
  const std::shared_ptr<DiskSpaceProbe> probe = probe_;
  const std::optional<QString> volume = co_await diskSpaceOffThread<QString>(
      "volumeIdentityAt",
      [probe, path]() -> std::optional<QString> {
        const std::optional<QString> existing = DiskSpaceService::existingProbePath(path);
        if (!existing) return std::nullopt;
        return probe->volumeIdentity(*existing);
      },
      probeLimit_);
  co_return volume;
}

QCoro::Task<Result<std::shared_ptr<DiskSpaceReservation>>> DiskSpaceReservationLedger::reserve(
    std::vector<std::pair<QString, qint64>> requestedBytesByPath, std::optional<qint64> headroomBytes,
    QSet<QString> temporaryPaths) {
  using R = Result<std::shared_ptr<DiskSpaceReservation>>;
  Outcome outcome = co_await reserveDetailed(std::move(requestedBytesByPath), headroomBytes, std::move(temporaryPaths));
  if (outcome.reservation) co_return R::success(std::move(outcome.reservation));
  co_return R::failure(outcome.error);
}

QCoro::Task<DiskSpaceReservationLedger::Outcome> DiskSpaceReservationLedger::reserveDetailed(
    std::vector<std::pair<QString, qint64>> requestedBytesByPath, std::optional<qint64> headroomBytes,
    QSet<QString> temporaryPaths) {
  const qint64 headroom = headroomBytes.value_or(0);
  bool valid = headroom >= 0;
  for (const auto& [path, bytes] : requestedBytesByPath) valid = valid && !path.isEmpty() && bytes >= 0;
  if (!valid) co_return Outcome{{}, std::nullopt, AppException::validation(QStringLiteral("Invalid disk reservation")).clone()};

  // Keeps this ledger alive while the call waits for its turn and its probes.
  const std::shared_ptr<DiskSpaceReservationLedger> self = shared_from_this();
  // The probes below suspend, so without the gate a second call could pass its test against sums
  // that lack this one's claim.
  co_await turns_->gate.acquire();
  // Gives the turn back on every way out. Declared after self, it is destroyed first, while the
  // ledger still owns the gate.
  struct TurnRelease {
    database::detail::FifoGate& gate;
    ~TurnRelease() { gate.release(); }
  } turnRelease{turns_->gate};

  struct VolumeClaim {
    QString volume;
    qint64 requested = 0;
    QString representative;
    std::optional<qint64> free;
  };
  std::vector<VolumeClaim> claims;
  for (const auto& [path, bytes] : requestedBytesByPath) {
    const std::optional<QString> volume = co_await volumeIdentityAt(path);
    // A volume without an identity is left out: its bytes are neither tested nor recorded.
    if (!volume) continue;
    const auto found =
        std::find_if(claims.begin(), claims.end(), [&](const VolumeClaim& c) { return c.volume == *volume; });
    // Taken before push_back, which can invalidate found. For a new volume it equals the old size,
    // the very slot push_back fills: with two claims present, the third gets index 2.
    const std::size_t index = static_cast<std::size_t>(found - claims.begin());
    if (found == claims.end()) {
      claims.push_back(VolumeClaim{*volume, 0, path, std::nullopt});
    } else if (!temporaryPaths.contains(found->representative) && temporaryPaths.contains(path)) {
      // A temporary path takes over as the one named in the error, so a volume holding both kinds
      // is reported with scope temporary.
      found->representative = path;
    }
    claims[index].requested += bytes;
    const std::optional<qint64> free = co_await freeBytesAt(path);
    // Paths of one volume are probed separately and the lowest known reading wins: 900 then 850
    // gives 850, and an unknown one changes nothing.
    if (free) claims[index].free = claims[index].free ? std::min(*claims[index].free, *free) : *free;
  }

  for (const VolumeClaim& claim : claims) {
    // Headroom is added once per volume, not per path. With headroom 100, a request of 500 and 300
    // already reserved, 900 bytes are needed: 900 free passes, 899 fails.
    const qint64 need = headroom + claim.requested + reservedOn(claim.volume);
    if (claim.free && *claim.free < need) {
      DiskSpaceShortfall shortfall;
      shortfall.available = *claim.free;
      shortfall.path = claim.representative;
      shortfall.required = need;
      shortfall.temporary = temporaryPaths.contains(claim.representative);
      ExceptionPtr error = shortfall.toException().clone();
      co_return Outcome{{}, std::move(shortfall), std::move(error)};
    }
  }

  // Nothing suspends between the test above and these writes, so the claims go in together. A zero
  // request stays in the reservation but makes no ledger entry, and subtracting it later changes
  // nothing.
  std::vector<std::pair<QString, qint64>> added;
  for (const VolumeClaim& claim : claims) {
    added.emplace_back(claim.volume, claim.requested);
    if (claim.requested == 0) continue;
    auto entry = std::find_if(reserved_.begin(), reserved_.end(), [&](const auto& e) { return e.first == claim.volume; });
    if (entry == reserved_.end()) {
      reserved_.emplace_back(claim.volume, claim.requested);
    } else {
      entry->second += claim.requested;
    }
  }
  co_return Outcome{std::make_shared<DiskSpaceReservation>(weak_from_this(), std::move(added)), std::nullopt, nullptr};
}

// ---- service ----

DiskSpaceReservationLedger& DiskSpaceService::outputReservations() {
  // Lives for the whole process, as its reservations do.
  static const std::shared_ptr<DiskSpaceReservationLedger> ledger = std::make_shared<DiskSpaceReservationLedger>();
  return *ledger;
}

QCoro::Task<std::optional<qint64>> DiskSpaceService::freeBytesAt(QString path) {
  const std::optional<qint64> free = co_await outputReservations().freeBytesAt(std::move(path));
  co_return free;
}

// Exactly enough counts as enough. The answer holds no space and ignores the claims in the ledger;
// a job about to write needs reserve for that.
QCoro::Task<std::optional<bool>> DiskSpaceService::hasEnoughSpace(QString path, qint64 bytes) {
  const std::optional<qint64> free = co_await freeBytesAt(std::move(path));
  if (!free) co_return std::nullopt;
  co_return *free >= bytes;
}

QCoro::Task<std::optional<QString>> DiskSpaceService::volumeIdentityAt(QString path) {
  const std::optional<QString> volume = co_await outputReservations().volumeIdentityAt(std::move(path));
  co_return volume;
}

}  // namespace app::desktop
