/*
 * Runs batches of media files through the studio screen and checks what reaches the conversion
 * queue, what is refused and what the user is told. One plain test feeds outcomes to
 * studioBatchSummary; the others share a fixture that builds a queue over a database file in a
 * temporary folder. These show the screen with a probe they may wrap, add paths, start process()
 * and pump the event loop until the jobs settle. Wrapping the probe lets a test act just when the
 * run reaches a given file. The jobs belong to the queue, so they go on after the screen is
 * destroyed.
 */
#include "features/studio/domain/studio_batch_driver.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/studio_outputs.h"
#include "features/studio/ui/studio_screen.h"
#include "studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Translates into whichever language is loaded at the time of the call, so a test must load "en"
// before it builds expected texts with this.
QString batchEn(const char* key, const l10n::NamedArgs& named = {}) { return l10n::translate(QString::fromLatin1(key), named); }

// The kind depends on both numbers: no failure gives info, failures beside queued files give a
// warning, and failures with nothing queued give an error.
TEST(StudioBatchSummaryTest, TheToastFollowsWhatWasQueuedAndRefused) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  const StudioBatchFailure gone{QStringLiteral("b \u00fc.mp4"), QStringLiteral("converter.errors.batchInputMissing")};
  const StudioBatchFailure locked{QStringLiteral("c.mp4"), QStringLiteral("converter.errors.outputUnavailable")};
  // The toast has room for one failure, so the expected text carries the first name and reason;
  // the non-ASCII name must come through unchanged.
  const QString firstLine = QStringLiteral("\nb \u00fc.mp4: ") + batchEn("converter.errors.batchInputMissing");
  struct Case {
    int queued;
    QList<StudioBatchFailure> failures;
    StudioBatchSummary::Kind kind;
    QString text;
  };
  // With nothing queued the "files were queued" sentence is left out altogether: {0, {gone,
  // locked}} gives the error count of 2 followed by the line for gone, and locked is not named.
  const QList<Case> cases{
      {3, {}, StudioBatchSummary::Kind::info, QStringLiteral("3 files were queued.")},
      {1, {}, StudioBatchSummary::Kind::info, QStringLiteral("1 file was queued.")},
      {2, {gone}, StudioBatchSummary::Kind::warning,
       QStringLiteral("2 files were queued. ") + batchEn("converter.batchErrors", {{"count", "1"}}) + firstLine},
      {0, {gone, locked}, StudioBatchSummary::Kind::error, batchEn("converter.batchErrors", {{"count", "2"}}) + firstLine},
  };
  for (const Case& c : cases) {
    StudioBatchOutcome outcome;
    outcome.queued = c.queued;
    outcome.failures = c.failures;
    const StudioBatchSummary summary = studioBatchSummary(outcome);
    EXPECT_EQ(summary.kind, c.kind) << c.queued;
    EXPECT_EQ(summary.text, c.text);
    // Details are offered exactly when there is a failure to list, even when the toast already
    // names the single one.
    EXPECT_EQ(summary.details, !c.failures.isEmpty());
  }
}

// A folder no one may write into any more: root ignores the mode bits, not the immutable flag.
bool lockFolder(const QString& folder, bool locked) {
  // The exit code decides the result, so a file system or container that refuses the flag yields
  // false and the caller does not record the folder as locked.
  if (::geteuid() == 0)
    return QProcess::execute(QStringLiteral("chattr"), {locked ? QStringLiteral("+i") : QStringLiteral("-i"), folder}) == 0;
  // Locked leaves the owner read and execute, 0500 instead of 0700: files inside can still be
  // listed and read, but none can be created or removed.
  const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  return QFile::setPermissions(folder, locked ? (open & ~QFileDevice::WriteOwner) : open);
}

