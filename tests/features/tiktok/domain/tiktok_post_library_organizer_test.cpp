/*
 * Runs the organizer against a real library and database in a temporary folder and checks which
 * collection a post's downloads land in. The organizer hands a scope to a start action; the action
 * resolves that scope to a collection id, creating the collection through the repository when
 * needed, and files its downloads there. The tests then read the tables and the disk to see
 * whether the collection was made, reused or removed. A last table checks the collection names,
 * which need no database.
 */
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/media_queries.h"
#include "core/database/query_executor.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/tiktok/domain/tiktok_post_library_organizer.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::tiktok {
namespace {

using executions::TikTokDownloadOptions;
using library::LibraryOrganizationScope;
using testing::awaitTask;

// A real library over a real database file; the start action files one download per output into
// the collection its scope resolves, as the home road's starts do.
class TikTokPostLibraryOrganizerTest : public testing::TempDirTest {
 protected:
  // The order matters: the base class prepares the temporary folder that the paths come from, the
  // datasource is built on the database, and the repository on the datasource.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("tarnu.db")), database::holdDatabaseForThisProcess));
    root_ = tempDir().filePath(QStringLiteral("Library"));
    source_ = std::make_unique<library::LibraryLocalDatasource>(*db_);
    repository_ = std::make_unique<library::LibraryRepositoryImpl>(*source_, library::LibraryRepositoryOptions{});
  }

  // Releases in the reverse order of SetUp, so nothing still refers to the database when it
  // closes. The null check covers a SetUp that stopped before the database existed.
  void TearDown() override {
    repository_.reset();
    source_.reset();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  // Gives -1 when the query fails, returns no row or yields no integer, so a broken query cannot
  // pass for an expected count of 0.
  qint64 count(const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql, {}));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }
  qint64 journalRows() { return count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")); }

  // A fatal assertion cannot be used in a function that returns a value, so a failure is only
  // recorded here and the caller gets a default collection.
  library::LibraryCollection create(const QString& name) {
    auto made = awaitTask(repository_->createCollection(root_, name, std::nullopt));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    return made.isSuccess() ? made.dataOrThrow() : library::LibraryCollection();
  }

  // A completed download with its file in `folder` and its media identity.
  QCoro::Task<qint64> download(QString folder, QString fileName) {
    // The folder may not exist yet, and opening the file would fail without it. Opening for
    // writing also truncates, so a second run of the same post can write the same file names
    // again.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(fileName));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("clip");
    file.close();
    auto inserted = co_await db_->runInsert(
        database::SqlStatement(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, download_method, "
                                              "platform, title) VALUES ('https://media.test/v', ?, ?, 'completed', "
                                              "'native', 'tiktok', 'clip')"),
                               database::sqlArgs(fileName, folder)),
        database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("downloads"))));
    EXPECT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();
    // A failed insert leaves id 0; the expectation above has already recorded the failure.
    const qint64 id = inserted.dataOrNull().value_or(0);
    database::MediaQueries media(*db_);
    EXPECT_TRUE((co_await media.mediaItemIdForDownload(id)).isSuccess());
    co_return id;
  }

  std::unique_ptr<database::AppDatabase> db_;
  QString root_;
  std::unique_ptr<library::LibraryLocalDatasource> source_;
  std::unique_ptr<library::LibraryRepositoryImpl> repository_;

  downloads::VideoInfo post(const QString& url, const QString& title = QStringLiteral("A post")) {
    downloads::VideoInfo info;
    info.url = url;
    info.title = title;
    return info;
  }

  // `scope` stays null when the action was given none, and `filedInto` stays empty unless the
  // scope resolved to a collection, so the tests can tell these outcomes apart.
  struct Run {
    core::Result<bool> answer = core::Result<bool>::success(false);
    std::shared_ptr<LibraryOrganizationScope> scope;
    std::optional<QString> filedInto;
  };

  // Runs the organizer once with a start action that files `outputs` downloads. The request only
  // points at `info` and `options`, and the action writes to the local `run` by reference; this
  // holds because awaitTask finishes the whole run before the function returns.
  Run organise(const downloads::VideoInfo& info, int outputs, bool fileSomething = true,
               std::optional<QString> parent = std::nullopt, std::shared_ptr<LibraryOrganizationScope> active = nullptr,
               TikTokDownloadOptions options = {}, bool enabled = true) {
    Run run;
    TikTokPostLibraryOrganizer::Request request;
    request.info = &info;
    request.libraryRepository = repository_.get();
    request.parentCollectionId = std::move(parent);
    request.outputCount = outputs;
    request.options = &options;
    request.libraryRoot = root_;
    request.enabled = enabled;
    request.activeScope = std::move(active);
    run.answer = awaitTask(TikTokPostLibraryOrganizer::run(
        request, [this, &run, fileSomething, outputs](std::shared_ptr<LibraryOrganizationScope> scope) -> QCoro::Task<bool> {
          run.scope = scope;
          // Without a scope there is nothing to file into, yet the start itself counts as
          // successful, so the answer is true.
          if (!scope || !fileSomething) co_return true;
          // Passes the scope's own provisional id, name and parent to the repository and returns
          // the stored id. It is a callback so that the collection comes into being only if the
          // scope is resolved and needs a new one.
          const LibraryOrganizationScope::CreateCollection create = [this](library::LibraryProvisionalCollection wanted)
              -> QCoro::Task<core::Result<QString>> {
            auto made = co_await repository_->createProvisionalCollection(wanted.id, root_, wanted.name, wanted.parentId);
            if (made.isFailure()) co_return core::Result<QString>::failure(made.exceptionOrNull());
            co_return core::Result<QString>::success(made.dataOrThrow().id);
          };
          const auto resolved = co_await scope->resolveCollectionId(create);
          if (resolved.isFailure()) co_return false;
          // A successful result can still hold no id, meaning that no collection is wanted. The
          // outer scope in the second test takes this path.
          if (!resolved.dataOrThrow()) co_return true;
          run.filedInto = resolved.dataOrThrow();
          // The collection's folder is looked up before the downloads are made, so the files are
          // written straight into it and need no move afterwards.
          const core::Result<QString> path = co_await repository_->resolveCollectionPath(*run.filedInto, root_);
          const QString folder = path.dataOrNull().value_or(QString());
          for (int output = 0; output < outputs; ++output) {
            const qint64 id = co_await download(folder, QStringLiteral("out%1.mp4").arg(output));
            // The assignment ties the download to the collection. A collection left without one is
            // expected to be gone after the run, as the test of the unused collection shows.
            EXPECT_TRUE((co_await source_->upsertAssignment(*run.filedInto, id, {})).isSuccess());
          }
          co_return true;
        }));
    return run;
  }

  qint64 collections() { return count(QStringLiteral("SELECT COUNT(*) FROM library_collections")); }
};

