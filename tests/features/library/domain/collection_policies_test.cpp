/*
 * Checks the rules for collection names, for the collection hierarchy and for path lengths, all on
 * values built in memory, without a database or folders. The policies refuse input by throwing, so
 * small helpers catch the expected exception type and hand back its problem or message for
 * comparison. Any other exception type escapes the helper and fails the test. The hierarchy tests
 * share builders that make flat lists of rows linked by parent id, including broken ones.
 */
#include "features/library/public/domain/collection_policies.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace app::library {
namespace {

struct NameCase {
  const char* label;
  QString raw;
  std::optional<CollectionNameProblem> problem;
  const char* message;
};

// No value means the name was accepted, and then `message` is left as it was.
std::optional<CollectionNameProblem> problemOf(const QString& raw, QString* message = nullptr) {
  try {
    (void)CollectionNamePolicy().normalize(raw);
    return std::nullopt;
  } catch (const CollectionNameException& refused) {
    if (message) *message = refused.message();
    return refused.problem();
  }
}

TEST(CollectionNamePolicyTest, RulesApplyInOrderWithTheirMessages) {
  using P = CollectionNameProblem;
  // Exactly the longest accepted length; the "121 code points" row adds one letter to it.
  const QString bmp120 = QString(120, QLatin1Char('a'));
  // The emoji lies outside the basic plane and takes two UTF-16 units, so this string has a size()
  // of 121 but only 120 code points. A limit measured with size() would refuse it.
  QString astral119 = QString(119, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600", 1);
  // Some rows break two rules at once and so fix the order. "a\b." has a backslash and a trailing
  // period and must report the invalid character. " .. " is trimmed first and then reported as
  // reserved, not as ending with a period, while "..." is not reserved and falls through to the
  // trailing period rule.
  const std::vector<NameCase> cases = {
      {"blank", QStringLiteral(" \t\u3000 "), P::empty, "Collection name cannot be empty"},
      {"120 code points", bmp120, std::nullopt, ""},
      {"astral counts once", astral119, std::nullopt, ""},
      {"121 code points", bmp120 + QLatin1Char('b'), P::tooLong, "Collection name is limited to 120 characters"},
      {"dot", QStringLiteral("."), P::reserved, "Collection name is reserved"},
      {"dot dot", QStringLiteral(" .. "), P::reserved, "Collection name is reserved"},
      {"three dots", QStringLiteral("..."), P::trailingSpaceOrPeriod,
       "Collection name cannot end with a space or period"},
      {"word and dot", QStringLiteral("Trip."), P::trailingSpaceOrPeriod,
       "Collection name cannot end with a space or period"},
      {"slash", QStringLiteral("a/b"), P::invalidCharacters, "Collection name contains invalid characters"},
      {"backslash before a trailing dot", QStringLiteral("a\\b."), P::invalidCharacters,
       "Collection name contains invalid characters"},
      {"bell", QStringLiteral("ring\u0007bell"), P::invalidCharacters, "Collection name contains invalid characters"},
      {"delete", QStringLiteral("x\u007Fy"), P::invalidCharacters, "Collection name contains invalid characters"},
      {"con", QStringLiteral("con"), P::reserved, "Collection name is reserved by Windows"},
      {"Con.backup", QStringLiteral("Con.backup"), P::reserved, "Collection name is reserved by Windows"},
      {"lpt9", QStringLiteral("lpt9"), P::reserved, "Collection name is reserved by Windows"},
      {"CONSOLE", QStringLiteral("CONSOLE"), std::nullopt, ""},
      {"COM10", QStringLiteral("COM10"), std::nullopt, ""},
      {"line break inside", QStringLiteral("a\nb"), std::nullopt, ""},
  };
  for (const NameCase& c : cases) {
    QString message;
    EXPECT_EQ(problemOf(c.raw, &message), c.problem) << c.label;
    // The message needs its own check because P::reserved stands for two refusals with different
    // texts, the dot names and the Windows device names.
    if (c.problem) EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.label;
  }
}

TEST(CollectionNamePolicyTest, BlanksAreTrimmedAndInnerRunsCollapsed) {
  // U+FEFF is a format character that QChar::isSpace does not count, so QString::trimmed() alone
  // would leave it at the end of the name.
  const NormalizedCollectionName name = CollectionNamePolicy().normalize(QStringLiteral("  Summer\t\tTrip \uFEFF"));
  EXPECT_EQ(name.displayName, QStringLiteral("Summer Trip"));
  // The run between the letters is a space, a no-break space, an em space and a space; all four
  // become one plain space.
  EXPECT_EQ(CollectionNamePolicy().normalize(QStringLiteral("a \u00A0\u2003 b")).displayName, QStringLiteral("a b"));
}

TEST(CollectionNamePolicyTest, KeysFoldCaseLigaturesAndComposition) {
  const CollectionNamePolicy policy;
  // Sharp s has to expand to two letters. Lower-casing alone would keep it and give "Straße" and
  // "STRASSE" different keys.
  EXPECT_EQ(policy.normalize(QStringLiteral("Straße")).key, QStringLiteral("strasse"));
  EXPECT_EQ(policy.normalize(QStringLiteral("STRASSE")).key, QStringLiteral("strasse"));
  EXPECT_EQ(policy.normalize(QStringLiteral("\uFB01le")).key, policy.normalize(QStringLiteral("File")).key);
  // Capital sigma has two lower-case forms, one used inside a word and one at its end. Both
  // spellings must end in the same key.
  EXPECT_EQ(policy.normalize(QStringLiteral("ΟΔΟΣ")).key, policy.normalize(QStringLiteral("οδος")).key);
  // A decomposed accent is composed for the display name and the key alike.
  const NormalizedCollectionName decomposed = policy.normalize(QStringLiteral("Cafe\u0301"));
  const NormalizedCollectionName precomposed = policy.normalize(QStringLiteral("Caf\u00E9"));
  // Compares the whole result, so the display name and the key must both agree.
  EXPECT_EQ(decomposed, precomposed);
  EXPECT_EQ(decomposed.displayName, QStringLiteral("Caf\u00E9"));
  // Full lower-casing: the dotted capital I becomes i with a combining dot, not plain i.
  EXPECT_EQ(CollectionNamePolicy::caseFoldKey(QStringLiteral("\u0130")), QStringLiteral("i\u0307"));
}

// The id doubles as name and key, so a test that orders siblings cannot tell which of the three
// broke a tie.
LibraryCollection collection(const QString& id, std::optional<QString> parent, qint64 position = 0) {
  LibraryCollection c;
  c.id = id;
  c.parentId = std::move(parent);
  c.name = id;
  c.nameKey = id;
  c.siblingPosition = position;
  return c;
}

// Builds c1 at the top and each later row as the child of the one before, so the number in an id
// is also its depth. chain(0) would be empty.
QList<LibraryCollection> chain(int length) {
  QList<LibraryCollection> list;
  for (int i = 1; i <= length; ++i) {
    list.push_back(collection(QStringLiteral("c%1").arg(i),
                              i == 1 ? std::nullopt : std::optional<QString>(QStringLiteral("c%1").arg(i - 1))));
  }
  return list;
}

// Returns an empty string when nothing is thrown, so comparing with an expected message also fails
// if the call was wrongly accepted.
QString formatMessageOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const database::FormatException& error) {
    return error.message();
  }
  return {};
}

