/*
 * Answers questions about paths and folders and does small jobs on them: extensions, file names,
 * creation, deletion, free space and access modes. Most helpers work on path text alone, while the
 * others ask POSIX directly with the name encoded by QFile::encodeName. The choice between lstat
 * and stat matters throughout: lstat asks whether a name is taken, stat what a link leads to. Path
 * checks come in two layers, a textual one in resolvePathWithinRoot and one that also resolves
 * links in resolveUntrustedPathWithinRoot. The coroutine functions here make their system calls
 * directly on the calling thread.
 */
#include "core/files/file_utils.h"

#include "core/constants/app_constants.h"
#include "core/files/file_placement.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace app::core {
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Unicode white space as trimming treats it: C0 spaces, NEL, NBSP, the Zs block and the BOM.
bool isTrimmable(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

QString trimmedWhitespace(const QString& text, bool leading, bool trailing) {
  qsizetype start = 0;
  qsizetype end = text.size();
  // Every character of the set lies in the BMP, so code units suffice.
  if (leading) {
    while (start < end && isTrimmable(text.at(start).unicode())) ++start;
  }
  if (trailing) {
    while (end > start && isTrimmable(text.at(end - 1).unicode())) --end;
  }
  return text.mid(start, end - start);
}

QString stripDotsAndSpaces(const QString& text, bool leading, bool trailing) {
  const auto isDotOrSpace = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
  qsizetype start = 0;
  qsizetype end = text.size();
  if (leading) {
    while (start < end && isDotOrSpace(text.at(start))) ++start;
  }
  if (trailing) {
    while (end > start && isDotOrSpace(text.at(end - 1))) --end;
  }
  return text.mid(start, end - start);
}

// Base and extension split like getExtension, keeping the letter case.
std::pair<QString, QString> splitExtension(const QString& fileName) {
  // A dot at the start marks a hidden file rather than an extension: ".bashrc" has none, while
  // "a.tar.gz" splits into "a.tar" and ".gz".
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {fileName, QString()};
  return {fileName.left(dot), fileName.mid(dot)};
}

// Trailing slashes are ignored, so "/a/b//" gives "b"; "/" gives an empty name. Without a slash
// lastIndexOf answers -1, and the mid from 0 returns the whole text.
QString lastComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A dangling link counts as existing, since it occupies the name.
bool entryExists(const QString& path) {
  struct stat info {};
  return ::lstat(encoded(path).constData(), &info) == 0;
}

// Follows links, so a link to a folder passes as a folder.
bool isExistingDirectory(const QString& path) {
  struct stat info {};
  return ::stat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Works on text and the current directory: ".." is folded away without looking at links, and the
// path need not exist.
QString normalisedAbsolute(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

// Both paths must be cleaned already. The slash added to the root keeps "/data2/x" from counting
// as inside "/data"; the root "/" has its slash and gets no second one.
bool isStrictlyInside(const QString& candidate, const QString& root) {
  if (candidate == root) return false;
  const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
  return candidate.startsWith(prefix);
}

std::optional<QString> realPath(const QString& path) {
  char* resolved = ::realpath(encoded(path).constData(), nullptr);
  // realpath allocates the answer itself when given no buffer, so it is freed here once decoded.
  if (resolved == nullptr) return std::nullopt;
  QString answer = QFile::decodeName(resolved);
  std::free(resolved);
  return answer;
}

// The path with every link on the way resolved, also when its last components do not exist yet.
// Nothing when a link cannot be resolved (dangling, a loop) or anything else fails.
std::optional<QString> resolveLinksOfPossiblyMissingPath(const QString& path) {
  // Walks up until something exists and remembers the names passed. If "/a/b" is the deepest entry
  // of "/a/b/c/d", `missing` ends as "c", "d".
  QString existing = path;
  QStringList missing;
  while (true) {
    struct stat info {};
    // lstat stops the walk at a dangling link; stat would report ENOENT and the link would pass
    // for a name yet to be created.
    if (::lstat(encoded(existing).constData(), &info) == 0) break;
    if (errno != ENOENT) return std::nullopt;
    const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
    // A relative path with no slash left has no parent to go on with.
    if (slash < 0) return std::nullopt;
    missing.prepend(existing.mid(slash + 1));
    existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
  }
  // A dangling link makes realpath fail here rather than being treated as a missing name.
  std::optional<QString> resolved = realPath(existing);
  if (!resolved) return std::nullopt;
  // The names that do not exist cannot be links, so they are put back as they stand.
  for (const QString& part : missing) {
    *resolved = resolved->endsWith(QLatin1Char('/')) ? *resolved + part : *resolved + QLatin1Char('/') + part;
  }
  return resolved;
}

}  // namespace

const QStringList& FileUtils::imageExtensions() {
  static const QStringList list = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                   QStringLiteral(".gif"), QStringLiteral(".bmp"),  QStringLiteral(".webp"),
                                   QStringLiteral(".svg")};
  return list;
}

const QStringList& FileUtils::videoExtensions() {
  static const QStringList list = {QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".avi"),
                                   QStringLiteral(".mov"), QStringLiteral(".wmv"), QStringLiteral(".flv"),
                                   QStringLiteral(".webm"), QStringLiteral(".m4v"), QStringLiteral(".ts")};
  return list;
}

