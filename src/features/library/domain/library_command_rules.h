#pragma once

// The decisions behind the library workspace's commands that need no screen: which files may go
// into a playlist or come into the library, which folders a folder may move into, where a
// reorder lands, and how a failed child process is described.

#include "features/library/public/domain/library_collection.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::library {

// ".mp4", ".mp3", … compared with the lower-cased extension of the file name.
const QStringList& libraryPlayableExtensions();
// The file types the library takes in, with their dots.
const QStringList& libraryImportExtensions();
bool hasPlayableExtension(const QString& fileName);
bool hasImportExtension(const QString& fileName);

// The collection and everything below it.
QSet<QString> collectionWithDescendants(const QString& collectionId, const QList<LibraryCollection>& collections);
// The name keys of the collections under `parentId` (the top level for none), less `excludeId`.
QSet<QString> siblingNameKeys(const std::optional<QString>& parentId, const QList<LibraryCollection>& collections,
                              const std::optional<QString>& excludeId = std::nullopt);
// The index among its siblings (sorted by position) a move by `delta` lands on; none when the
// collection is unknown or the target lies outside the siblings.
std::optional<int> reorderTarget(const LibraryCollection& collection, const QList<LibraryCollection>& collections,
                                 int delta);

// "Process exited with code <n>", with ": " and the trimmed standard error (else the trimmed
// standard output) when there is one.
QString processFailureDetail(int exitCode, const QString& standardOutput, const QString& standardError);

}  // namespace app::library