TEST(CollectionTreePolicyTest, DepthCountsFromTheRootAndRefusesBrokenChains) {
  const CollectionTreePolicy tree;
  const QList<LibraryCollection> eight = chain(8);
  // No id stands for the level above all collections and has depth 0, which makes a top-level
  // collection 1 and c8 the deepest accepted one.
  EXPECT_EQ(tree.depthOf(std::nullopt, eight), 0);
  EXPECT_EQ(tree.depthOf(QStringLiteral("c1"), eight), 1);
  EXPECT_EQ(tree.depthOf(QStringLiteral("c8"), eight), 8);
  const QList<LibraryCollection> nine = chain(9);
  EXPECT_EQ(formatMessageOf([&] { (void)tree.depthOf(QStringLiteral("c9"), nine); }),
            QStringLiteral("Collection hierarchy is too deep"));
  EXPECT_EQ(formatMessageOf([&] { (void)tree.depthOf(QStringLiteral("nope"), eight); }),
            QStringLiteral("Collection no longer exists"));
  // Two rows are enough for a loop: a leads to b and b back to a. It must be reported as a cycle,
  // not as a chain that is too deep.
  const QList<LibraryCollection> cycle = {collection(QStringLiteral("a"), QStringLiteral("b")),
                                          collection(QStringLiteral("b"), QStringLiteral("a"))};
  EXPECT_EQ(formatMessageOf([&] { (void)tree.depthOf(QStringLiteral("a"), cycle); }),
            QStringLiteral("Collection hierarchy contains a cycle"));
}

