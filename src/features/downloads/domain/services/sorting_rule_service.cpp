#include "features/downloads/domain/services/sorting_rule_service.h"

#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app::downloads {

namespace {

// A template can repeat tokens without end; what is kept of a name is far shorter than this, so
// the expansion stops growing here instead of building megabytes.
constexpr qsizetype kSortingExpansionCap = 8192;
// A longer "extension" is part of the name, not an extension to keep whole.
constexpr int kSortingExtensionByteCap = 32;

std::atomic<quint64> sortingCopySequence{0};

bool sortingEntryExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

core::FileSystemException sortingFsError(const QString& message, const QString& path, int error) {
  return core::FileSystemException(message, path, core::OsError::fromErrno(error));
}

QString sortingTruncateToBytes(const QString& text, int limit) {
  QString kept = text;
  while (!kept.isEmpty() && kept.toUtf8().size() > limit) {
    const bool pair = kept.size() >= 2 && kept.back().isLowSurrogate() && kept[kept.size() - 2].isHighSurrogate();
    kept.chop(pair ? 2 : 1);
  }
  return kept;
}

// Copies the bytes of `source` into a new file `target` (which must not exist) and flushes it, so
// the source may be deleted once the copy is published. Kernel copies first, plain reads last.
core::Result<void> sortingCopyFileNow(const QString& source, const QString& target) {
  using R = core::Result<void>;
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return R::failure(sortingFsError(QStringLiteral("Cannot open file"), source, errno));
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int error = errno;
    ::close(in);
    return R::failure(sortingFsError(QStringLiteral("Cannot read file"), source, error));
  }
  const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         info.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return R::failure(sortingFsError(QStringLiteral("Cannot create file"), target, error));
  }
  auto fail = [&](const QString& message, int error) {
    ::close(in);
    ::close(out);
    return R::failure(sortingFsError(message, target, error));
  };

  enum class Way { range, sendfile, plain } way = Way::range;
  std::vector<char> buffer;
  constexpr size_t kChunk = size_t(1) << 24;
  for (;;) {
    ssize_t moved = 0;
    if (way == Way::range) {
      moved = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        way = Way::sendfile;
        continue;
      }
    } else if (way == Way::sendfile) {
      moved = ::sendfile(out, in, nullptr, kChunk);
      if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
        way = Way::plain;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(size_t(1) << 20);
      moved = ::read(in, buffer.data(), buffer.size());
      if (moved > 0) {
        ssize_t written = 0;
        while (written < moved) {
          const ssize_t step = ::write(out, buffer.data() + written, size_t(moved - written));
          if (step < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("Cannot write file"), errno);
          }
          written += step;
        }
      }
    }
    if (moved == 0) break;
    if (moved < 0) {
      if (errno == EINTR) continue;
      return fail(QStringLiteral("Cannot copy file"), errno);
    }
  }
  if (::fsync(out) != 0) return fail(QStringLiteral("Cannot flush file"), errno);
  ::close(in);
  if (::close(out) != 0) return R::failure(sortingFsError(QStringLiteral("Cannot close file"), target, errno));
  return R::success();
}

qint64 sortingEntrySize(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return info.st_size;
}

const core::FileSystemException* sortingFsFailure(const core::ExceptionPtr& error) {
  return dynamic_cast<const core::FileSystemException*>(error.get());
}

}  // namespace

SortingRuleService::SortingRuleService(PublishFile publishFile) : publishFile_(std::move(publishFile)) {
  if (!publishFile_) {
    publishFile_ = [](QString source, QString target) {
      return core::publishFileWithoutReplacement(std::move(source), std::move(target));
    };
  }
}

QString SortingRuleService::extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  return fileName.mid(dot + 1);
}

bool SortingRuleService::matchesRule(const DownloadEntity& download, const SortingRule& rule) const {
  const SortingCondition& condition = rule.condition;
  if (!condition.platform.isEmpty() && condition.platform.compare(download.platform, Qt::CaseInsensitive) != 0) {
    return false;
  }
  if (!condition.fileExtension.isEmpty()) {
    const QString extension = extensionOf(download.filename);
    if (extension.isEmpty() || condition.fileExtension.compare(extension, Qt::CaseInsensitive) != 0) return false;
  }
  if (!condition.urlContains.isEmpty() && !download.browserUrl().contains(condition.urlContains, Qt::CaseInsensitive)) {
    return false;
  }
  return true;
}

