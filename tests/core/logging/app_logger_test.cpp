#include "core/logging/app_logger.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_log_output.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace app::core {
namespace {

// A settable local clock shared with the output's threads.
class TestClock {
 public:
  explicit TestClock(const QDateTime& start) : msecs_(std::make_shared<std::atomic<qint64>>(start.toMSecsSinceEpoch())) {}
  void set(const QDateTime& time) { msecs_->store(time.toMSecsSinceEpoch()); }
  std::function<QDateTime()> function() const {
    return [msecs = msecs_] { return QDateTime::fromMSecsSinceEpoch(msecs->load()); };
  }

 private:
  std::shared_ptr<std::atomic<qint64>> msecs_;
};

const QDateTime kStart(QDate(2025, 3, 14), QTime(9, 30, 5));

class AppLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.isValid()); }

  QString logFolder() const { return root_.filePath(QStringLiteral("support/logs")); }
  QString todaysFile() const { return logFolder() + QStringLiteral("/tarnu_2025-03-14.log"); }

  AppLogOutput::Options options(std::function<QString()> folder = {}) const {
    if (!folder) folder = [path = logFolder()] { return path; };
    return AppLogOutput::Options{QStringLiteral("tarnu"), std::move(folder), clock_.function()};
  }

  static QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
  }

  static QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  static void setModified(const QString& path, const QDateTime& time, bool followLink = true) {
    const timeval times[2] = {{static_cast<time_t>(time.toSecsSinceEpoch()), 0},
                              {static_cast<time_t>(time.toSecsSinceEpoch()), 0}};
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(followLink ? ::utimes(name.constData(), times) : ::lutimes(name.constData(), times), 0) << name.constData();
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  QTemporaryDir root_;
  TestClock clock_{kStart};
};

TEST_F(AppLoggerTest, TwoLineWarningIsFourLinesWithOneTimePrefix) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const AppLogger logger(output);
  logger.warning(QStringLiteral("[Test] first line\nsecond line"));

  ASSERT_EQ(output.currentLogFile(), todaysFile());
  const QStringList lines = fileLines(todaysFile());
  ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
  const QString prefix = QStringLiteral("[2025-03-14 09:30:05] ");
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
  EXPECT_EQ(lines[0], prefix + QStringLiteral("\u250C") + QString(119, QChar(0x2500)));
  EXPECT_EQ(lines[1], prefix + QStringLiteral("\u2502 \u26A0\uFE0F [Test] first line"));
  EXPECT_EQ(lines[2], prefix + QStringLiteral("\u2502 \u26A0\uFE0F second line"));
  EXPECT_EQ(lines[3], prefix + QStringLiteral("\u2514") + QString(119, QChar(0x2500)));
}

TEST_F(AppLoggerTest, DebugAndInfoWriteNothing) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const AppLogger logger(output);
  logger.debug(QStringLiteral("debug"));
  logger.debug(QStringLiteral("debug"), std::runtime_error("boom"), QStringLiteral("#0 x"));
  logger.info(QStringLiteral("info"));
  EXPECT_TRUE(fileBytes(todaysFile()).isEmpty());
}

TEST_F(AppLoggerTest, ErrorObjectsOfEveryKindAndTheirFrames) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const AppLogger logger(output);
  QStringList trace;
  for (int i = 0; i < 10; ++i) trace.append(QStringLiteral("#%1 frame%1").arg(i));

  logger.error(QStringLiteral("storage"), AppException::storage(QStringLiteral("Disk full")), trace.join(QLatin1Char('\n')));
  logger.fatal(QStringLiteral("null"), ExceptionPtr());
  logger.warning(QStringLiteral("std"), std::runtime_error("standard failure"));

  const QString text = QString::fromUtf8(fileBytes(todaysFile()));
  EXPECT_TRUE(text.contains(AppException::storage(QStringLiteral("Disk full")).toString()));
  EXPECT_TRUE(text.contains(QStringLiteral("\u2502 #2   frame2")));
  EXPECT_FALSE(text.contains(QStringLiteral("frame3")));
  EXPECT_TRUE(text.contains(QStringLiteral("\u2502 null\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\u2502 standard failure\n")));
  // The stack captured at the call never shows the logger's own frames.
  EXPECT_FALSE(text.contains(QStringLiteral("AppLogger")));
}

