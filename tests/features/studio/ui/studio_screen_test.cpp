/*
 * Shows a StudioScreen in most of its tests, works it by mouse, keys, drags or directly through
 * its state object, and reads back both the widgets and the state. The fixture loads the language
 * and theme, opens a preference store in a temporary directory and builds the providers over it,
 * and the screen receives all of this in one dependency struct. Store and providers belong to the
 * fixture, so a screen can be closed and another opened over the same settings. Many effects
 * arrive through the event loop, which is why checks often follow a runUntil or awaitTask. The
 * real drag test also needs xdotool and a helper program that acts as the other client.
 */
#include "features/studio/ui/studio_screen.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_compress_panel.h"
#include "features/studio/ui/studio_file_zone.h"
#include "features/studio/ui/studio_frame_views.h"
#include "features/studio/ui/studio_home_picker_dialog.h"
#include "features/studio/ui/studio_output_dir_row.h"
#include "features/studio/ui/studio_preset_bar.h"
#include "features/studio/studio_real_probe.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/language_switch_check.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedWidget>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using testing::awaitTask;
using testing::runUntil;

// Answers the folder the test set, or fails, without a window of its own.
class ScriptedFolderChooser final : public controls::FolderChooser {
 public:
  // The start folder is noted before the outcome is decided, so every call leaves one entry, a
  // failing one included.
  QCoro::Task<core::Result<QString>> chooseFolder(QWidget*, QString, QString start) override {
    starts.append(start);
    if (fail) co_return core::Result<QString>::failure(core::PlainException(QStringLiteral("no chooser")));
    co_return core::Result<QString>::success(answer);
  }
  // What the next call returns as chosen. An empty string plays the part of a cancelled dialog.
  QString answer;
  bool fail = false;
  QStringList starts;
};

// xdotool, run without blocking this event loop: the drop target is a window of this process.
bool xdotoolHere(const QStringList& arguments) {
  QProcess run;
  run.start(QStringLiteral("xdotool"), arguments);
  // An xdotool that is not installed ends here as a plain false, which the callers pass on to
  // their assertions.
  if (!run.waitForStarted(10000)) return false;
  return runUntil([&] { return run.state() == QProcess::NotRunning; }, std::chrono::seconds(30)) && run.exitCode() == 0;
}

// Gives one link of an xdotool command line: a move and a pause of 0.1 s. Several links can be
// joined into a single run, so the pointer travels in timed steps without a new process for each.
QStringList mouseTo(QPoint at) {
  return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
          QStringLiteral("0.1")};
}

// A real XDND drag of files from another client, pressed at `source` and held over `target`.
class DragSource final {
 public:
  // Starts the helper with its window position and the files as a URI list, one per line, then
  // waits until it reports that it is ready. It must succeed before hold() is called, which
  // presses at the point worked out here.
  bool start(QPoint at, const QStringList& files) {
    QStringList uris;
    for (const QString& file : files) uris.append(QUrl::fromLocalFile(file).toString());
    QProcessEnvironment environment = testing::childTestEnvironment();
    // Without this variable the helper picks its platform plugin itself, and does not take over
    // one forced on the test.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Switches off AddressSanitizer's leak check in the helper alone. The insert replaces the
    // whole value of the variable for that process.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process_.setProcessEnvironment(environment);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(testing::testProgram(QStringLiteral("xdnd_drag_source")),
                   {QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("text/uri-list=") + uris.join(QLatin1Char('\n'))});
    // The press point lies 60 pixels right of and below the position given to the helper: a start
    // at (20, 20) is pressed at (80, 80).
    at_ = at + QPoint(60, 60);
    // Each read empties the process's buffer, so the pieces are collected in output_. A word that
    // arrives split over two reads is still found that way.
    return process_.waitForStarted(30000) &&
           runUntil([&] { return output_.append(process_.readAllStandardOutput()).contains("ready"); }, std::chrono::seconds(30));
  }
  // Presses the button at the source, carries the pointer to the target and leaves the button
  // down, so that the caller can look at the hovering state before release().
  bool hold(QPoint target) {
    QStringList press = mouseTo(at_);
    press << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
    if (!xdotoolHere(press)) return false;
    QStringList path;
    // Eight steps make the press a drag with motion on the way. From (80, 80) to (480, 400) the
    // first stop is (130, 120). Multiplying before dividing makes the eighth land exactly on the
    // target, also when the distance is no multiple of 8.
    for (int step = 1; step <= 8; ++step) path << mouseTo(at_ + (target - at_) * step / 8);
    // A nudge of 3 pixels and back gives the target more motion while the pointer is already over
    // it, and ends on the wanted point.
    path << mouseTo(target + QPoint(3, 3)) << mouseTo(target);
    return xdotoolHere(path);
  }
  // Lets the button go and waits for the helper to report the drop. The same output_ buffer is
  // searched, so text that came in earlier is kept for the failure message.
  bool release() {
    return xdotoolHere({QStringLiteral("mouseup"), QStringLiteral("1")}) &&
           runUntil([&] { return output_.append(process_.readAllStandardOutput()).contains("dropped"); }, std::chrono::seconds(30));
  }
  QByteArray output() const { return output_; }
  // kill() only sends the signal. The wait lets the helper be gone before process_ is destroyed
  // and before another drag begins, also when an assertion left the test halfway.
  ~DragSource() {
    process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
  QByteArray output_;
  QPoint at_;
};

