// The header's one-link start over the container's home screen, with loopback hosts read as a
// known site: a link runs as a "hero-" execution; when the preset finds no format it waits for
// the user's choice in the quick sheet, one sheet at a time in the order the executions asked,
// and the choice continues it to a finished download. Real database file, real yt-dlp.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/wiring/source_execution_home_wiring.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/batch/home_source_executions.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/road/playlist_executions.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/ui/settings_section.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/navigation_notifier.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

namespace app::home {
namespace {

// The loopback server's links would not be recognised as a known site. Reading them as Vimeo lets
// them take the road of a real link, and other links still go to the real detector.
core::VideoPlatform loopbackIsVimeo(const QString& url) {
  if (url.contains(QLatin1String("://127.0.0.1"))) return core::VideoPlatform::vimeo;
  return core::PlatformDetector::detectPlatform(url);
}

// Drives the real home screen of the base fixture, but reads execution states back from the
// database through a repository of its own, so the tests see what was stored and not what the
// screen shows.
class HeroExecutionsTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    // The override has to be set before the base SetUp, which prepares the container that reads
    // it.
    adjustOverrides = [](core::AppContainer::Overrides& overrides) { overrides.linkPlatformDetection = &loopbackIsVimeo; };
    HomeContainerTest::SetUp();
    // A skip or fatal failure inside the base SetUp only leaves that function. Without this check
    // the next line would use a container that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    repository_ = std::make_unique<executions::PlaylistExecutionRepository>(container_->database());
  }

  // A preset that takes 2160p and nothing else: the clips offer none.
  void useUnmatchablePreset() {
    settings::ActivePresetController& presets = container_->settings().activePreset().controller();
    settings::FormatPresetExtended preset = presets.state().currentConfig;
    preset.audioOnly = false;
    preset.maxResolution = 2160;
    // With a softer fallback a lower resolution could be taken, the download would run at once and
    // no sheet would open. Clearing the platform scope keeps the preset from being limited to
    // certain sites.
    preset.fallbackBehavior = settings::FormatPresetFallback::block;
    preset.platformScope.reset();
    ASSERT_TRUE(app::testing::awaitTask(presets.updateConfig(preset)).isSuccess());
    // In manual mode a link gets no automatic start at all, so the tests would wait for an
    // execution that does not come.
    ASSERT_FALSE(presets.state().useManualMode);
  }

  // Waits first for an earlier admission to finish, then starts the link without awaiting the
  // task. It returns once a session row for the link exists, which says nothing yet about that
  // execution's progress. A failed assertion here leaves only this helper, not the test that
  // called it.
  void startFromHeader(const QString& link) {
    ASSERT_TRUE(app::testing::runUntil([&] { return !screen_->headerFeed().heroAdmission().isRunning(); },
                                       std::chrono::seconds(30)));
    screen_->linkField().setText(link);
    core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
    ASSERT_TRUE(app::testing::runUntil([&] { return !executionFor(link).isEmpty(); }, std::chrono::seconds(60)));
  }

  // Finds the session by its exact source link. No row, a failed query and a null id all give an
  // empty string, so callers can poll it. Each link is started once per test, which is why the
  // first row is enough.
  QString executionFor(const QString& link) {
    const auto found = app::testing::awaitTask(container_->database().customSelect(
        QStringLiteral("SELECT id FROM playlist_execution_sessions WHERE source_url = ?"), database::sqlArgs(link)));
    if (found.isFailure() || found.dataOrThrow().rows.empty()) return QString();
    return found.dataOrThrow().rows.front().at(0).toText().value_or(QString());
  }

  // Gives the stored state by its wire name, so that a failed comparison prints a readable word.
  // "gone" stands for a missing session and for a failed read.
  std::string stateOf(const QString& id) {
    const auto read = app::testing::awaitTask(repository_->getSession(id));
    if (read.isFailure() || !read.dataOrThrow()) return "gone";
    return executions::wireValue(read.dataOrThrow()->state).toStdString();
  }

  // A missing session counts as ended, which stops the wait early; the later comparison with
  // "completed" then fails on "gone". A failed read does not count, so polling goes on.
  bool ended(const QString& id) {
    const auto read = app::testing::awaitTask(repository_->getSession(id));
    return read.isSuccess() && (!read.dataOrThrow() || executions::isTerminal(read.dataOrThrow()->state));
  }

