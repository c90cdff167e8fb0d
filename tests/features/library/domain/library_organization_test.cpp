/*
 * Checks how a download's destination is tied to a collection, and how a batch of downloads shares
 * one collection that is made on demand. The resolver turns a collection id or a picked folder
 * into a path with an optional owner, working against a real database and real folders. The scope
 * holds the batch's request: it calls the creation function it is given when the id is first
 * needed, then hands the resolved values to every download row. Counting those calls shows that
 * overlapping asks share one creation and that a failure can be retried.
 */
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/public/domain/library_organization_scope.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

namespace app::library {
namespace {

using core::Result;
using testing::awaitTask;
using testing::messageOf;

class LibraryOrganizationTest : public testing::LibraryRepositoryTest {
 protected:
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    // The resolver works on the fixture's repository, so the base SetUp has to run first.
    resolver_ = std::make_unique<LibraryDestinationResolver>(*repository_);
  }

  // Creates the batch's collection through the repository, counting the calls; the first
  // `failures` calls fail without creating anything.
  LibraryOrganizationScope::CreateCollection creator(int failures = 0) {
    // A coroutine lambda keeps its captures in the function object and not in the coroutine frame,
    // so the object returned here must outlive the tasks it starts.
    return [this, failures](LibraryProvisionalCollection request) -> QCoro::Task<Result<QString>> {
      // The number counts calls in the whole test, not per creator. creator(1) fails call 1, and a
      // plain creator() used afterwards succeeds as call 2.
      const int call = ++creations_;
      if (call <= failures) {
        // A creation that fails only after it has waited, like one that reached the disk.
        (void)co_await db_->customSelect(QStringLiteral("SELECT 1"));
        co_return Result<QString>::failure(core::AppException::storage(QStringLiteral("disk is busy")));
      }
      auto made = co_await repository_->createProvisionalCollection(request.id, root_, request.name, request.parentId);
      // The repository returns a whole collection and the scope wants only its id, so the error
      // has to be moved into a result of the other type.
      if (made.isFailure()) co_return Result<QString>::failure(made.exceptionOrNull());
      co_return Result<QString>::success(made.dataOrThrow().id);
    };
  }

  // Two starts of one batch asking at the same moment.
  std::pair<Result<std::optional<QString>>, Result<std::optional<QString>>> resolveTwiceAtOnce(
      const LibraryOrganizationScopePtr& scope, const LibraryOrganizationScope::CreateCollection& create) {
    // A QCoro task starts running when it is called, so the first is already waiting when the
    // second is asked for. Awaiting the first before starting the second would test a plain repeat
    // instead of two overlapping asks.
    auto first = scope->resolveCollectionId(create);
    auto second = scope->resolveCollectionId(create);
    auto a = awaitTask(std::move(first));
    auto b = awaitTask(std::move(second));
    return {a, b};
  }

