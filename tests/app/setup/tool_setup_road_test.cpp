// The first run as a user meets it: the setup screen with the real tool registry, Debian's tools
// where the system has them and a loopback release server in place of the tool releases.

#include "app/setup/binary_setup_screen.h"

#include "app/setup/binary_setup_controller.h"
#include "core/config/brand_config.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"
#include "core/tools/tool_process.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_update_watch.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::setup {
namespace {

using namespace std::chrono_literals;
using core::BinaryType;

// Tests replace the host through codeHostingRoot but not the path, so this and the checksum path
// have to equal what the installer asks for. Otherwise the loopback server has nothing to serve.
const QString kRoadAssetPath = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/yt-dlp");
const QString kRoadSumsPath = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/SHA2-256SUMS");
// Used both in the release makeManager pins and as the route of the served archive, so the two
// cannot drift apart.
const QString kRoadDenoPath = QStringLiteral("/denoland/deno/releases/download/v9/deno.zip");

// A yt-dlp zip application whose entry runs Debian's yt_dlp module and reports `version`, padded
// past the size floor of a downloaded yt-dlp.
QByteArray makeRoadZipapp(const QString& folder, const QString& version) {
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp.pyz"));
  // The program answers --version before it imports yt_dlp, so it reports the version given here
  // and not that of Debian's module. The padding is random and stored uncompressed, so the file
  // keeps its size. A start line in front does no harm, since zip readers find the archive from
  // its end.
  const QString script = QStringLiteral(R"PY(
import io, os, sys, zipfile
out, version = sys.argv[1], sys.argv[2]
main = """import sys
if "--version" in sys.argv[1:]:
    print("%s")
    sys.exit(0)
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import yt_dlp
yt_dlp.main()
""" % version
# Built like the released one: the archive, then the start line put in front of it.
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
    z.writestr("__main__.py", main)
    z.writestr("padding.bin", os.urandom(1600000))
with open(out, "wb") as f:
    f.write(b"#!/usr/bin/env python3\n" + archive.getvalue())
)PY");
  QProcess python;
  // With -c, Python puts the arguments after the script into sys.argv from index 1 on: the output
  // path, then the version.
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path, version});
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
  // still gets whatever bytes could be read.
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// Gives 64 lowercase hex digits, the form used both in the checksum list and for the pinned deno
// digest.
QByteArray roadSha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

class ToolSetupRoadTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Has to come first, as the paths below lie in the folder that the base class sets up.
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // The options go in as a parameter and not as a capture, so they live in the coroutine's own
    // frame. A failed open becomes nullopt, which the assertion below turns into a failed test
    // instead of an exception.
    auto opened = QCoro::waitFor([](preferences::PreferenceStore::Options o)
                                     -> QCoro::Task<std::optional<std::shared_ptr<preferences::PreferenceStore>>> {
      auto result = co_await preferences::PreferenceStore::open(std::move(o));
      if (result.isFailure()) co_return std::nullopt;
      co_return result.dataOrThrow();
    }(options));
    ASSERT_TRUE(opened.has_value());
    preferences_ = *opened;
    // The search folder starts empty, so the manager finds a system tool only after a test has
    // linked it.
    QDir().mkpath(searchFolder());
  }

  QString searchFolder() const { return tempDir().filePath(QStringLiteral("path")); }
  // The manager is given the folder "data" and keeps its own programs beside it, in
  // "data.tools/bin".
  QString toolFolder() const { return tempDir().filePath(QStringLiteral("data.tools/bin")); }

  // Debian's program, linked into the narrowed search folder.
  void linkSystemTool(const QString& name) const {
    // A symbolic link can be made even when its target does not exist, so success here does not
    // show that the tool is installed. The assertion leaves this helper, not the calling test.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/") + name, QDir(searchFolder()).filePath(name))) << name.toStdString();
  }

  // Deno's release is pinned to `denoDigest` (by default one no download matches).
  std::unique_ptr<core::BinaryManager> makeManager(const QString& releaseRoot, const QString& denoDigest = QString(64, u'b')) {
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    // Narrows the search to the linked tools, so the result does not depend on what else the
    // machine has installed.
    options.systemTools = core::SystemToolSearch{{searchFolder()}, false};
    options.preferences = preferences_;
    options.sources.codeHostingRoot = releaseRoot;
    // With no mirrors, a test whose release host is down cannot get the file from somewhere else.
    options.sources.mirrorBases = {};
    // The default digest has the length of a SHA-256 in hex but repeats one letter, so a
    // downloaded archive does not match it. A test that wants its archive opened passes the real
    // digest.
    options.sources.deno =
        core::PinnedToolRelease{QStringLiteral("9"), kRoadDenoPath, denoDigest, true, QStringLiteral("deno")};
    // Short delays let tests with a dead host reach their final error quickly.
    options.downloadRetryDelays = {10ms, 10ms};
    options.proxyWait = 100ms;
    return std::make_unique<core::BinaryManager>(std::move(options));
  }

  // The installer is built on the manager and the callback writes through completions, so both
  // have to outlive the screen. The tests declare them first, which destroys the screen before
  // them.
  std::unique_ptr<BinarySetupScreen> makeScreen(core::BinaryManager& manager, int* completions) {
    BinarySetupEnvironment environment;
    environment.installer = BinarySetupInstaller::fromManager(manager);
    environment.windowVisible = [] { return true; };
    environment.logWarning = [this](const QString& line) { warnings_.append(line); };
    auto screen = std::make_unique<BinarySetupScreen>(std::move(environment), [completions] { ++*completions; }, nullptr,
                                                      core::BrandConfig::resolve(core::Brand::tarnu));
    screen->resize(820, 680);
    // A child widget counts as visible only while its window is shown, and the tests check
    // isVisible().
    screen->show();
    return screen;
  }

  // Serves the program together with its checksum list. A non-empty listedDigest takes the place
  // of the real one, which gives an intact file with a list that contradicts it.
  void publishZipapp(const QString& version, const QByteArray& listedDigest = {}) {
    const QString folder = tempDir().filePath(QStringLiteral("release-") + version);
    QDir().mkpath(folder);
    const QByteArray bytes = makeRoadZipapp(folder, version);
    server_.addBody(kRoadAssetPath, bytes, "application/octet-stream");
    // The line has the sha256sum layout: digest, two spaces, file name.
    server_.addBody(kRoadSumsPath, (listedDigest.isEmpty() ? roadSha256(bytes) : listedDigest) + "  yt-dlp\n");
  }

  app::testing::LoopbackHttpServer server_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // Collects what the screen logs, so that a setup that does not complete can say why.
  QStringList warnings_;
};

TEST_F(ToolSetupRoadTest, DebiansToolsCompleteTheSetupOfflineAndAreReportedAsTheSystems) {
  if (!QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable()) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  // Deno is left out here and is not needed for the setup to complete.
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe", "gallery-dl", "node"}) linkSystemTool(QString::fromLatin1(name));
  // Nothing answers at the release host.
  auto manager = makeManager(QStringLiteral("http://127.0.0.1:1"));
  int completions = 0;
  auto screen = makeScreen(*manager, &completions);
  // The completion callback fires from the event loop, so the test keeps the loop running until
  // the count changes.
  ASSERT_TRUE(app::testing::runUntil([&] { return completions == 1; }, 30s));
  EXPECT_TRUE(screen->controller().state().complete);

  QList<QMap<QString, QString>> reports;
  // Just the probe and the event sink matter for reportVersions(). The other operations are stubs
  // that do nothing or give a fixed answer.
  core::YtdlpUpdateWatch::Operations operations;
  operations.runUpdate = [](bool) -> QCoro::Task<void> { co_return; };
  operations.readHistory = [] { return QList<core::BinaryUpdateRecord>{}; };
  operations.anyDownloadActive = [] { return false; };
  operations.autoUpdateEnabled = [] { return std::optional<bool>(true); };
  core::BinaryManager* tools = manager.get();
  // Probes through the same manager the screen used, so the report describes the tools that this
  // setup settled on.
  operations.probeTool = [tools](BinaryType type) { return core::probeTool(*tools, type); };
  operations.track = [&](const QString& name, const QMap<QString, QString>& properties) {
    if (name == QStringLiteral("binary_versions")) reports.append(properties);
  };
  core::YtdlpUpdateWatch watch(std::move(operations));
  QCoro::waitFor(watch.reportVersions());
  ASSERT_EQ(reports.size(), 1);
  QProcess debian;
  // The expected version is asked from the installed program itself, so the test holds for
  // whichever version the machine has. Trimming removes the newline after it.
  debian.start(QStringLiteral("/usr/bin/yt-dlp"), {QStringLiteral("--version")});
  ASSERT_TRUE(debian.waitForFinished(60000));
  EXPECT_EQ(reports.first().value(QStringLiteral("yt_dlp")), QString::fromUtf8(debian.readAllStandardOutput()).trimmed());
  // Shows that the linked programs were used where they are and were not taken for downloaded
  // ones.
  EXPECT_EQ(reports.first().value(QStringLiteral("yt_dlp_location")), QStringLiteral("system"));
  EXPECT_EQ(reports.first().value(QStringLiteral("ffmpeg_location")), QStringLiteral("system"));
}

