/*
 * Runs SessionMarker against real files below a temporary folder, with the process id and the
 * clock passed in so that the written bytes can be compared exactly. A start takes what the
 * previous launch left in session.json into the list in sessions_to_evaluate.json and then writes
 * its own record; later calls rewrite that record until it has ended, and acknowledge shortens the
 * list. The tests damage or replace either file between these calls and look at raw bytes, modes
 * and inodes as well as parsed records. The last tests need no marker object: they cover the boot
 * time, the quit reasons and the JSON rules of a single record.
 */
#include "app/startup/session_marker.h"

#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::core {
namespace {

// The text has to end in Z or an offset, since Qt reads a time without one as local time. A short
// fraction counts as decimals of a second: "09:00:00.5Z" is 500 ms past.
QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

// A missing file and an empty one both come back as empty bytes, so tests that care about the
// difference also ask QFileInfo::exists.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ended launch of `pid` that started at `startedAt`.
SessionRecord endedLaunch(qint64 pid, const char* startedAt) {
  // Fields not set here keep their defaults, so two calls with the same arguments give equal
  // records; the expected lists rely on that.
  SessionRecord record;
  record.state = QStringLiteral("ended");
  record.pid = pid;
  record.startedAt = utc(startedAt);
  record.reason = QStringLiteral("quit:tray");
  return record;
}

// Joins the records' own toJson output without white space, so comparing it with the list file
// also pins the compact form and the order.
QByteArray listJson(const std::vector<SessionRecord>& records) {
  QByteArray json = "[";
  for (const SessionRecord& record : records) {
    // The opening bracket alone has size 1, so the first record gets no comma and an empty vector
    // gives "[]".
    if (json.size() > 1) json += ',';
    json += record.toJson();
  }
  return json + ']';
}

// Reduces a list to its order, as the tests give their launches different pids.
std::vector<qint64> pidsOf(const std::vector<SessionRecord>& records) {
  std::vector<qint64> pids;
  for (const SessionRecord& record : records) pids.push_back(record.pid);
  return pids;
}

// A file put in place of another one that still exists has a different inode even when the bytes
// are the same, so this shows a rewrite that a content comparison would miss. A failed stat gives
// 0.
ino_t inodeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The mask drops the file type bits from st_mode, so the result can be compared with 0600
// directly. A failed stat gives 0, which matches none of the expected modes.
mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class SessionMarkerTest : public testing::TempDirTest {
 protected:
  QString directory() const { return tempDir().filePath(QStringLiteral("support/nested")); }
  QString sessionFile() const { return QDir(directory()).filePath(QStringLiteral("session.json")); }
  QString pendingFile() const { return QDir(directory()).filePath(QStringLiteral("sessions_to_evaluate.json")); }
  // Must name the same file as sessionFile(); the path is spelled out again here because writeFile
  // takes it relative to the temporary folder.
  void writeSession(const QByteArray& bytes) const {
    tempDir().writeFile(QStringLiteral("support/nested/session.json"), bytes);
  }
  void writePending(const QByteArray& bytes) const {
    tempDir().writeFile(QStringLiteral("support/nested/sessions_to_evaluate.json"), bytes);
  }

  // A marker for process 4242 whose clock reads the given times in turn.
  SessionMarker markerAt(std::vector<QDateTime> times) {
    // The clock is handed over as a callable that may be copied, so the times and the position are
    // shared by its copies instead of each counting on its own.
    auto shared = std::make_shared<std::vector<QDateTime>>(std::move(times));
    auto next = std::make_shared<std::size_t>(0);
    // Past its last entry the clock stands still: with two times, the readings are entries 0, 1,
    // 1, 1. At least one time is needed, as size() - 1 would wrap around for an empty vector.
    return SessionMarker([] { return qint64{4242}; },
                         [shared, next] { return shared->at(std::min((*next)++, shared->size() - 1)); });
  }
};

TEST_F(SessionMarkerTest, StartWritesTheRunningRecordCompactAndInOrder) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02.123Z")});
  marker.start(QStringLiteral("45"), directory(), QStringLiteral("1.2.3"));

