// The routes into the main window over a real scaffold with a stand-in home screen: website
// hand-offs, capture requests through their queue, playing a saved file (a real symlink that
// leaves its folder), the playlist link, the clipboard check and the tray's work count.

#include "app/shell/shell_routes.h"

#include "app/shell/shell_routes_test_support.h"
#include "core/l10n/localization_layer.h"
#include "core/links/deep_links.h"
#include "core/links/uri.h"
#include "app/di/app_container.h"
#include "app/wiring/video_player_wiring.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/audio_player_screen.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/player_test_clips.h"
#include "features/settings/settings_test_support.h"
#include "support/quiet_stand_ins.h"
#include "widgets/navigation/page_layer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QSystemTrayIcon>

namespace app::shell::shelltest {
namespace {

// Goes through the real link parser, so the tests use requests as a browser would cause them. The
// scheme comes from the brand, and the query is put in as given, so callers percent-encode it
// themselves.
core::WebsiteDownloadDeepLinkRequest shellTestWebsiteRequest(const QString& query) {
  const std::optional<core::Uri> link =
      core::Uri::parse(core::BrandConfig::current().urlScheme() + QStringLiteral("://download?") + query);
  // Dereferenced without a check: a query that makes the link unparsable is an error in the test
  // itself.
  return core::WebsiteDownloadDeepLinkRequest::fromUri(*link);
}

// ---- website hand-off ----

TEST_F(ShellRoutesTest, AWebsiteLinkWaitingBeforeTheShellAndOneAfterItBothReachHomeOnceAndEndPictureInPicture) {
  // Set before make(), so the routes have to look at the pending value when they are set up;
  // listening for later changes alone would miss it.
  website_.set(shellTestWebsiteRequest(QStringLiteral("url=http%3A%2F%2F127.0.0.1%2Fa.mp4")));
  pip_->active = true;
  make();
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->websiteLinks.size() == 1; }, 5s));
  // Taking the request clears the pending value. If it stayed, the same link would be handed to
  // home a second time.
  EXPECT_FALSE(website_.hasRequest());
  EXPECT_EQ(pip_->terminalRequests, 1);

  // The next one comes the real way: the scheme's dispatcher fills the pending request.
  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  // The first handler is for links that are not download requests and does nothing here. The
  // second does what the application does with a website request.
  core::DownloadDeepLinkDispatcher dispatcher([](const core::Uri&) -> QCoro::Task<void> { co_return; },
                                              [this](const core::WebsiteDownloadDeepLinkRequest& r) { website_.set(r); });
  app::testing::awaitTask(dispatcher.dispatch(*core::Uri::parse(
      core::BrandConfig::current().urlScheme() + QStringLiteral("://download?url=not%20a%20link"))));
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->websiteLinks.size() == 2; }, 5s));
  EXPECT_EQ(home_->websiteLinks[0].url, QStringLiteral("http://127.0.0.1/a.mp4"));
  // An invalid link still reaches home, which tells the user.
  EXPECT_FALSE(home_->websiteLinks[1].isValid());
  // The test had moved to settings, so arriving at home shows that the link switched the tab.
  // Together with the two shows it means each link brought the window forward once.
  EXPECT_EQ(destination(), navigation::AppDestination::home);
  EXPECT_EQ(shows_, 2);
  EXPECT_FALSE(website_.hasRequest());
}

TEST_F(ShellRoutesTest, AWebsiteLinkWithoutAHomeScreenIsLoggedAndAFailedShowDoesNotStopIt) {
  // Two things go wrong at once: the window cannot be brought forward and there is no home to take
  // the link.
  failShow_ = true;
  make(/*withHome=*/false);
  website_.set(shellTestWebsiteRequest(QStringLiteral("url=http%3A%2F%2F127.0.0.1%2Fa.mp4")));
  // The test waits for the warning about home and then finds the one about focus already logged:
  // the failed show was reported and the hand-off still went on to look for home.
  ASSERT_TRUE(app::testing::runUntil([&] { return warned(QStringLiteral("[Website handoff] HomeScreen not mounted")); }, 5s));
  EXPECT_TRUE(warned(QStringLiteral("[Website handoff] focus main window failed")));
  // The request is used up even though nobody took it, so it does not come back at the next
  // change.
  EXPECT_FALSE(website_.hasRequest());
}

