// The failure rules against what real ffmpeg prints when it fails: the last lines of its standard
// error, as the job log keeps them.

#include "features/conversion/public/domain/conversion_failure.h"

#include "core/media/conversion_disk_full.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <unistd.h>

namespace app::conversion {
namespace {

class ConversionFailureRunsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    clip_ = testing::sharedMediaFile({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=320x240:rate=25:duration=4"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:duration=4"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                      QStringLiteral("-shortest")},
                                     QStringLiteral(".mp4"));
    ASSERT_FALSE(clip_.isEmpty()) << "ffmpeg could not make the clip";
  }

  struct Run {
    int exitCode = 0;
    QString tail;  // the last lines of standard error
  };

  // `launcher` runs ffmpeg (e.g. in a mount namespace of its own).
  static Run run(const QStringList& arguments, const QStringList& launcher = {}) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    const QStringList ffmpeg = QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-y")} + arguments;
    const QStringList command = launcher + ffmpeg;
    process.start(command.front(), command.mid(1));
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "ffmpeg did not finish";
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return {process.exitCode(), lines.mid(std::max<qsizetype>(0, lines.size() - 12)).join(QLatin1Char('\n'))};
  }

  static void expectKey(const Run& run, const char* key) {
    SCOPED_TRACE(run.tail.toStdString());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(ConversionFailure::classify(run.tail).key, QString::fromLatin1(key));
  }

  QString output(const QString& name = QStringLiteral("out.mp4")) const { return tempDir().filePath(name); }

  QString clip_;
};

TEST_F(ConversionFailureRunsTest, MissingInput) {
  const Run missing = run({QStringLiteral("-i"), tempDir().filePath(QStringLiteral("gone/killed timed out.mp4")), output()});
  expectKey(missing, "converter.errors.inputMissing");
}

TEST_F(ConversionFailureRunsTest, DamagedInput) {
  QByteArray noise(64 * 1024, '\0');
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + (i >> 5) * 31) & 0xff);
  const QString damaged = tempDir().writeFile(QStringLiteral("damaged.mp4"), noise);
  expectKey(run({QStringLiteral("-i"), damaged, output()}), "converter.errors.damaged");
}

TEST_F(ConversionFailureRunsTest, UnknownEncoder) {
  // ffmpeg names an encoder it does not know "Unknown encoder", which none of the rules reads as a
  // missing codec; the run's exit code is what the engine's failure text carries.
  const Run unknown = run({QStringLiteral("-i"), clip_, QStringLiteral("-c:v"), QStringLiteral("nosuchencoder"), output()});
  ASSERT_TRUE(unknown.tail.contains(QLatin1StringView("Unknown encoder"))) << unknown.tail.toStdString();
  expectKey(unknown, "converter.errors.unknown");
  const ConversionFailure exited =
      ConversionFailure::classify(QStringLiteral("FFmpeg exited with code %1").arg(unknown.exitCode));
  EXPECT_EQ(exited.key, "converter.errors.unknownWithCode");
  EXPECT_EQ(exited.args.value(QStringLiteral("code")), QString::number(unknown.exitCode));
}

TEST_F(ConversionFailureRunsTest, PermissionDenied) {
  // Root may write anywhere it can chmod; sysfs refuses new files even to root.
  QString folder = tempDir().filePath(QStringLiteral("locked"));
  if (::geteuid() == 0) {
    folder = QStringLiteral("/sys");
  } else {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
  expectKey(run({QStringLiteral("-i"), clip_, folder + QStringLiteral("/out.mp4")}), "converter.errors.outputUnavailable");
}

TEST_F(ConversionFailureRunsTest, FullDisk) {
  // A 2 MiB tmpfs mounted in a mount namespace of ffmpeg's own, so nothing outside sees it.
  const QString mountPoint = tempDir().filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(mountPoint));
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
  const QStringList launcher{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("mount -t tmpfs -o size=2m tmpfs \"$0\" || exit 97; exec \"$@\""),
                             mountPoint};
  QProcess probe;
  probe.start(launcher.front(), launcher.mid(1) + QStringList{QStringLiteral("true")});
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    GTEST_SKIP() << "mounting was refused: " << QString::fromUtf8(probe.readAllStandardError()).trimmed().toStdString()
                 << " (exit " << probe.exitCode() << ")";
  }
  // Raw video fills 2 MiB within the first second.
  const Run full = run({QStringLiteral("-i"), clip_, QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), mountPoint + QStringLiteral("/out.avi")},
                       launcher);
  EXPECT_TRUE(core::ConversionDiskFull::matches(full.tail)) << full.tail.toStdString();
  expectKey(full, "converter.errors.diskFull");
  // The mount went with ffmpeg's namespace.
  EXPECT_TRUE(QDir(mountPoint).isEmpty());
}

}  // namespace
}  // namespace app::conversion
