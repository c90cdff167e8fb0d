// The two playlist dialogs over a real database file seeded with downloads and user playlists,
// through the real repository and providers: adding to an existing and to a new playlist, a
// playlist deleted by a second connection meanwhile, an item insert aborted by a trigger, and the
// candidate search over 10,000 downloads with ticks kept across searches.

#include "features/download_views/dialogs/add_downloads_to_playlist_dialog.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/sqlite_connection.h"
#include "features/download_views/dialogs/dialogs_fixture.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "l10n/app_localizations.h"
#include "support/download_list_seed.h"
#include "support/language_switch_check.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include <list>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::DownloadListSeedGroups;

// Run as the setup of both connections to the test's file. With the timeout SQLite retries for up
// to 5000 ms when the other connection holds a lock, instead of failing at once.
core::Result<void> sharedSetup(database::SqliteConnection& connection) {
  return connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000;"));
}

// Stacks the real layers from the bottom up: database file, data source, repository, then the two
// providers that read through the repository's rows. Tests act through the dialogs and check the
// outcome by SQL, so a wrong provider cannot hide a wrong row.
class PlaylistDialogsTest : public dialog_testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("tarnu.db"));
    // Shared locking, unlike the app's own connection, so that a second writer can get in.
    db_ = std::make_shared<database::AppDatabase>(database::LazyExecutor::forFile(path_, sharedSetup));
    app::testing::DownloadListSeedOptions options;
    // A virtual call is fine here: SetUp() runs after construction, so a derived fixture's row
    // count is used.
    options.fillerRows = fillerRows();
    options.savePath = tempDir().path();
    // A long limit, because a derived fixture seeds ten thousand rows through the same call.
    auto seeded = awaitTask(app::testing::seedDownloadList(*db_, options), std::chrono::minutes(5));
    // A failure here ends SetUp() early and skips the test body, but GoogleTest still calls
    // TearDown(), which therefore has to cope with members that were not set.
    ASSERT_TRUE(seeded.isSuccess()) << seeded.toString().toStdString();
    seed_ = seeded.dataOrThrow();
    source_ = std::make_shared<downloads::DownloadLocalDataSource>(*db_);
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
    deps.vaultAdmission = std::make_shared<app::testing::OpenVaultAdmission>();
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
    playlists_ = std::make_shared<downloads::UserPlaylistsProvider>(repository_->rows(), nullptr);
    memberships_ = std::make_shared<downloads::UserPlaylistMembershipsProvider>(repository_->rows());
  }

  void TearDown() override {
    // Released in the reverse order of SetUp(): the providers and the repository sit on the data
    // source, which was built from a reference to the database, so the database must go last.
    memberships_.reset();
    playlists_.reset();
    repository_.reset();
    source_.reset();
    // Null unless the test asked for a second writer. Both closes are awaited before the base
    // class gives up the folder that holds the file.
    if (other_) EXPECT_TRUE(awaitTask(other_->close()).isSuccess());
    other_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
    DialogTest::TearDown();
  }

  virtual int fillerRows() const { return 0; }

  // Another writer on the same file.
  database::AppDatabase& other() {
    // Opened on first use and then kept, so tests without a second writer run with one connection.
    if (!other_) {
      other_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path_, sharedSetup));
    }
    return *other_;
  }

  // The caller picks the connection: db_ to change data as the app's own side, other() to change
  // it behind the dialog's back.
  void exec(database::AppDatabase& db, const QString& sql, database::SqlValues args = {}) {
    auto done = awaitTask(db.customStatement(sql, std::move(args)));
    ASSERT_TRUE(done.isSuccess()) << done.toString().toStdString();
  }

  // Reads the first column of the first row through db_, so the statement must return at least one
  // row, as COUNT(*) does even when nothing matches. A failed query or a value that is no integer
  // gives -1, which no count can equal.
  qint64 number(const QString& sql, database::SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    return rows.isSuccess() ? rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1) : -1;
  }

  qint64 playlistsNamed(const QString& title) {
    return number(QStringLiteral("SELECT COUNT(*) FROM user_playlists WHERE title = ?"), {title});
  }

  // Counts the items by playlist id alone, so it also works, and gives 0, for a playlist that no
  // longer exists.
  qint64 entries(const QString& playlistId) {
    return number(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items WHERE playlist_id = ?"), {playlistId});
  }

  // Goes through the data source and the mapper and gives the rows as they are now; a list taken
  // earlier does not follow later changes.
  QList<downloads::DownloadEntity> downloads() {
    auto rows = awaitTask(source_->getAllDownloads());
    EXPECT_TRUE(rows.isSuccess());
    return downloads::DownloadMapper::toDomainList(rows.dataOrThrow());
  }

  downloads::AddToPlaylistServices services() { return {repository_->rows(), db_, playlists_}; }

  // Leaves the running dialog's task in shown_, replacing the one before. The test closes the
  // dialog by some action and then takes the result with awaitTask(std::move(*shown_)).
  downloads::AddToPlaylistDialog* openAddDialog(QList<qint64> ids, QStringList media = {}) {
    shown_ = showAddToPlaylistDialog(&host_, std::move(ids), std::move(media), services());
    auto* dialog = waitForDialog<downloads::AddToPlaylistDialog>();
    if (dialog) {
      // The playlists are read after the dialog appears, so a row looked up before this wait could
      // be missing.
      EXPECT_TRUE(app::testing::runUntil([dialog] { return dialog->listMessage() != QStringLiteral("loading"); }, 10s));
    }
    return dialog;
  }

  // Gives the first row with that title, or an invalid index if there is none, which callers check
  // before they activate it.
  static QModelIndex rowTitled(QListView* list, const QString& title) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex index = list->model()->index(row, 0);
      if (index.data().toString() == title) return index;
    }
    return {};
  }

  // Return acts on the current row of the focused list, so both the focus and the current index
  // are set before the key is sent.
  static void activate(QListView* list, const QModelIndex& index) {
    list->setFocus();
    list->setCurrentIndex(index);
    QTest::keyClick(list, Qt::Key_Return);
  }

  QString path_;
  std::shared_ptr<database::AppDatabase> db_;
  std::unique_ptr<database::AppDatabase> other_;
  app::testing::DownloadListSeed seed_;
  std::shared_ptr<downloads::DownloadLocalDataSource> source_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
  std::shared_ptr<downloads::UserPlaylistsProvider> playlists_;
  std::shared_ptr<downloads::UserPlaylistMembershipsProvider> memberships_;
  // The outer optional is empty until the first dialog is opened. The inner one is the dialog's
  // answer: a result when something was added, nullopt when it was dismissed.
  std::optional<QCoro::Task<std::optional<downloads::AddToPlaylistResult>>> shown_;
};

