/*
 * Reads a version out of a program's output and remembers it in a small JSON note beside the
 * program. The note carries the program's size and modification time. A read takes a fresh stamp
 * and returns the noted version only while both still match, so a change in either one voids the
 * note without anybody deleting it. Reading and writing both open the program's folder first and
 * reach the note relative to that descriptor. The Python checks reduce a version text to its minor
 * number and compare that with a minimum.
 */
#include "core/tools/tool_versions.h"

#include "core/files/unique_fd.h"
#include "core/utils/outside_json.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QRandomGenerator>

#include <nlohmann/json.hpp>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {

std::optional<FileStamp> fileStampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<QString> formatToolVersion(BinaryType type, const QString& output) {
  // The first trim drops leading blank lines, so the first line that holds text is taken. The
  // second removes what the cut leaves at the end, such as the "\r" of a "\r\n" line end.
  const QString line = output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
  if (line.isEmpty()) return std::nullopt;
  if (type == BinaryType::ffmpeg) {
    static const QRegularExpression versionWord(QStringLiteral("^ffmpeg version\\s+([^\\s]+)"));
    static const QRegularExpression webSuffix(QStringLiteral("-https?://.*$"));
    const QRegularExpressionMatch match = versionWord.match(line);
    if (match.hasMatch()) {
      // A word that is only the web part names no version.
      const QString word = match.captured(1).remove(webSuffix);
      if (word.isEmpty()) return std::nullopt;
      return word;
    }
  }
  // A character outside the Basic Multilingual Plane is two UTF-16 units; a cut between them would
  // leave half a character, which the version note cannot store and read back.
  const qsizetype length = line.size() > 50 && line[49].isHighSurrogate() ? 49 : 50;
  // left() returns the whole line when it is shorter than the cut. The cut is 49 units only when
  // index 49 holds the first half of a pair.
  return line.left(length);
}

QString versionNotePath(const QString& programPath) { return programPath + QStringLiteral(".version.json"); }

namespace {

// The note is small; anything larger is not one.
constexpr qsizetype kLargestVersionNote = 64 * 1024;

// The program's folder, opened once, so the note's name is looked up in it and nowhere else.
int openVersionNoteFolder(const QString& programPath) {
  const QByteArray folder = QFile::encodeName(QFileInfo(programPath).absolutePath());
  return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Only the last path component, because openat and renameat resolve it against the folder
// descriptor.
QByteArray versionNoteName(const QString& programPath) {
  return QFile::encodeName(QFileInfo(versionNotePath(programPath)).fileName());
}

// write may take fewer bytes than offered, so each round continues at the first unwritten byte. An
// interrupted call is repeated; a count of zero is a failure, since repeating it might never end.
bool versionNoteWriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

std::optional<QString> readVersionNote(const QString& programPath) {
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  if (!stamp) return std::nullopt;
  const core::UniqueFd folder(openVersionNoteFolder(programPath));
  if (folder.get() < 0) return std::nullopt;
  // Never through a link, and never waiting on a pipe put in the note's place.
  const core::UniqueFd fd(
      ::openat(folder.get(), versionNoteName(programPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // The checks use the opened descriptor, not the path, so type and size belong to the very file
  // that is read below.
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kLargestVersionNote) {
    return std::nullopt;
  }
  // The buffer is sized once. If the file shrinks meanwhile, the loop stops at its end and the
  // resize drops the unfilled tail; if it grows, the added bytes are not read.
  QByteArray text(static_cast<qsizetype>(status.st_size), '\0');
  qsizetype filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, static_cast<std::size_t>(text.size() - filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += got;
  }
  text.resize(filled);
  const nlohmann::ordered_json note = core::readOutsideOrderedJson(core::outsideJsonText(text));
  if (!note.is_object()) return std::nullopt;
  const auto size = note.find("size");
  const auto modified = note.find("modified");
  const auto version = note.find("version");
  if (size == note.end() || modified == note.end() || version == note.end()) return std::nullopt;
  // The types are tested before any get<>(), which throws when the JSON value has another type.
  if (!size->is_number_integer() || !modified->is_number_integer() || !version->is_string()) return std::nullopt;
  if (size->get<qint64>() != stamp->size || modified->get<qint64>() != stamp->modifiedMs) return std::nullopt;
  const QString noted = QString::fromStdString(version->get<std::string>());
  if (noted.isEmpty()) return std::nullopt;
  return noted;
}

bool writeVersionNote(const QString& programPath, const QString& version) {
  // Stamped before anything is written: if the program is replaced during the write, the note
  // holds the old stamp and a later read compares it with the new one.
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  if (!stamp) return false;
  nlohmann::ordered_json note;
  note["size"] = stamp->size;
  note["modified"] = stamp->modifiedMs;
  note["version"] = version.toStdString();
  const std::string text = note.dump();

  // Written beside its name in the program's folder and renamed over it: a link in the note's place
  // is replaced, never written through.
  const core::UniqueFd folder(openVersionNoteFolder(programPath));
  if (folder.get() < 0) return false;
  const QByteArray name = versionNoteName(programPath);
  // A random hexadecimal suffix keeps writers apart: for the program "tool" and the number 31 the
  // name is ".tool.version.json.1f". Should the name exist already, O_EXCL makes the open fail
  // instead of reusing that file.
  const QByteArray staging = "." + name + "." + QByteArray::number(QRandomGenerator::global()->generate(), 16);
  const int fd =
      ::openat(folder.get(), staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that after a crash the note's name does not stand
  // for content that never reached the disk.
  bool written = versionNoteWriteAll(fd, text) && ::fsync(fd) == 0;
  // close can report a write error that came late, so its result counts as well.
  if (::close(fd) != 0) written = false;
  if (!written || ::renameat(folder.get(), staging.constData(), folder.get(), name.constData()) != 0) {
    ::unlinkat(folder.get(), staging.constData(), 0);
    return false;
  }
  return true;
}

// "Python 3.12.4" gives 12. "Python 2.7.18" does not match, and a minor number too large for int
// fails to convert; both give 0, which is below either minimum used here.
int pythonMinorVersion(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("Python\\s+3\\.(\\d+)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return 0;
  bool ok = false;
  const int minor = match.captured(1).toInt(&ok);
  return ok ? minor : 0;
}

bool runsYtDlpZipapp(const QString& pythonVersion) { return pythonMinorVersion(pythonVersion) >= 11; }

bool runsGalleryDlPip(const QString& pythonVersion) { return pythonMinorVersion(pythonVersion) >= 10; }

}  // namespace app::core
