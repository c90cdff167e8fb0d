// Start-up recovery over crafted rows (every branch, compared with the expected table), the same
// recovery killed half-way, and the activity the shell reads: the active rule, the snapshot, the
// downloads held by paused executions and the count stream.

#include "features/executions/source_execution_test_support.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <csignal>

namespace app::executions::sourcetest {
namespace {

// Each test plants rows with plain SQL, including half-done states that a running store would not
// leave at rest, then calls the store and compares the result. session() and item() write the
// crafted rows, with 'app-old' standing for an owner from an earlier run. The three table methods
// render one line of text per row in a fixed order, so a single expectation covers all the rows
// and also catches a change to one that should have been left alone. The kill test runs this same
// binary again as a child process on the same database file, so it has to close the store before
// the child starts and open it again once the child is dead.
class SourceExecutionRecoveryTest : public SourceExecutionStoreTest {
 protected:
  void session(const QString& id, const QString& state, const QString& intent = QStringLiteral("run"),
               const QString& organization = QStringLiteral("ready")) {
    // The owner is fixed to 'app-old' and terminal_at is not set, even for a finished state. That
    // is why s5 below still reads terminal:0 after recovery: the 0 shows that recovery did not
    // stamp it.
    exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                        "default_preset_json, control_intent, organization_state, runtime_owner_id, created_at, "
                        "updated_at) VALUES (?1, 'https://example.test/s', 'Session ' || ?1, ?2, 'explicit', '{}', ?3, "
                        "?4, 'app-old', 1, 1)"),
         database::sqlArgs(id, state, intent, organization));
  }
  // Columns: execution, video, position, state, trigger, live status, download id, download ids
  // JSON, death count, runtime owner, lease owner.
  void item(const QString& execution, const QString& video, int position, const QString& state,
            std::optional<QString> trigger, std::optional<QString> live, std::optional<qint64> download,
            std::optional<QString> downloadIds, int deaths, std::optional<QString> owner,
            std::optional<QString> lease = std::nullopt) {
    using database::SqlValue;
    // Three columns are derived from the arguments. The owner also serves as the attempt id (?10
    // twice), a lease owner brings an expiry of 5, and next_probe_at becomes 3 only for a
    // liveWatch item in skeleton. runtime_claimed_at stays unset, so a test that depends on the
    // claim time has to write it afterwards.
    exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                        "trigger_kind, live_status, download_id, download_ids_json, abnormal_death_count, "
                        "runtime_owner_id, runtime_attempt_id, probe_lease_owner_id, probe_lease_expires_at, "
                        "next_probe_at, created_at, updated_at) VALUES (?1, ?2, 'https://example.test/' || ?2, ?3, ?4, "
                        "?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11, CASE WHEN ?11 IS NULL THEN NULL ELSE 5 END, CASE WHEN ?5 = "
                        "'liveWatch' AND ?4 = 'skeleton' THEN 3 ELSE NULL END, 1, 1)"),
         database::sqlArgs(execution, video, qint64(position), state, trigger, live,
                           download ? SqlValue(*download) : SqlValue(), downloadIds, qint64(deaths), owner, lease));
  }

  // Each nullable column goes through IFNULL because one NULL would turn the whole concatenated
  // line into NULL, and so into an empty line. The probe time is shown relative to now_: '-' for
  // none, 'soon' for 30 to 60 seconds ahead, 'kept' for any other value. The 3 written by item()
  // lies far in the past, so it reads as 'kept'.
  QString itemTable() {
    QStringList lines;
    const qint64 at = now_.toSecsSinceEpoch();
    for (const database::SqlRow& row : rows(
             QStringLiteral("SELECT execution_id || '/' || video_id || ' ' || state || ' ' || IFNULL(trigger_kind, '-') "
                            "|| ' d' || abnormal_death_count || ' ' || IFNULL(archive_fallback_state, '-') || ' ' || "
                            "IFNULL(error_message, '-') || ' next:' || CASE WHEN next_probe_at IS NULL THEN '-' WHEN "
                            "next_probe_at - ?1 BETWEEN 30 AND 60 THEN 'soon' ELSE 'kept' END || ' owner:' || "
                            "IFNULL(runtime_owner_id, '-') || ' lease:' || IFNULL(probe_lease_owner_id, '-') FROM "
                            "playlist_execution_items ORDER BY execution_id, position"),
             database::sqlArgs(at))) {
      lines.append(row.at(0).toText().value_or(QString()));
    }
    return lines.join(QLatin1Char('\n'));
  }

  QString sessionTable() {
    QStringList lines;
    for (const database::SqlRow& row : rows(QStringLiteral(
             "SELECT id || ' ' || state || ' ' || control_intent || ' ' || organization_state || ' ' || "
             "IFNULL(error_summary, '-') || ' terminal:' || (terminal_at IS NOT NULL) || ' owner:' || "
             "IFNULL(runtime_owner_id, '-') FROM playlist_execution_sessions ORDER BY id"))) {
      lines.append(row.at(0).toText().value_or(QString()));
    }
    return lines.join(QLatin1Char('\n'));
  }

  // Speed and temp path are included because recovery resets them when it pauses a download. A row
  // that still shows speed:5 and temp:/tmp/part was not reset.
  QString downloadTable() {
    QStringList lines;
    for (const database::SqlRow& row : rows(QStringLiteral(
             "SELECT id || ' ' || status || ' speed:' || speed || ' ' || IFNULL(error_message, '-') || ' temp:' || "
             "IFNULL(temp_dir_path, '-') FROM downloads ORDER BY id"))) {
      lines.append(row.at(0).toText().value_or(QString()));
    }
    return lines.join(QLatin1Char('\n'));
  }
};

