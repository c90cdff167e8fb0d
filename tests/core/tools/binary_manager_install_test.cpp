/*
 * Drives a real BinaryManager and its installer against a loopback HTTP server and fake tool
 * programs in a temporary folder, so installs, updates and repairs run end to end without the
 * network. A test publishes a yt-dlp build or fills the system folder, makes a manager, waits for
 * one operation and then checks its last progress report, the registered path and the version.
 * Managers made within one test share folders and preferences, so a second one plays the next
 * launch of the application. The fixture also supplies the clock and collects telemetry, which is
 * how cool-downs and repair outcomes become visible. The first test covers the mutation gate
 * alone, without a manager.
 */
#include "core/tools/binary_manager.h"

#include "core/tools/binary_mutation_gate.h"
#include "core/tools/tool_installer.h"
#include "core/tools/tool_layout.h"
#include "core/network/tool_http_client.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_version_service.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeTool;
using testing::versionTool;
using testing::writeToolFile;

// These paths must match what the manager requests below its code hosting root, because the
// loopback server answers by path.
const QString kYtDlpAssetPath = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/yt-dlp_linux");
const QString kYtDlpSumsPath = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/SHA2-256SUMS");
const QString kDenoPath = QStringLiteral("/denoland/deno/releases/download/v9/deno.zip");

// The gate and both lists are used after the coroutine resumes, so they must outlive it. Numbers
// land in the list in the order the gate is granted, not the order of the calls.
QCoro::Task<void> holdGateInTurn(BinaryMutationGate& gate, int number, QList<int>* order, QList<bool>* contended) {
  BinaryMutationLease lease = co_await gate.acquire();
  order->append(number);
  contended->append(lease.contended());
}

// Holds the gate, queues two waiters behind it and checks who gets it, in which order, and that it
// ends up free.
TEST(BinaryMutationGateTest, TurnsFollowArrivalAndASecondReleaseChangesNothing) {
  std::shared_ptr<BinaryMutationGate> gate = BinaryMutationGate::create();
  BinaryMutationLease first = testing::awaitValue(gate->acquire());
  EXPECT_FALSE(first.contended());
  EXPECT_TRUE(gate->held());

  QList<int> order;
  QList<bool> contended;
  // QCoro tasks start running when called, so each call has already queued at the gate when it
  // returns; that is why two waiters are counted without an event loop. Dropping the returned task
  // does not cancel the coroutine.
  holdGateInTurn(*gate, 1, &order, &contended);
  holdGateInTurn(*gate, 2, &order, &contended);
  EXPECT_EQ(gate->waiting(), 2);
  EXPECT_TRUE(order.isEmpty());

  // No event loop runs between these calls and the checks below, so both waiters must resume and
  // finish inside release(). The repeated call must not free a turn that has passed to someone
  // else.
  first.release();
  first.release();
  // Each waiter releases its lease when it ends, which hands the gate to the next.
  EXPECT_EQ(order, (QList<int>{1, 2}));
  // Contended tells whether the lease had to wait: true for both queued holders, false for the
  // first one and for the one taken from the free gate at the end.
  EXPECT_EQ(contended, (QList<bool>{true, true}));
  EXPECT_FALSE(gate->held());
  EXPECT_FALSE(testing::awaitValue(gate->acquire()).contended());
}

// One telemetry call as the manager made it. The defaulted equality compares name and the whole
// property map, so an expected event also fails on a property too many.
struct InstallEvent {
  QString name;
  QMap<QString, QString> properties;
  bool operator==(const InstallEvent&) const = default;
};