const QStringList& FileUtils::audioExtensions() {
  static const QStringList list = {QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".flac"),
                                   QStringLiteral(".aac"), QStringLiteral(".ogg"), QStringLiteral(".opus"),
                                   QStringLiteral(".m4a"), QStringLiteral(".wma")};
  return list;
}

// Divides by 1024 until the value is below it or TB is reached, so larger amounts stay in TB. 1536
// with one decimal gives "1.5 KB" in an English locale; zero and negative sizes give "0 B".
QString FileUtils::formatBytes(qint64 bytes, int decimals, const QLocale& locale) {
  if (bytes < 1) return QStringLiteral("0 B");
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  QLocale written = locale;
  written.setNumberOptions(written.numberOptions() | QLocale::OmitGroupSeparator);
  return written.toString(value, 'f', qMax(0, decimals)) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString FileUtils::getExtension(const QString& path) {
  const QString name = lastComponent(path);
  // Needed because splitExtension would find the second dot of ".." at index 1 and report "." as
  // an extension.
  if (name == QLatin1String("..")) return QString();
  return splitExtension(name).second.toLower();
}

// The comparison is exact, which works because getExtension answers in lower case with the dot,
// the form the lists use.
bool FileUtils::isImageFile(const QString& path) { return imageExtensions().contains(getExtension(path)); }
bool FileUtils::isVideoFile(const QString& path) { return videoExtensions().contains(getExtension(path)); }
bool FileUtils::isAudioFile(const QString& path) { return audioExtensions().contains(getExtension(path)); }

// The order of the steps matters. " ..CON.txt " is trimmed to "..CON.txt", loses its dots to
// become "CON.txt", and is then recognised as a device name and becomes "_CON.txt"; checked
// earlier, the dots would have hidden it.
QString FileUtils::sanitizeFilename(const QString& name) {
  static const QRegularExpression spaceRuns(QStringLiteral(" {2,}"));
  // The device name must be followed by a dot or the end, so "nul.txt" matches while "console" and
  // "com10" do not.
  static const QRegularExpression deviceName(QStringLiteral("^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\\.|$)"),
                                             QRegularExpression::CaseInsensitiveOption);
  static const QString download = QStringLiteral("download");

  QString text = replaceUnsafeNameCharacters(name);
  text.replace(spaceRuns, QStringLiteral(" "));
  text = trimmedWhitespace(text, true, true);
  text = stripDotsAndSpaces(text, true, true);
  if (deviceName.match(text).hasMatch()) text.prepend(QLatin1Char('_'));

  // Cutting comes after the prefix, so the added "_" counts towards the limit. The cut can leave a
  // space or dot at the end, hence the second round of trimming.
  text = trimmedWhitespace(truncateToUtf8Bytes(text, kFileNameByteLimit), false, true);
  // A name made of nothing but dots and spaces is empty by now.
  if (text.isEmpty()) text = download;
  text = stripDotsAndSpaces(text, false, true);
  // Leading dots are gone, so "." and ".." cannot come out of here.
  return text.isEmpty() ? download : text;
}

// Keeps the name if it is free, else counts up: "a.txt" becomes "a (1).txt", then "a (2).txt". The
// name is looked up and not reserved, so the file's creation still decides who gets it.
QCoro::Task<QString> FileUtils::getUniqueFilename(const QString& directory, const QString& fileName) {
  const QDir folder(directory);
  if (!entryExists(folder.filePath(fileName))) co_return fileName;
  const auto [base, extension] = splitExtension(fileName);
  for (qint64 n = 1;; ++n) {
    const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    if (!entryExists(folder.filePath(candidate))) co_return candidate;
  }
}

// "/d/a.MP4" with "_x" gives "/d/a_x.MP4"; the extension keeps its case because splitExtension
// does not lower it. The endsWith test guards the cut against a path with trailing slashes.
QString FileUtils::insertBeforeExtension(const QString& path, const QString& suffix) {
  if (suffix.isEmpty()) return path;
  const QString extension = splitExtension(lastComponent(path)).second;
  if (extension.isEmpty() || !path.endsWith(extension)) return path + suffix;
  return path.left(path.size() - extension.size()) + suffix + extension;
}

QCoro::Task<bool> FileUtils::deleteFile(const QString& path) {
  const QByteArray native = encoded(path);
  struct stat info {};
  // A file that is already gone counts as deleted, here and again after the unlink, in case it
  // vanishes between the two calls.
  if (::lstat(native.constData(), &info) != 0) co_return errno == ENOENT;
  // A link is removed itself and its target stays. Folders, sockets and devices are refused.
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) co_return false;
  co_return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

QCoro::Task<Result<QString>> FileUtils::ensureDirectoryExists(const QString& path) {
  const auto failure = [&path](int errorCode) {
    const OsError error = OsError::fromErrno(errorCode);
    const QString systemMessage = error.message.isEmpty() ? QStringLiteral("unknown") : error.message;
    return Result<QString>::failure(
        FileSystemException(QStringLiteral("Cannot create directory (") + systemMessage + QLatin1Char(')'), path, error));
  };
  if (isExistingDirectory(path)) co_return Result<QString>::success(path);

  // mkdir -p: each missing component in turn; one that exists must be a folder.
  const QString absolute = normalisedAbsolute(path);
  // Starts behind the root slash. For "/a/b" the rounds create "/a" and "/a/b"; then `from` is one
  // past the size and the loop ends.
  qsizetype from = 1;
  while (from <= absolute.size()) {
    qsizetype slash = absolute.indexOf(QLatin1Char('/'), from);
    if (slash < 0) slash = absolute.size();
    const QByteArray prefix = encoded(absolute.left(slash));
    // Creating first and asking afterwards means a folder made by another process in the meantime
    // is accepted as EEXIST.
    if (::mkdir(prefix.constData(), 0777) != 0) {
      // Saved at once, since the stat below sets errno anew.
      const int error = errno;
      struct stat info {};
      if (error != EEXIST) co_return failure(error);
      if (::stat(prefix.constData(), &info) != 0) co_return failure(errno);
      if (!S_ISDIR(info.st_mode)) co_return failure(ENOTDIR);
    }
    from = slash + 1;
  }
  // Answers with the path as the caller wrote it, not the absolute form.
  co_return Result<QString>::success(path);
}

// Tries a real write, because permission bits do not tell of a read-only mount or a full disk.
QCoro::Task<bool> FileUtils::canWriteToDirectory(const QString& directory) {
  if (!isExistingDirectory(directory)) co_return false;
  const QString probe = QDir(directory).filePath(QLatin1Char('.') + AppConstants::databaseName() +
                                                 QStringLiteral("_write_test_") +
                                                 QString::number(QDateTime::currentMSecsSinceEpoch()));
  const QByteArray native = encoded(probe);
  // O_EXCL with the time in the name keeps the probe from touching a file that is already there.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) co_return false;
  static constexpr char kText[] = "test";
  const bool written = ::write(fd, kText, 4) == 4;
  const bool closed = ::close(fd) == 0;
  const bool removed = ::unlink(native.constData()) == 0;
  // The three steps have all run by now, so the probe's removal is attempted even after a failed
  // write.
  co_return written && closed && removed;
}

QCoro::Task<std::optional<qint64>> FileUtils::getAvailableBytes(const QString& directory) {
  if (!isExistingDirectory(directory)) co_return std::nullopt;
  struct statvfs info {};
  if (::statvfs(encoded(directory).constData(), &info) != 0) co_return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000.
  const unsigned long long available = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  // Capped before the cast, as a larger unsigned value would turn negative.
  co_return static_cast<qint64>(qMin<unsigned long long>(available, LLONG_MAX));
}

QCoro::Task<bool> FileUtils::hasEnoughSpace(const QString& directory, qint64 bytes) {
  if (bytes <= 0) co_return true;
  const std::optional<qint64> available = co_await getAvailableBytes(directory);
  // Unknown free space does not block the caller; the write itself will then show whether it fits.
  if (!available) co_return true;
  // Compared without adding, so a huge request cannot overflow.
  co_return *available >= kFreeSpaceMargin && *available - kFreeSpaceMargin >= bytes;
}

// A purely textual check. With the root "/r", "a/../b" gives "/r/b", while "../x" cleans to "/x"
// and is refused, as is ".", which names the root itself.
std::optional<QString> FileUtils::resolvePathWithinRoot(const QString& relativePath, const QString& root) {
  if (relativePath.trimmed().isEmpty() || root.trimmed().isEmpty()) return std::nullopt;
  if (QDir::isAbsolutePath(relativePath)) return std::nullopt;
  const QString normalisedRoot = normalisedAbsolute(root);
  const QString candidate = QDir::cleanPath(normalisedRoot + QLatin1Char('/') + relativePath);
  if (!isStrictlyInside(candidate, normalisedRoot)) return std::nullopt;
  return candidate;
}

// Repeats the check on resolved paths: a link "/r/l" to "/etc" makes "l/x" pass as text but
// resolve to "/etc/x", outside the root. The root is resolved too, since it may lie behind a link.
// The answer is the unresolved candidate.
std::optional<QString> FileUtils::resolveUntrustedPathWithinRoot(const QString& relativePath, const QString& root) {
  std::optional<QString> candidate = resolvePathWithinRoot(relativePath, root);
  if (!candidate) return std::nullopt;
  const std::optional<QString> realRoot = realPath(normalisedAbsolute(root));
  const std::optional<QString> realCandidate = resolveLinksOfPossiblyMissingPath(*candidate);
  if (!realRoot || !realCandidate || !isStrictlyInside(*realCandidate, *realRoot)) return std::nullopt;
  return candidate;
}

bool FileUtils::isSafeSubtitleLanguageCode(const QString& code) {
  // One leading character, up to 33 in the middle and one closing make 35; the optional group lets
  // a single letter through. The middle allows dots, so "a..b" fits the pattern and is refused by
  // the separate test.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9_.-]{0,33}[A-Za-z0-9])?$"));
  return pattern.match(code).hasMatch() && !code.contains(QLatin1String(".."));
}

QStringList FileUtils::windowsTrimFilenamesArgs() { return {}; }

QCoro::Task<> restrictToOwner(const QString& path, bool isDirectory) {
  // A folder needs the execute bit for its owner to enter it.
  const mode_t mode = isDirectory ? 0700 : 0600;
  // A failure is logged and not reported to the caller, who goes on with the old mode.
  if (::chmod(encoded(path).constData(), mode) != 0) {
    const OsError error = OsError::fromErrno(errno);
    appLogger.warning(QStringLiteral("chmod ") + QLatin1String(isDirectory ? "700" : "600") +
                      QStringLiteral(" failed for ") + path + QStringLiteral(": ") + error.message.trimmed());
  }
  co_return;
}

// Two paths on the same mounted file system give the same text. Links are followed, so a link is
// identified by the volume of its target.
QCoro::Task<std::optional<QString>> diskVolumeIdentity(const QString& path) {
  struct stat info {};
  if (::stat(encoded(path).constData(), &info) != 0) co_return std::nullopt;
  co_return QStringLiteral("device:") + QString::number(static_cast<quint64>(info.st_dev));
}

}  // namespace app::core
