/*
 * Turns a downloaded release into a checked copy beside the running one, and works out where the
 * running copy lives. The folder form is unpacked into a staging folder, held to its manifest and
 * renamed to its final name. The AppImage form is copied to a staging file, held to its signed
 * identity and its checksum, and left under the staging name. Both test the target folder before
 * they write, and both clear away their staging when a later step fails. A random nonce in the
 * names keeps attempts apart, and no state is shared between calls.
 */
#include "core/update/update_install_staging.h"

#include "core/files/archive_calls.h"
#include "core/files/file_system_exception.h"
#include "core/update/install_tree.h"
#include "core/update/update_install_failure.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>


#include <cerrno>
#include <climits>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace app::core {

namespace {

// Lets unique_ptr own the reader, so that each early return in unpack closes the archive file and
// frees the handle.
struct ReadCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// For a fault in the update's content. A refusal by the operating system goes through osFailure
// instead, which keeps the path and errno for the caller.
Result<QString> unsafe(const QString& text) { return Result<QString>::failure(PlainException(text)); }

Result<QString> osFailure(const QString& message, const QString& path, int error) {
  return Result<QString>::failure(FileSystemException(message, path, OsError::fromErrno(error)));
}

// The library gives a null text when it has recorded no error, hence the fallback wording.
QString archiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return QStringLiteral("Could not read the update archive: ") +
         (text ? QString::fromUtf8(text) : QStringLiteral("unknown error"));
}

// A write the file system refused: a full device or quota is a file-system failure (the install
// says the disk is full), anything else a failure of the archive.
Result<QString> writeFailure(struct archive* writer, const QString& path) {
  // Callers come here with the writer's last step still the latest one, because archive_errno
  // tells only of the most recent error on that handle.
  const int error = archive_errno(writer);
  if (error == ENOSPC || error == EDQUOT) return osFailure(QStringLiteral("Cannot write file"), path, error);
  return unsafe(archiveError(writer));
}

// A step of the writer failed. The library reports a write the file system refused only as a
// warning (and goes on with the next entry), so a warning counts when it comes from a full device
// or quota; other warnings (a time or permission it could not set) do not.
bool writeStepFailed(int status, struct archive* writer) {
  // The library's status codes fall as they get worse: OK is 0, a warning is below that, failed
  // and fatal lower still. "Less than ARCHIVE_WARN" therefore means failed or fatal.
  if (status < ARCHIVE_WARN) return true;
  // The error number is read only for a step that did not end in OK, so one left by an earlier
  // entry cannot condemn a step that worked.
  const int error = status < ARCHIVE_OK ? archive_errno(writer) : 0;
  return error == ENOSPC || error == EDQUOT;
}

// The name is split at slashes and whole parts are compared: "a/../b" is refused, while "a..b" is
// an ordinary name and passes. A NUL is refused because the C interface would cut the name there.
bool unsafeName(const QString& name) {
  return name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)) ||
         name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The entries of the archive below `root` (ending in "/"); an empty text on success.