  int creations_ = 0;
  std::unique_ptr<LibraryDestinationResolver> resolver_;
};

TEST_F(LibraryOrganizationTest, DestinationsComeFromCollectionsAndPickedFolders) {
  const LibraryCollection films = create(QStringLiteral("Films"));
  const LibraryCollection drama = create(QStringLiteral("Drama"), films.id);
  ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/Loose")));

  // Blanks around the path are trimmed. The root itself is a valid destination that belongs to no
  // collection.
  auto rootItself = awaitTask(resolver_->resolve(std::nullopt, QStringLiteral("  ") + root_ + QStringLiteral(" ")));
  ASSERT_TRUE(rootItself.isSuccess());
  EXPECT_EQ(rootItself.dataOrThrow(), (LibraryDestination{root_, std::nullopt}));
  // With an id, the second argument is the Library Root and the folder follows from the collection
  // and its parents: Drama inside Films gives /Films/Drama.
  auto nested = awaitTask(resolver_->resolve(drama.id, root_));
  ASSERT_TRUE(nested.isSuccess());
  EXPECT_EQ(nested.dataOrThrow(), (LibraryDestination{root_ + QStringLiteral("/Films/Drama"), drama.id}));
  EXPECT_EQ(messageOf(awaitTask(resolver_->resolve(films.id, QStringLiteral(" ")))),
            QStringLiteral("Library Root is not configured"));
  EXPECT_EQ(messageOf(awaitTask(resolver_->resolve(QStringLiteral("col_gone"), root_))),
            QStringLiteral("Selected destination is no longer available"));
  // Only the folder goes; the row stays. The id is therefore still known and the error names the
  // directory. The last picked-folder case below depends on this removal.
  ASSERT_TRUE(QDir(root_ + QStringLiteral("/Films/Drama")).removeRecursively());
  EXPECT_EQ(messageOf(awaitTask(resolver_->resolve(drama.id, root_))), QStringLiteral("Collection directory is unavailable"));

  struct Case {
    QString picked;
    std::optional<LibraryDestination> expected;
  };
  // The root, however it is spelled, and paths outside it give no destination. "-sibling/Films"
  // begins with the same characters as the root but is another folder, so a plain prefix test
  // would be wrong. "/Films/./" finds its collection although the spelling differs, and the
  // destination keeps the path as it was picked.
  const std::vector<Case> cases = {
      {root_, std::nullopt},
      {root_ + QStringLiteral("/"), std::nullopt},
      {root_ + QStringLiteral("/Films/.."), std::nullopt},
      {tempDir().filePath(QStringLiteral("Elsewhere")), std::nullopt},
      {root_ + QStringLiteral("-sibling/Films"), std::nullopt},
      {QStringLiteral(" "), std::nullopt},
      {root_ + QStringLiteral("/Films"), LibraryDestination{root_ + QStringLiteral("/Films"), films.id}},
      {root_ + QStringLiteral("/Films/./"), LibraryDestination{root_ + QStringLiteral("/Films/./"), films.id}},
      {root_ + QStringLiteral("/Loose"), LibraryDestination{root_ + QStringLiteral("/Loose"), std::nullopt}},
      // Its folder is gone, so it owns nothing any more.
      {root_ + QStringLiteral("/Films/Drama"), LibraryDestination{root_ + QStringLiteral("/Films/Drama"), std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked.toStdString());
    EXPECT_EQ(awaitTask(resolver_->resolvePickedFolder(c.picked, root_)), c.expected);
  }

  // This lookup is stricter than resolvePickedFolder: the root succeeds without an id, but a
  // folder inside it that no collection owns is an error instead of a destination without an
  // owner.
  auto exactRoot = awaitTask(resolver_->resolveCollectionIdForExactPath(root_ + QStringLiteral("/"), root_));
  ASSERT_TRUE(exactRoot.isSuccess());
  EXPECT_EQ(exactRoot.dataOrThrow(), std::nullopt);
  auto unowned = awaitTask(resolver_->resolveCollectionIdForExactPath(root_ + QStringLiteral("/Loose"), root_));
  EXPECT_EQ(messageOf(unowned), QStringLiteral("Selected destination is no longer available"));
  EXPECT_EQ(messageOf(awaitTask(resolver_->resolveCollectionIdForExactPath(QString(), root_))),
            QStringLiteral("Download destination is not set"));
}

TEST_F(LibraryOrganizationTest, ABatchCreatesItsCollectionOnceAndRetriesAfterAFailure) {
  // The id is chosen before anything is created, so the retry asks for the same collection and the
  // result can be compared with it.
  const QString requested = QStringLiteral("col_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  LibraryOrganizationScope::Fields fields;
  fields.newCollection = LibraryProvisionalCollection{requested, QStringLiteral("  Road  Trip "), std::nullopt};
  fields.newUserPlaylistId = QStringLiteral("user_trip");
  fields.newUserPlaylistTitle = QStringLiteral(" Trip ");
  const LibraryOrganizationScopePtr scope = LibraryOrganizationScope::make(fields);

  // The first creation fails: both starts that waited for it get its error, nothing is made.
  auto [failedA, failedB] = resolveTwiceAtOnce(scope, creator(1));
  EXPECT_EQ(messageOf(failedA), QStringLiteral("disk is busy"));
  EXPECT_EQ(messageOf(failedB), QStringLiteral("disk is busy"));
  // Two asks but one call: the second waited for the creation already under way and took its
  // result.
  EXPECT_EQ(creations_, 1);
  // A failed creation leaves no id behind, which is what lets the next ask start again.
  EXPECT_EQ(scope->collectionId(), std::nullopt);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 0);

  // The next asks try again, and once.
  auto [a, b] = resolveTwiceAtOnce(scope, creator());
  ASSERT_TRUE(a.isSuccess()) << a.toString().toStdString();
  ASSERT_TRUE(b.isSuccess()) << b.toString().toStdString();
  EXPECT_EQ(a.dataOrThrow(), requested);
  EXPECT_EQ(b.dataOrThrow(), requested);
  // The failed call and one successful call, again shared by two asks.
  EXPECT_EQ(creations_, 2);
  EXPECT_EQ(scope->collectionId(), requested);
  // Once the id is known the scope answers from it, so this creator is not called and the count
  // stays at 2.
  auto later = awaitTask(scope->resolveCollectionId(creator()));
  ASSERT_TRUE(later.isSuccess());
  EXPECT_EQ(later.dataOrThrow(), requested);
  EXPECT_EQ(creations_, 2);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 1);
  // The requested name "  Road  Trip " is passed on as it is, and its folder appears with the
  // outer blanks gone and the inner run collapsed.
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Road Trip")).isDir());
  // Until a download is stored in the collection, an operation row marks it as still being
  // prepared.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations WHERE kind = "
                                 "'organization_collection_prepare'")),
            1);

  // Each start hands the resolved values to the row it creates: every download lands in the one
  // collection and the one new playlist, and the first makes the collection permanent.
  downloads::DownloadLocalDataSource rows(*db_);
  for (const QString& name : {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}) {
    downloads::DownloadCreationContext context;
    context.libraryOrganization = scope->creationValues();
    ASSERT_EQ(context.libraryOrganization->collectionId, requested);
    downloads::NewDownloadRow row;
    row.url = QStringLiteral("https://media.test/") + name;
    row.filename = name;
    row.savePath = root_ + QStringLiteral("/Road Trip");
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("native");
    row.libraryCollectionId = context.libraryOrganization->collectionId;
    row.userPlaylistId = context.libraryOrganization->userPlaylistId;
    // Both rows carry the new playlist's id and title. The first insert has to create the playlist
    // and the second has to join it.
    row.newUserPlaylistId = context.libraryOrganization->newUserPlaylistId;
    row.newUserPlaylistTitle = context.libraryOrganization->newUserPlaylistTitle;
    ASSERT_TRUE(awaitTask(rows.insertDownload(row)).isSuccess());
  }
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE collection_id = ?"),
                  database::sqlArgs(requested)),
            2);
  // Storing the downloads has removed the preparation row seen above.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")), 0);
  // The title " Trip " is stored trimmed.
  EXPECT_EQ(text(QStringLiteral("SELECT title FROM user_playlists")), QStringLiteral("Trip"));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items WHERE playlist_id = 'user_trip'")), 2);
}

