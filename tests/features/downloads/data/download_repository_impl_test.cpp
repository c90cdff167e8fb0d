/*
 * Exercises the download repository's row operations, watches, playlist rules and failure
 * messages, judging them by what lands in the database as well as by the returned result. The
 * fixture assembles a repository from the base fixture's data source, a yt-dlp workspace and a
 * recording vault, and leaves the daemon out until the priority test builds one and assembles the
 * repository again. Tests put rows in directly, call through rows(), wait for each coroutine with
 * awaitTask and then read the columns back. Watch tests connect first, then call start(), then
 * pump events until the expected emission arrives.
 */
#include "features/downloads/data/download_repository_impl.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/errors/app_exception.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_rules.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::messageOf;


// Keeps its own references to the vault, the yt-dlp source and the checkpoint folders, so a test
// can change what they answer after the repository exists and the next call sees it.
class DownloadRepositoryImplTest : public testing::DownloadDataTest {
protected:
  // The base setup comes first because tempDir() and the data source that build() hands over
  // belong to the base fixture.
  void SetUp() override {
    DownloadDataTest::SetUp();
    engines::YtDlpDataSource::Options options;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("ytdlp_work"));
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    // Without a daemon, a priority change on a daemon-owned row fails as unavailable; tests that
    // don't touch ownership need no native library.
    build(nullptr);
  }

  void TearDown() override {
    // The repository goes first because it shares ownership of the daemon and the yt-dlp source.
    // The daemon is then disposed while it and the database it was constructed on still exist, and
    // the base teardown runs last.
    repository_.reset();
    if (daemon_) {
      // The daemon is passed as a parameter rather than captured: a coroutine copies its
      // parameters into its own frame, while captures stay in the lambda object. The returned true
      // only gives awaitTask a value to hand back.
      awaitTask([](std::shared_ptr<DaemonDownloadOwnershipService> daemon) -> QCoro::Task<bool> {
        co_await daemon->dispose();
        co_return true;
      }(daemon_));
    }
    daemon_.reset();
    ytDlp_.reset();
    DownloadDataTest::TearDown();
  }

  // Replaces the repository while the data source, vault and playlist holder stay the same, so
  // rows and vault settings from before the call remain in force. Passing null means that no
  // daemon is wired in.
  void build(std::shared_ptr<DaemonDownloadOwnershipService> daemon) {
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = playlists_;
    deps.daemonOwnership = std::move(daemon);
    deps.vaultAdmission = vault_;
    // Looks the folder up at call time, so folders inserted after build() count. It reaches the
    // set through this, which is why the repository must not outlive the fixture.
    deps.mediaCheckpointHasState = [this](QString folder) -> QCoro::Task<bool> {
      co_return checkpointFolders_.contains(folder);
    };
    // Finishes at once, so a retry that goes through this hook costs the test no real time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  CreateDownloadRequest request(const QString& url = QStringLiteral("https://example.test/v")) {
    return testing::clipCreateRequest(tempDir().filePath(QStringLiteral("out/nested")), url);
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the
  // caller gets a default entity and carries on, with the test already marked as failed.
  DownloadEntity create(const CreateDownloadRequest& r, const DownloadCreationContext& context = {}) {
    auto created = awaitTask(repository_->createDownload(r, context));
    EXPECT_TRUE(created.isSuccess()) << failureOf(created);
    return created.isSuccess() ? created.dataOrThrow() : DownloadEntity{};
  }

  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<DaemonDownloadOwnershipService> daemon_;
  engines::DownloadNativeDataSource native_;
  std::shared_ptr<PlaylistContextHolder> playlists_ = std::make_shared<PlaylistContextHolder>();
  std::shared_ptr<testing::RecordingVaultAdmission> vault_ = std::make_shared<testing::RecordingVaultAdmission>();
  // Folders for which the checkpoint hook answers true. It starts empty, so no folder has state
  // until a test adds one.
  QSet<QString> checkpointFolders_;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
};