TEST_F(TikTokPostLibraryOrganizerTest, APostIsFiledIntoItsOwnCollectionAndASecondDownloadReusesIt) {
  const Run first = organise(post(QStringLiteral("https://www.tiktok.com/@Dancer.One/video/7301")), 2);
  ASSERT_TRUE(first.answer.isSuccess()) << first.answer.toString().toStdString();
  ASSERT_TRUE(first.filedInto);
  EXPECT_TRUE(first.filedInto->startsWith(QStringLiteral("col_")));
  const auto stored = awaitTask(repository_->getCollections()).dataOrThrow();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().name, QStringLiteral("TikTok - @Dancer.One - 7301"));
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/TikTok - @Dancer.One - 7301")).isDir());
  // Creating the collection and filing into it should leave no row in the file operations table.
  EXPECT_EQ(journalRows(), 0);

  // The same post again (its handle in another case): the same collection, no new one.
  const Run second = organise(post(QStringLiteral("https://www.tiktok.com/@dancer.one/video/7301?lang=en")), 2);
  ASSERT_TRUE(second.answer.isSuccess());
  ASSERT_TRUE(second.scope);
  // The first run's id comes back although the handle's case differs and the link has gained a
  // query string, so neither takes part in the match.
  EXPECT_EQ(second.scope->collectionId(), first.filedInto);
  EXPECT_FALSE(second.scope->newCollection());
  EXPECT_EQ(collections(), 1);

  // Another post of the author, and the same post under another parent, get collections of their own.
  const Run other = organise(post(QStringLiteral("https://www.tiktok.com/@Dancer.One/photo/7302")), 3);
  ASSERT_TRUE(other.filedInto);
  EXPECT_NE(other.filedInto, first.filedInto);
  // The nested collection has the same name as the first one but lies under "Clips", so the parent
  // has to be part of what identifies a post's collection.
  const library::LibraryCollection parent = create(QStringLiteral("Clips"));
  const Run nested = organise(post(QStringLiteral("https://www.tiktok.com/@Dancer.One/video/7301")), 2, true, parent.id);
  ASSERT_TRUE(nested.filedInto);
  EXPECT_NE(nested.filedInto, first.filedInto);
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Clips/TikTok - @Dancer.One - 7301")).isDir());
}

