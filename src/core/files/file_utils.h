#pragma once

// Small file-system operations shared across the application: safe and free file names, write and
// free-space probes, keeping a path inside a root, extension classes, byte counts, owner-only
// permissions and volume identity. Probing operations never fail: they answer false, nothing or 0.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {

class FileUtils final {
 public:
  FileUtils() = delete;

  // Longest file name we produce, in UTF-8 bytes; well below the 255 that Linux allows per name.
  static constexpr int kFileNameByteLimit = 204;
  // Room kept free on a volume beyond what a download needs (50 MiB).
  static constexpr qint64 kFreeSpaceMargin = 52'428'800;

  static const QStringList& imageExtensions();
  static const QStringList& videoExtensions();
  static const QStringList& audioExtensions();

  // "0 B" below 1; else divided by 1024 up to four times, `decimals` places, unit B/KB/MB/GB/TB.
  // The number is written in `locale` (the language's decimal sign, no grouping); texts that are
  // stored or logged pass QLocale::c().
  static QString formatBytes(qint64 bytes, int decimals = 2, const QLocale& locale = QLocale());

  // Extension of the last path component from its last "." (with the dot, lower-cased); a hidden
  // name's leading dot does not count. Empty when there is none.
  static QString getExtension(const QString& path);
  static bool isImageFile(const QString& path);
  static bool isVideoFile(const QString& path);
  static bool isAudioFile(const QString& path);

  // A name safe on every desktop file system, at most 204 UTF-8 bytes, never empty, "." or "..",
  // with no invisible format (bidi, zero-width) characters.
  static QString sanitizeFilename(const QString& name);

  // `fileName` when nothing of that name exists in `directory`, else "base (n).ext" with the first
  // free n from 1. Only the name is answered and nothing is created: publish through
  // publishFileWithoutReplacement where the name must not be overwritten.
  static QCoro::Task<QString> getUniqueFilename(const QString& directory, const QString& fileName);

  // `path` without its extension, then `suffix`, then the extension; `path` when `suffix` is empty.
  static QString insertBeforeExtension(const QString& path, const QString& suffix);

  // Removes a file or a link (never followed). True when nothing is there afterwards; false for a
  // folder or any other kind of entry, and on any error.
  static QCoro::Task<bool> deleteFile(const QString& path);

  // Creates the folder with its missing parents. The error is a FileSystemException
  // "Cannot create directory (<system message>)" with the path and the errno.
  static QCoro::Task<Result<QString>> ensureDirectoryExists(const QString& path);

  // Writes and removes a small probe file; false when the folder is missing or anything fails.
  static QCoro::Task<bool> canWriteToDirectory(const QString& directory);

  // Bytes available to this user on the volume of an existing folder; nothing when unknown.
  static QCoro::Task<std::optional<qint64>> getAvailableBytes(const QString& directory);
  // Room for `bytes` plus kFreeSpaceMargin. True when in doubt, so an unreadable answer never
  // blocks a download; callers that must know use getAvailableBytes.
  static QCoro::Task<bool> hasEnoughSpace(const QString& directory, qint64 bytes);

  // The absolute, normalised join of `root` and `relativePath` when it lies strictly inside the
  // root; nothing for blank arguments, an absolute `relativePath`, the root itself or anything
  // outside. Purely lexical: links are not looked at.
  static std::optional<QString> resolvePathWithinRoot(const QString& relativePath, const QString& root);
  // The same, for paths that come from outside (a server, a file, a user): the answer must also
  // stay inside the root once links on the way are resolved. The root must exist.
  static std::optional<QString> resolveUntrustedPathWithinRoot(const QString& relativePath, const QString& root);

  // One to 35 letters, digits, "_", "." or "-", a letter or digit at both ends, no "..".
  static bool isSafeSubtitleLanguageCode(const QString& code);

  // Extra name-trimming arguments of the yt-dlp engine; only Windows needs any.
  static QStringList windowsTrimFilenamesArgs();
};

// Owner-only permissions (0700 for a folder, 0600 for a file). A failure is logged as a warning and
// the caller goes on. Files that hold secrets are better created owner-only from the start
// (createPrivateDirectory, writePrivateFile).
QCoro::Task<> restrictToOwner(const QString& path, bool isDirectory);

// "device:<st_dev>" of the volume that holds an existing path (links followed); nothing otherwise.
// Equal answers mean one volume, where clones and hard links can work.
QCoro::Task<std::optional<QString>> diskVolumeIdentity(const QString& path);

}  // namespace app::core