// Moving a row to downloading depends on the status it has in the table. A paused row or one
// waiting for the network starts; a completed, failed or cancelled one is refused with a message
// and keeps its status.
TEST_F(DownloadRepositoryImplTest, StartOnlyFromAStartableStatus) {
  struct Case {
    DownloadStatus from;
    bool starts;
  };
  for (const Case& c : {Case{DownloadStatus::paused, true}, Case{DownloadStatus::waitingForNetwork, true},
                        Case{DownloadStatus::completed, false}, Case{DownloadStatus::failed, false},
                        Case{DownloadStatus::cancelled, false}}) {
    SCOPED_TRACE(name(c.from).toStdString());
    // A new row for each case, so a transition made by one case cannot influence the next.
    const qint64 id = insertRow(c.from);
    auto started = awaitTask(repository_->rows()->updateDownloadStatus(id, DownloadStatus::downloading));
    EXPECT_EQ(started.isSuccess(), c.starts);
    // Reads the table itself, which also catches a call that reports failure but has written the
    // new status anyway.
    EXPECT_EQ(column(id, QStringLiteral("status")), c.starts ? QStringLiteral("downloading") : name(c.from));
    if (!c.starts) {
      EXPECT_EQ(messageOf(started), QStringLiteral("The download changed state before it could start."));
    }
  }

  // Other targets are written as given, replacing the stored error.
  const qint64 id = insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/e"),
                              [](NewDownloadRow& row) { row.errorMessage = QStringLiteral("boom"); });
  // A failed row was refused for downloading above, yet it may go to queued: the status check
  // guards the start, not this move.
  ASSERT_TRUE(awaitTask(repository_->rows()->updateDownloadStatus(id, DownloadStatus::queued)).isSuccess());
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("queued"));
  // column() shows a missing value as the text null, so the stored boom has been cleared and not
  // merely replaced by an empty string.
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
}

// Follows one call through four situations: an owned row with no daemon, an owned row the daemon
// refuses, a row with a live job, and a row without ownership. In the first two the priority
// column must stay at 0, which shows that the row is not changed ahead of the daemon's consent.
TEST_F(DownloadRepositoryImplTest, DaemonOwnedPriorityGoesToTheDaemonFirst) {
  const qint64 owned = insertRow(DownloadStatus::queued);
  // Ownership is a stored link, written here before any daemon object exists. The repository must
  // therefore judge ownership from the database and not from whether it was given a daemon.
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-1"), owned)).isSuccess());

  auto unavailable = awaitTask(repository_->rows()->updatePriority(owned, 1));
  EXPECT_EQ(messageOf(unavailable), QStringLiteral("ZU Davodizu Ravariv service is unavailable"));
  EXPECT_EQ(column(owned, QStringLiteral("priority")), QStringLiteral("0"));

  // The real daemon, with the link not yet bound to a job: the daemon refuses and the row keeps
  // its priority.
  const core::Result<void> loaded = bridge::NativeBridge::initialize();
  ASSERT_TRUE(loaded.isSuccess()) << failureOf(loaded);
  const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
  // The native download manager can already be running in this process, so an error saying so
  // counts as started. Any other failure ends the test here.
  ASSERT_TRUE(started.isSuccess() || failureOf(started).find("already initialized") != std::string::npos)
      << failureOf(started);
  // Stored in the member so that TearDown disposes it. The repository has to be built again
  // because its daemon is fixed at construction; the owned row and its link are in the database
  // and carry over.
  daemon_ = std::make_shared<DaemonDownloadOwnershipService>(*db_, native_);
  build(daemon_);
  EXPECT_TRUE(awaitTask(repository_->rows()->updatePriority(owned, 1)).isFailure());
  EXPECT_EQ(column(owned, QStringLiteral("priority")), QStringLiteral("0"));

  // Bound to a live job on a stalled loopback transfer: every accepted change moves the job on.
  testing::LoopbackHttpServer server;
  // The job must still be live while three priorities are applied. A body of 4 * 1024 * 1024 =
  // 4194304 bytes with a 20 second stall leaves time for that.
  const QByteArray body(4 * 1024 * 1024, 'x');
  server.addBody(QStringLiteral("/held.mp4"), body);
  testing::HttpBehavior held;
  held.body = body;
  held.stall = testing::HttpStall{100000, std::chrono::seconds(20)};
  server.queueBehavior(QStringLiteral("/held.mp4"), held);
  const qint64 live = insertRow(DownloadStatus::queued, server.url(QStringLiteral("/held.mp4")));
  // The random part gives each run its own command id, so the claim cannot coincide with one from
  // an earlier run.
  const QString command = QStringLiteral("vrx-create-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  auto created = awaitTask(daemon_->claimAndCreateDirectJob(command, live, std::nullopt,
                                                            tempDir().filePath(QStringLiteral("held.mp4")),
                                                            server.url(QStringLiteral("/held.mp4"))));
  ASSERT_TRUE(created.isSuccess()) << failureOf(created);
  // Read after the job was created, so the first comparison in the loop measures the priority
  // change and not the creation.
  qint64 revision = awaitTask(source_->links().getDaemonOwnership(live)).dataOrThrow()->engineRevision;
  // Each value differs from the one before it, so no step is a repeat that could be accepted
  // without any change. The revision must grow strictly at every step, and the row must show the
  // same number the daemon accepted.
  for (qint64 priority : {1, 0, -1}) {
    ASSERT_TRUE(awaitTask(repository_->rows()->updatePriority(live, priority)).isSuccess());
    EXPECT_EQ(column(live, QStringLiteral("priority")), QString::number(priority));
    const qint64 now = awaitTask(source_->links().getDaemonOwnership(live)).dataOrThrow()->engineRevision;
    EXPECT_GT(now, revision);
    revision = now;
  }
  (void)awaitTask(daemon_->cancel(live));

  // A row the daemon does not own never reaches it.
  const qint64 plain = insertRow(DownloadStatus::queued);
  ASSERT_TRUE(awaitTask(repository_->rows()->updatePriority(plain, 1)).isSuccess());
  EXPECT_EQ(column(plain, QStringLiteral("priority")), QStringLiteral("1"));
}