  // Pins the field order, the three-digit fraction and that reason, ended_at and boot_at are left
  // out while they have no value.
  EXPECT_EQ(readBytes(sessionFile()),
            QByteArray(R"({"state":"running","pid":4242,"version":"1.2.3","build":"45",)"
                       R"("started_at":"2025-01-31T08:15:02.123Z","activity":"idle",)"
                       R"("updated_at":"2025-01-31T08:15:02.123Z"})"));
  EXPECT_FALSE(QFileInfo::exists(sessionFile() + QStringLiteral(".tmp")));
  ASSERT_TRUE(marker.current().has_value());
  // Both sides are optionals, so the comparison covers presence as well as every compared field:
  // what was written reads back as what the marker holds.
  EXPECT_EQ(SessionMarker::readRecord(sessionFile()), marker.current());
}

TEST_F(SessionMarkerTest, ABootTimeGivenToStartIsInTheFirstRecord) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02.123Z")});
  // 09:30 at an offset of 3600 seconds is 08:30 UTC, which is how it must be stored.
  marker.start(QStringLiteral("45"), directory(), QStringLiteral("1.2.3"),
               QDateTime(QDate(2025, 1, 31), QTime(9, 30), QTimeZone(3600)));
  EXPECT_TRUE(readBytes(sessionFile()).endsWith(R"("updated_at":"2025-01-31T08:15:02.123Z","boot_at":"2025-01-31T08:30:00.000Z"})"));
  EXPECT_EQ(SessionMarker::readRecord(sessionFile()), marker.current());

  // A boot time that could not be read leaves the field out, as without one.
  SessionMarker again = markerAt({utc("2025-01-31T09:00:00Z")});
  again.start(QString(), directory(), QString(), QDateTime());
  EXPECT_FALSE(again.current()->bootAt.has_value());
  EXPECT_FALSE(readBytes(sessionFile()).contains("boot_at"));
}

TEST_F(SessionMarkerTest, TheFirstStampWinsAndItsTimeIsRecorded) {
  // One time for the start, one for the first stamp and one that a second stamp would use: an
  // ended_at of 10:00 would show that "update" had overwritten "setup".
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02.000Z"), utc("2025-01-31T09:00:00.5Z"),
                                   utc("2025-01-31T10:00:00Z")});
  marker.start(QString(), directory(), QString());
  marker.stampEnded(QStringLiteral("setup"));
  marker.stampEnded(QStringLiteral("update"));

  const std::optional<SessionRecord> record = SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, QStringLiteral("ended"));
  EXPECT_EQ(record->reason, QStringLiteral("setup"));
  EXPECT_EQ(record->endedAt, utc("2025-01-31T09:00:00.500Z"));
  EXPECT_EQ(record->pid, 4242);
  // The half second given as ".5Z" is written with three digits, and the two ending fields come
  // last in the record.
  EXPECT_TRUE(readBytes(sessionFile()).endsWith(R"("reason":"setup","ended_at":"2025-01-31T09:00:00.500Z"})"));
}

TEST_F(SessionMarkerTest, StampsNothingBeforeStart) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  // Without a start there is neither a record nor a folder, so the call must leave no trace.
  marker.stampEnded(QStringLiteral("bridge"));
  EXPECT_FALSE(marker.current().has_value());
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
}

