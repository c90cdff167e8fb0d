/*
 * Builds a whole AppContainer over a temporary folder and checks how its groups hand out, share
 * and destroy their entries. The fixture fills inputs_ and overrides_; a test changes them first
 * and then calls create(), because a container is made from what they hold at that moment. Tests
 * that need stored rows or a vault point the overrides at a database file and a folder under the
 * temporary directory. Much of the work is asynchronous, so the tests wait with waitForLoad,
 * finish, awaitTask or waitUntil before they read state. Several tests end by awaiting the tool
 * registry's initialize() and closing the database while the container still lives.
 */
#include "app/di/app_container.h"
#include "app/wiring/browser_open_wiring.h"
#include "app/wiring/explore_wiring.h"
#include "core/backend/circuit_breaker_service.h"

#include "core/constants/app_constants.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/notification_center_service.h"
#include "core/update/app_update_notifier.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/usecases/extraction_ports.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/download_bulk_operations.h"
#include "features/downloads/public/queue/download_commands.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "core/support/support_local_store.h"
#include "features/incidents/domain/failure_advice.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_watcher.h"
#include "features/support/domain/support_faq.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/explore_providers.h"
#include "features/explore/ui/explore_feeds.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/home/header/header_suggestions.h"
#include "features/player/public/watch_progress_service.h"
#include "features/vault/data/vault_download_access.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/ui/vault_notifier.h"
#include "support/await_task.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/settings_test_support.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using settings::testing::finish;
using settings::testing::openStore;

// GoogleTest makes a new fixture object for each test, so what one test changes in inputs_ or
// overrides_ does not reach the next.
class AppContainerTest : public app::testing::TempDirTest {
 protected:
  // The base set-up comes first, ahead of the first use of tempDir(). A fatal failure in here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    // Written before openStore opens the file, so both values are there at the first read. The
    // tests of the settings notifier expect this theme and this folder back.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_theme_mode": "dark", "settings_download_path": ")" + folder_.toUtf8() + "\"}");
    inputs_.preferences = openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs_.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>(true);
    inputs_.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs_.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    // Secrets stay in memory, and the fixture keeps its own pointer to the store: tests compare it
    // with the container's and look at the entries the vault wrote.
    overrides_.secureStorage = std::make_shared<InMemorySecureStorage>();
  }

  // A failure is recorded with EXPECT, as ASSERT works only in functions that return void, and the
  // caller then gets null. A test that asserts the pointer stops there instead of dereferencing
  // it. The result is moved from because a unique_ptr cannot be copied out.
  std::unique_ptr<AppContainer> create() {
    auto created = AppContainer::create(inputs_, overrides_);
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    return created.isSuccess() ? std::move(created).dataOrThrow() : nullptr;
  }

  // The notifier loads its values after it is built, so state read earlier may not be the stored
  // one. A time-out records a fatal failure but leaves just this helper; the calling test goes on.
  static void waitForLoad(settings::SettingsNotifier& notifier) {
    ASSERT_TRUE(settings::testing::waitUntil([&notifier] { return notifier.isLoaded(); }));
  }

  // Named in the stored preferences as the download path and used again as the save path of the
  // rows that tests create.
  QString folder_;
  // Holds shared pointers, so two containers made from it in one test work on the same preference
  // store.
  AppContainer::Inputs inputs_;
  // Read by create(); a change made after that call does not shape the container already built,
  // but it does shape the next one.
  AppContainer::Overrides overrides_;
};