// ---- capture requests ----

TEST_F(ShellRoutesTest, CaptureRequestsRunOneAtATimeWithThePresetAndProxyOfTheirOwnTime) {
  // Holds the home screen's capture handling until open(), which keeps one request running while
  // others arrive.
  ShellTestGate gate;
  // A request left before the shell existed is taken at set-up.
  capture_->setDownload({QStringLiteral("op1"), QStringLiteral("http://127.0.0.1/1"), false, std::nullopt});
  proxy_ = QStringLiteral("http://127.0.0.1:3128");
  make();
  home_->gate = &gate;
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->captures.size() == 1; }, 5s));
  // The first one holds home; the second waits in the queue, keeping the preset it came with.
  home_->captures.clear();
  home_->gate = &gate;
  // The pending slot is free again as soon as the request is in the queue, so the next one does
  // not overwrite it.
  ASSERT_FALSE(capture_->download().has_value());
  // Manual mode is on just while op2 is set and off again before op3. The snapshot has to be taken
  // when the request arrives; taken at its turn, op2 would read false.
  manualMode_ = true;
  capture_->setDownload({QStringLiteral("op2"), QStringLiteral("http://127.0.0.1/2"), false, std::nullopt});
  manualMode_ = false;
  capture_->setDownload({QStringLiteral("op3"), QStringLiteral("http://127.0.0.1/3"), false, std::nullopt});
  app::testing::runFor(100ms);
  // The list was emptied after op1, so the one entry is op2, held at the gate. pending() counts
  // the running request with the waiting one: op2 and op3 make 2.
  EXPECT_EQ(home_->captures.size(), 1u);
  EXPECT_EQ(routes_->captureQueue().pending(), 2);
  gate.open();
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->captures.size() == 2 && routes_->captureQueue().pending() == 0; }, 5s));
  // The highest number of requests that were inside home at the same moment, so 1 proves that op3
  // waited for op2 to end.
  EXPECT_EQ(home_->maxRunning, 1);
  EXPECT_EQ(home_->captures[0].first.operationId, QStringLiteral("op2"));
  EXPECT_TRUE(home_->captures[0].first.presetSnapshot->manualMode);
  EXPECT_FALSE(home_->captures[1].first.presetSnapshot->manualMode);
  // The request travels with the proxy in force, here the one set before make().
  EXPECT_EQ(home_->captures[1].second.proxyUrl, proxy_);
  EXPECT_GE(captureWindow_->hides, 2);
}

TEST_F(ShellRoutesTest, ADirectRequestTheCoordinatorStartsNeverSwitchesTheMainWindow) {
  make();
  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  // The third field of the request marks it as direct. The coordinator then takes the download
  // itself, and the fallback to home is not needed.
  coordinator_->startsDirectly = true;
  capture_->setDownload({QStringLiteral("op"), QStringLiteral("http://127.0.0.1/v"), true, std::nullopt});
  ASSERT_TRUE(app::testing::runUntil([&] { return coordinator_->tried.size() == 1; }, 5s));
  // A little longer than needed, so that a wrong tab switch or window show would have time to
  // happen before the checks.
  app::testing::runFor(50ms);
  EXPECT_EQ(destination(), navigation::AppDestination::settings);
  EXPECT_TRUE(home_->captures.empty());
  EXPECT_EQ(captureWindow_->hides, 0);
  EXPECT_EQ(shows_, 0);
}

