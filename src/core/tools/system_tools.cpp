/*
 * Turns a tool or a list of names into existing executables, best first, by trying each name in
 * the search folders. Name order outranks folder order: a deno found late on PATH still comes
 * before a node in /usr/bin. Nothing is started here; the answers come from the file system and
 * the file names alone.
 */
#include "core/tools/system_tools.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

namespace app::core {

QStringList systemToolNames(BinaryType type) {
  if (type == BinaryType::deno) return {QStringLiteral("deno"), QStringLiteral("node"), QStringLiteral("nodejs")};
  return {binaryExecutableName(type)};
}

QStringList systemToolCandidates(BinaryType type, const SystemToolSearch& search) {
  return systemProgramCandidates(systemToolNames(type), search);
}

QStringList systemProgramCandidates(const QStringList& names, const SystemToolSearch& search) {
  QStringList folders = search.folders;
  if (search.usePath) {
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      if (QDir::isAbsolutePath(folder)) folders.append(folder);
    }
  }

  QStringList candidates;
  QSet<QString> seen;
  for (const QString& name : names) {
    for (const QString& folder : folders) {
      const QFileInfo program(QDir(folder).filePath(name));
      if (!program.isFile() || !program.isExecutable()) continue;
      // Links are resolved only for this comparison, so nodejs linked to node counts once, under
      // the name found first.
      const QString identity = program.canonicalFilePath();
      if (seen.contains(identity)) continue;
      seen.insert(identity);
      candidates.append(QDir::cleanPath(program.absoluteFilePath()));
    }
  }
  return candidates;
}

QString javaScriptRuntimeKind(const QString& programPath) {
  const QFileInfo program(programPath);
  // A link is judged by both its own name and its target's, so a node that points to deno is deno.
  const QString target = program.isSymLink() ? QFileInfo(program.canonicalFilePath()).fileName() : program.fileName();
  return program.fileName().startsWith(QStringLiteral("deno")) || target.startsWith(QStringLiteral("deno"))
             ? QStringLiteral("deno")
             : QStringLiteral("node");
}

}  // namespace app::core