// Takes the inputs away one at a time and expects create() to fail with a message that names the
// one removed, so a failed start can be traced to its cause.
TEST_F(AppContainerTest, EveryStartUpInputIsRequired) {
  struct Case {
    // A plain function pointer is enough here, since the lambdas in the table capture nothing.
    void (*clear)(AppContainer::Inputs&);
    const char* named;
  };
  const Case cases[] = {
      {[](AppContainer::Inputs& i) { i.preferences.reset(); }, "preference store"},
      {[](AppContainer::Inputs& i) { i.telemetryPolicy.reset(); }, "telemetry policy"},
      {[](AppContainer::Inputs& i) { i.telemetryStore.reset(); }, "telemetry switch store"},
      {[](AppContainer::Inputs& i) { i.proxySink.reset(); }, "proxy sink"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the other three inputs in place. With the policy cleared,
    // the preference store, the switch store and the sink are still set, so the message has to
    // name the telemetry policy.
    AppContainer::Inputs inputs = inputs_;
    c.clear(inputs);
    const auto created = AppContainer::create(inputs);
    // Fatal, because the next check dereferences the exception, which a successful result would
    // not have.
    ASSERT_TRUE(created.isFailure()) << c.named;
    EXPECT_TRUE(created.exceptionOrNull()->toString().contains(QLatin1String(c.named)))
        << created.exceptionOrNull()->toString().toStdString();
  }
}

// Compares addresses, not values: a second object with equal contents would pass a value check and
// still break the sharing that the groups rely on.
TEST_F(AppContainerTest, EntriesAreBuiltOnFirstUseOnceAndShareWhatTheyAreBuiltFrom) {
  const auto container = create();
  ASSERT_TRUE(container);
  settings::SettingsNotifier& notifier = container->settings().notifier();
  waitForLoad(notifier);
  EXPECT_EQ(&container->settings().notifier(), &notifier);
  EXPECT_EQ(notifier.state().themeMode, settings::ThemeMode::dark);
  EXPECT_EQ(notifier.state().downloadPath, folder_);
  EXPECT_EQ(&container->settings().secureStorage(), overrides_.secureStorage.get());
  EXPECT_EQ(&container->settings().localDatasource().preferences().store(), inputs_.preferences.get());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(container->settings().telemetrySwitches().state(), (reporting::TelemetrySwitches{false, true}));

  // A change made through the notifier is visible to the other users of the same store.
  ASSERT_TRUE(finish(notifier.update(settings::table::themeMode, settings::ThemeMode::light)));
  EXPECT_EQ(container->settings().localDatasource().value(settings::table::themeMode), settings::ThemeMode::light);
}

TEST_F(AppContainerTest, ARepositoryOverrideIsWhatTheNotifierUses) {
  // The replacement repository sits on the fixture's own preference store and keychain, so a
  // notifier that uses it can still finish loading; the wait at the end of the test depends on
  // that.
  auto datasource = settings::SettingsLocalDatasource::create(inputs_.preferences, overrides_.secureStorage);
  overrides_.settingsRepository = std::make_shared<settings::SettingsRepositoryImpl>(datasource, Brand::pelmor);
  const auto container = create();
  EXPECT_EQ(&container->settings().repository(), overrides_.settingsRepository.get());
  waitForLoad(container->settings().notifier());
}

// Entries may use those made before them, so the last one made has to go first, across groups as
// well as within one.
TEST_F(AppContainerTest, EntriesGoInTheReverseOrderOfTheirCreation) {
  auto container = create();
  QStringList destroyed;
  // The slots write to the local list, which is declared after the container and would be
  // destroyed before it at the end of the scope. That is why the container is reset by hand while
  // the list still exists.
  const auto record = [&destroyed](QObject* entry, const QString& name) {
    // The name is captured by value because the temporary string passed in is gone by the time the
    // signal fires.
    QObject::connect(entry, &QObject::destroyed, [&destroyed, name] { destroyed << name; });
  };
  // Made in turn by different groups: the order is the container's, not each group's.
  settings::SettingsNotifier& notifier = container->settings().notifier();
  waitForLoad(notifier);
  record(&notifier, QStringLiteral("settings"));
  record(&container->shell().rightPanel(), QStringLiteral("right panel"));
  record(&container->settings().platformPreferences(), QStringLiteral("platforms"));
  // The shared pointer from tabs() is a temporary and just its raw pointer is passed on. A copy
  // kept in the test would hold the tabs alive past the reset, and their signal would be missed.
  record(container->browser().tabs().get(), QStringLiteral("tabs"));
  container.reset();
  // Settings and platforms belong to one group and the right panel to another. Tearing down group
  // by group would put platforms and settings side by side; here the right panel goes between
  // them.
  EXPECT_EQ(destroyed, (QStringList{QStringLiteral("tabs"), QStringLiteral("platforms"), QStringLiteral("right panel"),
                                    QStringLiteral("settings")}));
}

TEST_F(AppContainerTest, PreparingStoredSettingsMigratesAnOldStoreAndSeedsTheBuiltIns) {
  // An older installation: a retired filter setting and no preset list yet.
  settings::testing::writeFile(tempDir().filePath(QStringLiteral("old.json")),
                               R"({"settings_archive_enabled": true, "settings_theme_mode": "dark"})");
  // The store is replaced before create(), so the container sees the old file and not the one
  // written in SetUp.
  inputs_.preferences = openStore(tempDir().filePath(QStringLiteral("old.json")));
  const auto container = create();
  finish(container->prepareStoredSettings());

  const preferences::PreferenceStore& store = container->sharedPreferences();
  EXPECT_FALSE(store.containsKey(QStringLiteral("settings_archive_enabled")));
  EXPECT_EQ(store.getString(QStringLiteral("settings_theme_mode")).dataOrThrow(), QStringLiteral("dark"));
  QStringList ids;
  for (const auto& preset : container->settings().availablePresets().presets()) ids << preset.id;
  // Checks that each built-in is contained, not that the lists are equal, so further presets in
  // the list do not fail the test.
  for (const auto& builtin : settings::BuiltinPresetsSeeder::canonicalBuiltins()) EXPECT_TRUE(ids.contains(builtin.id)) << builtin.id.toStdString();
  // The active preset is made from the same list.
  EXPECT_TRUE(ids.contains(container->settings().activePreset().controller().state().activePresetId));

  // Running it again changes nothing.
  const QByteArray before = settings::testing::fileBytes(tempDir().filePath(QStringLiteral("old.json")));
  finish(container->prepareStoredSettings());
  // Compares the bytes of the file, which also catches a second run that rewrites the same
  // settings in another form.
  EXPECT_EQ(settings::testing::fileBytes(tempDir().filePath(QStringLiteral("old.json"))), before);
}

// The "open in browser" of a failed YouTube download: its page goes to the browser with the media
// panel asked for, the browser is the destination, and the recovery waits for playback.
TEST_F(AppContainerTest, TheYouTubeRecoveryLauncherOpensTheDownloadsPageWithThePanelAndWaits) {
  std::unique_ptr<AppContainer> container = create();
  ASSERT_TRUE(container);
  const auto launch = browser::youtubeBrowserRecoveryLauncher(*container);
  const std::shared_ptr<browser::BrowserNavigationHandOff> handOff = container->browser().navigationHandOff();
  const std::shared_ptr<browser::YouTubeBrowserRecoveryNotifier> recovery =
      container->browser().youtubeBrowserRecovery();

  // With an id but no address there is no page to open. The launcher must then leave all three
  // parts alone: the recovery stays idle, no navigation is requested and the destination does not
  // move to the browser.
  downloads::DownloadEntity bare;
  bare.id = 7;
  launch(bare);
  EXPECT_EQ(recovery->state().status, browser::YouTubeBrowserRecoveryStatus::idle);
  EXPECT_FALSE(handOff->navigationRequest());
  EXPECT_NE(container->shell().navigation()->state(), navigation::AppDestination::browser);

  downloads::DownloadEntity failed;
  failed.id = 42;
  // The direct media address differs from the page address on purpose. The page opened below has
  // to come from sourceUrl, not from this.
  failed.url = QStringLiteral("https://rr3.googlevideo.com/videoplayback?itag=22");
  failed.sourceUrl = QStringLiteral("  HTTPS://WWW.YouTube.com/watch?v=dQw4w9WgXcQ ");
  failed.title = QStringLiteral("A clip");
  launch(failed);
  // The source address trimmed and with its scheme and host in lower case. The video id keeps its
  // capitals, since ids are case-sensitive.
  const QString page = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(recovery->state().status, browser::YouTubeBrowserRecoveryStatus::waitingForPlayback);
  EXPECT_EQ(recovery->state().sourceDownloadId, std::optional<qint64>(42));
  EXPECT_EQ(handOff->initialUrl(), page);
  // Fatal, because the next line dereferences the optional request.
  ASSERT_TRUE(handOff->navigationRequest());
  EXPECT_EQ(handOff->navigationRequest()->url, page);
  // The request for the panel is used up by the first take: the second call returns false, so one
  // launch opens the panel once.
  EXPECT_TRUE(handOff->takeMediaPanelRequest());
  EXPECT_FALSE(handOff->takeMediaPanelRequest());
  EXPECT_EQ(container->shell().navigation()->state(), navigation::AppDestination::browser);
}

TEST_F(AppContainerTest, TheGateAndTheToolRegistryAreSingleEntries) {
  const auto container = create();
  // Two calls must give the same object. Work held back through one gate would not be held back
  // for a user who asked a second one.
  EXPECT_EQ(&container->tools().workAdmissionGate(), &container->tools().workAdmissionGate());
  EXPECT_EQ(&container->tools().binaryManager(), &container->tools().binaryManager());
  EXPECT_FALSE(container->tools().workAdmissionGate().isWorkBlocked());
}

TEST_F(AppContainerTest, TheProbeUseCaseIsOneEntryWhoseErrorsAreValues) {
  const auto container = create();
  conversion::ProbeMediaUseCase& probe = container->tools().probeMediaUseCase();
  EXPECT_EQ(&probe, &container->tools().probeMediaUseCase());
  // A media name over plain text, so the probe cannot succeed. The failure has to arrive as a
  // Result from the awaited task, not as an exception.
  const QString text = tempDir().filePath(QStringLiteral("notes.mp4"));
  settings::testing::writeFile(text, "just words\n");
  const core::Result<conversion::MediaInfo> probed = app::testing::awaitTask(probe.call(text));
  EXPECT_TRUE(probed.isFailure());
}

TEST_F(AppContainerTest, TheVaultKeepsItsDeviceSecretInTheContainersKeychainAndItsItemsInItsDatabase) {
  // The vault keeps its items in the database, so this test gives the container a file of its own
  // inside the temporary folder. The executor has to be set before create().
  overrides_.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                database::holdWalIndexInProcess);
  overrides_.vaultRoot = tempDir().filePath(QStringLiteral("Vault"));
  const auto container = create();
  ASSERT_TRUE(container);
  EXPECT_EQ(container->vault().paths().root(), *overrides_.vaultRoot);
  const auto keys = container->vault().keyService();
  ASSERT_EQ(keys, container->vault().keyService());
  ASSERT_EQ(container->vault().repository(), container->vault().repository());

  // Asked first and fatal, because the set-up on the next line uses a PIN and would otherwise fail
  // for a reason that has nothing to do with the keychain.
  ASSERT_TRUE(app::testing::awaitTask(keys->isPinModeAvailable()));
  ASSERT_TRUE(app::testing::awaitTask(keys->setup(vault::VaultUnlockMode::pin, QStringLiteral("2468"))).isSuccess());
  // The override is held through its interface; the cast reaches entries(), which belongs to the
  // in-memory class. It reads the same object that the container was given.
  const auto* keychain = dynamic_cast<InMemorySecureStorage*>(overrides_.secureStorage.get());
  EXPECT_TRUE(keychain->entries().contains(QString::fromLatin1(vault::VaultKeyServiceImpl::kDeviceSecretItem)));
  // The master key is taken straight after the set-up, with no unlock between. A vault just made
  // must verify with an empty item list and no sign of a rollback.
  const auto report = app::testing::awaitTask(container->vault().repository()->verify(keys->currentMasterKey(), true));
  ASSERT_TRUE(report.isSuccess()) << report.toString().toStdString();
  EXPECT_TRUE(report.dataOrThrow().items.empty());
  EXPECT_FALSE(report.dataOrThrow().rolledBack);
}

