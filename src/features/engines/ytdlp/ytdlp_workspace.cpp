/*
 * Manages the folders in which yt-dlp downloads are staged, and judges from file names and
 * sidecars what a stopped run left in them. A download's folder name starts with its id and an
 * underscore, and discarding one is refused unless that prefix and its place in an owned root both
 * hold. A discard first renames the folder to a hidden name and then deletes it, so an interrupted
 * deletion is left to the sweeps. When the final folder is on another disk, a second root beside
 * it is used and noted in a registry file in the main root. The functions towards the end sort
 * files into partial, intermediate and finished ones and answer from that whether progress
 * survives a stop.
 */
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "core/utils/outside_json.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/config/brand_config.h"
#include "core/files/file_system_exception.h"
#include "core/files/private_files.h"
#include "features/engines/youtube/youtube_download_identity.h"
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

namespace app::engines {

namespace {

// Deletions tried on the folder under its own name, which happens only when it could not be
// renamed away.
constexpr int kDiscardTries = 3;
// The leading dot hides the entry, so a listing meant to find discards has to ask for hidden
// entries.
constexpr char kDiscardPrefix[] = ".discard-";
// 24 h; an entry of exactly 86,400 s is still spared, as the sweep compares with <=.
constexpr qint64 kStaleAfterSeconds = 86'400;
// In a root: the roots made beside final folders on other disks, one path a line, so that the
// sweep reaches their leftovers too.
constexpr char kBesideRootsFileName[] = ".beside-roots";

// Tidies `..` and doubled slashes by text and follows no links, so equal results mean equal
// spelling. Prefix tests and the spared set work only when both sides went through here.
QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

core::Result<QString> folderFailure(const QString& message, const QString& path, int error) {
  return core::Result<QString>::failure(core::FileSystemException(message, path, core::OsError::fromErrno(error)));
}

// One folder level, owner-only; an existing folder must be a real folder of this user.
core::Result<QString> ensureOwnerOnlyFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // mkdir makes a single level, so the parent must exist. EEXIST is no failure yet: the checks
  // below decide whether what is already there can be used.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return folderFailure(QStringLiteral("Cannot create directory"), path, errno);
  }
  struct stat info {};
  // lstat does not follow links, so a link to a folder is seen as a link and refused as not being
  // a directory.
  if (::lstat(native.constData(), &info) != 0)
    return folderFailure(QStringLiteral("Cannot examine directory"), path, errno);
  if (!S_ISDIR(info.st_mode)) return folderFailure(QStringLiteral("Not a directory"), path, ENOTDIR);
  if (info.st_uid != ::geteuid())
    return folderFailure(QStringLiteral("Directory belongs to another user"), path, EPERM);
  // 077 picks the rights of group and others: 0755 & 077 is 055, so the folder is set to 0700,
  // while 0700 & 077 is 0 and nothing is changed.
  if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return folderFailure(QStringLiteral("Cannot restrict directory"), path, errno);
  }
  return core::Result<QString>::success(path);
}

// Removes a file, a link (never what it points to) or a folder with everything in it.
bool removeEntry(const QString& path) {
  const QFileInfo info(path);
  // exists() follows links and is false for a dangling one, hence the separate link test. An entry
  // that is already gone counts as removed.
  if (!info.exists() && !info.isSymLink()) return true;
  if (info.isSymLink() || !info.isDir()) return QFile::remove(path);
  return QDir(path).removeRecursively();
}

bool entryPresent(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// Removes an entry as removeEntry does; the bytes of the regular files that went with it.
qint64 removeEntryCounting(const QString& path) {
  // Sizes are summed before the deletion, as nothing is left to measure after it.
  qint64 bytes = 0;
  const QFileInfo info(path);
  if (info.isFile() && !info.isSymLink()) {
    bytes = info.size();
  } else if (info.isDir() && !info.isSymLink()) {
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      if (!it.fileInfo().isSymLink()) bytes += it.fileInfo().size();
    }
  }
  removeEntry(path);
  // All or nothing: a folder that was only partly deleted reports 0, although some of its files
  // went.
  return entryPresent(path) ? 0 : bytes;
}