Result<QString> unpack(const UpdateStagingRequest& request, const QString& root) {
  // Reads one entry at a time, checks its name, kind, permissions and declared size, and only then
  // lets the disk writer create it. It stops at the first refusal and leaves what was already
  // written; removing that is the caller's part.
  std::unique_ptr<struct archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<struct archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) return unsafe(QStringLiteral("Could not read the update archive: out of memory"));
  // Only the formats enabled here are tried, so a zip file, for instance, ends as an archive
  // error.
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_zstd(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  // Names are checked here and made absolute below the root, so the library's absolute-path
  // refusal would refuse them all; its refusal to write through a link or ".." still holds.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // The last argument is the read block size, 1 MiB.
  if (archive_read_open_filename(reader.get(), QFile::encodeName(request.archivePath).constData(), 1 << 20) !=
      ARCHIVE_OK)
    return unsafe(archiveError(reader.get()));
  qint64 entries = 0;
  qint64 expanded = 0;
  // The entry belongs to the reader and is reused for the next header, so it is neither freed here
  // nor kept beyond one round.
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return unsafe(archiveError(reader.get()));
    // Counted before the skip of the root entry below, so "./" uses up one too. With a limit of
    // 50,000 the 50,001st header is refused.
    if (++entries > request.limits.maxEntries) return unsafe(QStringLiteral("Update archive has too many entries"));
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name cannot be converted; the raw bytes are then
    // used. With neither, the name stays empty and the entry is skipped.
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    QString name = raw ? QString::fromUtf8(raw) : QString();
    while (name.startsWith(QStringLiteral("./"))) name.remove(0, 2);
    while (name.endsWith(QLatin1Char('/'))) name.chop(1);
    // The root folder itself, which the staging step has already made: "./" is reduced to an empty
    // text above, whereas "./lib/x/" becomes "lib/x" and goes on.
    if (name.isEmpty() || name == QStringLiteral(".")) continue;
    const QString refused = QStringLiteral("Unsafe archive entry: ") + name;
    if (unsafeName(name)) return unsafe(refused);
    const mode_t type = archive_entry_filetype(entry);
    // A hard link names a second path, which the name check above has not seen. The library may
    // report such an entry as a regular file, so the type test below would not catch it.
    if (archive_entry_hardlink(entry)) return unsafe(refused);
    // Devices, sockets and pipes have no place in an install tree.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return unsafe(refused);
    if ((archive_entry_perm(entry) & (S_ISUID | S_ISGID)) != 0) return unsafe(refused);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The target is judged from the place of the link, not from the root: "../lib/x" is fine
      // from "bin/y" but leaves the tree from "y".
      if (!target || !install_tree::linkStaysInside(name.toStdString(), target)) return unsafe(refused);
    }
    // Nobody else writes into a staged tree.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // The declared size is compared with what is left of the budget, so that no sum can overflow:
    // with a limit of 4 GiB and 3 GiB already written, an entry declaring 2 GiB is refused before
    // its file is created.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > request.limits.maxExpandedBytes - expanded)
      return unsafe(QStringLiteral("Update archive expands beyond its limit"));
    // Replaced only after the checks, which need the relative name. The absolute path makes the
    // result independent of the process's working directory.
    archive_entry_set_pathname(entry, QFile::encodeName(root + name).constData());
    if (writeStepFailed(archive_write_header(writer.get(), entry), writer.get())) return writeFailure(writer.get(), root + name);
    // Folders and links are complete with their header; only regular files carry data.
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) return unsafe(archiveError(reader.get()));
        // The budget is charged with the bytes really delivered, because a header may declare no
        // size. The sum runs over the entire archive, not per file.
        expanded += qint64(size);
        if (expanded > request.limits.maxExpandedBytes)
          return unsafe(QStringLiteral("Update archive expands beyond its limit"));
        // Any warning here is data that did not reach the file.
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK)
          return writeFailure(writer.get(), root + name);
      }
    }
    if (writeStepFailed(archive_write_finish_entry(writer.get()), writer.get())) return writeFailure(writer.get(), root + name);
  }
  // Closing carries out what the library put off, such as the times and permissions of folders.
  // Here even a warning fails the staging.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return writeFailure(writer.get(), root);
  return Result<QString>::success(QString());
}

// Flushes the folder's own entries: syncing a file does not make its name, or a rename, last
// through a power loss.
bool syncFolder(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The comparison also catches a link further up: if "/home/u" is a link to "/data/u", then
// "/home/u/app" resolves to "/data/u/app" and is refused. A trailing slash does no harm, since
// cleanPath drops it.
bool canonicalFolder(const QString& path) {
  const QFileInfo info(path);
  return info.isAbsolute() && info.isDir() && !info.isSymLink() &&
         info.canonicalFilePath() == QDir::cleanPath(path);
}

// Creating or renaming an entry in a folder needs both write and search permission, hence W_OK
// together with X_OK.
bool writableFileSystem(const QString& path) {
  struct statvfs info {};
  const QByteArray native = QFile::encodeName(path);
  return ::statvfs(native.constData(), &info) == 0 && (info.f_flag & ST_RDONLY) == 0 &&
         ::access(native.constData(), W_OK | X_OK) == 0;
}

// The folder holding the install manifest that the executable lies in; empty when none does.
QString manifestFolderOf(const QString& executable) {
  // A path that could not be resolved arrives here as an empty text and must not start a search.
  if (executable.isEmpty()) return {};
  QDir folder = QFileInfo(executable).absoluteDir();
  for (;;) {
    // The search goes upwards and the nearest manifest wins: for "/p/app-1.2/bin/app" it looks in
    // "/p/app-1.2/bin", then in "/p/app-1.2". A manifest in the root folder counts as none, since
    // the root has no parent to serve as prefix.
    if (QFileInfo(folder.filePath(QLatin1String(install_tree::kManifestName))).isFile())
      return folder.isRoot() ? QString() : folder.absolutePath();
    if (!folder.cdUp()) return {};
  }
}

// A regular file of this user that it may write, without set-id bits, named canonically, in a
// canonical folder it may write on a writable file system.
bool replaceableAppImage(const QString& path) {
  // lstat looks at the name itself, so a link in the last place fails the regular-file test
  // instead of being followed.
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (!QFileInfo(path).isAbsolute() || QDir::cleanPath(path) != path || ::lstat(native.constData(), &info) != 0 ||
      !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_ISUID | S_ISGID)) != 0 ||
      ::access(native.constData(), W_OK) != 0)
    return false;
  char resolved[PATH_MAX];
  // Catches links in the parent folders, which lstat does follow.
  if (::realpath(native.constData(), resolved) == nullptr || QFile::decodeName(resolved) != path) return false;
  const QString folder = QFileInfo(path).absolutePath();
  return canonicalFolder(folder) && writableFileSystem(folder);
}