class StudioScreenTest : public ::testing::Test {
 protected:
  // Language and theme come first because the screens built later take their texts and colours
  // from them. The store lies in the temporary directory, so no test reads the user's own
  // preferences.
  void SetUp() override {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    // The Downloads folder is a path inside the temporary directory. With the name given here the
    // default output folder becomes "Downloads/Tarnu Studio" there.
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(dir_.filePath(QStringLiteral("Downloads"))); }, {},
                    QStringLiteral("Tarnu")});
    auto count = std::make_unique<FixedStudioJobCount>();
    // The plain pointer is taken before the count is moved into the providers, which own it from
    // then on. It holds only as long as this StudioProviders object does.
    jobs_ = count.get();
    providers_->setJobCount(std::move(count));
    chooser_ = std::make_shared<ScriptedFolderChooser>();
  }

  // The struct carries a plain pointer to the providers, so a screen made from it has to be
  // destroyed before providers_ is replaced or goes away.
  StudioScreenDependencies deps(core::Brand brand = core::Brand::tarnu) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.folderChooser = chooser_;
    // Picks are read when the dialog would open and not when the screen is made, so a test can set
    // them on a screen that already stands.
    deps.pickFiles = [this](QWidget*, StudioPickRequest) -> QCoro::Task<core::Result<QStringList>> {
      co_return core::Result<QStringList>::success(picks_);
    };
    return deps;
  }

  std::unique_ptr<StudioScreen> show(int width = 1280, int height = 800, core::Brand brand = core::Brand::tarnu) {
    auto screen = std::make_unique<StudioScreen>(deps(brand));
    screen->resize(width, height);
    screen->show();
    // An EXPECT and not an ASSERT, since gtest's fatal assertions return without a value and this
    // method has to return the screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }

  // Declared first and so destroyed last, after the store and the providers that work on files
  // inside it.
  testing::TempDir dir_;
  StudioRealProbe probe_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
  // Not owned: it points into providers_ and is stale once that is replaced.
  FixedStudioJobCount* jobs_ = nullptr;
  std::shared_ptr<ScriptedFolderChooser> chooser_;
  QStringList picks_;
};

// Tries both sides of the limit: 859 wide stacks the sidebar on top at full width, 860 puts it
// beside the workspace at 240. The stacked height follows the window's, but not in proportion: 236
// of 900 is about 26 percent, 175 of 500 is 35.
TEST_F(StudioScreenTest, TheSidebarSitsBesideTheWorkspaceFrom860AndAboveItBelow) {
  auto screen = show(859, 900);
  ASSERT_TRUE(runUntil([&] { return !screen->sideBySide(); }, std::chrono::seconds(5)));
  EXPECT_EQ(screen->sidebar()->height(), 236);
  EXPECT_EQ(screen->sidebar()->width(), 859);
  screen->resize(860, 500);
  // The new arrangement may come with a later layout pass, so the mode and the width are awaited
  // together.
  ASSERT_TRUE(runUntil([&] { return screen->sideBySide() && screen->sidebar()->width() == 240; }, std::chrono::seconds(5)));
  screen->resize(700, 500);
  ASSERT_TRUE(runUntil([&] { return !screen->sideBySide() && screen->sidebar()->height() == 175; }, std::chrono::seconds(5)));
}

