/*
 * Checks how the tool registry finds, verifies, remembers and reports the external programs it
 * serves: yt-dlp, ffmpeg with ffprobe, gallery-dl and a JavaScript runtime. Most tests write small
 * fake programs into a system folder or the managed tool folder under a temporary directory, build
 * a manager over them and compare the paths, versions and missing lists it returns. The fixture
 * supplies the state a manager reports into: a preference store, a recorder of program runs and a
 * list of telemetry events. Clearing the recorder just before a call is how a test tells a
 * remembered answer from a fresh run. Coroutine results are awaited in place, so a task that is
 * started and not yet awaited stays in flight beside the next one.
 */
#include "core/tools/binary_manager.h"

#include "core/tools/tool_layout.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeTool;
using testing::versionTool;
using testing::writeToolFile;

// One telemetry event as the sink received it. Equality covers the name and the whole property
// map, so an extra or absent property fails a comparison just as a wrong value does.
struct Event {
  QString name;
  QMap<QString, QString> properties;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as Event. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Event& event, std::ostream* os) {
  *os << event.name.toStdString() << '{';
  // QMap iterates in key order, so equal events print the same text whatever order their
  // properties were inserted in.
  for (auto it = event.properties.cbegin(); it != event.properties.cend(); ++it) {
    *os << it.key().toStdString() << ':' << it.value().toStdString() << ' ';
  }
  *os << '}';
}

// Managers are created as locals in the test bodies and hold callbacks into this fixture, which
// outlives them. A manager kept beyond its test would report into a destroyed recorder and event
// list.
class BinaryManagerTest : public testing::TempDirTest {
 protected:
  // The base class goes first because the path of the preference file is taken from its temporary
  // directory.
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
  }

  QString dataFolder() const { return tempDir().filePath(QStringLiteral("data")); }
  // The managed tools live beside the data folder rather than in it: for "data" the folder is
  // "data.tools/bin". The path is spelled out here instead of being asked of the manager, so a
  // change of the layout makes the tests fail.
  QString toolFolder() const { return tempDir().filePath(QStringLiteral("data.tools/bin")); }
  QString systemFolder() const { return tempDir().filePath(QStringLiteral("system")); }
  // Names the fixture's own folder as the one to search. Nothing creates that folder up front, so
  // until a test writes a tool there the search starts from an empty system.
  SystemToolSearch systemSearch() const { return SystemToolSearch{{systemFolder()}, false}; }

  // Limits generous enough for a loaded machine; tests of hanging tools pass a short one.
  std::unique_ptr<BinaryManager> makeManager(SystemToolSearch search, std::chrono::milliseconds versionLimit = 10s) {
    BinaryManager::Options options;
    options.dataFolder = dataFolder();
    options.systemTools = std::move(search);
    options.preferences = preferences_;
    // Program runs go through the recorder, which lets a test count them by command line, such as
    // "yt-dlp --version".
    options.runner = recorder_.runner();
    options.pythonCandidates = {};
    options.executionCheckLimit = 5s;
    options.versionLimit = versionLimit;
    auto manager = std::make_unique<BinaryManager>(std::move(options));
    // The sink captures the fixture and appends in order of arrival, so event lists can be
    // compared as a sequence. It is attached after construction, which means that only events sent
    // from then on are seen.
    manager->setTelemetrySink([this](const QString& name, const QMap<QString, QString>& properties) {
      events_.append(Event{name, properties});
    });
    return manager;
  }

  // Blocks the test but keeps the event loop turning until the lookup ends, so timers and child
  // processes go on meanwhile. An empty result means that the registry has no usable program of
  // that type.
  static std::optional<QString> pathOf(BinaryManager& manager, BinaryType type) {
    return QCoro::waitFor(manager.getBinaryPath(type));
  }
  // The order of the result matters to callers here: they compare it with lists in the order
  // yt-dlp, ffmpeg, gallery-dl, deno.
  static QList<BinaryType> missing(BinaryManager& manager) { return QCoro::waitFor(manager.getMissingBinaries()); }

  // A managed program large enough for its floor.
  QString managedTool(const QString& name, const QByteArray& versionLine, qint64 size) const {
    // The size is handed on unchanged, so a test can also write a program that is too small on
    // purpose, such as the 1,000-byte deno further down.
    return writeToolFile(toolFolder(), name, versionTool(versionLine), size);
  }

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  testing::RecordingRunner recorder_;
  QList<Event> events_;
};

// The plain good case: after one initialisation each type is served from the system folder itself,
// counts as available but not as bundled, and needs no further run to tell its version.
TEST_F(BinaryManagerTest, SystemToolsAreVerifiedAndRegisteredAsSupplied) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager(systemSearch());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  EXPECT_TRUE(manager->isInitialized());
  EXPECT_EQ(manager->toolFolder(), toolFolder());
  EXPECT_TRUE(QFileInfo(toolFolder()).isDir());

  // The deno type is answered by a program called node, so the type name and the file name differ
  // for this entry.
  const std::pair<BinaryType, QString> expected[] = {
      {BinaryType::ytDlp, QStringLiteral("yt-dlp")}, {BinaryType::ffmpeg, QStringLiteral("ffmpeg")},
      {BinaryType::galleryDl, QStringLiteral("gallery-dl")}, {BinaryType::deno, QStringLiteral("node")}};
  for (const auto& [type, file] : expected) {
    SCOPED_TRACE(binaryTypeName(type).toStdString());
    EXPECT_EQ(pathOf(*manager, type), systemFolder() + u'/' + file);
    EXPECT_EQ(manager->cachedLocation(type), BinaryLocationKind::system);
    EXPECT_FALSE(QCoro::waitFor(manager->isBundled(type)));
    EXPECT_TRUE(QCoro::waitFor(manager->isAvailable(type)));
  }
  EXPECT_TRUE(missing(*manager).isEmpty());
  EXPECT_TRUE(QCoro::waitFor(manager->allBinariesAvailable()));

  // The verification run already read the versions.
  recorder_.clear();
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2024.08.06"));
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ffmpeg)), QStringLiteral("6.1.1-test"));
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::galleryDl)), QStringLiteral("1.27.2"));
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::deno)), QStringLiteral("v20.11.1"));
  // The recorder was emptied just before the four version queries, so a single program run among
  // them would show up here by name.
  EXPECT_TRUE(recorder_.calls().isEmpty()) << recorder_.calls().join(u',').toStdString();
  // Nothing is written into the system's folders.
  EXPECT_FALSE(QFileInfo::exists(systemFolder() + QStringLiteral("/yt-dlp.version.json")));
  // Finding everything in the system folder is the normal course and sends no telemetry.
  EXPECT_TRUE(events_.isEmpty());
}