// Sets up and locks through the notifier but looks through the download access and the key
// service, which shows that the three work on one key.
TEST_F(AppContainerTest, TheVaultNotifierOpensAndLocksTheKeyTheDownloadRoadReads) {
  overrides_.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                database::holdWalIndexInProcess);
  overrides_.vaultRoot = tempDir().filePath(QStringLiteral("Vault"));
  const auto container = create();
  ASSERT_TRUE(container);
  const auto state = container->vault().notifier();
  ASSERT_EQ(state, container->vault().notifier());
  // The state is read after ready() has finished; before that it need not yet say whether a vault
  // exists.
  app::testing::awaitTask(state->ready());
  EXPECT_TRUE(std::holds_alternative<vault::VaultSetupRequired>(state->state()));
  ASSERT_TRUE(app::testing::awaitTask(state->setup(vault::VaultUnlockMode::passphrase, QStringLiteral("correct horse"))).isSuccess());
  EXPECT_TRUE(container->vault().downloadAccess()->isUnlocked());
  // Awaited before lock(), so that no drain is still running when the key is taken away.
  app::testing::awaitTask(state->drainsFinished());
  state->lock();
  EXPECT_FALSE(container->vault().downloadAccess()->isUnlocked());
  EXPECT_EQ(container->vault().keyService()->currentMasterKey(), nullptr);
}