  const std::string awaiting = executions::wireValue(executions::PlaylistExecutionState::awaitingChoice).toStdString();
  const std::string completed = executions::wireValue(executions::PlaylistExecutionState::completed).toStdString();

  QList<download_views::QuickDownloadSheet*> visibleSheets() {
    QList<download_views::QuickDownloadSheet*> out;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* sheet = qobject_cast<download_views::QuickDownloadSheet*>(widget);
      // A sheet can still be among the top-level widgets after it was hidden or closed, so being
      // listed is not enough to count it as open.
      if (sheet && sheet->isVisible() && !sheet->isClosedForGood()) out.append(sheet);
    }
    return out;
  }

  // The one sheet open, once it has loaded.
  download_views::QuickDownloadSheet* awaitSheet() {
    const bool shown = app::testing::runUntil([&] { return !visibleSheets().isEmpty(); }, std::chrono::seconds(120));
    EXPECT_TRUE(shown) << "no quick sheet opened";
    // EXPECT_TRUE records the failure but does not stop the function, and front() on an empty list
    // would be undefined. Callers check for the null pointer.
    if (!shown) return nullptr;
    const QList<download_views::QuickDownloadSheet*> sheets = visibleSheets();
    EXPECT_EQ(sheets.size(), 1) << "one choice at a time";
    app::testing::awaitTask(sheets.front()->settled());
    return sheets.front();
  }

  void askAgain(const QString& id) {
    // The lambda captures nothing and takes its values as parameters, because these are copied
    // into the coroutine's frame while captures would be lost with the temporary lambda. The
    // QPointer covers the owner being destroyed before the task gets to run.
    core::runDetached(
        [](QPointer<PlaylistExecutions> owner, QString executionId) -> QCoro::Task<void> {
          if (owner) co_await owner->chooseHeroDownloadOptions(executionId);
        }(screen_->playlistExecutions(), id),
        QStringLiteral("[test]"));
  }

  std::unique_ptr<executions::PlaylistExecutionRepository> repository_;
};