TEST(CollectionTreePolicyTest, DescendantWalkEndsOnCyclesAndGaps) {
  const CollectionTreePolicy tree;
  const QList<LibraryCollection> list = chain(4);
  // The possible ancestor comes first and the possible descendant second; swapping them, as the
  // next check does, reverses the answer.
  EXPECT_TRUE(tree.isDescendant(QStringLiteral("c1"), QStringLiteral("c4"), list));
  EXPECT_FALSE(tree.isDescendant(QStringLiteral("c4"), QStringLiteral("c1"), list));
  // A collection is not its own descendant.
  EXPECT_FALSE(tree.isDescendant(QStringLiteral("c2"), QStringLiteral("c2"), list));
  EXPECT_FALSE(tree.isDescendant(QStringLiteral("c1"), QStringLiteral("missing"), list));
  const QList<LibraryCollection> cycle = {collection(QStringLiteral("a"), QStringLiteral("b")),
                                          collection(QStringLiteral("b"), QStringLiteral("a"))};
  // x is in neither list, so the walk up from a can never meet it and has to stop by itself, here
  // on a repeated row and below on a parent that has no row. Unlike depthOf, it answers false
  // instead of throwing.
  EXPECT_FALSE(tree.isDescendant(QStringLiteral("x"), QStringLiteral("a"), cycle));
  const QList<LibraryCollection> orphan = {collection(QStringLiteral("a"), QStringLiteral("gone"))};
  EXPECT_FALSE(tree.isDescendant(QStringLiteral("x"), QStringLiteral("a"), orphan));
}

TEST(CollectionTreePolicyTest, TreeOrdersSiblingsAndLeavesOutUnreachableRows) {
  const CollectionTreePolicy tree;
  EXPECT_TRUE(tree.buildTree({}).isEmpty());
  // The rows are out of order on purpose. col_z comes first by its position 0; col_b and col_a
  // share position 1, so the tie puts col_a ahead although it is listed later. "lost" has no
  // parent row, and p and q only point at each other, so none of the three can be reached from a
  // root and they are dropped without an error.
  const QList<LibraryCollection> list = {
      collection(QStringLiteral("col_b"), std::nullopt, 1),     collection(QStringLiteral("col_a"), std::nullopt, 1),
      collection(QStringLiteral("col_z"), std::nullopt, 0),     collection(QStringLiteral("kid"), QStringLiteral("col_a")),
      collection(QStringLiteral("lost"), QStringLiteral("gone")), collection(QStringLiteral("p"), QStringLiteral("q")),
      collection(QStringLiteral("q"), QStringLiteral("p")),
  };
  const QList<LibraryCollectionNode> roots = tree.buildTree(list);
  ASSERT_EQ(roots.size(), 3);
  EXPECT_EQ(roots[0].collection.id, QStringLiteral("col_z"));
  EXPECT_EQ(roots[1].collection.id, QStringLiteral("col_a"));
  EXPECT_EQ(roots[2].collection.id, QStringLiteral("col_b"));
  ASSERT_EQ(roots[1].children.size(), 1);
  EXPECT_EQ(roots[1].children[0].collection.id, QStringLiteral("kid"));
  // Too much depth is an error here, unlike unreachable rows, and its message differs from the one
  // depthOf gives for the same chain.
  EXPECT_EQ(formatMessageOf([&] { (void)tree.buildTree(chain(9)); }), QStringLiteral("Invalid Collection hierarchy"));
  EXPECT_EQ(tree.buildTree(chain(8)).size(), 1);
}

TEST(LibraryPathPolicyTest, BudgetsCountUtf8Bytes) {
  const LibraryPathPolicy policy;
  // Returns whether the path was refused and, if so, also checks the text of the refusal.
  auto refused = [&](const QString& path) {
    try {
      policy.ensureCollectionDirectory(path);
      return false;
    } catch (const core::ValidationException& error) {
      EXPECT_EQ(error.message(), QStringLiteral("Collection path is too long for this filesystem."));
      return true;
    }
  };
  // "/" then components of 200 bytes each separated by "/", filled up to an exact total.
  auto pathOf = [](int totalBytes) {
    QString path;
    while (path.toUtf8().size() < totalBytes) {
      // One byte is kept for the slash. For 4096 the loop adds twenty full components of 201 bytes
      // with their slashes, 4020 in all, then a slash and 75 letters. No component passes 200
      // bytes, so only the total can cause a refusal.
      const int room = totalBytes - static_cast<int>(path.toUtf8().size()) - 1;
      path += QLatin1Char('/') + QString(std::min(room, 200), QLatin1Char('x'));
    }
    return path;
  };
  // 4096 bytes is the longest accepted path, and one more is refused.
  EXPECT_FALSE(refused(pathOf(4096)));
  EXPECT_TRUE(refused(pathOf(4097)));
  // These paths are short in total, so this pair tests the limit of a single component: 255 bytes
  // pass and 256 do not.
  EXPECT_FALSE(refused(QStringLiteral("/tmp/") + QString(255, QLatin1Char('a'))));
  EXPECT_TRUE(refused(QStringLiteral("/tmp/") + QString(256, QLatin1Char('a'))));
  // Two bytes a letter: 128 letters are 256 bytes.
  EXPECT_TRUE(refused(QStringLiteral("/tmp/") + QString(128, QChar(0x00E9))));
  // Dot segments ahead of a component of the full 255 bytes do not get the path refused.
  EXPECT_FALSE(refused(QStringLiteral("/tmp/a/../") + QString(255, QLatin1Char('b'))));
}

}  // namespace
}  // namespace app::library
