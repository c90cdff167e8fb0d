/*
 * Holds the rules for collection names, for the collection hierarchy and for path lengths. A raw
 * name is cleaned, checked and paired with a case-folded key, and the first broken rule throws a
 * CollectionNameException that carries the problem. The tree functions work on a flat list linked
 * by parentId: depthOf and isDescendant climb from a collection towards the top, while buildTree
 * groups by parent and descends. None of them changes the list it is given. Path lengths are
 * measured in UTF-8 bytes on the absolute, cleaned path.
 */
#include "features/library/public/domain/collection_policies.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

namespace app::library {

namespace {

// The characters trimmed from both ends: Unicode White_Space and the byte order mark.
bool isTrimmedSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// The blanks whose inner runs become one space; unlike the trim set, U+0085 is not among them.
bool isCollapsedSpace(char32_t c) { return c != 0x85 && isTrimmedSpace(c); }

[[noreturn]] void refuseName(CollectionNameProblem problem, const char* message) {
  throw CollectionNameException(QString::fromUtf8(message), problem);
}

[[noreturn]] void refuseTree(const char* message) { throw database::FormatException(QString::fromUtf8(message)); }

// Expects the part of a name before its first period, in any case. The set is built once, on the
// first call, and holds the four plain names plus COM1 to COM9 and LPT1 to LPT9.
bool isWindowsDeviceName(const QString& stem) {
  static const QSet<QString> names = [] {
    QSet<QString> set{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    for (int i = 1; i <= 9; ++i) {
      set.insert(QStringLiteral("COM%1").arg(i));
      set.insert(QStringLiteral("LPT%1").arg(i));
    }
    return set;
  }();
  return names.contains(stem.toUpper());
}

}  // namespace

CollectionNameException::CollectionNameException(QString message, CollectionNameProblem problem)
    : message_(std::move(message)), problem_(problem) {
  // toString reads message_, which the initialiser list has set by now.
  setWhat(toString());
}

QString CollectionNameException::typeName() const { return QStringLiteral("CollectionNameException"); }

QString CollectionNameException::toString() const { return QLatin1String("CollectionNameException: ") + message_; }

// The cast gives null for another exception type, so the same text in a different class does not
// compare equal.
bool CollectionNameException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const CollectionNameException*>(&other);
  return that != nullptr && message_ == that->message_ && problem_ == that->problem_;
}

// Built from the same two fields as equals, so equal exceptions have equal hashes. A field added
// to one belongs in the other.
std::size_t CollectionNameException::hash() const {
  return core::hashCombine(core::hashOf(message_), static_cast<std::size_t>(problem_));
}

core::ExceptionPtr CollectionNameException::clone() const { return std::make_shared<CollectionNameException>(*this); }

// Gives the text under which names differing only in case coincide: "Straße" and "STRASSE" both
// become "strasse". It is meant for comparing, as the original spelling cannot be recovered from
// it.
QString CollectionNamePolicy::caseFoldKey(const QString& nfcText) {
  const QString nfc = nfcText.normalized(QString::NormalizationForm_C);
  icu::UnicodeString text(reinterpret_cast<const UChar*>(nfc.utf16()), static_cast<int32_t>(nfc.size()));
  text.toLower(icu::Locale::getRoot());
  QString key(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
  static const std::pair<const char16_t*, const char16_t*> foldings[] = {
      {u"ß", u"ss"},  {u"ς", u"σ"},   {u"ﬀ", u"ff"}, {u"ﬁ", u"fi"}, {u"ﬂ", u"fl"},
      {u"ﬃ", u"ffi"}, {u"ﬄ", u"ffl"}, {u"ﬅ", u"st"}, {u"ﬆ", u"st"},
  };
  // Runs after lowering, which leaves these characters in place and can itself produce some: a
  // capital sigma at the end of a word becomes ς, and here σ. The ligatures need entries because
  // NFC does not split them.
  for (const auto& [from, to] : foldings) key.replace(QString::fromUtf16(from), QString::fromUtf16(to));
  return key;
}

// Trims, collapses blanks and composes first, so the checks see the text that is returned. "  My
// \t Notes " becomes "My Notes".
NormalizedCollectionName CollectionNamePolicy::normalize(const QString& raw) const {
  // Works on whole code points, so a character outside the basic plane is not handled as two
  // surrogate halves.
  const QList<uint> codePoints = raw.toUcs4();
  qsizetype begin = 0;
  qsizetype end = codePoints.size();
  while (begin < end && isTrimmedSpace(codePoints[begin])) ++begin;
  while (end > begin && isTrimmedSpace(codePoints[end - 1])) --end;
  QList<uint> collapsed;
  collapsed.reserve(end - begin);
  for (qsizetype i = begin; i < end; ++i) {
    if (isCollapsedSpace(codePoints[i])) {
      // Only the first blank of a run adds a space; the others are dropped. The test of i == begin
      // keeps i - 1 inside the trimmed range. An inner tab or line break is a plain space from
      // here on, so the control character check does not refuse it.
      if (i == begin || !isCollapsedSpace(codePoints[i - 1])) collapsed.push_back(0x20);
      continue;
    }
    collapsed.push_back(codePoints[i]);
  }
  const QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(collapsed.constData()), collapsed.size())
                           .normalized(QString::NormalizationForm_C);

  if (text.isEmpty()) refuseName(CollectionNameProblem::empty, "Collection name cannot be empty");
  // Counted in code points after composing: an e with a combining accent counts once where NFC
  // joins them, and an emoji of two UTF-16 units counts as one.
  if (text.toUcs4().size() > kMaxCodePoints) {
    refuseName(CollectionNameProblem::tooLong, "Collection name is limited to 120 characters");
  }
  if (text == QLatin1String(".") || text == QLatin1String("..")) {
    refuseName(CollectionNameProblem::reserved, "Collection name is reserved");
  }
  if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'))) {
    refuseName(CollectionNameProblem::invalidCharacters, "Collection name contains invalid characters");
  }
  for (const QChar c : text) {
    if (c.unicode() <= 0x1F || c.unicode() == 0x7F) {
      refuseName(CollectionNameProblem::invalidCharacters, "Collection name contains invalid characters");
    }
  }
  // Trimming takes off blanks but no periods, so "Notes." gets this far and is refused here.
  if (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('.'))) {
    refuseName(CollectionNameProblem::trailingSpaceOrPeriod, "Collection name cannot end with a space or period");
  }
  // Only the part before the first period counts: "con.txt" is refused because of "con", while
  // "console" passes.
  if (isWindowsDeviceName(text.section(QLatin1Char('.'), 0, 0))) {
    refuseName(CollectionNameProblem::reserved, "Collection name is reserved by Windows");
  }
  return {text, caseFoldKey(text)};
}