TEST_F(SessionMarkerTest, NeverEndsTheRecordOfAnotherProcess) {
  // A later launch took the file over, or it went away, or it holds something else.
  const QByteArray otherLaunch =
      R"({"state":"running","pid":777,"version":"","build":"","started_at":"2025-02-01T00:00:00.000Z","activity":"playing"})";
  // Empty content stands for a removed file. The marker runs as process 4242, so neither pid 777
  // nor bytes that do not parse can be taken for its own record.
  for (const QByteArray& content : {otherLaunch, QByteArray("not json"), QByteArray()}) {
    SessionMarker again = markerAt({utc("2025-01-31T08:15:02Z")});
    again.start(QString(), directory(), QString());
    if (content.isEmpty()) {
      ASSERT_TRUE(QFile::remove(sessionFile()));
    } else {
      tempDir().writeFile(QStringLiteral("support/nested/session.json"), content);
    }
    again.stampEnded(QStringLiteral("bridge"));
    if (content.isEmpty()) {
      // The stamp must not bring the file back: a record that has gone is no longer this launch's
      // to end.
      EXPECT_FALSE(QFileInfo::exists(sessionFile()));
    } else {
      EXPECT_EQ(readBytes(sessionFile()), content);
    }
    // The record in memory stays running too, so it does not claim an ending that was not stored.
    EXPECT_EQ(again.current()->state, QStringLiteral("running")) << content.toStdString();
  }
}

TEST_F(SessionMarkerTest, AFailedWriteKeepsThePreviousFile) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  marker.start(QString(), directory(), QString());
  const QByteArray before = readBytes(sessionFile());
  // The temporary name is taken by a folder, so the new content cannot be written.
  ASSERT_TRUE(QDir().mkpath(sessionFile() + QStringLiteral(".tmp")));
  // Opening the temporary file fails on the folder, and since session.json is replaced only by a
  // finished temporary file, its old bytes have to survive.
  marker.stampEnded(QStringLiteral("bridge"));
  EXPECT_EQ(readBytes(sessionFile()), before);
}

TEST_F(SessionMarkerTest, FirstLaunchWritesAnEmptyListAndOwnerOnlyFiles) {
  // Leftovers of another writer must not lend the new files their mode.
  ASSERT_TRUE(QDir().mkpath(directory()));
  // Unreadable content yields no previous launch, so the list expected below stays empty although
  // a session file exists.
  writeSession("garbage");
  ASSERT_EQ(::chmod(QFile::encodeName(sessionFile()).constData(), 0644), 0);
  writePending("[]");
  const QString staleTemporary = sessionFile() + QStringLiteral(".tmp");
  tempDir().writeFile(QStringLiteral("support/nested/session.json.tmp"), "stale");
  ASSERT_EQ(::chmod(QFile::encodeName(staleTemporary).constData(), 0666), 0);

  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  EXPECT_TRUE(marker.start(QString(), directory(), QString()).empty());

  EXPECT_EQ(readBytes(pendingFile()), QByteArray("[]"));
  EXPECT_EQ(modeOf(sessionFile()), 0600u);
  // The list held "[]" before and after, but writePending set no mode, so start has to write the
  // list anew even if its content does not change.
  EXPECT_EQ(modeOf(pendingFile()), 0600u);
  EXPECT_FALSE(QFileInfo::exists(staleTemporary));
  EXPECT_EQ(marker.readPending().size(), 0u);
}

TEST_F(SessionMarkerTest, ThePreviousLaunchIsHandedOverAsReadAndOnlyOnce) {
  // The first reading becomes started_at, the second the updated_at of the activity change; both
  // must come through the handover unchanged.
  SessionMarker first = markerAt({utc("2025-01-31T08:00:00Z"), utc("2025-01-31T08:05:00Z")});
  first.start(QStringLiteral("7"), directory(), QStringLiteral("1.0"));
  first.setActivity(SessionActivity::downloading);
  const SessionRecord crashed = *first.current();  // never stamped: killed while downloading

  SessionMarker second([] { return qint64{5000}; }, [] { return utc("2025-01-31T09:00:00Z"); });
  const std::vector<SessionRecord> pending = second.start(QStringLiteral("8"), directory(), QStringLiteral("1.1"));
  ASSERT_EQ(pending.size(), 1u);
  // The record is passed on with its state still "running". That is what tells a launch that was
  // killed from one that stamped its end, so start must not tidy it up.
  EXPECT_EQ(pending[0], crashed);
  EXPECT_EQ(pending[0].state, QStringLiteral("running"));
  EXPECT_EQ(second.readPending(), pending);
  EXPECT_EQ(SessionMarker::readRecord(sessionFile())->pid, 5000);

  // A start that finds its predecessor already listed (say, the list was written but the new
  // record was not) does not list it twice.
  writeSession(crashed.toJson());
  // Overwriting session.json also removed the record of pid 5000, so the one pid expected is 4242,
  // found both in the file and in the list.
  SessionMarker third([] { return qint64{6000}; }, [] { return utc("2025-01-31T10:00:00Z"); });
  EXPECT_EQ(pidsOf(third.start(QString(), directory(), QString())), std::vector<qint64>{4242});
}

