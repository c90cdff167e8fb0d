/*
 * Drives StudioScreenState through its public calls and checks the state it publishes: selecting,
 * probing, launching, batching, merging and picking files. The fixture wires each port to a member
 * that the test fills beforehand or reads afterwards, and ProbeGate can hold a probe open so that
 * two actions overlap. Calls that return a task are awaited; those that start work without one are
 * followed by runUntil or runFor, which let the event loop turn. The moc include at the end is
 * needed because a Q_OBJECT class is defined in this source file.
 */
#include "features/studio/domain/studio_screen_state.h"

#include "core/preferences/preference_store.h"
#include "features/studio/domain/studio_providers.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QImage>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::studio {
namespace {

using conversion::StudioToolId;
using testing::awaitTask;
using testing::runUntil;

// Probes that answer when the test lets them: each path waits until released.
class ProbeGate final : public QObject {
  Q_OBJECT

 public:
  // Has to come before the selection that starts the probe, since a probe that finds its path free
  // does not wait.
  void hold(const QString& path) { held_.insert(path); }
  // The path leaves held_ before the signal goes out, because a woken probe looks there again and
  // would otherwise go back to waiting.
  void release(const QString& path) {
    held_.remove(path);
    Q_EMIT released();
  }
  // Tells that a probe for the path has started. It stays true after the answer, as nothing is
  // taken out of started_.
  bool waiting(const QString& path) const { return started_.contains(path); }
  // A path with no entry here gets a failed probe, so failure is what a test receives unless it
  // sets the facts.
  void setInfo(const QString& path, conversion::MediaInfo info) { infos_[path] = std::move(info); }
  // Counts probes as they start, including those still held, so a test can show that superfluous
  // ones were not even begun.
  int calls = 0;

  // The returned function captures this gate, so the gate must outlive every state that probes
  // through it. The path is taken by value so that it lives in the coroutine across the wait.
  StudioProbe probe() {
    return [this](QString path) -> QCoro::Task<core::Result<conversion::MediaInfo>> {
      ++calls;
      // Recorded before the wait, so waiting() is true while the probe hangs. The loop below
      // checks again after each signal, because released() names no path and wakes the probes of
      // all held files.
      started_.insert(path);
      while (held_.contains(path)) co_await qCoro(this, &ProbeGate::released);
      if (!infos_.contains(path))
        co_return core::Result<conversion::MediaInfo>::failure(core::PlainException(QStringLiteral("unreadable")));
      co_return core::Result<conversion::MediaInfo>::success(infos_.value(path));
    };
  }

 Q_SIGNALS:
  void released();

 private:
  QSet<QString> held_;
  QSet<QString> started_;
  QHash<QString, conversion::MediaInfo> infos_;
};

// A duration of zero or less is left empty, which stands for an unknown length. Sound is reported
// in either case; a height is given for video alone.
conversion::MediaInfo infoOf(const QString& path, qint64 durationMs, bool video) {
  conversion::MediaInfo info;
  info.path = path;
  if (durationMs > 0) info.duration = std::chrono::milliseconds(durationMs);
  info.videoPresent = video;
  info.audioPresent = true;
  if (video) info.height = 720;
  return info;
}

class StudioScreenStateTest : public ::testing::Test {
 protected:
  // Opens a real preference store in the temporary folder, so each test starts from empty
  // preferences. The store must be open before the providers that are built on it.
  void SetUp() override {
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{[] { return core::Result<QString>::success(QStringLiteral("/d")); },
                                                  {}, QStringLiteral("Tarnu")});
  }

  // The lambdas read the fixture's members when they are called, not when the ports are made. A
  // test can therefore change picked_, chosen_ or downloads_ between two actions of the same
  // state.
  StudioIntakePorts ports() {
    StudioIntakePorts ports;
    ports.probe = gate_.probe();
    ports.pickFiles = [this](StudioPickRequest request) -> QCoro::Task<core::Result<QStringList>> {
      // The request is recorded before the answer, so it can be inspected even when the picker
      // fails.
      requests_.append(request);
      co_return picked_;
    };
    ports.downloads = [this] { return downloads_; };
    ports.chooseFromDownloads = [this](QList<HomeFile> files, bool multiple) -> QCoro::Task<std::optional<QStringList>> {
      offered_ = files;
      offeredMultiple_ = multiple;
      co_return chosen_;
    };
    ports.notify = [this](StudioNotice, QString key) { notices_.append(key); };
    return ports;
  }