// A row is kept from recurring in two independent ways: its id is bound in the vault, or its save
// path lies in the vault's inbox. Either one refuses a rule and leaves the column empty, while an
// ordinary row stores it.
TEST_F(DownloadRepositoryImplTest, RecurringSchedulesStayOutOfTheVault) {
  const QString rule = QStringLiteral("{\"type\":\"daily\"}");
  const qint64 bound = insertRow(DownloadStatus::queued);
  vault_->boundIds.insert(bound);
  // This id is not added to boundIds, so only the path can mark the row. The row above is the
  // reverse case, marked by its id alone.
  const qint64 inbox = insertRow(DownloadStatus::queued, QStringLiteral("https://example.test/i"),
                                 [](NewDownloadRow& row) { row.savePath = QStringLiteral("/data/Vault/Inbox/r1"); });
  for (qint64 id : {bound, inbox}) {
    auto refused = awaitTask(repository_->rows()->updateRecurrenceRuleJson(id, rule));
    EXPECT_EQ(messageOf(refused), QStringLiteral("vault_recurring_schedule_unsupported"));
    EXPECT_EQ(column(id, QStringLiteral("recurrence_rule_json")), QStringLiteral("null"));
    // Clearing is always allowed.
    EXPECT_TRUE(awaitTask(repository_->rows()->updateRecurrenceRuleJson(id, std::nullopt)).isSuccess());
  }
  // A rule for an id without a row is an error and not a silent update of zero rows.
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->updateRecurrenceRuleJson(999, rule))), QStringLiteral("Download not found"));
  // The counterpart to the refusals: neither bound nor in the inbox, so the rule text is stored
  // exactly as given.
  const qint64 plain = insertRow(DownloadStatus::queued);
  ASSERT_TRUE(awaitTask(repository_->rows()->updateRecurrenceRuleJson(plain, rule)).isSuccess());
  EXPECT_EQ(column(plain, QStringLiteral("recurrence_rule_json")), rule);
}

TEST_F(DownloadRepositoryImplTest, MovingTheOutputChecksTheRowAndTheVault) {
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->updateLocation(999, QStringLiteral("a"), QStringLiteral("/a")))),
            QStringLiteral("Download not found"));
  const qint64 id = insertRow(DownloadStatus::completed);
  // While refuseBound holds a message, the move fails with that very text, although this id was
  // not added to boundIds. The filename check below shows that the refusal comes before the write.
  vault_->refuseBound = QStringLiteral("vault_reservation_destination_mismatch");
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->updateLocation(id, QStringLiteral("b.mp4"), QStringLiteral("/b")))),
            QStringLiteral("vault_reservation_destination_mismatch"));
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("clip.mp4"));
  vault_->refuseBound.reset();
  // The same call succeeds once the refusal is lifted, and it changes both the filename and the
  // save path.
  ASSERT_TRUE(awaitTask(repository_->rows()->updateLocation(id, QStringLiteral("b.mp4"), QStringLiteral("/b"))).isSuccess());
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("b.mp4"));
  EXPECT_EQ(column(id, QStringLiteral("save_path")), QStringLiteral("/b"));
}