// With no jobs the label is the bare word, without a zero. The accessible name must carry the same
// count as the visible text.
TEST_F(StudioScreenTest, TheLibraryTabCountsTheQueuesJobsOnlyFromOne) {
  auto screen = show();
  EXPECT_EQ(screen->modeBar()->libraryTab()->shownLabel(), QStringLiteral("Library"));
  jobs_->set(3);
  EXPECT_EQ(screen->modeBar()->libraryTab()->shownLabel(), QStringLiteral("Library 3"));
  EXPECT_EQ(screen->modeBar()->libraryTab()->accessibleName(), QStringLiteral("Library 3"));
}

TEST_F(StudioScreenTest, PickingAToolFromTheLibraryComesBackToTheProcessView) {
  auto screen = show();
  QTest::mouseClick(screen->modeBar()->libraryTab(), Qt::LeftButton);
  // The stack is reached as the parent of one of its pages. The casts below rely on processView()
  // being a direct page of a QStackedWidget.
  auto* views = screen->processView()->parentWidget();
  EXPECT_EQ(static_cast<QStackedWidget*>(views)->currentWidget(), screen->libraryView());
  ToolRow* denoise = screen->sidebar()->rows()[2];
  // The row is picked by its place in the list, so a changed order stops the test here and not at
  // a puzzling check further on.
  ASSERT_EQ(denoise->tool(), conversion::StudioToolId::denoise);
  QTest::mouseClick(denoise, Qt::LeftButton);
  EXPECT_EQ(static_cast<QStackedWidget*>(views)->currentWidget(), screen->processView());
  EXPECT_EQ(screen->state().state().toolId, QStringLiteral("denoise"));
}

// Walks one screen through tools that differ in batch support and in their number of steps, so
// each check also covers the change from the tool before it.
TEST_F(StudioScreenTest, StepOneFollowsBatchModeAndTheToolsBatchSupport) {
  auto screen = show();
  EXPECT_TRUE(screen->batchToggle()->isVisible());
  EXPECT_EQ(screen->stepOne()->title(), QStringLiteral("Source file"));
  QTest::mouseClick(screen->batchToggle(), Qt::LeftButton);
  EXPECT_TRUE(screen->batchList()->isVisible());
  EXPECT_FALSE(screen->fileZone()->isVisible());
  EXPECT_EQ(screen->batchList()->countText(), QString());
  // Batch mode was switched on just above, yet a tool without batch support brings the single file
  // zone back and hides the toggle.
  screen->state().selectTool(conversion::StudioToolId::denoise);
  EXPECT_TRUE(screen->fileZone()->isVisible());
  EXPECT_FALSE(screen->batchToggle()->isVisible());
  EXPECT_EQ(screen->stepOne()->title(), QStringLiteral("Files"));
  screen->state().selectTool(conversion::StudioToolId::merge);
  EXPECT_EQ(screen->stepOne()->title(), QStringLiteral("Files to merge"));
  // Merge has no second step, so the recent section moves up and counts as 2. With trim the second
  // step is there again and it counts as 3.
  EXPECT_FALSE(screen->stepTwo()->isVisible());
  EXPECT_EQ(screen->stepRecent()->number(), QStringLiteral("2"));
  screen->state().selectTool(conversion::StudioToolId::trim);
  EXPECT_EQ(screen->stepRecent()->number(), QStringLiteral("3"));
}

TEST_F(StudioScreenTest, AChosenClipIsProbedAndItsFactsShow) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  ASSERT_FALSE(clips.hd.isEmpty());
  auto screen = show();
  // The task ends only after the probe, which is why the facts and the info below can be read
  // without another wait.
  awaitTask(screen->state().setFile(clips.hd));
  const QString meta = screen->fileZone()->metaText();
  // The line begins with the container and ends with the length, with the picture height between
  // them. A bullet with two spaces on each side parts the entries.
  EXPECT_TRUE(meta.startsWith(QStringLiteral("MP4  \u2022  "))) << meta.toStdString();
  EXPECT_TRUE(meta.contains(QStringLiteral("720p"))) << meta.toStdString();
  EXPECT_TRUE(meta.endsWith(QStringLiteral("00:10"))) << meta.toStdString();
  EXPECT_EQ(screen->state().state().info->resolutionLabel(), QStringLiteral("1280x720"));
  EXPECT_EQ(screen->configCard()->kind(), ConfigCard::Kind::comingSoon);
  // The clip already has a picture, so the tool that makes a video gives the card another kind of
  // message.
  screen->state().selectTool(conversion::StudioToolId::tovideo);
  EXPECT_EQ(screen->configCard()->kind(), ConfigCard::Kind::notForVideo);
}