  // The state gets a plain pointer to the providers, which the fixture owns and which must outlive
  // it. Calling this again gives a fresh state over the same providers.
  std::unique_ptr<StudioScreenState> makeState() { return std::make_unique<StudioScreenState>(providers_.get(), ports()); }

  // Writes a file that exists on disk but holds no real media. Facts about it come from ProbeGate,
  // not from its bytes.
  QString clip(const QString& name, const QByteArray& bytes = QByteArray("media")) {
    return dir_.writeFile(name, bytes);
  }

  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
  ProbeGate gate_;
  core::Result<QStringList> picked_ = core::Result<QStringList>::success({});
  QList<StudioPickRequest> requests_;
  QList<downloads::DownloadEntity> downloads_;
  std::optional<QStringList> chosen_;
  QList<HomeFile> offered_;
  bool offeredMultiple_ = false;
  QStringList notices_;
};

// These values are the baseline for the tests below. The launch tests, for instance, recognise an
// ignored request by the tool still being compress.
TEST_F(StudioScreenStateTest, StartsWithTheDefaultsOfEveryToolGroup) {
  const auto state = makeState();
  const StudioState& s = state->state();
  EXPECT_EQ(s.mode, StudioMode::process);
  EXPECT_EQ(s.toolId, QStringLiteral("compress"));
  EXPECT_FALSE(s.filePath.has_value());
  EXPECT_DOUBLE_EQ(s.mergeTransitionSec, 0.7);
  EXPECT_EQ(s.compressMode, CompressMode::quality);
  EXPECT_DOUBLE_EQ(s.targetMB, 20.0);
  EXPECT_EQ(s.gifDurationMs, 5000);
  EXPECT_EQ(s.noiseStrength, NoiseStrength::medium);
  EXPECT_EQ(s.normTarget, -16);
  EXPECT_TRUE(s.keepBass);
  EXPECT_EQ(s.cropRect, QRectF(0, 0, 1, 1));
  EXPECT_EQ(s.resizeFill, ResizeFill::blur);
  EXPECT_DOUBLE_EQ(s.logoX, 0.92);
  EXPECT_EQ(s.framesExt, QStringLiteral("jpg"));
  EXPECT_EQ(s.whisperQuality, WhisperQuality::balanced);
  EXPECT_EQ(s.waveColor, QStringLiteral("cyan"));
  ASSERT_EQ(s.blurRects.size(), 1);
  EXPECT_EQ(s.blurRects.first(), QRectF(0.3, 0.3, 0.4, 0.4));
  EXPECT_DOUBLE_EQ(s.speed, 1.5);
  EXPECT_EQ(studioModeDebugText(StudioMode::library), QStringLiteral("_StudioMode.library"));
}

TEST_F(StudioScreenStateTest, ALaunchSetBeforeTheStudioShowedIsTakenOnceAfterTheFirstFrame) {
  const QString path = clip(QStringLiteral("clip.mp4"));
  // Set before the state exists, so no change is signalled to it later; the request has to be
  // picked up by afterFirstFrame.
  providers_->studioLaunchRequestProvider().set(conversion::StudioLaunchRequest{path, StudioToolId::trim});
  const auto state = makeState();
  EXPECT_EQ(state->state().toolId, QStringLiteral("compress"));
  // Taking the request also empties the provider. That is what makes the second call further down
  // a no-op, so the speed tool chosen by the user survives it.
  awaitTask(state->afterFirstFrame());
  EXPECT_EQ(state->state().toolId, QStringLiteral("trim"));
  EXPECT_EQ(state->state().filePath, path);
  EXPECT_FALSE(providers_->studioLaunchRequestProvider().value().has_value());
  // Coming back later applies nothing again.
  state->selectTool(StudioToolId::speed);
  awaitTask(state->afterFirstFrame());
  EXPECT_EQ(state->state().toolId, QStringLiteral("speed"));
}