TEST_F(DownloadRepositoryImplTest, ReadsAndFieldUpdatesPassThrough) {
  // A missing id is a failure, whereas an unknown browser intent, checked below, is a success that
  // holds no value. Callers have to treat the two differently.
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->getDownloadById(999))), QStringLiteral("Download not found"));
  const qint64 id = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/r"),
                              [](NewDownloadRow& row) { row.browserIntentId = QStringLiteral("intent_9"); });
  EXPECT_EQ(awaitTask(repository_->rows()->getDownloadByBrowserIntentId(QStringLiteral("intent_9"))).dataOrThrow()->id, id);
  EXPECT_FALSE(awaitTask(repository_->rows()->getDownloadByBrowserIntentId(QStringLiteral("none"))).dataOrThrow().has_value());

  // The first and last numbers come back below as downloadedBytes 10 and totalBytes 100; the
  // middle one is not examined.
  ASSERT_TRUE(awaitTask(repository_->rows()->updateDownloadProgress(id, 10, 2, 100)).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->updateDownloadMetadata(id, QStringLiteral("T"))).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->updateTempDirPath(id, QStringLiteral("/tmp/w"))).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->updateScheduledAt(id, QDateTime::fromSecsSinceEpoch(99))).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->updateUrl(id, QStringLiteral("https://example.test/s"))).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->updateIsWatched(id)).isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->saveUserNote(id, QStringLiteral("n"))).isSuccess());
  // One read after all seven updates, so an update that reset a column written by an earlier one
  // would show up here.
  const DownloadEntity row = awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow();
  EXPECT_EQ(row.downloadedBytes, 10);
  EXPECT_EQ(row.totalBytes, 100);
  EXPECT_EQ(row.title, QStringLiteral("T"));
  EXPECT_EQ(row.tempDirPath, QStringLiteral("/tmp/w"));
  EXPECT_EQ(row.scheduledAt, QDateTime::fromSecsSinceEpoch(99));
  EXPECT_EQ(row.url, QStringLiteral("https://example.test/s"));
  EXPECT_TRUE(row.isWatched);
  EXPECT_EQ(row.userNote, QStringLiteral("n"));
  // The list and the single read must give equal entities for the same row.
  EXPECT_EQ(awaitTask(repository_->rows()->getAllDownloads()).dataOrThrow(), QList<DownloadEntity>{row});
  EXPECT_TRUE(awaitTask(repository_->rows()->getDownloadIdsHeldByPausedExecutions()).dataOrThrow().isEmpty());
}

TEST_F(DownloadRepositoryImplTest, WatchEmitsMappedRecords) {
  std::unique_ptr<DownloadListWatch> watch = repository_->rows()->watchAllDownloads();
  std::vector<QList<DownloadEntity>> emissions;
  // Connected before start() so that the first emission cannot be missed. A failed ASSERT inside
  // the lambda leaves only the lambda, not the test.
  QObject::connect(watch.get(), &DownloadListWatch::emitted, [&](const DownloadListWatch::Emission& e) {
    ASSERT_TRUE(e.isSuccess()) << failureOf(e);
    emissions.push_back(e.dataOrThrow());
  });
  watch->start();
  // The first emission reports the table as it stands, so an empty table yields an empty list
  // rather than silence.
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() == 1; }));
  EXPECT_TRUE(emissions[0].isEmpty());
  const DownloadEntity created = create(request());
  // Waits for content instead of a number of emissions, so it does not matter how many the
  // creation causes.
  ASSERT_TRUE(pumpUntilTrue([&] { return !emissions.back().isEmpty(); }));
  EXPECT_EQ(emissions.back(), QList<DownloadEntity>{created});
  // latest() gives the last emission as a result object, which lets late readers see the state
  // without waiting for a change.
  EXPECT_EQ(watch->latest(), DownloadListWatch::Emission::success(emissions.back()));
}

