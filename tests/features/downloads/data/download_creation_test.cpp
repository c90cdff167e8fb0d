// Creating download rows over a real database file, without the rest of the repository: the
// vault admission, the destination folder, the playlist context and the caller's scopes.

#include "features/downloads/data/download_creation.h"

#include "core/errors/app_exception.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/data/download_row_store.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::messageOf;

// Builds the creation under test over the base fixture's data source. The test keeps its own
// handles to the same playlist holder and vault admission the creation receives, so it can plant
// entries or refusals beforehand and inspect both afterwards.
class DownloadCreationTest : public testing::DownloadDataTest {
 protected:
  // The base must run first, because it opens the database and fills source_, which both objects
  // built here take.
  void SetUp() override {
    DownloadDataTest::SetUp();
    DownloadCreation::Dependencies deps;
    deps.localDataSource = source_;
    deps.vaultAdmission = vault_;
    deps.playlistContextHolder = playlists_;
    // The wait between retries ends at once, so a retried step costs the test no real time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    creation_ = std::make_unique<DownloadCreation>(std::move(deps));
    rows_ = std::make_unique<DownloadRowStore>(source_, vault_);
  }

  // Drops the users of the data source before the base closes the database. The data source is
  // built on a reference to that database, so one kept alive here would outlast what it refers to.
  void TearDown() override {
    rows_.reset();
    creation_.reset();
    DownloadDataTest::TearDown();
  }

  // The folder is two levels deep and nothing has made it yet, so a creation that succeeds had to
  // build the whole path.
  CreateDownloadRequest request(const QString& url = QStringLiteral("https://example.test/v")) {
    return testing::clipCreateRequest(tempDir().filePath(QStringLiteral("out/nested")), url);
  }

  // A failure is recorded without stopping the test, and a default entity comes back, so later
  // checks in the caller may fail as a consequence of the first one.
  DownloadEntity create(const CreateDownloadRequest& r, const DownloadCreationContext& context = {}) {
    auto created = awaitTask(creation_->createDownload(r, context));
    EXPECT_TRUE(created.isSuccess()) << failureOf(created);
    return created.isSuccess() ? created.dataOrThrow() : DownloadEntity{};
  }

  std::shared_ptr<PlaylistContextHolder> playlists_ = std::make_shared<PlaylistContextHolder>();
  std::shared_ptr<testing::RecordingVaultAdmission> vault_ = std::make_shared<testing::RecordingVaultAdmission>();
  std::unique_ptr<DownloadCreation> creation_;
  // Reads back what was stored.
  std::unique_ptr<DownloadRowStore> rows_;
};

TEST_F(DownloadCreationTest, CreatesTheFolderAndTheRowAndTakesThePlaylistEntryOnce) {
  const QString url = QStringLiteral("https://example.test/a");
  // The entry is keyed by URL, which is how the creation finds it; the request itself carries no
  // playlist data.
  playlists_->remember(url, {QStringLiteral("PL123"), QStringLiteral("Mix"), 4});
  CreateDownloadRequest r = request(url);
  r.qualityLabel = QStringLiteral("720p");
  r.initialStatus = DownloadStatus::queued;
  const DownloadEntity first = create(r);
  EXPECT_TRUE(QDir(r.savePath).exists());
  EXPECT_EQ(first.status, DownloadStatus::queued);
  EXPECT_EQ(first.qualityLabel, QStringLiteral("720p"));
  EXPECT_EQ(first.playlistId, QStringLiteral("PL123"));
  EXPECT_EQ(first.playlistTitle, QStringLiteral("Mix"));
  EXPECT_EQ(first.playlistIndex, 4);
  // A playlist id of neither known kind sets no source fields.
  EXPECT_FALSE(first.sourceKind.has_value());
  EXPECT_FALSE(first.sourceSelectionId.has_value());
  // A successful creation uses the entry up, so nothing is pending for this URL any more.
  EXPECT_FALSE(playlists_->hasPendingUrl(url));
  // The admission is asked even for an ordinary download, once and with an empty reservation.
  ASSERT_EQ(vault_->validated.size(), 1u);
  EXPECT_FALSE(vault_->validated[0].first.has_value());

  // The same URL again gives a second row, now without a playlist, because the first creation took
  // the entry.
  const DownloadEntity second = create(request(url));
  EXPECT_FALSE(second.playlistId.has_value());
  // Reading the row back shows that the returned entity matches what was stored, field for field.
  EXPECT_EQ(awaitTask(rows_->getDownloadById(first.id)).dataOrThrow(), first);
}