// Keeps the server, preferences, clock and collected events of one test. The managers it makes
// hold callbacks into the fixture, so they must be gone before it is; the tests keep them in local
// variables.
class BinaryInstallTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
  }

  QString dataFolder() const { return tempDir().filePath(QStringLiteral("data")); }
  // The manager is never told this folder. It derives it from the data folder, and the tests check
  // that the tools arrive here.
  QString toolFolder() const { return tempDir().filePath(QStringLiteral("data.tools/bin")); }
  QString systemFolder() const { return tempDir().filePath(QStringLiteral("system")); }

  // A yt-dlp release that answers `versionLine`, served with its checksum manifest.
  QByteArray publishYtDlp(const QByteArray& versionLine, int exitCode = 0) {
    // A second call writes the same file and serves the same two paths, which is how a test brings
    // out a newer or a broken build. A non-zero exitCode gives a program that fails when started,
    // though its checksum is still right.
    FakeTool tool = versionTool(versionLine);
    tool.exitCode = exitCode;
    // The file is made 1000 bytes larger than the minimum size for yt-dlp, so that a small fake
    // script is not turned down for its size.
    const QString path = writeToolFile(tempDir().filePath(QStringLiteral("release")), QStringLiteral("yt-dlp_linux"), tool,
                                       binaryMinimumSize(BinaryType::ytDlp) + 1000);
    QFile file(path);
    // A fatal assertion cannot be used here, since it returns without a value and this method
    // returns one.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    server_.addBody(kYtDlpAssetPath, bytes, "application/octet-stream");
    // The digest is taken from the bytes read back from disk, so manifest and download agree even
    // for a broken build. A manifest line is the hex digest, two spaces and the file name.
    server_.addBody(kYtDlpSumsPath, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() +
                                        "  yt-dlp_linux\n");
    return bytes;
  }

  // Each call gives a new registry over the same folders and preferences. What an earlier manager
  // installed is therefore found on disk, while its cached locations are not carried over.
  std::unique_ptr<BinaryManager> makeManager() {
    BinaryManager::Options options;
    options.dataFolder = dataFolder();
    // System tools are looked for in the test's own folder, so a test decides which ones exist by
    // writing or removing files there.
    options.systemTools = SystemToolSearch{{systemFolder()}, false};
    options.preferences = preferences_;
    options.pythonCandidates = {};
    options.versionLimit = 10s;
    // Release requests go to the loopback server, and with the mirror list empty there is no
    // second place to fetch from. A status set on the server thus decides the outcome of a
    // download.
    options.sources.codeHostingRoot = server_.baseUrl();
    options.sources.mirrorBases = {};
    options.sources.deno = PinnedToolRelease{QStringLiteral("9"), kDenoPath, QString(64, u'a'), true, QStringLiteral("deno")};
    // Retries wait 10 ms each, so a download that keeps failing ends quickly.
    options.downloadRetryDelays = {10ms, 10ms};
    options.proxyWait = 100ms;
    // The lambda reads clock_ at each call rather than copying it, so a test can move time forward
    // after the manager was made.
    options.clock = [this] { return clock_; };
    auto manager = std::make_unique<BinaryManager>(std::move(options));
    // The single-file build: no Python zip application here.
    manager->buildSwitches().applyYtDlpOneDirSwitch(true);
    manager->setTelemetrySink([this](const QString& name, const QMap<QString, QString>& properties) {
      events_.append(InstallEvent{name, properties});
    });
    return manager;
  }

  // waitFor runs an event loop until the task ends, so the callback may refer to the local list.
  // The outcome is read from the last report, as the helper returns nothing else.
  static QList<BinaryManagerProgress> installAll(BinaryManager& manager) {
    QList<BinaryManagerProgress> progress;
    QCoro::waitFor(manager.installer().downloadAllMissing([&](const BinaryManagerProgress& p) { progress.append(p); }));
    return progress;
  }
  static QList<BinaryDownloadProgress> install(BinaryManager& manager, BinaryType type) {
    QList<BinaryDownloadProgress> progress;
    QCoro::waitFor(
        manager.installer().downloadBinary(type, [&](const BinaryDownloadProgress& p) { progress.append(p); }));
    return progress;
  }
  static QList<BinaryDownloadProgress> update(BinaryManager& manager) {
    QList<BinaryDownloadProgress> progress;
    QCoro::waitFor(
        manager.installer().updateBinarySafely([&](const BinaryDownloadProgress& p) { progress.append(p); }));
    return progress;
  }
  // Other telemetry may arrive in between, so the tests count repair outcomes alone. The result is
  // a copy in order of arrival and stays valid when events_ is cleared.
  QList<InstallEvent> repairEvents() const {
    QList<InstallEvent> found;
    for (const InstallEvent& event : events_) {
      if (event.name == QStringLiteral("binary_repair_outcome")) found.append(event);
    }
    return found;
  }

  testing::LoopbackHttpServer server_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QList<InstallEvent> events_;
  // Starts at the real time and then stands still until a test moves it, so a slow machine cannot
  // run out a cool-down by accident.
  QDateTime clock_ = QDateTime::currentDateTime();
};

