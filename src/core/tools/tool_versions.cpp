#include "core/tools/tool_versions.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>

#include <nlohmann/json.hpp>

namespace app::core {

std::optional<FileStamp> fileStampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<QString> formatToolVersion(BinaryType type, const QString& output) {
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
  return line.left(length);
}

QString versionNotePath(const QString& programPath) { return programPath + QStringLiteral(".version.json"); }

std::optional<QString> readVersionNote(const QString& programPath) {
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  QFile file(versionNotePath(programPath));
  if (!stamp || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  const nlohmann::ordered_json note = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  if (!note.is_object()) return std::nullopt;
  const auto size = note.find("size");
  const auto modified = note.find("modified");
  const auto version = note.find("version");
  if (size == note.end() || modified == note.end() || version == note.end()) return std::nullopt;
  if (!size->is_number_integer() || !modified->is_number_integer() || !version->is_string()) return std::nullopt;
  if (size->get<qint64>() != stamp->size || modified->get<qint64>() != stamp->modifiedMs) return std::nullopt;
  const QString noted = QString::fromStdString(version->get<std::string>());
  if (noted.isEmpty()) return std::nullopt;
  return noted;
}

bool writeVersionNote(const QString& programPath, const QString& version) {
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  if (!stamp) return false;
  nlohmann::ordered_json note;
  note["size"] = stamp->size;
  note["modified"] = stamp->modifiedMs;
  note["version"] = version.toStdString();
  const std::string text = note.dump();
  QSaveFile file(versionNotePath(programPath));
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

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