// Plays two starts of the program on one database file and one vault folder. The first leaves a
// vault and a reset marker behind, and the second has to finish the reset before it reports its
// state.
TEST_F(AppContainerTest, AResetLeftPendingIsFinishedBeforeTheNextStartsVaultCanBeOpened) {
  const QString databaseFile = tempDir().filePath(QStringLiteral("app.db"));
  const QString root = tempDir().filePath(QStringLiteral("Vault"));
  overrides_.vaultRoot = root;
  // A resolver of the test's own on the same root, so that the marker can be set and the files
  // looked at with no container alive.
  const vault::VaultPathResolver paths(root);
  {
    // The block destroys the first container before the second is built on the same files, as a
    // restart would.
    overrides_.databaseExecutor = database::LazyExecutor::forFile(databaseFile, database::holdWalIndexInProcess);
    const auto container = create();
    ASSERT_TRUE(container);
    const auto state = container->vault().notifier();
    app::testing::awaitTask(state->ready());
    ASSERT_TRUE(app::testing::awaitTask(state->setup(vault::VaultUnlockMode::passphrase, QStringLiteral("correct horse"))).isSuccess());
    app::testing::awaitTask(state->drainsFinished());
    state->lock();
    // Confirms that there is something to reset. Without a keystore here, its absence at the end
    // would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(paths.keystoreFile()));
    // A reset asked for and killed before its first step: only its marker is there.
    ASSERT_TRUE(paths.markResetPending().isSuccess());
  }
  // The next start gets an executor of its own for the same file, in place of the one the first
  // container used.
  overrides_.databaseExecutor = database::LazyExecutor::forFile(databaseFile, database::holdWalIndexInProcess);
  const auto next = create();
  ASSERT_TRUE(next);
  const auto state = next->vault().notifier();
  // The reset is part of getting ready: once this returns, the marker, the keystore and the index
  // must be gone and the state must ask for a new set-up.
  app::testing::awaitTask(state->ready());
  EXPECT_TRUE(std::holds_alternative<vault::VaultSetupRequired>(state->state()));
  EXPECT_FALSE(paths.isResetPending());
  EXPECT_FALSE(QFileInfo::exists(paths.keystoreFile()));
  EXPECT_FALSE(QFileInfo::exists(paths.indexFile()));
  // The vault can be set up again at once.
  EXPECT_TRUE(app::testing::awaitTask(state->setup(vault::VaultUnlockMode::passphrase, QStringLiteral("new horse"))).isSuccess());
  app::testing::awaitTask(state->drainsFinished());
  state->lock();
}

// Failures are recorded on the breaker of the tools group and read back through the download road.
// With two separate breakers the road would still allow the request.
TEST_F(AppContainerTest, OneCircuitBreakerIsSharedByTheAnalysisAndTheQueue) {
  const auto container = create();
  const std::shared_ptr<backend::CircuitBreakerService> breaker = container->tools().circuitBreaker();
  ASSERT_EQ(breaker, container->tools().circuitBreaker());
  const QString key = QStringLiteral("vimeo");
  // Three failures in a row open the circuit of this key. Circuits are kept by key, so the one for
  // youtube, which had no failure, is still closed at the end.
  for (int n = 0; n < 3; ++n) breaker->recordFailure(key);
  downloads::DownloadsQueueServices& road = container->downloads().road();
  EXPECT_FALSE(road.extractionCircuitBreaker()->isRequestAllowed(key)) << "the analysis refuses what the breaker opened";
  // The queue's view of the same circuits.
  const auto queued = std::dynamic_pointer_cast<downloads::DownloadCircuitBreaker>(road.extractionCircuitBreaker());
  // Fatal, since a null pointer here would mean that the breaker the analysis uses is not one the
  // queue can read.
  ASSERT_NE(queued, nullptr);
  // as_const makes the call go to the const members, which read the circuit without asking to
  // change it.
  EXPECT_EQ(std::as_const(*queued).state(key), downloads::CircuitState::open);
  EXPECT_GE(std::as_const(*queued).remainingCooldownSeconds(key), 59);
  EXPECT_EQ(std::as_const(*queued).state(QStringLiteral("youtube")), downloads::CircuitState::closed);
}

