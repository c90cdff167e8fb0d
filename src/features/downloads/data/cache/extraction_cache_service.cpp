/*
 * Keeps analysed links as JSON files and runs the blocking POSIX file work on Qt's thread pool.
 * The public methods take the time, where they need it, and copies of the settings on the calling
 * thread, hand them to a worker and await its result. The helpers in the unnamed namespace do the
 * work and report trouble by throwing; storing and reading turn that into a log line, the
 * maintenance calls into a failed result. There is no index and no lock: the folder is the only
 * shared state, and concurrent calls meet through rename and unlink. The modification time is the
 * sole bookkeeping, written by storing and reading, consulted by expiry and eviction.
 */
#include "features/downloads/data/cache/extraction_cache_service.h"

#include "core/config/brand_config.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::downloads {
namespace {

constexpr qint64 kMetadataCacheNsPerSecond = 1'000'000'000;

// A snapshot taken while listing; the file may have changed or gone by the time it is acted on.
struct MetadataCacheFile {
  QString path;
  QString name;
  qint64 size = 0;
  // Doubles as the time of last use, since both a store and a hit set it.
  qint64 modifiedNs = 0;
};

// A listing or deletion failure of the cache folder.
struct MetadataCacheError {
  QString message;
};

// The error number is a parameter, so a caller can pass one saved before its clean-up calls. All
// three values go into one arg() call, which fills the places in a single pass: a "%1" inside a
// path is not replaced again.
QString metadataCacheErrno(const QString& what, const QString& path, int error) {
  return QStringLiteral("%1 failed: %2 (%3)").arg(what, QString::fromLocal8Bit(std::strerror(error)), path);
}

// Seconds and nanoseconds are joined into one number so that ages are plain subtractions: 5 s and
// 250 ns give 5'000'000'250.
qint64 metadataCacheMtimeNs(const struct stat& info) {
  return qint64(info.st_mtim.tv_sec) * kMetadataCacheNsPerSecond + info.st_mtim.tv_nsec;
}

// The reverse split, for values of zero or more: 5'000'000'250 becomes 5 s and 250 ns.
timespec metadataCacheTimespec(qint64 ns) {
  timespec time{};
  time.tv_sec = time_t(ns / kMetadataCacheNsPerSecond);
  time.tv_nsec = long(ns % kMetadataCacheNsPerSecond);
  return time;
}

// Whether the folder exists as a real folder; a link in its place counts as an error, so that no
// operation reaches through it.
bool metadataCacheFolderExists(const QString& folder) {
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
    // An absent folder is an ordinary state, as it is only created by the first store; callers
    // treat it as an empty cache.
    if (errno == ENOENT) return false;
    throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Reading the cache folder"), folder, errno)};
  }
  if (!S_ISDIR(info.st_mode)) {
    throw MetadataCacheError{QStringLiteral("The cache folder is not a folder: %1").arg(folder)};
  }
  return true;
}

