/*
 * Builds, for each test, a working studio in a temporary folder: database, conversion repository,
 * queue, preferences and providers, all around the ffmpeg found on the machine. A test first sets
 * the optional members that answer for downloads, file picker, folder chooser and scans. It then
 * calls openStudio for a shown window with a probed input, and hands a panel's button to
 * pressAndWait to get the ended job. Window, repository and queue share the fixture's members, so
 * the window has to be gone before TearDown takes them apart.
 */
#pragma once

// The studio screen with the real queue, probe, thumbnail and ffmpeg, as the app shows it, on a
// copy of the shared 1280x720 clip: the fixture of the tool panels' window tests.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_screen.h"
#include "studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace app::studio {

// Mesa unloads its software driver at exit, leaving allocations no suppression can name: the
// stage's GL view keeps it loaded.
inline void studioPanelsHoldGlDriver() {
  // A function-local static runs its lambda once per process, however many tests call this. The
  // handle is never closed.
  static const bool held = [] {
    // The bare name goes through the loader's search path, the absolute one is the fallback.
    // RTLD_NODELETE is what keeps the library mapped after others close it. If neither opens, the
    // tests go on without it.
    for (const char* name : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      if (dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return true;
    return false;
  }();
  (void)held;
}

class StudioPanelScreenTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    TempDirTest::SetUp();
    studioPanelsHoldGlDriver();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // A failed ASSERT leaves SetUp here with the pointers below still null, a state TearDown has
    // to cope with.
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // A repair attempt reports failure at once, so a test never changes the installed ffmpeg.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps what the queue derives from it the same on every machine.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // Loading runs as a task of its own; a test that pressed a button before its end would race
    // with it.
    testing::awaitTask(queue_->waitUntilLoaded());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = testing::awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
    QDir().mkpath(tempDir().filePath(QStringLiteral("out")));
    // The spaces in the name take such a path through probe, thumbnail and ffmpeg arguments too.
    // Working on a copy leaves the shared clip untouched for other tests.
    input_ = tempDir().filePath(QStringLiteral("Holiday in the mountains.mp4"));
    ASSERT_TRUE(QFile::copy(testing::ConversionClips::shared().hd, input_));
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    // The queue was built on references to the repository, the database and the gate, so it goes
    // first. The short run of the event loop lets work it left behind finish before the database
    // closes.
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(testing::awaitTask(db_->close()).isSuccess());
  }

  // The screen shown with the tool selected and the input chosen (and probed).
  std::unique_ptr<StudioScreen> openStudio(const char* tool, core::Brand brand = core::Brand::tarnu, int width = 1100) {
    StudioScreenDependencies deps;
    // Providers and queue are passed as plain pointers and stay owned by the fixture.
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    // Downloads are read from the member at each call, while the three members assigned below are
    // copied now: changing those later does not reach this screen.
    deps.downloads = [this] { return downloads_; };
    deps.queue = queue_.get();
    deps.ffmpegPath = ffmpegPath_;
    deps.pickFiles = pickFiles_;
    deps.folderChooser = folderChooser_;
    deps.inputThumbnail = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      // Noted before the path is moved away below; repeated requests for one file stay in the list
      // as repeats.
      thumbnailAsks_.append(path);
      co_return co_await repository_->getOrExtractInputThumbnail(std::move(path));
    };
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(width, 900);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    // The name has to be one that studioToolFromName resolves, since the result is dereferenced
    // directly.
    screen->state().selectTool(*conversion::studioToolFromName(QString::fromLatin1(tool)));
    testing::awaitTask(screen->state().setFile(input_));
    return screen;
  }

  // Presses a panel's process button and waits for the job it queued to end.
  conversion::ConversionJob pressAndWait(QAbstractButton* processButton) {
    using namespace std::chrono_literals;
    // Counted before the click, so that a job queued during the click itself is noticed as well.
    const qsizetype before = queue_->jobs().size();
    QTest::mouseClick(processButton, Qt::LeftButton);
    EXPECT_TRUE(testing::runUntil([&] { return queue_->jobs().size() > before; }, 30s));
    // EXPECT does not end the function, and first() must not be called on an empty list; the
    // caller gets a default job instead.
    if (queue_->jobs().size() <= before) return {};
    // Takes the first entry as the new job, which relies on the queue listing its newest job
    // first.
    const QString id = queue_->jobs().first().id;
    EXPECT_TRUE(testing::runUntil([&] {
      // Looked up by id at each turn, because the list can change while the loop runs. A failed
      // job ends the wait too, so the caller has to check the status.
      const auto job = queue_->job(id);
      return job && (job->status == conversion::ConversionStatus::completed || job->status == conversion::ConversionStatus::failed);
    }, 120s));
    return queue_->job(id).value_or(conversion::ConversionJob{});
  }

  StudioRealProbe probe_;
  // Declared before the repository and the queue that use it, and so destroyed after them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
  QString input_;
  QStringList thumbnailAsks_;
  // What the downloads list holds and how the file picker answers; set before openStudio.
  QList<downloads::DownloadEntity> downloads_;
  std::function<QCoro::Task<core::Result<QStringList>>(QWidget* context, StudioPickRequest request)> pickFiles_;
  std::shared_ptr<controls::FolderChooser> folderChooser_;
  // The ffmpeg the screen's own scans use (none unless a test gives one).
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath_;
};

}  // namespace app::studio