// The watch keeps the record of a row whose values stayed and maps again any row that changed,
// however little: a value moving between two texts, a missing text becoming empty, one character.
TEST_F(DownloadRepositoryImplTest, WatchKeepsUnchangedRecordsAndRemapsEveryChangedRow) {
  const qint64 changing = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/changing"));
  const qint64 steady = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/steady"));
  // Prepares the first case below: ab and c join to abc, and so do a and bc. A comparison of the
  // joined texts would miss that change, so field boundaries have to count.
  exec(QStringLiteral("UPDATE downloads SET title = 'ab', uploader = 'c', view_count = 1 WHERE id = ?1"),
       sqlArgs(changing));
  std::unique_ptr<DownloadListWatch> watch = repository_->rows()->watchAllDownloads();
  std::vector<QList<DownloadEntity>> emissions;
  QObject::connect(watch.get(), &DownloadListWatch::emitted, [&](const DownloadListWatch::Emission& e) {
    ASSERT_TRUE(e.isSuccess()) << failureOf(e);
    emissions.push_back(e.dataOrThrow());
  });
  watch->start();
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() == 1; }));
  // Returns a copy, but copied QStrings share their buffer, so the pointer comparison at the end
  // still works. An id that is not in the list gives a default entity, which fails the
  // comparisons.
  const auto recordOf = [](const QList<DownloadEntity>& list, qint64 id) {
    const auto found = std::find_if(list.begin(), list.end(), [id](const DownloadEntity& d) { return d.id == id; });
    return found != list.end() ? *found : DownloadEntity{};
  };

  struct Case {
    const char* change;
    const char* sql;
  };
  // The cases build on each other. The first leaves the title at a, so the third really alters one
  // character, a to b, and the last moves the view count from 1 to 2.
  const Case cases[] = {
      {"a character moves from one text to the next", "UPDATE downloads SET title = 'a', uploader = 'bc' WHERE id = ?1"},
      {"a missing text becomes empty", "UPDATE downloads SET description = '' WHERE id = ?1"},
      {"one character of a text", "UPDATE downloads SET title = 'b' WHERE id = ?1"},
      {"a number", "UPDATE downloads SET view_count = 2 WHERE id = ?1"},
  };
  int note = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    exec(QString::fromUtf8(c.sql), sqlArgs(changing));
    // A write through the repository tells the watch that the table changed.
    const std::size_t before = emissions.size();
    // The note goes to the steady row, so the changing row differs only by the SQL above. The
    // counter makes each note new, so every write is a real change.
    ASSERT_TRUE(awaitTask(repository_->rows()->saveUserNote(steady, QStringLiteral("note %1").arg(++note))).isSuccess());
    ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() > before; }));
    const DownloadEntity stored = awaitTask(repository_->rows()->getDownloadById(changing)).dataOrThrow();
    EXPECT_EQ(recordOf(emissions.back(), changing), stored);
  }
  // A row that stayed keeps its record, down to the texts it shares.
  const std::size_t before = emissions.size();
  exec(QStringLiteral("UPDATE downloads SET title = 'c' WHERE id = ?1"), sqlArgs(changing));
  // This time the note goes to the changing row, which leaves the steady row untouched between the
  // two emissions.
  ASSERT_TRUE(awaitTask(repository_->rows()->saveUserNote(changing, QStringLiteral("last"))).isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions.size() > before; }));
  EXPECT_EQ(recordOf(emissions.back(), changing).title, QStringLiteral("c"));
  // The steady row still has the note from the last round of the loop, which is note 4.
  EXPECT_EQ(recordOf(emissions.back(), steady).userNote, QStringLiteral("note %1").arg(note));
  // Compares addresses, not characters: equal pointers mean the same buffer was kept, while a
  // record mapped again could hold an equal text elsewhere. Index before - 1 is the last emission
  // ahead of the write.
  EXPECT_EQ(recordOf(emissions.back(), steady).url.constData(), recordOf(emissions[before - 1], steady).url.constData());
}