// A registry closed while its tools are still being looked for: the lookups and the callers
// waiting for them end without touching it.
TEST_F(BinaryManagerTest, ClosedWhileItsToolsAreLookedForNothingTouchesIt) {
  testing::writeSystemToolSet(systemFolder());
  BinaryManager::Options options;
  options.dataFolder = dataFolder();
  options.systemTools = systemSearch();
  options.preferences = preferences_;
  options.pythonCandidates = {};
  options.executionCheckLimit = 5s;
  options.versionLimit = 10s;
  // The counter is shared because the runner's coroutine goes on after the manager, and the runner
  // stored in it, have been destroyed.
  auto answered = std::make_shared<int>(0);
  // Program and arguments are taken by value since the coroutine suspends before it uses them.
  // References could dangle by the time it resumes.
  options.runner = [answered](QString program, QStringList arguments, std::chrono::milliseconds limit) -> QCoro::Task<ToolRun> {
    // The pause keeps every run open past the reset below: the first answer can come 150 ms after
    // the start at the earliest, while the manager is destroyed without returning to the event
    // loop.
    co_await QCoro::sleepFor(150ms);
    ToolRun run = co_await runToolProgram(std::move(program), std::move(arguments), limit);
    ++*answered;
    co_return run;
  };
  auto manager = std::make_unique<BinaryManager>(std::move(options));
  // The outer optional says whether the caller was answered at all, the inner one is the answer.
  // With a single level, "no path" and "still waiting" would look the same.
  auto waited = std::make_shared<std::optional<std::optional<QString>>>();
  // The lambda captures nothing and receives the manager as a parameter, because parameters are
  // copied into the coroutine frame while captures would vanish with the temporary lambda. The
  // task starts at once, runs up to its first suspension and continues detached although the
  // returned task is dropped.
  [](BinaryManager* registry, std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
    *out = co_await registry->getBinaryPath(BinaryType::ytDlp);
  }(manager.get(), waited);
  manager.reset();
  ASSERT_TRUE(testing::runUntil([&] { return waited->has_value(); }, 30s));
  // Dereferences the shared pointer and then the outer optional. The caller gets an empty path
  // even though a working yt-dlp exists, because its registry is gone.
  EXPECT_EQ(**waited, std::nullopt);
  EXPECT_GE(*answered, 1) << "the tool's answer came after the registry was gone";
}