// The batch through the real screen, queue, database, probe and ffmpeg, on small clips.
class StudioBatchScreenTest : public testing::TempDirTest {
 protected:
  // Builds from the bottom up: the temporary folder and language first, then database, repository,
  // queue and providers, as the later objects take references or pointers to the earlier ones.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    clip_ = testing::MediaClips::shared().mp4;
    ASSERT_FALSE(clip_.isEmpty());
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // The repository and the queue get the same gate_, so their process work is admitted in one
    // place.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // A repair that reports failure keeps the test on the ffmpeg found above.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue's options the same on any machine that runs the test.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // The queue reads its stored jobs asynchronously; waiting here means the tests start from a
    // loaded, empty list.
    awaitTask(queue_->waitUntilLoaded());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
  }
  // Folders are unlocked first because an immutable folder could not be emptied or deleted
  // afterwards. The queue then goes before the database it holds a reference to, with a short run
  // of the event loop between them for work already posted.
  void TearDown() override {
    for (const QString& folder : locked_) lockFolder(folder, false);
    queue_.reset();
    testing::runFor(50ms);
    // SetUp returns early when one of its assertions fails, and db_ may then still be null.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // The screen gets bare pointers to providers_ and queue_, so it must be destroyed before
  // TearDown; the tests hold it in a local variable, which ensures that. The probe is a parameter
  // so that a test can count, delay or disturb single files.
  std::unique_ptr<StudioScreen> show(StudioProbe probe) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.probe = std::move(probe);
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.queue = queue_.get();
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(1100, 820);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }

  // QFile::copy does not overwrite, so a name can be used once per folder; a repeat fails the
  // expectation here.
  QString place(const QString& folder, const QString& name) {
    QDir().mkpath(tempDir().filePath(folder));
    const QString path = tempDir().filePath(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(QFile::copy(clip_, path));
    return path;
  }

  // False for an unknown id and for a cancelled job too, so waiting on either runs into the
  // caller's timeout.
  bool settled(const QString& id) const {
    const std::optional<ConversionJob> job = queue_->job(id);
    return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
  }

  QString clip_;
  // Holds the folders whose locking succeeded, for TearDown to open again.
  QStringList locked_;
  StudioRealProbe probe_;
  // Declared ahead of the objects that use it: members are destroyed in reverse order, so the gate
  // outlives the repository and the queue.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
};