int CollectionTreePolicy::depthOf(const std::optional<QString>& id, const QList<LibraryCollection>& collections) const {
  // No id stands for the level above the top collections, so a collection without a parent has
  // depth 1 and its child depth 2.
  if (!id) return 0;
  QHash<QString, const LibraryCollection*> byId;
  // The pointers refer into the caller's list, which must stay unchanged while the map is in use.
  for (const LibraryCollection& collection : collections) byId.insert(collection.id, &collection);
  QSet<QString> visited;
  QString current = *id;
  int depth = 0;
  while (true) {
    // Checked before the climb goes on; without it, a parent chain that loops would be reported
    // only as too deep.
    if (visited.contains(current)) refuseTree("Collection hierarchy contains a cycle");
    visited.insert(current);
    const LibraryCollection* collection = byId.value(current);
    if (collection == nullptr) refuseTree("Collection no longer exists");
    // Counts the current collection before comparing, so a depth of exactly maxDepth is allowed
    // and one more throws.
    if (++depth > maxDepth) refuseTree("Collection hierarchy is too deep");
    if (!collection->parentId) return depth;
    current = *collection->parentId;
  }
}

// Climbs from the candidate and compares parents, so in a sound tree a collection is not its own
// descendant. An unknown candidate, a missing parent or a loop that does not meet the ancestor
// gives false, where depthOf would throw.
bool CollectionTreePolicy::isDescendant(const QString& ancestorId, const QString& candidateId,
                                        const QList<LibraryCollection>& collections) const {
  QHash<QString, const LibraryCollection*> byId;
  for (const LibraryCollection& collection : collections) byId.insert(collection.id, &collection);
  const LibraryCollection* current = byId.value(candidateId);
  QSet<QString> visited;
  while (current != nullptr) {
    if (!current->parentId) return false;
    if (visited.contains(current->id)) return false;
    visited.insert(current->id);
    if (*current->parentId == ancestorId) return true;
    current = byId.value(*current->parentId);
  }
  return false;
}