TEST_F(ShellRoutesTest, ADirectRequestWhoseHomeFallbackFindsNoHomeTellsTheCaptureWindowAndTheQueueGoesOn) {
  make(/*withHome=*/false);
  // op-a is direct: the coordinator is tried, does not start it, and the fallback finds no home.
  // op-b is not direct and goes to the missing home at once.
  capture_->setDownload({QStringLiteral("op-a"), QStringLiteral("http://127.0.0.1/a"), true, std::nullopt});
  capture_->setDownload({QStringLiteral("op-b"), QStringLiteral("http://127.0.0.1/b"), false, std::nullopt});
  // tried stays at 1 because just the direct request is offered to the coordinator. A pending
  // count of 0 shows that the failure of op-a did not block op-b.
  ASSERT_TRUE(app::testing::runUntil([&] { return routes_->captureQueue().pending() == 0 && coordinator_->tried.size() == 1; }, 5s));
  app::testing::runFor(50ms);
  ASSERT_EQ(captureWindow_->failures.size(), 1u);
  // The failure carries the operation id and the url, so the capture window can tell which of its
  // requests it belongs to, with a translated message for the user.
  EXPECT_EQ(captureWindow_->failures[0],
            (PopupActionFailed{QStringLiteral("op-a"), QStringLiteral("http://127.0.0.1/a"),
                               l10n::translate(QStringLiteral("downloads.startFailedGeneric"))}));
  // The second (not direct) fails the same way but the capture window hears only of direct ones.
  EXPECT_EQ(std::count_if(warnings_.begin(), warnings_.end(),
                          [](const QString& line) { return line.startsWith(QStringLiteral("[Capture] request dispatch failed")); }),
            2);
  EXPECT_TRUE(warned(QStringLiteral("[Capture] HomeScreen not mounted for download request")));
}

TEST_F(ShellRoutesTest, APlaylistLinkIsTakenAfterTheFirstFrameAndAnOpenSheetKeepsTheDestination) {
  // Left before the shell exists, so it has to be picked up at set-up like the other pending
  // requests.
  capture_->setOpenInApp(QStringLiteral("https://www.youtube.com/playlist?list=PL1"));
  make();
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->playlists.size() == 1; }, 5s));
  EXPECT_FALSE(capture_->openInApp().has_value());

  scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
  // With one playlist sheet open the link still goes to home's playlist list, but the tab under
  // the sheet is left alone.
  playlistSheets_ = 1;
  capture_->setOpenInApp(QStringLiteral("https://www.youtube.com/playlist?list=PL2"));
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->playlists.size() == 2; }, 5s));
  EXPECT_EQ(destination(), navigation::AppDestination::settings);

  // Other links are home's to take: the shell leaves them.
  capture_->setOpenInApp(QStringLiteral("https://example.com/v.mp4"));
  app::testing::runFor(50ms);
  // The value has to stay in place: clearing it here would take the link away from home, which
  // handles ordinary videos.
  EXPECT_TRUE(capture_->openInApp().has_value());
  EXPECT_EQ(home_->playlists.size(), 2u);
}

TEST_F(ShellRoutesTest, TheOutputSummaryAndDownloadChangesReachTheCaptureSide) {
  make();
  capture_->setOutputSummary(QVariantMap{{QStringLiteral("folder"), QStringLiteral("/tmp/x")}});
  // No event loop runs in between, so the summary is passed on within the setter's own call.
  ASSERT_EQ(captureWindow_->summaries.size(), 1u);
  downloads_.downloads = {shellTestDownload(1, QStringLiteral("/tmp"), QStringLiteral("a.mp4"))};
  // The routes are told of the change by this call; replacing the list alone does nothing.
  routes_->downloadsChanged();
  ASSERT_EQ(coordinator_->changes.size(), 1u);
  // The coordinator gets the list before and the list after, seen here by their sizes: from 0
  // downloads to 1.
  EXPECT_EQ(coordinator_->changes[0], std::make_pair(qsizetype{0}, qsizetype{1}));
}

// ---- playing a saved file ----

class ShellRoutesSavedFileTest : public ShellRoutesTest {
 protected:
  // A save folder with one real clip and, beside it, a folder outside every download.
  void SetUp() override {
    // secret.mp4 really exists outside the save folder, so a test that refuses it cannot pass
    // merely because the file is missing.
    ShellRoutesTest::SetUp();
    saveDir_ = tempDir().filePath(QStringLiteral("saved"));
    outside_ = tempDir().filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    ASSERT_TRUE(QDir().mkpath(outside_));
    writeFile(QDir(saveDir_).filePath(QStringLiteral("clip.mp4")));
    writeFile(QDir(outside_).filePath(QStringLiteral("secret.mp4")));
  }
  // One byte is enough, since these tests ask where a file is and whether it exists and do not
  // play it. It returns void because a gtest ASSERT needs that.
  static void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  QString saveDir_;
  QString outside_;
};