// The value of "<key>:<value>" in a detached signature's trusted comment (signed with the file),
// when the comment names one.
std::optional<QString> trustedCommentValue(const QByteArray& signatureFile, const QString& key) {
  static const QByteArray kTrusted("trusted comment: ");
  for (const QByteArray& line : signatureFile.split('\n')) {
    if (!line.startsWith(kTrusted)) continue;
    const QString comment = QString::fromUtf8(line.mid(kTrusted.size())).trimmed();
    static const QRegularExpression kSpace(QStringLiteral("\\s+"));
    // For the key "version", the comment "bundle:a.b version:1.2.3" gives "1.2.3". The first match
    // wins, further colons stay in the value, and a bare "version:" gives an empty text, which is
    // not the same as no value.
    for (const QString& token : comment.split(kSpace, Qt::SkipEmptyParts))
      if (token.startsWith(key + QLatin1Char(':'))) return token.mid(key.size() + 1);
  }
  return std::nullopt;
}

// Copies the artifact into a new file `destination` (created exclusively), at most `maxBytes`.
Result<QString> copyArtifact(const QString& source, const QString& destination, qint64 maxBytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link.
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return osFailure(QStringLiteral("Cannot read file"), source, errno);
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the answer concerns the very file that
  // is read below.
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return unsafe(QStringLiteral("Update file is not a regular file"));
  }
  // Spares the copy when the size is already too large; the loop checks again against the bytes
  // read.
  if (info.st_size > maxBytes) {
    ::close(in);
    return unsafe(QStringLiteral("Update file expands beyond its limit"));
  }
  // O_EXCL refuses a name that exists. The file stays private to this user until it is complete.
  const int out = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(in);
    return osFailure(QStringLiteral("Cannot create file"), destination, error);
  }
  // What this copy created goes with its failure.
  const auto done = [in, out, &destination](Result<QString> result) {
    ::close(in);
    ::close(out);
    // Reached only once this call has created the destination, so a file that was there before is
    // not deleted.
    if (result.isFailure()) QFile::remove(destination);
    return result;
  };
  QByteArray block(1 << 20, Qt::Uninitialized);
  qint64 copied = 0;
  for (;;) {
    const ssize_t got = ::read(in, block.data(), size_t(block.size()));
    if (got < 0 && errno == EINTR) continue;
    // The failure is built before done runs, so errno is read before the descriptors are closed.
    if (got < 0) return done(osFailure(QStringLiteral("Cannot read file"), source, errno));
    if (got == 0) break;
    copied += got;
    // The file may still grow while it is read.
    if (copied > maxBytes) return done(unsafe(QStringLiteral("Update file expands beyond its limit")));
    // A write may take less than it was given: if 4,096 bytes of a block were taken, the next
    // round continues at offset 4,096.
    for (ssize_t written = 0; written < got;) {
      const ssize_t wrote = ::write(out, block.constData() + written, size_t(got - written));
      if (wrote < 0 && errno == EINTR) continue;
      // A write of zero bytes sets no errno and would repeat for ever, so it is reported as a full
      // disk.
      if (wrote <= 0) return done(osFailure(QStringLiteral("Cannot write file"), destination, wrote < 0 ? errno : ENOSPC));
      written += wrote;
    }
  }
  // fchmod sets the exact mode whatever the umask is, and fsync brings content and mode to the
  // disk before the name is handed out.
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0) return done(osFailure(QStringLiteral("Cannot write file"), destination, errno));
  return done(Result<QString>::success(destination));
}

}  // namespace