enum class Renamed { absent, moved, failed };

// Moves `path` (inside `root`) to a fresh discard name in the root; a rename is atomic, so the
// workspace is either whole under its name or gone from it.
std::pair<Renamed, QString> renameToDiscard(const QString& root, const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // `42_work` becomes `.discard-42_work-` plus a random hex number. That name no longer starts
  // with the id, so belongsToDownload and downloadFolders pass over it. Only a name already taken
  // is worth another of the four tries; other errors end the loop.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const QString target = QDir(root).filePath(QString::fromLatin1(kDiscardPrefix) + name + QLatin1Char('-') +
                                               QString::number(QRandomGenerator::system()->generate(), 16));
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    int done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // Without the flag, rename may replace an empty folder at the target and fails with ENOTEMPTY
    // on a filled one, which is why that code also leads to a new name below.
    if (done != 0 && errno == EINVAL) done = ::rename(from.constData(), to.constData());  // no such flag here
    if (done == 0) return {Renamed::moved, target};
    if (errno == ENOENT) return {Renamed::absent, QString()};
    if (errno != EEXIST && errno != ENOTEMPTY) break;
  }
  return {Renamed::failed, QString()};
}

// The device of a path, or of its nearest existing ancestor.
std::optional<dev_t> workspaceDeviceOf(QString path) {
  // A root may not have been created yet, so the walk climbs to the folder it would be made in; 64
  // levels bound the loop.
  for (int depth = 0; depth < 64 && !path.isEmpty(); ++depth) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) return info.st_dev;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path) break;
    path = parent;
  }
  return std::nullopt;
}

// A root beside a final folder: a real folder of this user alone, under its hidden name.
bool isOwnedWorkspaceBesideRoot(const QString& path) {
  // The name alone proves nothing, since the path may come from the registry's text or from a
  // caller. lstat refuses a link, and owner and mode must be those that ensureOwnerOnlyFolder
  // leaves behind.
  if (QFileInfo(path).fileName() != YtDlpWorkspace::besideRootName()) return false;
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

QStringList readBesideRoots(const QString& registry) {
  QStringList roots;
  QFile file(registry);
  if (!file.open(QIODevice::ReadOnly)) return roots;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    // A relative line would be resolved against the current directory, so it is skipped; repeated
    // lines are read once.
    if (!line.isEmpty() && QDir::isAbsolutePath(line) && !roots.contains(line)) roots.append(line);
  }
  return roots;
}

void noteBesideRoot(const QString& registry, const QString& root) {
  if (readBesideRoots(registry).contains(root)) return;
  // O_APPEND puts the line after the earlier ones, and O_NOFOLLOW makes the open fail when the
  // registry's name is a link.
  const int fd = ::open(QFile::encodeName(registry).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the leftovers of that root are then cleaned through their downloads only
  const QByteArray line = QFile::encodeName(root) + '\n';
  [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
  ::close(fd);
}

// Deletes the entries of `root` last modified more than 24 h before `now`, except the spared ones
// and `keep` (a file name).
void sweepStaleEntries(const QString& root, const QSet<QString>& spared, const QDateTime& now, const QString& keep) {
  const QFileInfoList entries =
      QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // The entry's own path is compared, so a protected path has to name a direct child of the
    // root; one deeper down does not spare the folder that holds it.
    if (entry.fileName() == keep || spared.contains(cleanAbsolute(entry.absoluteFilePath()))) continue;
    const QDateTime modified = entry.lastModified();
    // A folder's time moves when entries are added or removed directly in it, not when a file
    // inside grows, so a long transfer depends on being spared. An entry dated in the future has a
    // negative age and stays.
    if (!modified.isValid() || modified.secsTo(now) <= kStaleAfterSeconds) continue;
    removeEntry(entry.absoluteFilePath());  // a failure leaves the entry for the next sweep
  }
}

// The regular files under `folder` (links are not followed), with the engine's own files left out.
QList<QFileInfo> mediaFilesUnder(const QString& folder) {
  QList<QFileInfo> files;
  if (folder.isEmpty()) return files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile() || isInternalArtifactName(info.fileName())) continue;
    files.append(info);
  }
  return files;
}