namespace {

using SiblingGroups = std::map<std::optional<QString>, QList<const LibraryCollection*>>;

LibraryCollectionNode buildNode(const LibraryCollection& collection, int depth, const SiblingGroups& groups,
                                QList<QString>& path) {
  // `path` holds the ids from the top down to the parent. Meeting one again means the hierarchy
  // loops, which would otherwise recurse until the depth limit.
  if (depth > CollectionTreePolicy::maxDepth || path.contains(collection.id))
    refuseTree("Invalid Collection hierarchy");
  path.push_back(collection.id);
  LibraryCollectionNode node{collection, {}};
  const auto group = groups.find(collection.id);
  if (group != groups.end()) {
    for (const LibraryCollection* child : group->second)
      node.children.push_back(buildNode(*child, depth + 1, groups, path));
  }
  // Taken off again so that `path` describes only the current branch and not siblings already
  // built.
  path.pop_back();
  return node;
}

}  // namespace

QList<LibraryCollectionNode> CollectionTreePolicy::buildTree(const QList<LibraryCollection>& collections) const {
  SiblingGroups groups;
  // Collections without a parent share the nullopt key. The groups store pointers into
  // `collections`, and the nodes later copy from them.
  for (const LibraryCollection& collection : collections) groups[collection.parentId].push_back(&collection);
  for (auto& [parent, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [](const LibraryCollection* a, const LibraryCollection* b) {
      if (a->siblingPosition != b->siblingPosition) return a->siblingPosition < b->siblingPosition;
      // Equal positions are ordered by id, so the result does not depend on the order in which the
      // list arrived.
      return a->id < b->id;
    });
  }
  QList<LibraryCollectionNode> roots;
  const auto top = groups.find(std::nullopt);
  if (top == groups.end()) return roots;
  QList<QString> path;
  // Building starts from the top group, so the result holds what can be reached from a collection
  // without a parent.
  for (const LibraryCollection* collection : top->second) roots.push_back(buildNode(*collection, 1, groups, path));
  return roots;
}

// A relative path is taken from the process's current folder. "." and ".." are resolved in the
// text alone, without looking at the disk or at links.
QString absoluteCleanPath(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

// Creates nothing: it only measures the path and throws a validation error if the whole or one
// component is too long.
void LibraryPathPolicy::ensureCollectionDirectory(const QString& path) const {
  const QString resolved = absoluteCleanPath(path);
  const QByteArray bytes = resolved.toUtf8();
  // The limit itself still fits. Bytes are counted, not characters, so an "é" takes two.
  bool fits = bytes.size() < kMaxPathBytes + 1;
  if (fits) {
    // The leading slash of an absolute path yields an empty first component, which passes with
    // size 0.
    for (const QByteArray& component : bytes.split('/')) {
      if (component.size() > kMaxComponentBytes) {
        fits = false;
        break;
      }
    }
  }
  if (!fits) throw core::AppException::validation(QString::fromUtf8(kTooLongMessage));
}

}  // namespace app::library