TEST_F(LibraryOrganizationTest, AScopeWithoutARequestNeverCreates) {
  // An id given up front is returned as it is, without calling the creator.
  const LibraryOrganizationScopePtr known = LibraryOrganizationScope::make({.collectionId = QStringLiteral("col_known")});
  auto knownId = awaitTask(known->resolveCollectionId(creator()));
  ASSERT_TRUE(knownId.isSuccess());
  EXPECT_EQ(knownId.dataOrThrow(), QStringLiteral("col_known"));
  const LibraryOrganizationScopePtr plain =
      LibraryOrganizationScope::make({.destinationPath = QStringLiteral("/srv/media"), .userPlaylistId = QStringLiteral("user_1")});
  auto none = awaitTask(plain->resolveCollectionId(creator()));
  ASSERT_TRUE(none.isSuccess());
  // Having no collection is a valid answer and comes back as a success without a value, not as a
  // failure.
  EXPECT_EQ(none.dataOrThrow(), std::nullopt);
  EXPECT_EQ(creations_, 0);
  // An id passed in fills the collection field, while the destination path and the playlist come
  // from the scope itself.
  const downloads::LibraryOrganizationScope values = plain->creationValues(QStringLiteral("col_resolved"));
  EXPECT_EQ(values, (downloads::LibraryOrganizationScope{QStringLiteral("col_resolved"), QStringLiteral("/srv/media"), false,
                                                         QStringLiteral("user_1"), std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace app::library
