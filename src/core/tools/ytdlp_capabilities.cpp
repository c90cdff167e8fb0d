#include "core/tools/ytdlp_capabilities.h"

#include "core/tools/system_tools.h"
#include "core/utils/app_version.h"

#include <QtCore/QRegularExpression>

namespace app::core {

bool YtDlpCapabilities::versionAtLeast(const QString& minimum) const {
  return version.has_value() && appVersionAtLeast(*version, minimum);
}

QSet<QString> parseYtDlpHelpOptions(const QString& helpText) {
  // Option lines are the least indented lines that start with "-"; description lines, which may
  // also start with an option's name ("--no-colours)"), sit in a deeper column. On an option line
  // the description starts after a gap of two or more blanks and may name other options too.
  static const QRegularExpression descriptionGap(QStringLiteral("\\s{2,}"));
  static const QRegularExpression longOption(QStringLiteral("(?<![\\w-])--[A-Za-z0-9][A-Za-z0-9-]*"));
  const QStringList lines = helpText.split(QLatin1Char('\n'));
  const auto indentOf = [](const QString& line) {
    qsizetype indent = 0;
    while (indent < line.size() && line[indent].isSpace()) ++indent;
    return indent;
  };
  qsizetype optionIndent = -1;
  for (const QString& line : lines) {
    const qsizetype indent = indentOf(line);
    if (indent < line.size() && line[indent] == u'-' && (optionIndent < 0 || indent < optionIndent)) optionIndent = indent;
  }

  QSet<QString> options;
  for (const QString& line : lines) {
    const qsizetype indent = indentOf(line);
    if (indent != optionIndent || indent >= line.size() || line[indent] != u'-') continue;
    const QString names = line.mid(indent).section(descriptionGap, 0, 0);
    for (auto it = longOption.globalMatch(names); it.hasNext();) options.insert(it.next().captured(0));
  }
  return options;
}

QStringList ytdlpJsRuntimeArgs(const YtDlpCapabilities& capabilities, const std::optional<QString>& runtimePath) {
  if (!runtimePath || runtimePath->isEmpty() || !capabilities.supports(QString::fromLatin1(kYtDlpJsRuntimesOption))) {
    return {};
  }
  return {QString::fromLatin1(kYtDlpJsRuntimesOption), javaScriptRuntimeKind(*runtimePath) + u':' + *runtimePath};
}

}  // namespace app::core