TEST_F(HeroExecutionsTest, AHeaderLinkWithoutAMatchingFormatWaitsForTheSheetAndTheChoiceFinishesIt) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  QFile file(clips.mp4);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray body = file.readAll();
  app::testing::LoopbackHttpServer server;
  // Both paths serve the same bytes. The links differ, and that alone makes them two executions
  // and two downloads.
  server.addBody(QStringLiteral("/first/heroA.mp4"), body, "video/mp4");
  server.addBody(QStringLiteral("/second/heroB.mp4"), body, "video/mp4");
  const QString first = server.url(QStringLiteral("/first/heroA.mp4"));
  const QString second = server.url(QStringLiteral("/second/heroB.mp4"));
  // Has to come before the first start: with a preset that matches the clip, the link would
  // download without asking.
  useUnmatchablePreset();

  startFromHeader(first);
  const QString a = executionFor(first);
  EXPECT_TRUE(a.startsWith(QStringLiteral("hero-"))) << a.toStdString();
  EXPECT_TRUE(screen_->linkField().text().isEmpty()) << "the field shows the started link no more";
  download_views::QuickDownloadSheet* sheetA = awaitSheet();
  ASSERT_NE(sheetA, nullptr);
  EXPECT_EQ(stateOf(a), awaiting);
  EXPECT_TRUE(rows().isEmpty()) << "nothing is downloaded before the choice";

  // The second execution asks while the first sheet is open: it waits its turn.
  startFromHeader(second);
  const QString b = executionFor(second);
  // The second execution has no sheet to look for yet, so its stored state is the only sign that
  // it has reached the point of asking.
  ASSERT_TRUE(app::testing::runUntil([&] { return stateOf(b) == awaiting; }, std::chrono::seconds(120))) << stateOf(b);
  // A second request for the first execution (the manager's open or a retry) opens nothing more.
  askAgain(a);
  // That nothing happens cannot be waited for. The event loop runs for 300 ms so that an extra
  // sheet would have time to appear before the comparison, which also checks that it is still the
  // same sheet object.
  app::testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(visibleSheets(), QList<download_views::QuickDownloadSheet*>{sheetA});

  // Confirming the first choice frees the place for the second execution, whose sheet opens
  // without another request.
  sheetA->confirmDownload();
  download_views::QuickDownloadSheet* sheetB = awaitSheet();
  ASSERT_NE(sheetB, nullptr);
  EXPECT_NE(sheetB, sheetA);
  EXPECT_EQ(stateOf(b), awaiting);

  // Dismissed: the execution keeps waiting, and asking again shows the sheet again.
  sheetB->reject();
  ASSERT_TRUE(app::testing::runUntil([&] { return visibleSheets().isEmpty(); }, std::chrono::seconds(30)));
  // Leaves time for a late reaction to the dismissal. The state must still be waiting after it,
  // and the open choice must still be known, or asking again would have nothing to show.
  app::testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(stateOf(b), awaiting);
  EXPECT_TRUE(screen_->playlistExecutions()->hasHeroChoice(b));
  askAgain(b);
  sheetB = awaitSheet();
  ASSERT_NE(sheetB, nullptr);
  sheetB->confirmDownload();

  // The first execution was confirmed long before the second, but both are checked only here, so
  // the whole exchange over the second sheet runs while the first may still be downloading.
  for (const QString& id : {a, b}) {
    ASSERT_TRUE(app::testing::runUntil([&] { return ended(id); }, std::chrono::minutes(3)))
        << id.toStdString() << " " << stateOf(id);
    EXPECT_EQ(stateOf(id), completed) << id.toStdString();
  }
  const QList<downloads::DownloadEntity> listed = rows();
  ASSERT_EQ(listed.size(), 2);
  for (const downloads::DownloadEntity& row : listed) {
    EXPECT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
    // The status is only a row in the database; this checks that the file is really where the row
    // says.
    EXPECT_TRUE(QFile::exists(QDir(row.savePath).filePath(row.filename))) << row.filename.toStdString();
  }
}

// An execution that watches a live stream while the app does not start at login: the prompt's
// action shows the settings at their general page, where launch at login is.
TEST_F(HeroExecutionsTest, TheLiveWatchPromptOpensTheSettingsAtTheGeneralPage) {
  auto holder = std::make_shared<QPointer<QWidget>>(screen_.data());
  HomeSourceExecutionDependencies deps = homeSourceExecutionDependencies(*container_, holder);
  // Both callbacks are called or passed on below, and calling an empty std::function would throw.
  ASSERT_TRUE(deps.screen.showPrompt && deps.liveWatch.openStartupSettings);
  const std::shared_ptr<navigation::NavigationNotifier> navigation = container_->shell().navigation();
  settings::SettingsInitialSectionProvider& initial = settings::SettingsInitialSectionProvider::of(*navigation);
  // Starts from a different section, so that "general" at the end can only come from the click on
  // the prompt.
  initial.set(settings::SettingsSection::advanced);
  using Texts = l10n::AppLocalizations;
  // Shows the prompt directly with the wired callbacks, so no live stream and no execution are
  // needed to reach its action.
  deps.screen.showPrompt(Texts::liveWatchNeedsRunning(QStringLiteral("Tarnu")), Texts::liveWatchOpenSettings(),
                         deps.liveWatch.openStartupSettings);
  controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), Texts::liveWatchNeedsRunning(QStringLiteral("Tarnu")));
  QAbstractButton* action = nullptr;
  // The action is recognised by its text, since the toast may hold other buttons as well.
  for (QAbstractButton* button : toast->findChildren<QAbstractButton*>()) {
    if (button->text() == Texts::liveWatchOpenSettings()) action = button;
  }
  ASSERT_NE(action, nullptr) << "the prompt offers the settings";
  action->click();
  // Two things have to change together: the section the settings open at and the destination
  // itself. With only one of them the user would land on the wrong page or stay where they are.
  EXPECT_EQ(initial.value(), (settings::SettingsSectionRequest{settings::SettingsSection::general, {}}));
  EXPECT_EQ(navigation->state(), settings::kSettingsDestination);
}

}  // namespace
}  // namespace app::home