// Here afterFirstFrame is not called: the provider's change alone triggers the launch, and it also
// leads from the library back to the process view.
TEST_F(StudioScreenStateTest, ALaunchWhileShownIsTakenAtOnceAndEndsInTheProcessView) {
  const QString path = clip(QStringLiteral("song.m4a"));
  const auto state = makeState();
  state->setMode(StudioMode::library);
  providers_->studioLaunchRequestProvider().set(conversion::StudioLaunchRequest{path, StudioToolId::volume});
  // Setting the provider hands back no task, so the test turns the event loop until the file
  // appears.
  ASSERT_TRUE(runUntil([&] { return state->state().filePath == path; }, std::chrono::seconds(5)));
  EXPECT_EQ(state->state().mode, StudioMode::process);
  EXPECT_EQ(state->state().toolId, QStringLiteral("volume"));
  EXPECT_FALSE(providers_->studioLaunchRequestProvider().value().has_value());
}

TEST_F(StudioScreenStateTest, LaunchesForAToolThatDoesNotFitOrAFileThatIsGoneAreDropped) {
  const QString video = clip(QStringLiteral("clip.mp4"));
  const QString audio = clip(QStringLiteral("song.mp3"));
  const QString gone = dir_.filePath(QStringLiteral("gone.mp4"));
  const QString folder = dir_.filePath(QStringLiteral("folder.mp4"));
  QDir().mkpath(folder);
  const auto state = makeState();
  // One row for each reason to refuse: tovideo on a video, music on a file that is sound already,
  // a path that does not exist, and a folder whose name ends in .mp4.
  const conversion::StudioLaunchRequest requests[] = {
      {video, StudioToolId::tovideo}, {audio, StudioToolId::music}, {gone, StudioToolId::trim}, {folder, StudioToolId::trim}};
  for (const auto& request : requests) {
    providers_->studioLaunchRequestProvider().set(request);
    // Gives a request that is applied late the time to show up, so the checks below do not pass
    // merely by being early.
    testing::runFor(std::chrono::milliseconds(5));
    // A refused request is used up as well. Left in place, it could be applied at some later
    // point.
    EXPECT_FALSE(providers_->studioLaunchRequestProvider().value().has_value()) << request.path.toStdString();
    EXPECT_EQ(state->state().toolId, QStringLiteral("compress"));
    EXPECT_FALSE(state->state().filePath.has_value());
  }
  // Refusal happens before any probe starts.
  EXPECT_EQ(gate_.calls, 0);
}

TEST_F(StudioScreenStateTest, AMergeLaunchReplacesTheMergeListAndLeavesTheSelectedFile) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString b = clip(QStringLiteral("b.mp4"));
  const auto state = makeState();
  awaitTask(state->setFile(a));
  // The merge list accepts the same file twice, so it holds two rows when the launch replaces it
  // with the single new one.
  state->mergeAddPaths({a, a});
  providers_->studioLaunchRequestProvider().set(conversion::StudioLaunchRequest{b, StudioToolId::merge});
  // The tool is the sign to wait for, since a merge launch leaves filePath alone.
  ASSERT_TRUE(runUntil([&] { return state->state().toolId == QLatin1String("merge"); }, std::chrono::seconds(5)));
  EXPECT_EQ(state->state().mergePaths, QStringList{b});
  EXPECT_EQ(state->state().filePath, a);
}

// The probe of a is held while b is selected and answered, and a is released last. Its answer
// arrives for a selection that no longer exists and must be dropped, or b would be shown with the
// 10000 ms of a.
TEST_F(StudioScreenStateTest, OnlyTheLatestSelectionsProbeLands) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString b = clip(QStringLiteral("b.mp4"));
  gate_.setInfo(a, infoOf(a, 10000, true));
  gate_.setInfo(b, infoOf(b, 3000, true));
  gate_.hold(a);
  const auto state = makeState();
  QCoro::Task<void> first = state->setFile(a);
  // Waits until the first probe has really started; otherwise the two selections might not
  // overlap.
  ASSERT_TRUE(runUntil([&] { return gate_.waiting(a); }, std::chrono::seconds(5)));
  awaitTask(state->setFile(b));
  gate_.release(a);
  // Running the old task to its end gives its late answer every chance to land before the checks.
  // The task is moved in because it cannot be copied.
  awaitTask(std::move(first));
  ASSERT_TRUE(state->state().info.has_value());
  EXPECT_EQ(state->state().info->path, b);
  EXPECT_EQ(state->state().filePath, b);
  EXPECT_FALSE(state->state().probing);
}