// Each row breaks one condition and keeps the others met, with two outputs wherever the count is
// not the point. A failing row thus names the condition that was missed.
TEST_F(TikTokPostLibraryOrganizerTest, TheActionRunsAsItIsWhenNoCollectionIsWanted) {
  const downloads::VideoInfo info = post(QStringLiteral("https://www.tiktok.com/@someone/video/1"));
  TikTokDownloadOptions noFolder;
  noFolder.createLibraryFolder = false;
  const auto outer = LibraryOrganizationScope::make({});
  const struct {
    const char* name;
    int outputs;
    TikTokDownloadOptions options;
    bool enabled;
    std::shared_ptr<LibraryOrganizationScope> active;
  } cases[] = {
      {"one output", 1, {}, true, nullptr},
      {"no library folder", 2, noFolder, true, nullptr},
      {"another brand", 2, {}, false, nullptr},
      {"inside an outer scope", 2, {}, true, outer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = organise(info, c.outputs, true, std::nullopt, c.active, c.options, c.enabled);
    ASSERT_TRUE(run.answer.isSuccess());
    EXPECT_TRUE(run.answer.dataOrThrow());
    // The first three rows expect no scope at all; the last expects the very same outer object,
    // not a new scope nested in it.
    EXPECT_EQ(run.scope, c.active);
    EXPECT_EQ(collections(), 0);
  }
}

TEST_F(TikTokPostLibraryOrganizerTest, AnUnusedCollectionIsRemovedAlsoWhenTheActionThrows) {
  const downloads::VideoInfo info = post(QStringLiteral("https://www.tiktok.com/@someone/video/2"));
  // The scope created the collection, but nothing was filed into it.
  TikTokPostLibraryOrganizer::Request request;
  // Built by hand because the fixture's helper files its downloads once it has a collection, while
  // this action must create one and leave it empty. Both passes share the request, so the objects
  // it points to stay alive until the loop ends.
  request.info = &info;
  request.libraryRepository = repository_.get();
  request.outputCount = 2;
  const TikTokDownloadOptions options;
  request.options = &options;
  request.libraryRoot = root_;
  request.enabled = true;
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "files nothing");
    auto action = [this, throws](std::shared_ptr<LibraryOrganizationScope> scope) -> QCoro::Task<bool> {
      const auto created = co_await scope->resolveCollectionId([this](library::LibraryProvisionalCollection wanted)
                                                                   -> QCoro::Task<core::Result<QString>> {
        auto made = co_await repository_->createProvisionalCollection(wanted.id, root_, wanted.name, wanted.parentId);
        co_return made.isSuccess() ? core::Result<QString>::success(made.dataOrThrow().id)
                                   : core::Result<QString>::failure(made.exceptionOrNull());
      });
      EXPECT_TRUE(created.isSuccess());
      // Proves that the collection existed while the action ran. Without this, the count of 0
      // afterwards would also hold if nothing had been created. On the second pass it also shows
      // that the first pass left nothing behind.
      EXPECT_EQ(collections(), 1);
      if (throws) throw std::runtime_error("start failed");
      co_return false;
    };
    const core::Result<bool> answer = awaitTask(TikTokPostLibraryOrganizer::run(request, action));
    // A throwing start comes back as its failure, after the clean-up.
    EXPECT_EQ(answer.isFailure(), throws);
    // An action that answers false is still a successful result, holding false; only the throwing
    // pass comes back as a failure.
    if (!throws) EXPECT_FALSE(answer.dataOrThrow());
    EXPECT_EQ(collections(), 0);
    // The clean-up has to cover the folder on disk as well as the database row.
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/TikTok - @someone - 2")));
  }
}

TEST(TikTokPostCollectionNameTest, NamesComeFromTheLinkElseTheTitle) {
  // With the nine characters of "TikTok - ", the 111 kept from this title make a name of 120
  // characters; the remaining 19 are cut.
  const QString longTitle = QString(130, QLatin1Char('x'));
  QString emoji;
  // Each repeat is four bytes in UTF-8 but two QChar units, hence the `48 * 2` in the expected
  // name. Keeping 48 gives 9 + 192 = 201 bytes in only 105 units, so the byte budget cuts this
  // name well before the length of 120 would.
  for (int i = 0; i < 130; ++i) emoji += QString::fromUtf8("\xF0\x9F\x8E\xB5");
  // A link with a handle and post id wins over the title: host and "PHOTO" match in either case,
  // the handle keeps its own, and percent escapes are decoded. The short links carry neither, so
  // the title is used with its spaces trimmed and collapsed, and "a/b: c" becomes "a_b_ c" because
  // slash and colon are each replaced.
  const struct {
    QString url;
    QString title;
    QString name;
  } cases[] = {
      {"https://www.tiktok.com/@caf%C3%A9.art/video/99", "t", QString::fromUtf8("TikTok - @caf\xC3\xA9.art - 99")},
      {"https://www.TikTok.com/@Who/PHOTO/12", "t", "TikTok - @Who - 12"},
      {"https://vm.tiktok.com/ZMabc/", "  Dance   night  ", "TikTok - Dance night"},
      {"https://vm.tiktok.com/ZMabc/", longTitle, "TikTok - " + longTitle.left(111)},
      // The file name's byte budget comes first; no character is split.
      {"https://vm.tiktok.com/ZMabc/", emoji, "TikTok - " + emoji.left(48 * 2)},
      {"https://vm.tiktok.com/ZMabc/", "a/b: c", "TikTok - a_b_ c"},
  };
  for (const auto& c : cases) {
    downloads::VideoInfo info;
    info.url = c.url;
    info.title = c.title;
    const core::Result<QString> name = TikTokPostLibraryOrganizer::collectionName(info);
    ASSERT_TRUE(name.isSuccess()) << c.url.toStdString() << " " << name.toString().toStdString();
    EXPECT_EQ(name.dataOrThrow(), c.name) << c.url.toStdString();
  }
}

}  // namespace
}  // namespace app::tiktok