// The yt-dlp an install puts in place is asked what it supports right away, by nobody waiting:
// its note is there before the first download could ask.
TEST_F(BinaryInstallTest, AnInstalledYtDlpIsAskedWhatItSupportsBeforeAnyDownload) {
  // The one output serves both questions: the first line is the version, the second looks like a
  // line of help text. From it the options must come out as just "--proxy", without the URL
  // placeholder or the description.
  publishYtDlp("2026.11.30\n    --proxy URL         Use the proxy");
  auto manager = makeManager();
  const QList<BinaryDownloadProgress> progress = install(*manager, BinaryType::ytDlp);
  ASSERT_FALSE(progress.isEmpty());
  ASSERT_TRUE(progress.last().isCompleted());
  const QString program = toolFolder() + QStringLiteral("/yt-dlp");
  const QString note = ytDlpCapabilitiesNotePath(toolFolder());
  // No task is returned for this background query, so the test keeps the event loop going until
  // the note appears, for up to 30 seconds.
  ASSERT_TRUE(testing::runUntil([&] { return QFileInfo::exists(note); }, 30s)) << "nothing read the new program";
  const std::optional<YtDlpCapabilities> noted = readYtDlpCapabilitiesNote(note, program);
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->options, QSet<QString>{QStringLiteral("--proxy")});
  // The manager's own answer must equal the note on disk.
  EXPECT_EQ(QCoro::waitFor(manager->ytDlpCapabilities()), *noted);
}

// Runs a full install in which one tool succeeds and an optional one fails, then checks that the
// failure neither fails the run nor makes the tool count as missing again at once.
TEST_F(BinaryInstallTest, MissingToolsInstallAndAFailedOptionalOneIsSkippedForAWeek) {
  // The system supplies ffmpeg and gallery-dl; yt-dlp comes from the release, Deno's is gone.
  writeToolFile(systemFolder(), QStringLiteral("ffmpeg"), versionTool(testing::versionLineOf(BinaryType::ffmpeg)));
  writeToolFile(systemFolder(), QStringLiteral("ffprobe"), versionTool("ffprobe version 6.1.1-test Copyright"));
  writeToolFile(systemFolder(), QStringLiteral("gallery-dl"), versionTool("1.27.2"));
  publishYtDlp("2026.11.30");
  server_.setStatus(kDenoPath, 404);
  auto manager = makeManager();
  ASSERT_EQ(QCoro::waitFor(manager->getMissingBinaries()), (QList<BinaryType>{BinaryType::ytDlp, BinaryType::deno}));

  const QList<BinaryManagerProgress> progress = installAll(*manager);
  ASSERT_FALSE(progress.isEmpty());
  const BinaryManagerProgress& last = progress.last();
  EXPECT_EQ(last.status, BinaryManagerStatus::completed);
  EXPECT_EQ(last.current, std::nullopt);
  // Two tools were missing, yet the run ends at 3 of 3. The total is therefore not the number of
  // missing tools, and the failed Deno does not hold the count back.
  EXPECT_EQ(last.completed, 3);
  EXPECT_EQ(last.total, 3);
  EXPECT_EQ(last.skippedOptional, QList<BinaryType>{BinaryType::deno});
  // Deno's failure is reported as progress of the run, not as its error.
  const auto denoError = std::find_if(progress.begin(), progress.end(), [](const BinaryManagerProgress& p) {
    // Some reports, such as the last one, have no current download, so current is tested before it
    // is read.
    return p.current && p.current->isError();
  });
  // Fatal, because the lines below dereference the iterator.
  ASSERT_NE(denoError, progress.end());
  EXPECT_EQ(denoError->status, BinaryManagerStatus::downloading);
  EXPECT_EQ(denoError->error, std::nullopt);
  EXPECT_EQ(denoError->current->error, QStringLiteral("Request failed for Deno: HTTP 404."));
  EXPECT_EQ(denoError->completed, 3);

  // The application's copy is registered and answers; the system has none to compete.
  EXPECT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(manager->cachedLocation(BinaryType::ytDlp), BinaryLocationKind::managed);
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.11.30"));
  // The generation counts successful installs: 1 after this one, and still 0 in the test whose
  // download does not start.
  EXPECT_EQ(manager->installer().installGeneration(BinaryType::ytDlp), 1);
  // Deno is still not installed; it is left out because the failed run marked it as skipped.
  EXPECT_TRUE(QCoro::waitFor(manager->getMissingBinaries()).isEmpty());

  // Clearing the marks lists Deno again.
  QCoro::waitFor(manager->optionalSkipMarks().clear());
  EXPECT_EQ(QCoro::waitFor(manager->getMissingBinaries()), QList<BinaryType>{BinaryType::deno});
}