TEST_F(StudioScreenStateTest, ClearingWhileAProbeRunsKeepsTheFileCleared) {
  const QString a = clip(QStringLiteral("a.mp4"));
  gate_.setInfo(a, infoOf(a, 10000, true));
  gate_.hold(a);
  const auto state = makeState();
  QCoro::Task<void> probing = state->setFile(a);
  ASSERT_TRUE(runUntil([&] { return gate_.waiting(a); }, std::chrono::seconds(5)));
  EXPECT_TRUE(state->state().probing);
  // The probe is suspended at this point, so clearing has to end the probing state itself and also
  // make the later answer void.
  state->clearFile();
  gate_.release(a);
  awaitTask(std::move(probing));
  EXPECT_FALSE(state->state().filePath.has_value());
  EXPECT_FALSE(state->state().info.has_value());
  EXPECT_FALSE(state->state().probing);
}

// Edits tied to the content or timing of one file, such as cuts, captions and measurements, go
// when another is loaded. Choices that carry over, such as the crop, turns, logo and cover, stay.
TEST_F(StudioScreenStateTest, ALoadedFileResetsItsOwnEditsAndKeepsTheRest) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString song = clip(QStringLiteral("song.mp3"));
  gate_.setInfo(a, infoOf(a, 3000, true));
  gate_.setInfo(song, infoOf(song, 187000, false));
  const auto state = makeState();
  state->update([](StudioState& s) {
    s.captions = {Caption{QStringLiteral("hi"), 0, 10}};
    s.cuts = {{1, 2}};
    s.blurKeys = {BlurKey{}};
    s.subTracks = {SubTrack{QStringLiteral("eng")}};
    s.musicPath = QStringLiteral("/m.mp3");
    s.measuredLufs = -14.0;
    s.silences = QList<MsRange>{{0, 5}};
    s.cropRect = QRectF(0.1, 0.1, 0.5, 0.5);
    s.quarterTurns = 1;
    s.logoPath = QStringLiteral("/logo.png");
    s.coverPath = QStringLiteral("/cover.png");
    s.volumeMode = VolumeMode::mute;
  });
  // The typed output name lives in a provider and not in the state, so it needs a reset of its
  // own.
  providers_->studioOutputNameProvider().set(QStringLiteral("typed"));
  awaitTask(state->setFile(a));
  const StudioState& s = state->state();
  EXPECT_TRUE(s.captions.isEmpty());
  EXPECT_TRUE(s.cuts.isEmpty());
  EXPECT_TRUE(s.blurKeys.isEmpty());
  EXPECT_TRUE(s.subTracks.isEmpty());
  EXPECT_FALSE(s.musicPath.has_value());
  EXPECT_FALSE(s.measuredLufs.has_value());
  EXPECT_FALSE(s.silences.has_value());
  EXPECT_EQ(s.cropRect, QRectF(0.1, 0.1, 0.5, 0.5));
  EXPECT_EQ(s.quarterTurns, 1);
  EXPECT_EQ(s.logoPath, QStringLiteral("/logo.png"));
  EXPECT_EQ(s.coverPath, QStringLiteral("/cover.png"));
  EXPECT_EQ(providers_->studioOutputNameProvider().value(), QString());
  EXPECT_EQ(s.gifStartMs, 0);
  // The GIF length is 5000 ms, capped by the file: 3000 for this clip, and 5000 again for the song
  // of 187000 ms below.
  EXPECT_EQ(s.gifDurationMs, 3000);
  EXPECT_EQ(s.trimEndMs, 3000);
  // A video keeps mute; an audio-only file turns it back to normalize.
  EXPECT_EQ(s.volumeMode, VolumeMode::mute);
  awaitTask(state->setFile(song));
  EXPECT_EQ(state->state().volumeMode, VolumeMode::normalize);
  EXPECT_EQ(state->state().gifDurationMs, 5000);
  EXPECT_EQ(state->state().trimEndMs, 187000);
}

