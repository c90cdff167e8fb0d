#include "features/downloads/public/queue/cookie_lease_store.h"

#include "core/config/brand_config.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::downloads {

namespace {

// A real folder (not a link) of this user that nobody else can enter.
bool cookieLeaseFolderIsPrivate(const QString& folder) {
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

CookieLeaseStore::CookieLeaseStore(std::shared_ptr<DownloadCookieTextSource> source, std::optional<QString> folder)
    : source_(std::move(source)), folder_(std::move(folder)) {}

CookieLeaseStore::~CookieLeaseStore() {
  for (const QStringList& paths : std::as_const(leases_)) {
    for (const QString& path : paths) QFile::remove(path);
  }
  for (const QString& path : std::as_const(unheld_)) QFile::remove(path);
}

QString CookieLeaseStore::fileNamePrefix() {
  return core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_cookie_lease_");
}

std::optional<QString> CookieLeaseStore::resolveFolder() {
  if (folder_) return folder_;
  const core::Result<QString> root = core::privateTempRoot();
  if (root.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Cookies] Private folder unavailable; going on without a cookie file"),
                      root.exceptionOrNull());
    return std::nullopt;
  }
  const QString folder = QDir(root.dataOrThrow()).filePath(QStringLiteral("cookie_leases"));
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return folder;
}

std::optional<QString> CookieLeaseStore::writeLease(const QString& folder, const QByteArray& text) {
  if (!cookieLeaseFolderIsPrivate(folder)) {
    core::appLogger.warning(QStringLiteral("[Cookies] Lease folder is not private; going on without a cookie file"));
    return std::nullopt;
  }
  const QString path = QDir(folder).filePath(fileNamePrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                             QStringLiteral(".txt"));
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  qsizetype written = 0;
  while (ok && written < text.size()) {
    const ssize_t count = ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ok = false;
    else written += count;
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  // The umask can only narrow the mode; the owner and the mode are checked before the path goes out.
  struct stat info {};
  if (ok && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0600)) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(native.constData());
    return std::nullopt;
  }
  return path;
}

void CookieLeaseStore::removeStaleLeases(const QString& folder, const QDateTime& cutoff) {
  const QByteArray native = QFile::encodeName(folder);
  const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  const QByteArray prefix = QFile::encodeName(fileNamePrefix());
  const qint64 cutoffSeconds = cutoff.toSecsSinceEpoch();
  while (dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!name.startsWith(prefix)) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (!S_ISREG(info.st_mode)) continue;
    if (info.st_mtime >= cutoffSeconds) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) != 0) break;
  }
  ::closedir(dir);
}

QCoro::Task<core::Result<std::optional<QString>>> CookieLeaseStore::writeFreshLease(QString url) {
  using Lease = core::Result<std::optional<QString>>;
  if (!source_) co_return Lease::success(std::nullopt);
  const std::shared_ptr<DownloadCookieTextSource> source = source_;
  const Lease read = co_await source->netscapeForDownloadUrlOrThrow(url);
  if (read.isFailure()) {
    // Only a time-out is told apart; any other failure means no cookie file.
    if (WebViewCookieSnapshotTimeoutException::isTimeout(read.exceptionOrNull())) co_return read;
    co_return Lease::success(std::nullopt);
  }
  const std::optional<QString> text = read.dataOrThrow();
  if (!text || text->trimmed().isEmpty()) co_return Lease::success(std::nullopt);
  const std::optional<QString> folder = resolveFolder();
  if (!folder) co_return Lease::success(std::nullopt);
  removeStaleLeases(*folder, QDateTime::currentDateTime().addSecs(-86400));
  co_return Lease::success(writeLease(*folder, text->toUtf8()));
}

QCoro::Task<core::Result<std::optional<QString>>> CookieLeaseStore::freshLeaseFor(QString url, qint64 downloadId) {
  core::Result<std::optional<QString>> lease = co_await writeFreshLease(std::move(url));
  if (lease.isFailure()) co_return lease;
  const std::optional<QString> path = lease.dataOrThrow();
  if (!path) co_return lease;
  // A download is started again only after its previous run ended: its older leases can go.
  releaseFor(downloadId);
  leases_[downloadId].append(*path);
  co_return lease;
}

QCoro::Task<std::optional<QString>> CookieLeaseStore::leaseFor(QString url, qint64 downloadId) {
  const core::Result<std::optional<QString>> lease = co_await freshLeaseFor(std::move(url), downloadId);
  if (lease.isFailure()) {
    core::appLogger.info(QStringLiteral("[Cookies] Going on without a cookie file for download %1: ").arg(downloadId) +
                         lease.exceptionOrNull()->toString());
    co_return std::nullopt;
  }
  co_return lease.dataOrThrow();
}

void CookieLeaseStore::releaseFor(qint64 downloadId) {
  const QStringList paths = leases_.take(downloadId);
  for (const QString& path : paths) QFile::remove(path);
}

QCoro::Task<std::optional<QString>> CookieLeaseStore::leaseUnheld(QString url) {
  const core::Result<std::optional<QString>> lease = co_await writeFreshLease(std::move(url));
  if (lease.isFailure()) {
    core::appLogger.info(QStringLiteral("[Cookies] Going on without a cookie file: ") + lease.exceptionOrNull()->toString());
    co_return std::nullopt;
  }
  const std::optional<QString> path = lease.dataOrThrow();
  if (path) unheld_.append(*path);
  co_return path;
}

void CookieLeaseStore::holdFor(const QString& path, qint64 downloadId) {
  // Only a lease of this store moves; any other path is left alone.
  if (unheld_.removeAll(path) == 0) return;
  leases_[downloadId].append(path);
}

void CookieLeaseStore::release(const QString& path) {
  if (unheld_.removeAll(path) > 0) QFile::remove(path);
}

}  // namespace app::downloads
