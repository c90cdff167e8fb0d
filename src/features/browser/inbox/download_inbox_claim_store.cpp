#include "features/browser/inbox/download_inbox_claim_store.h"

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/links/percent_encoding.h"
#include "core/logging/app_logger.h"
#include "core/utils/outside_json.h"
#include "features/browser/inbox/inbox_request_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app::browser {
namespace {

constexpr int kSweepBatch = 32;

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString filePath(const QString& directory, const QString& name) { return directory + QLatin1Char('/') + name; }

[[noreturn]] void formatError(const char* code) { throw database::FormatException(QString::fromLatin1(code)); }

[[noreturn]] void storageError(const QString& what, const QString& path, int error) {
  throw core::StorageException(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path);
}

// A real folder, not a link to one: the inbox is refused when it is anything else.
bool isRealDirectory(const QString& directory) {
  struct stat info {};
  return ::lstat(localPath(directory).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The inbox folder, made private when it is missing. A link or another kind of entry in its place
// is refused.
void ensureDirectory(const QString& directory) {
  const std::string path = localPath(directory);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) storageError(QStringLiteral("The inbox folder is not a folder"), directory, ENOTDIR);
    return;
  }
  const QString parent = QFileInfo(directory).absolutePath();
  if (!QDir().mkpath(parent)) storageError(QStringLiteral("Could not create the inbox folder"), parent, errno);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    storageError(QStringLiteral("Could not create the inbox folder"), directory, errno);
  }
  if (!isRealDirectory(directory)) storageError(QStringLiteral("The inbox folder is not a folder"), directory, ENOTDIR);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void removeEntry(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool sweptName(const QString& name) {
  return name.endsWith(QLatin1String(".json")) || name.endsWith(QLatin1String(".claimed")) ||
         name.endsWith(QLatin1String(".json.tmp")) ||
         (name.startsWith(QLatin1String("ck_")) && name.endsWith(QLatin1String(".txt")));
}

struct SweepListing {
  std::vector<QString> names;
  bool failed = false;
};

SweepListing listInbox(const QString& directory) {
  SweepListing listing;
  if (!isRealDirectory(directory)) return listing;
  DIR* folder = ::opendir(localPath(directory).c_str());
  if (!folder) {
    listing.failed = errno != ENOENT;
    return listing;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    listing.names.push_back(QFile::decodeName(name));
    errno = 0;
  }
  listing.failed = errno != 0;
  ::closedir(folder);
  return listing;
}

// One batch of the sweep: false when a status or a deletion failed.
bool sweepBatch(const QString& directory, const std::vector<QString>& names, std::size_t from, std::size_t to,
                std::time_t cutOff, int& deleted) {
  for (std::size_t i = from; i < to; ++i) {
    const QString& name = names[i];
    const std::string path = localPath(filePath(directory, name));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return false;
    }
    if (!S_ISREG(info.st_mode) || !sweptName(name)) continue;
    if (info.st_mtim.tv_sec >= cutOff) continue;
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    ++deleted;
  }
  return true;
}

}  // namespace

QStringList DownloadInboxClaimStore::candidateDirectories(const QString& applicationSupportDirectory) {
  return {QDir(applicationSupportDirectory).filePath(QStringLiteral("inbox"))};
}

bool DownloadInboxClaimStore::isValidHandoffId(QStringView text) {
  if (text.size() < 8 || text.size() > 128 || !isAsciiAlnum(text.front())) return false;
  for (const QChar c : text) {
    if (!isAsciiAlnum(c) && c != u'_' && c != u'-') return false;
  }
  return true;
}

bool DownloadInboxClaimStore::isValidAcknowledgementStatus(QStringView text) {
  return text == u"accepted" || text == u"processing" || text == u"rejected";
}

bool DownloadInboxClaimStore::isValidAcknowledgementCode(QStringView text) {
  if (text.isEmpty() || text.size() > 80) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_')) return false;
  }
  return true;
}

std::optional<DownloadInboxClaim> DownloadInboxClaimStore::claimNow(const QString& id) const {
  if (!isValidHandoffId(id) || !isRealDirectory(directory_)) return std::nullopt;
  const QString claimFile = filePath(directory_, id + QStringLiteral(".claimed"));
  const std::string request = localPath(filePath(directory_, id + QStringLiteral(".json")));
  const std::string claimed = localPath(claimFile);
  if (exists(request)) {
    if (exists(claimed)) return std::nullopt;  // busy: both stay for the sweep
    // RENAME_NOREPLACE: a claim made meanwhile is never replaced.
    if (::renameat2(AT_FDCWD, request.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
    if (!isRegularFile(claimed)) {
      removeEntry(claimed);
      return std::nullopt;
    }
    return DownloadInboxClaim{claimFile};
  }
  // A claim an earlier run did not finish.
  if (isRegularFile(claimed)) return DownloadInboxClaim{claimFile};
  return std::nullopt;
}

DownloadInboxPayload DownloadInboxClaimStore::readNow(const DownloadInboxClaim& claim) const {
  const std::string path = localPath(claim.file);
  // No link is followed, and a FIFO does not block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) formatError(inbox_codes::kPayloadTypeInvalid);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) formatError(inbox_codes::kPayloadTypeInvalid);
  const qint64 length = info.st_size;
  if (length < 1 || length > kMaxInboxRequestBytes) formatError(inbox_codes::kPayloadSizeInvalid);
  // One byte more than the length: a file that grew is noticed without reading it whole.
  QByteArray bytes(length + 1, Qt::Uninitialized);
  qint64 total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      formatError(inbox_codes::kPayloadTypeInvalid);
    }
    if (n == 0) break;
    total += n;
  }
  if (total != length) formatError(inbox_codes::kPayloadChanged);
  bytes.truncate(length);
  // The parser refuses malformed UTF-8 (inside strings it checks every sequence, outside them any
  // byte above ASCII is a syntax error), so the text is decoded on its own only to name a failure.
  nlohmann::ordered_json value = readInboxRequestJson(core::outsideJsonText(bytes));
  if (value.is_discarded()) {
    formatError(core::decodeUtf8Strict(bytes) ? inbox_codes::kPayloadNotJson : inbox_codes::kPayloadNotUtf8);
  }
  if (!value.is_object()) formatError(inbox_codes::kPayloadShapeInvalid);
  return DownloadInboxPayload{std::make_shared<const nlohmann::ordered_json>(std::move(value))};
}

