#include "core/startup/session_marker.h"

#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::core {
namespace {

QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SessionMarkerTest : public testing::TempDirTest {
 protected:
  QString directory() const { return tempDir().filePath(QStringLiteral("support/nested")); }
  QString sessionFile() const { return QDir(directory()).filePath(QStringLiteral("session.json")); }

  // A marker for process 4242 whose clock reads the given times in turn.
  SessionMarker markerAt(std::vector<QDateTime> times) {
    auto shared = std::make_shared<std::vector<QDateTime>>(std::move(times));
    auto next = std::make_shared<std::size_t>(0);
    return SessionMarker([] { return qint64{4242}; },
                         [shared, next] { return shared->at(std::min((*next)++, shared->size() - 1)); });
  }
};

TEST_F(SessionMarkerTest, StartWritesTheRunningRecordCompactAndInOrder) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02.123Z")});
  marker.start(QStringLiteral("45"), directory(), QStringLiteral("1.2.3"));

  EXPECT_EQ(readBytes(sessionFile()),
            QByteArray(R"({"state":"running","pid":4242,"version":"1.2.3","build":"45",)"
                       R"("started_at":"2025-01-31T08:15:02.123Z","activity":"idle",)"
                       R"("updated_at":"2025-01-31T08:15:02.123Z"})"));
  EXPECT_FALSE(QFileInfo::exists(sessionFile() + QStringLiteral(".tmp")));
  ASSERT_TRUE(marker.current().has_value());
  EXPECT_EQ(SessionMarker::readRecord(sessionFile()), marker.current());
}

TEST_F(SessionMarkerTest, TheFirstStampWinsAndItsTimeIsRecorded) {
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
  EXPECT_TRUE(readBytes(sessionFile()).endsWith(R"("reason":"setup","ended_at":"2025-01-31T09:00:00.500Z"})"));
}

TEST_F(SessionMarkerTest, StampsNothingBeforeStart) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  marker.stampEnded(QStringLiteral("bridge"));
  EXPECT_FALSE(marker.current().has_value());
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
}

TEST_F(SessionMarkerTest, NeverEndsTheRecordOfAnotherProcess) {
  // A later launch took the file over, or it went away, or it holds something else.
  const QByteArray otherLaunch =
      R"({"state":"running","pid":777,"version":"","build":"","started_at":"2025-02-01T00:00:00.000Z","activity":"playing"})";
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
      EXPECT_FALSE(QFileInfo::exists(sessionFile()));
    } else {
      EXPECT_EQ(readBytes(sessionFile()), content);
    }
    EXPECT_EQ(again.current()->state, QStringLiteral("running")) << content.toStdString();
  }
}

TEST_F(SessionMarkerTest, AFailedWriteKeepsThePreviousFile) {
  SessionMarker marker = markerAt({utc("2025-01-31T08:15:02Z")});
  marker.start(QString(), directory(), QString());
  const QByteArray before = readBytes(sessionFile());
  // The temporary name is taken by a folder, so the new content cannot be written.
  ASSERT_TRUE(QDir().mkpath(sessionFile() + QStringLiteral(".tmp")));
  marker.stampEnded(QStringLiteral("bridge"));
  EXPECT_EQ(readBytes(sessionFile()), before);
}

TEST(SessionRecordTest, ReadsRecordsByTheStoredRules) {
  struct Case {
    const char* json;
    bool accepted;
  };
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
  EXPECT_EQ(shifted->startedAt, utc("2025-01-31T08:15:02Z"));
  EXPECT_EQ(shifted->startedAt.timeSpec(), Qt::UTC);
  EXPECT_EQ(shifted->version, QStringLiteral("3"));
  EXPECT_EQ(shifted->build, QString());

  const std::optional<SessionRecord> odd = SessionRecord::fromJson(QByteArray(cases[2].json));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->activity, SessionActivity::idle);
  EXPECT_EQ(odd->updatedAt, std::nullopt);
}

TEST(SessionRecordTest, RoundTripsEveryField) {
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
  for (const QString& wire : wires) EXPECT_EQ(sessionActivityWire(sessionActivityFromWire(wire)), wire);
}

}  // namespace
}  // namespace app::core