TEST_F(StudioScreenStateTest, AFailedProbeShowsTheFileWithoutFacts) {
  // No facts are set for this path, so the gate answers with a failure. The file stays selected,
  // with the zero bytes it has on disk.
  const QString empty = clip(QStringLiteral("empty.mp4"), QByteArray());
  const auto state = makeState();
  awaitTask(state->setFile(empty));
  EXPECT_EQ(state->state().filePath, empty);
  EXPECT_EQ(state->state().fileBytes, 0);
  EXPECT_FALSE(state->state().info.has_value());
  EXPECT_FALSE(state->state().probing);
}

// A matching extension is not enough: the folder and the FIFO carry media names but are no regular
// files. Of the remaining ones the first in drop order is opened and the later one is ignored.
TEST_F(StudioScreenStateTest, DropsOpenTheFirstUsableFileAndEndTheHighlight) {
  const QString text = clip(QStringLiteral("notes.txt"));
  const QString folder = dir_.filePath(QStringLiteral("dir.mkv"));
  QDir().mkpath(folder);
  // Opening a FIFO that has no writer blocks the reader, so it has to be turned away by its type
  // and not by trying to read it.
  const QString fifo = dir_.filePath(QStringLiteral("pipe.mp4"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString outside = dir_.filePath(QStringLiteral("outside.mp4"));
  // The link's own name supplies the extension, as its target has none, while the file type is
  // that of the target.
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), outside));
  const QString good = clip(QStringLiteral("good.webm"));
  const QString later = clip(QStringLiteral("later.mp4"));
  const auto state = makeState();
  state->setDragOver(true);
  state->dropOnZone({text, folder, fifo, good, later});
  ASSERT_TRUE(runUntil([&] { return state->state().filePath.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(state->state().filePath, good);
  EXPECT_FALSE(state->state().dragOver);
  // Only unsupported drops: nothing changes, the highlight still ends.
  state->clearFile();
  state->setDragOver(true);
  state->dropOnZone({text, folder, fifo});
  // Lets the loop turn so that a selection made by mistake would have time to appear.
  testing::runFor(std::chrono::milliseconds(5));
  EXPECT_FALSE(state->state().filePath.has_value());
  EXPECT_FALSE(state->state().dragOver);
  // A link is taken by what it points at: a regular file behind it is a file like any other.
  EXPECT_TRUE(isStudioInputFile(outside));
}

TEST_F(StudioScreenStateTest, BatchKeepsItsFirstEntryAsTheSelectedFile) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString b = clip(QStringLiteral("b.mp4"));
  const auto state = makeState();
  awaitTask(state->setFile(a));
  // Turning batch mode on seeds the list with the selected file. Switching off and on again must
  // not add it a second time.
  state->setBatchMode(true);
  state->setBatchMode(false);
  state->setBatchMode(true);
  EXPECT_EQ(state->state().batchPaths, QStringList{a});
  // The text file is left out, but b may be listed twice: duplicates are kept as rows of their
  // own.
  state->batchAddPaths({b, dir_.filePath(QStringLiteral("x.txt")), b});
  EXPECT_EQ(state->state().batchPaths, (QStringList{a, b, b}));
  // Removing the head makes the next entry the selected file, which happens later in the event
  // loop, hence the wait. Two more removals empty the list of b and b and clear the selection
  // right away.
  state->batchRemove(0);
  ASSERT_TRUE(runUntil([&] { return state->state().filePath == b; }, std::chrono::seconds(5)));
  state->batchRemove(0);
  state->batchRemove(0);
  EXPECT_FALSE(state->state().filePath.has_value());
  EXPECT_TRUE(state->state().batchPaths.isEmpty());
  // While a batch is queued the list is locked.
  state->update([](StudioState& s) { s.batchRunning = true; });
  state->batchAddPaths({a});
  EXPECT_TRUE(state->state().batchPaths.isEmpty());
}

// List changes take effect at once, while the selection of the head waits for the event loop. The
// list goes a, then a b, then a b c, then b c, and just b is probed, where selecting on every step
// would probe a as well.
TEST_F(StudioScreenStateTest, ChangesToTheBatchInOneTurnProbeOnlyTheFileThatHeadsItAfterwards) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString b = clip(QStringLiteral("b.mp4"));
  const QString c = clip(QStringLiteral("c.mp4"));
  const auto state = makeState();
  state->setBatchMode(true);
  // Three drops and a removal before the event loop turns: only the head at the end is probed.
  state->batchAddPaths({a});
  state->batchAddPaths({b});
  state->batchAddPaths({c});
  state->batchRemove(0);
  EXPECT_EQ(state->state().batchPaths, (QStringList{b, c}));
  ASSERT_TRUE(runUntil([&] { return !state->state().probing && state->state().filePath == b; }, std::chrono::seconds(5)));
  // The extra time would let a second probe begin, so the count below covers late ones too.
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(gate_.calls, 1);
  EXPECT_EQ(state->state().filePath, b);
  // Emptied in the same turn as a drop: nothing is left selected.
  state->batchRemove(0);
  // The list shrinks to nothing, gains a and loses it again before the loop turns. The selection
  // must follow the empty list at the end and not the drop in between.
  state->batchRemove(0);
  state->batchAddPaths({a});
  state->batchRemove(0);
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(state->state().filePath.has_value());
  EXPECT_EQ(gate_.calls, 1);
}