qint64 bytesOfMatching(const QString& folder, bool (*matches)(const QString&)) {
  qint64 total = 0;
  for (const QFileInfo& file : mediaFilesUnder(folder)) {
    if (matches(file.fileName())) total += file.size();
  }
  return total;
}

std::optional<QString> optionalText(const nlohmann::json& object, const char* key) {
  // The type is checked because get<std::string>() throws on a null or a number; both are answered
  // as missing.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The extensions a delivered file may carry for an asked container, the usual one first.
QStringList acceptedExtensions(const QString& container) {
  // The first extension is the one a mismatch reports as expected, so the order matters. Keys are
  // in lower case, as the caller passes them. A container not listed accepts only its own name:
  // `mp3` takes just `mp3`, while `aac` takes `m4a` and `aac`.
  static const QHash<QString, QStringList> aliases{
      {QStringLiteral("aac"), {QStringLiteral("m4a"), QStringLiteral("aac")}},
      {QStringLiteral("alac"), {QStringLiteral("m4a")}},
      {QStringLiteral("vorbis"), {QStringLiteral("ogg"), QStringLiteral("oga")}},
      {QStringLiteral("ogg"), {QStringLiteral("ogg"), QStringLiteral("oga")}},
      {QStringLiteral("jpeg"), {QStringLiteral("jpg"), QStringLiteral("jpeg")}},
  };
  return aliases.value(container, {container});
}

}  // namespace

// A part of the text is enough, so `m3u8_native` counts as well as `m3u8`.
bool YtDlpDownloadIdentity::isHls() const { return protocol.contains(QLatin1String("m3u8"), Qt::CaseInsensitive); }

// mediaFilesUnder leaves these names out, and with it the byte counts and finishedMediaFiles. A
// new helper file written into the workspace has to be named here, or it could be taken for
// finished media.
bool isInternalArtifactName(const QString& fileName) {
  static const QSet<QString> exact{
      QString::fromLatin1(kYtDlpIdentitySidecarName),   QString::fromLatin1(kYtDlpRunFactsName),
      QString::fromLatin1(kYtDlpRunFormatsName),
      QString::fromLatin1(kYtDlpRunCookiesFileName),    QString::fromLatin1(kYtDlpResolvedInfoFileName),
      QString::fromLatin1(kYtDlpRunUrlFileName),         QString::fromLatin1(kYtDlpRunDescriptionFileName),
      YouTubeRecoveryReceipt::fileName(),               QString::fromLatin1(YouTubePromotionReceipt::kFileName),
      QString::fromLatin1(YouTubePromotionReceipt::kStagingFileName),
  };
  if (exact.contains(fileName)) return true;
  // Copies still being written carry the final name followed by `.write-` and a suffix, which an
  // exact match would miss.
  for (const QString& name : exact) {
    if (fileName.startsWith(name + QStringLiteral(".write-"))) return true;
  }
  if (YouTubeRecoveryCheckpoint::isInternalArtifactName(fileName)) return true;
  return fileName.startsWith(QLatin1String(".youtube-identity-")) && fileName.endsWith(QLatin1String(".ndjson"));
}

// The larger of the two sums, not their total: 30 MB of `.part` files beside 50 MB of per-format
// files give 50 MB. It is above 0 as soon as either kind holds bytes, which is what
// stopKeepsProgress asks.
qint64 partialMediaBytesInDirectory(const QString& folder) {
  return std::max(partialBytesInDirectory(folder), ytDlpIntermediateBytesInDirectory(folder));
}

// Walks the folder itself because mediaFilesUnder drops the very names looked for here. Empty
// files are passed over, as they hold nothing to recover from.
bool holdsYouTubeRecoveryCheckpoint(const QString& folder) {
  if (folder.trimmed().isEmpty()) return false;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile() || info.size() <= 0) continue;
    const QString name = info.fileName();
    // A finished copy, not one still being written or restored.
    if (name.endsWith(QLatin1String(".write")) || name.endsWith(QLatin1String(".restore"))) continue;
    if (YouTubeRecoveryCheckpoint::isInternalArtifactName(name)) return true;
  }
  return false;
}