// Four dialogs in a row: an existing playlist by keyboard, a new one with a blank and then an
// untidy name, and a name that is too long and then just short enough.
TEST_F(PlaylistDialogsTest, DownloadsGoIntoAnExistingPlaylistAndIntoANewOneNamedByKeyboard) {
  const qint64 failed = seed_.id(QStringLiteral("status_failed"));
  const qint64 done = seed_.id(QStringLiteral("status_completed"));
  ASSERT_GT(failed, 0);
  // Taken first because the seeded playlist may already have entries; only the growth is compared.
  const qint64 before = entries(DownloadListSeedGroups::later);
  downloads::AddToPlaylistDialog* dialog = openAddDialog({failed, done});
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add 2 to playlist"));
  // The name field has the focus at the start, so a name can be typed without a click.
  EXPECT_EQ(dialog->focusWidget(), dialog->nameField());
  const QModelIndex later = rowTitled(dialog->playlistList(), QStringLiteral("Later"));
  ASSERT_TRUE(later.isValid()) << "rows: " << dialog->playlistList()->model()->rowCount();
  activate(dialog->playlistList(), later);
  auto result = awaitTask(std::move(*shown_));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->title, QStringLiteral("Later"));
  // Compared with the reported count and not with 2, so the check also holds if one of the
  // downloads was in the playlist before.
  EXPECT_EQ(entries(DownloadListSeedGroups::later), before + result->addedCount);

  // A blank name is refused in place; a name with a line break and a NUL is cleaned.
  dialog = openAddDialog({failed});
  ASSERT_NE(dialog, nullptr);
  // Three spaces are not empty text, so this reaches the check on the trimmed name.
  QTest::keyClicks(dialog->nameField(), QStringLiteral("   "));
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("Enter a name for the playlist"));
  EXPECT_FALSE(dialog->isBusy());
  EXPECT_EQ(dialog->focusWidget(), dialog->nameField()) << "the focus stays in the field";
  QTest::keyClicks(dialog->nameField(), QStringLiteral("x"));
  EXPECT_TRUE(dialog->errorLabel()->isHidden()) << "typing removes the error";
  // The outer spaces go, and the line break and the NUL each become one space: "  Road\ntrip",
  // NUL, "s  " ends as "Road trip s". setText() is used because these characters cannot be typed
  // as plain keys.
  dialog->nameField()->setText(QStringLiteral("  Road\ntrip") + QChar(0) + QStringLiteral("s  "));
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  result = awaitTask(std::move(*shown_));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->title, QStringLiteral("Road trip s"));
  EXPECT_EQ(result->addedCount, 1);
  EXPECT_EQ(playlistsNamed(QStringLiteral("Road trip s")), 1);
  // The row is in the database before the provider has read it again, so this part is polled,
  // while the count above is checked directly.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const auto rows = playlists_->valueOrEmpty();
        return std::any_of(rows.begin(), rows.end(), [](const downloads::UserPlaylistSummary& p) { return p.title == QStringLiteral("Road trip s"); });
      },
      5s))
      << "the provider is read again";

  // Ten thousand characters are refused with the repository's reason, in place, and nothing is
  // made; two hundred make one playlist with that title, its row cut to one line.
  const QString tooLong(10000, QLatin1Char('n'));
  dialog = openAddDialog({done});
  ASSERT_NE(dialog, nullptr);
  // Set in one go instead of 10,000 key presses; it fits, since a QLineEdit takes 32,767
  // characters by default.
  dialog->nameField()->setText(tooLong);
  QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
  // Both conditions are needed: the dialog is not busy before the attempt either, and only the
  // visible message shows that the attempt has ended.
  ASSERT_TRUE(app::testing::runUntil([&] { return !dialog->isBusy() && !dialog->errorLabel()->isHidden(); }, 5s));
  EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("Playlist title cannot be longer than 200 characters"));
  EXPECT_EQ(playlistsNamed(tooLong), 0);
  const QString longName(200, QLatin1Char('n'));
  // Exactly 200 characters is still allowed, and the same dialog accepts it after the refusal.
  dialog->nameField()->setText(longName);
  QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
  result = awaitTask(std::move(*shown_));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(playlistsNamed(longName), 1);
}