const std::optional<QString> kLive = QStringLiteral("is_live");
const std::optional<QString> kWatch = QStringLiteral("liveWatch");
const std::optional<QString> kOld = QStringLiteral("app-old");
// A bare nullopt converts to an empty optional of either type, so the same constant fills the text
// arguments and the numeric download id.
constexpr std::nullopt_t kNone = std::nullopt;

TEST_F(SourceExecutionRecoveryTest, RecoveryPutsEveryHalfDoneItemBackAsTheTableSays) {
  // The byte count matters only for the downloading rows: 103 has 500 bytes, the others none. Ids
  // 105, 111 and 112 are left out on purpose, since items below refer to them as downloads that no
  // longer exist.
  for (const auto& [id, status, bytes] : std::vector<std::tuple<qint64, const char*, qint64>>{
           {101, "downloading", 0}, {102, "downloading", 0}, {103, "downloading", 500}, {104, "completed", 10},
           {106, "downloading", 0}, {107, "failed", 0}, {108, "completed", 0}, {109, "cancelled", 0}, {110, "queued", 0}}) {
    addDownload(id, QString::fromLatin1(status), bytes);
  }
  session(QStringLiteral("s1"), QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("preparing"));
  // Live, and its download has no bytes yet: the download is paused and the item returns to
  // skeleton as a liveWatch with a new probe 30 to 60 seconds ahead. Its death count goes from 0
  // to 1.
  item(QStringLiteral("s1"), QStringLiteral("a"), 0, QStringLiteral("downloading"), kNone, kLive, 101, kNone, 0, kOld);
  // The same as a, but with two deaths already. This one makes three, so the item stops at
  // needs_attention with no next probe, and the reason is also written to download 102.
  item(QStringLiteral("s1"), QStringLiteral("b"), 1, QStringLiteral("downloading"), kNone, kLive, 102, kNone, 2, kOld);
  // Differs from a only in the 500 bytes already received, and that is enough for recovery to
  // leave the item, its owner and its download as they were.
  item(QStringLiteral("s1"), QStringLiteral("c"), 2, QStringLiteral("downloading"), kNone, kLive, 103, kNone, 0, kOld);
  // No download at all, so there is nothing to wait for: d goes back to skeleton with one death,
  // while e, starting from two, reaches three and needs attention. Neither becomes a liveWatch, as
  // neither has a live status.
  item(QStringLiteral("s1"), QStringLiteral("d"), 3, QStringLiteral("extracting"), kNone, kNone, kNone, kNone, 0, kOld);
  item(QStringLiteral("s1"), QStringLiteral("e"), 4, QStringLiteral("enriching"), kNone, kNone, kNone, kNone, 2, kOld);
  // The download had finished before the stop, so the item is completed with it and no death is
  // counted.
  item(QStringLiteral("s1"), QStringLiteral("f"), 5, QStringLiteral("downloading"), kNone, kNone, 104, kNone, 0, kOld);
  // Download 105 has no row, so the item fails. It is named only inside JSON text, which no
  // foreign key checks, so this row can be written with the keys still on.
  item(QStringLiteral("s1"), QStringLiteral("g"), 6, QStringLiteral("queued"), kNone, kNone, kNone,
       QStringLiteral("[105]"), 0, kNone);
  // Already waiting for its probe, so only the old owner and lease are cleared. The probe time and
  // the death count stay, because waiting is not a half-done step.
  item(QStringLiteral("s1"), QStringLiteral("h"), 7, QStringLiteral("skeleton"), kWatch, QStringLiteral("is_upcoming"),
       kNone, kNone, 0, kOld, kOld);
  // The ids mix a cancelled download, a string that is no id and a completed download. The string
  // does not spoil the list, and the cancelled download outweighs the completed one, so the item
  // ends as cancelled.
  item(QStringLiteral("s1"), QStringLiteral("i"), 8, QStringLiteral("post_processing"), kNone, kNone, 108,
       QStringLiteral("[109, \"x\", 108]"), 0, kNone);
  // Download 110 is still queued and the item is not live, so both are left as they are and the
  // item keeps its old owner.
  item(QStringLiteral("s1"), QStringLiteral("j"), 9, QStringLiteral("downloading"), kNone, kNone, 110, kNone, 0, kOld);
  // A cancelled execution keeps its live download; a finished one is left alone.
  session(QStringLiteral("s2"), QStringLiteral("active"), QStringLiteral("cancel"));
  item(QStringLiteral("s2"), QStringLiteral("k"), 0, QStringLiteral("downloading"), kNone, kLive, 106, kNone, 0, kNone);
  // Here organization_state stays 'preparing', whereas s1, which is active with intent run, has
  // the same value put back to 'pending'.
  session(QStringLiteral("s3"), QStringLiteral("preparing"), QStringLiteral("pause"), QStringLiteral("preparing"));
  session(QStringLiteral("s4"), QStringLiteral("active"));
  // Together with p below, every item of s4 ends as failed: 107 has failed and 112 does not exist.
  // The session therefore becomes failed and gets its terminal time.
  item(QStringLiteral("s4"), QStringLiteral("m"), 0, QStringLiteral("downloading"), kNone, kNone, 107, kNone, 0, kOld);
  session(QStringLiteral("s5"), QStringLiteral("completed"));
  item(QStringLiteral("s5"), QStringLiteral("n"), 0, QStringLiteral("downloading"), kNone, kNone, 104, kNone, 0, kNone);
  // Rows whose session or download has gone (written without the foreign keys).
  exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
  // No session row 'ghost' exists, so this item is left alone although its download 111 is missing
  // too. The next one also lacks its download but does have a session, so it fails.
  item(QStringLiteral("ghost"), QStringLiteral("o"), 0, QStringLiteral("downloading"), kNone, kLive, 111, kNone, 0, kNone);
  item(QStringLiteral("s4"), QStringLiteral("p"), 1, QStringLiteral("downloading"), kNone, kLive, 112, kNone, 0, kNone);
  // Back on before recovery, so that recovery writes under the same checks as usual. SQLite does
  // not re-check rows that are already there, so the two orphans stay in place.
  exec(QStringLiteral("PRAGMA foreign_keys = ON"));

  const auto recovered = awaitTask(store_->recoverAbandonedPreparation());
  ASSERT_TRUE(recovered.isSuccess()) << recovered.toString().toStdString();

  EXPECT_EQ(itemTable().toStdString(),
            QStringLiteral(
                "ghost/o downloading - d0 - - next:- owner:- lease:-\n"
                "s1/a skeleton liveWatch d1 startup_kill_recovery - next:soon owner:- lease:-\n"
                "s1/b needs_attention liveWatch d3 startup_kill_needs_attention repeated_abnormal_termination next:- "
                "owner:- lease:-\n"
                "s1/c downloading - d0 - - next:- owner:app-old lease:-\n"
                "s1/d skeleton - d1 - - next:- owner:- lease:-\n"
                "s1/e needs_attention - d3 - repeated_abnormal_termination next:- owner:- lease:-\n"
                "s1/f completed - d0 - - next:- owner:- lease:-\n"
                "s1/g failed - d0 - interrupted_before_completion next:- owner:- lease:-\n"
                "s1/h skeleton liveWatch d0 - - next:kept owner:- lease:-\n"
                "s1/i cancelled - d0 - - next:- owner:- lease:-\n"
                "s1/j downloading - d0 - - next:- owner:app-old lease:-\n"
                "s2/k downloading - d0 - - next:- owner:- lease:-\n"
                "s4/m failed - d0 - interrupted_before_completion next:- owner:- lease:-\n"
                "s4/p failed - d0 - interrupted_before_completion next:- owner:- lease:-\n"
                "s5/n downloading - d0 - - next:- owner:- lease:-")
                .toStdString());
  // s1 stays active because some of its items are still open. The runtime owner is cleared on
  // every session, including the cancelled, paused and finished ones whose state does not change.
  EXPECT_EQ(sessionTable().toStdString(),
            QStringLiteral("s1 active run pending - terminal:0 owner:-\n"
                           "s2 active cancel ready - terminal:0 owner:-\n"
                           "s3 preparing pause preparing - terminal:0 owner:-\n"
                           "s4 failed run ready interrupted_before_completion terminal:1 owner:-\n"
                           "s5 completed run ready - terminal:0 owner:-")
                .toStdString());
  EXPECT_EQ(downloadTable().toStdString(),
            QStringLiteral("101 paused speed:0 - temp:-\n"
                           "102 paused speed:0 unknown:repeated_abnormal_termination temp:-\n"
                           "103 downloading speed:5 - temp:/tmp/part\n"
                           "104 completed speed:5 - temp:/tmp/part\n"
                           "106 downloading speed:5 - temp:/tmp/part\n"
                           "107 failed speed:5 - temp:/tmp/part\n"
                           "108 completed speed:5 - temp:/tmp/part\n"
                           "109 cancelled speed:5 - temp:/tmp/part\n"
                           "110 queued speed:5 - temp:/tmp/part")
                .toStdString());

  // An execution whose items all end takes the derived state; the summary is the item's reason.
  session(QStringLiteral("s6"), QStringLiteral("active"));
  // q fails through download 107 and r is already completed, and this mix gives
  // completed_with_errors where s4, with failures only, gave failed. The call also runs recovery a
  // second time over rows it has already handled, which must succeed.
  item(QStringLiteral("s6"), QStringLiteral("q"), 0, QStringLiteral("downloading"), kNone, kNone, 107, kNone, 0, kNone);
  item(QStringLiteral("s6"), QStringLiteral("r"), 1, QStringLiteral("completed"), kNone, kNone, kNone, kNone, 0, kNone);
  ASSERT_TRUE(awaitTask(store_->recoverAbandonedPreparation()).isSuccess());
  EXPECT_EQ(text(QStringLiteral("SELECT state || ' ' || error_summary || ' ' || (terminal_at IS NOT NULL) FROM "
                                "playlist_execution_sessions WHERE id = 's6'")),
            QStringLiteral("completed_with_errors interrupted_before_completion 1"));
}