TEST_F(ShellRoutesSavedFileTest, AWideWindowShowsTheDownloadDockedAndANarrowOneOpensThePlayerAfterTheFrame) {
  downloads_.downloads = {shellTestDownload(7, saveDir_, QStringLiteral("clip.mp4"))};
  const QString clip = QDir(saveDir_).filePath(QStringLiteral("clip.mp4"));
  struct Case {
    int width;
    bool docked;
  };
  // Two widths on either side of the point where the details dock: 1300 shows the download beside
  // the list and 1100 opens the player. Home is chosen in both.
  for (const Case& c : {Case{1300, true}, Case{1100, false}}) {
    SCOPED_TRACE(c.width);
    details_.clear();
    players_->opened.clear();
    width_ = c.width;
    pip_->active = true;
    make();
    scaffold_->navigation().navigateToTab(navigation::AppDestination::settings);
    // Through the pending value, as the capture window leaves it.
    capture_->setPlaySavedFile(clip);
    // Waits for either surface, so that opening the wrong one ends in a clear mismatch below and
    // not in a timeout.
    ASSERT_TRUE(app::testing::runUntil([&] { return !details_.empty() || !players_->opened.empty(); }, 5s));
    // Gives the other surface time to appear as well; the exact lists below would then show both.
    app::testing::runFor(30ms);
    EXPECT_EQ(destination(), navigation::AppDestination::home);
    EXPECT_EQ(details_, c.docked ? std::vector<qint64>{7} : std::vector<qint64>{});
    EXPECT_EQ(players_->opened, c.docked ? std::vector<qint64>{} : std::vector<qint64>{7});
    EXPECT_FALSE(pip_->active);
    EXPECT_FALSE(capture_->playSavedFile().has_value());
    // The routes work over the scaffold, so they go first. The next width then starts from a fresh
    // window.
    routes_.reset();
    scaffold_.reset();
  }
  // One clearing for each width, docked or not.
  EXPECT_EQ(selectionClears_, 2);
}

TEST_F(ShellRoutesSavedFileTest, APathLeavingItsSaveFolderThroughALinkIsRefusedAndLoggedWithTheDownloadId) {
  // The save folder holds a link to a folder outside it; the stored name goes through the link.
  ASSERT_TRUE(QFile::link(outside_, QDir(saveDir_).filePath(QStringLiteral("escape"))));
  // As text the stored name stays inside the folder: saved/escape/secret.mp4. Resolved through the
  // link it is outside/secret.mp4, so just a check on the resolved path can refuse it.
  downloads_.downloads = {shellTestDownload(9, saveDir_, QStringLiteral("escape/secret.mp4"))};
  make();
  // Called directly and awaited, so the handler has finished when the checks run and no waiting
  // for the event loop is needed.
  app::testing::awaitTask(routes_->handleCapturePlaySavedFile(QDir(saveDir_).filePath(QStringLiteral("escape/secret.mp4"))));
  // The log names the download by its id and leaves the path out.
  EXPECT_TRUE(warned(QStringLiteral("[Capture] Refused PlaySavedFile outside its save directory: #9")));
  EXPECT_TRUE(details_.empty());
  EXPECT_TRUE(players_->opened.empty());
  // The refusal comes before the window is brought forward, so nothing happens on the screen.
  EXPECT_EQ(shows_, 0);
}

