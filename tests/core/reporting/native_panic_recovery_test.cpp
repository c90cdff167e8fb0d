#include "core/reporting/native_panic_recovery.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::reporting {
namespace {

class NativePanicRecoveryTest : public testing::TempDirTest {
 protected:
  QString folder() const { return tempDir().filePath(QStringLiteral("native_panics")); }
  void put(const QString& name, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(QDir(folder()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QStringList left() const { return QDir(folder()).entryList(QDir::Files | QDir::System, QDir::Name); }
};

TEST_F(NativePanicRecoveryTest, FilesGoInNameOrderAndOnlyAcceptedOnesLeave) {
  EXPECT_EQ(testing::awaitTask(NativePanicRecoveryService::recoverPending(folder(), {})), 0);
  EXPECT_EQ(NativePanicRecoveryService::discardPending(folder()), 0);
  put(QStringLiteral("b.json"), R"({"message":"second","backtrace":"","release":"tarnu@2.1.0+77","timestamp":"2026-05-01T10:00:00.000Z","thread":"io"})");
  put(QStringLiteral("a.json"), R"({"message":"first","release":"tarnu@"})");
  put(QStringLiteral("c.json"), R"(["not", "an", "object"])");
  put(QStringLiteral("d.json"), R"({"backtrace":"#0"})");
  put(QStringLiteral("e.txt"), "{\"message\":\"other extension\"}");
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), QDir(folder()).filePath(QStringLiteral("f.json"))));

  QList<NativePanicReport> seen;
  const int recovered = testing::awaitTask(NativePanicRecoveryService::recoverPending(
      folder(), [&seen](NativePanicReport report) -> QCoro::Task<bool> {
        seen.append(report);
        // The first is refused: it stays for a later run.
        co_return seen.size() > 1;
      }));
  EXPECT_EQ(recovered, 1);
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen.at(0).message, QStringLiteral("first"));
  EXPECT_FALSE(seen.at(0).appVersion.has_value());
  EXPECT_FALSE(seen.at(0).timestamp.has_value());
  const NativePanicReport& second = seen.at(1);
  EXPECT_EQ(second.message, QStringLiteral("second"));
  EXPECT_EQ(second.backtrace, QStringLiteral("The native core recorded no backtrace"));
  EXPECT_EQ(second.appVersion, QStringLiteral("2.1.0"));
  EXPECT_EQ(second.build, QStringLiteral("77"));
  ASSERT_TRUE(second.timestamp.has_value());
  const nlohmann::ordered_json metadata = nlohmann::ordered_json::parse(second.metadata.toStdString());
  EXPECT_EQ(metadata.at("recovered_from_disk"), true);
  EXPECT_EQ(metadata.at("panic").at("thread"), "io");
  const CrashSubmission submission = second.toSubmission();
  EXPECT_EQ(submission.kind, QString::fromLatin1(kNativePanicKind));
  EXPECT_EQ(submission.severity, QStringLiteral("critical"));
  EXPECT_EQ(submission.crashedAt, *second.timestamp);

  EXPECT_EQ(left(), (QStringList{QStringLiteral("a.json"), QStringLiteral("c.json"), QStringLiteral("d.json"),
                                  QStringLiteral("e.txt"), QStringLiteral("f.json")}));
  EXPECT_TRUE(QFile::exists(QStringLiteral("/etc/hostname")));
  // Crash reports off: every panic file goes unsent, other files stay.
  EXPECT_EQ(NativePanicRecoveryService::discardPending(folder()), 4);
  EXPECT_EQ(left(), QStringList{QStringLiteral("e.txt")});
}

TEST(NativePanicReleaseTest, VersionAndBuild) {
  EXPECT_EQ(parseNativePanicRelease(QStringLiteral("tarnu@1.2.3+45"))->build, QStringLiteral("45"));
  EXPECT_EQ(parseNativePanicRelease(QStringLiteral("tarnu@1.2.3+45"))->version, QStringLiteral("1.2.3"));
  EXPECT_FALSE(parseNativePanicRelease(QStringLiteral("tarnu@1.2.3"))->build.has_value());
  EXPECT_FALSE(parseNativePanicRelease(QStringLiteral("tarnu@")).has_value());
  EXPECT_FALSE(parseNativePanicRelease(QStringLiteral("tarnu")).has_value());
  EXPECT_FALSE(parseNativePanicRelease(std::nullopt).has_value());
}

}  // namespace
}  // namespace app::reporting