// The missing paths are filtered out during the call itself, as the list is checked before the
// event loop turns. A probe per path would make a large drop very slow.
TEST_F(StudioScreenStateTest, TenThousandDroppedFilesJoinTheBatchWithOneProbe) {
  QStringList paths;
  for (int i = 0; i < 10000; ++i) paths.append(dir_.filePath(QStringLiteral("missing_%1.mp4").arg(i)));
  const QString real = clip(QStringLiteral("real.mp4"));
  paths.append(real);
  const auto state = makeState();
  state->setBatchMode(true);
  state->batchAddPaths(paths);
  EXPECT_EQ(state->state().batchPaths, QStringList{real});
  ASSERT_TRUE(runUntil([&] { return !state->state().probing && state->state().filePath == real; }, std::chrono::seconds(5)));
  EXPECT_EQ(gate_.calls, 1);
}

TEST_F(StudioScreenStateTest, MergeRowsMoveWithinTheListAndLockWhileMerging) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const QString b = clip(QStringLiteral("b.mp3"));
  const QString c = clip(QStringLiteral("c.mkv"));
  const auto state = makeState();
  state->mergeAddPaths({a, b, c, dir_.filePath(QStringLiteral("d.png"))});
  EXPECT_EQ(state->state().mergePaths, (QStringList{a, b, c}));
  // Moving the first row up or the last row down has no neighbour to swap with, so the order
  // stays.
  state->mergeMoveUp(0);
  state->mergeMoveDown(2);
  EXPECT_EQ(state->state().mergePaths, (QStringList{a, b, c}));
  // Row 0 swaps with row 1 and gives b, a, c; moving row 2 up then gives b, c, a.
  state->mergeMoveDown(0);
  EXPECT_EQ(state->state().mergePaths, (QStringList{b, a, c}));
  state->mergeMoveUp(2);
  EXPECT_EQ(state->state().mergePaths, (QStringList{b, c, a}));
  // While merging is set, removing, moving and adding are all ignored, so the list cannot change
  // under a running merge.
  state->update([](StudioState& s) { s.merging = true; });
  state->mergeRemove(0);
  state->mergeMoveUp(1);
  state->mergeAddPaths({a});
  EXPECT_EQ(state->state().mergePaths, (QStringList{b, c, a}));
  // Filling the merge list does not select a file for the other tools.
  EXPECT_FALSE(state->state().filePath.has_value());
}

TEST_F(StudioScreenStateTest, PickersPassTheirTitlesAndTypesAndReportFailures) {
  const QString a = clip(QStringLiteral("a.mp4"));
  const auto state = makeState();
  picked_ = core::Result<QStringList>::success({a});
  awaitTask(state->pickFile());
  EXPECT_EQ(state->state().filePath, a);
  ASSERT_EQ(requests_.size(), 1);
  EXPECT_EQ(requests_[0].titleKey, QStringLiteral("studio.picker.selectMedia"));
  EXPECT_EQ(requests_[0].extensions.size(), 24);
  EXPECT_FALSE(requests_[0].multiple);
  awaitTask(state->pickMusic());
  EXPECT_EQ(requests_[1].extensions, (QStringList{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                                   QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                                   QStringLiteral("opus"), QStringLiteral("wma")}));
  // The answer is swapped on the same state, which works because the port reads picked_ at each
  // call.
  picked_ = core::Result<QStringList>::failure(core::PlainException(QStringLiteral("portal gone")));
  // A failed file picker is reported by a notice. The count checked after the image picker stays
  // at 1, which shows that it added none.
  awaitTask(state->batchAddFiles());
  EXPECT_EQ(notices_, QStringList{QStringLiteral("studio.picker.filePickerFailed")});
  // The image picker swallows its failure.
  EXPECT_FALSE(awaitTask(state->pickImage(QStringLiteral("studio.picker.chooseLogo"))).has_value());
  EXPECT_EQ(notices_.size(), 1);
}