TEST_F(ToolSetupRoadTest, TheReleasedYtDlpIsInstalledWithProgressAndDownloadsForReal) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  // yt-dlp is not linked, so the manager has to fetch it from the loopback server.
  for (const char* name : {"ffmpeg", "ffprobe", "gallery-dl", "node"}) linkSystemTool(QString::fromLatin1(name));
  publishZipapp(QStringLiteral("2026.12.01"));
  // Slow enough to be seen installing.
  server_.setDelay(kRoadAssetPath, 700ms);
  auto manager = makeManager(server_.baseUrl());
  int completions = 0;
  auto screen = makeScreen(*manager, &completions);

  // A current status exists while a tool is being installed. The delay on the asset keeps that
  // state long enough to check the progress widget and take a picture.
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->controller().state().currentStatus.has_value(); }, 30s));
  EXPECT_EQ(screen->controller().state().visualState(), BinarySetupVisualState::preparing);
  EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("binary-setup-progress"))->isVisible());
  QDir().mkpath(app::testing::screenshotDirectory());
  // The picture is for people to look at, and no check depends on it.
  screen->grab().save(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("setup-road-installing.png")));

  ASSERT_TRUE(app::testing::runUntil([&] { return completions == 1; }, 60s))
      << warnings_.join(u'\n').toStdString() << " state " << static_cast<int>(screen->controller().state().visualState());
  const QString program = toolFolder() + QStringLiteral("/yt-dlp");
  // The path lies in the manager's own folder and not in the search folder, so this is the
  // downloaded copy.
  EXPECT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), program);
  // This version exists only in the published program, so the answer comes from running that file
  // and not Debian's.
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.12.01"));
  QFile installed(program);
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  // The served file starts with "#!/usr/bin/env python3", while the installed one names the
  // interpreter the manager chose. The install therefore rewrites the first line, and a plain byte
  // comparison with the served file would fail.
  EXPECT_EQ(installed.readLine().trimmed(), QByteArray("#!") + manager->python().zipapp.value_or(QString()).toUtf8());
  installed.close();

  // The installed program downloads a clip from the loopback server.
  app::testing::LoopbackHttpServer media(clips.folder);
  const QString output = tempDir().filePath(QStringLiteral("downloads/clip.mp4"));
  // Runs the installed file by its path, so the rewritten start line is put to use. --no-part
  // writes straight to the output name, and --no-cache-dir keeps yt-dlp from writing a cache
  // outside the test's folder.
  const core::ToolRun run = QCoro::waitFor(core::runToolProgram(
      program,
      {QStringLiteral("--no-part"), QStringLiteral("--no-cache-dir"), QStringLiteral("-o"), output,
       media.url(u'/' + clips.relativePath(clips.mp4))},
      120s));
  EXPECT_TRUE(run.exitedWith(0)) << run.standardError.toStdString() << run.error.toStdString();
  // Compares sizes and not contents, which is enough to notice an empty or cut-off download.
  EXPECT_EQ(QFileInfo(output).size(), QFileInfo(clips.mp4).size());
}

