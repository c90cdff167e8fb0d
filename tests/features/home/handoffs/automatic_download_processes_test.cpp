// The tool processes one automatic download of a direct mp4 starts in a new profile, counted by
// stand-ins that note each run and then run the real tool: one yt-dlp run, never asked for its
// help (that was read beside the first screen), ffprobe at most once, and ffmpeg only for the
// list's picture. Real database file, real yt-dlp and ffmpeg, real window.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/startup/start_gate.h"
#include "core/tools/ytdlp_capabilities.h"
#include "core/utils/detached_task.h"
#include "features/home/header/link_field_controller.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::home {
namespace {

// The log line of one run: the tool's name and its arguments.
QByteArray noteAndRunPython(const QString& log) {
  return "#!/usr/bin/python3\n"
         "import sys\n"
         "with open(" +
         ("'" + log.toUtf8() + "'") +
         ", 'a') as log:\n"
         "    log.write('yt-dlp ' + ' '.join(sys.argv[1:]) + '\\n')\n"
         "from yt_dlp import main\n"
         "main()\n";
}

QByteArray noteAndRunShell(const QString& log, const QString& name, const QString& real) {
  return "#!/bin/bash\n"
         "printf '%s\\n' \"" +
         name.toUtf8() + " $*\" >> '" + log.toUtf8() +
         "'\n"
         "exec '" +
         real.toUtf8() + "' \"$@\"\n";
}

class AutomaticDownloadProcessesTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty() || ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    QFile real(ytDlp);
    if (!real.open(QIODevice::ReadOnly) || !real.readLine().startsWith("#!/usr/bin/python3")) {
      GTEST_SKIP() << "the installed yt-dlp is not the Python one the stand-in runs";
    }
    stands_ = tempDir().filePath(QStringLiteral("tools"));
    log_ = tempDir().filePath(QStringLiteral("runs.log"));
    ASSERT_TRUE(QDir().mkpath(stands_));
    writeStandIn(QStringLiteral("yt-dlp"), noteAndRunPython(log_));
    writeStandIn(QStringLiteral("ffmpeg"), noteAndRunShell(log_, QStringLiteral("ffmpeg"), ffmpeg));
    writeStandIn(QStringLiteral("ffprobe"), noteAndRunShell(log_, QStringLiteral("ffprobe"), ffprobe));
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    options.systemTools = core::SystemToolSearch{{stands_}, false};
    options.pythonCandidates = {};
    tools_ = std::make_shared<core::BinaryManager>(std::move(options));
    adjustOverrides = [tools = tools_](core::AppContainer::Overrides& overrides) { overrides.binaryManager = tools; };
    HomeContainerTest::SetUp();
  }

  void writeStandIn(const QString& name, const QByteArray& script) {
    QFile file(QDir(stands_).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QStringList runs() const {
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  static qsizetype countOf(const QStringList& lines, const QString& tool) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(tool + QLatin1Char(' ')); });
  }

  QString stands_;
  QString log_;
  std::shared_ptr<core::BinaryManager> tools_;
};

TEST_F(AutomaticDownloadProcessesTest, ADirectMp4InANewProfileRunsOneYtDlpNoHelpAndAtMostOneProbe) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  QFile clip(clips.mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/media/direct.mp4"), clip.readAll(), "video/mp4");
  const QString link = server.url(QStringLiteral("/media/direct.mp4"));
  ASSERT_FALSE(container_->settings().activePreset().controller().state().useManualMode) << "automatic download is off";

  // Start-up: the tool check, then what yt-dlp supports is read beside the first screen.
  const core::Result<bool> checked = app::testing::awaitTask(core::checkRequiredTools(*tools_));
  ASSERT_TRUE(checked.isSuccess());
  const QString note = core::ytDlpCapabilitiesNotePath(tools_->toolFolder());
  ASSERT_TRUE(app::testing::runUntil([&] { return QFileInfo::exists(note); }, std::chrono::seconds(60)));
  QFile::remove(log_);

  // The user types the link and presses Enter.
  screen_->linkField().setText(link);
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const QList<downloads::DownloadEntity> listed = rows();
        return listed.size() == 1 && !anyActiveIn(listed) && !screen_->headerFeed().isBusy();
      },
      std::chrono::minutes(3)));
  const QList<downloads::DownloadEntity> listed = rows();
  ASSERT_EQ(listed.size(), 1);
  ASSERT_EQ(downloads::name(listed.front().status), QStringLiteral("completed"))
      << listed.front().errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(noDialogOpen());
  // Whatever the download started (thumbnail, probe) has ended before the runs are read.
  const QByteArray engine = tempDir().filePath(QStringLiteral("engine")).toUtf8();
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        return app::testing::processesWith(engine).isEmpty() && app::testing::processesWith(folder_.toUtf8()).isEmpty();
      },
      std::chrono::seconds(60)));

  const QStringList ran = runs();
  const QString all = ran.join(QStringLiteral("\n"));
  // Neither its help nor its version: both were noted at start-up.
  for (const QString& line : ran) {
    EXPECT_FALSE(line == QLatin1String("yt-dlp --help") || line == QLatin1String("yt-dlp --version"))
        << all.toStdString();
  }
  // One run reads the link and transfers it: no analysis ran before it.
  EXPECT_EQ(countOf(ran, QStringLiteral("yt-dlp")), 1) << all.toStdString();
  for (const QString& line : ran) {
    if (line.startsWith(QLatin1String("yt-dlp "))) EXPECT_FALSE(line.contains(QLatin1String("--load-info-json")));
  }
  EXPECT_LE(countOf(ran, QStringLiteral("ffprobe")), 1) << all.toStdString();
  // Nothing is embedded into a direct mp4 by the default preset: the one ffmpeg is the list's
  // picture, one frame of the delivered file.
  EXPECT_LE(countOf(ran, QStringLiteral("ffmpeg")), 1) << all.toStdString();
  for (const QString& line : ran) {
    if (line.startsWith(QLatin1String("ffmpeg ")))
      EXPECT_TRUE(line.contains(QLatin1String("-frames:v 1"))) << all.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(QDir(listed.front().savePath).filePath(listed.front().filename)));
  // The row shows what the run described, not the link it started with.
  EXPECT_EQ(listed.front().title.value_or(QString()), QStringLiteral("direct"));
  EXPECT_TRUE(listed.front().filename.startsWith(QLatin1String("direct"))) << listed.front().filename.toStdString();
}

}  // namespace
}  // namespace app::home