TEST_F(SessionMarkerTest, KeepsTheTenNewestWithThePreviousLaunchLast) {
  // Eleven unacknowledged launches, stored out of order.
  std::vector<SessionRecord> listed;
  // The day serves as the pid, so the expected pids can be read as dates.
  for (int day : {5, 1, 11, 3, 2, 4, 6, 8, 7, 10, 9}) {
    // Pads the day to two digits, 5 becoming "05", as the ISO date needs them.
    const QString startedAt = QStringLiteral("2025-01-%1T00:00:00Z").arg(day, 2, 10, QLatin1Char('0'));
    listed.push_back(endedLaunch(day, qPrintable(startedAt)));
  }
  writePending(listJson(listed));
  // The previous launch started before some of the listed ones (its clock was off), yet it goes last.
  writeSession(endedLaunch(99, "2025-01-06T12:00:00Z").toJson());

  SessionMarker marker = markerAt({utc("2025-02-01T00:00:00Z")});
  const std::vector<SessionRecord> pending = marker.start(QString(), directory(), QString());

  // Eleven listed launches and the previous one make twelve. With a limit of ten the two oldest, 1
  // and 2, go, and 99 stays at the end although its start lies between those of 6 and 7.
  EXPECT_EQ(pidsOf(pending), (std::vector<qint64>{3, 4, 5, 6, 7, 8, 9, 10, 11, 99}));
  EXPECT_EQ(readBytes(pendingFile()), listJson(pending));
  // Read back, the list is in start order again.
  EXPECT_EQ(pidsOf(marker.readPending()), (std::vector<qint64>{3, 4, 5, 6, 99, 7, 8, 9, 10, 11}));
}

TEST_F(SessionMarkerTest, AnUnreadableSessionFileCountsAsAbsentAndIsReplaced) {
  // A valid record that each case below spoils in one respect, so that a refusal can have no other
  // cause.
  const QByteArray running =
      R"({"state":"running","pid":77,"version":"","build":"",)"
      R"("started_at":"2025-01-30T00:00:00.000Z","activity":"idle"})";
  struct Case {
    const char* name;
    QByteArray content;
  };
  // Cutting 20 bytes takes the closing brace along. The trailing spaces of the last case are legal
  // in JSON, so there the size alone makes the file unreadable.
  const Case cases[] = {
      {"truncated", running.left(running.size() - 20)},
      {"pid of the wrong kind", QByteArray(running).replace("77", "\"77\"")},
      {"activity of the wrong kind", QByteArray(running).replace("\"idle\"", "1")},
      {"an array", '[' + running + ']'},
      {"over the size limit", running + QByteArray(SessionMarker::kMaxFileBytes, ' ')},
  };
  for (const Case& c : cases) {
    writeSession(c.content);
    writePending("[]");
    SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
    EXPECT_TRUE(marker.start(QString(), directory(), QString()).empty()) << c.name;
    // The spoilt file does not block the launch: the new record has taken its place.
    EXPECT_EQ(SessionMarker::readRecord(sessionFile()), marker.current()) << c.name;
  }
}