// The counterpart to the optional Deno: yt-dlp can be installed, but ffmpeg is required and has no
// release source, so the whole run ends in an error.
TEST_F(BinaryInstallTest, ARequiredToolWithoutAnySourceEndsTheRunWithItsError) {
  publishYtDlp("2026.11.30");
  auto manager = makeManager();
  const QList<BinaryManagerProgress> progress = installAll(*manager);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last().status, BinaryManagerStatus::error);
  EXPECT_EQ(progress.last().error,
            QStringLiteral("Could not load the managed FFmpeg manifest: no release source is configured for FFmpeg on this "
                           "system. Install its package instead: sudo apt install ffmpeg"));
  // Nothing after ffmpeg was tried.
  EXPECT_EQ(server_.requestCount(kDenoPath), 0);
}

TEST_F(BinaryInstallTest, TheApplicationsCopyWinsOverTheSystemsAndAWaitingInstallIsSkipped) {
  testing::writeSystemToolSet(systemFolder());
  publishYtDlp("2026.11.30");
  auto manager = makeManager();
  // This lookup registers the system's copy before the install, so the later switch to the
  // application's copy is a real change of location.
  ASSERT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), systemFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(toolLocation(*manager, BinaryType::ytDlp), ToolLocation::system);

  // Two installs at once: the second waits and finds the work done.
  QList<BinaryDownloadProgress> first;
  QList<BinaryDownloadProgress> second;
  // Both tasks are created before either is awaited. The first starts at once and is under way
  // when the second asks for the same tool.
  QCoro::Task<void> a =
      manager->installer().downloadBinary(BinaryType::ytDlp, [&](const BinaryDownloadProgress& p) { first.append(p); });
  QCoro::Task<void> b = manager->installer().downloadBinary(BinaryType::ytDlp,
                                                            [&](const BinaryDownloadProgress& p) { second.append(p); });
  QCoro::waitFor(std::move(a));
  QCoro::waitFor(std::move(b));
  ASSERT_FALSE(first.isEmpty());
  EXPECT_TRUE(first.last().isCompleted());
  // The waiting call reports nothing but completion, with no download progress of its own.
  EXPECT_EQ(second, QList<BinaryDownloadProgress>{BinaryDownloadProgress::completed()});
  int gets = 0;
  // Counts GET requests alone, so a request with another method for the same file would not be
  // taken for a second download.
  for (const testing::RecordedRequest& request : server_.requestsFor(kYtDlpAssetPath)) gets += request.method == "GET";
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(toolLocation(*manager, BinaryType::ytDlp), ToolLocation::managed);

  // A later launch prefers the copy in the tool folder.
  auto later = makeManager();
  // The system folder still has its yt-dlp, so this shows a preference between two copies and not
  // just a lookup of the one that exists.
  EXPECT_EQ(QCoro::waitFor(later->getBinaryPath(BinaryType::ytDlp)), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(QCoro::waitFor(later->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.11.30"));
  // The system's program was never touched.
  EXPECT_EQ(QCoro::waitFor(later->getVersion(BinaryType::ffmpeg)), QStringLiteral("6.1.1-test"));
}

// The checksum manifest matches the broken file, so the download itself is in order and the start
// check is what turns it down.
TEST_F(BinaryInstallTest, ADownloadThatDoesNotStartIsDeletedAndNotRegistered) {
  publishYtDlp("Traceback: broken build", 1);
  auto manager = makeManager();
  const QList<BinaryDownloadProgress> progress = install(*manager, BinaryType::ytDlp);
  ASSERT_FALSE(progress.isEmpty());
  // Fatal, because the next check reads the error text, which is there only for a failed install.
  ASSERT_TRUE(progress.last().isError());
  EXPECT_TRUE(progress.last().error->startsWith(QStringLiteral("The downloaded yt-dlp does not run (exit 1")))
      << progress.last().error->toStdString();
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/yt-dlp")));
  EXPECT_EQ(manager->cachedPath(BinaryType::ytDlp), std::nullopt);
  EXPECT_EQ(manager->installer().installGeneration(BinaryType::ytDlp), 0);
}

TEST_F(BinaryInstallTest, ConcurrentRepairsShareOneRunAndThreeFailuresWaitOutTheCooldown) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager();
  // Makes the manager register the system's ffmpeg first, so that the removal on the next line
  // happens behind its back.
  ASSERT_TRUE(QCoro::waitFor(manager->isAvailable(BinaryType::ffmpeg)));
  ASSERT_TRUE(QFile::remove(systemFolder() + QStringLiteral("/ffmpeg")));

  // Ten callers at once; ffmpeg has no release source here and the system's is gone.
  std::vector<QCoro::Task<bool>> repairs;
  // All ten tasks are started before any is awaited, so they overlap. Each gets false, but one
  // shared run sends a single event and counts as one failure.
  for (int i = 0; i < 10; ++i) repairs.push_back(manager->installer().triggerRepair(BinaryType::ffmpeg));
  for (QCoro::Task<bool>& repair : repairs) EXPECT_FALSE(QCoro::waitFor(std::move(repair)));
  ASSERT_EQ(repairEvents().size(), 1);
  EXPECT_EQ(repairEvents().first().properties.value(QStringLiteral("reason")), QStringLiteral("download_error"));
  EXPECT_EQ(repairEvents().first().properties.value(QStringLiteral("streak")), QStringLiteral("1"));

  // The ten shared calls made the streak 1, and these two bring it to 3. The next call is then
  // refused as exhausted, with the streak still at 3.
  EXPECT_FALSE(QCoro::waitFor(manager->installer().triggerRepair(BinaryType::ffmpeg)));
  EXPECT_FALSE(QCoro::waitFor(manager->installer().triggerRepair(BinaryType::ffmpeg)));
  // Cleared so that the comparison below sees the refused call alone. Its event carries no reason,
  // unlike that of a failed attempt.
  events_.clear();
  EXPECT_FALSE(QCoro::waitFor(manager->installer().triggerRepair(BinaryType::ffmpeg)));
  EXPECT_EQ(repairEvents(), (QList<InstallEvent>{{QStringLiteral("binary_repair_outcome"),
                                           {{QStringLiteral("binary"), QStringLiteral("ffmpeg")},
                                            {QStringLiteral("outcome"), QStringLiteral("exhausted")},
                                            {QStringLiteral("streak"), QStringLiteral("3")}}}}));

  // Past the cool-down one more attempt runs, and the system's ffmpeg is found again.
  clock_ = clock_.addSecs(301);
  // The program is put back before the call. The repair can then succeed without a download, which
  // has no source here.
  writeToolFile(systemFolder(), QStringLiteral("ffmpeg"), versionTool(testing::versionLineOf(BinaryType::ffmpeg)));
  events_.clear();
  EXPECT_TRUE(QCoro::waitFor(manager->installer().triggerRepair(BinaryType::ffmpeg)));
  EXPECT_EQ(manager->cachedLocation(BinaryType::ffmpeg), BinaryLocationKind::system);
  ASSERT_EQ(repairEvents().size(), 1);
  EXPECT_EQ(repairEvents().first().properties.value(QStringLiteral("outcome")), QStringLiteral("repaired"));

  // A healthy tool is left alone.
  events_.clear();
  // A healthy tool still gives true and sends an event, with an outcome that tells it apart from a
  // repair.
  EXPECT_TRUE(QCoro::waitFor(manager->installer().triggerRepair(BinaryType::ffmpeg)));
  EXPECT_EQ(repairEvents().first().properties.value(QStringLiteral("outcome")), QStringLiteral("already_healthy"));
}

// A repair still running when the registry closes ends without touching it: the check's
// process answers after the registry is gone.
TEST_F(BinaryInstallTest, ARepairOutlivedByItsCheckEndsUnrepairedWhenTheRegistryCloses) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager();
  ASSERT_TRUE(QCoro::waitFor(manager->isAvailable(BinaryType::ffmpeg)));
  FakeTool slow = versionTool(testing::versionLineOf(BinaryType::ffmpeg));
  // The program waits 800 ms before it prints, which keeps the check open long enough to close the
  // manager in the middle of it.
  slow.output.first().delayBefore = 800ms;
  writeToolFile(systemFolder(), QStringLiteral("ffmpeg"), slow);

  QCoro::Task<bool> repair = manager->installer().triggerRepair(BinaryType::ffmpeg);
  {
    // Lets the repair run for 200 ms, so that its check can start while the answer is still about
    // 600 ms away.
    QEventLoop loop;
    QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  manager.reset();
  // The task is awaited after its manager is destroyed. It must still finish, and with false,
  // although the program itself is sound.
  EXPECT_FALSE(QCoro::waitFor(std::move(repair)));
}

// Follows one installed copy through a failed update, a staged update and the next launch, which
// puts the staged build in its place.
TEST_F(BinaryInstallTest, AnUpdateIsStagedBesideTheCopyInUseAndAFailedOneRollsBack) {
  publishYtDlp("2026.01.01");
  auto manager = makeManager();
  ASSERT_TRUE(install(*manager, BinaryType::ytDlp).last().isCompleted());
  const QString live = toolFolder() + QStringLiteral("/yt-dlp");
  // Keeps the bytes of the installed file to compare with later. The lambda closes the file before
  // an update starts.
  const QByteArray before = [&] {
    QFile file(live);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();

  // A newer build that fails its start check: the previous copy stays registered and runs.
  publishYtDlp("Traceback: broken build", 1);
  const QList<BinaryDownloadProgress> failed = update(*manager);
  ASSERT_TRUE(failed.last().isError());
  EXPECT_TRUE(failed.last().error->startsWith(QStringLiteral("Update failed, rolled back to previous version: The downloaded yt-dlp does not run")))
      << failed.last().error->toStdString();
  EXPECT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), live);
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.01.01"));
  EXPECT_FALSE(QCoro::waitFor(ytDlpMissingOrBroken(*manager)));
  // A failed update must leave no staging directory behind. The list is also empty if the .update
  // folder itself does not exist.
  EXPECT_TRUE(QDir(toolFolder() + QStringLiteral("/.update")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

  // A sound build is staged; the copy in use is not touched until the next launch.
  publishYtDlp("2026.12.01");
  ASSERT_TRUE(update(*manager).last().isCompleted());
  QFile file(live);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  // The file at the usual path is still the January build, yet the version is already the new one,
  // so the manager answers from the staged copy.
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.12.01"));

  // Making a manager and asking for the path is the next launch: the usual path now runs the
  // December build and the staging folder is gone.
  auto later = makeManager();
  EXPECT_EQ(QCoro::waitFor(later->getBinaryPath(BinaryType::ytDlp)), live);
  EXPECT_EQ(QCoro::waitFor(later->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.12.01"));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/.update")));
}

// Here the application has no copy of its own, so there is nothing to replace or roll back; a
// successful update is a first install.
TEST_F(BinaryInstallTest, AnUpdateBesideTheSystemsYtDlpInstallsTheApplicationsOwnCopy) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager();
  ASSERT_TRUE(QCoro::waitFor(manager->isAvailable(BinaryType::ytDlp)));
  ASSERT_EQ(toolLocation(*manager, BinaryType::ytDlp), ToolLocation::system);

  // Release down: the system's copy keeps serving.
  server_.setStatus(kYtDlpAssetPath, 503);
  const QList<BinaryDownloadProgress> failed = update(*manager);
  ASSERT_TRUE(failed.last().isError());
  // The text lacks the rollback wording of the previous test, since no earlier copy of the
  // application had to be restored.
  EXPECT_TRUE(failed.last().error->startsWith(QStringLiteral("Update failed: "))) << failed.last().error->toStdString();
  EXPECT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), systemFolder() + QStringLiteral("/yt-dlp"));

  server_.setStatus(kYtDlpAssetPath, 200);
  publishYtDlp("2026.12.01");
  ASSERT_TRUE(update(*manager).last().isCompleted());
  // Without a copy in use in the tool folder nothing waits for a relaunch: the same manager uses
  // the new file at once.
  EXPECT_EQ(QCoro::waitFor(manager->getBinaryPath(BinaryType::ytDlp)), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(toolLocation(*manager, BinaryType::ytDlp), ToolLocation::managed);
  // The system's program must stay in place and executable, though it is no longer the one in use.
  EXPECT_TRUE(QFileInfo(systemFolder() + QStringLiteral("/yt-dlp")).isExecutable());
}

