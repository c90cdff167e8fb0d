/*
 * Runs the collection operations against a real folder tree and database and checks that the
 * folders on disk, the collection rows and the tree built from those rows agree. The fixture adds
 * the comparison helpers, while its base class supplies the root, the repository and the counters.
 * Within a test the steps build on each other, since ids and folders made early are used later.
 * Refusals are mostly checked by their exact message, and the journal table must be empty again
 * once an operation has ended, except while a provisional collection is pending.
 */
#include "features/library/data/library_repository_test_support.h"

#include "core/errors/app_exception.h"
#include "features/library/public/domain/collection_policies.h"

namespace app::library {
namespace {

class LibraryCollectionsTest : public testing::LibraryRepositoryTest {
 protected:
  // The folder of every collection row, as the tree walk from the top reaches it.
  QStringList foldersFromRows() {
    auto collections = testing::awaitTask(repository_->getCollections());
    EXPECT_TRUE(collections.isSuccess());
    QStringList folders;
    // A std::function gives the lambda a name that it can call itself by; the captures by
    // reference hold because it runs only inside this method.
    std::function<void(const LibraryCollectionNode&, const QString&)> walk = [&](const LibraryCollectionNode& node,
                                                                                 const QString& prefix) {
      // A top-level node has an empty prefix and gets no leading slash, so the paths read
      // "Travel", then "Travel/Coffee". This is the relative form that foldersOnDisk returns.
      const QString folder = prefix.isEmpty() ? node.collection.name : prefix + QLatin1Char('/') + node.collection.name;
      folders << folder;
      for (const LibraryCollectionNode& child : node.children) walk(child, folder);
    };
    for (const LibraryCollectionNode& node : CollectionTreePolicy().buildTree(collections.dataOrThrow()))
      walk(node, {});
    // Each row is also resolved by its id alone, so a row that the repository cannot place under
    // the root fails here even if the tree walk listed it.
    for (const LibraryCollection& c : collections.dataOrThrow()) {
      auto resolved = testing::awaitTask(repository_->resolveCollectionPath(c.id, root_));
      EXPECT_TRUE(resolved.isSuccess()) << resolved.toString().toStdString();
    }
    // The walk follows the positions of the collections, not their names. foldersOnDisk sorts its
    // list, so this one must be sorted too before the two are compared.
    folders.sort();
    return folders;
  }

  // Requiring an empty journal makes a step fail if it left an operation unfinished, even when the
  // folders agree. The step text tells which of the many calls in one test went wrong.
  void expectDiskMatchesRows(const char* step) {
    EXPECT_EQ(foldersOnDisk(), foldersFromRows()) << step;
    EXPECT_EQ(journalRows(), 0) << step;
  }