TEST_F(SessionMarkerTest, BadListElementsAreSkippedAloneAndAListThatIsNoArrayIsRewritten) {
  const QByteArray good1 = endedLaunch(1, "2025-01-01T00:00:00Z").toJson();
  const QByteArray good2 = endedLaunch(2, "2025-01-02T00:00:00Z").toJson();
  // Four elements fail for different reasons: a number as activity, an array as reason, a start
  // time that does not parse and a value that is no object. The two good ones stand in the wrong
  // order, so the result also shows the sorting.
  writePending("[" + good2 + "," +
               R"({"state":"ended","pid":3,"started_at":"2025-01-03T00:00:00Z","activity":5},)"
               R"({"state":"ended","pid":4,"started_at":"2025-01-04T00:00:00Z","reason":["quit"]},)"
               R"({"state":"ended","pid":5,"started_at":"not a time"},)"
               R"(17,)" +
               good1 + "]");
  SessionMarker marker = markerAt({utc("2025-02-01T00:00:00Z")});
  EXPECT_EQ(pidsOf(marker.start(QString(), directory(), QString())), (std::vector<qint64>{1, 2}));
  EXPECT_EQ(readBytes(pendingFile()), "[" + good1 + "," + good2 + "]");

  // An object holding a good record, an array without its end and a valid array pushed over the
  // size limit: in none of them may the good record inside be picked out.
  for (const QByteArray& notAList : {QByteArray("{" "\"0\":" + good1 + "}"), QByteArray("[" + good1),
                                     QByteArray("[" + good1 + "]" + QByteArray(SessionMarker::kMaxFileBytes, ' '))}) {
    writePending(notAList);
    // The marker of the previous pass left its own record in session.json, and it would be handed
    // over here. An empty file counts as no previous launch.
    writeSession(QByteArray());
    SessionMarker again = markerAt({utc("2025-02-02T00:00:00Z")});
    EXPECT_TRUE(again.readPending().empty());
    EXPECT_TRUE(again.start(QString(), directory(), QString()).empty());
    EXPECT_EQ(readBytes(pendingFile()), QByteArray("[]")) << notAList.left(40).toStdString();
  }
}

TEST_F(SessionMarkerTest, AcknowledgedLaunchesLeaveTheList) {
  const SessionRecord a = endedLaunch(1, "2025-01-01T00:00:00Z");
  const SessionRecord b = endedLaunch(2, "2025-01-02T00:00:00Z");
  const SessionRecord c = endedLaunch(3, "2025-01-03T00:00:00Z");
  writePending(listJson({a, b, c}));
  SessionMarker marker = markerAt({utc("2025-02-01T00:00:00Z")});
  // A marker learns its folder in start, so this must not touch the file.
  marker.acknowledge({b});
  EXPECT_EQ(readBytes(pendingFile()), listJson({a, b, c})) << "nothing before start";

  const std::vector<SessionRecord> pending = marker.start(QString(), directory(), QString());
  // The same pid in another launch is not the acknowledged one.
  marker.acknowledge({b, endedLaunch(3, "2025-01-09T00:00:00Z")});
  EXPECT_EQ(marker.readPending(), (std::vector<SessionRecord>{a, c}));
  // The list returned by start still contains b, which has already gone; acknowledging it again
  // does no harm.
  marker.acknowledge(pending);
  EXPECT_EQ(readBytes(pendingFile()), QByteArray("[]"));
}