// Matches `clip.mp4.part-Frag12` and `clip.mp4.part-Frag12.part`; the first does not end in
// `.part`, so the plain suffix test in isPartialFileName would miss it.
bool isFragmentFileName(const QString& fileName) {
  static const QRegularExpression fragment(QStringLiteral(R"(\.part-Frag\d+(\.part)?$)"));
  return fragment.match(fileName).hasMatch();
}

bool isPartialFileName(const QString& fileName) {
  return fileName.endsWith(QLatin1String(".part")) || isFragmentFileName(fileName);
}

// Partials are ruled out first, so no file is counted in both groups. `clip.f137.mp4`,
// `clip.fhls-720.mp4`, `clip.temp.mp4` and `clip.mp4.ytdl` are intermediate; `clip.final.mp4` is
// not, because what follows its `f` is neither a digit nor a listed protocol.
bool isIntermediateFileName(const QString& fileName) {
  if (isPartialFileName(fileName)) return false;
  // "<name>.f<format id>.<ext>": a format id starts with a digit or names its protocol.
  static const QRegularExpression perFormat(
      QStringLiteral(R"(\.f(\d[\w=-]*|(hls|dash|http|https|mp4|webm|m4a)[\w=-]*)\.[A-Za-z0-9]+$)"));
  static const QRegularExpression temporary(QStringLiteral(R"(\.temp\.[A-Za-z0-9]+$)"));
  return perFormat.match(fileName).hasMatch() || temporary.match(fileName).hasMatch() ||
         fileName.endsWith(QLatin1String(".ytdl"));
}