// Killed after an item's downloads were made and before they were linked to it: the item takes
// over the downloads of its claim (they carry the execution's group and the item's position)
// instead of going back to skeleton and being downloaded a second time.
TEST_F(SourceExecutionRecoveryTest, AnItemTakesOverTheDownloadsItsClaimStartedBeforeTheKill) {
  // s1 has no source playlist, so its downloads carry the group 'batch_s1'. The session written
  // below has the playlist PLx, and its group is 'PLx__sel_' followed by the id without its
  // hyphen, filled with zeros to 16 characters: 'ab-12' gives 'ab12000000000000'.
  session(QStringLiteral("s1"), QStringLiteral("active"));
  exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                      "default_preset_json, control_intent, organization_state, source_playlist_id, created_at, "
                      "updated_at) VALUES ('ab-12', 'https://example.test/p', 'Picked', 'active', 'explicit', '{}', "
                      "'run', 'ready', 'PLx', 1, 1)"));
  // Execution, video, position, state, claimed at (items with an owner).
  for (const auto& [execution, video, position, state, claimedAt] :
       std::vector<std::tuple<const char*, const char*, int, const char*, qint64>>{
           {"s1", "a", 0, "extracting", 100},  {"s1", "b", 1, "enriching", 100}, {"s1", "c", 2, "extracting", 300},
           {"s1", "d", 3, "extracting", 100},  {"s1", "e", 4, "extracting", 100}, {"s1", "f", 5, "extracting", 100},
           {"ab-12", "a", 0, "extracting", 100}}) {
    item(QString::fromLatin1(execution), QString::fromLatin1(video), position, QString::fromLatin1(state), kNone, kNone,
         kNone, kNone, 0, kOld);
    // The claim time is the lower limit for a takeover: a download counts if it was created at or
    // after it. Item b sits on the edge, with claim and download both at 100, and is taken over.
    // Item c was claimed at 300, so download 203 from 200 is too old.
    exec(QStringLiteral("UPDATE playlist_execution_items SET runtime_claimed_at = ?3 WHERE execution_id = ?1 AND "
                        "video_id = ?2"),
         database::sqlArgs(QString::fromLatin1(execution), QString::fromLatin1(video), claimedAt));
  }
  // Holds download 207 through the JSON list alone. This link is what keeps f from taking 207,
  // although its group, position and time all fit f.
  item(QStringLiteral("s1"), QStringLiteral("g"), 6, QStringLiteral("queued"), kNone, kNone, kNone,
       QStringLiteral("[207]"), 0, kNone);
  // Download, status, group, position, created at.
  for (const auto& [id, status, group, position, createdAt] :
       std::vector<std::tuple<qint64, const char*, const char*, qint64, qint64>>{
           {201, "downloading", "batch_s1", 0, 150},  // a: taken over, still running
           {202, "completed", "batch_s1", 1, 100},    // b: taken over and finished with it
           {203, "failed", "batch_s1", 2, 200},       // c: an earlier attempt's
           {204, "queued", "batch_s2", 3, 150},       // d: another execution's group
           {205, "queued", "batch_s1", 4, 150},       // e: both taken over, in id order
           {206, "queued", "batch_s1", 4, 160},
           {207, "queued", "batch_s1", 5, 150},  // f: linked to another item already
           {208, "queued", "PLx__sel_ab12000000000000", 0, 150}}) {
    // The group, index and created_at are written explicitly because the takeover matches on them.
    // playlist_index holds the item's position unchanged, counted from 0.
    exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, playlist_id, playlist_index, "
                        "created_at) VALUES (?1, 'https://example.test/v', 'v.mp4', '/tmp', ?2, ?3, ?4, ?5)"),
         database::sqlArgs(id, QString::fromLatin1(status), QString::fromLatin1(group), position, createdAt));
  }

  const auto recovered = awaitTask(store_->recoverAbandonedPreparation());
  ASSERT_TRUE(recovered.isSuccess()) << recovered.toString().toStdString();

  // A separate listing, because this test is about the download links and the claim time, which
  // itemTable() does not show.
  QStringList table;
  for (const database::SqlRow& row : rows(QStringLiteral(
           "SELECT execution_id || '/' || video_id || ' ' || state || ' ' || IFNULL(download_id, '-') || ' ' || "
           "IFNULL(download_ids_json, '-') || ' d' || abnormal_death_count || ' owner:' || IFNULL(runtime_owner_id, "
           "'-') || ' claim:' || IFNULL(runtime_claimed_at, '-') FROM playlist_execution_items ORDER BY execution_id, "
           "position"))) {
    table.append(row.at(0).toText().value_or(QString()));
  }
  // A takeover is not counted as a death: only c, d and f, which found no download of their own,
  // return to skeleton with d1. With several downloads the lowest id becomes download_id and the
  // list keeps them all, as in e with 205 and [205,206]. The claim time is cleared in both cases.
  EXPECT_EQ(table.join(QLatin1Char('\n')).toStdString(),
            QStringLiteral("ab-12/a queued 208 [208] d0 owner:- claim:-\n"
                           "s1/a queued 201 [201] d0 owner:- claim:-\n"
                           "s1/b completed 202 [202] d0 owner:- claim:-\n"
                           "s1/c skeleton - - d1 owner:- claim:-\n"
                           "s1/d skeleton - - d1 owner:- claim:-\n"
                           "s1/e queued 205 [205,206] d0 owner:- claim:-\n"
                           "s1/f skeleton - - d1 owner:- claim:-\n"
                           "s1/g queued - [207] d0 owner:- claim:-")
                .toStdString());
  // Taking over changes the items only. The downloads keep their status, so 201 is still
  // downloading and none is started twice.
  EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id || ' ' || status, ', ') FROM (SELECT id, status FROM "
                                "downloads ORDER BY id)")),
            QStringLiteral("201 downloading, 202 completed, 203 failed, 204 queued, 205 queued, 206 queued, "
                           "207 queued, 208 queued"));
  EXPECT_EQ(text(QStringLiteral("SELECT state FROM playlist_execution_sessions WHERE id = 's1'")),
            QStringLiteral("active"));
}