TEST_F(SessionMarkerTest, ActivityHeartbeatAndBootTimeRewriteTheRunningRecord) {
  // Start takes 08:00 and the change to converting 08:01. Touch must then get 08:02, which shows
  // that neither the repeated idle nor the boot time used up a reading.
  SessionMarker marker = markerAt({utc("2025-01-31T08:00:00Z"), utc("2025-01-31T08:01:00Z"),
                                   utc("2025-01-31T08:02:00Z"), utc("2025-01-31T08:03:00Z")});
  marker.start(QString(), directory(), QString());
  const ino_t started = inodeOf(sessionFile());

  marker.setActivity(SessionActivity::idle);
  // The marker starts out idle, so this change is none. A rewrite would have given the file a new
  // inode even with equal bytes.
  EXPECT_EQ(inodeOf(sessionFile()), started) << "the same activity again is not written";
  marker.setActivity(SessionActivity::converting);
  marker.setBootTime(QDateTime(QDate(2025, 1, 31), QTime(9, 30), QTimeZone(3600)));
  std::optional<SessionRecord> onDisk = SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(onDisk.has_value());
  EXPECT_EQ(onDisk->activity, SessionActivity::converting);
  EXPECT_EQ(onDisk->updatedAt, utc("2025-01-31T08:01:00Z"));
  EXPECT_TRUE(readBytes(sessionFile()).endsWith(R"("boot_at":"2025-01-31T08:30:00.000Z"})"));

  marker.touch();
  onDisk = SessionMarker::readRecord(sessionFile());
  EXPECT_EQ(onDisk->updatedAt, utc("2025-01-31T08:02:00Z"));
  EXPECT_EQ(onDisk, marker.current());
}

TEST_F(SessionMarkerTest, TheHeartbeatStopsOnceTheRecordHasEnded) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:00:00Z"), utc("2025-01-31T08:05:00Z")});
  marker.start(QString(), directory(), QString());
  marker.startHeartbeat();
  // Starting twice must not leave a second heartbeat behind, so that the one stop below is enough.
  marker.startHeartbeat();
  EXPECT_TRUE(marker.heartbeatRunning());
  marker.touch();
  EXPECT_TRUE(marker.heartbeatRunning());

  marker.stampEnded(QStringLiteral("quit:window"));
  const QByteArray ended = readBytes(sessionFile());
  // After the end, a touch writes nothing and switches the heartbeat off; the activity and the
  // boot time that follow are ignored as well.
  marker.touch();
  EXPECT_FALSE(marker.heartbeatRunning());
  marker.setActivity(SessionActivity::playing);
  marker.setBootTime(utc("2025-01-31T07:00:00Z"));
  EXPECT_EQ(readBytes(sessionFile()), ended);
}

TEST_F(SessionMarkerTest, AStampTheHostMadeMeanwhileIsNeverUndone) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:00:00.250Z"), utc("2025-01-31T08:05:00Z")});
  marker.start(QString(), directory(), QString());
  marker.startHeartbeat();
  // What the host leaves when it ends a launch that did not answer its quit request.
  QByteArray stamped = readBytes(sessionFile());
  stamped.replace(R"("state":"running")", R"("state":"ended")");
  // Removes the closing brace so that the two ending fields can be added. Pid and start time stay
  // those of this marker, which is how it can recognise its own launch in the file.
  stamped.chop(1);
  stamped += R"(,"reason":"early_quit","ended_at":"2025-01-31T08:04:59Z"})";
  writeSession(stamped);

  marker.touch();
  marker.setActivity(SessionActivity::downloading);
  marker.stampEnded(QStringLiteral("quit:window"));
  // The host's ended_at has no fraction, while the marker writes three digits, so even a rewrite
  // with the same meaning would change these bytes.
  EXPECT_EQ(readBytes(sessionFile()), stamped);
  // The marker takes over the stamp it finds on disk, so its own "quit:window" comes too late here
  // as well.
  EXPECT_EQ(marker.current()->reason, QStringLiteral("early_quit"));
  marker.touch();
  EXPECT_FALSE(marker.heartbeatRunning());
}