// Uses the programs really installed in /usr/bin, with no recorder and no preference store set.
// The test is skipped without yt-dlp; the other tools are compared only where they are present.
TEST_F(BinaryManagerTest, DebianToolsWhenInstalled) {
  const QString ytDlp = testing::installedSystemTool(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  BinaryManager::Options options;
  options.dataFolder = dataFolder();
  options.systemTools = SystemToolSearch{{QStringLiteral("/usr/bin")}, false};
  options.pythonCandidates = {};
  BinaryManager manager(std::move(options));
  ASSERT_TRUE(testing::awaitValue(manager.initialize()).isSuccess());

  EXPECT_EQ(pathOf(manager, BinaryType::ytDlp), ytDlp);
  EXPECT_FALSE(QCoro::waitFor(manager.isBundled(BinaryType::ytDlp)));
  const std::optional<QString> version = QCoro::waitFor(manager.getVersion(BinaryType::ytDlp));
  ASSERT_TRUE(version.has_value());
  // The free function must agree with the manager's own lookup.
  EXPECT_EQ(QCoro::waitFor(installedYtdlpVersion(manager)), version);

  const YtDlpCapabilities capabilities = QCoro::waitFor(manager.ytDlpCapabilities());
  EXPECT_EQ(capabilities.version, version);
  EXPECT_TRUE(capabilities.supports(QStringLiteral("--proxy")));
  EXPECT_TRUE(capabilities.supports(QStringLiteral("--geo-bypass-country")));
  // This release does not know the JavaScript runtime option, so the argument list must stay empty
  // even if a runtime was found. Passing an unknown option would make yt-dlp refuse the command
  // line.
  if (*version == QStringLiteral("2023.03.04")) {
    EXPECT_FALSE(capabilities.supports(QString::fromLatin1(kYtDlpJsRuntimesOption)));
    EXPECT_TRUE(ytdlpJsRuntimeArgs(capabilities, pathOf(manager, BinaryType::deno)).isEmpty());
  }

  for (const auto& [type, name] : {std::pair{BinaryType::ffmpeg, "ffmpeg"}, std::pair{BinaryType::galleryDl, "gallery-dl"},
                                   std::pair{BinaryType::deno, "node"}}) {
    const QString program = testing::installedSystemTool(QString::fromLatin1(name));
    if (program.isEmpty()) continue;
    EXPECT_EQ(pathOf(manager, type), program) << name;
    EXPECT_EQ(manager.cachedLocation(type), BinaryLocationKind::system) << name;
  }
}

// Two ways of being broken, unreadable output and a failing exit, lead to the same result: the
// candidate is passed over. Only yt-dlp has a good copy in the second folder, so it is still
// served while gallery-dl ends up missing.
TEST_F(BinaryManagerTest, ABrokenSystemToolGivesWayToTheNextCandidate) {
  FakeTool garbage;
  // The program does answer, but with text from which no version can be taken, so being able to
  // start is not enough to be registered.
  garbage.out("\x01\x02\x03 not a version");
  writeToolFile(systemFolder(), QStringLiteral("yt-dlp"), garbage);
  FakeTool failing;
  failing.err("Traceback: no module").exitCode = 1;
  writeToolFile(systemFolder(), QStringLiteral("gallery-dl"), failing);
  const QString second = tempDir().filePath(QStringLiteral("second"));
  writeToolFile(second, QStringLiteral("yt-dlp"), versionTool("2024.01.01"));

  // The order of the folders is the order of preference: the broken copy in the first one is met
  // before the good one in the second.
  auto manager = makeManager(SystemToolSearch{{systemFolder(), second}, false});
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  EXPECT_EQ(pathOf(*manager, BinaryType::ytDlp), second + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(pathOf(*manager, BinaryType::galleryDl), std::nullopt);
  EXPECT_EQ(missing(*manager), (QList<BinaryType>{BinaryType::ffmpeg, BinaryType::galleryDl, BinaryType::deno}));
  EXPECT_FALSE(QCoro::waitFor(manager->allBinariesAvailable()));
}

// A program that never answers is given up at the version limit. The limit is cut to 500 ms here
// because the test has to sit through it.
TEST_F(BinaryManagerTest, AHangingSystemToolIsNotRegistered) {
  FakeTool hanging;
  hanging.hang = true;
  writeToolFile(systemFolder(), QStringLiteral("yt-dlp"), hanging);
  auto manager = makeManager(systemSearch(), 500ms);
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  EXPECT_EQ(pathOf(*manager, BinaryType::ytDlp), std::nullopt);

  // Later lookups do not wait for the same program again.
  recorder_.clear();
  // Asking for the missing tools looks yt-dlp up again, and the zero runs counted afterwards show
  // that the rejected program was remembered. Otherwise each such lookup would cost the full
  // limit.
  EXPECT_TRUE(missing(*manager).contains(BinaryType::ytDlp));
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --version")), 0);
}

TEST_F(BinaryManagerTest, APackageInstalledAfterStartUpServesAtOnce) {
  auto manager = makeManager(systemSearch());
  // No explicit initialisation comes first; the query does that itself. With an empty system
  // folder it returns all types in their standard order.
  ASSERT_EQ(missing(*manager), allBinaryTypes());
  testing::writeSystemToolSet(systemFolder());
  // Unlike a program that was tried and rejected, one that was merely absent is looked for again,
  // so an installed package is picked up by the running manager.
  EXPECT_TRUE(missing(*manager).isEmpty());
  EXPECT_EQ(manager->cachedLocation(BinaryType::ytDlp), BinaryLocationKind::system);
}

TEST_F(BinaryManagerTest, AVanishedCompanionDropsTheRegistrationOnce) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager(systemSearch());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  ASSERT_TRUE(pathOf(*manager, BinaryType::ffmpeg).has_value());

  // ffmpeg itself stays in place and only ffprobe goes. The two count as one tool, so losing the
  // companion makes ffmpeg unavailable.
  ASSERT_TRUE(QFile::remove(systemFolder() + QStringLiteral("/ffprobe")));
  EXPECT_EQ(pathOf(*manager, BinaryType::ffmpeg), std::nullopt);
  // The repetition is deliberate: the first lookup drops the registration and reports it, the
  // second finds nothing registered and must not report again. The event list below therefore
  // holds exactly one entry.
  EXPECT_EQ(pathOf(*manager, BinaryType::ffmpeg), std::nullopt);
  EXPECT_EQ(events_, (QList<Event>{{QStringLiteral("binary_missing_detected"), {{QStringLiteral("binary"), QStringLiteral("ffmpeg")}}}}));
  EXPECT_EQ(manager->cachedLocation(BinaryType::ffmpeg), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ffmpeg)), std::nullopt);
  EXPECT_EQ(missing(*manager), QList<BinaryType>{BinaryType::ffmpeg});

  // A program that lost its execute bit is no longer usable either.
  ASSERT_TRUE(QFile::setPermissions(systemFolder() + QStringLiteral("/yt-dlp"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  EXPECT_FALSE(QCoro::waitFor(manager->isAvailable(BinaryType::ytDlp)));
}

// The ffprobe floor is inclusive: 1,000,000 bytes pass and 999,999 do not. The second size is set
// after registration, which shows that the floor is checked again on a later lookup and not just
// at start-up.
TEST_F(BinaryManagerTest, ManagedFfmpegKeepsItsFfprobeFloor) {
  managedTool(QStringLiteral("ffmpeg"), "ffmpeg version 6.0", 10'000'000);
  const QString ffprobe = managedTool(QStringLiteral("ffprobe"), "ffprobe version 6.0", 1'000'000);
  auto manager = makeManager(SystemToolSearch::none());
  ASSERT_TRUE(pathOf(*manager, BinaryType::ffmpeg).has_value());
  EXPECT_EQ(manager->cachedLocation(BinaryType::ffmpeg), BinaryLocationKind::managed);
  // Managed and bundled are separate ideas: a program in the tool folder is the former without
  // being the latter.
  EXPECT_FALSE(QCoro::waitFor(manager->isBundled(BinaryType::ffmpeg)));

  ASSERT_TRUE(QFile::resize(ffprobe, 999'999));
  EXPECT_EQ(pathOf(*manager, BinaryType::ffmpeg), std::nullopt);
  EXPECT_EQ(events_.size(), 1);
}

TEST_F(BinaryManagerTest, TheToolFolderServesWhatTheSystemLacks) {
  // Legacy folder with ffmpeg and ffprobe, an orphaned yt-dlp backup with a staged update beside
  // it, a gallery-dl one-folder build and a truncated Deno.
  writeToolFile(dataFolder() + QStringLiteral("/bin"), QStringLiteral("ffmpeg"), versionTool("ffmpeg version 6.0"), 10'000'000);
  writeToolFile(dataFolder() + QStringLiteral("/bin"), QStringLiteral("ffprobe"), versionTool("ffprobe version 6.0"), 1'000'000);
  managedTool(QStringLiteral("yt-dlp.bak"), "2023.01.01", 1'500'000);
  // The update staged in folder 17 has to win over the one in folder 5. Comparing the folder names
  // as text would choose 5, because "5" sorts after "1".
  writeToolFile(toolFolder() + QStringLiteral("/.update/17"), QStringLiteral("yt-dlp"), versionTool("2024.17.17"), 1'500'000);
  writeToolFile(toolFolder() + QStringLiteral("/.update/5"), QStringLiteral("yt-dlp"), versionTool("2024.05.05"), 1'500'000);
  const QString build = writeToolFile(toolFolder() + QStringLiteral("/gallery-dl.bundles/b2"), QStringLiteral("gallery-dl_linux"),
                                      versionTool("1.27.0"), 5'000'000);
  // The library file lies beside the executable in the _internal folder, as in a one-folder build
  // where the program cannot run on its own.
  tempDir().writeFile(QStringLiteral("data.tools/bin/gallery-dl.bundles/b2/_internal/base_library.zip"), "zip");
  // An older build that the pointer file below does not name, so initialisation is expected to
  // delete it.
  tempDir().writeFile(QStringLiteral("data.tools/bin/gallery-dl.bundles/b1/gallery-dl_linux"), "older build");
  // The pointer file decides which build is live: folder b2 with this executable gives the path
  // the lookup must return.
  tempDir().writeFile(QStringLiteral("data.tools/bin/gallery-dl.bundle"), R"({"folder":"b2","executable":"gallery-dl_linux"})");
  // A single-file gallery-dl next to a live one-folder build. It is large enough to be accepted,
  // yet the build takes precedence and this file is removed.
  managedTool(QStringLiteral("gallery-dl"), "1.20.0", 5'000'000);
  // At 1,000 bytes the program is treated as a broken download although its script would answer
  // with a proper version.
  managedTool(QStringLiteral("deno"), "deno 2.0.0", 1'000);

  auto manager = makeManager(SystemToolSearch::none());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());

  EXPECT_EQ(pathOf(*manager, BinaryType::ffmpeg), toolFolder() + QStringLiteral("/ffmpeg"));
  // Once both programs have moved, the emptied legacy folder goes as well.
  EXPECT_FALSE(QFileInfo::exists(dataFolder() + QStringLiteral("/bin")));
  EXPECT_EQ(pathOf(*manager, BinaryType::ytDlp), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2024.17.17"));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/.update")));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/yt-dlp.bak")));
  EXPECT_EQ(pathOf(*manager, BinaryType::galleryDl), build);
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/gallery-dl")));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/gallery-dl.bundles/b1")));
  EXPECT_EQ(pathOf(*manager, BinaryType::deno), std::nullopt);
  EXPECT_EQ(missing(*manager), QList<BinaryType>{BinaryType::deno});
  for (const BinaryType type : {BinaryType::ytDlp, BinaryType::ffmpeg, BinaryType::galleryDl}) {
    EXPECT_EQ(manager->cachedLocation(type), BinaryLocationKind::managed);
  }

  // The staged update went live first, so the backup was stale rather than adopted.
  const QList<Event> expected{
      {QStringLiteral("media_tools_relocated"),
       {{QStringLiteral("moved"), QStringLiteral("2")}, {QStringLiteral("replaced"), QStringLiteral("0")},
        {QStringLiteral("removed"), QStringLiteral("0")}, {QStringLiteral("failed"), QStringLiteral("0")}}}};
  // The two moved files are ffmpeg and ffprobe. The list has no adoption event for yt-dlp, and
  // none for deno either: it was never registered, so nothing was lost.
  EXPECT_EQ(events_, expected);
}