TEST_F(DownloadCreationTest, PlaylistKindsAndIdentityScopesStampTheSource) {
  // The playlist id and identity are the input; the four source fields are what the row must
  // carry, with nullopt meaning that the field stays unset.
  struct Case {
    const char* label;
    QString playlistId;
    std::optional<DownloadSourceIdentityScope> identity;
    std::optional<QString> sourceKind;
    std::optional<QString> sourceId;
    std::optional<QString> sourceSelectionId;
    std::optional<QString> sourceCollectionUrl;
  };
  // Such an id has two parts: the text before "__sel_", here yt_PLabc, becomes the source id,
  // while the whole string is kept as the selection id.
  const QString selection = QStringLiteral("yt_PLabc__sel_0123456789abcdef");
  // The identity names no selection of its own, so in the last case kind, id and collection URL
  // come from it while the selection id still comes from the playlist.
  const DownloadSourceIdentityScope tiktok{QStringLiteral("tiktok_post"), QStringLiteral("tt_1"), std::nullopt,
                                           QStringLiteral("https://example.test/@me")};
  const std::vector<Case> cases{
      {"batch", QStringLiteral("batch_42"), std::nullopt, QStringLiteral("batch"), std::nullopt,
       QStringLiteral("batch_42"), std::nullopt},
      {"selection", selection, std::nullopt, QStringLiteral("youtube_playlist"), QStringLiteral("yt_PLabc"), selection,
       std::nullopt},
      {"identity over playlist", selection, tiktok, QStringLiteral("tiktok_post"), QStringLiteral("tt_1"), selection,
       QStringLiteral("https://example.test/@me")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own URL, from item0 to item2, so that no case can pick up the playlist
    // entry of another.
    const QString url = QStringLiteral("https://example.test/item%1").arg(n++);
    playlists_->remember(url, {c.playlistId, QStringLiteral("List"), 1});
    DownloadCreationContext context;
    context.sourceIdentity = c.identity;
    const DownloadEntity created = create(request(url), context);
    EXPECT_EQ(created.playlistId, c.playlistId);
    EXPECT_EQ(created.playlistIndex, 1);
    EXPECT_EQ(created.sourceKind, c.sourceKind);
    EXPECT_EQ(created.sourceId, c.sourceId);
    EXPECT_EQ(created.sourceSelectionId, c.sourceSelectionId);
    EXPECT_EQ(created.sourceCollectionUrl, c.sourceCollectionUrl);
  }
}

TEST_F(DownloadCreationTest, OrganisationScopeFilesTheRowButNeverAVaultOne) {
  libraryCollection(QStringLiteral("col_1"));
  ASSERT_TRUE(awaitTask(source_->playlists().upsertUserPlaylist(QStringLiteral("user_p"), QStringLiteral("P"))).isSuccess());
  // The same context serves both creations below, so the different outcome can only come from the
  // vault reservation.
  DownloadCreationContext context;
  context.libraryOrganization = LibraryOrganizationScope{QStringLiteral("col_1"),  std::nullopt, false,
                                                         QStringLiteral("user_p"), std::nullopt, std::nullopt};
  const DownloadEntity filed = create(request(), context);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM library_collection_assignments WHERE download_id = ?1"),
                  sqlArgs(filed.id)),
            1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM user_playlist_items WHERE download_id = ?1"), sqlArgs(filed.id)),
            1);

  // The recording admission accepts any id, but the insert binds a real reservation row, so one
  // has to exist.
  vaultReservation(QStringLiteral("res_1"));
  CreateDownloadRequest vaultRequest = request(QStringLiteral("https://example.test/secret"));
  vaultRequest.vaultReservationId = QStringLiteral("res_1");
  const DownloadEntity vaulted = create(vaultRequest, context);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM library_collection_assignments WHERE download_id = ?1"),
                  sqlArgs(vaulted.id)),
            0);
  EXPECT_EQ(
      count(QStringLiteral("SELECT count(*) FROM user_playlist_items WHERE download_id = ?1"), sqlArgs(vaulted.id)), 0);
  // The reservation now points at the new row, which shows that the vault request was stored and
  // not merely stripped of its organisation.
  EXPECT_EQ(single(QStringLiteral("SELECT download_id FROM vault_capacity_reservations WHERE id = 'res_1'")),
            database::SqlValue(vaulted.id));
}

TEST_F(DownloadCreationTest, RefusedCreationsLeaveNoRow) {
  // A plain file where a parent folder is needed makes creating the path below it fail, whatever
  // rights the test runs with.
  const QString blocker = tempDir().writeFile(QStringLiteral("file"), QByteArray("x"));
  struct Case {
    const char* label;
    QString savePath;
    std::optional<QString> reservation;
    std::optional<QString> refuse;
    QString message;
    std::optional<QString> resource;
  };
  const std::vector<Case> cases{
      {"vault admission", tempDir().path(), std::nullopt, QStringLiteral("vault_reservation_required"),
       QStringLiteral("vault_reservation_required"), std::nullopt},
      {"folder under a file", blocker + QStringLiteral("/sub"), std::nullopt, std::nullopt,
       QStringLiteral("Cannot access download folder: "), blocker + QStringLiteral("/sub")},
      {"vault folder under a file", blocker + QStringLiteral("/sub"), QStringLiteral("res"), std::nullopt,
       QStringLiteral("vault_staging_unavailable"), std::nullopt},
      // /proc refuses new files even to root.
      {"folder refusing files", QStringLiteral("/proc"), std::nullopt, std::nullopt,
       QStringLiteral("No write permission to download folder"), QStringLiteral("/proc")},
      {"vault folder refusing files", QStringLiteral("/proc"), QStringLiteral("res"), std::nullopt,
       QStringLiteral("vault_staging_unavailable"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Assigned on every pass, so the refusal of the first case is cleared for the folder cases.
    vault_->refuseNew = c.refuse;
    CreateDownloadRequest r = request();
    r.savePath = c.savePath;
    r.vaultReservationId = c.reservation;
    auto refused = awaitTask(creation_->createDownload(r, {}));
    ASSERT_TRUE(refused.isFailure());
    // Only the start is compared, because the folder message may go on with details after its
    // colon.
    EXPECT_TRUE(messageOf(refused).startsWith(c.message)) << messageOf(refused).toStdString();
    // An admission refusal arrives as a validation error; only the folder cases end in a
    // permission error.
    if (!c.refuse) {
      const auto* permission = dynamic_cast<const core::PermissionException*>(refused.exceptionOrNull().get());
      ASSERT_NE(permission, nullptr);
      // The error names the folder for an ordinary download, but leaves it out for a vault one.
      EXPECT_EQ(permission->resource(), c.resource);
    }
  }
  // Counted once after the loop, so a row left behind by any of the cases would show here.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 0);
}

}  // namespace
}  // namespace app::downloads