// ---- killed half-way ----

constexpr char kRecoveryChildDatabase[] = "SOURCE_EXECUTION_RECOVERY_CHILD_DB";

TEST(SourceExecutionRecoveryChild, RecoversUntilKilled) {
  const QString path = qEnvironmentVariable(kRecoveryChildDatabase);
  if (path.isEmpty()) GTEST_SKIP() << "only as a child";
  database::AppDatabase db(database::LazyExecutor::forFile(path));
  SourceExecutionRepository store(db);
  // One query is answered before the parent is told anything, so that opening the database does
  // not use up the short delay before the kill.
  ASSERT_TRUE(awaitTask(db.customSelect(QStringLiteral("SELECT 1"))).isSuccess());
  app::testing::sayToParent("recovering");
  const auto recovered = awaitTask(store.recoverAbandonedPreparation());
  // Sent only after the recovery task has returned, so when the parent reads "done" the recovery
  // is known to have succeeded.
  app::testing::sayToParent(recovered.isSuccess() ? "done" : "failed");
}

TEST_F(SourceExecutionRecoveryTest, ARecoveryKilledHalfWayLeavesTheFileAsItWas) {
  // The number of rows sets how long recovery runs. With far fewer, the child would tend to finish
  // before the kill and the test would skip instead of checking anything.
  constexpr int kItems = 20000;
  session(QStringLiteral("big"), QStringLiteral("active"));
  // The recursive query counts x from 0 to 19999 and gives one item per value, all extracting with
  // the old owner and the default death count, which makes each one a row that recovery has to
  // change.
  exec(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < ?1 - 1) INSERT INTO "
                      "playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                      "runtime_owner_id, created_at, updated_at) SELECT 'big', 'v' || x, 'https://example.test/' || x, x, "
                      "'extracting', 'app-old', 1, 1 FROM n"),
       database::sqlArgs(qint64(kItems)));
  // The parent keeps away from the file from here until open() below, so that only the child works
  // on it.
  close();

  QProcess child;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kRecoveryChildDatabase), dbPath());
  child.setProcessEnvironment(environment);
  // Starts this same test program, narrowed by the filter to the child test alone.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SourceExecutionRecoveryChild.RecoversUntilKilled")});
  ASSERT_TRUE(child.waitForStarted());
  // Output can arrive in pieces, so it is collected until the word is complete. The loop also ends
  // when nothing more comes for 30 seconds or the child exits, and the assertion after it then
  // fails.
  QByteArray said;
  while (!said.contains("recovering") && child.waitForReadyRead(30000)) said += child.readAllStandardOutput();
  ASSERT_TRUE(said.contains("recovering"));
  // Gives the recovery time to get into its writes. SIGKILL cannot be caught, so the child runs no
  // destructor and no rollback of its own, as in a real crash.
  QThread::msleep(40);
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(30000));
  // Read again after the child's end, because a "done" sent between the last read and the kill
  // decides which of the two outcomes below is expected.
  said += child.readAllStandardOutput();

  open();
  EXPECT_EQ(text(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
  // Counts the items that still have all three starting values. Recovery changes each of them, so
  // the count is 0 after a commit and 20000 after a rollback. A number in between would mean that
  // part of the work had been saved.
  const qint64 untouched = count(QStringLiteral(
      "SELECT COUNT(*) FROM playlist_execution_items WHERE state = 'extracting' AND runtime_owner_id = 'app-old' AND "
      "abnormal_death_count = 0"));
  if (said.contains("done")) {
    // The kill came after the commit: then every item was recovered at once.
    EXPECT_EQ(untouched, 0);
    GTEST_SKIP() << "the recovery finished before the kill";
  }
  // SQLite drops the unfinished transaction when the file is next used. This holds for all the
  // items at once only if recovery does its work in a single transaction; the session's owner,
  // checked next, has to be covered by it too.
  EXPECT_EQ(untouched, kItems);
  EXPECT_EQ(text(QStringLiteral("SELECT runtime_owner_id FROM playlist_execution_sessions")), QStringLiteral("app-old"));
}

// ---- activity ----

TEST_F(SourceExecutionRecoveryTest, TheActiveRuleTheSnapshotAndTheHeldDownloads) {
  addDownload(1, QStringLiteral("completed"));
  addDownload(2, QStringLiteral("downloading"));
  addDownload(3, QStringLiteral("queued"));
  // Only a downloading item whose download finished: not active.
  session(QStringLiteral("a"), QStringLiteral("active"));
  // Download 1 is completed, so nothing is left running for this execution, even though the item
  // itself still says downloading.
  item(QStringLiteral("a"), QStringLiteral("x"), 0, QStringLiteral("downloading"), kNone, kNone, 1, kNone, 0, kNone);
  // The same with an item in skeleton (a live one waiting for its probe): active.
  session(QStringLiteral("b"), QStringLiteral("active"));
  item(QStringLiteral("b"), QStringLiteral("x"), 0, QStringLiteral("downloading"), kNone, kNone, 1, kNone, 0, kNone);
  item(QStringLiteral("b"), QStringLiteral("y"), 1, QStringLiteral("skeleton"), kWatch, kNone, kNone, kNone, 0, kNone);
  // Active through a download listed only in download_ids_json.
  session(QStringLiteral("c"), QStringLiteral("queueing"));
  // Download 1 is finished and the string entry does no harm; download 2 is still downloading and
  // makes c active.
  item(QStringLiteral("c"), QStringLiteral("x"), 0, QStringLiteral("queued"), kNone, kNone, kNone,
       QStringLiteral("[1, \"2\", 2]"), 0, kNone);
  // Bad JSON, organisation in trouble, paused, finished: none active.
  session(QStringLiteral("d"), QStringLiteral("active"));
  // Download 2 is running, but a list that cannot be parsed names no downloads, so d has nothing
  // that would make it active.
  item(QStringLiteral("d"), QStringLiteral("x"), 0, QStringLiteral("queued"), kNone, kNone, kNone,
       QStringLiteral("[2"), 0, kNone);
  session(QStringLiteral("e"), QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("needs_attention"));
  item(QStringLiteral("e"), QStringLiteral("x"), 0, QStringLiteral("skeleton"), kNone, kNone, kNone, kNone, 0, kNone);
  session(QStringLiteral("f"), QStringLiteral("active"), QStringLiteral("pause"));
  // Names one download in each column, and both count as held: 3 from download_id and 2 from the
  // list. That c, which is not paused, also uses 2 does not take it out of the held set.
  item(QStringLiteral("f"), QStringLiteral("x"), 0, QStringLiteral("queued"), kNone, kNone, 3,
       QStringLiteral("[2]"), 0, kNone);
  session(QStringLiteral("g"), QStringLiteral("cancelled"), QStringLiteral("pause"));
  item(QStringLiteral("g"), QStringLiteral("x"), 0, QStringLiteral("queued"), kNone, kNone, 1, kNone, 0, kNone);

  EXPECT_EQ(awaitTask(store_->activeExecutionIds()).dataOrThrow(),
            (QSet<QString>{QStringLiteral("b"), QStringLiteral("c")}));
  // Of the ids asked about, the snapshot returns those that belong to an active execution. 1 comes
  // from b and c although it is already completed, and 2 comes from c. 3 belongs only to the
  // paused f, and 99 to none. The one execution waiting for a live stream is b, through its
  // liveWatch item.
  const SourceExecutionActivity activity = awaitTask(store_->activitySnapshot({1, 2, 3, 99})).dataOrThrow();
  EXPECT_EQ(activity.activeExecutionCount, 2);
  EXPECT_EQ(activity.liveWaitingExecutionCount, 1);
  EXPECT_EQ(activity.executionOwnedActiveDownloadIds, (QSet<qint64>{1, 2}));
  EXPECT_EQ(awaitTask(store_->downloadIdsHeldByPausedExecutions()).dataOrThrow(), (QSet<qint64>{2, 3}));

  // The count stream says each change once.
  QList<int> counts;
  // Connected before watchChanges(), since the first value, the count at that moment, is expected
  // without any change to the data.
  QObject::connect(store_.get(), &work::SourceExecutionRepository::activeExecutionCountChanged,
                   [&counts](int value) { counts.append(value); });
  store_->watchChanges();
  ASSERT_TRUE(app::testing::runUntil([&] { return counts.size() == 1; }, std::chrono::seconds(10)));
  // b was active, so pausing it takes the count from 2 to 1. Waiting for that value before the
  // next write makes sure it is reported on its own.
  ASSERT_TRUE(awaitTask(store_->setControlIntent(QStringLiteral("b"), work::SourceExecutionControlIntent::pause))
                  .isSuccess());
  ASSERT_TRUE(app::testing::runUntil([&] { return counts.size() == 2; }, std::chrono::seconds(10)));
  // a was not active, so pausing it leaves the count at 1 and must not send anything. The third
  // value has to come from b running again.
  ASSERT_TRUE(awaitTask(store_->setControlIntent(QStringLiteral("a"), work::SourceExecutionControlIntent::pause))
                  .isSuccess());
  ASSERT_TRUE(awaitTask(store_->setControlIntent(QStringLiteral("b"), work::SourceExecutionControlIntent::run))
                  .isSuccess());
  ASSERT_TRUE(app::testing::runUntil([&] { return counts.size() == 3; }, std::chrono::seconds(10)));
  // Leaves time for a surplus signal to arrive. Without this wait, a repeated value sent just
  // after the third would go unnoticed.
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(counts, (QList<int>{2, 1, 2}));

  // Nothing active: zeros whatever is asked.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = 'pause'"));
  // Downloads 1 and 2 still belong to executions, but all of these are paused now, so the owned
  // set is empty as well as both counts being zero.
  EXPECT_EQ(awaitTask(store_->activitySnapshot({1, 2})).dataOrThrow(), SourceExecutionActivity{});
}

}  // namespace
}  // namespace app::executions::sourcetest
