/*
 * Extracts the long option names from yt-dlp's help text, keeps them with the version in a JSON
 * note, and uses them to decide which arguments may be passed. The note is bound to the program's
 * path, size and modification time. Reading returns either a complete set of capabilities or
 * nothing, so one bad field discards the whole note.
 */
#include "core/tools/ytdlp_capabilities.h"

#include "core/tools/system_tools.h"
#include "core/tools/tool_versions.h"
#include "core/utils/app_version.h"
#include "core/utils/outside_json.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::core {

bool YtDlpCapabilities::versionAtLeast(const QString& minimum) const {
  return version.has_value() && appVersionAtLeast(*version, minimum);
}

QSet<QString> parseYtDlpHelpOptions(const QString& helpText) {
  // Option lines are the least indented lines that start with "-"; description lines, which may
  // also start with an option's name ("--no-colours)"), sit in a deeper column. On an option line
  // the description starts after a gap of two or more blanks and may name other options too.
  static const QRegularExpression descriptionGap(QStringLiteral("\\s{2,}"));
  // The lookbehind lets a name begin only where no word character or dash precedes it, so "a--b"
  // and "---x" yield nothing.
  static const QRegularExpression longOption(QStringLiteral("(?<![\\w-])--[A-Za-z0-9][A-Za-z0-9-]*"));
  const QStringList lines = helpText.split(QLatin1Char('\n'));
  // A blank line gives its full length, so callers compare the result with the line's size before
  // they index with it.
  const auto indentOf = [](const QString& line) {
    qsizetype indent = 0;
    while (indent < line.size() && line[indent].isSpace()) ++indent;
    return indent;
  };
  // The first pass finds the smallest indent of a line starting with "-". With no such line it
  // stays -1, which no indent equals, so the second pass collects nothing.
  qsizetype optionIndent = -1;
  for (const QString& line : lines) {
    const qsizetype indent = indentOf(line);
    if (indent < line.size() && line[indent] == u'-' && (optionIndent < 0 || indent < optionIndent)) optionIndent = indent;
  }

  QSet<QString> options;
  for (const QString& line : lines) {
    const qsizetype indent = indentOf(line);
    if (indent != optionIndent || indent >= line.size() || line[indent] != u'-') continue;
    // "-o, --output TEMPLATE   See --paths too" is cut to "-o, --output TEMPLATE", so only
    // "--output" is inserted. Short options are not collected.
    const QString names = line.mid(indent).section(descriptionGap, 0, 0);
    for (auto it = longOption.globalMatch(names); it.hasNext();) options.insert(it.next().captured(0));
  }
  return options;
}

namespace {
// A note far larger than any help text's options is not read.
constexpr qint64 kLargestCapabilitiesNote = 256 * 1024;
}  // namespace

QString ytDlpCapabilitiesNotePath(const QString& toolFolder) {
  return QDir(toolFolder).filePath(QStringLiteral(".yt-dlp.capabilities.json"));
}

std::optional<YtDlpCapabilities> readYtDlpCapabilitiesNote(const QString& notePath, const QString& programPath,
                                                           const std::optional<QString>& knownVersion) {
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  if (!stamp) return std::nullopt;
  QFile file(notePath);
  // A missing file has size 0 and is refused by the open. The read below has the same limit, so a
  // file that grows after this test still cannot exceed it.
  if (file.size() > kLargestCapabilitiesNote || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const nlohmann::ordered_json note = readOutsideOrderedJson(outsideJsonText(file.read(kLargestCapabilitiesNote)));
  if (!note.is_object()) return std::nullopt;
  const auto path = note.find("path");
  const auto size = note.find("size");
  const auto modified = note.find("modified");
  const auto version = note.find("version");
  const auto options = note.find("options");
  // In these tests the order within each condition matters: presence, then type, then value.
  // Reading through end() is invalid, and get<>() throws on a wrong type.
  if (path == note.end() || !path->is_string() || QString::fromStdString(path->get<std::string>()) != programPath) return std::nullopt;
  if (size == note.end() || !size->is_number_integer() || size->get<qint64>() != stamp->size) return std::nullopt;
  if (modified == note.end() || !modified->is_number_integer() || modified->get<qint64>() != stamp->modifiedMs) return std::nullopt;
  if (version == note.end() || !version->is_string() || version->get<std::string>().empty()) return std::nullopt;
  // An empty list would make supports() answer no for every option, so it counts as no note.
  if (options == note.end() || !options->is_array() || options->empty()) return std::nullopt;
  YtDlpCapabilities capabilities;
  capabilities.version = QString::fromStdString(version->get<std::string>());
  // Catches a note whose stamp still matches although the caller has learned another version.
  if (knownVersion && *knownVersion != *capabilities.version) return std::nullopt;
  for (const auto& option : *options) {
    // A single bad entry voids the note. Skipping it would return a shorter set that looks
    // complete, and supports() would deny an option the program may have.
    if (!option.is_string()) return std::nullopt;
    const QString name = QString::fromStdString(option.get<std::string>());
    if (!name.startsWith(QLatin1String("--"))) return std::nullopt;
    capabilities.options.insert(name);
  }
  return capabilities;
}

bool writeYtDlpCapabilitiesNote(const QString& notePath, const QString& programPath, const YtDlpCapabilities& capabilities) {
  const std::optional<FileStamp> stamp = fileStampOf(programPath);
  // Refuses what the reader would reject anyway: a missing or empty version, or no options.
  if (!stamp || !capabilities.version || capabilities.version->isEmpty() || capabilities.options.isEmpty()) return false;
  QStringList options(capabilities.options.begin(), capabilities.options.end());
  // QSet has no fixed order; sorting makes equal sets produce the same text.
  std::sort(options.begin(), options.end());
  nlohmann::ordered_json note;
  note["path"] = programPath.toStdString();
  note["size"] = stamp->size;
  note["modified"] = stamp->modifiedMs;
  note["version"] = capabilities.version->toStdString();
  note["options"] = nlohmann::ordered_json::array();
  for (const QString& option : options) note["options"].push_back(option.toStdString());
  const std::string text = note.dump();
  // QSaveFile writes beside the note and renames over it once flushed.
  QSaveFile file(notePath);
  // The chain stops at the first failure. Without a successful commit, QSaveFile discards its
  // temporary file and the previous note stays as it was.
  return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
}

QStringList ytdlpJsRuntimeArgs(const YtDlpCapabilities& capabilities, const std::optional<QString>& runtimePath) {
  if (!runtimePath || runtimePath->isEmpty() || !capabilities.supports(QString::fromLatin1(kYtDlpJsRuntimesOption))) {
    return {};
  }
  // Two separate list entries, the second of the form "node:/usr/bin/node". A blank in the path
  // therefore does not split the argument.
  return {QString::fromLatin1(kYtDlpJsRuntimesOption), javaScriptRuntimeKind(*runtimePath) + u':' + *runtimePath};
}

}  // namespace app::core