// Five files go in and three jobs come out. The missing file and the one in the locked folder are
// refused during the run, while the text file is accepted and fails only once the queue works on
// it.
TEST_F(StudioBatchScreenTest, AVanishedFileAndAFolderLockedMidwayAreListedAndTheRestIsQueued) {
  // Outputs beside their inputs; the second folder stops taking files once the batch reaches it.
  const QString first = place(QStringLiteral("a"), QStringLiteral("one: 100%.mp4"));
  const QString vanished = place(QStringLiteral("a"), QStringLiteral("gone.mp4"));
  const QString lockedFile = place(QStringLiteral("b"), QStringLiteral("\u0437\u0438\u043c\u0430 it's.mp4"));
  const QString fourth = place(QStringLiteral("a"), QStringLiteral("four.mp4"));
  // The name ends in .mp4 but the content is plain text, so it passes any check by extension.
  const QString noMedia = tempDir().filePath(QStringLiteral("a/notes.mp4"));
  {
    QFile text(noMedia);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video at all\n");
  }
  const QString lockedFolder = QFileInfo(lockedFile).path();
  StudioProbe real = probe_.probe();
  int probes = 0;
  // The folder is locked inside the probe call for its own file, after the run has started and
  // before that file can be queued. The counter and paths are captured by reference and outlive
  // the screen, which is declared after them.
  auto screen = show([&, real](QString path) {
    ++probes;
    if (path == lockedFile && lockFolder(lockedFolder, true)) locked_.append(lockedFolder);
    return real(std::move(path));
  });
  StudioScreenState& state = screen->state();
  state.setBatchMode(true);
  state.batchAddPaths({first, vanished, lockedFile, fourth, noMedia});
  // The media info arrives asynchronously; without this wait the snapshot below could lack the
  // info that is compared after the run.
  ASSERT_TRUE(runUntil([&] { return state.state().filePath == first && state.state().info.has_value(); }, 30s));
  const StudioState before = state.state();
  // Removed only after it was added, so the list has taken it and the run itself must discover the
  // loss.
  ASSERT_TRUE(QFile::remove(vanished));
  // An empty choice: beside each input.
  ASSERT_TRUE(awaitTask(providers_->studioOutputDirProvider().setDir(QString())));
  // Selecting the first file has already used the probe, so the run is measured from this
  // baseline.
  const int probesBefore = probes;

  core::runDetached(screen->process(), QStringLiteral("[test]"));
  // Holds straight after the detached start, with no event loop in between: process() must set the
  // flag before it first suspends, or the second press below would start another run.
  EXPECT_TRUE(state.state().batchRunning);
  // A second press during the run does nothing.
  core::runDetached(screen->process(), QStringLiteral("[test]"));
  ASSERT_TRUE(runUntil([&] { return !state.state().batchRunning; }, 60s));
  // Proves that the lock took effect; otherwise the refusal expected for that file would have no
  // cause.
  ASSERT_EQ(locked_, QStringList{lockedFolder});
  // Five listed files, five probes: a second run alongside the first would have pushed the count
  // higher.
  EXPECT_EQ(probes - probesBefore, 5);

  // Three jobs, in the list's order, each under its own name.
  ASSERT_EQ(queue_->jobs().size(), 3);
  QStringList inputs;
  for (const ConversionJob& job : queue_->jobs()) inputs.append(job.inputPath);
  EXPECT_TRUE(inputs.contains(first) && inputs.contains(fourth) && inputs.contains(noMedia)) << inputs.join(", ").toStdString();

  controls::SnackToast* toast = controls::AppSnackBar::current(screen.get());
  ASSERT_NE(toast, nullptr);
  // The counts add up to the five files, 3 queued and 2 refused, and only the first refusal in
  // list order is spelled out.
  EXPECT_EQ(toast->message(), QStringLiteral("3 files were queued. ") + batchEn("converter.batchErrors", {{"count", "2"}}) +
                                  QStringLiteral("\ngone.mp4: ") + batchEn("converter.errors.batchInputMissing"));
  QAbstractButton* details = toast->findChild<QAbstractButton*>(QStringLiteral("snack_action"));
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text(), batchEn("converter.batchDetails"));
  QTest::mouseClick(details, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return screen->batchFailureDialog() && screen->batchFailureDialog()->isVisible(); }, 10s));
  // Unlike the toast, the dialog lists both failures, each as the file name, a line break and the
  // reason.
  auto* list = screen->batchFailureDialog()->findChild<QListWidget*>(QStringLiteral("studio-batch-failures"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("gone.mp4\n") + batchEn("converter.errors.batchInputMissing"));
  EXPECT_EQ(list->item(1)->text(), QFileInfo(lockedFile).fileName() + QLatin1Char('\n') + batchEn("converter.errors.outputUnavailable"));
  screen->batchFailureDialog()->close();

  // The selection is the one from before the run.
  EXPECT_EQ(state.state().filePath, before.filePath);
  EXPECT_EQ(state.state().fileBytes, before.fileBytes);
  ASSERT_TRUE(state.state().info.has_value());
  EXPECT_EQ(state.state().info->duration, before.info->duration);
  EXPECT_EQ(state.state().info->path, before.info->path);

  // The two clips compress beside their inputs; the text file fails in the queue as no media.
  for (const ConversionJob& queued : queue_->jobs()) {
    ASSERT_TRUE(runUntil([&] { return settled(queued.id); }, 120s));
    // Read again by id for the final status, error and output path; settled has just shown that
    // the job exists, so the optional holds a value.
    const ConversionJob job = *queue_->job(queued.id);
    if (job.inputPath == noMedia) {
      EXPECT_EQ(job.status, ConversionStatus::failed);
      continue;
    }
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(QFileInfo(job.outputPath).path(), QFileInfo(job.inputPath).path());
    // "four.mp4" must give a name beginning "four_compressed". Only the beginning is compared,
    // which leaves room for a suffix, and the percent sign and colon in the first name must
    // survive.
    EXPECT_TRUE(QFileInfo(job.outputPath).completeBaseName().startsWith(QFileInfo(job.inputPath).completeBaseName() +
                                                                         QStringLiteral("_compressed")))
        << job.outputPath.toStdString();
    EXPECT_EQ(testing::probedLayout(job.outputPath), (QStringList{"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}));
  }
}

// process() is awaited to its end here, which works because an empty list makes it return after
// showing the toast.
TEST_F(StudioBatchScreenTest, AnEmptyListAsksForFilesAndStartsNoRun) {
  auto screen = show(probe_.probe());
  StudioScreenState& state = screen->state();
  state.setBatchMode(true);
  awaitTask(screen->process());
  EXPECT_FALSE(state.state().batchRunning);
  EXPECT_TRUE(queue_->jobs().isEmpty());
  controls::SnackToast* toast = controls::AppSnackBar::current(screen.get());
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), batchEn("studio.batch.addFirst"));
}

TEST_F(StudioBatchScreenTest, AConvertBatchGivesEachFileAFormatItIsOfferedAndIgnoresTheTypedName) {
  // webm is chosen; the WebM file is not offered its own format and gets the first of its list.
  const QString mp4 = place(QStringLiteral("in"), QStringLiteral("clip.mp4"));
  QDir().mkpath(tempDir().filePath(QStringLiteral("in")));
  // Copied by hand, since place() always uses the MP4 clip.
  const QString webm = tempDir().filePath(QStringLiteral("in/other.webm"));
  ASSERT_TRUE(QFile::copy(testing::MediaClips::shared().webm, webm));
  auto screen = show(probe_.probe());
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::convert);
  state.setBatchMode(true);
  state.batchAddPaths({mp4, webm});
  // Set after the tool and the files, so the format under test is the one in force when the run
  // starts.
  state.update([](StudioState& s) { s.convertFormat = conversion::OutputFormat::webm; });
  providers_->studioOutputNameProvider().set(QStringLiteral("typed"));
  ASSERT_TRUE(runUntil([&] { return state.state().info.has_value(); }, 30s));
  awaitTask(screen->process());
  ASSERT_EQ(queue_->jobs().size(), 2);
  // Keyed by input name, so the checks below do not depend on which job comes first.
  QMap<QString, QString> layouts;
  for (const ConversionJob& queued : queue_->jobs()) {
    ASSERT_TRUE(runUntil([&] { return settled(queued.id); }, 120s));
    const ConversionJob job = *queue_->job(queued.id);
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_FALSE(QFileInfo(job.outputPath).fileName().contains(QStringLiteral("typed")));
    layouts.insert(QFileInfo(job.inputPath).fileName(), testing::probedLayout(job.outputPath).join(QLatin1Char(' ')));
  }
  // The first word is the container list ffprobe reports, followed by the codecs: the MP4 became
  // WebM with vp9 and opus, the WebM became MP4 with h264 and aac.
  EXPECT_EQ(layouts.value(QStringLiteral("clip.mp4")), QStringLiteral("matroska,webm vp9 opus"));
  EXPECT_EQ(layouts.value(QStringLiteral("other.webm")), QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2 h264 aac"));
}

// The probe of one file held until its running gate fires, then the real probe.
QCoro::Task<core::Result<conversion::MediaInfo>> probeBehindGate(StudioProbe real, QString path, QPointer<QTimer> gate) {
  // A null gate goes straight to the real probe. The arguments are taken by value because the
  // coroutine can stay suspended long after the call that made it has returned.
  if (QTimer* timer = gate.data()) co_await timer;
  co_return co_await real(std::move(path));
}

// The studio is closed while the third of four files is being probed: two jobs are already queued
// and must finish, and the rest of the run must stop quietly.
TEST_F(StudioBatchScreenTest, ClosingTheStudioMidRunLeavesTheQueuedJobsToFinishAndQueuesNoMore) {
  const QStringList files{place(QStringLiteral("run"), QStringLiteral("one.mp4")),
                          place(QStringLiteral("run"), QStringLiteral("two.mp4")),
                          place(QStringLiteral("run"), QStringLiteral("three.mp4")),
                          place(QStringLiteral("run"), QStringLiteral("four.mp4"))};
  // The third file's probe waits until the studio has closed.
  // The test fires it; the long interval only keeps it running until then.
  QTimer gate;
  gate.setSingleShot(true);
  gate.start(std::chrono::minutes(10));
  const QPointer<QTimer> gateHeld(&gate);
  StudioProbe real = probe_.probe();
  // Shared between the test and the probe closure, so the record can still be read once the screen
  // is gone.
  auto probed = std::make_shared<QStringList>();
  auto screen = show([real, probed, gateHeld, held = files[2]](QString path) {
    probed->append(path);
    return probeBehindGate(real, path, path == held ? gateHeld : QPointer<QTimer>());
  });
  StudioScreenState& state = screen->state();
  state.setBatchMode(true);
  state.batchAddPaths(files);
  ASSERT_TRUE(runUntil([&] { return state.state().filePath == files[0] && state.state().info.has_value(); }, 30s));
  ASSERT_TRUE(awaitTask(providers_->studioOutputDirProvider().setDir(QString())));
  // Drops the probe made for the selection, so that the size counts only the run's own probes.
  probed->clear();

  // The task is kept, not detached, so that the test can await its end after destroying the screen
  // it came from.
  QCoro::Task<void> run = screen->process();
  // The third probe is held at the gate, so a size of 3 means that files one and two are through
  // and exactly their two jobs exist.
  ASSERT_TRUE(runUntil([&] { return probed->size() == 3; }, 60s));
  ASSERT_EQ(queue_->jobs().size(), 2);
  const QString firstId = queue_->jobs()[0].id;
  // The first job has started when the studio goes.
  ASSERT_TRUE(runUntil([&] { return queue_->job(firstId)->status != ConversionStatus::queued; }, 60s));
  // The order matters: the screen goes while the probe is suspended, then the zero interval fires
  // the gate on the next pass of the event loop, and the run resumes with no screen behind it.
  screen.reset();
  gate.start(0);
  awaitTask(std::move(run));

  // The file being probed and the one after it are not queued; the fourth is not even probed.
  EXPECT_EQ(*probed, files.mid(0, 3));
  ASSERT_EQ(queue_->jobs().size(), 2);
  // A toast could be parented anywhere, so the whole application is searched.
  for (const QWidget* widget : QApplication::allWidgets())
    EXPECT_EQ(qobject_cast<const controls::SnackToast*>(widget), nullptr) << "a toast for a closed studio";
  for (int i = 0; i < 2; ++i) {
    const QString id = queue_->jobs()[i].id;
    ASSERT_TRUE(runUntil([&] { return settled(id); }, 120s));
    const ConversionJob job = *queue_->job(id);
    EXPECT_EQ(job.inputPath, files[i]);
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(testing::probedLayout(job.outputPath), (QStringList{"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}));
  }
  // Counted on disk as well: two outputs for four inputs, with no partial file from the third.
  EXPECT_EQ(QDir(tempDir().filePath(QStringLiteral("run"))).entryList({QStringLiteral("*_compressed*")}, QDir::Files).size(), 2);
}

}  // namespace
}  // namespace app::studio