TEST_F(AppContainerTest, TheExploreEntriesAreKeptAndTheHeaderListsTheirRecentSearches) {
  const auto container = create();
  explore::ExploreProviders& explore = container->sources().explore();
  EXPECT_EQ(&explore, &container->sources().explore());
  EXPECT_EQ(&explore.search(), &explore.search());
  EXPECT_EQ(&explore.recentSearches(), &explore.recentSearches());
  EXPECT_EQ(&explore.feeds(), &explore.feeds());
  EXPECT_EQ(explore.explore().state().mode, explore::ExploreMode::discovery);
  // Each search sheet has a search of its own.
  const std::unique_ptr<explore::YouTubeSearchNotifier> sheet = explore.makeSheetSearch();
  EXPECT_NE(sheet.get(), &explore.search());

  // Declared after the container, so it is destroyed first; the header made for it listens to
  // searches that the container owns.
  QObject owner;
  home::HeaderRecentSearches* header = shell::makeHeaderRecentSearches(*container, &owner);
  EXPECT_EQ(header->recentSearches(), QStringList());
  // Attached before the search is added, because a spy counts just what is emitted after it was
  // made. One added search must give exactly one change.
  QSignalSpy changed(header, &home::HeaderRecentSearches::changed);
  app::testing::awaitTask(explore.recentSearches().addSearch(QStringLiteral("lofi beats")));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(header->recentSearches(), QStringList{"lofi beats"});
  EXPECT_EQ(explore.recentSearches().searches(), QStringList{"lofi beats"});
}

TEST_F(AppContainerTest, OnlyAMandatoryUpdateForABuildThatKnowsItsVersionClosesTheGate) {
  // The version data is static and shared by the whole test program. It is saved here and put back
  // at the end, or later tests would see version 1.4.0.
  const QString version = AppConstants::appVersion();
  const QString build = AppConstants::buildNumber();
  const bool fromPackage = AppConstants::versionFromPackage();
  // Set before create(), so the container is built as one that knows its version; the third
  // argument says so.
  AppConstants::setForTesting(QStringLiteral("1.4.0"), QStringLiteral("140"), true);
  const auto container = create();
  ProcessWorkAdmissionGate& gate = container->tools().workAdmissionGate();
  AppUpdateNotifier& updates = container->shell().appUpdate();
  EXPECT_FALSE(gate.isUpdateRequired());
  // The first flag says that there is an update, the second that it is mandatory. {true, false}
  // leaves the gate open, {true, true} closes it and {false, false} opens it again, so the block
  // follows the latest answer.
  updates.setAnswer(UpdateCheckResponse{true, false});
  EXPECT_FALSE(gate.isUpdateRequired());
  updates.setAnswer(UpdateCheckResponse{true, true});
  EXPECT_TRUE(gate.isUpdateRequired());
  updates.setAnswer(UpdateCheckResponse{false, false});
  EXPECT_FALSE(gate.isUpdateRequired());

  // A build that does not know its own version never holds work back for an update.
  AppConstants::setForTesting(version, build, false);
  // A second container, made after the third argument became false. The same {true, true} that
  // closed the first gate leaves this one open.
  const auto unversioned = create();
  unversioned->shell().appUpdate().setAnswer(UpdateCheckResponse{true, true});
  EXPECT_FALSE(unversioned->tools().workAdmissionGate().isUpdateRequired());
  // The checks above are EXPECT, which carries on after a failure, so a failed check does not skip
  // this restore.
  AppConstants::setForTesting(version, build, fromPackage);
}

TEST_F(AppContainerTest, EachOperationCapturesTheNextProxyOfTheListElseTheSingleProxy) {
  const auto container = create();
  settings::SettingsNotifier& notifier = container->settings().notifier();
  waitForLoad(notifier);
  // Taken once and used to the end: the resolver has to read the settings as they are at each
  // capture, not as they were when it was made.
  const ProxySnapshotResolver resolver = container->settings().proxySnapshotResolver();
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, std::nullopt);

  ASSERT_TRUE(finish(notifier.updateProxyUrl(QStringLiteral("http://single.example:8080"))));
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, QStringLiteral("http://single.example:8080"));
  // Asked twice, because a single proxy has nothing to rotate to and must come back each time.
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, QStringLiteral("http://single.example:8080"));

  const QStringList list{QStringLiteral("http://a.example:1"), QStringLiteral("http://b.example:2"),
                         QStringLiteral("socks5://c.example:3")};
  ASSERT_TRUE(finish(notifier.updateProxyList(list)));
  // The single proxy is still set at this point; a list that is not empty goes before it.
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, list.at(0));
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, list.at(1));
  // Another setting changing leaves the rotation where it was; a new list starts it over.
  ASSERT_TRUE(finish(notifier.update(settings::table::themeMode, settings::ThemeMode::light)));
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, list.at(2));
  // The list has three entries and the fourth capture wraps round: a, b, c, then a again.
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, list.at(0));
  // After giving a, the old rotation stood at the second place, where the new list has b. Getting
  // c shows that the count began again at the first place. The download road then gets b, the next
  // step of the same rotation.
  ASSERT_TRUE(finish(notifier.updateProxyList({list.at(2), list.at(1)})));
  EXPECT_EQ(captureProxyRoute(resolver).proxyUrl, list.at(2));
  // The download road asks the same rotation.
  EXPECT_EQ(container->downloads().road().nextProxy(), list.at(1));
}