TEST_F(BinaryManagerTest, ABackupIsAdoptedWhenTheProgramIsMissing) {
  managedTool(QStringLiteral("yt-dlp.bak"), "2023.11.16", 1'500'000);
  // Ten bytes of a retired copy, next to a backup of full size. The backup takes the program's
  // name, while the retired file is cleaned away and never considered as a source.
  managedTool(QStringLiteral("yt-dlp.retired-20240101"), "2023.01.01", 10);
  auto manager = makeManager(SystemToolSearch::none());
  EXPECT_EQ(pathOf(*manager, BinaryType::ytDlp), toolFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2023.11.16"));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + QStringLiteral("/yt-dlp.retired-20240101")));
  EXPECT_EQ(events_, (QList<Event>{{QStringLiteral("binary_bak_adopted"), {{QStringLiteral("binary"), QStringLiteral("yt-dlp")}}}}));
}

// Follows one managed program through two managers. The block scopes destroy the first before the
// second is built, so only the note on disk can carry the version over.
TEST_F(BinaryManagerTest, ManagedVersionsAreKeptInANote) {
  const QString program = managedTool(QStringLiteral("yt-dlp"), "2024.03.10", 1'500'000);
  {
    auto manager = makeManager(SystemToolSearch::none());
    recorder_.clear();
    EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2024.03.10"));
    EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --version")), 1);
    EXPECT_EQ(readVersionNote(program), QStringLiteral("2024.03.10"));
  }
  {
    // A later launch reads the note instead of the program.
    auto manager = makeManager(SystemToolSearch::none());
    // Initialisation is finished before the recorder is cleared, so that whatever it runs is not
    // counted against the version query.
    ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
    recorder_.clear();
    EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2024.03.10"));
    EXPECT_TRUE(recorder_.calls().isEmpty());

    // A replaced program is asked again, and the note follows.
    writeToolFile(toolFolder(), QStringLiteral("yt-dlp"), versionTool("2024.04.01"), 1'500'000);
    // The new program is padded to the same 1,500,000 bytes and may be written within the same
    // clock tick as the old one. Moving its time 60 seconds ahead makes the change visible for
    // certain. The file is opened because QFile can set a time only on an open file.
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), QStringLiteral("2024.04.01"));
    EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --version")), 1);
    EXPECT_EQ(readVersionNote(program), QStringLiteral("2024.04.01"));
  }
}

