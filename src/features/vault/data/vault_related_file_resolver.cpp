/*
 * Finds the files that go into the vault together with a finished download, and the reasons that
 * forbid the move. resolve checks the folder, the name and the primary file, asks for linked
 * conversion jobs, then sorts the folder's entries by what follows the primary's stem. Blockers
 * are collected side by side with the files, so a caller must look at both. By default the folder
 * is read without following links.
 */
#include "features/vault/data/vault_related_file_resolver.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <dirent.h>
#include <sys/stat.h>

#include <optional>

namespace app::vault {

using core::Result;

namespace {

// No files and one blocker. resolve returns this as a success, keeping failures for errors of the
// conversion query.
VaultResolution missingPrimary() { return VaultResolution{{}, {VaultBlocker{VaultBlockerReason::primaryFileMissing}}}; }

// Absolute, and already in its clean form: no ".", "..", or repeated slash that could make the
// folder another one than it reads.
bool isCleanAbsoluteFolder(const QString& directory) {
  // "/a/../b" is refused because it cleans to "/b", and "/a/" because it cleans to "/a".
  return directory.startsWith(QLatin1Char('/')) && QDir::cleanPath(directory) == directory;
}

// Takes the lower-cased text after the stem and its dot. Subtitles are judged by the last part, so
// "en.srt" is a subtitle with a language before it. Pictures must match as a whole: "jpg" is a
// thumbnail, "en.jpg" has no role and will block the move.
std::optional<VaultObjectRole> companionRole(const QString& suffix) {
  if (suffix == QLatin1String("info.json") || suffix == QLatin1String("description")) return VaultObjectRole::sidecar;
  const qsizetype dot = suffix.lastIndexOf(QLatin1Char('.'));
  const QString last = dot < 0 ? suffix : suffix.mid(dot + 1);
  static const QStringList subtitles{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"), QStringLiteral("lrc")};
  if (subtitles.contains(last)) return VaultObjectRole::subtitle;
  static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")};
  if (pictures.contains(suffix)) return VaultObjectRole::thumbnail;
  return std::nullopt;
}

}  // namespace

// The two file functions fall back to the real file system when empty. countConversionJobs has no
// fallback and must be callable, since resolve calls it for any primary file it finds.
VaultRelatedFileResolverImpl::VaultRelatedFileResolverImpl(CountConversionJobs countConversionJobs, FileExists fileExists,
                                                           ListFiles listFiles)
    : countConversionJobs_(std::move(countConversionJobs)),
      fileExists_(fileExists ? std::move(fileExists) : FileExists(&regularFileExists)),
      listFiles_(listFiles ? std::move(listFiles) : ListFiles(&listFolder)) {}

// lstat looks at the entry itself, so a link to a regular file gives false, as does any error.
bool VaultRelatedFileResolverImpl::regularFileExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<VaultListedFile> VaultRelatedFileResolverImpl::listFolder(const QString& directory) {
  std::vector<VaultListedFile> entries;
  const QByteArray folder = QFile::encodeName(directory);
  DIR* dir = ::opendir(folder.constData());
  // A folder that cannot be opened, for whatever reason, looks like an empty one.
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    // An entry that cannot be examined, for instance because it vanished after being listed, is
    // left out.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;
    // A name that does not survive decoding could not be opened again under its decoded form.
    const QString decoded = QFile::decodeName(name);
    // Listed as not regular instead of dropped, so that resolve counts it as unrecognized if it
    // shares the stem.
    entries.push_back(VaultListedFile{decoded, S_ISREG(info.st_mode) && QFile::encodeName(decoded) == name});
  }
  ::closedir(dir);
  return entries;
}

QCoro::Task<Result<VaultResolution>> VaultRelatedFileResolverImpl::resolve(qint64 downloadId, QString downloadMethod,
                                                                           QString filename, QString directory) {
  // The name must be a single entry of the folder; a slash or ".." would let the joined path leave
  // it.
  if (!isCleanAbsoluteFolder(directory) || filename.isEmpty() || filename.contains(QLatin1Char('/')) ||
      filename == QLatin1String(".") || filename == QLatin1String("..")) {
    co_return Result<VaultResolution>::success(missingPrimary());
  }
  const QString primary = QDir(directory).filePath(filename);
  if (!fileExists_(primary)) co_return Result<VaultResolution>::success(missingPrimary());

  VaultResolution resolution;
  resolution.files.push_back(VaultCandidateFile{primary, VaultObjectRole::primary});
  if (downloadMethod == QLatin1String("gallery")) resolution.blockers.push_back({VaultBlockerReason::galleryMultiOutput});
  auto linked = co_await countConversionJobs_(downloadId, primary);
  if (linked.isFailure()) co_return Result<VaultResolution>::failure(linked.exceptionOrNull());
  if (linked.dataOrThrow() > 0) resolution.blockers.push_back({VaultBlockerReason::conversionHistory});

  const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
  // "clip.mp4" gives "clip.", which takes in "clip.en.srt" but not "clip 2.jpg". The stem must
  // match in case, while the suffix is lower-cased below, so "clip.JPG" is a thumbnail.
  const QString prefix = (dot < 0 ? filename : filename.left(dot)) + QLatin1Char('.');
  int unrecognized = 0;
  for (const VaultListedFile& entry : listFiles_(directory)) {
    if (entry.name == filename || !entry.name.startsWith(prefix)) continue;
    const std::optional<VaultObjectRole> role = entry.regular ? companionRole(entry.name.mid(prefix.size()).toLower()) : std::nullopt;
    if (!role) {
      ++unrecognized;
      continue;
    }
    resolution.files.push_back(VaultCandidateFile{QDir(directory).filePath(entry.name), *role});
  }
  // One blocker stands for all unrecognized entries, however many there are.
  if (unrecognized > 0) resolution.blockers.push_back({VaultBlockerReason::unrecognizedCompanion});
  co_return Result<VaultResolution>::success(std::move(resolution));
}

}  // namespace app::vault