std::optional<SortingRule> SortingRuleService::findMatchingRule(const DownloadEntity& download,
                                                                const QList<SortingRule>& rules) const {
  std::vector<qsizetype> positions(static_cast<size_t>(rules.size()));
  for (qsizetype i = 0; i < rules.size(); ++i) positions[static_cast<size_t>(i)] = i;
  // Stable: equal orders keep list order.
  std::stable_sort(positions.begin(), positions.end(),
                   [&rules](qsizetype a, qsizetype b) { return rules[a].order < rules[b].order; });
  for (const qsizetype position : positions) {
    const SortingRule& rule = rules[position];
    if (!rule.isEnabled) continue;
    if (rule.destFolder.trimmed().isEmpty() && rule.renameTemplate.trimmed().isEmpty()) continue;
    if (matchesRule(download, rule)) return rule;
  }
  return std::nullopt;
}

QString SortingRuleService::formatDate(const QDateTime& time) {
  return time.toString(QStringLiteral("yyyyMMdd"));
}

QString SortingRuleService::sanitize(const QString& text) {
  static const QString refused = QStringLiteral("/\\:*?\"<>|");
  QString out;
  out.reserve(text.size());
  bool inSpace = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      if (!inSpace) out += QLatin1Char(' ');
      inSpace = true;
      continue;
    }
    inSpace = false;
    out += refused.contains(c) ? QLatin1Char('_') : c;
  }
  return out.trimmed();
}

QString SortingRuleService::bareFileName(const QString& stem, const QString& extension) {
  QString safeExtension;
  if (!extension.isEmpty()) {
    const QString bare = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    const QString cleaned = core::FileUtils::sanitizeFilename(bare);
    if (!bare.isEmpty() && cleaned == bare && bare.toUtf8().size() <= kSortingExtensionByteCap) {
      safeExtension = QLatin1Char('.') + bare;
    }
  }
  QString name = safeExtension.isEmpty() && !extension.isEmpty() ? stem + extension : stem;
  // A leading "." would hide the file and a leading "-" reads as an option to the tools it reaches.
  const QString trimmed = name.trimmed();
  if (trimmed.startsWith(QLatin1Char('.')) || trimmed.startsWith(QLatin1Char('-'))) name = QLatin1Char('_') + trimmed;
  name = core::FileUtils::sanitizeFilename(name);
  if (name.startsWith(QLatin1Char('-'))) name.prepend(QLatin1Char('_'));
  const int budget = core::FileUtils::kFileNameByteLimit - int(safeExtension.toUtf8().size());
  name = sortingTruncateToBytes(name, budget);
  while (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))) name.chop(1);
  if (name.isEmpty()) name = QStringLiteral("download");
  return name + safeExtension;
}

QString SortingRuleService::applyRename(const QString& renameTemplate, const DownloadEntity& download) const {
  const QString& fileName = download.filename;
  if (renameTemplate.trimmed().isEmpty()) return fileName;
  const QString extension = extensionOf(fileName);
  const std::pair<const char*, QString> tokens[] = {
      {"{title}", sanitize(download.title ? *download.title : fileName)},
      {"{uploader}", sanitize(download.uploader.value_or(QString()))},
      {"{date}", sanitize(download.uploadDate.value_or(QString()))},
      {"{download_date}", sanitize(formatDate(download.updatedAt))},
      {"{platform}", sanitize(download.platform)},
      {"{quality}", sanitize(download.qualityLabel.value_or(QString()))},
      {"{ext}", extension},
  };
  QString result = renameTemplate.left(kSortingExpansionCap);
  for (const auto& [token, value] : tokens) {
    result.replace(QLatin1String(token), value);
    if (result.size() > kSortingExpansionCap) result.truncate(kSortingExpansionCap);
  }
  const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
  QString stem = result;
  if (!dotExtension.isEmpty()) {
    if (stem.endsWith(dotExtension)) {
      stem.chop(dotExtension.size());
    } else if (stem.endsWith(QLatin1Char('.'))) {
      stem.chop(1);
    }
  }
  if (stem.trimmed().isEmpty()) {
    // Nothing of the template is left to name the file: keep the download's own name.
    return bareFileName(dotExtension.isEmpty() ? fileName : fileName.left(fileName.size() - dotExtension.size()),
                        dotExtension);
  }
  return bareFileName(stem, dotExtension);
}