TEST_F(AppContainerTest, TheSpeedLimitFollowsTheGlobalLimitAndQuietHours) {
  const auto container = create();
  settings::SettingsNotifier& notifier = container->settings().notifier();
  waitForLoad(notifier);
  // The moment is passed in, so the result does not depend on the clock of the machine.
  const QDateTime inside(QDate(2026, 12, 18), QTime(23, 30));
  const QDateTime outside(QDate(2026, 12, 18), QTime(12, 0));
  // Times of day are stored as minutes since midnight: 1320 to 360. The start is greater than the
  // end, so the window runs over midnight; 23:30 is minute 1410 and falls inside, 12:00 is minute
  // 720 and falls outside.
  ASSERT_TRUE(finish(notifier.update(settings::table::quietHoursStart, 22 * 60)));
  ASSERT_TRUE(finish(notifier.update(settings::table::quietHoursEnd, 6 * 60)));
  struct Case {
    qint64 global;
    bool quiet;
    qint64 quietLimit;
    QDateTime at;
    // Empty means no limit at all, which is not the same as a limit of zero bytes.
    std::optional<qint64> bytes;
  };
  // A stored limit is multiplied by 1024: 500 gives 512000. In quiet hours the quiet limit
  // replaces the global one, so 2000 drops to 1024, or 1048576 bytes, and a global 0, which means
  // unlimited, is limited too. Outside the window 2000 applies again and gives 2048000.
  const Case cases[] = {
      {0, false, 1024, inside, std::nullopt},
      {500, false, 1024, inside, 512000},
      {2000, true, 1024, inside, 1048576},
      {0, true, 1024, inside, 1048576},
      {2000, true, 1024, outside, 2048000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(finish(notifier.update(settings::table::globalBandwidthLimit, c.global)));
    ASSERT_TRUE(finish(notifier.update(settings::table::quietHoursEnabled, c.quiet)));
    ASSERT_TRUE(finish(notifier.update(settings::table::quietHoursBandwidthKbps, c.quietLimit)));
    EXPECT_EQ(resolveSpeedLimitBytes(*container, c.at), c.bytes) << c.global << " " << c.quiet << " " << c.quietLimit;
  }
}

// Puts three queued rows in a real database and watches how many the queue starts, first under a
// limit of one and then of three.
TEST_F(AppContainerTest, TheDownloadRoadRunsQueuedRowsOfTheDatabaseUnderTheUsersLimit) {
  overrides_.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                database::holdWalIndexInProcess);
  // Declared before the container, so it outlives the callback that appends to it by reference.
  QList<qint64> started;
  overrides_.adjustDownloads = [&started](downloads::DownloadsQueueInputs& inputs) {
    // Replaces the step that would start a real download: it notes the id and moves the row on.
    // The lambda is a coroutine, so its captures live in the stored function object, which has to
    // outlive each suspended call.
    inputs.runs.retryQueued =
        [&started, db = inputs.shared.database](
            qint64 id, std::optional<downloads::RetryDownloadPlan>) -> QCoro::Task<Result<downloads::RetryStart>> {
      started.append(id);
      // The row must leave the queued status, or it would still look as if it were waiting. The
      // statement is raw SQL, so the table it changes is named beside it.
      const Result<void> moved = co_await db->customStatement(
          QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(id),
          {database::TableUpdate::updated(QStringLiteral("downloads"))});
      if (moved.isFailure()) co_return Result<downloads::RetryStart>::failure(moved.exceptionOrNull());
      co_return Result<downloads::RetryStart>::success(downloads::RetryStart::started);
    };
  };
  const auto container = create();
  waitForLoad(container->settings().notifier());
  // Set before the rows exist and before the road is first asked for, so the queue never sees
  // these rows under a higher limit.
  ASSERT_TRUE(
      app::testing::awaitTask(container->settings().notifier().update(settings::table::maxConcurrentDownloads, 1)));
  downloads::DownloadsQueueServices& road = container->downloads().road();
  EXPECT_EQ(&road, &container->downloads().road());
  EXPECT_EQ(road.repository(), road.repository());
  EXPECT_EQ(road.concurrencyLimit(), 1);

  QSet<qint64> ids;
  for (int i = 0; i < 3; ++i) {
    downloads::CreateDownloadRequest request;
    request.downloadMethod = QStringLiteral("ytdlp");
    request.filename = QStringLiteral("clip%1.mp4").arg(i);
    request.platform = QStringLiteral("generic");
    request.savePath = folder_;
    request.url = QStringLiteral("https://example.test/%1").arg(i);
    request.initialStatus = downloads::DownloadStatus::queued;
    auto created = app::testing::awaitTask(road.repository()->createDownload(request));
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    // Kept as a set, because the test does not fix the order in which the rows are started.
    ids.insert(created.dataOrThrow().id);
  }
  const std::optional<QString> seed =
      inputs_.preferences->getString(QStringLiteral("native_youtube_rollout_seed_v1")).dataOrThrow();
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 36) << "a new installation gets its rollout seed";
  // Reporting one skipped subtitle language must post one notification, whose text gives the
  // language's own name for the tag af-ZA.
  road.skippedSubtitlesReporter()({QStringLiteral("af-ZA")});
  ASSERT_EQ(container->shell().notificationCenter().notifications().size(), 1);
  EXPECT_TRUE(container->shell().notificationCenter().notifications().front().body.contains(
      QStringLiteral("Afrikaans (Suid-Afrika)")));
  // Asked for after the rows are in the database; the queue must then pick up what is already
  // stored. One of the three starts under the limit of one.
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = road.notifier();
  ASSERT_TRUE(settings::testing::waitUntil([&] { return started.size() == 1; }));
  // No row is touched here. The raised limit alone has to make the queue look again and start the
  // two that are left.
  ASSERT_TRUE(
      app::testing::awaitTask(container->settings().notifier().update(settings::table::maxConcurrentDownloads, 3)));
  ASSERT_TRUE(settings::testing::waitUntil([&] { return started.size() == 3; })) << "a raised limit starts more";
  // Three starts that give the same set as the three created ids mean that each row was started
  // exactly once.
  EXPECT_EQ(QSet<qint64>(started.begin(), started.end()), ids);
  // The queue started the tool registry's set-up; it ends before the container does.
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}