TEST_F(ShellRoutesSavedFileTest, AnUnknownOrMissingFileIsLoggedAndAMissingOneIsCheckedAgain) {
  // Three ways to have no file to play: 3 lacks the file, 4 lacks even the folder, and 5 has a
  // name that climbs out of its folder to a file that does exist.
  downloads_.downloads = {shellTestDownload(3, saveDir_, QStringLiteral("gone.mp4")),
                          shellTestDownload(4, tempDir().filePath(QStringLiteral("no-folder")), QStringLiteral("a.mp4")),
                          shellTestDownload(5, saveDir_, QStringLiteral("../outside/secret.mp4"))};
  make();
  struct Case {
    QString path;
    QString warning;
    std::vector<qint64> revalidated;
  };
  const std::vector<Case> cases = {
      {QDir(saveDir_).filePath(QStringLiteral("gone.mp4")), QStringLiteral("[Capture] PlaySavedFile target missing: "), {3}},
      {tempDir().filePath(QStringLiteral("no-folder/a.mp4")), QStringLiteral("[Capture] PlaySavedFile target missing: "), {4}},
      // A stored name that climbs out is no match: it never resolves inside its folder.
      {QDir(outside_).filePath(QStringLiteral("secret.mp4")), QStringLiteral("[Capture] PlaySavedFile had no matching download: "), {}},
      {QString(), QStringLiteral("[Capture] PlaySavedFile had no matching download: "), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Cleared for each case, so a warning left by the one before cannot satisfy this one.
    warnings_.clear();
    revalidated_.clear();
    app::testing::awaitTask(routes_->handleCapturePlaySavedFile(c.path));
    EXPECT_TRUE(warned(c.warning));
    // A missing file belongs to a known download, which is checked again so that its state can be
    // corrected: {3} and {4}. Where no download matches there is no id to check, and the list
    // stays empty.
    EXPECT_EQ(revalidated_, c.revalidated);
  }
  EXPECT_EQ(shows_, 0);
}

// ---- the expanded player through the application's own players ----

// The shell's players, known once the scaffold they open over exists.
class ShellLaterPlayers final : public PlayerScreens {
 public:
  // Does nothing until target is set. The routes need their players when they are made, but the
  // real ones need the scaffold that the same make() creates, so this object stands between the
  // two.
  void openExpandedPlayer(const downloads::DownloadEntity& download) override {
    if (target) target->openExpandedPlayer(download);
  }
  std::shared_ptr<PlayerScreens> target;
};

// A real container (database file, preferences, player services with libmpv playing into no
// sound device) behind the routes, and two 3 s songs ffmpeg made in a save folder.
class ShellRoutesPlayerRoadTest : public ShellRoutesTest {
 protected:
  void SetUp() override {
    ShellRoutesTest::SetUp();
    saveDir_ = tempDir().filePath(QStringLiteral("saved"));
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    // Both files are 3 s sine tones encoded as AAC, so libmpv has real audio to open. The error
    // text is printed when ffmpeg fails.
    for (const char* name : {"first.m4a", "second.m4a"}) {
      QString error;
      ASSERT_TRUE(player::fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "aac",
                                               QDir(saveDir_).filePath(QString::fromLatin1(name))},
                                              &error))
          << error.toStdString();
    }
    const QString preferences = tempDir().filePath(QStringLiteral("preferences.json"));
    // The download folder is made the save folder, so the container sees the songs where the
    // downloads say they are.
    settings::testing::writeFile(preferences, R"({"settings_download_path": ")" + saveDir_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor =
        database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    player::MediaPlayerOptions options;
    // libmpv's null output plays in time without a sound device, so the test runs on a machine
    // that has none.
    options.audioOutput = QStringLiteral("null");
    // Set before a player is created, since the defaults apply to players made after it.
    player::MediaEngine::setDefaultOptions(options);
    // Has to be in place before make(), which hands it to the routes. Its target follows at the
    // end of the set-up.
    realPlayers_ = later_;
    // Narrow enough that a saved file opens a player; a wide window would show the docked details
    // instead.
    width_ = 1100;
    downloads_.downloads = {shellTestDownload(21, saveDir_, QStringLiteral("first.m4a")),
                            shellTestDownload(22, saveDir_, QStringLiteral("second.m4a"))};
    make();
    // The layer the main window pushes its full pages on.
    new navigation::PageLayer(scaffold_.get());
    scaffold_->show();
    // The scaffold exists now, so the real players can be made over it. From here on the routes
    // reach them through later_.
    later_->target = player::videoPlayerScreens(*container_, scaffold_.get());
  }

  void TearDown() override {
    // A page still up goes first, so that whoever waits for it hears how it left.
    if (navigation::PageLayer* layer = scaffold_ ? navigation::PageLayer::of(scaffold_.get()) : nullptr) {
      while (QWidget* page = layer->topPage()) {
        // A page that refuses to leave would stay on top for good, so the loop stops there and
        // does not turn without end.
        if (!layer->leave(page)) break;
        // Qt puts off the destruction of such a page until control is back in an event loop.
        // Sending the deferred deletes by hand removes it now, before the next page is looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      app::testing::runFor(50ms);
    }
    // From the outside in: routes, window, the players over both, then the playback. The database
    // is closed last, once no player can still write to it.
    routes_.reset();
    scaffold_.reset();
    later_->target.reset();
    // Null when the set-up failed before the container was made.
    if (container_) {
      container_->player().playback().manager().disposeAll();
      app::testing::runFor(50ms);
      EXPECT_TRUE(app::testing::awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
    ShellRoutesTest::TearDown();
  }

  player::PlaybackServicesHolder& playback() { return container_->player().playback(); }
  QString song(const char* name) const { return QDir(saveDir_).filePath(QString::fromLatin1(name)); }

  std::shared_ptr<ShellLaterPlayers> later_ = std::make_shared<ShellLaterPlayers>();
  std::unique_ptr<core::AppContainer> container_;
  QString saveDir_;
};

TEST_F(ShellRoutesPlayerRoadTest, ASongSavedFromTheCaptureWindowGoesIntoTheShowingCardLikeAListPlay) {
  // The audio card plays the first song.
  std::shared_ptr<player::MediaPlayer> card = player::MediaEngine::player();
  // Builds by hand the state a list play leaves behind: the song is open and playing, the player
  // is registered under the card's id for download 21, and the card shows it.
  ASSERT_TRUE(app::testing::awaitTask(card->open(song("first.m4a"))).isSuccess());
  ASSERT_TRUE(app::testing::awaitTask(card->play()).isSuccess());
  playback().manager().registerPlayer(player::PlayerOverlayLifecycleService::audioMiniPlayerId(QStringLiteral("21")),
                                      card);
  player::openAudioMiniPlayer(playback(), downloads_.downloads[0], card);

  capture_->setPlaySavedFile(song("second.m4a"));
  // The card takes the second song over in the same instance; no page opens over the window.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // Read anew at each turn of the wait, since the card's state is replaced when the song
        // changes.
        const std::optional<player::MiniPlayerState>& mini = playback().state().miniPlayer.value();
        return mini && mini->downloadId == QStringLiteral("22");
      },
      10s));
  // The same player object as before: the song was loaded into it, and no second player was made
  // that could sound over the first.
  EXPECT_EQ(playback().state().miniPlayer.value()->player, card);
  EXPECT_EQ(playback().state().currentMedia.value(), song("second.m4a"));
  // The registration moved to the new download's id. A leftover entry for 21 would make this list
  // two long.
  EXPECT_EQ(playback().manager().registeredIds(), QStringList{QStringLiteral("mini_audio_22")});
  // Time for a page to appear by mistake before the test states that there is none.
  app::testing::runFor(50ms);
  EXPECT_EQ(scaffold_->findChild<player::AudioPlayerScreen*>(), nullptr);
  EXPECT_EQ(destination(), navigation::AppDestination::home);
}