QString YtDlpWorkspace::defaultRootPath() {
  return QDir(core::privateTempRootPath())
      .filePath(core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_downloads"));
}

YtDlpWorkspace::YtDlpWorkspace() : YtDlpWorkspace(defaultRootPath()) {}

// Stored clean and absolute, because the prefix tests below put a single slash after it.
YtDlpWorkspace::YtDlpWorkspace(QString rootPath) : root_(cleanAbsolute(rootPath)) {}

core::Result<QString> YtDlpWorkspace::ensureRoot() const {
  // The default root's parent is prepared by the shared private temp helper, whose failure is
  // passed on. For another root the parents are made here with ordinary rights; the owner-only
  // check covers the last level alone.
  if (root_ == cleanAbsolute(defaultRootPath())) {
    if (core::Result<QString> privateRoot = core::privateTempRoot(); privateRoot.isFailure()) return privateRoot;
  } else if (!QDir().mkpath(QFileInfo(root_).absolutePath())) {
    return folderFailure(QStringLiteral("Cannot create directory"), QFileInfo(root_).absolutePath(), EACCES);
  }
  core::Result<QString> made = ensureOwnerOnlyFolder(root_);
  // Noted only once the root exists, and only when besideFolder gave this workspace a registry.
  if (made.isSuccess() && !registry_.isEmpty()) noteBesideRoot(registry_, root_);
  return made;
}

// Download 42 always gets `42_work`, so a later run finds the same folder. The digits and
// underscore in front are what belongsToDownload and downloadFolders recognise; change them
// together.
QString YtDlpWorkspace::durableWorkspaceFor(qint64 downloadId) const {
  return QDir(root_).filePath(QString::number(downloadId) + QStringLiteral("_work"));
}

core::Result<QString> YtDlpWorkspace::ensureDurableWorkspace(qint64 downloadId) const {
  if (core::Result<QString> root = ensureRoot(); root.isFailure()) return root;
  return ensureOwnerOnlyFolder(durableWorkspaceFor(downloadId));
}

QString YtDlpWorkspace::besideRootName() {
  return QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_downloads");
}

// A rename cannot cross file systems, so media staged on another disk would have to be copied to
// the final folder. This workspace is returned unchanged when the final folder is missing, a
// device cannot be told or both are the same. Nothing is created here; ensureRoot does that.
YtDlpWorkspace YtDlpWorkspace::besideFolder(const QString& finalFolder) const {
  if (finalFolder.trimmed().isEmpty() || !QFileInfo(finalFolder).isDir()) return *this;
  const std::optional<dev_t> there = workspaceDeviceOf(cleanAbsolute(finalFolder));
  const std::optional<dev_t> here = workspaceDeviceOf(root_);
  if (!there || !here || *there == *here) return *this;
  YtDlpWorkspace beside(QDir(cleanAbsolute(finalFolder)).filePath(besideRootName()));
  beside.registry_ = QDir(root_).filePath(QString::fromLatin1(kBesideRootsFileName));
  return beside;
}

bool YtDlpWorkspace::isInsideRoot(const QString& folder) const {
  if (folder.trimmed().isEmpty()) return false;
  const QString path = cleanAbsolute(folder);
  // With the slash added, `/t/dl2/7_work` does not pass as inside `/t/dl`, and the root does not
  // count as inside itself.
  if (!path.startsWith(root_ + QLatin1Char('/'))) {
    // A workspace beside a final folder sits directly in its root.
    return QFileInfo(path).absolutePath() != root_ && isOwnedWorkspaceBesideRoot(QFileInfo(path).absolutePath());
  }
  // A link along the way could lead out of the root; the folder's parent must really be in it.
  const QString parent = QFileInfo(path).absolutePath();
  // Only the parent is resolved: the folder itself may be a link, which removeEntry deletes
  // without touching its target.
  const QString realRoot = QFileInfo(root_).canonicalFilePath();
  const QString realParent = QFileInfo(parent).canonicalFilePath();
  // A parent that does not exist cannot lead anywhere, so the text test stands. One that exists
  // while either path cannot be resolved is refused.
  if (realRoot.isEmpty() || realParent.isEmpty()) return !QFileInfo::exists(parent);
  return realParent == realRoot || realParent.startsWith(realRoot + QLatin1Char('/'));
}

// Meant for a folder that passed isInsideRoot; any other path would simply get its parent. The
// discard name is made in this root, which keeps the rename on one disk.
QString YtDlpWorkspace::holdingRoot(const QString& folder) const {
  const QString path = cleanAbsolute(folder);
  return path.startsWith(root_ + QLatin1Char('/')) ? root_ : QFileInfo(path).absolutePath();
}

bool YtDlpWorkspace::belongsToDownload(qint64 downloadId, const QString& folder) const {
  // The underscore closes the id, so download 4 cannot claim `42_work`.
  return isInsideRoot(folder) &&
         QFileInfo(cleanAbsolute(folder)).fileName().startsWith(QString::number(downloadId) + QLatin1Char('_'));
}

// True means that nothing is left under the folder's name: it was moved away, deleted or never
// there. The moved copy may still wait for a sweep. False means that the folder was refused, is
// kept for a failed delivery or could not be removed.
QCoro::Task<bool> YtDlpWorkspace::discardTempDownload(qint64 downloadId, QString folder,
                                                      std::chrono::milliseconds retryDelay) const {
  if (!belongsToDownload(downloadId, folder)) co_return false;
  const QString path = cleanAbsolute(folder);
  // A delivery still being made durable ends first; one that could not be keeps its workspace,
  // whose journal the next start checks the delivered files against.
  co_await media_output::MediaOutputCheckpoint::awaitDeferredDelivery(path);
  if (media_output::MediaOutputCheckpoint::deferredDeliveryFailed(path)) co_return false;
  const QString holder = holdingRoot(path);
  const auto [renamed, discarded] = renameToDiscard(holder, path);
  if (renamed == Renamed::absent) co_return true;
  if (renamed == Renamed::moved) {
    // A deletion cut short leaves the discard name for the sweep.
    co_await QtConcurrent::run([discarded = discarded, holder, beside = holder != root_] {
      removeEntry(discarded);
      // Nothing of the app stays in the user's folder once its last workspace went.
      if (beside) ::rmdir(QFile::encodeName(holder).constData());
    });
    co_return true;
  }
  // Reached only when the rename failed. The folder is then deleted in place, with a pause after
  // the first and second try but none after the last, as files added during one deletion can make
  // it fail.
  for (int attempt = 1; attempt <= kDiscardTries; ++attempt) {
    const bool gone = co_await QtConcurrent::run([path] {
      removeEntry(path);
      return !entryPresent(path);
    });
    if (gone) co_return true;
    if (attempt < kDiscardTries) co_await QCoro::sleepFor(retryDelay);
  }
  co_return false;
}

// The blocking counterpart of discardTempDownload. It does not pause between tries, and it neither
// waits for a deferred delivery nor asks whether one failed, so it suits only folders without one.
bool YtDlpWorkspace::discardTempDownloadNow(qint64 downloadId, const QString& folder) const {
  if (!belongsToDownload(downloadId, folder)) return false;
  const QString path = cleanAbsolute(folder);
  const QString holder = holdingRoot(path);
  const auto [renamed, discarded] = renameToDiscard(holder, path);
  if (renamed == Renamed::absent) return true;
  if (renamed == Renamed::moved) {
    removeEntry(discarded);
    // rmdir fails on a folder that still has entries, so the root beside the final folder goes
    // only with its last workspace.
    if (holder != root_) ::rmdir(QFile::encodeName(holder).constData());
    return true;
  }
  for (int attempt = 1; attempt <= kDiscardTries; ++attempt) {
    removeEntry(path);
    if (!entryPresent(path)) return true;
  }
  return false;
}

bool YtDlpWorkspace::isDiscardName(const QString& fileName) {
  // The bare prefix is no discard name: `.discard-` has 9 characters, the array's tenth byte is
  // its closing zero, and the name must be longer than 9.
  return fileName.startsWith(QLatin1String(kDiscardPrefix)) && fileName.size() > qsizetype(sizeof(kDiscardPrefix) - 1);
}

QCoro::Task<qint64> YtDlpWorkspace::removeDiscarded() const {
  // Copied so that the worker thread does not touch this object. Only this root is listed;
  // discards in roots beside final folders go with the age sweep.
  const QString root = root_;
  co_return co_await QtConcurrent::run([root] {
    qint64 bytes = 0;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (isDiscardName(entry.fileName())) bytes += removeEntryCounting(entry.absoluteFilePath());
    }
    return bytes;
  });
}