// The watch's records hold the texts many rows have alike once: they equal the records read row
// by row, equal texts of different rows are one text, and changing one record's text leaves the
// others as they were.
TEST_F(DownloadRepositoryImplTest, WatchRecordsShareEqualTextsAndStayIndependent) {
  std::vector<qint64> ids;
  // The addresses differ while the other inserted values are alike. With the failed row added next
  // there are five ids, at positions 0 to 4.
  for (int index = 0; index < 4; ++index) {
    ids.push_back(insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/v%1").arg(index)));
  }
  ids.push_back(insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/other")));
  // Without a WHERE clause this gives all five rows the same texts, except for the title, which
  // contains the row's id. The two updates after it change positions 4 and 3, so positions 0 to 2
  // remain alike.
  exec(QStringLiteral("UPDATE downloads SET uploader = 'Channel', quality_label = '1080p', "
                      "error_message = 'HTTP Error 403', playlist_title = 'Mix', title = 'Clip ' || id"));
  // One row differs in every shared text, and one has none of the optional ones.
  exec(QStringLiteral("UPDATE downloads SET uploader = 'Another', quality_label = '720p', error_message = 'gone', "
                      "playlist_title = 'Other', platform = 'elsewhere', save_path = '/elsewhere' WHERE id = ?1"),
       sqlArgs(ids[4]));
  exec(QStringLiteral("UPDATE downloads SET uploader = NULL, quality_label = NULL, error_message = NULL, "
                      "playlist_title = NULL WHERE id = ?1"),
       sqlArgs(ids[3]));

  std::unique_ptr<DownloadListWatch> watch = repository_->rows()->watchAllDownloads();
  // Optional, so that no emission yet can be told apart from an emitted empty list.
  std::optional<QList<DownloadEntity>> listed;
  QObject::connect(watch.get(), &DownloadListWatch::emitted, [&](const DownloadListWatch::Emission& e) {
    ASSERT_TRUE(e.isSuccess()) << failureOf(e);
    listed = e.dataOrThrow();
  });
  watch->start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed.has_value(); }));
  ASSERT_EQ(listed->size(), 5);
  QHash<qint64, DownloadEntity> byId;
  // Copying records into the hash keeps their text buffers shared, so the address checks below
  // still speak about the emitted records.
  for (const DownloadEntity& record : *listed) byId.insert(record.id, record);

  // Sharing must not alter any value: every record, including the one with NULL columns, equals
  // its single read.
  for (const qint64 id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(byId.value(id), awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow());
  }
  // References into the hash hold only as long as nothing is inserted. Each key looked up with []
  // below is already present, so those lookups add no entry.
  const DownloadEntity& first = byId[ids[0]];
  const DownloadEntity& second = byId[ids[1]];
  // Equal addresses prove one shared buffer; equal values alone would also pass with separate
  // copies.
  EXPECT_EQ(first.savePath.constData(), second.savePath.constData());
  EXPECT_EQ(first.platform.constData(), second.platform.constData());
  EXPECT_EQ(first.uploader->constData(), second.uploader->constData());
  EXPECT_EQ(first.qualityLabel->constData(), second.qualityLabel->constData());
  EXPECT_EQ(first.playlistTitle->constData(), second.playlistTitle->constData());
  EXPECT_EQ(byId[ids[3]].uploader, std::nullopt);
  EXPECT_EQ(byId[ids[4]].uploader, QStringLiteral("Another"));
  EXPECT_EQ(byId[ids[4]].savePath, QStringLiteral("/elsewhere"));

  // A change to one record's shared texts is its own.
  DownloadEntity changed = byId[ids[0]];
  // QString copies on write, so append() and writing through [0] first give this record its own
  // buffer. Channel becomes Channel 2 here alone.
  changed.uploader->append(QStringLiteral(" 2"));
  changed.savePath[0] = u'X';
  changed.platform.clear();
  EXPECT_EQ(changed.uploader, QStringLiteral("Channel 2"));
  for (const qint64 id : {ids[0], ids[1], ids[2]}) {
    SCOPED_TRACE(id);
    const DownloadEntity& record = byId[id];
    EXPECT_EQ(record.uploader, QStringLiteral("Channel"));
    EXPECT_EQ(record.savePath, tempDir().path());
    EXPECT_EQ(record.platform, QStringLiteral("generic"));
  }
  // The emitted list is checked too, since the hash holds copies of its records.
  for (const DownloadEntity& record : *listed) EXPECT_NE(record.uploader, QStringLiteral("Channel 2"));
}