TEST_F(StudioScreenTest, AToolsPanelIsMadeWhenItFirstShowsWithTheCurrentSettingsAndInReadingOrder) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  ASSERT_FALSE(clips.hd.isEmpty());
  auto screen = show();
  // The first frame stands without any tool panel; settings changed meanwhile wait in the state.
  EXPECT_EQ(screen->builtPanelCount(), 0);
  // Changed while no compress panel exists, so the panel can only learn the level from the state
  // when it is built.
  screen->state().update([](StudioState& state) { state.compressLevel = CompressLevel::strong; });
  screen->state().selectTool(conversion::StudioToolId::trim);
  // Without a file, a change of tool alone builds nothing.
  EXPECT_EQ(screen->builtPanelCount(), 0);
  screen->state().selectTool(conversion::StudioToolId::compress);
  awaitTask(screen->state().setFile(clips.hd));
  // The chosen file brings the panel of the current tool only. Trim was selected for a moment
  // before, and it must not have been built.
  ASSERT_EQ(screen->builtPanelCount(), 1);
  CompressPanel* compress = screen->compressPanel();
  ASSERT_TRUE(runUntil([&] { return compress->isVisible(); }, 10s));
  EXPECT_EQ(compress->values().level, CompressLevel::strong);
  EXPECT_FALSE(screen->configCard()->isVisible());

  // Tab goes from the preset bar, standing above the panel, into the panel.
  QAbstractButton* save = screen->presetBar()->saveButton();
  ASSERT_TRUE(save->isVisible());
  save->setFocus(Qt::TabFocusReason);
  QTest::keyClick(save, Qt::Key_Tab);
  // focusWidget() is null when nothing has the focus, and the next check calls into it.
  ASSERT_NE(screen->focusWidget(), nullptr);
  EXPECT_TRUE(compress->isAncestorOf(screen->focusWidget())) << screen->focusWidget()->metaObject()->className();

  // A second tool's panel comes when it is picked, in its place below the file zone for Tab too;
  // going back shows the same compress panel.
  screen->state().selectTool(conversion::StudioToolId::trim);
  ASSERT_EQ(screen->builtPanelCount(), 2);
  TrimToolPanels* trim = screen->trimPanels();
  ASSERT_TRUE(runUntil([&] { return trim->isVisible(); }, 10s));
  EXPECT_FALSE(compress->isVisible());
  QWidget* lastOfZone = nullptr;
  // Leaves the last visible child that takes Tab, in the order findChildren gives them. Widgets
  // that take focus by click alone lack the Tab bit and are passed over.
  for (QWidget* part : screen->fileZone()->findChildren<QWidget*>())
    if (part->isVisibleTo(screen.get()) && (part->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) lastOfZone = part;
  ASSERT_NE(lastOfZone, nullptr);
  lastOfZone->setFocus(Qt::TabFocusReason);
  QTest::keyClick(lastOfZone, Qt::Key_Tab);
  ASSERT_NE(screen->focusWidget(), nullptr);
  EXPECT_TRUE(trim->isAncestorOf(screen->focusWidget())) << screen->focusWidget()->metaObject()->className();
  screen->state().selectTool(conversion::StudioToolId::compress);
  // The same pointer and an unchanged count show that the panel was kept and not built again.
  EXPECT_EQ(screen->compressPanel(), compress);
  EXPECT_EQ(screen->builtPanelCount(), 2);
  EXPECT_TRUE(runUntil([&] { return compress->isVisible() && !trim->isVisible(); }, 10s));
}

