#pragma once

// The three rules every part of the library decides collections by: what a collection may be
// called (and the key that makes two names the same), how deep the tree may go and how it is
// ordered, and which paths fit the file system. Stateless; no disk or database access.

#include "features/library/public/domain/library_collection.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::library {

struct CollectionNamePolicy final {
  static constexpr int kMaxCodePoints = 120;

  // Trimmed, inner blank runs as one space, NFC, then the rules in order. Throws
  // CollectionNameException.
  NormalizedCollectionName normalize(const QString& raw) const;
  // Full locale-independent lower-casing of the NFC text plus the foldings of ß, ς and the
  // Latin ligatures.
  static QString caseFoldKey(const QString& nfcText);
};

struct CollectionTreePolicy final {
  static constexpr int maxDepth = 8;

  // 0 for the Library Root (no id). Throws database::FormatException ("Collection hierarchy
  // contains a cycle", "Collection no longer exists", "Collection hierarchy is too deep").
  int depthOf(const std::optional<QString>& id, const QList<LibraryCollection>& collections) const;
  // Whether `candidateId` lies somewhere below `ancestorId`; never for the candidate itself.
  bool isDescendant(const QString& ancestorId, const QString& candidateId,
                    const QList<LibraryCollection>& collections) const;
  // The top-level nodes, siblings by position then id. Collections no walk from the top reaches
  // are left out; a path deeper than maxDepth or a repeat on a path throws
  // database::FormatException("Invalid Collection hierarchy").
  QList<LibraryCollectionNode> buildTree(const QList<LibraryCollection>& collections) const;
};

struct LibraryPathPolicy final {
  static constexpr int kMaxPathBytes = 4096;
  static constexpr int kMaxComponentBytes = 255;
  // The refusal of a path over either budget.
  static constexpr char kTooLongMessage[] = "Collection path is too long for this filesystem.";

  // Throws core::ValidationException (kTooLongMessage). Used for file paths too.
  void ensureCollectionDirectory(const QString& path) const;
};

// The absolute, cleaned form of `path` against the process's current folder (links are not
// resolved).
QString absoluteCleanPath(const QString& path);

}  // namespace app::library