TEST_F(BinaryManagerTest, ConcurrentVersionLookupsShareOneRun) {
  FakeTool slow;
  // The answer takes 300 ms, long enough for the second query to arrive while the first run is
  // still going.
  slow.out("2024.06.01", 300ms);
  writeToolFile(toolFolder(), QStringLiteral("gallery-dl"), slow, 5'000'000);
  auto manager = makeManager(SystemToolSearch::none());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  recorder_.clear();

  // Tasks start when the function is called, not when they are awaited. Both lookups are therefore
  // under way before the first wait, which is what lets them share a run.
  QCoro::Task<std::optional<QString>> first = manager->getVersion(BinaryType::galleryDl);
  QCoro::Task<std::optional<QString>> second = manager->getVersion(BinaryType::galleryDl);
  EXPECT_EQ(QCoro::waitFor(std::move(first)), QStringLiteral("2024.06.01"));
  EXPECT_EQ(QCoro::waitFor(std::move(second)), QStringLiteral("2024.06.01"));
  // Compares the whole list of calls, so a second run of any kind would fail the test, not just a
  // repeated version query.
  EXPECT_EQ(recorder_.calls(), QStringList{QStringLiteral("gallery-dl --version")});
}

TEST_F(BinaryManagerTest, ASystemToolVersionFollowsTheProgram) {
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager(systemSearch());
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::galleryDl)), QStringLiteral("1.27.2"));

  const QString program = writeToolFile(systemFolder(), QStringLiteral("gallery-dl"), versionTool("1.28.0"));
  QFile file(program);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // Sets the time a minute ahead so that the rewritten program differs from the remembered one
  // even on a file system with coarse timestamps.
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
  file.close();
  recorder_.clear();
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::galleryDl)), QStringLiteral("1.28.0"));
  EXPECT_EQ(recorder_.calls(), QStringList{QStringLiteral("gallery-dl --version")});
  // The version of a system tool is remembered in memory only. A note beside the program, as
  // managed tools get, would mean writing into a folder that belongs to the system.
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral(".version.json")));
}

TEST_F(BinaryManagerTest, InitializationIsSharedAndRetriedAfterAFailure) {
  // A file where the data folder's sibling must go: the tool folder cannot be made.
  tempDir().writeFile(QStringLiteral("data.tools"), "in the way");
  testing::writeSystemToolSet(systemFolder());
  auto manager = makeManager(systemSearch());
  const Result<void> failed = testing::awaitValue(manager->initialize());
  ASSERT_TRUE(failed.isFailure());
  // The search for the text returns -1 when it is absent, so this requires the message to name the
  // step that failed.
  EXPECT_NE(failed.toString().indexOf(QStringLiteral("Could not create the media tools folder")), -1);
  EXPECT_FALSE(manager->isInitialized());
  // A working yt-dlp is in the system folder, but without a finished initialisation no path is
  // given out.
  EXPECT_EQ(pathOf(*manager, BinaryType::ytDlp), std::nullopt);

  ASSERT_TRUE(QFile::remove(tempDir().filePath(QStringLiteral("data.tools"))));
  recorder_.clear();
  // Both calls are started before either is awaited: an explicit initialisation and a path lookup
  // that needs one. The single version run counted below shows that they joined the same attempt.
  QCoro::Task<Result<void>> first = manager->initialize();
  QCoro::Task<std::optional<QString>> second = manager->getBinaryPath(BinaryType::ytDlp);
  EXPECT_TRUE(testing::awaitValue(std::move(first)).isSuccess());
  EXPECT_EQ(QCoro::waitFor(std::move(second)), systemFolder() + QStringLiteral("/yt-dlp"));
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --version")), 1);
  // After a success a further call returns without verifying the tools again, so the count stays
  // at one.
  EXPECT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --version")), 1);
}

TEST_F(BinaryManagerTest, OptionalToolsSkippedWithinAWeekAreNotMissing) {
  writeToolFile(systemFolder(), QStringLiteral("yt-dlp"), versionTool("2024.01.01"));
  writeToolFile(systemFolder(), QStringLiteral("ffmpeg"), versionTool("ffmpeg version 6.0"));
  writeToolFile(systemFolder(), QStringLiteral("ffprobe"), versionTool("ffprobe version 6.0"));
  auto manager = makeManager(systemSearch());
  EXPECT_EQ(missing(*manager), (QList<BinaryType>{BinaryType::galleryDl, BinaryType::deno}));

  // Stores a skip mark the way the manager looks it up, under the common prefix followed by the
  // tool's identifier.
  const auto mark = [this](const QString& identifier, const QString& text) {
    QCoro::waitFor(preferences_->setString(QString::fromLatin1(kOptionalSkipMarkPrefix) + identifier, text));
  };
  const auto daysAgo = [](int days) {
    // The format yields three fractional digits and the appended "123" makes six, so marks with
    // microseconds have to be readable. The time is local and carries no zone.
    return QDateTime::currentDateTime().addDays(-days).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("123");
  };
  // Six days lie within the week, so deno is left out. The eight-day mark on gallery-dl has run
  // out, so that tool counts as missing again.
  mark(QStringLiteral("deno"), daysAgo(6));
  mark(QStringLiteral("gallery-dl"), daysAgo(8));
  EXPECT_EQ(missing(*manager), QList<BinaryType>{BinaryType::galleryDl});
  // A mark that cannot be read as a time counts as no mark, so a damaged value cannot hide a tool.
  mark(QStringLiteral("gallery-dl"), QStringLiteral("yesterday"));
  EXPECT_EQ(missing(*manager), QList<BinaryType>{BinaryType::galleryDl});
  // The first 19 characters end after the seconds, as in "2024-01-02T03:04:05", so a mark without
  // a fraction is accepted too. The deno mark from above still holds, hence the empty list.
  mark(QStringLiteral("gallery-dl"), daysAgo(1).left(19));
  EXPECT_TRUE(missing(*manager).isEmpty());

  // Required tools are never skipped.
  mark(QStringLiteral("yt-dlp"), daysAgo(1));
  ASSERT_TRUE(QFile::remove(systemFolder() + QStringLiteral("/yt-dlp")));
  EXPECT_EQ(missing(*manager), QList<BinaryType>{BinaryType::ytDlp});
}