QCoro::Task<QString> SortingRuleService::applyRule(DownloadEntity download, SortingRule rule) const {
  const QString source = QDir(download.savePath).filePath(download.filename);
  try {
    const QString newName = rule.renameTemplate.isEmpty() ? QFileInfo(source).fileName()
                                                           : applyRename(rule.renameTemplate, download);
    const QString newFolder = rule.destFolder.isEmpty() ? download.savePath : rule.destFolder;
    if (QDir::isRelativePath(newFolder)) {
      // A relative folder would land wherever the process happens to run.
      core::appLogger.warning(QStringLiteral("[SortingRule] Failed to apply rule: the destination folder is not an "
                                             "absolute path: ") +
                              newFolder);
      co_return source;
    }
    const QString target = QDir(newFolder).filePath(newName);
    if (QDir::cleanPath(target) == QDir::cleanPath(source)) co_return source;
    if (!sortingEntryExists(source)) {
      core::appLogger.warning(QStringLiteral("[SortingRule] Source file not found: ") + source);
      co_return source;
    }
    (co_await core::FileUtils::ensureDirectoryExists(newFolder)).dataOrThrow();
    const QString finalPath = (co_await publishWithoutReplacement(source, target)).dataOrThrow();
    core::appLogger.info(QStringLiteral("[SortingRule] Applied rule \"%1\": %2 → %3").arg(rule.name, source, finalPath));
    co_return finalPath;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[SortingRule] Failed to apply rule: "), core::exceptionFromCurrent());
    co_return source;
  }
}

QCoro::Task<core::Result<QString>> SortingRuleService::publishWithoutReplacement(QString file, QString target) const {
  return publishAtFirstFree(std::move(file), std::move(target), kCandidateLimit);
}

QCoro::Task<core::Result<QString>> SortingRuleService::restoreFile(QString file, QString original) const {
  return publishAtFirstFree(std::move(file), std::move(original), 1);
}

QCoro::Task<core::Result<QString>> SortingRuleService::publishAtFirstFree(QString file, QString target,
                                                                          int candidates) const {
  using R = core::Result<QString>;
  const QFileInfo targetInfo(target);
  const QString folder = targetInfo.path();
  const QString name = targetInfo.fileName();
  const QString extension = extensionOf(name);
  const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
  const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;

  for (int number = 0; number < candidates; ++number) {
    const QString candidate =
        number == 0 ? target
                    : QDir(folder).filePath(stem + QStringLiteral(" (%1)").arg(number) + dotExtension);
    if (sortingEntryExists(candidate)) continue;
    const core::Result<void> published = co_await publishFile_(file, candidate);
    if (published.isSuccess()) co_return R::success(candidate);

    const core::ExceptionPtr error = published.exceptionOrNull();
    const core::FileSystemException* fsError = sortingFsFailure(error);
    if (!fsError) co_return R::failure(error);
    if (sortingEntryExists(candidate)) continue;
    if (fsError->errorCode() != EXDEV) co_return R::failure(error);

    // Another volume: copy next to the target under a hidden name, then publish that copy.
    const QString staging = QDir(folder).filePath(QStringLiteral(".sorting-%1-%2.part")
                                                      .arg(::getpid())
                                                      .arg(sortingCopySequence.fetch_add(1) + 1));
    QFuture<core::Result<void>> copying =
        QtConcurrent::run([file, staging]() -> core::Result<void> {
          const core::Result<void> copied = sortingCopyFileNow(file, staging);
          if (copied.isFailure()) return copied;
          if (sortingEntrySize(staging) != sortingEntrySize(file)) {
            return core::Result<void>::failure(core::FileSystemException(QLatin1String(kIncompleteCopy), staging));
          }
          return core::Result<void>::success();
        });
    core::Result<void> copied = co_await copying;
    if (copied.isSuccess()) copied = co_await publishFile_(staging, candidate);
    if (copied.isFailure()) {
      const core::ExceptionPtr copyError = copied.exceptionOrNull();
      if (sortingEntryExists(staging)) QFile::remove(staging);
      if (!sortingFsFailure(copyError)) co_return R::failure(copyError);
      if (sortingEntryExists(candidate)) continue;
      co_return R::failure(copyError);
    }
    if (!QFile::remove(file) && sortingEntryExists(file)) {
      core::appLogger.warning(QStringLiteral("[SortingRule] Could not remove the original after copying: "),
                              core::FileSystemException(QStringLiteral("Cannot delete file"), file));
    }
    co_return R::success(candidate);
  }
  co_return R::failure(core::FileSystemException(QLatin1String(kNamesExhausted), target));
}

}  // namespace app::downloads