TEST_F(ShellRoutesPlayerRoadTest, WithoutACardTheSavedSongOpensTheAudioPage) {
  capture_->setPlaySavedFile(song("second.m4a"));
  // Set inside the wait below, which keeps the page it found and uses it as the condition.
  player::AudioPlayerScreen* page = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return (page = scaffold_->findChild<player::AudioPlayerScreen*>()) != nullptr; }, 10s));
  EXPECT_FALSE(playback().state().miniPlayer.value());
  // The page appears before its song has been opened, so the current media is waited for
  // separately.
  EXPECT_TRUE(
      app::testing::runUntil([&] { return playback().state().currentMedia.value() == song("second.m4a"); }, 10s));
}

// ---- the clipboard check ----

TEST_F(ShellRoutesTest, TheClipboardIsCheckedOnlyOnHomeLikeDestinationsWithDetectionOn) {
  make();
  struct Case {
    int destination;
    bool detection;
    int checks;
  };
  // With detection on, destinations 0 and 7 check the clipboard while 3 and 1000 do not. The last
  // case is home with detection off, so the destination alone is not enough.
  for (const Case& c : {Case{0, true, 1}, Case{7, true, 1}, Case{1000, true, 0}, Case{3, true, 0}, Case{0, false, 0}}) {
    SCOPED_TRACE(c.destination);
    home_->clipboardChecks = 0;
    autoClipboard_ = c.detection;
    scaffold_->navigation().navigateToTab(c.destination);
    routes_->autoPasteClipboardIfEnabled();
    app::testing::runFor(10ms);
    EXPECT_EQ(home_->clipboardChecks, c.checks);
  }
}