// Runs once with a download and once with a media item, because the dialog takes the two as
// separate lists.
TEST_F(PlaylistDialogsTest, APlaylistDeletedByAnotherWriterMeanwhileShowsTheMessageAndGetsNothing) {
  const qint64 failed = seed_.id(QStringLiteral("status_failed"));
  for (const bool media : {false, true}) {
    QStringList mediaIds;
    if (media) {
      // The media id has to be one that exists, so it is borrowed from an item of a seeded
      // playlist.
      auto rows = awaitTask(db_->customSelect(
          QStringLiteral("SELECT media_item_id FROM user_playlist_items WHERE media_item_id IS NOT NULL LIMIT 1")));
      ASSERT_TRUE(rows.isSuccess() && !rows.dataOrThrow().isEmpty());
      mediaIds << *rows.dataOrThrow().rows.front().at(0).toText();
    }
    // Each round has its own id and title, so the second does not depend on what the first left
    // behind.
    const QString doomed = media ? QStringLiteral("user_doomed_media") : QStringLiteral("user_doomed");
    ASSERT_TRUE(awaitTask(source_->playlists().upsertUserPlaylist(doomed, QStringLiteral("Doomed") + (media ? QStringLiteral(" media") : QString())))
                    .isSuccess());
    downloads::AddToPlaylistDialog* dialog = openAddDialog(media ? QList<qint64>{} : QList<qint64>{failed}, mediaIds);
    ASSERT_NE(dialog, nullptr);
    const QModelIndex row = rowTitled(dialog->playlistList(), media ? QStringLiteral("Doomed media") : QStringLiteral("Doomed"));
    ASSERT_TRUE(row.isValid());
    // The order matters: the dialog has read its list and the row has been found before the
    // playlist goes. Deleted earlier, it would not be there to activate.
    exec(other(), QStringLiteral("DELETE FROM user_playlists WHERE id = ?"), {doomed});
    activate(dialog->playlistList(), row);
    ASSERT_TRUE(app::testing::runUntil([dialog] { return !dialog->isBusy() && !dialog->errorLabel()->isHidden(); }, 10s));
    EXPECT_TRUE(dialog->errorLabel()->text().contains(QStringLiteral("no longer exists")))
        << dialog->errorLabel()->text().toStdString();
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    EXPECT_EQ(entries(doomed), 0) << "nothing added";
    // The attempt must not bring the playlist back either, which writing it again under the same
    // id would do.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM user_playlists WHERE id = ?"), {doomed}), 0);
    // The refusal left the task running; Escape ends it, and the empty answer says that nothing
    // was added.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(awaitTask(std::move(*shown_)), std::nullopt);
  }
}