QCoro::Task<QList<YtDlpWorkspace::DownloadFolder>> YtDlpWorkspace::downloadFolders() const {
  const QString root = root_;
  co_return co_await QtConcurrent::run([root] {
    // Up to 18 digits fit a qint64, whose largest value has 19, so the conversion cannot overflow.
    // `42_work` gives 42, `.discard-42_work-1f` gives no match, and `0_work` is dropped by the
    // test for a positive id.
    static const QRegularExpression owned(QStringLiteral("^(\\d{1,18})_"));
    QList<DownloadFolder> folders;
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
      if (entry.isSymLink() || !entry.isDir()) continue;
      const QRegularExpressionMatch match = owned.match(entry.fileName());
      if (!match.hasMatch()) continue;
      bool ok = false;
      const qint64 id = match.captured(1).toLongLong(&ok);
      if (ok && id > 0) folders.append({id, cleanAbsolute(entry.absoluteFilePath())});
    }
    return folders;
  });
}

// An empty folder name stands for the download's durable workspace. True is answered only when the
// workspace went; false also covers the case where it stayed and its files were retired through
// the journal.
QCoro::Task<bool> YtDlpWorkspace::discardFinishedCheckpoint(qint64 downloadId, QString folder) const {
  const QString target = folder.trimmed().isEmpty() ? durableWorkspaceFor(downloadId) : folder;
  if (!hasMediaCheckpointState(target) || !belongsToDownload(downloadId, target)) co_return false;
  // Only a delivered checkpoint is retired; an unfinished one may still be resumed.
  bool finished = false;
  const core::Result<void> checked = co_await media_output::MediaOutputCheckpoint::withLease(
      target, downloadId, [&finished](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        // Writing through the reference works because the lease call is awaited while `finished`
        // is still in scope.
        finished = co_await checkpoint.recordsFinishedDelivery();
        co_return core::Result<void>::success();
      });
  if (checked.isFailure() || !finished) co_return false;
  // The whole workspace goes at once (renamed away, then deleted), journal included, so its files
  // need no retirement of their own. Only a workspace that could not be removed gives its files
  // back through the journal, so that it holds no copy until the next sweep.
  if (co_await discardTempDownload(downloadId, target)) co_return true;
  const core::Result<void> retired = co_await media_output::MediaOutputCheckpoint::withLease(
      target, downloadId, [](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
        // Asked again under the new lease, since the journal may have changed after the first one.
        if (!co_await checkpoint.recordsFinishedDelivery()) co_return core::Result<void>::success();
        const core::Result<media_output::MediaCleanupResult> cleaned = co_await checkpoint.cleanupRetention(true);
        if (cleaned.isFailure()) co_return core::Result<void>::failure(cleaned.exceptionOrNull());
        co_return core::Result<void>::success();
      });
  // The outcome cannot change the answer: the workspace is still there, so false is returned
  // either way.
  static_cast<void>(retired);
  co_return false;
}