TEST_F(ShellRoutesTest, TheClipboardIsCheckedWhenTheApplicationBecomesActiveAgain) {
  make();
  routes_->followApplicationActivation();
  // Detection is off for the first activation, which showing the window brings about anyway, so
  // that one leaves the count at 0.
  autoClipboard_ = false;
  scaffold_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(scaffold_.get()));
  scaffold_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(scaffold_.get()));
  EXPECT_EQ(home_->clipboardChecks, 0);

  scaffold_->hide();
  // The application has to have become inactive first. Without that change, showing the window
  // again would not be an activation and nothing would be checked.
  ASSERT_TRUE(app::testing::runUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 5s));
  autoClipboard_ = true;
  scaffold_->show();
  scaffold_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(scaffold_.get()));
  ASSERT_TRUE(app::testing::runUntil([&] { return home_->clipboardChecks == 1; }, 5s));
}

// ---- the tray's work count ----

TEST_F(ShellRoutesTest, TheTooltipCountsLiveDownloadsAndConversionsAndNamesTheAppWithoutWork) {
  // The tray icon has to exist before make(), as the tooltip is read from it straight after.
  app::testing::awaitTask(tray_.initialize());
  ASSERT_NE(tray_.icon(), nullptr);
  make();
  const QString name = core::BrandConfig::current().displayName();
  EXPECT_EQ(tray_.icon()->toolTip(), name);
  // Downloading and merging count as live work and queued does not, so these three downloads give
  // 2.
  downloads_.downloads = {shellTestDownload(1, QStringLiteral("/tmp"), QStringLiteral("a"), downloads::DownloadStatus::downloading),
                          shellTestDownload(2, QStringLiteral("/tmp"), QStringLiteral("b"), downloads::DownloadStatus::merging),
                          shellTestDownload(3, QStringLiteral("/tmp"), QStringLiteral("c"), downloads::DownloadStatus::queued)};
  routes_->downloadsChanged();
  // The tooltip follows an asynchronous measurement, so it is waited for and not read at once.
  ASSERT_TRUE(app::testing::runUntil([&] { return tray_.icon()->toolTip() != name; }, 5s));
  EXPECT_EQ(tray_.icon()->toolTip(), desktop::trayTooltipForActiveWork(2, 0));
  conversions_->set(1);
  ASSERT_TRUE(app::testing::runUntil([&] { return tray_.icon()->toolTip() == desktop::trayTooltipForActiveWork(2, 1); }, 5s));
  // The user sees one total: 2 downloads and 1 conversion make 3.
  EXPECT_TRUE(tray_.icon()->toolTip().contains(QLatin1String("3")));
  // Executions are added to the downloads: 2 and 2 give 4, while the conversion stays a number of
  // its own.
  routes_->tray().setActiveExecutionCount(2);
  ASSERT_TRUE(app::testing::runUntil([&] { return tray_.icon()->toolTip() == desktop::trayTooltipForActiveWork(4, 1); }, 5s));
  downloads_.downloads.clear();
  routes_->downloadsChanged();
  conversions_->set(0);
  routes_->tray().setActiveExecutionCount(0);
  // With all three sources back at zero, the tooltip is the bare app name again.
  ASSERT_TRUE(app::testing::runUntil([&] { return tray_.icon()->toolTip() == name; }, 5s));
}