TEST_F(AppLoggerTest, FileLinesCarryNoEscapeAndNoSecrets) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const AppLogger logger(output);
  logger.warning(QStringLiteral("\x1B[31mred\x1B[0m \x1B[1;32mgreen\x1B[m \x1B]0;title\x07"));
  logger.error(QStringLiteral("[Net] GET https://cdn.example.com/v.mp4?token=SECRET123abc failed"),
               QStringLiteral("proxy http://alice:hunter2pass@10.0.0.1:8080 refused"));

  const QByteArray bytes = fileBytes(todaysFile());
  EXPECT_FALSE(bytes.contains('\x1B'));
  EXPECT_TRUE(bytes.contains("red green"));
  EXPECT_FALSE(bytes.contains("SECRET123abc"));
  EXPECT_FALSE(bytes.contains("hunter2pass"));
  EXPECT_TRUE(bytes.contains("[Net] GET"));
}

TEST_F(AppLoggerTest, FolderAndFileAreOwnerOnly) {
  // A file left by an earlier run with a lax mode is tightened too.
  ASSERT_TRUE(QDir().mkpath(logFolder()));
  writeFile(todaysFile(), "[2025-03-14 08:00:00] earlier\n");
  ASSERT_EQ(::chmod(QFile::encodeName(todaysFile()).constData(), 0644), 0);

  AppLogOutput output(options());
  output.waitForInitialisation();
  AppLogger(output).warning(QStringLiteral("x"));

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(todaysFile()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(logFolder()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Appended, not replaced.
  EXPECT_EQ(fileLines(todaysFile()).value(0), QStringLiteral("[2025-03-14 08:00:00] earlier"));
  EXPECT_EQ(fileLines(todaysFile()).size(), 4);
}

TEST_F(AppLoggerTest, FileIsChosenOncePerProcess) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  clock_.set(QDateTime(QDate(2025, 3, 15), QTime(0, 0, 1)));
  AppLogger(output).warning(QStringLiteral("after midnight"));
  EXPECT_EQ(output.currentLogFile(), todaysFile());
  EXPECT_TRUE(fileLines(todaysFile()).value(0).startsWith(QStringLiteral("[2025-03-15 00:00:01] ")));
  EXPECT_FALSE(QFileInfo::exists(logFolder() + QStringLiteral("/tarnu_2025-03-15.log")));
}

TEST_F(AppLoggerTest, BlocksLoggedDuringInitialisationAreWrittenInOrderWhenItEnds) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  AppLogOutput output(options([gate, path = logFolder()] {
    gate.wait();
    return path;
  }));
  const AppLogger logger(output);
  logger.warning(QStringLiteral("one"));
  logger.error(QStringLiteral("two"));
  logger.fatal(QStringLiteral("three"));
  EXPECT_FALSE(output.currentLogFile().has_value());
  EXPECT_FALSE(QFileInfo::exists(todaysFile()));

  clock_.set(QDateTime(QDate(2025, 3, 14), QTime(9, 31, 0)));
  release.set_value();
  output.waitForInitialisation();
  logger.warning(QStringLiteral("four"));

  const QStringList lines = fileLines(todaysFile());
  ASSERT_EQ(lines.size(), 12);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" one")));
  EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" two")));
  EXPECT_TRUE(lines[7].endsWith(QStringLiteral(" three")));
  EXPECT_TRUE(lines[10].endsWith(QStringLiteral(" four")));
  // Deferred blocks carry the time they were finally written.
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith(QStringLiteral("[2025-03-14 09:31:00] ")));
}

TEST_F(AppLoggerTest, FailedInitialisationLosesBlocksQuietly) {
  writeFile(root_.filePath(QStringLiteral("support")), "a file where the folder should be");
  AppLogOutput output(options());
  const AppLogger logger(output);
  logger.warning(QStringLiteral("lost"));
  output.waitForInitialisation();
  logger.error(QStringLiteral("lost too"));
  EXPECT_FALSE(output.currentLogFile().has_value());
  EXPECT_TRUE(QCoro::waitFor(logger.getRecentLogs()).isEmpty());
  QCoro::waitFor(logger.cleanOldLogs());
}