// Playlist titles are trimmed before use, so two spaces are refused as empty and Empty with spaces
// around it is stored as Empty. Created ids carry the user_ prefix, and the calls that alter a
// playlist rely on it to keep other playlists out.
TEST_F(DownloadRepositoryImplTest, UserPlaylistRules) {
  const qint64 a = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/a"));
  const qint64 b = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/b"));
  // The prefix followed by a lowercase random UUID: the third group starts with version digit 4
  // and the fourth with a variant digit from 8 to b.
  const QRegularExpression idPattern(
      QStringLiteral("^user_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->createUserPlaylist(QStringLiteral("  ")))),
            QStringLiteral("Playlist title cannot be empty"));
  const UserPlaylistChange empty = awaitTask(repository_->rows()->createUserPlaylist(QStringLiteral(" Empty "))).dataOrThrow();
  EXPECT_TRUE(idPattern.match(empty.playlistId).hasMatch()) << empty.playlistId.toStdString();
  EXPECT_EQ(empty.title, QStringLiteral("Empty"));
  EXPECT_EQ(empty.addedCount, 0);

  // Two different argument errors: no downloads at all, and downloads without either a playlist id
  // or a usable title for a new one.
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->addToUserPlaylist({}))),
            QStringLiteral("addToUserPlaylist called with no downloadIds"));
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->addToUserPlaylist({a}, std::nullopt, QStringLiteral(" ")))),
            QStringLiteral("New playlist requires a non-empty title"));
  const UserPlaylistChange made =
      awaitTask(repository_->rows()->addToUserPlaylist({a, b}, std::nullopt, QStringLiteral("Mine"))).dataOrThrow();
  EXPECT_TRUE(idPattern.match(made.playlistId).hasMatch());
  EXPECT_EQ(made.addedCount, 2);
  // An existing playlist keeps its stored title whatever the caller passes.
  const UserPlaylistChange added =
      awaitTask(repository_->rows()->addToUserPlaylist({a}, empty.playlistId, QStringLiteral("Ignored"))).dataOrThrow();
  EXPECT_EQ(added, (UserPlaylistChange{1, empty.playlistId, QStringLiteral("Empty")}));
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->addToUserPlaylist({a}, QStringLiteral("user_gone")))),
            QStringLiteral("Playlist user_gone no longer exists"));

  // Ids without the user prefix are refused before anything is written.
  ASSERT_TRUE(awaitTask(source_->playlists().upsertUserPlaylist(QStringLiteral("PLsource"), QStringLiteral("Source"))).isSuccess());
  // PLsource really exists, put there through the data source, so the calls below fail because of
  // its prefix and not because it is missing.
  const QString expected = QStringLiteral("Expected user playlist id, got PLsource");
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->renameUserPlaylist(QStringLiteral("PLsource"), QStringLiteral("X")))),
            expected);
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->deleteUserPlaylist(QStringLiteral("PLsource")))), expected);
  // The list is empty, yet the call fails: the prefix is checked before the shortcut for an empty
  // reorder, which succeeds further down for a user_ id.
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->reorderUserPlaylist({}, QStringLiteral("PLsource")))), expected);
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->removeFromUserPlaylist(a, QStringLiteral("PLsource")))), expected);
  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->removeMediaItemFromUserPlaylist(QStringLiteral("m"),
                                                                             QStringLiteral("PLsource")))),
            expected);
  EXPECT_EQ(single(QStringLiteral("SELECT title FROM user_playlists WHERE id = 'PLsource'")).toString(),
            QStringLiteral("Source"));

  EXPECT_EQ(messageOf(awaitTask(repository_->rows()->renameUserPlaylist(made.playlistId, QStringLiteral(" ")))),
            QStringLiteral("Playlist title cannot be empty"));
  auto gone = awaitTask(repository_->rows()->renameUserPlaylist(QStringLiteral("user_gone"), QStringLiteral("X")));
  // The type matters besides the text: a ValidationException carries a map, here playlist to
  // notFound, that callers can test without parsing the message.
  const auto* validation = dynamic_cast<const core::ValidationException*>(gone.exceptionOrNull().get());
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->message(), QStringLiteral("Playlist user_gone no longer exists"));
  EXPECT_EQ(validation->errors(), (core::TextMap{{QStringLiteral("playlist"), QStringLiteral("notFound")}}));
  ASSERT_TRUE(awaitTask(repository_->rows()->renameUserPlaylist(made.playlistId, QStringLiteral(" Renamed "))).isSuccess());

  // An empty reorder writes nothing, not even for a missing playlist.
  EXPECT_TRUE(awaitTask(repository_->rows()->reorderUserPlaylist({}, QStringLiteral("user_gone"))).isSuccess());
  // The downloads were added as a, b, so this reverses them. Below, b must have position 0 and a
  // position 1, both with the trimmed title Renamed.
  ASSERT_TRUE(awaitTask(repository_->rows()->reorderUserPlaylist({b, a}, made.playlistId)).isSuccess());
  const QList<UserPlaylistMembership> memberships = awaitTask(repository_->rows()->getUserPlaylistMemberships()).dataOrThrow();
  QList<UserPlaylistMembership> ofMade;
  // Download a is also in the other playlist, so memberships are narrowed to this one before
  // comparing.
  for (const auto& m : memberships) {
    if (m.playlistId == made.playlistId) ofMade.append(m);
  }
  EXPECT_EQ(ofMade, (QList<UserPlaylistMembership>{{b, made.playlistId, QStringLiteral("Renamed"), 0},
                                                   {a, made.playlistId, QStringLiteral("Renamed"), 1}}));

  ASSERT_TRUE(awaitTask(repository_->rows()->removeFromUserPlaylist(b, made.playlistId)).isSuccess());
  // The second way to remove an entry, by media item id. For this download that id is
  // media_download_ followed by the download's id.
  ASSERT_TRUE(awaitTask(repository_->rows()->removeMediaItemFromUserPlaylist(QStringLiteral("media_download_%1").arg(a),
                                                                     made.playlistId))
                  .isSuccess());
  ASSERT_TRUE(awaitTask(repository_->rows()->deleteUserPlaylist(empty.playlistId)).isSuccess());
  const QList<UserPlaylistSummary> summaries = awaitTask(repository_->rows()->getUserPlaylists()).dataOrThrow();
  QSet<QString> ids;
  for (const auto& s : summaries) ids.insert(s.playlistId);
  // The playlist whose two entries were removed is still listed, so losing its last entry does not
  // delete it. PLsource is listed as well: the prefix limits changes, not reading.
  EXPECT_EQ(ids, (QSet<QString>{made.playlistId, QStringLiteral("PLsource")}));
}