// The regular "*.info.json" files of the folder, not recursively; links and other entries are left
// out. With `staging`, the files a write left behind when it was cut short instead.
std::vector<MetadataCacheFile> metadataCacheList(const QString& folder, bool staging = false) {
  std::vector<MetadataCacheFile> files;
  const QByteArray encoded = QFile::encodeName(folder);
  DIR* dir = ::opendir(encoded.constData());
  if (!dir) throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Listing the cache"), folder, errno)};
  const int dirFd = ::dirfd(dir);
  errno = 0;
  while (dirent* item = ::readdir(dir)) {
    const QString name = QFile::decodeName(item->d_name);
    // The two kinds never overlap: "ab.info.json" ends in the suffix, while "ab.info.json.part-0f"
    // only contains it. An unfinished write is therefore not counted, measured or evicted.
    const bool matches = staging ? name.contains(QLatin1String(ExtractionCacheService::kFileSuffix) + QLatin1String(".part-"))
                                 : name.endsWith(QLatin1String(ExtractionCacheService::kFileSuffix));
    if (!matches) continue;
    struct stat info {};
    if (::fstatat(dirFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({folder + QLatin1Char('/') + name, name, qint64(info.st_size), metadataCacheMtimeNs(info)});
  }
  // Saved first, because closedir may change errno.
  const int listError = errno;
  ::closedir(dir);
  if (listError != 0) throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Listing the cache"), folder, listError)};
  return files;
}

// A file that is already gone counts as deleted, since another worker may have evicted or expired
// it after the listing.
void metadataCacheDelete(const MetadataCacheFile& file) {
  if (::unlink(QFile::encodeName(file.path).constData()) != 0 && errno != ENOENT) {
    throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Deleting a cache entry"), file.path, errno)};
  }
}

// Links with the same normalised key share one file. The digest always gives 64 hex digits, so the
// name has a fixed length and cannot contain a separator, whatever the link holds.
QString metadataCacheHash(const QString& url) {
  const QByteArray key = core::UrlNormalizer::extractionCacheKey(url).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

// Deletes from the least recently used end until the total fits. With a limit of 100 and files of
// 40, 50 and 30 bytes from oldest to newest, the total of 120 drops to 80 after the first deletion
// and the other two stay. An entry that alone exceeds the limit is removed too, even right after
// being stored.
void metadataCacheEvict(const QString& folder, qint64 maxBytes) {
  if (!metadataCacheFolderExists(folder)) return;
  std::vector<MetadataCacheFile> files = metadataCacheList(folder);
  qint64 total = 0;
  for (const MetadataCacheFile& file : files) total += file.size;
  if (total <= maxBytes) return;
  std::sort(files.begin(), files.end(), [](const MetadataCacheFile& a, const MetadataCacheFile& b) {
    // The name settles equal times, so the order does not depend on how the folder happens to be
    // listed.
    return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
  });
  int evicted = 0;
  for (const MetadataCacheFile& file : files) {
    if (total <= maxBytes) break;
    metadataCacheDelete(file);
    total -= file.size;
    ++evicted;
  }
  if (evicted > 0) core::appLogger.debug(QStringLiteral("🗑️ [MetadataCache] LRU evicted %1 entries").arg(evicted));
}

// One write call may take only part of the data, so this goes on from where the last one stopped:
// if 4096 of 10000 bytes were taken, the next call starts at 4096 and offers 5904. A call
// interrupted by a signal before writing anything is simply repeated.
void metadataCacheWriteAll(int fd, const QByteArray& bytes, const QString& path) {
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Writing a cache entry"), path, errno)};
    }
    written += n;
  }
}

void metadataCachePut(const QString& folder, const QString& hash, const QByteArray& text, qint64 nowNs,
                      qint64 maxBytes) {
  if (!QDir().mkpath(folder)) throw MetadataCacheError{QStringLiteral("Cannot create the cache folder %1").arg(folder)};
  // Called for its exceptions, not its result: mkpath is content with a link to a folder, this
  // check is not.
  metadataCacheFolderExists(folder);
  const QString target = folder + QLatin1Char('/') + hash + QLatin1String(ExtractionCacheService::kFileSuffix);
  const QByteArray targetName = QFile::encodeName(target);
  struct stat existing {};
  // Without this the rename below would silently replace a link that bears the entry's name. A
  // failed lstat, normally because there is no entry yet, lets the write go on.
  if (::lstat(targetName.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    throw MetadataCacheError{QStringLiteral("Not a cache file, left alone: %1").arg(target)};
  }
  // Written beside the target under a name the listing ignores, then renamed over it.
  const QString staging =
      target + QStringLiteral(".part-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
  const QByteArray stagingName = QFile::encodeName(staging);
  // O_EXCL makes a name that is already taken an error instead of reusing that file, and 0600
  // keeps the entry readable by its owner only.
  const int fd = ::open(stagingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Creating a cache entry"), staging, errno)};
  try {
    metadataCacheWriteAll(fd, text, staging);
    // The time comes from the service's clock, not from the moment of writing, so that later age
    // checks compare values of the same clock. It is set before the rename, so the entry never
    // appears under its final name with another time.
    const timespec times[2] = {metadataCacheTimespec(nowNs), metadataCacheTimespec(nowNs)};
    if (::futimens(fd, times) != 0) {
      throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Touching a cache entry"), staging, errno)};
    }
    if (::close(fd) != 0) {
      throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Writing a cache entry"), staging, errno)};
    }
  } catch (...) {
    ::close(fd);
    ::unlink(stagingName.constData());
    throw;
  }
  // Both names are in the same folder, so the rename replaces the entry in one step: a reader
  // opens either the old complete file or the new one, never a half-written one.
  if (::rename(stagingName.constData(), targetName.constData()) != 0) {
    // Kept because the unlink that follows may overwrite errno.
    const int error = errno;
    ::unlink(stagingName.constData());
    throw MetadataCacheError{metadataCacheErrno(QStringLiteral("Replacing a cache entry"), target, error)};
  }
  core::appLogger.debug(QStringLiteral("💾 [MetadataCache] Stored: ") + hash.left(8));
  // Runs after the entry is in place, so the folder can be over the limit for a moment. An
  // eviction error leaves here as an exception although the entry itself is stored.
  metadataCacheEvict(folder, maxBytes);
}

// The entry of one file, or none. Links, folders and other non-files are misses left alone; an
// expired file is deleted; a damaged one is logged and deleted.
std::optional<CacheEntry> metadataCacheGet(const QString& folder, const QString& hash, qint64 nowNs,
                                           qint64 maxAgeNs) {
  // A folder that cannot be used is a logged miss here, whereas the maintenance calls pass the
  // same error on.
  try {
    if (!metadataCacheFolderExists(folder)) return std::nullopt;
  } catch (const MetadataCacheError& error) {
    core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Read error: ") + error.message);
    return std::nullopt;
  }
  const QString path = folder + QLatin1Char('/') + hash + QLatin1String(ExtractionCacheService::kFileSuffix);
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW makes opening a link fail, and O_NONBLOCK keeps the worker from hanging if a named
  // pipe bears this name; the type check below then turns the pipe away.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Read error: ") +
                              metadataCacheErrno(QStringLiteral("Opening a cache entry"), path, errno));
    }
    return std::nullopt;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so type, size and time belong to the very file that is
  // read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Read error: not a cache file: ") + path);
    return std::nullopt;
  }
  QString failure;
  std::optional<CacheEntry> entry;
  // An age of exactly the limit still counts as valid. Because each hit moves the time forward,
  // the age runs from the last use, not from the first store.
  if (nowNs - metadataCacheMtimeNs(info) > maxAgeNs) {
    ::close(fd);
    ::unlink(name.constData());
    core::appLogger.debug(QStringLiteral("🗑️ [MetadataCache] Expired: ") + hash);
    return std::nullopt;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory; one of exactly
  // the limit is still read.
  if (qint64(info.st_size) > ExtractionCacheService::kMaxEntryBytes) {
    failure = QStringLiteral("cache entry of %1 bytes exceeds the entry limit").arg(qint64(info.st_size));
  } else {
    QByteArray text;
    text.resize(qsizetype(info.st_size));
    qsizetype read = 0;
    while (failure.isEmpty() && read < text.size()) {
      const ssize_t n = ::read(fd, text.data() + read, size_t(text.size() - read));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = metadataCacheErrno(QStringLiteral("Reading a cache entry"), path, errno);
      // The file turned out shorter than its reported size. What was read goes to the parser,
      // which decides whether it is a usable entry.
      if (n == 0) break;
      if (n > 0) read += n;
    }
    text.truncate(read);
    if (failure.isEmpty()) {
      core::Result<CacheEntry> decoded = CacheEntry::fromJsonText(text);
      if (decoded.isFailure()) {
        failure = decoded.exceptionOrNull()->toString();
      } else {
        entry = *decoded.dataOrNull();
      }
    }
  }
  if (entry) {
    // Marks the entry as just used, which moves it to the end of the eviction order and restarts
    // its age. If that fails, the decoded entry is given up and the call ends as a miss.
    const timespec times[2] = {metadataCacheTimespec(nowNs), metadataCacheTimespec(nowNs)};
    if (::futimens(fd, times) != 0) {
      failure = metadataCacheErrno(QStringLiteral("Touching a cache entry"), path, errno);
      entry.reset();
    }
  }
  ::close(fd);
  // The common end of the oversized, unreadable, undecodable and untouchable cases, each of which
  // has set the failure text. Deleting the file means the next lookup is a plain miss instead of
  // the same warning again.
  if (!entry) {
    core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Read error: ") + failure);
    ::unlink(name.constData());
    return std::nullopt;
  }
  core::appLogger.debug(QStringLiteral("✅ [MetadataCache] Hit: ") + hash.left(8));
  return entry;
}

// Carries a helper's message into the result type of the calling method; T is named explicitly
// because it cannot be deduced from the error.
template <typename T>
core::Result<T> metadataCacheFailure(const MetadataCacheError& error) {
  return core::Result<T>::failure(core::PlainException(error.message));
}

}  // namespace

// Touches no file. Cleaning the path drops a trailing slash, so that joining with "/" gives one
// separator.
ExtractionCacheService::ExtractionCacheService(QString cacheDirectory, std::chrono::seconds maxAge, qint64 maxBytes,
                                               Clock clock)
    : directory_(QDir::cleanPath(std::move(cacheDirectory))),
      maxAge_(maxAge),
      maxBytes_(maxBytes),
      clock_(std::move(clock)) {}

QString ExtractionCacheService::defaultDirectory() {
  return QDir(core::applicationSupportDirectory()).filePath(QString::fromLatin1(kFolderName));
}

// Must build the name exactly as storing and reading do, or it would point to a file they never
// use.
QString ExtractionCacheService::filePathFor(const QString& url) const {
  return directory_ + QLatin1Char('/') + metadataCacheHash(url) + QLatin1String(kFileSuffix);
}

// The worker owns copies of all it needs and does not reach back into the service object. Every
// exception ends in the log, so awaiting the future does not throw on account of the file work.
QCoro::Task<void> ExtractionCacheService::put(QString url, VideoInfo videoInfo) {
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  const QString hash = metadataCacheHash(url);
  QFuture<void> writing = QtConcurrent::run(
      [folder = directory_, hash, info = std::move(videoInfo), now, maxBytes = maxBytes_]() {
        try {
          // All three timestamps of a new entry start at the same instant, which also becomes the
          // file's modification time.
          const QByteArray text = CacheEntry{info, now, now, now, false}.toJsonText();
          // Milliseconds become nanoseconds by the factor 1'000'000, so stored times are exact to
          // the millisecond.
          metadataCachePut(folder, hash, text, now.toMSecsSinceEpoch() * 1'000'000, maxBytes);
        } catch (const MetadataCacheError& error) {
          core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Write error: ") + error.message);
        } catch (...) {
          core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Write error: "), core::exceptionFromCurrent());
        }
      });
  co_await std::move(writing);
}

// Expired, damaged and absent entries all look the same to the caller, an empty optional; only the
// log tells them apart.
QCoro::Task<std::optional<CacheEntry>> ExtractionCacheService::getEntry(QString url) {
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  QFuture<std::optional<CacheEntry>> reading =
      QtConcurrent::run([folder = directory_, hash = metadataCacheHash(url), nowNs = now.toMSecsSinceEpoch() * 1'000'000,
                         maxAgeNs = qint64(maxAge_.count()) * kMetadataCacheNsPerSecond]() -> std::optional<CacheEntry> {
        try {
          return metadataCacheGet(folder, hash, nowNs, maxAgeNs);
        } catch (...) {
          core::appLogger.warning(QStringLiteral("⚠️ [MetadataCache] Read error: "), core::exceptionFromCurrent());
          return std::nullopt;
        }
      });
  std::optional<CacheEntry> entry = co_await std::move(reading);
  co_return entry;
}

// Answers how many entries were deleted. The first failed deletion ends the run with an error;
// files removed before it stay removed, but their number is not reported.
QCoro::Task<core::Result<int>> ExtractionCacheService::pruneExpired() {
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  QFuture<core::Result<int>> pruning =
      QtConcurrent::run([folder = directory_, nowNs = now.toMSecsSinceEpoch() * 1'000'000,
                         maxAgeNs = qint64(maxAge_.count()) * kMetadataCacheNsPerSecond]() {
        try {
          if (!metadataCacheFolderExists(folder)) return core::Result<int>::success(0);
          int pruned = 0;
          for (const MetadataCacheFile& file : metadataCacheList(folder)) {
            // The same boundary as in reading: an entry exactly at the limit is kept by both.
            if (nowNs - file.modifiedNs <= maxAgeNs) continue;
            metadataCacheDelete(file);
            ++pruned;
          }
          if (pruned > 0) core::appLogger.debug(QStringLiteral("🗑️ [MetadataCache] Pruned %1 expired entries").arg(pruned));
          // Writes cut short by a crash; a day old, no write can still be under way.
          for (const MetadataCacheFile& file : metadataCacheList(folder, true)) {
            // Leftovers are judged by the same age limit but are not part of the returned number.
            if (nowNs - file.modifiedNs > maxAgeNs) metadataCacheDelete(file);
          }
          return core::Result<int>::success(pruned);
        } catch (const MetadataCacheError& error) {
          return metadataCacheFailure<int>(error);
        }
      });
  core::Result<int> result = co_await std::move(pruning);
  co_return result;
}

// Counts files without opening them, so expired or damaged entries are included until something
// removes them.
QCoro::Task<core::Result<int>> ExtractionCacheService::getEntryCount() {
  QFuture<core::Result<int>> counting = QtConcurrent::run([folder = directory_]() {
    try {
      if (!metadataCacheFolderExists(folder)) return core::Result<int>::success(0);
      return core::Result<int>::success(int(metadataCacheList(folder).size()));
    } catch (const MetadataCacheError& error) {
      return metadataCacheFailure<int>(error);
    }
  });
  core::Result<int> result = co_await std::move(counting);
  co_return result;
}

// Adds up file lengths, the same measure eviction compares with its limit, not the disk blocks in
// use.
QCoro::Task<core::Result<qint64>> ExtractionCacheService::getCacheSize() {
  QFuture<core::Result<qint64>> measuring = QtConcurrent::run([folder = directory_]() {
    try {
      if (!metadataCacheFolderExists(folder)) return core::Result<qint64>::success(0);
      qint64 total = 0;
      for (const MetadataCacheFile& file : metadataCacheList(folder)) total += file.size;
      return core::Result<qint64>::success(total);
    } catch (const MetadataCacheError& error) {
      return metadataCacheFailure<qint64>(error);
    }
  });
  core::Result<qint64> result = co_await std::move(measuring);
  co_return result;
}

// Removes finished entries only; the temporary file of a write in progress stays, so that write
// can still complete and its entry appear after the clearing. It stops at the first failed
// deletion, and the log line is written only when the whole list was handled.
QCoro::Task<core::Result<void>> ExtractionCacheService::clear() {
  QFuture<core::Result<void>> clearing = QtConcurrent::run([folder = directory_]() {
    try {
      if (!metadataCacheFolderExists(folder)) return core::Result<void>::success();
      for (const MetadataCacheFile& file : metadataCacheList(folder)) metadataCacheDelete(file);
      core::appLogger.info(QStringLiteral("🗑️ [MetadataCache] Cleared all entries"));
      return core::Result<void>::success();
    } catch (const MetadataCacheError& error) {
      return metadataCacheFailure<void>(error);
    }
  });
  core::Result<void> result = co_await std::move(clearing);
  co_return result;
}

QString ExtractionCacheService::formatSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1'048'576) return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (bytes >= 1'073'741'824) return QString::number(double(bytes) / 1'073'741'824.0, 'f', 1) + QStringLiteral(" GB");
  return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace app::downloads