TEST_F(StudioScreenTest, ADragOverTheZoneLightsItAndTheDropOpensTheFirstClip) {
  // One byte is no playable clip, but this test looks only at the path and the name, never at
  // probed facts.
  const QString a = dir_.writeFile(QStringLiteral("first.mp4"), QByteArray("x"));
  const QString b = dir_.writeFile(QStringLiteral("second.mp4"), QByteArray("y"));
  auto screen = show();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  FileZone* zone = screen->fileZone();
  // Both events are made by hand and sent straight to the zone, without a window system. The enter
  // has to come before the drop, because it sets the flag whose clearing the drop then shows.
  QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  EXPECT_TRUE(screen->state().state().dragOver);
  QDropEvent drop(QPointF(zone->rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &drop);
  EXPECT_FALSE(screen->state().state().dragOver);
  // The file is opened after the drop handler has returned, so the path is waited for. Of two
  // dropped files the first one wins.
  ASSERT_TRUE(runUntil([&] { return screen->state().state().filePath == a; }, std::chrono::seconds(5)));
  EXPECT_EQ(zone->shownName(), QStringLiteral("first.mp4"));
}

TEST_F(StudioScreenTest, ARealDragLightsTheZoneAndDroppedClipsAreProbedAndListed) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  ASSERT_FALSE(clips.hd.isEmpty());
  ASSERT_FALSE(clips.mkvSrt.isEmpty());
  auto screen = show(1280, 800);
  // Moves the window clear of the drag source, which starts at (20, 20) and is pressed at (80,
  // 80).
  screen->move(300, 100);
  // The window manager moves the window in its own time. Taking the global target point before
  // that would aim the drag at the old place.
  ASSERT_TRUE(runUntil([&] { return screen->mapToGlobal(QPoint(0, 0)).x() >= 300; }, std::chrono::seconds(5)));
  {
    // The block ends this helper before the second drag starts another one at the same position.
    DragSource source;
    ASSERT_TRUE(source.start(QPoint(20, 20), {clips.hd, clips.mkvSrt}));
    FileZone* zone = screen->fileZone();
    ASSERT_TRUE(source.hold(zone->mapToGlobal(zone->rect().center())));
    // The lit state exists only while the drag hovers, so it is checked between hold() and
    // release().
    ASSERT_TRUE(runUntil([&] { return screen->state().state().dragOver; }, std::chrono::seconds(10)));
    EXPECT_TRUE(source.release()) << source.output().toStdString();
    ASSERT_TRUE(runUntil([&] { return screen->state().state().info.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(screen->state().state().dragOver);
    EXPECT_EQ(screen->state().state().filePath, clips.hd);
    EXPECT_TRUE(zone->metaText().contains(QStringLiteral("720p"))) << zone->metaText().toStdString();
    EXPECT_TRUE(zone->metaText().contains(QStringLiteral("00:10"))) << zone->metaText().toStdString();
    EXPECT_EQ(screen->state().state().info->resolutionLabel(), QStringLiteral("1280x720"));
  }
  // Without this the path would still be clips.hd from the first drag, and the later wait for that
  // same path would prove nothing about the batch.
  screen->state().clearFile();
  QTest::mouseClick(screen->batchToggle(), Qt::LeftButton);
  {
    DragSource source;
    ASSERT_TRUE(source.start(QPoint(20, 20), {clips.hd, clips.mkvSrt}));
    BatchList* list = screen->batchList();
    ASSERT_TRUE(source.hold(list->mapToGlobal(list->rect().center())));
    EXPECT_TRUE(source.release()) << source.output().toStdString();
    ASSERT_TRUE(runUntil([&] { return screen->state().state().batchPaths.size() == 2; }, std::chrono::seconds(10)));
  }
  EXPECT_EQ(screen->state().state().batchPaths, (QStringList{clips.hd, clips.mkvSrt}));
  // Rows are numbered from 1 for the reader, so the model's row 1 begins with "2. ".
  EXPECT_EQ(screen->batchList()->view()->model()->index(1, 0).data().toString().left(3), QStringLiteral("2. "));
  EXPECT_EQ(screen->batchList()->countText(), QStringLiteral("2 files"));
  ASSERT_TRUE(runUntil([&] { return screen->state().state().filePath == clips.hd; }, std::chrono::seconds(10)));
  // Removing the first entry makes the next one the current file, and it is probed in its turn.
  // Hence the wait for the info as well as for the path.
  screen->state().batchRemove(0);
  ASSERT_TRUE(runUntil([&] { return screen->state().state().filePath == clips.mkvSrt && screen->state().state().info; },
                       std::chrono::seconds(30)));
}

TEST_F(StudioScreenTest, TheOutputFolderIsChosenRememberedAndAStaleOneIsNoStart) {
  auto screen = show();
  // The default folder is worked out asynchronously, and until it is there the row has nothing to
  // show.
  ASSERT_TRUE(runUntil([&] { return providers_->studioOutputDirProvider().value().has_value(); }, std::chrono::seconds(5)));
  // The row names the folder itself; the whole path is its tooltip.
  EXPECT_EQ(screen->outputDirRow()->shownFolder(), QStringLiteral("Tarnu Studio"));
  EXPECT_EQ(screen->outputDirRow()->shownFolderPath(), dir_.filePath(QStringLiteral("Downloads/Tarnu Studio")));
  const QString chosen = dir_.filePath(QStringLiteral("picked"));
  QDir().mkpath(chosen);
  chooser_->answer = chosen;
  awaitTask(screen->changeOutputDir());
  EXPECT_EQ(screen->outputDirRow()->shownFolder(), QStringLiteral("picked"));
  EXPECT_EQ(screen->outputDirRow()->shownFolderPath(), chosen);
  // The choice must be in the store as well as in the row, since a later start can only read it
  // from there.
  EXPECT_EQ(store_->getString(QString::fromLatin1(kStudioOutputDirKey)).dataOrThrow(), chosen);
  // The chooser starts in a folder that exists; a vanished one, a file or a relative text start it without.
  chooser_->answer.clear();
  // This call still finds the chosen folder in place, so it is the one start that is expected to
  // be a path. The folder is removed only after it.
  awaitTask(screen->changeOutputDir());
  QDir(chosen).removeRecursively();
  awaitTask(screen->changeOutputDir());
  awaitTask(providers_->studioOutputDirProvider().setDir(QStringLiteral("relative/dir")));
  awaitTask(screen->changeOutputDir());
  awaitTask(providers_->studioOutputDirProvider().setDir(dir_.writeFile(QStringLiteral("a-file"), QByteArray("x"))));
  awaitTask(screen->changeOutputDir());
  // Not an absolute path either, and far longer than the 4096 bytes Linux allows for one.
  awaitTask(providers_->studioOutputDirProvider().setDir(QString(10000, QLatin1Char('a'))));
  awaitTask(screen->changeOutputDir());
  // Six calls, six entries: before any choice, with the chosen folder, with it deleted, with the
  // relative text, with a file in its place and with the overlong text. Only the second hands over
  // a start folder.
  EXPECT_EQ(chooser_->starts, (QStringList{QString(), chosen, QString(), QString(), QString(), QString()}));
  // Cancelling changed nothing.
  EXPECT_EQ(providers_->studioOutputDirProvider().value(), QString(10000, QLatin1Char('a')));
  EXPECT_LE(screen->outputDirRow()->shownFolder().size(), 10000);
}

TEST_F(StudioScreenTest, TheOutputNameFieldFollowsTheStudiosReset) {
  const QString a = dir_.writeFile(QStringLiteral("a.mp4"), QByteArray("x"));
  auto screen = show();
  QLineEdit* name = screen->outputDirRow()->nameField();
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral("holiday cut"));
  // The provider has the text right after the last key, without Enter or a loss of focus.
  EXPECT_EQ(providers_->studioOutputNameProvider().value(), QStringLiteral("holiday cut"));
  // Opening a file resets the output name, and the field has to follow even though it has the
  // focus.
  awaitTask(screen->state().setFile(a));
  EXPECT_EQ(name->text(), QString());
}

TEST_F(StudioScreenTest, TheKeyboardMovesThroughTheSidebarAndEnterPicksATool) {
  // The focus tracker is one object for the whole process, so it is told about the keyboard before
  // the screen is made.
  controls::FocusVisible::instance().setKeyboard(true);
  auto screen = show(1280, 500);
  screen->activateWindow();
  // Keyboard focus goes to the active window, so the Tab steps need this one to be active first.
  EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  const std::vector<ToolRow*>& rows = screen->sidebar()->rows();
  rows.front()->setFocus(Qt::TabFocusReason);
  // Each Tab must move exactly one row on. The key is sent to whatever has the focus now, so a row
  // that was skipped shows up at its own index.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_NE(screen->focusWidget(), nullptr);
    QTest::keyClick(screen->focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(screen->focusWidget(), rows[i]) << i;
    // The focused row is scrolled into view.
    const QRect inView(rows[i]->mapTo(screen->sidebar()->viewport(), QPoint(0, 0)), rows[i]->size());
    EXPECT_TRUE(screen->sidebar()->viewport()->rect().contains(inView)) << i;
  }
  // Return and Space both have to pick a tool, and the event goes to the given row whichever one
  // has the focus.
  QTest::keyClick(rows[1], Qt::Key_Return);
  EXPECT_EQ(screen->state().state().toolId, QStringLiteral("convert"));
  QTest::keyClick(rows[7], Qt::Key_Space);
  EXPECT_EQ(screen->state().state().toolId, QStringLiteral("trim"));
  for (ToolRow* row : rows) EXPECT_FALSE(row->accessibleName().isEmpty());
}

TEST_F(StudioScreenTest, ALongToolNameIsNamedInItsTooltip) {
  auto screen = show(1280, 800);
  ToolRow* row = screen->sidebar()->rows()[0];
  row->setText(QStringLiteral("Supercalifragilisticexpialidociouslylongname"));
  row->resize(row->width(), row->height());
  // Resizing a widget to the size it already has sends no event, so one is made by hand to have
  // the row measure its new text.
  QResizeEvent resize(row->size(), row->size());
  QApplication::sendEvent(row, &resize);
  EXPECT_TRUE(row->nameCut());
  // The full name is the first line of the tooltip and more text follows it. The row next to it
  // has a name that fits and must not count as cut.
  EXPECT_TRUE(row->tooltipText().startsWith(QStringLiteral("Supercalifragilisticexpialidociouslylongname\n")));
  EXPECT_FALSE(screen->sidebar()->rows()[1]->nameCut());
}

TEST_F(StudioScreenTest, PickFromDownloadsSearchesAndKeepsTheSelection) {
  QList<HomeFile> files;
  for (const char* name : {"beach.mp4", "talk.mp3", "beach-extras.mkv"})
    files.append({dir_.writeFile(QString::fromLatin1(name), QByteArray(2048, 'x')), QString::fromLatin1(name)});
  HomePickerDialog dialog(files, true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Toggled in the order 2, then 0. The selection keeps that order and not the order of the list,
  // which is why files[2] comes first below.
  dialog.toggle(2);
  dialog.toggle(0);
  // The spaces typed around the word come back unchanged in the message.
  QTest::keyClicks(dialog.search(), QStringLiteral(" zzz "));
  EXPECT_EQ(dialog.noMatchText(), QStringLiteral("Nothing matches \u201C zzz \u201D"));
  dialog.search()->clear();
  // The search ignores case: "BEACH" finds beach.mp4 and beach-extras.mkv, two of the three.
  QTest::keyClicks(dialog.search(), QStringLiteral("BEACH"));
  EXPECT_EQ(dialog.view()->model()->rowCount(), 2);
  // Both picks outlast the search that hid every row, so the selection does not depend on what is
  // shown.
  EXPECT_EQ(dialog.selection().paths(), (QStringList{files[2].path, files[0].path}));
  auto* add = dialog.findChild<QAbstractButton*>(QStringLiteral("studio_home_picker_add"));
  EXPECT_EQ(add->text(), QStringLiteral("Add 2"));
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(dialog.result().has_value());
  EXPECT_EQ(*dialog.result(), (QStringList{files[2].path, files[0].path}));
}

TEST_F(StudioScreenTest, APresetSavedForCompressComesBackAfterARestartAndAppliesEveryField) {
  auto screen = show();
  ASSERT_NE(screen->presetBar(), nullptr);
  EXPECT_TRUE(screen->presetBar()->isVisible());
  // Every field that the last part compares gets a value here, so one that the preset does not
  // carry shows up as a difference.
  screen->state().update([](StudioState& state) {
    state.compressLevel = CompressLevel::strong;
    state.compressRes = conversion::ResolutionOption::p720;
    state.compressH265 = true;
    state.compressMode = CompressMode::targetSize;
    state.targetMB = 35.5;
  });
  QTest::mouseClick(screen->presetBar()->saveButton(), Qt::LeftButton);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(runUntil(
      [&] {
        // The dialog is a window of its own and not reached through the screen, so it is looked
        // for among the top-level widgets by its object name.
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (widget->isVisible() && widget->objectName() == QLatin1String("studio_preset_save_dialog")) dialog = widget;
        return dialog != nullptr;
      },
      5s));
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("studio_preset_name"));
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QStringLiteral("  Small "));
  QTest::keyClick(field, Qt::Key_Return);
  // Saving finishes after the key press has returned. The chip shows the name without the spaces
  // typed around it.
  ASSERT_TRUE(runUntil([&] { return screen->presetBar()->chips().size() == 1; }, 5s));
  EXPECT_EQ(screen->presetBar()->chips().first()->text(), QStringLiteral("Small"));

  // A restart: new providers over the file the first run wrote.
  screen.reset();
  // Saving reaches the disk later than the chip appears. Every turn opens a fresh store on the
  // file, so the value found was truly written and does not come from the memory of store_.
  ASSERT_TRUE(runUntil(
      [&] {
        preferences::PreferenceStore::Options options;
        options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
        std::shared_ptr<preferences::PreferenceStore> reopened = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
        return reopened->getString(QString::fromLatin1(kStudioPresetsKey)).dataOrThrow().has_value();
      },
      5s));
  preferences::PreferenceStore::Options options;
  options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
  store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  // The assignment destroys the old providers together with the job count that jobs_ points to, so
  // jobs_ must not be used in the rest of this test.
  providers_ = std::make_unique<StudioProviders>(
      store_, StudioOutputDirNotifier::Platform{
                  [this] { return core::Result<QString>::success(dir_.filePath(QStringLiteral("Downloads"))); }, {},
                  QStringLiteral("Tarnu")});
  screen = show();
  // The new screen starts from the default level, so the strong level below can only come from the
  // preset.
  EXPECT_EQ(screen->state().state().compressLevel, CompressLevel::balanced);
  ASSERT_EQ(screen->presetBar()->chips().size(), 1);
  QTest::mouseClick(screen->presetBar()->chips().first(), Qt::LeftButton);
  // The fields are read straight after the click, so applying a preset has to be complete when the
  // click returns.
  const StudioState& state = screen->state().state();
  EXPECT_EQ(state.compressLevel, CompressLevel::strong);
  EXPECT_EQ(state.compressRes, conversion::ResolutionOption::p720);
  EXPECT_TRUE(state.compressH265);
  EXPECT_EQ(state.compressMode, CompressMode::targetSize);
  // 35.5 has an exact binary form, so comparing for equality holds after the trip through the
  // file.
  EXPECT_EQ(state.targetMB, 35.5);
  // Tools without presets show no bar.
  screen->state().selectTool(conversion::StudioToolId::trim);
  EXPECT_FALSE(screen->presetBar()->isVisible());

  // Names are one trimmed line of at most the limit; nothing left is no name.
  EXPECT_EQ(studioPresetName(QStringLiteral(" a\nb ")), QStringLiteral("a b"));
  // A name of 10,000 letters is cut to the limit and not rejected.
  EXPECT_EQ(studioPresetName(QString(10'000, QLatin1Char('x'))).size(), kStudioPresetNameLimit);
  EXPECT_TRUE(studioPresetName(QStringLiteral(" \n\t ")).isEmpty());
}

TEST_F(StudioScreenTest, ALiveLanguageSwitchLeavesNoOldText) {
  // The function is given a way to make a screen and not a finished one, so it can build as many
  // as it compares. The lambda keeps no hold on what it returns.
  const QStringList differences = testing::liveSwitchDifferences([this]() -> QWidget* {
    auto* screen = new StudioScreen(deps());
    screen->resize(1280, 800);
    return screen;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StudioScreenTest, Screenshots) {
  // Five megabytes of filler under a readable name: the pictures need an opened file, not one that
  // plays.
  const QString a = dir_.writeFile(QStringLiteral("Holiday in the mountains.mp4"), QByteArray(5 * 1024 * 1024, 'x'));
  // Two directions, two themes, four brands and two widths make 32 pictures. The file name carries
  // all four values, so none overwrites another.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const int width : {1280, 800}) {
          auto screen = show(width, 820, brand);
          awaitTask(screen->state().setFile(a));
          jobs_->set(3);
          // Lets pending layout and label updates run, so the picture shows the count and the file
          // name just set.
          QApplication::processEvents();
          const QString name = QStringLiteral("studio_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(), QString::number(width));
          EXPECT_TRUE(screen->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
          // The count belongs to the fixture and outlives the screen, so it goes back to zero
          // before the next one is built.
          jobs_->set(0);
        }
      }
    }
  }
  // The language is not tied to a screen, so the right-to-left one set last is switched back
  // before the test ends.
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