// The switch has three sources in order of strength: a change applied to the manager, the stored
// preference, and the value kept in memory when there is no store.
TEST_F(BinaryManagerTest, TheOneFolderSwitchIsLoadedAndPersisted) {
  QCoro::waitFor(preferences_->setBool(QString::fromLatin1(kYtDlpOneDirOffKey), true));
  {
    auto manager = makeManager(SystemToolSearch::none());
    ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
    EXPECT_TRUE(manager->buildSwitches().ytDlpOneDirOff());
  }
  {
    // A switch that arrived before initialisation wins over the stored value.
    auto manager = makeManager(SystemToolSearch::none());
    // Contradicts the stored true before initialisation has read it. If loading overwrote the
    // value, the expectation after the next step would see true.
    manager->buildSwitches().applyYtDlpOneDirSwitch(false);
    ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
    EXPECT_FALSE(manager->buildSwitches().ytDlpOneDirOff());

    // Changes are persisted.
    manager->buildSwitches().applyYtDlpOneDirSwitch(true);
    // The switch goes to true and back to false, so the stored false checked next comes from a
    // real change and not from the value that already applied.
    EXPECT_TRUE(manager->buildSwitches().ytDlpOneDirOff());
    manager->buildSwitches().applyYtDlpOneDirSwitch(false);
    EXPECT_EQ(preferences_->getBool(QString::fromLatin1(kYtDlpOneDirOffKey)).dataOrNull(), false);

    manager->buildSwitches().applyWindowsOneDirOptIn(true);
    EXPECT_TRUE(manager->buildSwitches().windowsOneDirOptIn());
    // The Windows opt-in has a key of its own, so storing it does not disturb the other switch.
    EXPECT_EQ(preferences_->getBool(QString::fromLatin1(kYtDlpOneDirWindowsOnKey)).dataOrNull(), true);
    testing::settlePreferences(*preferences_);
  }
  // Without a store the value still applies.
  BinaryManager::Options options;
  options.dataFolder = dataFolder();
  options.systemTools = SystemToolSearch::none();
  options.pythonCandidates = {};
  BinaryManager bare(std::move(options));
  bare.buildSwitches().applyYtDlpOneDirSwitch(true);
  EXPECT_TRUE(bare.buildSwitches().ytDlpOneDirOff());
}

TEST_F(BinaryManagerTest, AwaitBinaryPathWaitsForAnInstall) {
  auto manager = makeManager(SystemToolSearch::none());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  // Written only after initialisation has finished, so the start-up pass cannot have registered
  // it.
  const QString program = managedTool(QStringLiteral("yt-dlp"), "2024.01.01", 1'500'000);
  // The manager is the timer's context object, so the callback is dropped if the manager is
  // destroyed first. It fires after 250 ms, several of the 50 ms polling intervals below, so the
  // wait has to survive some empty answers.
  QTimer::singleShot(250ms, manager.get(), [&manager, program] {
    manager->registerBinary(BinaryType::ytDlp, program, BinaryLocationKind::managed);
  });
  EXPECT_EQ(QCoro::waitFor(awaitBinaryPath(manager.get(), {}, 50ms, 10s)), program);

  // Already there: answered at once.
  EXPECT_EQ(QCoro::waitFor(awaitBinaryPath(manager.get(), {}, 10s, 20s)), program);
}

TEST_F(BinaryManagerTest, AwaitBinaryPathGivesUp) {
  auto manager = makeManager(SystemToolSearch::none());
  // With no program and no stop callback the wait ends at its own limit of 300 ms.
  EXPECT_EQ(QCoro::waitFor(awaitBinaryPath(manager.get(), {}, 50ms, 300ms)), std::nullopt);
  int asked = 0;
  // The callback returns false on the first call and true on the second, which ends the wait long
  // before the ten seconds. The count of two also shows that it is not asked again once it has
  // said stop.
  EXPECT_EQ(QCoro::waitFor(awaitBinaryPath(manager.get(), [&asked] { return ++asked >= 2; }, 20ms, 10s)), std::nullopt);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(QCoro::waitFor(awaitBinaryPath(nullptr)), std::nullopt);
}

TEST_F(BinaryManagerTest, InstalledYtdlpVersionDoesNotWaitLong) {
  // The registry's limit of one second is longer than the 200 ms the caller grants below, so it is
  // the caller's limit that ends the first wait.
  auto manager = makeManager(SystemToolSearch::none(), 1s);
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());
  FakeTool hanging;
  hanging.hang = true;
  // Registered by hand: the program never answers, so a verification run would not have let it in.
  manager->registerBinary(BinaryType::ytDlp, writeToolFile(toolFolder(), QStringLiteral("yt-dlp"), hanging, 1'500'000),
                          BinaryLocationKind::managed);
  EXPECT_EQ(QCoro::waitFor(installedYtdlpVersion(*manager, 200ms)), std::nullopt);
  // The lookup itself ends at the registry's own limit; wait for it before the registry goes.
  EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), std::nullopt);
}