// Making a playlist and filling it has to succeed or fail as a whole. The second step is made to
// fail, and the first must leave no trace.
TEST_F(PlaylistDialogsTest, AnAbortedItemInsertLeavesNoNewPlaylistAndARetryMakesOne) {
  // DISTINCT because the last check expects one added entry per id; the same id twice would spoil
  // that count. One id is enough, two are taken if there are.
  auto rows = awaitTask(db_->customSelect(
      QStringLiteral("SELECT DISTINCT media_item_id FROM user_playlist_items WHERE media_item_id IS NOT NULL LIMIT 2")));
  ASSERT_TRUE(rows.isSuccess() && !rows.dataOrThrow().isEmpty());
  QStringList mediaIds;
  for (const auto& row : rows.dataOrThrow().rows) mediaIds << *row.at(0).toText();
  const qint64 playlistsBefore = number(QStringLiteral("SELECT COUNT(*) FROM user_playlists"));
  // The trigger is part of the database file, so it also stops inserts made through db_.
  // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open, so a
  // playlist row written just before disappears only if the code rolls back.
  exec(other(), QStringLiteral("CREATE TRIGGER test_refuse_items BEFORE INSERT ON user_playlist_items "
                               "BEGIN SELECT RAISE(ABORT, 'items refused'); END"));
  for (const bool media : {true, false}) {
    downloads::AddToPlaylistDialog* dialog =
        openAddDialog(media ? QList<qint64>{} : QList<qint64>{seed_.id(QStringLiteral("status_failed"))},
                      media ? mediaIds : QStringList{});
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Refused"));
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    ASSERT_TRUE(app::testing::runUntil([dialog] { return !dialog->isBusy() && !dialog->errorLabel()->isHidden(); }, 10s));
    // If the playlist had been kept without its items, the count would be one higher.
    EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM user_playlists")), playlistsBefore) << "media " << media;
    // The refused name is still in the field, so the user can try again without typing it a second
    // time.
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Refused")) << "the name stays for a retry";
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(awaitTask(std::move(*shown_)), std::nullopt);
  }
  // Dropped before the retry, which then takes the same path with the same name and must succeed.
  exec(other(), QStringLiteral("DROP TRIGGER test_refuse_items"));
  downloads::AddToPlaylistDialog* dialog = openAddDialog({}, mediaIds);
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->nameField(), QStringLiteral("Refused"));
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  const auto result = awaitTask(std::move(*shown_));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->addedCount, mediaIds.size());
  // Two refused attempts used this name before, so a leftover from either would make the count
  // higher than 1.
  EXPECT_EQ(playlistsNamed(QStringLiteral("Refused")), 1) << "the retry makes exactly one";
}

TEST_F(PlaylistDialogsTest, WithBothListsEmptyNoDialogOpens) {
  // Awaited directly, without openAddDialog(): the task has to end by itself, as nothing here
  // would close a dialog.
  EXPECT_EQ(awaitTask(showAddToPlaylistDialog(&host_, {}, {}, services())), std::nullopt);
  EXPECT_EQ(shownDialog<downloads::AddToPlaylistDialog>(), nullptr);
}

// Same setup with 10,000 more downloads, kept in a fixture of its own so the other tests need not
// seed them.
class ManyDownloadsPlaylistTest : public PlaylistDialogsTest {
 protected:
  int fillerRows() const override { return 10000; }
};