TEST_F(SessionMarkerTest, DeeplyNestedValuesAreNotFollowed) {
  // 400,000 levels would exhaust the stack of a parser that recurses into each one.
  const QByteArray deep = QByteArray(400'000, '[') + QByteArray(400'000, ']');
  writeSession(R"({"state":"running","pid":77,"started_at":"2025-01-30T00:00:00Z","version":)" + deep + "}");
  writePending("[" + deep + "," + endedLaunch(1, "2025-01-01T00:00:00Z").toJson() + "]");
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  // The previous launch still counts, as its odd value sits in version, whose kind does not decide
  // whether a record is accepted. In the list, the nested element is dropped and the good one
  // behind it is kept.
  EXPECT_EQ(pidsOf(marker.start(QString(), directory(), QString())), (std::vector<qint64>{1, 77}));
}

TEST(SessionMarkerWithoutFolderTest, DoesNothingAtAll) {
  testing::TempDir workingFolder;
  const QString previous = QDir::currentPath();
  // An empty folder name could resolve to the working folder, so the test works inside an empty
  // one and checks at the end that it still is.
  ASSERT_TRUE(QDir::setCurrent(workingFolder.path()));
  SessionMarker marker([] { return qint64{1}; }, [] { return utc("2025-01-31T08:00:00Z"); });
  EXPECT_TRUE(marker.start(QString(), QString(), QString()).empty());
  marker.setActivity(SessionActivity::playing);
  marker.stampEnded(QStringLiteral("setup"));
  marker.acknowledge({});
  EXPECT_FALSE(marker.current().has_value());
  EXPECT_TRUE(marker.readPending().empty());
  EXPECT_TRUE(QDir(workingFolder.path()).isEmpty());
  // The working folder belongs to the whole process; it is put back before the temporary folder is
  // destroyed.
  QDir::setCurrent(previous);
}

TEST(SessionBootTimeTest, ComesFromTheBtimeLine) {
  struct Case {
    const char* text;
    std::optional<QDateTime> boot;
  };
  // 1738224000 seconds are 20118 days and 8 hours after the epoch, hence 2025-01-30 08:00 UTC. The
  // name must begin its line, so "xbtime" is no match, and zero, negative or unreadable values
  // count as no boot time.
  const Case cases[] = {
      {"cpu  1 2 3\nintr 5\nctxt 9\nbtime 1738224000\nprocesses 4\n", utc("2025-01-30T08:00:00Z")},
      {"btime 1738224000", utc("2025-01-30T08:00:00Z")},
      {"cpu 1\nbtime 0\n", std::nullopt},
      {"cpu 1\nbtime -5\n", std::nullopt},
      {"cpu 1\nbtime soon\n", std::nullopt},
      {"cpu 1\nxbtime 1738224000\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionMarker::bootTimeFromProcStat(c.text), c.boot) << c.text;

  // Reads the running system, so only its general properties can be checked: present, in UTC and
  // in the past.
  const std::optional<QDateTime> boot = SessionMarker::systemBootTime();
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->timeSpec(), Qt::UTC);
  EXPECT_LT(*boot, QDateTime::currentDateTimeUtc());
}

TEST(QuitStampReasonTest, NamesTheQuitPath) {
  struct Case {
    const char* source;
    const char* reason;
  };
  // The command key wins over "window", and so does the tray. Other sources are put in lower case,
  // with each run of characters outside a-z and 0-9 becoming one underscore: in the long case
  // "__Ü" gives "_", "--" gives "_" and "ü " gives "_".
  const Case cases[] = {
      {"Menu: Quit (Dock)", "quit:menu_quit_dock_"},
      {"CMD+Q", "quit:cmd_q"},
      {"shortcut Cmd+q in window", "quit:cmd_q"},
      {"Tray icon over the window", "quit:tray"},
      {"keyboard", "quit:keyboard"},
      {"Window close", "quit:window"},
      {"system", "quit:system"},
      {"__Über--Menü 2__", "quit:_ber_men_2_"},
      {"", "quit:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quitStampReason(QString::fromUtf8(c.source)), QLatin1String(c.reason)) << c.source;
  }
}

TEST(SessionRecordTest, ReadsRecordsByTheStoredRules) {
  struct Case {
    const char* json;
    bool accepted;
  };
  // State, pid and start time must be present and of the right kind. An unknown activity or an
  // unreadable updated_at is forgiven, but an activity or reason of the wrong kind, null included,
  // rejects the record. The checks below pick cases 1 and 2 by position, so new cases belong at
  // the end.
  const Case cases[] = {
      {R"({"state":"ended","pid":7,"started_at":"2025-01-31T08:15:02.123456Z","reason":"bridge"})", true},
      {R"({"state":"running","pid":7.0,"started_at":"2025-01-31T10:15:02+02:00","version":3})", true},
      {R"({"state":"running","pid":7,"started_at":"2025-01-31T08:15:02Z","activity":"unknown","updated_at":"no"})", true},
      {R"({"state":"running","pid":"7","started_at":"2025-01-31T08:15:02Z"})", false},
      {R"({"state":1,"pid":7,"started_at":"2025-01-31T08:15:02Z"})", false},
      {R"({"state":"running","pid":7,"started_at":"yesterday"})", false},
      {R"({"state":"running","pid":7,"started_at":"2025-01-31T08:15:02Z","activity":3})", false},
      {R"({"state":"running","pid":7,"started_at":"2025-01-31T08:15:02Z","reason":null})", false},
      {R"([{"state":"running","pid":7,"started_at":"2025-01-31T08:15:02Z"}])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionRecord::fromJson(QByteArray(c.json)).has_value(), c.accepted) << c.json;
  }

  const std::optional<SessionRecord> shifted = SessionRecord::fromJson(QByteArray(cases[1].json));
  ASSERT_TRUE(shifted.has_value());
  // 10:15:02 at +02:00 is 08:15:02 UTC. QDateTime compares instants, so the time spec needs the
  // check of its own that follows.
  EXPECT_EQ(shifted->startedAt, utc("2025-01-31T08:15:02Z"));
  EXPECT_EQ(shifted->startedAt.timeSpec(), Qt::UTC);
  EXPECT_EQ(shifted->version, QStringLiteral("3"));
  EXPECT_EQ(shifted->build, QString());

  const std::optional<SessionRecord> odd = SessionRecord::fromJson(QByteArray(cases[2].json));
  ASSERT_TRUE(odd.has_value());
  // The record was accepted with "unknown" as its activity, which reads as idle, and with "no" as
  // updated_at, which reads as absent.
  EXPECT_EQ(odd->activity, SessionActivity::idle);
  EXPECT_EQ(odd->updatedAt, std::nullopt);
}

TEST(SessionRecordTest, RoundTripsEveryField) {
  // Gives every field a value other than its default, so that one lost in writing or reading
  // breaks the equality.
  SessionRecord record;
  record.state = QStringLiteral("ended");
  record.pid = 99;
  record.version = QStringLiteral("2.0.0");
  record.build = QStringLiteral("7");
  record.startedAt = utc("2025-01-31T08:15:02.001Z");
  record.activity = SessionActivity::postProcessing;
  record.updatedAt = utc("2025-01-31T08:20:00Z");
  record.reason = QStringLiteral("quit:tray");
  record.endedAt = utc("2025-01-31T08:21:00Z");
  record.bootAt = utc("2025-01-30T07:00:00Z");
  EXPECT_EQ(SessionRecord::fromJson(record.toJson()), record) << record.toJson().toStdString();

  const QStringList wires = {QStringLiteral("idle"), QStringLiteral("downloading"), QStringLiteral("post_processing"),
                             QStringLiteral("converting"), QStringLiteral("playing")};
  // An unknown wire name falls back to idle, so a name missing from either direction would come
  // back changed.
  for (const QString& wire : wires) EXPECT_EQ(sessionActivityWire(sessionActivityFromWire(wire)), wire);
}

}  // namespace
}  // namespace app::core