// A PNG that says in its header how large it is, with no picture to decode.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
  // PNG stores its integers with the high byte first, whatever the machine's order: 300 becomes
  // the bytes 00 00 01 2C.
  const auto be = [](quint32 v) {
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
  };
  // The CRC-32 that closes each PNG chunk, worked out bit by bit. 0u - (c & 1u) is all ones when
  // the low bit is set and zero otherwise, so the polynomial is mixed in without a branch. It
  // covers the chunk's type and data, but not its length.
  const auto crc = [](const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes) {
      c ^= static_cast<unsigned char>(b);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // The explicit length of 5 matters because the bytes include zeros, at which a plain C string
  // would end.
  const QByteArray ihdr = QByteArray("IHDR") + be(width) + be(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  // The header is read up to the first picture chunk, which stays empty.
  const QByteArray idat("IDAT");
  const QByteArray iend("IEND");
  // Each chunk is written as length, type with data, and checksum. The length leaves out the four
  // letters of the type, so the header counts 13: four bytes of width, four of height and the five
  // above.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr)) + be(0) + idat + be(crc(idat)) + be(0) + iend +
         be(crc(iend));
}

// The format, the size and the readability of the header all decide. A side of 8192 passes and
// 8193 does not, and a BMP is refused although it is a proper image. The header-only file of
// 300x200 is taken, which shows that the size is judged without decoding the picture; the
// 30000x30000 one is refused the same way.
TEST_F(StudioScreenStateTest, ALogoIsTakenOnlyWhenItIsAnImageOfAUsableSize) {
  const auto image = [this](const QString& name, QSize size, const char* format) {
    const QString path = dir_.filePath(name);
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // EXPECT is used because an ASSERT needs a function that returns nothing, and this lambda
    // returns the path.
    EXPECT_TRUE(picture.save(path, format)) << name.toStdString();
    return path;
  };
  const struct {
    QString path;
    bool taken;
  } cases[] = {
      {image(QStringLiteral("logo.png"), {64, 32}, "PNG"), true},
      {image(QStringLiteral("logo.jpg"), {64, 32}, "JPEG"), true},
      {image(QStringLiteral("wide.png"), {8192, 1}, "PNG"), true},
      {image(QStringLiteral("wider.png"), {8193, 1}, "PNG"), false},
      {image(QStringLiteral("logo.bmp"), {64, 32}, "BMP"), false},
      {dir_.writeFile(QStringLiteral("notes.png"), QByteArray("just some text")), false},
      {dir_.writeFile(QStringLiteral(".png"), QByteArray("text in a file named .png")), false},
      {dir_.writeFile(QStringLiteral("huge.png"), pngHeaderOnly(30000, 30000)), false},
      {dir_.writeFile(QStringLiteral("fine.png"), pngHeaderOnly(300, 200)), true},
      {dir_.filePath(QStringLiteral("gone.png")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // A fresh state starts without a logo, so a refused file must leave the path empty. The
    // notices belong to the fixture and would pile up across the rows, hence the clear.
    const auto state = makeState();
    notices_.clear();
    picked_ = core::Result<QStringList>::success({c.path});
    awaitTask(state->pickLogo());
    EXPECT_EQ(state->state().logoPath, c.taken ? std::optional<QString>(c.path) : std::nullopt);
    EXPECT_EQ(notices_, c.taken ? QStringList() : QStringList{QStringLiteral("studio.error.logoUnreadable")});
    EXPECT_EQ(requests_.last().titleKey, QStringLiteral("studio.picker.chooseLogo"));
    EXPECT_TRUE(requests_.last().images);
  }
}

// An entry must be completed, still be on disk and have a media type. Of the five, deleted.mp4 has
// no file, picture.png is an image and running.mp4 is unfinished, which leaves two.
TEST_F(StudioScreenStateTest, TheDownloadsOfferOnlyCompletedFilesThatStillExist) {
  const auto entity = [this](qint64 id, const QString& name, downloads::DownloadStatus status, std::optional<QString> title) {
    downloads::DownloadEntity download;
    download.id = id;
    download.savePath = dir_.path();
    download.filename = name;
    download.status = status;
    download.title = std::move(title);
    return download;
  };
  clip(QStringLiteral("kept.mp4"));
  clip(QStringLiteral("untitled.mp3"));
  clip(QStringLiteral("picture.png"));
  clip(QStringLiteral("running.mp4"));
  downloads_ = {entity(1, QStringLiteral("kept.mp4"), downloads::DownloadStatus::completed, QStringLiteral("Kept clip")),
                entity(2, QStringLiteral("deleted.mp4"), downloads::DownloadStatus::completed, QStringLiteral("Gone")),
                entity(3, QStringLiteral("picture.png"), downloads::DownloadStatus::completed, std::nullopt),
                entity(4, QStringLiteral("running.mp4"), downloads::DownloadStatus::downloading, std::nullopt),
                entity(5, QStringLiteral("untitled.mp3"), downloads::DownloadStatus::completed, std::nullopt)};
  const auto state = makeState();
  chosen_ = QStringList{dir_.filePath(QStringLiteral("untitled.mp3"))};
  awaitTask(state->pickFromHome());
  ASSERT_EQ(offered_.size(), 2);
  EXPECT_EQ(offered_[0].title, QStringLiteral("Kept clip"));
  // A download without a title is offered under its file name.
  EXPECT_EQ(offered_[1].title, QStringLiteral("untitled.mp3"));
  // Picking for the single file asks for one choice, not several.
  EXPECT_FALSE(offeredMultiple_);
  EXPECT_EQ(state->state().filePath, dir_.filePath(QStringLiteral("untitled.mp3")));
  // Nothing to offer: no dialog, only the notice.
  downloads_.clear();
  offered_.clear();
  // Batch and single picking use different notice keys, and the order of the two calls fixes the
  // order expected below.
  awaitTask(state->batchAddFromHome());
  awaitTask(state->pickFromHome());
  EXPECT_TRUE(offered_.isEmpty());
  EXPECT_EQ(notices_, (QStringList{QStringLiteral("studio.picker.noHomeMedia"), QStringLiteral("studio.picker.noHomeMediaYet")}));
}

TEST(StudioHomeFilesTest, SearchNarrowsByTitleOrNameAndTheSelectionKeepsItsOrder) {
  const QList<HomeFile> files{{QStringLiteral("/a/Holiday.mp4"), QStringLiteral("Beach day")},
                              {QStringLiteral("/a/talk.mp3"), QStringLiteral("Conference")},
                              {QStringLiteral("/a/other.mkv"), QStringLiteral("holiday extras")}};
  // The query is trimmed and compared without regard to case, against both the file name and the
  // title. It finds Holiday.mp4 by name and "holiday extras" by title.
  EXPECT_EQ(filterHomeFiles(files, QStringLiteral("  HOLIDAY ")).size(), 2);
  EXPECT_EQ(filterHomeFiles(files, QStringLiteral("conf")).first().path, QStringLiteral("/a/talk.mp3"));
  EXPECT_EQ(filterHomeFiles(files, QString()).size(), 3);
  EXPECT_TRUE(filterHomeFiles(files, QStringLiteral("zzz")).isEmpty());
  // A second toggle removes an entry, and a third appends it at the end instead of restoring its
  // old place. A, B, A, A therefore ends as B, A.
  HomePickSelection selection;
  selection.toggle(QStringLiteral("A"));
  selection.toggle(QStringLiteral("B"));
  selection.toggle(QStringLiteral("A"));
  selection.toggle(QStringLiteral("A"));
  EXPECT_EQ(selection.paths(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
}

}  // namespace
}  // namespace app::studio

#include "studio_screen_state_test.moc"