// Follows one dialog from the offered candidates through three searches to the stored order, then
// opens a second one to see that what was added is no longer offered.
TEST_F(ManyDownloadsPlaylistTest, TheSearchFindsByTitleUploaderAndFileNameAndKeepsHiddenTicks) {
  const qint64 byTitle = seed_.id(QStringLiteral("status_completed"));
  const qint64 byUploader = seed_.id(QStringLiteral("status_failed"));
  const qint64 byFile = seed_.id(QStringLiteral("status_paused"));
  ASSERT_GT(byFile, 0);
  // The three updates put the word into a different column each time and in different case:
  // "Summer Clip Reel" as title, "The ClipHouse" as uploader and "raw-CLIP-04.mkv" as file name.
  // The last row's NULL uploader also takes the search past a missing value.
  exec(*db_, QStringLiteral("UPDATE downloads SET title = 'Summer Clip Reel', uploader = 'Nobody' WHERE id = ?"), {byTitle});
  exec(*db_, QStringLiteral("UPDATE downloads SET title = 'Evening', uploader = 'The ClipHouse' WHERE id = ?"), {byUploader});
  exec(*db_, QStringLiteral("UPDATE downloads SET title = 'Morning', uploader = NULL, filename = 'raw-CLIP-04.mkv' WHERE id = ?"),
       {byFile});
  // Read after the updates, so the dialog is given the changed texts.
  const QList<downloads::DownloadEntity> rows = downloads();
  ASSERT_GE(rows.size(), 10000);
  const QString playlist = DownloadListSeedGroups::favourites;
  memberships_->start();
  // The provider loads in the background; without this wait there might be no memberships to work
  // out the members from.
  ASSERT_TRUE(app::testing::runUntil([&] { return memberships_->latest().has_value(); }, 10s));
  QSet<qint64> members;
  for (const downloads::UserPlaylistMembership& m : *memberships_->latest()) {
    if (m.playlistId == playlist) members.insert(m.downloadId);
  }
  ASSERT_FALSE(members.isEmpty());

  AddDownloadsToPlaylistDialog dialog(playlist, QStringLiteral("Favourites"), {repository_->rows(), playlists_, memberships_}, &host_);
  // The test hands over downloads and memberships itself, so it decides which state the dialog
  // sees.
  dialog.setDownloads(rows);
  dialog.setMemberships(memberships_->latest());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // This is the number of downloads on offer whatever the search shows: all rows less those
  // already in the playlist.
  EXPECT_EQ(dialog.candidates().candidateCount(), rows.size() - members.size()) << "members are not offered";
  ASSERT_EQ(dialog.focusWidget(), dialog.searchField());
  // The outer spaces and the case are not part of the search: "  CLIP " has to find the same rows
  // as "clip".
  QTest::keyClicks(dialog.searchField(), QStringLiteral("  CLIP "));
  QList<qint64> found;
  for (int row = 0; row < dialog.candidates().rowCount(); ++row) {
    found << dialog.candidates().index(row).data(PlaylistCandidateModel::idRole).toLongLong();
  }
  for (const qint64 id : {byTitle, byUploader, byFile}) EXPECT_TRUE(found.contains(id)) << id;
  // Works out the expected answer for every row without the model and compares both ways, so a
  // missed row fails as well as one too many. A row without a title is matched by its file name
  // without the extension, and a member is not expected even if its text matches.
  for (const downloads::DownloadEntity& row : rows) {
    const bool hit = row.title.value_or(row.filenameWithoutExtension()).contains(QStringLiteral("clip"), Qt::CaseInsensitive) ||
                     row.filename.contains(QStringLiteral("clip"), Qt::CaseInsensitive) ||
                     row.uploader.value_or(QString()).contains(QStringLiteral("clip"), Qt::CaseInsensitive);
    EXPECT_EQ(found.contains(row.id), hit && !members.contains(row.id)) << row.id;
  }

  // Tick the title match by keyboard, then search it out of view and tick the uploader match.
  QListView* list = dialog.candidateList();
  list->setFocus();
  // The ids were collected in row order, so a position in the list is also the row in the model.
  list->setCurrentIndex(dialog.candidates().index(static_cast<int>(found.indexOf(byTitle))));
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(dialog.candidates().selection(), QList<qint64>{byTitle});
  dialog.searchField()->setFocus();
  // Selecting the old text makes the typed keys replace it instead of adding to it.
  dialog.searchField()->selectAll();
  // Matches nothing, so the ticked row is out of view too, and the list explains why it is empty.
  QTest::keyClicks(dialog.searchField(), QStringLiteral("househouse"));
  EXPECT_EQ(dialog.emptyText(), QStringLiteral("No downloads match your search"));
  dialog.searchField()->clear();
  // Found in the uploader "The ClipHouse" but not in the title "Summer Clip Reel", so one row is
  // left and the ticked one stays hidden.
  QTest::keyClicks(dialog.searchField(), QStringLiteral("cliphouse"));
  ASSERT_EQ(dialog.candidates().rowCount(), 1);
  // Gives the view time to lay out the new row; before that its rectangle could be empty.
  app::testing::runFor(30ms);
  const QRect rect = list->visualRect(dialog.candidates().index(0));
  ASSERT_FALSE(rect.isEmpty());
  // visualRect() uses the viewport's coordinates, so the click goes to the viewport and not to the
  // list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  app::testing::runFor(30ms);
  // The hidden tick is still there, and the ids stand in the order they were ticked, which the
  // stored positions below rely on.
  EXPECT_EQ(dialog.candidates().selection(), (QList<qint64>{byTitle, byUploader}));
  EXPECT_EQ(dialog.confirmButton()->text(), QStringLiteral("Add (2)"));
  QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return dialog.addedCount().has_value(); }, 10s)) << dialog.errorLabel()->text().toStdString();
  EXPECT_EQ(*dialog.addedCount(), 2);
  // The highest position comes first, so row 0 is the download ticked last, the uploader match,
  // and row 1 the one ticked before it.
  const auto positions = awaitTask(db_->customSelect(
      QStringLiteral("SELECT download_id FROM user_playlist_items WHERE playlist_id = ? ORDER BY position DESC LIMIT 2"),
      {playlist}));
  ASSERT_TRUE(positions.isSuccess());
  EXPECT_EQ(*positions.dataOrThrow().rows.at(1).at(0).toInteger(), byTitle) << "added in the order ticked";
  EXPECT_EQ(*positions.dataOrThrow().rows.at(0).at(0).toInteger(), byUploader);
  // Waits for the provider to catch up with the insert, because the second dialog takes its
  // members from it.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const auto& latest = memberships_->latest();
        return latest && std::any_of(latest->begin(), latest->end(), [&](const downloads::UserPlaylistMembership& m) {
                 return m.playlistId == playlist && m.downloadId == byUploader;
               });
      },
      5s));
  AddDownloadsToPlaylistDialog again(playlist, QStringLiteral("Favourites"), {repository_->rows(), playlists_, memberships_}, &host_);
  // The same old rows as before: only the new memberships can keep the added download out of the
  // results.
  again.setDownloads(rows);
  again.setMemberships(memberships_->latest());
  QTest::keyClicks(again.searchField(), QStringLiteral("cliphouse"));
  EXPECT_EQ(again.emptyText(), QStringLiteral("No downloads match your search")) << "the added download is a member now";
}