// Every way of deleting a download takes its watch position with it; a download that stays keeps
// its own.
TEST_F(AppContainerTest, DeletingADownloadForgetsItsWatchPosition) {
  overrides_.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                database::holdWalIndexInProcess);
  const auto container = create();
  waitForLoad(container->settings().notifier());
  downloads::DownloadsQueueServices& road = container->downloads().road();
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = road.notifier();
  player::WatchProgressService& progress = container->player().watchProgress();
  // Numbers the rows so that their file names and addresses differ. It is raised in the address
  // line, after the file name has used it, so the first row gets seen0.mp4 and /seen/0.
  int made = 0;
  const auto completedWithProgress = [&]() -> qint64 {
    downloads::CreateDownloadRequest request;
    request.downloadMethod = QStringLiteral("ytdlp");
    request.filename = QStringLiteral("seen%1.mp4").arg(made);
    request.platform = QStringLiteral("generic");
    request.savePath = folder_;
    request.url = QStringLiteral("https://example.test/seen/%1").arg(made++);
    request.initialStatus = downloads::DownloadStatus::completed;
    auto created = app::testing::awaitTask(road.repository()->createDownload(request));
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    // A failed creation is already recorded above; -1 lets the lambda return a value without
    // reading a missing result.
    const qint64 id = created.isSuccess() ? created.dataOrThrow().id : -1;
    progress.savePosition(id, 20000, 60000);
    EXPECT_TRUE(progress.getProgress(id));
    return id;
  };
  // The control row. It is never deleted, so its position must still be there at the end; a
  // deletion that cleared the whole store would fail on it.
  const qint64 kept = completedWithProgress();
  struct Case {
    const char* how;
    // A std::function, because these lambdas capture the notifier, which a plain function pointer
    // cannot do.
    std::function<void(qint64 id)> remove;
  };
  const std::vector<Case> cases{
      {"single", [&](qint64 id) { EXPECT_TRUE(app::testing::awaitTask(notifier->commands().deleteDownload(id, false))); }},
      {"bulk", [&](qint64 id) {
         EXPECT_EQ(app::testing::awaitTask(notifier->bulk().bulkDeleteAcceptedIds({id}, false)), QSet<qint64>{id});
       }},
  };
  for (const Case& c : cases) {
    const qint64 id = completedWithProgress();
    c.remove(id);
    // Looks up the position by id and also in the list of ids, so a row that is gone from one view
    // but left in the other is caught.
    EXPECT_FALSE(progress.getProgress(id)) << c.how;
    EXPECT_FALSE(progress.downloadIdsWithProgress().contains(id)) << c.how;
  }
  EXPECT_TRUE(progress.getProgress(kept));
  // The registry's set-up has to end before the container does, and the database is closed after
  // it, while both are still alive.
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}

}  // namespace
}  // namespace app::core