Result<QString> stageUpdateAppImageNow(const UpdateAppImageStagingRequest& request) {
  if (!replaceableAppImage(request.appImage))
    return Result<QString>::failure(UpdateInstallStateError(QStringLiteral("Update prefix is not a writable folder of its own")));
  // The identity the signed data gives: the offered version, and what the trusted comment names.
  const std::optional<QString> signedBundle = trustedCommentValue(request.signatureFile, QStringLiteral("bundle"));
  const std::optional<QString> signedVersion = trustedCommentValue(request.signatureFile, QStringLiteral("version"));
  // A field the comment does not name falls back to the requested value and is thus compared with
  // itself, so only a named field can disagree. An empty result means agreement.
  const std::string mismatch = install_tree::identityMismatch(
      signedBundle.value_or(request.bundle).toStdString(), signedVersion.value_or(request.version).toStdString(),
      request.bundle.toStdString(), request.version.toStdString());
  // An empty version needs its own test: compared with itself it would show no difference.
  if (request.version.isEmpty() || !mismatch.empty())
    return Result<QString>::failure(UpdateInstallStateError(
        mismatch.empty() ? QStringLiteral("Update target version is unknown") : QString::fromStdString(mismatch)));
  const QString folder = QFileInfo(request.appImage).absolutePath();
  const QString staging = QDir(folder).filePath(QStringLiteral(".staging-") + newUpdateNonce());
  const auto fail = [&staging](Result<QString> failure) {
    QFile::remove(staging);
    return failure;
  };
  const Result<QString> copied = copyArtifact(request.artifactPath, staging, request.maxBytes);
  // Returned without fail, since copyArtifact has already removed whatever it created. Had the
  // name existed before, it would not be ours to remove.
  if (copied.isFailure()) return copied;
  // A program (an ELF image, or a script): an archive of the folder form, say from an offer stored
  // before this copy ran as an AppImage, would only fail to start.
  QFile head(staging);
  // A file that cannot be opened or is empty gives an empty text, which matches neither mark below
  // and is refused.
  const QByteArray magic = head.open(QIODevice::ReadOnly) ? head.read(4) : QByteArray();
  head.close();
  // The literal is in two pieces because "E" is a hexadecimal digit and would otherwise be taken
  // into the \x escape.
  if (!magic.startsWith("\x7f" "ELF") && !magic.startsWith("#!"))
    return fail(unsafe(QStringLiteral("Update file is not a program")));
  // Read again as staged: what the installer runs is exactly the verified file.
  std::string error;
  const std::string digest = install_tree::sha256OfFile(staging.toStdString(), &error);
  // An empty digest means the file could not be hashed. Case is ignored because hexadecimal digits
  // may be written either way.
  if (digest.empty() || QString::fromStdString(digest).compare(request.sha256, Qt::CaseInsensitive) != 0)
    return fail(unsafe(QStringLiteral("Update file does not match its checksum")));
  // The result is not looked at: the content is already on the disk, and a folder that cannot be
  // synced does not undo the staging.
  syncFolder(folder);
  return Result<QString>::success(staging);
}