void YtDlpWorkspace::cleanupTempDownloads(const QStringList& protectedFolders, const QDateTime& now) const {
  // The registry is kept in this root, so without the root no others are known to sweep either.
  if (!QDir(root_).exists()) return;
  QSet<QString> spared;
  for (const QString& folder : protectedFolders) {
    if (!folder.trimmed().isEmpty()) spared.insert(cleanAbsolute(folder));
  }
  // Kept by name however old it is, for without it later sweeps would not find the roots beside
  // final folders.
  const QString registryName = QString::fromLatin1(kBesideRootsFileName);
  sweepStaleEntries(root_, spared, now, registryName);

  // The roots beside final folders: only a real folder of this user alone is swept, and one left
  // empty goes, so nothing of the app stays in the final folder.
  const QString registry = QDir(root_).filePath(registryName);
  const QStringList noted = readBesideRoots(registry);
  if (noted.isEmpty()) return;
  QStringList kept;
  for (const QString& beside : noted) {
    // A root that cannot be examined or is no longer private to this user drops out of the list
    // unswept; ensureRoot notes it again at its next use.
    if (!isOwnedWorkspaceBesideRoot(beside)) continue;
    sweepStaleEntries(beside, spared, now, QString());
    // Takes an empty root only, so one that still holds recent or spared entries stays on the
    // list.
    if (QDir().rmdir(beside)) continue;
    kept.append(beside);
  }
  if (kept == noted) return;
  if (kept.isEmpty()) {
    QFile::remove(registry);
    return;
  }
  // Written anew with a closing newline, so that the next root noteBesideRoot appends starts on a
  // line of its own.
  QFile file(registry);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QFile::encodeName(kept.join(QLatin1Char('\n'))) + '\n');
}

qint64 partialBytesInDirectory(const QString& folder) { return bytesOfMatching(folder, &isPartialFileName); }

qint64 ytDlpIntermediateBytesInDirectory(const QString& folder) {
  return bytesOfMatching(folder, &isIntermediateFileName);
}

bool hasMediaCheckpointState(const QString& folder) {
  // A lock left by a lease that wrote no journal is no state: such a workspace is transferred again.
  return !folder.trimmed().isEmpty() && media_output::MediaOutputCheckpoint::hasStateNow(folder);
}

QList<YtDlpDownloadIdentity> readDownloadIdentities(const QString& folder) {
  QList<YtDlpDownloadIdentity> identities;
  // QDir takes an empty path for the current directory, whose files would then be read as the
  // workspace's.
  if (folder.trimmed().isEmpty()) return identities;
  QFile file(QDir(folder).filePath(QString::fromLatin1(kYtDlpIdentitySidecarName)));
  if (!file.open(QIODevice::ReadOnly)) return identities;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.isEmpty()) continue;
    const nlohmann::json object = core::readOutsideJson(core::outsideJsonText(line));
    if (!object.is_object()) continue;  // a line cut short by a killed run
    YtDlpDownloadIdentity identity;
    identity.protocol = optionalText(object, "protocol").value_or(QString());
    identity.formatId = optionalText(object, "format_id").value_or(QString());
    identity.ext = optionalText(object, "ext").value_or(QString());
    // Read as a double so that 1080 and 1080.0 both give 1080; a fraction is cut off. Without a
    // number the height keeps its default.
    if (const auto height = object.find("height"); height != object.end() && height->is_number()) {
      identity.height = static_cast<qint64>(height->get<double>());
    }
    identities.append(identity);
  }
  return identities;
}