  // Names in the order of the built tree, left unsorted so that positions can be checked. Without
  // a parent these are the top-level names. With one, only direct children of top-level nodes are
  // looked at, so a parent at depth two or below gives an empty list.
  QStringList childOrder(const std::optional<QString>& parent) {
    QStringList names;
    auto collections = testing::awaitTask(repository_->getCollections()).dataOrThrow();
    for (const LibraryCollectionNode& node : CollectionTreePolicy().buildTree(collections)) {
      if (!parent) names << node.collection.name;
      for (const LibraryCollectionNode& child : node.children) {
        if (parent && node.collection.id == *parent) names << child.collection.name;
      }
    }
    return names;
  }
};

TEST_F(LibraryCollectionsTest, TreeOnDiskRowsAndBuiltTreeAgreeAfterEveryStep) {
  const LibraryCollection travel = create(QStringLiteral("Travel"));
  // The name goes in as "e" plus a combining accent and comes back as the single character U+00E9.
  // The folder must carry the composed form as well, as the isDir check below shows.
  const LibraryCollection cafe = create(QStringLiteral("Cafe\u0301 photos"), travel.id);
  EXPECT_EQ(cafe.name, QStringLiteral("Caf\u00E9 photos"));
  const LibraryCollection music = create(QStringLiteral("Music"));
  const LibraryCollection live = create(QStringLiteral("Live"), music.id);
  expectDiskMatchesRows("created");
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Travel/Caf\u00E9 photos")).isDir());

  // A case-only clash with a sibling leaves no row and no folder.
  auto clash = testing::awaitTask(repository_->createCollection(root_, QStringLiteral("MUSIC"), std::nullopt));
  ASSERT_TRUE(clash.isFailure());
  expectDiskMatchesRows("clash");
  // Travel, its photo collection, Music and Live make four; the refused "MUSIC" added none.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 4);

  // The id survives a rename, so cafe.id stays valid below although the local copy still holds the
  // old name.
  auto renamed = testing::awaitTask(repository_->renameCollection(cafe.id, root_, QStringLiteral("Coffee")));
  ASSERT_TRUE(renamed.isSuccess()) << renamed.toString().toStdString();
  EXPECT_EQ(renamed.dataOrThrow().name, QStringLiteral("Coffee"));
  expectDiskMatchesRows("renamed");

  // Position 0 puts Coffee ahead of Live, which was in Music already. It also leaves Travel
  // without children, which the deletion at the end needs.
  auto reparented = testing::awaitTask(repository_->moveCollection(cafe.id, root_, music.id, 0));
  ASSERT_TRUE(reparented.isSuccess()) << reparented.toString().toStdString();
  expectDiskMatchesRows("reparented");
  EXPECT_EQ(childOrder(music.id), (QStringList{QStringLiteral("Coffee"), QStringLiteral("Live")}));

  // The parent stays the same, so only the order changes: Live goes from index 1 to index 0.
  auto reordered = testing::awaitTask(repository_->moveCollection(live.id, root_, music.id, 0));
  ASSERT_TRUE(reordered.isSuccess());
  EXPECT_EQ(childOrder(music.id), (QStringList{QStringLiteral("Live"), QStringLiteral("Coffee")}));
  // A position past the end places it last.
  ASSERT_TRUE(testing::awaitTask(repository_->moveCollection(live.id, root_, music.id, 99)).isSuccess());
  EXPECT_EQ(childOrder(music.id), (QStringList{QStringLiteral("Coffee"), QStringLiteral("Live")}));
  expectDiskMatchesRows("reordered");

  // Live is a child of Music, so this move would close a cycle in the tree.
  auto inside = testing::awaitTask(repository_->moveCollection(music.id, root_, live.id, std::nullopt));
  EXPECT_EQ(testing::messageOf(inside), QStringLiteral("A Collection cannot be moved inside itself"));

  // Music still has two children and is refused; Travel has been empty since Coffee left it, so it
  // can go, along with its folder.
  auto busy = testing::awaitTask(repository_->deleteEmptyCollection(music.id, root_));
  EXPECT_EQ(testing::messageOf(busy), QStringLiteral("Move every item and child Collection before deleting it"));
  ASSERT_TRUE(testing::awaitTask(repository_->deleteEmptyCollection(travel.id, root_)).isSuccess());
  expectDiskMatchesRows("deleted");
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Travel")));
}

// The refusals share one root, and the order counts: the table must still be empty when the rows
// are counted, and the chain of eight levels built later supplies the parent for the subtree move.
TEST_F(LibraryCollectionsTest, RefusalsComeBeforeAnyWrite) {
  // A root of blanks and one that begins with a tilde get the same refusal as no root at all.
  for (const QString& root : {QStringLiteral("   "), QStringLiteral("~/Downloads")}) {
    auto made = testing::awaitTask(repository_->createCollection(root, QStringLiteral("A"), std::nullopt));
    EXPECT_EQ(testing::messageOf(made), QStringLiteral("Choose a Library Root first"));
  }
  // A plain file in the way.
  QDir().mkpath(root_);
  // Only the disk knows this name. No row has it, so the refusal has to come from looking into the
  // root folder.
  QFile file(root_ + QStringLiteral("/Photos"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  auto taken = testing::awaitTask(repository_->createCollection(root_, QStringLiteral("Photos"), std::nullopt));
  EXPECT_EQ(testing::messageOf(taken), QStringLiteral("A file or Collection with this name already exists"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 0);

  auto badName = testing::awaitTask(repository_->createCollection(root_, QStringLiteral("a/b"), std::nullopt));
  ASSERT_TRUE(badName.isFailure());
  // The type and the problem code are checked here instead of the text. The cast gives null for
  // another exception type, and the assertion stops the test before that is dereferenced.
  const auto* nameError = dynamic_cast<const CollectionNameException*>(badName.exceptionOrNull().get());
  ASSERT_NE(nameError, nullptr);
  EXPECT_EQ(nameError->problem(), CollectionNameProblem::invalidCharacters);

  // Eight levels are allowed, a ninth is not.
  std::optional<QString> parent;
  // Each new id becomes the parent of the next level, so L1 is at the top and the variable ends up
  // holding L8, the parent for the refused ninth.
  for (int depth = 1; depth <= 8; ++depth) parent = create(QStringLiteral("L%1").arg(depth), parent).id;
  auto ninth = testing::awaitTask(repository_->createCollection(root_, QStringLiteral("L9"), parent));
  EXPECT_EQ(testing::messageOf(ninth), QStringLiteral("Collections can be nested up to 8 levels"));
  const auto* validation = dynamic_cast<const core::ValidationException*>(ninth.exceptionOrNull().get());
  ASSERT_NE(validation, nullptr);
  ASSERT_TRUE(validation->errors().has_value());

  // A subtree three deep under a parent at depth six would reach nine.
  const LibraryCollection a = create(QStringLiteral("A"));
  const LibraryCollection b = create(QStringLiteral("B"), a.id);
  create(QStringLiteral("C"), b.id);
  auto l6 = testing::awaitTask(repository_->getCollections()).dataOrThrow();
  // The loop above kept only the last id, so L6 is looked up by its name, which occurs once in
  // this test.
  QString sixth;
  for (const LibraryCollection& c : l6) {
    if (c.name == QLatin1String("L6")) sixth = c.id;
  }
  // The limit applies to the deepest member of the moved subtree: under L6, A would be at 7, B at
  // 8 and C at 9. A alone would have fitted.
  auto tooDeep = testing::awaitTask(repository_->moveCollection(a.id, root_, sixth, std::nullopt));
  EXPECT_EQ(testing::messageOf(tooDeep), QStringLiteral("Collections can be nested up to 8 levels"));
  EXPECT_EQ(journalRows(), 0);

  // A folder holding a hidden file is not ours to delete.
  const LibraryCollection keep = create(QStringLiteral("Keep"));
  // The collection has neither children nor assigned downloads, so only a look into its folder can
  // refuse the deletion, and a listing that leaves out hidden files would miss this one.
  QFile hidden(root_ + QStringLiteral("/Keep/.hidden"));
  ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
  hidden.close();
  auto notEmpty = testing::awaitTask(repository_->deleteEmptyCollection(keep.id, root_));
  EXPECT_EQ(testing::messageOf(notEmpty), QStringLiteral("Collection contains files that are not managed by Pelmor"));
}

// All three downloads are assigned within the subtree, but one file lies outside the root. Its
// path must stay as it is, so what decides the rewrite is where the file lies, not its assignment.
TEST_F(LibraryCollectionsTest, RenameRewritesThePathsOfTheWholeSubtree) {
  const LibraryCollection top = create(QStringLiteral("Top"));
  const LibraryCollection child = create(QStringLiteral("Child"), top.id);
  const qint64 inTop = download(root_ + QStringLiteral("/Top"), QStringLiteral("a.mp4"));
  const qint64 inChild = download(root_ + QStringLiteral("/Top/Child"), QStringLiteral("b.mp4"));
  const qint64 elsewhere = download(tempDir().filePath(QStringLiteral("outside")), QStringLiteral("c.mp4"));
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(top.id, inTop, {})).isSuccess());
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(child.id, inChild, {})).isSuccess());
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(child.id, elsewhere, {})).isSuccess());
  conversionJob(QStringLiteral("job1"), QStringLiteral("file://") + root_ + QStringLiteral("/Top/Child/b.mp4"),
                QStringLiteral("completed"));

  auto renamed = testing::awaitTask(repository_->renameCollection(top.id, root_, QStringLiteral("Top 2")));
  ASSERT_TRUE(renamed.isSuccess()) << renamed.toString().toStdString();
  EXPECT_EQ(savePathOf(inTop), root_ + QStringLiteral("/Top 2"));
  EXPECT_EQ(savePathOf(inChild), root_ + QStringLiteral("/Top 2/Child"));
  // The asset row keeps a path of its own, so updating the download alone would leave it at the
  // old folder.
  EXPECT_EQ(assetPathOf(inChild), root_ + QStringLiteral("/Top 2/Child/b.mp4"));
  EXPECT_EQ(savePathOf(elsewhere), tempDir().filePath(QStringLiteral("outside")));
  EXPECT_EQ(text(QStringLiteral("SELECT input_path FROM conversion_jobs")),
            root_ + QStringLiteral("/Top 2/Child/b.mp4"));
  EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/Top 2/Child/b.mp4")));

  // A paused download anywhere in the subtree holds every change of it back.
  const qint64 paused =
      downloadRow(root_ + QStringLiteral("/Top 2/Child"), QStringLiteral("p.mp4"), QStringLiteral("paused"));
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(child.id, paused, {})).isSuccess());
  // Both calls have run, in the order written, before the loop body starts. Renaming the top is
  // held back by a download that is assigned to its child.
  for (auto result :
       {testing::awaitTask(repository_->renameCollection(top.id, root_, QStringLiteral("Top 3"))).exceptionOrNull(),
        testing::awaitTask(repository_->moveCollection(child.id, root_, std::nullopt, 0)).exceptionOrNull()}) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(dynamic_cast<const core::AppException&>(*result).message(),
              QStringLiteral("Wait for downloads in this Collection to become idle"));
  }
}

