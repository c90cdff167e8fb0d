/*
 * Derives the paths of the tool folder from a tool's executable name and moves or deletes files
 * there until one usable program is left. A tool can have a single-file program and several
 * one-folder builds at once; the pointer file names the build that counts, and bundleProgram reads
 * it again on each call, as no lookup is cached. Staged updates and backups go live by a rename
 * onto the live path. The drop functions delete what a newer program made superfluous, so they
 * must run only after that program is in place.
 */
#include "core/tools/tool_layout.h"
#include "core/utils/outside_json.h"

#include "core/logging/app_logger.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app::core {

namespace {

// Something is there, a dangling link included.
bool presentNoFollow(const QString& path) {
  // exists() follows a link and is false when its target is gone, so isSymLink() is asked as well.
  const QFileInfo info(path);
  return info.isSymLink() || info.exists();
}

// Replaces `to` when it exists (Qt's own rename refuses to).
bool renameOver(const QString& from, const QString& to, QString* error = nullptr) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  // errno is read directly after the failed rename, before another call can overwrite it.
  if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

// A link is removed itself, never what it points to.
bool removeEntry(const QString& path) {
  const QFileInfo info(path);
  // isDir() follows links, so a link to a folder passes it too; without the second test the folder
  // behind the link would be emptied.
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

QFileInfoList entriesOf(const QString& folder) {
  // Hidden brings in dot files, and System brings in dangling links, which Qt otherwise leaves out
  // of a listing.
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Longer digit strings are larger; equal lengths compare as text. No overflow for any name.
bool numericNameGreater(const QString& lhs, const QString& rhs) {
  // Drops leading zeros but keeps the last digit, so "000" becomes "0" and not an empty text.
  const auto strip = [](const QString& text) {
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == u'0') ++first;
    return text.mid(first);
  };
  const QString a = strip(lhs);
  const QString b = strip(rhs);
  // "10" beats "9" because it has two digits against one, although "9" is larger as text. "007"
  // and "7" are equal after stripping, so neither is greater.
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

}  // namespace

QString mediaToolsBinDir(const QString& dataFolder) {
  // cleanPath has to come first: with "/p/x/" the file name would be empty and the result would be
  // "/p/x/.tools/bin", inside the data folder.
  const QFileInfo data(QDir::cleanPath(dataFolder));
  return QDir::cleanPath(data.path() + QLatin1Char('/') + data.fileName() + QStringLiteral(".tools/bin"));
}

QString legacyMacMediaToolsBinDir(const QString& dataFolder) {
  return QDir::cleanPath(dataFolder + QStringLiteral("/bin"));
}

QMap<QString, QString> MediaToolsMoveResult::toProperties() const {
  return {{QStringLiteral("moved"), QString::number(moved)},
          {QStringLiteral("replaced"), QString::number(replaced)},
          {QStringLiteral("removed"), QString::number(removed)},
          {QStringLiteral("failed"), QString::number(failed)}};
}

MediaToolsMoveResult moveLegacyMacMediaTools(const QString& legacyFolder, const QString& toolFolder) {
  MediaToolsMoveResult result;
  // Equal folders must end here, or each entry would find itself as its own target and be deleted
  // as a duplicate.
  if (QDir::cleanPath(legacyFolder) == QDir::cleanPath(toolFolder) || !presentNoFollow(legacyFolder)) return result;

  const QFileInfo legacy(legacyFolder);
  // A link or a plain file in place of the folder is deleted itself and counts as removed; what a
  // link points to is not moved.
  if (legacy.isSymLink() || !legacy.isDir()) {
    (QFile::remove(legacyFolder) ? result.removed : result.failed) += 1;
    return result;
  }

  // An unreadable folder would list as empty, so it is counted as one failure instead of passing
  // for a folder without tools.
  if (!QDir().mkpath(toolFolder) || !QFileInfo(legacyFolder).isReadable()) {
    result.failed += 1;
    return result;
  }
  for (const QFileInfo& entry : entriesOf(legacyFolder)) {
    const QString source = entry.filePath();
    const QString target = QDir(toolFolder).filePath(entry.fileName());
    // The entry in the tool folder wins, even if it is a dangling link. When the rename further
    // down fails, for example between two file systems, the legacy entry is deleted and not
    // copied.
    if (presentNoFollow(target)) {
      (removeEntry(source) ? result.replaced : result.failed) += 1;
    } else if (renameOver(source, target)) {
      result.moved += 1;
    } else {
      (removeEntry(source) ? result.removed : result.failed) += 1;
    }
  }
  // rmdir removes only an empty folder, so entries that could not be deleted keep it in place and
  // a later call can try again.
  QDir().rmdir(legacyFolder);
  return result;
}

QString binaryProgramPath(const QString& toolFolder, BinaryType type) {
  return QDir(toolFolder).filePath(binaryExecutableName(type));
}

QString bundlesPath(const QString& toolFolder, BinaryType type) {
  return QDir(toolFolder).filePath(binaryExecutableName(type) + QStringLiteral(".bundles"));
}

QString bundlePointerPath(const QString& toolFolder, BinaryType type) {
  return QDir(toolFolder).filePath(binaryExecutableName(type) + QStringLiteral(".bundle"));
}

bool bundleRuntimeIntact(const QString& programPath) {
  return QFileInfo(QFileInfo(programPath).dir().filePath(QStringLiteral("_internal/base_library.zip"))).isFile();
}

bool isBundleProgram(const QString& toolFolder, BinaryType type, const QString& path) {
  if (toolFolder.isEmpty()) return false;
  // The closing slash keeps a sibling such as "<exe>.bundles-old" from matching. The comparison is
  // textual and resolves no links.
  const QString root = QDir::cleanPath(bundlesPath(toolFolder, type)) + QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(root);
}

// Joins the two names of the pointer to <bundles>/<folder>/<executable>: folder "17" and
// executable "tool" give "<exe>.bundles/17/tool". A pointer that can't be read, has the wrong
// shape or names an incomplete build gives nothing, so a caller needs no separate check.
std::optional<QString> bundleProgram(const QString& toolFolder, BinaryType type) {
  QFile pointer(bundlePointerPath(toolFolder, type));
  if (!pointer.exists() || !pointer.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = pointer.readAll();
  const nlohmann::ordered_json json = core::readOutsideOrderedJson(core::outsideJsonText(text));
  if (!json.is_object()) return std::nullopt;
  const auto folder = json.find("folder");
  const auto executable = json.find("executable");
  if (folder == json.end() || executable == json.end() || !folder->is_string() || !executable->is_string()) {
    return std::nullopt;
  }
  // The names come from a file on disk and become part of a path. The pattern admits no slash, and
  // the test below refuses "." and "..", so the path can't leave the bundles folder.
  static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9._-]+$"));
  const QString folderName = QString::fromStdString(folder->get<std::string>());
  const QString executableName = QString::fromStdString(executable->get<std::string>());
  if (!safeName.match(folderName).hasMatch() || !safeName.match(executableName).hasMatch()) return std::nullopt;
  if (folderName.startsWith(u'.') || executableName == QStringLiteral(".") || executableName == QStringLiteral("..")) {
    return std::nullopt;
  }
  const QString program = QDir(bundlesPath(toolFolder, type)).filePath(folderName + QLatin1Char('/') + executableName);
  if (!QFileInfo(program).isFile() || !bundleRuntimeIntact(program)) return std::nullopt;
  return program;
}

// Among the numbered folders only those that hold the program compete: with "9", "10" and an empty
// "11", "10" is taken. The program is moved before its note, so a failed first rename leaves the
// live program and its note matching.
bool takeStagedYtDlpUpdateLive(const QString& toolFolder, const QString& livePath) {
  const QString stagingRoot = QDir(toolFolder).filePath(QStringLiteral(".update"));
  const QFileInfo staging(stagingRoot);
  if (!staging.exists() && !staging.isSymLink()) return false;

  static const QRegularExpression integerName(QStringLiteral("^[0-9]+$"));
  const QString exe = binaryExecutableName(BinaryType::ytDlp);
  std::optional<QFileInfo> newest;
  if (staging.isDir() && !staging.isSymLink()) {
    for (const QFileInfo& entry : entriesOf(stagingRoot)) {
      if (entry.isSymLink() || !entry.isDir() || !integerName.match(entry.fileName()).hasMatch()) continue;
      if (!QFileInfo(QDir(entry.filePath()).filePath(exe)).isFile()) continue;
      if (!newest || numericNameGreater(entry.fileName(), newest->fileName())) newest = entry;
    }
  }

  bool tookLive = false;
  QString error;
  if (newest) {
    const QString staged = QDir(newest->filePath()).filePath(exe);
    const QString stagedNote = staged + QStringLiteral(".version.json");
    const QString liveNote = livePath + QStringLiteral(".version.json");
    if (!renameOver(staged, livePath, &error)) {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not take the staged yt-dlp update live: ") + error);
      // Returns before the clean-up, so the staged update stays on disk for another attempt.
      return false;
    }
    if (QFileInfo::exists(stagedNote)) {
      if (!renameOver(stagedNote, liveNote, &error)) {
        appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not take the staged yt-dlp update live: ") + error);
      }
    } else if (QFileInfo::exists(liveNote)) {
      // Without a staged note the old one has to go, as it would describe the program just
      // replaced.
      QFile::remove(liveNote);
    }
    tookLive = true;
    appLogger.info(QStringLiteral("♻️ [BinaryManager] yt-dlp update staged last session is live"));
  }
  // Removes the staged folders that lost as well. A failure here is logged but doesn't change the
  // answer, because the update may already be live.
  if (!removeEntry(stagingRoot)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not take the staged yt-dlp update live: ") +
                      QStringLiteral("cannot remove ") + stagingRoot);
  }
  return tookLive;
}

bool adoptBackupProgram(const QString& programPath) {
  const QString backup = programPath + QStringLiteral(".bak");
  // A dangling link at the program path counts as present, so the backup doesn't replace it.
  if (presentNoFollow(programPath) || !QFileInfo(backup).isFile()) return false;
  QString error;
  const QString exe = QFileInfo(programPath).fileName();
  if (!renameOver(backup, programPath, &error)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not adopt ") + exe + QStringLiteral(".bak: ") + error);
    return false;
  }
  appLogger.info(QStringLiteral("♻️ [BinaryManager] Adopted orphaned ") + exe + QStringLiteral(".bak as the live binary"));
  return true;
}

void dropReplacedBuilds(const QString& toolFolder, BinaryType type, const QString& bundleProgramPath) {
  // The build is recognised by the folder directly around its program. A path from elsewhere
  // matches no entry, and every build would be deleted.
  const QString keep = QDir::cleanPath(QFileInfo(bundleProgramPath).path());
  bool ok = true;
  for (const QFileInfo& entry : entriesOf(bundlesPath(toolFolder, type))) {
    if (QDir::cleanPath(entry.filePath()) == keep) continue;
    // The removal stands left of &&, so later entries are still tried after one has failed.
    ok = removeEntry(entry.filePath()) && ok;
  }
  const QString program = binaryProgramPath(toolFolder, type);
  for (const QString& path : {program, program + QStringLiteral(".bak"), program + QStringLiteral(".version.json")}) {
    if (presentNoFollow(path)) ok = QFile::remove(path) && ok;
  }
  if (!ok) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not remove replaced ") + binaryDisplayName(type) +
                      QStringLiteral(" builds: a file could not be deleted"));
  }
}

void dropStaleBackups(const QString& programPath) {
  const QFileInfo program(programPath);
  QFile::remove(programPath + QStringLiteral(".bak"));
  const QString retiredPrefix = program.fileName() + QStringLiteral(".retired-");
  for (const QFileInfo& entry : entriesOf(program.path())) {
    // Folders with the prefix are left alone. Results are ignored, so a file that can't be deleted
    // simply stays.
    if (entry.fileName().startsWith(retiredPrefix) && (entry.isFile() || entry.isSymLink())) QFile::remove(entry.filePath());
  }
}

void dropRetiredBundles(const QString& toolFolder, BinaryType type) {
  bool ok = true;
  const QString pointer = bundlePointerPath(toolFolder, type);
  // The pointer goes before the builds: if their removal stops halfway, bundleProgram no longer
  // finds a half-deleted build.
  if (presentNoFollow(pointer)) ok = QFile::remove(pointer);
  const QString bundles = bundlesPath(toolFolder, type);
  if (presentNoFollow(bundles)) ok = removeEntry(bundles) && ok;
  if (!ok) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Could not remove retired ") + binaryDisplayName(type) +
                      QStringLiteral(" one-dir builds: a file could not be deleted"));
  }
}

}  // namespace app::core
