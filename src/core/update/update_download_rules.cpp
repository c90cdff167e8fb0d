/*
 * Works out where an update image is stored and whether a partial answer's range can be used. The
 * name and folder helpers together give the image's path, while the range parser stands apart and
 * looks at one header value. The folder helper touches the disk and reports trouble as a failed
 * result; the parser gives an empty optional.
 */
#include "core/update/update_download_rules.h"

#include "core/errors/app_exception.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace app::core {

QString updateImageFileName(const QString& brandWord, const QString& version) {
  QString safe = version;
  safe.replace(QLatin1Char('/'), QLatin1Char('_'));
  // A NUL would cut the name short in a C call such as open().
  safe.replace(QChar(u'\0'), QLatin1Char('_'));
  return brandWord + QStringLiteral("_update_") + safe + QStringLiteral(".tar.zst");
}

Result<QString> privateUpdateFolder(const QString& cacheRoot) {
  const QString folder = QDir(cacheRoot).filePath(QStringLiteral("updates"));
  const QByteArray native = QFile::encodeName(folder);
  if (!QDir().mkpath(cacheRoot)) {
    return Result<QString>::failure(StorageException(QStringLiteral("Cannot create the cache folder"), cacheRoot));
  }
  // Created private; an existing one is checked, not trusted.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return Result<QString>::failure(StorageException(QStringLiteral("Cannot create the update folder"), folder));
  }
  struct stat status {};
  // lstat looks at the entry itself, so a link to a folder fails S_ISDIR. This comes before chmod,
  // which follows links.
  if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    return Result<QString>::failure(StorageException(QStringLiteral("The update folder is not a folder of this user"), folder));
  }
  // 0755 & 077 is 055, so the mode is reset; 0700 gives 0 and skips the call.
  if ((status.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return Result<QString>::failure(StorageException(QStringLiteral("Cannot make the update folder private"), folder));
  }
  return Result<QString>::success(folder);
}

std::optional<UpdateContentRange> UpdateContentRange::parse(const std::optional<QString>& header) {
  if (!header) return std::nullopt;
  static const QRegularExpression form(QStringLiteral("\\Abytes (\\d+)-(\\d+)/(\\d+)\\z"));
  const QRegularExpressionMatch match = form.match(header->trimmed());
  if (!match.hasMatch()) return std::nullopt;
  bool firstOk = false;
  bool lastOk = false;
  bool lengthOk = false;
  const UpdateContentRange range{match.captured(1).toLongLong(&firstOk), match.captured(2).toLongLong(&lastOk),
                                 match.captured(3).toLongLong(&lengthOk)};
  // Digits beyond the qint64 range match the pattern but fail here.
  if (!firstOk || !lastOk || !lengthOk) return std::nullopt;
  // With length 200, 100-199 passes and 100-200 fails.
  if (range.first > range.last || range.last >= range.length) return std::nullopt;
  return range;
}

}  // namespace app::core