TEST_F(ToolSetupRoadTest, AWrongDigestOrAHostileArchivePlacesNothing) {
  for (const char* name : {"ffmpeg", "ffprobe", "gallery-dl"}) linkSystemTool(QString::fromLatin1(name));
  // The list names a digest of the right length that does not belong to the bytes, so the file
  // arrives whole and fails at the comparison.
  publishZipapp(QStringLiteral("2026.12.01"), QByteArray(64, 'c'));
  // Deno's archive names a link and a path above the folder instead of the program.
  const QString archive = tempDir().filePath(QStringLiteral("deno.zip"));
  QProcess python;
  // The entry "../deno" would land one level above the target folder if its name were followed.
  // The upper 16 bits of external_attr hold the Unix mode, and 0o120777 marks the entry "deno" as
  // a symbolic link, with its content /bin/sh as the target.
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../deno", "#!/bin/sh\necho escaped\n")
    link = zipfile.ZipInfo("deno")
    link.external_attr = (0o120777 << 16)
    z.writestr(link, "/bin/sh")
)PY"),
                archive});
  ASSERT_TRUE(python.waitForFinished(60000));
  QFile zip(archive);
  ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
  const QByteArray hostile = zip.readAll();
  server_.addBody(kRoadDenoPath, hostile, "application/zip");

  // Pinned, so that only the archive's content can stop it.
  auto manager = makeManager(server_.baseUrl(), QString::fromLatin1(roadSha256(hostile)));

  QList<core::BinaryDownloadProgress> deno;
  // Goes to the installer directly and not through the screen, so each tool's events can be read
  // on their own. The lists may be captured by reference because waitFor returns after the
  // download has ended.
  QCoro::waitFor(manager->installer().downloadBinary(BinaryType::deno,
                                                     [&](const core::BinaryDownloadProgress& p) { deno.append(p); }));
  ASSERT_FALSE(deno.isEmpty());
  // A refused download does not throw here: the error comes as the last progress event.
  EXPECT_TRUE(deno.last().isError());
  QList<core::BinaryDownloadProgress> ytDlp;
  QCoro::waitFor(manager->installer().downloadBinary(BinaryType::ytDlp,
                                                     [&](const core::BinaryDownloadProgress& p) { ytDlp.append(p); }));
  ASSERT_FALSE(ytDlp.isEmpty());
  // ASSERT, because the next line reads through the optional error.
  ASSERT_TRUE(ytDlp.last().isError());
  EXPECT_TRUE(ytDlp.last().error->startsWith(QStringLiteral("Integrity verification failed for yt-dlp.")))
      << ytDlp.last().error->toStdString();

  // Nothing was placed, nothing escaped, and no partial download is left to run.
  const QStringList left = QDir(toolFolder()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  // The listing includes hidden entries and, through QDir::System, broken links, so a placed link
  // would show up as well. Other file names are accepted.
  for (const QString& name : left) {
    EXPECT_FALSE(name == QStringLiteral("yt-dlp") || name == QStringLiteral("deno") || name.endsWith(QStringLiteral(".pending")))
        << name.toStdString();
  }
  // This is where "../deno" would end up when unpacked into data.tools/bin.
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("data.tools/deno"))));
  // A rejected file must not be remembered either, or later lookups would hand out its path.
  EXPECT_EQ(manager->cachedPath(BinaryType::ytDlp), std::nullopt);
  EXPECT_EQ(manager->cachedPath(BinaryType::deno), std::nullopt);
}

TEST_F(ToolSetupRoadTest, WhatTheAppCannotSupplyIsNamedWithItsPackageUntilTheUserInstallsIt) {
  if (!QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable()) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  // gallery-dl and deno stay missing to the end of this test, and the setup still completes once
  // yt-dlp is there.
  linkSystemTool(QStringLiteral("ffmpeg"));
  linkSystemTool(QStringLiteral("ffprobe"));
  // The release host is down.
  auto manager = makeManager(QStringLiteral("http://127.0.0.1:1"));
  int completions = 0;
  auto screen = makeScreen(*manager, &completions);
  // Waits for the error and for the end of the run, so the screen is read in its final state.
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return screen->controller().state().error.has_value() && !screen->controller().state().running; }, 60s));
  auto* command = screen->findChild<QWidget*>(QStringLiteral("binary-setup-install-command"));
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->isVisible());
  QString line;
  // The widget is found by its object name and may be a line edit or a label. If it is neither,
  // the text stays empty and the check below fails.
  if (auto* edit = qobject_cast<QLineEdit*>(command)) line = edit->text();
  if (auto* label = qobject_cast<QLabel*>(command)) line = label->text();
  // Just the beginning is compared, so further packages may follow yt-dlp in the command.
  EXPECT_TRUE(line.startsWith(QStringLiteral("sudo apt install yt-dlp"))) << line.toStdString();
  QDir().mkpath(app::testing::screenshotDirectory());
  screen->grab().save(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("setup-road-install-by-hand.png")));

  // The user installs the package and presses Retry.
  linkSystemTool(QStringLiteral("yt-dlp"));
  auto* retry = screen->findChild<QPushButton*>(QStringLiteral("binary-setup-retry"));
  ASSERT_NE(retry, nullptr);
  // A real click also tests the connection from the button to the controller.
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return completions == 1; }, 60s));
  // The retry has to search again: the first run found no yt-dlp, and the link was added after it.
  EXPECT_EQ(manager->cachedLocation(BinaryType::ytDlp), core::BinaryLocationKind::system);
}

}  // namespace
}  // namespace app::setup