namespace app::core {
namespace {

TEST_F(AppContainerTest, ThePlaylistEntriesBuildTheirLinksOnTheContainersOrigin) {
  overrides_.databaseExecutor = database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")),
                                                                database::holdWalIndexInProcess);
  // Differs from the default origin, so finding it in the providers and in the reader's
  // configuration shows that the override was passed all the way through.
  const executions::PlaylistLinkOrigin loopback{QStringLiteral("http://127.0.0.1:8"), QStringLiteral("http://127.0.0.1:8/i")};
  overrides_.playlistLinkOrigin = loopback;
  const auto container = create();
  executions::PlaylistExecutionProviders& playlists = container->sources().playlistExecutions();
  EXPECT_EQ(&playlists, &container->sources().playlistExecutions());
  EXPECT_EQ(playlists.linkOrigin(), loopback);
  // This step needs yt-dlp installed on the machine that runs the test; the reader's configuration
  // must then hold a path to it.
  const Result<std::shared_ptr<const executions::YouTubePlaylistRepository>> reader =
      app::testing::awaitTask(playlists.youtubePlaylistRepository());
  ASSERT_TRUE(reader.isSuccess()) << "the system's yt-dlp is registered: " << reader.toString().toStdString();
  EXPECT_EQ(reader.dataOrThrow()->config().origin, loopback);
  EXPECT_FALSE(reader.dataOrThrow()->config().ytDlpPath.isEmpty());
  EXPECT_EQ(&playlists.executionRepository(), &playlists.executionRepository());

  // Built by hand and not through create(), which would pass overrides_ with its loopback origin.
  // With that field left unset the container must fall back to a default PlaylistLinkOrigin.
  AppContainer::Overrides plain;
  plain.secureStorage = std::make_shared<InMemorySecureStorage>();
  auto defaults = AppContainer::create(inputs_, plain);
  ASSERT_TRUE(defaults.isSuccess());
  EXPECT_EQ(defaults.dataOrThrow()->sources().playlistLinkOrigin(), executions::PlaylistLinkOrigin{})
      << "the public hosts by default";
}

// A tick of the watcher reads the incident feed and the support flags, so the watcher has to be
// destroyed before both.
TEST_F(AppContainerTest, TheIncidentWatcherIsOneEntryThatEndsBeforeWhatItReads) {
  auto container = create();
  incidents::IncidentWatcher& watcher = container->backend().incidentWatcher();
  EXPECT_EQ(&container->backend().incidentWatcher(), &watcher);
  // Started as start-up starts it: its tick is armed on the event loop.
  watcher.start();
  QStringList destroyed;
  const auto record = [&destroyed](QObject* entry, const QString& name) {
    QObject::connect(entry, &QObject::destroyed, [&destroyed, name] { destroyed << name; });
  };
  record(&watcher, QStringLiteral("watcher"));
  record(&container->backend().incidentFeed(), QStringLiteral("feed"));
  record(&container->backend().supportLocal(), QStringLiteral("support"));
  // A QPointer turns null when its object is destroyed, so it can be asked after the reset, when
  // the plain reference may no longer be used.
  const QPointer<incidents::IncidentWatcher> held(&watcher);
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
  // Reset by hand while the local list is still alive, since the slots above write to it.
  container.reset();
  // Its timers go with it, before the feed and the flags a tick would read.
  EXPECT_TRUE(held.isNull());
  // Fatal, because first() on an empty list is not allowed.
  ASSERT_FALSE(destroyed.isEmpty());
  // The test asks for the watcher before the feed and the flags, yet it must go first. With
  // teardown in reverse order of creation, that holds when making the watcher has already made the
  // two it reads.
  EXPECT_EQ(destroyed.first(), QStringLiteral("watcher")) << destroyed.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(destroyed.contains(QStringLiteral("feed")) && destroyed.contains(QStringLiteral("support")));
}

TEST_F(AppContainerTest, TheFailureAdviceFollowsTheDownloadListAndShowsHowOnTheSupportScreen) {
  const auto container = create();
  incidents::FailureAdviceNotifier& advice = container->backend().failureAdvice();
  EXPECT_EQ(&container->backend().failureAdvice(), &advice);

  // A retry of a download the list no longer holds proves nothing and is forgotten on its next change.
  advice.cardRetried(424242, QStringLiteral("networkTimeout"), QStringLiteral("key"), QStringLiteral("networkTimeout"));
  // Confirms that the retry was noted; otherwise its absence after the signal would prove nothing.
  ASSERT_TRUE(advice.hasPendingRetry(424242));
  // The signal is sent by hand, with no change to the list. The advice must then compare its
  // pending retries with the list, not find 424242 there and drop it.
  Q_EMIT container->downloads().road().notifier()->changed();
  EXPECT_FALSE(advice.hasPendingRetry(424242));

  navigation::NavigationNotifier& navigation = *container->shell().navigation();
  // Opening the help does two things: it moves to the support screen and leaves the id of the
  // question to focus, which is read back from the provider that belongs to this navigation
  // object.
  advice.openAdviceHelp(QStringLiteral("macPythonCertificates"));
  EXPECT_EQ(navigation.state(), navigation::AppDestination::support);
  EXPECT_EQ(support::SupportFaqFocusProvider::of(navigation).value(), std::optional(QStringLiteral("macPythonCertificates")));
  // The same ending as in the queue tests, because asking for the download road can have started
  // the registry's set-up.
  static_cast<void>(app::testing::awaitTask(container->tools().binaryManager().initialize()));
  EXPECT_TRUE(app::testing::awaitTask(container->database().close()).isSuccess());
}

}  // namespace
}  // namespace app::core