// Runs the live-switch comparison on the playlist dialogs, several of them in more than one state,
// since refusals and empty lists have texts of their own.
TEST_F(PlaylistDialogsTest, EveryPlaylistDialogShowsTheNewLanguageAsAFreshOneDoes) {
  // Loaded before any dialog opens, so the live and the fresh one start from the same playlists
  // and not from different stages of loading.
  playlists_->start();
  ASSERT_TRUE(app::testing::runUntil([&] { return playlists_->latest().has_value(); }, 10s));
  const QList<downloads::DownloadEntity> rows = downloads();
  // Two of the steps below use the third row, rows.at(2).
  ASSERT_GE(rows.size(), 3);
  const qint64 failed = seed_.id(QStringLiteral("status_failed"));
  // The name dialog opens from a task; the tasks are kept until the test ends.
  std::list<QCoro::Task<std::optional<QString>>> asked;
  const auto askName = [&](QString initial) {
    // The initial name is captured by value because the returned function is called long after
    // askName() has ended; the rest refers to objects that live as long as the test.
    return [&, initial]() -> QWidget* {
      // An earlier name dialog may still be open under the same object name, so only a window that
      // was not there before counts as the new one.
      const QWidgetList before = QApplication::topLevelWidgets();
      asked.push_back(manager::showPlaylistNameDialog(&host_, &l10n::AppLocalizations::playlistManageRenameTitle,
                                                      &l10n::AppLocalizations::commonSave, initial));
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("playlist_name_dialog") && !before.contains(widget)) return widget;
      }
      ADD_FAILURE() << "the name dialog did not open";
      return new QWidget;
    };
  };
  // Shared by two entries of the table; the dialog gets its downloads at once, but no memberships.
  const auto addDownloads = [&] {
    auto* dialog = new AddDownloadsToPlaylistDialog(DownloadListSeedGroups::favourites, QStringLiteral("Favourites"),
                                                    {repository_->rows(), playlists_, memberships_}, &host_);
    dialog->setDownloads(rows);
    return dialog;
  };
  const struct {
    const char* name;
    std::function<QWidget*()> open;
    // Brings the live and the fresh dialog into the same state once shown.
    std::function<void(QWidget*)> prepare;
  } dialogs[] = {
      {"add to playlist", [&] { return new downloads::AddToPlaylistDialog({failed}, {}, services(), &host_); }, {}},
      {"add to playlist, blank name refused",
       [&] { return new downloads::AddToPlaylistDialog({failed, seed_.id(QStringLiteral("status_completed"))}, {}, services(), &host_); },
       [](QWidget* widget) {
         // Return on the untouched, empty field brings up the refusal, so the error text has to
         // follow the language as well.
         QTest::keyClick(static_cast<downloads::AddToPlaylistDialog*>(widget)->nameField(), Qt::Key_Return);
       }},
      {"add to playlist, no playlists yet",
       [&] { return new downloads::AddToPlaylistDialog({failed}, {}, {repository_->rows(), db_, nullptr}, &host_); }, {}},
      {"add downloads, one ticked",
       [&] {
         // The tick is set before the dialog is returned, so both instances show the same count on
         // their button.
         AddDownloadsToPlaylistDialog* dialog = addDownloads();
         dialog->candidates().toggle(rows.at(2).id);
         return dialog;
       },
       {}},
      {"add downloads, nothing found",
       addDownloads,
       [](QWidget* widget) {
         // A search that matches no download brings up the empty-list text in both instances.
         QTest::keyClicks(static_cast<AddDownloadsToPlaylistDialog*>(widget)->searchField(), QStringLiteral("zzzz-none"));
       }},
      {"playlist name", askName(QStringLiteral("Road trip")), {}},
      {"playlist name, nothing typed", askName(QString()), {}},
  };
  for (const auto& dialog : dialogs) {
    // The languages are written out here because the preparation step comes after them in the
    // argument list.
    EXPECT_EQ(app::testing::liveSwitchDifferences(dialog.open, {QStringLiteral("ar"), QStringLiteral("de")}, dialog.prepare)
                  .join(QLatin1Char('\n'))
                  .toStdString(),
              "")
        << dialog.name;
  }
}

TEST_F(PlaylistDialogsTest, ScreenshotsLightAndDark) {
  // The playlists are loaded first, so the pictures can show a filled list.
  playlists_->start();
  ASSERT_TRUE(app::testing::runUntil([&] { return playlists_->latest().has_value(); }, 10s));
  screenshots(QStringLiteral("add-to-playlist"), [&]() -> QWidget* {
    // Called once for each theme, so both pictures come from a new dialog with the same content.
    return new downloads::AddToPlaylistDialog({seed_.id(QStringLiteral("status_failed"))}, {}, services(), &host_);
  });
  const QList<downloads::DownloadEntity> rows = downloads();
  screenshots(QStringLiteral("add-downloads-to-playlist"), [&]() -> QWidget* {
    auto* dialog = new AddDownloadsToPlaylistDialog(DownloadListSeedGroups::favourites, QStringLiteral("Favourites"),
                                                    {repository_->rows(), playlists_, memberships_}, &host_);
    dialog->setDownloads(rows);
    // One ticked row, so the pictures also show a selection and the count on the button.
    dialog->candidates().toggle(rows.at(2).id);
    return dialog;
  });
}

}  // namespace
}  // namespace app::download_views