QString newUpdateNonce() {
  // Four words of 32 bits are 16 bytes, which give 32 hexadecimal digits.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

bool isValidUpdateNonce(const QString& nonce) {
  static const QRegularExpression kNonce(QStringLiteral("^[0-9a-f]{32}$"));
  return kNonce.match(nonce).hasMatch();
}

Result<QString> stageUpdateTreeNow(const UpdateStagingRequest& request) {
  if (!canonicalFolder(request.prefix) || !writableFileSystem(request.prefix))
    return Result<QString>::failure(UpdateInstallStateError(QStringLiteral("Update prefix is not a writable folder of its own")));
  // The extra test for a slash limits the name to one level, so that the destination lies directly
  // in the prefix.
  if (!install_tree::isPlainRelativePath(request.folderName.toStdString()) || request.folderName.contains(QLatin1Char('/')))
    return Result<QString>::failure(UpdateInstallStateError(QStringLiteral("Update folder name is invalid")));
  const QString nonce = newUpdateNonce();
  const QString staging = QDir(request.prefix).filePath(QStringLiteral(".staging-") + nonce);
  // mkdir fails on an existing name, so fail below only removes a folder this call made. Mode 0700
  // keeps other users out until the tree has been checked.
  if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
    return osFailure(QStringLiteral("Cannot create directory"), staging, errno);
  const auto fail = [&staging](Result<QString> failure) {
    QDir(staging).removeRecursively();
    return failure;
  };

  // The trailing slash is required, as unpack joins root and entry name without adding one.
  const Result<QString> unpacked = unpack(request, staging + QLatin1Char('/'));
  if (unpacked.isFailure()) return fail(unpacked);
  std::string error;
  const std::optional<install_tree::Manifest> manifest = install_tree::readManifest(staging.toStdString(), &error);
  if (!manifest) {
    return fail(unsafe(QStringLiteral("Update tree does not match its manifest: ") + QString::fromStdString(error)));
  }
  // Compared before the tree check, so an intact archive of another version is reported as another
  // identity.
  const std::string mismatch = install_tree::identityMismatch(manifest->bundle, manifest->version,
                                                              request.bundle.toStdString(), request.version.toStdString());
  if (!mismatch.empty())
    return fail(Result<QString>::failure(UpdateInstallStateError(QString::fromStdString(mismatch))));
  const std::string difference = install_tree::checkTree(staging.toStdString(), *manifest);
  if (!difference.empty()) {
    return fail(
        unsafe(QStringLiteral("Update tree does not match its manifest: ") + QString::fromStdString(difference)));
  }
  ::chmod(QFile::encodeName(staging).constData(), 0755);

  const QString destination = QDir(request.prefix).filePath(request.folderName);
  // Without a working "current" link this is empty and equals no destination, so the staging goes
  // on.
  const QString current = QFileInfo(QDir(request.prefix).filePath(QStringLiteral("current"))).canonicalFilePath();
  if (current == destination)
    return fail(Result<QString>::failure(UpdateInstallStateError(QStringLiteral("Update version is already installed"))));
  // A folder of that name that is not the running copy is what an earlier attempt left.
  const QByteArray destinationNative = QFile::encodeName(destination);
  struct stat existing {};
  // lstat again, so that a link under this name is itself moved away and not what it points to.
  if (::lstat(destinationNative.constData(), &existing) == 0) {
    const QString discarded = QDir(request.prefix).filePath(QStringLiteral(".discard-") + nonce);
    // Moved aside before it is deleted: the rename frees the name in one step, while a removal
    // takes time and may stop halfway.
    if (::rename(destinationNative.constData(), QFile::encodeName(discarded).constData()) != 0)
      return fail(osFailure(QStringLiteral("Cannot move folder"), destination, errno));
    if (S_ISDIR(existing.st_mode))
      QDir(discarded).removeRecursively();
    else
      QFile::remove(discarded);
  }
  // Both names lie in the prefix, so the rename is a single step and the final name does not show
  // a half-filled folder.
  if (::rename(QFile::encodeName(staging).constData(), destinationNative.constData()) != 0)
    return fail(osFailure(QStringLiteral("Cannot place folder"), destination, errno));
  syncFolder(request.prefix);
  return Result<QString>::success(destination);
}

RunningInstall locateRunningInstall(const QString& executablePath, const QString& userPrefix) {
  RunningInstall install;
  // Resolves the "current" link, so the search below starts in the real version folder. It is
  // empty when the path does not exist.
  const QString executable = QFileInfo(executablePath).canonicalFilePath();
  if (!qEnvironmentVariableIsEmpty("APPIMAGE")) {
    // Set before the checks, so that a copy that cannot be updated is still reported as an
    // AppImage, with its paths left empty.
    install.where = QStringLiteral("appimage");
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QString folder = manifestFolderOf(executable);
    if (folder.isEmpty() || !replaceableAppImage(appImage)) return install;
    install.appImage = appImage;
    install.folder = folder;
    install.prefix = QFileInfo(appImage).absolutePath();
    install.updatable = true;
    return install;
  }
  // Only a first guess from the path; the checks below may replace it.
  const bool underSystem = executable.startsWith(QStringLiteral("/usr/")) || executable.startsWith(QStringLiteral("/opt/"));
  install.where = underSystem ? QStringLiteral("system_package") : QStringLiteral("other");
  const QString found = manifestFolderOf(executable);
  if (found.isEmpty()) return install;
  install.folder = found;
  install.prefix = QFileInfo(install.folder).absolutePath();
  // Either folder being closed to this user marks the copy as managed by someone else, wherever it
  // lies.
  if (!writableFileSystem(install.prefix) || !writableFileSystem(install.folder)) {
    install.where = QStringLiteral("system_package");
    return install;
  }
  const QFileInfo current(QDir(install.prefix).filePath(QStringLiteral("current")));
  // The link must lead to the folder the executable runs from. A copy started from an older
  // version folder beside it is therefore not updatable.
  if (!canonicalFolder(install.prefix) || !current.isSymLink() || current.canonicalFilePath() != install.folder)
    return install;
  const QString ownPrefix = QFileInfo(userPrefix).canonicalFilePath();
  // Overrides the first guess: a copy in a writable "/opt/x" with the full layout ends as "other"
  // and is updatable.
  install.where = !ownPrefix.isEmpty() && ownPrefix == install.prefix ? QStringLiteral("user_prefix") : QStringLiteral("other");
  install.updatable = true;
  return install;
}

}  // namespace app::core