TEST_F(AppLoggerTest, RecentLogsAreTheLastLinesScrubbed) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const AppLogger logger(output);
  EXPECT_EQ(QCoro::waitFor(logger.getRecentLogs(100)), QString());

  QByteArray content;
  for (int i = 1; i <= 250; ++i) content += "line " + QByteArray::number(i) + "\n";
  writeFile(todaysFile(), content);
  QStringList expected;
  for (int i = 151; i <= 250; ++i) expected.append(QStringLiteral("line %1").arg(i));
  EXPECT_EQ(QCoro::waitFor(logger.getRecentLogs(100)), expected.join(QLatin1Char('\n')));
  EXPECT_EQ(QCoro::waitFor(logger.getRecentLogs()).count(QLatin1Char('\n')), 199);
  EXPECT_EQ(QCoro::waitFor(logger.getRecentLogs(1000)).count(QLatin1Char('\n')), 249);

  // Lines written by anything else are scrubbed on the way out too.
  writeFile(todaysFile(), "contact bob@example.com\nplain\n");
  const QString recent = QCoro::waitFor(logger.getRecentLogs());
  EXPECT_FALSE(recent.contains(QStringLiteral("bob@example.com")));
  EXPECT_TRUE(recent.endsWith(QStringLiteral("\nplain")));

  // Today is the date now, not the date the output started.
  clock_.set(kStart.addDays(1));
  EXPECT_EQ(QCoro::waitFor(logger.getRecentLogs()), QString());
}

TEST_F(AppLoggerTest, CleanOldLogsDeletesOnlyLogFilesOlderThanSevenWholeDays) {
  AppLogOutput output(options());
  output.waitForInitialisation();
  const QDateTime now = kStart;
  const QDir folder(logFolder());
  struct Entry {
    const char* name;
    QDateTime modified;
    bool kept;
  };
  const Entry files[] = {
      {"tarnu_2025-03-06.log", now.addDays(-8), false},
      {"pelmor_2025-01-01.log", now.addDays(-60), false},
      {"tarnu_2025-03-07.log", now.addDays(-7).addSecs(-23 * 3600), true},
      {"tarnu_2025-03-14.log", now, true},
      {"notes.txt", now.addDays(-30), true},
      {"archive.log.gz", now.addDays(-30), true},
  };
  for (const Entry& e : files) {
    writeFile(folder.filePath(QLatin1String(e.name)), "x\n");
    setModified(folder.filePath(QLatin1String(e.name)), e.modified);
  }
  ASSERT_TRUE(folder.mkdir(QStringLiteral("old.log")));
  setModified(folder.filePath(QStringLiteral("old.log")), now.addDays(-30));
  const QString outside = root_.filePath(QStringLiteral("outside.log"));
  writeFile(outside, "keep me\n");
  setModified(outside, now.addDays(-30));
  ASSERT_TRUE(QFile::link(outside, folder.filePath(QStringLiteral("link.log"))));
  setModified(folder.filePath(QStringLiteral("link.log")), now.addDays(-30), false);

  QCoro::waitFor(AppLogger(output).cleanOldLogs());

  for (const Entry& e : files) {
    EXPECT_EQ(QFileInfo::exists(folder.filePath(QLatin1String(e.name))), e.kept) << e.name;
  }
  EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("old.log"))).isDir());
  EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("link.log"))).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(AppLoggerTest, GlobalLoggerWritesToTheBrandsApplicationSupportFolder) {
  EXPECT_EQ(&AppLogger::instance(), &appLogger);
  EXPECT_EQ(&appLogger.output(), &AppLogOutput::instance());
  EXPECT_EQ(AppLogOutput::defaultLogFolder(), applicationSupportDirectory() + QStringLiteral("/logs"));
  appLogger.warning(QStringLiteral("[AppLoggerTest] global"));
  AppLogOutput::instance().waitForInitialisation();
  const std::optional<QString> file = AppLogOutput::instance().currentLogFile();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(QFileInfo(*file).absolutePath(), AppLogOutput::defaultLogFolder());
  EXPECT_TRUE(QFileInfo(*file).fileName().startsWith(BrandConfig::current().brandWord() + QLatin1Char('_')));
  EXPECT_TRUE(QCoro::waitFor(appLogger.getRecentLogs()).contains(QStringLiteral("[AppLoggerTest] global")));
}

}  // namespace
}  // namespace app::core