TEST_F(ShellRoutesTest, AChangedDeviceSessionCountMeasuresTheWorkAgain) {
  // A transfer service whose session count the test sets directly. Starting a session is refused,
  // because just the count and its change signal matter here.
  class Sessions final : public library::LanTransferService {
   public:
    int running = 0;
    QCoro::Task<core::Result<library::LanTransferSessionHandle>> start(QList<qint64>) override {
      co_return library::lanTransferNotOnSingleNetwork();
    }
    QCoro::Task<core::Result<library::LanTransferState>> status(library::LanTransferSessionHandle) override {
      co_return core::Result<library::LanTransferState>::success({});
    }
    int activeSessionCount() const override { return running; }
  };
  auto service = std::make_shared<Sessions>();
  library::LanTransferProviders lan(service);
  EXPECT_EQ(lan.activeSessionCount(), 0);
  lanTransfer_ = &lan;
  int measured = 0;
  measure_ = [&measured]() -> QCoro::Task<core::Result<core::ActiveWorkActivity>> {
    ++measured;
    co_return core::Result<core::ActiveWorkActivity>::success({});
  };
  make();
  ASSERT_TRUE(app::testing::runUntil([&] { return measured >= 1; }, 5s));
  // The set-up may have measured more than once, so the test counts on from whatever number it
  // finds.
  const int before = measured;
  service->running = 1;
  // Changing the number alone tells no one; the signal is what makes the tray measure again.
  Q_EMIT service->activeSessionCountChanged();
  ASSERT_TRUE(app::testing::runUntil([&] { return measured == before + 1; }, 5s));
  EXPECT_EQ(lan.activeSessionCount(), 1);
  // The routes were given a pointer to lan, a local, so they have to go before this function ends.
  routes_.reset();
}

TEST_F(ShellRoutesTest, ARefreshOvertakenByANewerOneLeavesTheTooltipToIt) {
  app::testing::awaitTask(tray_.initialize());
  ASSERT_NE(tray_.icon(), nullptr);
  // Each measurement waits for its own gate; the first answers last.
  std::vector<std::unique_ptr<ShellTestGate>> gates;
  int nextAnswer = 0;
  measure_ = [&]() -> QCoro::Task<core::Result<core::ActiveWorkActivity>> {
    gates.push_back(std::make_unique<ShellTestGate>());
    // A pointer to the gate and not to its place in the vector: a later push_back may move the
    // elements, but the gate each one owns stays where it is.
    ShellTestGate* gate = gates.back().get();
    // Fixed before the wait, so the value tells the order of starting and not of finishing: the
    // three measurements answer 10, 20 and 30.
    const int answer = ++nextAnswer;
    co_await gate->wait();
    core::ActiveWorkActivity activity;
    activity.activeDownloads = answer * 10;
    co_return core::Result<core::ActiveWorkActivity>::success(activity);
  };
  make();
  // The set-up refresh (1) is overtaken by two more.
  QCoro::Task<void> second = routes_->tray().refresh();
  QCoro::Task<void> third = routes_->tray().refresh();
  // Each refresh runs up to its gate as soon as it is called, so three measurements are under way
  // at the same time.
  ASSERT_EQ(gates.size(), 3u);
  // The newest answers first and sets the tooltip to its 30 while the two older ones are still
  // waiting.
  gates[2]->open();
  app::testing::awaitTask(std::move(third));
  EXPECT_EQ(tray_.icon()->toolTip(), desktop::trayTooltipForActiveWork(30, 0));
  // Now the older ones answer 20 and 10. Written out, they would replace newer numbers with stale
  // ones, so a refresh has to see that a later one was started and drop its result.
  gates[1]->open();
  gates[0]->open();
  app::testing::awaitTask(std::move(second));
  app::testing::runFor(10ms);
  EXPECT_EQ(tray_.icon()->toolTip(), desktop::trayTooltipForActiveWork(30, 0));
  // The update-ready surfaces were refreshed once, with the winner's measurement.
  ASSERT_EQ(surfaces_.size(), 1u);
  // The overtaken refreshes skip the surfaces as well as the tooltip, so the one entry holds the
  // winner's 30.
  EXPECT_EQ(surfaces_[0].activeDownloads, 30);
}

}  // namespace
}  // namespace app::shell::shelltest
