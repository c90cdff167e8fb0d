#pragma once

// Free space per volume and the process-wide ledger of space that downloads and post-processing
// have claimed before writing, so that two jobs that each fit alone cannot together fill a disk.
// Probing never blocks the UI thread: the system calls run on a small pool of their own and an
// answer that takes longer than 3 s (a hung network mount) counts as unknown.

#include "core/errors/result.h"
#include "core/files/file_system_exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::desktop {

// A volume without room. Its text form (toString) is what callers store as a failure detail, and
// parse reads the figures back out of such a stored text.
struct DiskSpaceShortfall {
  qint64 required = 0;
  qint64 available = 0;
  bool temporary = false;
  QString path;
  std::optional<qint64> otherVolumeFreeBytes;

  // "Not enough disk space for media processing (required=…, available=…, scope=…[, save_volume_free=…])"
  QString message() const;
  // The file-system error with errno 28 (no space left on device).
  core::FileSystemException toException() const;
  // "FileSystemException: <message>, path = '<path>' (OS Error: No space left on device, errno = 28)"
  QString toString() const;

  struct Details {
    qint64 required = 0;
    qint64 available = 0;
    bool temporary = false;
    QString path;
    bool operator==(const Details&) const = default;
  };
  // The figures of a shortfall text found anywhere in `text`; nothing when there is none.
  static std::optional<Details> parse(const std::optional<QString>& text);
};

// The system calls behind the answers; synchronous, run off the UI thread. Tests give their own.
class DiskSpaceProbe {
 public:
  virtual ~DiskSpaceProbe() = default;
  // "device:<st_dev>" of an existing path; nothing when it cannot be stat'ed.
  virtual std::optional<QString> volumeIdentity(const QString& existingPath) = 0;
  // Bytes available to this user on the volume of an existing path.
  virtual std::optional<qint64> freeBytes(const QString& existingPath) = 0;
  // statvfs(3) and stat(2).
  static std::shared_ptr<DiskSpaceProbe> system();
};

class DiskSpaceReservationLedger;

// Space one job holds on each volume until it releases it (or the process ends).
class DiskSpaceReservation final {
 public:
  DiskSpaceReservation(std::weak_ptr<DiskSpaceReservationLedger> ledger,
                       std::vector<std::pair<QString, qint64>> bytesByVolume);
  Q_DISABLE_COPY_MOVE(DiskSpaceReservation)

  // Synchronous; a second call does nothing.
  void release();
  bool released() const { return released_; }

 private:
  std::weak_ptr<DiskSpaceReservationLedger> ledger_;
  std::vector<std::pair<QString, qint64>> bytesByVolume_;
  bool released_ = false;
};

class DiskSpaceReservationLedger final : public std::enable_shared_from_this<DiskSpaceReservationLedger> {
 public:
  explicit DiskSpaceReservationLedger(std::shared_ptr<DiskSpaceProbe> probe = DiskSpaceProbe::system(),
                                      std::chrono::milliseconds probeLimit = std::chrono::seconds(3));
  ~DiskSpaceReservationLedger();
  Q_DISABLE_COPY_MOVE(DiskSpaceReservationLedger)

  // Claims the bytes of each path on its volume, all or nothing. Calls run one after another. A
  // volume whose free space cannot be told is claimed without a test. Fails with the shortfall's
  // FileSystemException, or with "Invalid disk reservation" for a negative count, an empty path
  // or a negative headroom; the ledger is unchanged then.
  QCoro::Task<core::Result<std::shared_ptr<DiskSpaceReservation>>> reserve(
      std::vector<std::pair<QString, qint64>> requestedBytesByPath, std::optional<qint64> headroomBytes = std::nullopt,
      QSet<QString> temporaryPaths = {});
  // The same with the shortfall's figures when that was the failure.
  struct Outcome {
    std::shared_ptr<DiskSpaceReservation> reservation;
    std::optional<DiskSpaceShortfall> shortfall;
    core::ExceptionPtr error;
  };
  QCoro::Task<Outcome> reserveDetailed(std::vector<std::pair<QString, qint64>> requestedBytesByPath,
                                       std::optional<qint64> headroomBytes = std::nullopt,
                                       QSet<QString> temporaryPaths = {});

  // Bytes currently claimed on a volume (0 when none).
  qint64 reservedOn(const QString& volume) const;

  // The probes with the ledger's limit; the same answers as DiskSpaceService's.
  QCoro::Task<std::optional<qint64>> freeBytesAt(QString path);
  QCoro::Task<std::optional<QString>> volumeIdentityAt(QString path);

 private:
  friend class DiskSpaceReservation;
  void subtract(const std::vector<std::pair<QString, qint64>>& bytesByVolume);

  struct Turns;
  std::shared_ptr<DiskSpaceProbe> probe_;
  std::chrono::milliseconds probeLimit_;
  std::vector<std::pair<QString, qint64>> reserved_;
  std::unique_ptr<Turns> turns_;
};

class DiskSpaceService final {
 public:
  DiskSpaceService() = delete;

  static QCoro::Task<std::optional<qint64>> freeBytesAt(QString path);
  // Nothing when the free space is unknown.
  static QCoro::Task<std::optional<bool>> hasEnoughSpace(QString path, qint64 bytes);
  // The volume of the nearest existing ancestor of `path`.
  static QCoro::Task<std::optional<QString>> volumeIdentityAt(QString path);
  // The nearest existing entry among `path` and its ancestors (links followed); nothing for a
  // blank path. Relative paths are taken from the working folder.
  static std::optional<QString> existingProbePath(const QString& path);

  // The process-wide ledger, created on first use.
  static DiskSpaceReservationLedger& outputReservations();
};

}  // namespace app::desktop