TEST_F(DownloadRepositoryImplTest, PlaylistChangesAreWatched) {
  std::unique_ptr<database::WatchedQuery> watch = repository_->rows()->watchUserPlaylistChanges();
  int emissions = 0;
  QObject::connect(watch.get(), &database::WatchedQuery::emitted, [&](const core::Result<database::QueryResult>&) { ++emissions; });
  watch->start();
  // One emission comes from starting the watch; the creation below must bring the second. Only the
  // count is observed, not the query's rows.
  ASSERT_TRUE(pumpUntilTrue([&] { return emissions == 1; }));
  ASSERT_TRUE(awaitTask(repository_->rows()->createUserPlaylist(QStringLiteral("New"))).isSuccess());
  EXPECT_TRUE(pumpUntilTrue([&] { return emissions == 2; }));
}

// A retry must not bury the first cause. Failure text is rebuilt as original plus latest, with a
// leading unknown: removed, and a missing or blank stored text gives just the latest. A stored
// message that already has this form is unpacked first: first and second with a new HTTP 500
// becomes first and HTTP 500, so repeated retries do not nest.
TEST_F(DownloadRepositoryImplTest, MessageBuildersKeepTheFirstCause) {
  struct Case {
    std::optional<QString> stored;
    QString expected;
  };
  const QString latest = QStringLiteral("HTTP 500");
  const std::vector<Case> cases{
      {std::nullopt, latest},
      {QStringLiteral("   "), latest},
      {QStringLiteral("unknown: gallery-dl exited 1"),
       QStringLiteral("Original gallery failure: gallery-dl exited 1; latest retry failure: HTTP 500")},
      {QStringLiteral("unknown:Original gallery failure: first; latest retry failure: second"),
       QStringLiteral("Original gallery failure: first; latest retry failure: HTTP 500")},
      {QStringLiteral("plain words"), QStringLiteral("Original gallery failure: plain words; latest retry failure: HTTP 500")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(download_rules::galleryFailureMessage(c.stored, latest), c.expected);
  }
  // Has the same two-part form, with a fixed explanation in the place of the latest failure.
  EXPECT_EQ(download_rules::galleryReplayUnavailableMessage(QStringLiteral("unknown:x")),
            QStringLiteral("Original gallery failure: x; latest retry failure: This older gallery download has no "
                           "saved retry data. Start it again from the source."));
  // Outer spaces are trimmed but the unknown: prefix stays, unlike in the gallery messages. The
  // general text appears when nothing is stored.
  EXPECT_EQ(download_rules::retryBudgetExhaustedMessage(QStringLiteral(" unknown:x ")), QStringLiteral("unknown:x"));
  EXPECT_EQ(download_rules::retryBudgetExhaustedMessage(std::nullopt),
            QStringLiteral("Maximum retry attempts reached"));
  EXPECT_TRUE(download_rules::isOneShotPostMethod(QStringLiteral("native_post_once")));
  EXPECT_TRUE(download_rules::isOneShotPostMethod(QStringLiteral("ytdlp_post_once")));
  EXPECT_FALSE(download_rules::isOneShotPostMethod(QStringLiteral("native")));
  // Matching ignores case and accepts surrounding text, but needs the whole phrase download not
  // found; a bare not found is too vague to count.
  EXPECT_TRUE(download_rules::isMissingNativeTransferError(QStringLiteral("Error: Download Not Found (id)")));
  EXPECT_FALSE(download_rules::isMissingNativeTransferError(QStringLiteral("not found")));
}

// The temp folder takes precedence and is not merely an additional place to look. The row is not
// stored: its id and tempDirPath are enough for the check.
TEST_F(DownloadRepositoryImplTest, RetainedCheckpointLooksInTheTempFolderOrTheDurableWorkspace) {
  DownloadEntity row;
  row.id = 7;
  // With no temp folder set, the workspace derived from id 7 is the one consulted.
  checkpointFolders_ = {ytDlp_->workspace().durableWorkspaceFor(7)};
  EXPECT_TRUE(awaitTask(repository_->hasRetainedMediaCheckpoint(row)));
  row.tempDirPath = QStringLiteral("/tmp/elsewhere");
  // The durable workspace is still in the set, yet the answer is false: once a temp folder is set,
  // there is no falling back to the workspace.
  EXPECT_FALSE(awaitTask(repository_->hasRetainedMediaCheckpoint(row)));
  checkpointFolders_.insert(QStringLiteral("/tmp/elsewhere"));
  EXPECT_TRUE(awaitTask(repository_->hasRetainedMediaCheckpoint(row)));
}

}  // namespace
}  // namespace app::downloads