void DownloadInboxClaimStore::acknowledgeNow(const QString& id, const QString& status, const QString& code) const {
  if (!isValidHandoffId(id) || !isValidAcknowledgementStatus(status) || !isValidAcknowledgementCode(code)) {
    formatError(inbox_codes::kAcknowledgementInvalid);
  }
  ensureDirectory(directory_);
  const QString target = filePath(directory_, id + QStringLiteral(".ack.json"));
  const QString temporary = filePath(directory_, QStringLiteral(".%1.ack.%2.tmp").arg(id).arg(::getpid()));
  const std::string temporaryPath = localPath(temporary);
  removeEntry(temporaryPath);

  nlohmann::ordered_json ack = nlohmann::ordered_json::object();
  ack["v"] = 1;
  ack["id"] = id.toStdString();
  ack["status"] = status.toStdString();
  ack["code"] = code.toStdString();
  const std::string text = ack.dump();

  const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) storageError(QStringLiteral("Could not write the inbox acknowledgement"), temporary, errno);
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporaryPath.c_str());
    storageError(QStringLiteral("Could not write the inbox acknowledgement"), temporary, writeError);
  }
  // rename(2) replaces the previous acknowledgement in one step: a reader always finds one.
  if (::rename(temporaryPath.c_str(), localPath(target).c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporaryPath.c_str());
    storageError(QStringLiteral("Could not write the inbox acknowledgement"), target, renameError);
  }
}

void DownloadInboxClaimStore::completeNow(const DownloadInboxClaim& claim) const {
  const std::string path = localPath(claim.file);
  if (exists(path)) removeEntry(path);
}

QCoro::Task<std::optional<DownloadInboxClaim>> DownloadInboxClaimStore::claim(QString id) const {
  DownloadInboxClaimStore store(directory_);
  co_return co_await QtConcurrent::run([store, id = std::move(id)] { return store.claimNow(id); });
}

QCoro::Task<DownloadInboxPayload> DownloadInboxClaimStore::read(DownloadInboxClaim claim) const {
  DownloadInboxClaimStore store(directory_);
  co_return co_await QtConcurrent::run([store, claim = std::move(claim)] { return store.readNow(claim); });
}

QCoro::Task<void> DownloadInboxClaimStore::acknowledge(QString id, QString status, QString code) const {
  DownloadInboxClaimStore store(directory_);
  co_await QtConcurrent::run([store, id = std::move(id), status = std::move(status), code = std::move(code)] {
    store.acknowledgeNow(id, status, code);
  });
}

QCoro::Task<void> DownloadInboxClaimStore::complete(DownloadInboxClaim claim) const {
  DownloadInboxClaimStore store(directory_);
  co_await QtConcurrent::run([store, claim = std::move(claim)] { store.completeNow(claim); });
}

QCoro::Task<int> cleanupStaleInbox(QString inboxDirectory) {
  const std::time_t cutOff = std::time(nullptr) - static_cast<std::time_t>(kStaleInboxAge.count());
  int deleted = 0;
  bool failed = false;
  try {
    SweepListing listing = co_await QtConcurrent::run([inboxDirectory] { return listInbox(inboxDirectory); });
    failed = listing.failed;
    const auto names = std::make_shared<const std::vector<QString>>(std::move(listing.names));
    // Each batch is one await: the event loop runs between them.
    for (std::size_t from = 0; !failed && from < names->size(); from += kSweepBatch) {
      const std::size_t to = std::min(names->size(), from + kSweepBatch);
      const auto [ok, count] = co_await QtConcurrent::run([inboxDirectory, names, from, to, cutOff] {
        int batchDeleted = 0;
        const bool batchOk = sweepBatch(inboxDirectory, *names, from, to, cutOff, batchDeleted);
        return std::pair<bool, int>(batchOk, batchDeleted);
      });
      deleted += count;
      failed = !ok;
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    core::appLogger.debug(QStringLiteral("[%1-dl] stale inbox cleanup skipped").arg(core::BrandConfig::current().brandWord()));
  }
  co_return deleted;
}

QCoro::Task<int> cleanupStaleInbox() {
  co_return co_await cleanupStaleInbox(
      DownloadInboxClaimStore::candidateDirectories(core::applicationSupportDirectory()).constFirst());
}

}  // namespace app::browser
