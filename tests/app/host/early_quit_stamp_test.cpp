// The stamp against session files as the library leaves them, and as they should never be taken.

#include "app/host/early_quit_stamp.h"

#include "app/startup/session_marker.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace app::host {
namespace {

// The tests pass this number in as the caller's own pid, so a record counts as owned when its pid
// is 4242, whatever process runs the tests.
constexpr qint64 kOwnPid = 4242;

class EarlyQuitStampTest : public testing::TempDirTest {
 protected:
  QString sessionFile() const { return tempDir().filePath(QStringLiteral("session.json")); }
  // Gives an empty array when the file can't be opened, so on its own an empty result doesn't tell
  // a missing file from an empty one.
  QByteArray read() const {
    QFile file(sessionFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The 678 ms are there on purpose: a stamp that rounded or kept fractions would differ from the
  // expected 18:04:05Z.
  const QDateTime now_ = QDateTime(QDate(2025, 1, 31), QTime(18, 4, 5, 678), Qt::UTC);
};

TEST_F(EarlyQuitStampTest, ARunningRecordOfThisProcessEndsAndKeepsEveryOtherMemberInPlace) {
  struct Case {
    const char* name;
    QByteArray record;
    QByteArray stamped;
  };
  // Results are compared as whole texts, so member order counts. In the first record "state"
  // changes where it stands, and the missing "reason" and "ended_at" go to the end. In the second
  // "reason" already exists and is replaced in place, so "ended_at" alone is appended. Its pid
  // 4242.9 still matches 4242 and is written back with its fraction, and the nested member keeps
  // "b" before "a".
  const Case cases[] = {
      {"library record",
       R"({"state":"running","pid":4242,"version":"1.2","build":"7","started_at":"2025-01-31T08:15:02.123Z","activity":"idle","updated_at":"2025-01-31T08:15:02.123Z","boot_at":"2025-01-30T07:00:00.000Z"})",
       R"({"state":"ended","pid":4242,"version":"1.2","build":"7","started_at":"2025-01-31T08:15:02.123Z","activity":"idle","updated_at":"2025-01-31T08:15:02.123Z","boot_at":"2025-01-30T07:00:00.000Z","reason":"early_quit","ended_at":"2025-01-31T18:04:05Z"})"},
      {"fractional pid, earlier reason replaced",
       R"({"pid":4242.9,"reason":"x","state":"running","extra":[1,{"b":2,"a":1}]})",
       R"({"pid":4242.9,"reason":"early_quit","state":"ended","extra":[1,{"b":2,"a":1}],"ended_at":"2025-01-31T18:04:05Z"})"},
  };
  for (const Case& item : cases) {
    // writeFile answers the path it wrote; an empty one means the setup failed.
    ASSERT_FALSE(tempDir().writeFile(QStringLiteral("session.json"), item.record).isEmpty());
    EXPECT_TRUE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, now_)) << item.name;
    EXPECT_EQ(read(), item.stamped) << item.name;
  }
}

TEST_F(EarlyQuitStampTest, AnyOtherFileIsLeftByteForByte) {
  // The records fail in different ways: a foreign pid, a session already ended, "Running" with a
  // capital, a pid given as text, no pid, a state inside a list, an array around the object, a
  // missing closing brace, and no content.
  const QByteArray cases[] = {
      R"({"state":"running","pid":1})",
      R"({"state":"ended","pid":4242,"reason":"quit:tray"})",
      R"({"state":"Running","pid":4242})",
      R"({"state":"running","pid":"4242"})",
      R"({"state":"running"})",
      R"({"state":["running"],"pid":4242})",
      R"([{"state":"running","pid":4242}])",
      R"({"state":"running","pid":4242)",
      "",
  };
  for (const QByteArray& record : cases) {
    ASSERT_FALSE(tempDir().writeFile(QStringLiteral("session.json"), record).isEmpty());
    EXPECT_FALSE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, now_)) << record.constData();
    EXPECT_EQ(read(), record);
  }
  EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::Files), QStringList{QStringLiteral("session.json")})
      << "no temporary file left behind";
}

TEST_F(EarlyQuitStampTest, NeitherCreatesTheFileNorFollowsALinkInItsPlace) {
  // This must run before the link below takes the same path.
  EXPECT_FALSE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, now_));
  EXPECT_FALSE(QFile::exists(sessionFile()));

  const QByteArray running = R"({"state":"running","pid":4242})";
  const QString target = tempDir().writeFile(QStringLiteral("elsewhere.json"), running);
  ASSERT_TRUE(QFile::link(target, sessionFile()));
  EXPECT_FALSE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, now_));
  // Replacing the file by a rename would leave the target intact but turn the link into a plain
  // file, so both the link and the target's bytes are checked.
  EXPECT_EQ(QFile::symLinkTarget(sessionFile()), target);
  QFile linked(target);
  ASSERT_TRUE(linked.open(QIODevice::ReadOnly));
  EXPECT_EQ(linked.readAll(), running);
}

TEST_F(EarlyQuitStampTest, TheEndTimeIsUtcInWholeSeconds) {
  tempDir().writeFile(QStringLiteral("session.json"), R"({"state":"running","pid":4242})");
  // The same instant at +05:00 reads 23:04:05.678; writing the local clock time would give the
  // wrong hour.
  const QDateTime local = now_.toOffsetFromUtc(5 * 3600);
  ASSERT_TRUE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, local));
  EXPECT_TRUE(read().contains(R"("ended_at":"2025-01-31T18:04:05Z")")) << read().constData();
}

TEST_F(EarlyQuitStampTest, TheLibrarysMarkerReadsTheStampAndKeepsIt) {
  // The marker's clock runs 60 s behind the stamp's, and its pid matches the stamping caller,
  // which makes its record eligible.
  core::SessionMarker marker([] { return kOwnPid; }, [this] { return now_.addSecs(-60); });
  marker.start(QStringLiteral("7"), tempDir().path(), QStringLiteral("1.2"));
  marker.setBootTime(now_.addDays(-1));
  ASSERT_TRUE(stampEarlyQuitIfOwned(sessionFile(), kOwnPid, now_));
  const QByteArray stamped = read();

  // Late steps of the library in the moment before it is killed.
  marker.touch();
  marker.stampEnded(QStringLiteral("quit:window"));
  // Had stampEnded written, the reason would now be "quit:window" in place of "early_quit".
  EXPECT_EQ(read(), stamped);

  const std::optional<core::SessionRecord> record = core::SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, QStringLiteral("ended"));
  EXPECT_EQ(record->reason, QStringLiteral("early_quit"));
  // The file holds whole seconds, so the parsed time is 18:04:05.000, which is now_ less its 678
  // ms. The boot time below keeps its milliseconds.
  EXPECT_EQ(record->endedAt, now_.addMSecs(-678));
  EXPECT_EQ(record->bootAt, now_.addDays(-1));
  // The marker's own copy has to follow the file too, or its view of the session would still be a
  // running one.
  EXPECT_EQ(marker.current(), record);
}

}  // namespace
}  // namespace app::host