// Runs the update through the coordinator, with the version lookup, schedule and history it works
// with, instead of calling the installer directly.
TEST_F(BinaryInstallTest, TheSelfUpdateReplacesTheApplicationsCopyWithTheNewerRelease) {
  publishYtDlp("2026.01.01");
  auto manager = makeManager();
  ASSERT_TRUE(install(*manager, BinaryType::ytDlp).last().isCompleted());
  publishYtDlp("2026.12.01");
  // The tag is what the version lookup finds as the latest release. It names the same version as
  // the build published above, so the recorded new version and the program agree.
  server_.addBody(QStringLiteral("/repos/yt-dlp/yt-dlp-master-builds/releases/latest"), R"({"tag_name":"2026.12.01"})",
                  "application/json");

  YtDlpVersionService::Options versionOptions;
  versionOptions.client = std::make_shared<ToolHttpClient>();
  versionOptions.releaseApiRoot = server_.baseUrl();
  // The test keeps its own pointer to the history, because the options that share it are moved
  // into the coordinator.
  auto history = std::make_shared<BinaryUpdateHistoryService>(preferences_);
  YtdlpUpdateCoordinator::Options options;
  // The operations come from this manager, which is declared before the coordinator and so is
  // destroyed after it.
  options.tools = YtdlpUpdateOperations::fromManager(*manager);
  options.versions = std::make_shared<YtDlpVersionService>(versionOptions);
  options.schedule = std::make_shared<UpdateScheduleService>(preferences_);
  options.history = history;
  YtdlpUpdateCoordinator coordinator(std::move(options));
  QCoro::waitFor(coordinator.run(false));

  const QList<BinaryUpdateRecord> records = history->getHistory();
  // One run must leave exactly one record; the fatal check also guards the calls to first() below.
  ASSERT_EQ(records.size(), 1);
  EXPECT_TRUE(records.first().success);
  EXPECT_EQ(records.first().oldVersion, QStringLiteral("2026.01.01"));
  EXPECT_EQ(records.first().newVersion, QStringLiteral("2026.12.01"));
  // The next launch runs the new copy from the usual place.
  auto later = makeManager();
  EXPECT_EQ(QCoro::waitFor(later->getBinaryPath(BinaryType::ytDlp)), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(QCoro::waitFor(later->getVersion(BinaryType::ytDlp)), QStringLiteral("2026.12.01"));
}

}  // namespace
}  // namespace app::core