bool declaresHlsTransfer(const QString& folder) {
  // One HLS stream is enough: video over HTTPS with an HLS sound track counts too.
  const QList<YtDlpDownloadIdentity> identities = readDownloadIdentities(folder);
  if (std::any_of(identities.cbegin(), identities.cend(),
                  [](const YtDlpDownloadIdentity& identity) { return identity.isHls(); })) {
    return true;
  }
  // YouTube attempts record their streams in sidecars of their own.
  return YouTubeDownloadIdentity::directoryDeclaresHlsSync(folder);
}

// Needs both a partial with bytes and a sidecar that names HLS. Whether a process is still writing
// the partial is not looked at.
bool hasOrphanedHlsPartial(const QString& folder) {
  if (folder.trimmed().isEmpty() || partialBytesInDirectory(folder) <= 0) return false;
  return declaresHlsTransfer(folder);
}

bool hasSavableLiveRecording(const QString& folder) {
  if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) return false;
  const QList<QFileInfo> files = mediaFilesUnder(folder);
  // Narrower than isPartialFileName: `clip.mp4.part` with at least one byte counts,
  // `clip.mp4.part-Frag3` does not. That the source was live is not checked, only that it came
  // over HLS.
  const bool hasCapture = std::any_of(files.cbegin(), files.cend(), [](const QFileInfo& file) {
    return file.fileName().endsWith(QLatin1String(".part")) && file.size() > 0;
  });
  return hasCapture && declaresHlsTransfer(folder);
}

// A missing folder holds nothing that a stop could lose, so it answers true. The order matters: an
// HLS partial gives false even beside a YouTube checkpoint, then YouTube bytes depend on a
// checkpoint, and whatever remains gives true.
bool stopKeepsProgress(const QString& folder, bool isYouTube) {
  if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) return true;
  if (hasOrphanedHlsPartial(folder)) return false;
  if (isYouTube) {
    const qint64 onDisk = partialMediaBytesInDirectory(folder);
    // Only a recovery checkpoint keeps YouTube bytes usable by a later process.
    if (onDisk > 0) return holdsYouTubeRecoveryCheckpoint(folder);
  }
  return true;
}

QStringList finishedMediaFiles(const QString& folder) {
  QList<QFileInfo> files = mediaFilesUnder(folder);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const QFileInfo& file) {
                               return isPartialFileName(file.fileName()) || isIntermediateFileName(file.fileName());
                             }),
              files.end());
  // Largest first, so the main media comes before small companions such as subtitles; files of
  // equal size keep the order in which they were found.
  std::stable_sort(files.begin(), files.end(),
                   [](const QFileInfo& a, const QFileInfo& b) { return a.size() > b.size(); });
  QStringList paths;
  for (const QFileInfo& file : files) paths << file.absoluteFilePath();
  return paths;
}

std::optional<ExtensionMismatch> detectFinalExtensionMismatch(const std::optional<QString>& audioFormat,
                                                              bool extractAudio, const QString& path,
                                                              const std::optional<QString>& videoFormat) {
  // Only the format of the chosen mode counts: with extractAudio the video format is ignored. An
  // unset format or `best` asks for no particular container, so there is nothing to mismatch.
  const QString asked = (extractAudio ? audioFormat : videoFormat).value_or(QString()).trimmed().toLower();
  if (asked.isEmpty() || asked == QLatin1String("best")) return std::nullopt;
  const QString fileName = QFileInfo(path).fileName();
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // With `dot > 0` a name such as `.mp4` has no extension; the empty text is then reported as a
  // mismatch.
  const QString actual = dot > 0 ? fileName.mid(dot + 1).toLower() : QString();
  const QStringList accepted = acceptedExtensions(asked);
  if (accepted.contains(actual)) return std::nullopt;
  // Asked for `aac`, `song.opus` is reported as `m4a` expected and `opus` found, while `song.aac`
  // has already passed.
  return ExtensionMismatch{accepted.first(), actual};
}

}  // namespace app::engines