TEST_F(BinaryManagerTest, CapabilitiesComeFromTheInstalledYtDlp) {
  QDir().mkpath(systemFolder());
  // A shell script is used because the fake has to answer two different options. printf repeats
  // its format for each argument, giving three help lines. The last is indented far deeper, like
  // wrapped description text, so the name in it must not be taken for an option.
  const QString ytDlp = tempDir().writeFile(QStringLiteral("system/yt-dlp"),
                                            "#!/bin/bash\n"
                                            "case \"$1\" in\n"
                                            "  --version) echo 2025.11.12 ;;\n"
                                            "  --help) printf '%s\\n' '    --proxy URL         Use the proxy'"
                                            " '    --js-runtimes RUNTIME  Runtimes' '                        --not-an-option' ;;\n"
                                            "  *) exit 2 ;;\n"
                                            "esac\n");
  // The registry accepts only executable programs, so the owner's execute bit has to be set before
  // a manager looks.
  ASSERT_TRUE(QFile::setPermissions(ytDlp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  writeToolFile(systemFolder(), QStringLiteral("node"), versionTool("v20.11.1"));
  auto manager = makeManager(systemSearch());

  const YtDlpCapabilities capabilities = QCoro::waitFor(manager->ytDlpCapabilities());
  EXPECT_EQ(capabilities, (YtDlpCapabilities{QStringLiteral("2025.11.12"),
                                             {QStringLiteral("--proxy"), QStringLiteral("--js-runtimes")}}));
  // The argument pairs the runtime's name with its path, as in "node:/folder/node", and appears
  // only because the help text listed the option.
  EXPECT_EQ(ytdlpJsRuntimeArgs(capabilities, pathOf(*manager, BinaryType::deno)),
            (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("node:") + systemFolder() + QStringLiteral("/node")}));
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --help")), 1);
  QCoro::waitFor(manager->ytDlpCapabilities());
  // The second query is answered from memory, so the count of help runs does not move.
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --help")), 1);

  // Without a yt-dlp there is nothing to ask.
  ASSERT_TRUE(QFile::remove(ytDlp));
  // The earlier answer must not outlive the program: once the file is gone the result is the empty
  // default.
  EXPECT_EQ(QCoro::waitFor(manager->ytDlpCapabilities()), YtDlpCapabilities{});
}

// What an installed yt-dlp supports is asked once: a later start of the registry reads its note,
// and only a change of the program (or a note that does not match it) asks again.
TEST_F(BinaryManagerTest, CapabilitiesAreAskedOncePerInstalledProgram) {
  QDir().mkpath(systemFolder());
  const QByteArray script =
      "#!/bin/bash\n"
      "case \"$1\" in\n"
      "  --version) echo 2025.11.12 ;;\n"
      "  --help) printf '%s\\n' '    --proxy URL         Use the proxy' '    --load-info-json FILE  Info' ;;\n"
      "  *) exit 2 ;;\n"
      "esac\n";
  const QString ytDlp = tempDir().writeFile(QStringLiteral("system/yt-dlp"), script);
  ASSERT_TRUE(QFile::setPermissions(ytDlp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const YtDlpCapabilities expected{QStringLiteral("2025.11.12"), {QStringLiteral("--proxy"), QStringLiteral("--load-info-json")}};
  // Each call builds a new manager, so nothing remembered in memory can help and only the note may
  // save a run. It returns how often the help text was asked for: 1 when the note was absent or
  // refused, 0 when it was used.
  const auto askedAfterStart = [&] {
    recorder_.clear();
    auto manager = makeManager(systemSearch());
    EXPECT_EQ(QCoro::waitFor(manager->ytDlpCapabilities()), expected);
    EXPECT_EQ(QCoro::waitFor(manager->getVersion(BinaryType::ytDlp)), expected.version);
    return recorder_.count(QStringLiteral("yt-dlp --help"));
  };
  ASSERT_EQ(askedAfterStart(), 1);
  // The note lies in the managed tool folder even though the program is a system tool, whose own
  // folder is left unwritten.
  const QString note = ytDlpCapabilitiesNotePath(toolFolder());
  ASSERT_TRUE(QFileInfo::exists(note));
  EXPECT_EQ(askedAfterStart(), 0) << "a second start asks the same program again";

  // Changes the note in place. Reading leaves the position at the end, so the file is emptied and
  // rewound before the new text is written; otherwise the write would start beyond the emptied
  // content.
  const auto editNote = [&](const std::function<void(QByteArray&)>& edit) {
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray text = file.readAll();
    edit(text);
    file.resize(0);
    file.seek(0);
    file.write(text);
  };
  // Each row makes either the program or its note disagree with the other. The last two leave a
  // note that names the right program but cannot be used: one has an empty option list, the other
  // is cut in half.
  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"the program grew", [&] { tempDir().writeFile(QStringLiteral("system/yt-dlp"), script + "# rebuilt\n"); }},
      {"the program was touched",
       [&] {
         // The time moves one hour back while the content stays the same, so a note is refused on
         // any difference in time and not only when the program is newer.
         QFile file(ytDlp);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_TRUE(file.setFileTime(QFileInfo(ytDlp).lastModified().addSecs(-3600), QFileDevice::FileModificationTime));
       }},
      {"the note holds another version", [&] { editNote([](QByteArray& text) { text.replace("2025.11.12", "2020.01.01"); }); }},
      {"the note names another program", [&] { editNote([](QByteArray& text) { text.replace("system/yt-dlp", "other/yt-dlp"); }); }},
      {"the note lists no option", [&] { editNote([](QByteArray& text) { text = text.left(text.indexOf("\"options\"")) + "\"options\":[]}"; }); }},
      {"the note is damaged", [&] { editNote([](QByteArray& text) { text = text.left(text.size() / 2); }); }},
  };
  // The rows build on each other without a reset. That works because every round ends with a
  // renewed note, which the second start proves by asking nothing.
  for (const auto& [change, apply] : changes) {
    SCOPED_TRACE(change);
    apply();
    // Repeated in each round because the first row writes the program file anew, and a program
    // without its execute bit would be turned down.
    ASSERT_TRUE(QFile::setPermissions(ytDlp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(askedAfterStart(), 1);
    EXPECT_EQ(askedAfterStart(), 0) << "the note was not renewed";
  }
}

// At start-up and after an install the registry reads what yt-dlp supports on its own, beside
// whatever else runs: the caller does not wait for it, and a download that asks meanwhile joins
// that one read instead of running the program again.
TEST_F(BinaryManagerTest, CapabilitiesReadAheadAreTheOnesADownloadFinds) {
  QDir().mkpath(systemFolder());
  // The help answer is held back for 0.3 seconds, which leaves a gap between the start of the run
  // and its end for the second request to fall into.
  const QString ytDlp =
      tempDir().writeFile(QStringLiteral("system/yt-dlp"),
                          "#!/bin/bash\n"
                          "case \"$1\" in\n"
                          "  --version) echo 2025.11.12 ;;\n"
                          "  --help) /bin/sleep 0.3; echo '    --proxy URL         Use the proxy' ;;\n"
                          "  *) exit 2 ;;\n"
                          "esac\n");
  ASSERT_TRUE(QFile::setPermissions(ytDlp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  auto manager = makeManager(systemSearch());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());

  manager->readYtDlpCapabilitiesAhead();
  // Checked before control returns to the event loop, so a count of zero shows that the call came
  // back without having started the program.
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --help")), 0) << "the caller waited for the read";
  // Turns the event loop until the run has begun. Asking earlier would not show that a request
  // joins a read already in progress.
  ASSERT_TRUE(testing::runUntil([&] { return recorder_.count(QStringLiteral("yt-dlp --help")) == 1; }, 10s));
  // A download asks while the program still answers.
  const YtDlpCapabilities asked = QCoro::waitFor(manager->ytDlpCapabilities());
  EXPECT_EQ(asked.options, QSet<QString>{QStringLiteral("--proxy")});
  // Still one run in total: the request waited for the answer to the read-ahead instead of
  // starting its own.
  EXPECT_EQ(recorder_.count(QStringLiteral("yt-dlp --help")), 1);
  EXPECT_TRUE(QFileInfo::exists(ytDlpCapabilitiesNotePath(toolFolder())));
}

// The application may close the registry while yt-dlp still answers; the reader waiting for the
// answer gets it, and the registry is not touched.
TEST_F(BinaryManagerTest, ARegistryClosedWhileYtDlpAnswersIsLeftAlone) {
  QDir().mkpath(systemFolder());
  // The help text takes a full second, which keeps the program running while the manager is
  // destroyed below.
  const QString ytDlp = tempDir().writeFile(QStringLiteral("system/yt-dlp"),
                                            "#!/bin/bash\n"
                                            "case \"$1\" in\n"
                                            "  --version) echo 2025.11.12 ;;\n"
                                            "  --help) /bin/sleep 1; echo '    --proxy URL         Use the proxy' ;;\n"
                                            "  *) exit 2 ;;\n"
                                            "esac\n");
  ASSERT_TRUE(QFile::setPermissions(ytDlp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  auto manager = makeManager(systemSearch());
  ASSERT_TRUE(testing::awaitValue(manager->initialize()).isSuccess());

  std::optional<YtDlpCapabilities> read;
  // The task is moved into the coroutine frame, so it lives on after this statement. The result is
  // written through a reference to a local, which is valid because the test waits for it before it
  // returns.
  [](QCoro::Task<YtDlpCapabilities> task, std::optional<YtDlpCapabilities>& out) -> QCoro::Task<> {
    out.emplace(co_await std::move(task));
  }(manager->ytDlpCapabilities(), read);
  // Also stops when the lookup has ended, so an early answer is reported by the next assertion
  // instead of by a ten-second timeout.
  ASSERT_TRUE(testing::runUntil([&] { return recorder_.count(QStringLiteral("yt-dlp --help")) == 1 || read.has_value(); }, 10s));
  ASSERT_FALSE(read.has_value()) << "the lookup ended before the registry could close";
  manager.reset();
  ASSERT_TRUE(testing::runUntil([&] { return read.has_value(); }, 30s));
  // The capability answer survives the registry, whereas a path lookup interrupted in the same way
  // ends empty. Options read from a finished run need nothing more from the manager.
  EXPECT_EQ(read->options, QSet<QString>{QStringLiteral("--proxy")});
}

// Needs no fixture, since no program is looked up and no folder is given to the manager.
TEST(BinaryManagerFactsTest, RequiredToolsAndProcessorFamily) {
  BinaryManager::Options options;
  options.systemTools = SystemToolSearch::none();
  BinaryManager manager(std::move(options));
  // Required here means the complete list, including the tools a user may put off for a week.
  EXPECT_EQ(manager.requiredBinaries(), allBinaryTypes());
  const QString arch = macOSArch();
  EXPECT_TRUE(arch == QStringLiteral("arm64") || arch == QStringLiteral("amd64")) << arch.toStdString();
  // An empty value means that there is no shortfall to report, also for a manager without a data
  // folder.
  EXPECT_EQ(QCoro::waitFor(manager.toolSpaceShortfall()), std::nullopt);
}

}  // namespace
}  // namespace app::core
