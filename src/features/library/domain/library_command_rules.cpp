/*
 * Answers questions about file names, the collection tree and process output purely from the
 * arguments, with no stored state beyond two constant lists. The tree rules take the flat list of
 * collections and follow parent ids, so their answers are only as current as the list passed in.
 */
#include "features/library/domain/library_command_rules.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::library {

namespace {

QString lowerExtension(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Unlike LibraryMediaItem::fileExtension, a leading dot counts here: ".mp4" gives ".mp4" and
  // passes as playable. A name without a dot gives an empty text, which neither list holds.
  if (dot < 0) return {};
  return fileName.mid(dot).toLower();
}

}  // namespace

const QStringList& libraryPlayableExtensions() {
  static const QStringList extensions{
      QStringLiteral(".mp4"),  QStringLiteral(".mkv"),  QStringLiteral(".avi"), QStringLiteral(".mov"),
      QStringLiteral(".wmv"),  QStringLiteral(".flv"),  QStringLiteral(".webm"), QStringLiteral(".m4v"),
      QStringLiteral(".ts"),   QStringLiteral(".mp3"),  QStringLiteral(".wav"), QStringLiteral(".flac"),
      QStringLiteral(".aac"),  QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".m4a"),
      QStringLiteral(".wma")};
  return extensions;
}

// The lists differ both ways: .wmv, .flv, .m4v and .ts are playable but not imported, while the
// image types are imported but not playable.
const QStringList& libraryImportExtensions() {
  static const QStringList extensions{
      QStringLiteral(".aac"),  QStringLiteral(".avi"), QStringLiteral(".bmp"), QStringLiteral(".flac"),
      QStringLiteral(".gif"),  QStringLiteral(".jpeg"), QStringLiteral(".jpg"), QStringLiteral(".m4a"),
      QStringLiteral(".mkv"),  QStringLiteral(".mov"), QStringLiteral(".mp3"), QStringLiteral(".mp4"),
      QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".png"), QStringLiteral(".wav"),
      QStringLiteral(".webm"), QStringLiteral(".webp"), QStringLiteral(".wma")};
  return extensions;
}

bool hasPlayableExtension(const QString& fileName) { return libraryPlayableExtensions().contains(lowerExtension(fileName)); }

bool hasImportExtension(const QString& fileName) { return libraryImportExtensions().contains(lowerExtension(fileName)); }

QSet<QString> collectionWithDescendants(const QString& collectionId, const QList<LibraryCollection>& collections) {
  QSet<QString> excluded{collectionId};
  bool grew = true;
  // Passes repeat because a child may be listed before its parent. For C under B under A, listed
  // as C, B, the first pass adds B, the second C, and the third adds nothing and ends the loop.
  // Ids already in the set are skipped, so a parent cycle ends too.
  while (grew) {
    grew = false;
    for (const LibraryCollection& c : collections) {
      if (excluded.contains(c.id) || !c.parentId || !excluded.contains(*c.parentId)) continue;
      excluded.insert(c.id);
      grew = true;
    }
  }
  return excluded;
}

// An empty `excludeId` differs from every id, so nothing is left out then.
QSet<QString> siblingNameKeys(const std::optional<QString>& parentId, const QList<LibraryCollection>& collections,
                              const std::optional<QString>& excludeId) {
  QSet<QString> keys;
  for (const LibraryCollection& c : collections)
    if (c.parentId == parentId && c.id != excludeId) keys.insert(c.nameKey);
  return keys;
}

std::optional<int> reorderTarget(const LibraryCollection& collection, const QList<LibraryCollection>& collections,
                                 int delta) {
  QList<LibraryCollection> siblings;
  for (const LibraryCollection& c : collections)
    if (c.parentId == collection.parentId) siblings.append(c);
  // Stable, so siblings with equal positions keep their order in the list.
  std::stable_sort(siblings.begin(), siblings.end(), [](const LibraryCollection& a, const LibraryCollection& b) {
    return a.siblingPosition < b.siblingPosition;
  });
  const auto at = std::find_if(siblings.begin(), siblings.end(),
                               [&](const LibraryCollection& c) { return c.id == collection.id; });
  if (at == siblings.end()) return std::nullopt;
  // Counts places in the sorted list, not siblingPosition values, which may have gaps. With three
  // siblings, the last one (2) moved by -1 lands on 1; moved by +1 it would be 3, which is
  // outside.
  const int target = static_cast<int>(at - siblings.begin()) + delta;
  if (target < 0 || target >= siblings.size()) return std::nullopt;
  return target;
}

QString processFailureDetail(int exitCode, const QString& standardOutput, const QString& standardError) {
  QString text = standardError.trimmed();
  if (text.isEmpty()) text = standardOutput.trimmed();
  QString detail = QStringLiteral("Process exited with code ") + QString::number(exitCode);
  if (!text.isEmpty()) detail += QStringLiteral(": ") + text;
  return detail;
}

}  // namespace app::library