// The caller picks the id, which lets a repeated call be recognised: the same id with the same
// name returns the first collection, while another name is refused and leaves the collection in
// place for the discard.
TEST_F(LibraryCollectionsTest, ProvisionalCollectionsAreReusedOrTakenBack) {
  const QString id = QStringLiteral("col_11111111-2222-4333-8444-555555555555");
  auto first =
      testing::awaitTask(repository_->createProvisionalCollection(id, root_, QStringLiteral("Batch"), std::nullopt));
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  // Unlike after createCollection, the journal row remains after success, in the phase where the
  // folder already exists.
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM library_file_operations")), QStringLiteral("filesystem_applied"));
  // With the folder gone but the row still there, the repeated call has to make the folder again
  // as well as return the same collection.
  QDir(root_ + QStringLiteral("/Batch")).removeRecursively();
  // "batch" differs from "Batch" only in case and counts as the same name; the folder that comes
  // back keeps the first spelling.
  auto again =
      testing::awaitTask(repository_->createProvisionalCollection(id, root_, QStringLiteral("batch"), std::nullopt));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.dataOrThrow(), first.dataOrThrow());
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Batch")).isDir());
  auto reused =
      testing::awaitTask(repository_->createProvisionalCollection(id, root_, QStringLiteral("Other"), std::nullopt));
  EXPECT_EQ(testing::messageOf(reused), QStringLiteral("Provisional Collection identity was reused"));

  // Discarding has to remove all three traces: the folder, the collection row and the journal row.
  ASSERT_TRUE(testing::awaitTask(repository_->discardProvisionalCollection(id, root_)).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/Batch")));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 0);
  EXPECT_EQ(journalRows(), 0);
}

}  // namespace
}  // namespace app::library
