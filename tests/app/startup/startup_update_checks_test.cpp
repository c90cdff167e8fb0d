/*
 * Drives the periodic update check with timers fired by hand, so that no test waits for a real
 * period. StartupHandTimers hands its factory to StartupUpdateChecks, records the delay asked for
 * and lets a test run the callback when it chooses. The cases go from the checks alone, through a
 * whole start-up against a loopback backend with a clock the test moves, to a signed manifest
 * served over loopback TLS. The last case sets the outcome a check reports against the answer held
 * by AppUpdateNotifier and the running version.
 */
#include "app/startup/startup_update_checks.h"

#include "app/startup/startup_service.h"
#include "core/backend/announcements.h"
#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_startup_steps.h"
#include "core/backend/device_auth_service.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/reporting/telemetry_policy.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/network/http_client.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_settings.h"
#include "core/update/update_check_service.h"
#include "features/settings/settings_test_support.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>

#include <gtest/gtest.h>

#include <set>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using settings::testing::finish;

// Timers the test fires by hand.
struct StartupHandTimers {
  // Shared by the list and the Handle, so a test can still read the delay and the flag after the
  // code under test has dropped its handle.
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> callback;
    // Set by cancel() alone. Firing leaves it false, so a fired timer still counts as pending
    // until another one is added.
    bool cancelled = false;
  };
  class Handle final : public AppUpdateTimerHandle {
   public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    // Marks the timer and keeps its callback. It is pending() that leaves a cancelled timer out.
    void cancel() override { timer_->cancelled = true; }

   private:
    std::shared_ptr<Timer> timer_;
  };
  // The returned function holds `this`, so this object has to outlive whatever keeps the factory.
  // That is why the tests declare the timers before the checks.
  AppUpdateTimerFactory factory() {
    return [this](std::chrono::milliseconds delay, std::function<void()> callback) {
      timers.push_back(std::make_shared<Timer>(Timer{delay, std::move(callback)}));
      return std::make_unique<Handle>(timers.back());
    };
  }
  // Looks at the newest timer alone. An older one that is still live would not be found, so the
  // tests check the size of the list where a second timer could slip in.
  std::shared_ptr<Timer> pending() const {
    return timers.isEmpty() || timers.back()->cancelled ? nullptr : timers.back();
  }
  // Fires the pending timer and waits until the check it started has scheduled the next one.
  void fire() {
    const std::shared_ptr<Timer> timer = pending();
    // A failed ASSERT leaves fire() but not the test that called it, so the test goes on to its
    // own expectations.
    ASSERT_NE(timer, nullptr);
    // Counted before the callback runs, because a check that finishes at once may already have
    // scheduled the next timer by the time the callback returns.
    const qsizetype before = timers.size();
    timer->callback();
    ASSERT_TRUE(settings::testing::waitUntil([&] { return timers.size() > before; }));
  }
  // Nothing is removed from it, so its size is the number of timers ever scheduled and an index
  // gives their order.
  QList<std::shared_ptr<Timer>> timers;
};

// Follows one StartupUpdateChecks from start() through a first tick to a check asked for by hand.
// The check itself fails, which shows that the refreshes and the next period do not depend on its
// success.
TEST(StartupUpdateChecksTest, EachTickRefreshesWhatIsDueAndRunsTheCheckOnTheJitteredPeriod) {
  StartupHandTimers timers;
  int announcementRefreshes = 0;
  int heartbeatRefreshes = 0;
  // The check keeps a pointer to it, so it is declared first and destroyed last.
  AppUpdateNotifier offers;
  // Without a known version the check asks nobody and fails: what the tick returns.
  auto check = std::make_shared<UpdateCheckService>(UpdateCheckService::Dependencies{
      .offers = &offers, .installedVersion = [] { return std::optional<QString>(); }});
  StartupUpdateChecks checks({.check = check,
                              .refreshAnnouncementsIfDue = [&]() -> QCoro::Task<void> {
                                // The refresh callbacks only count their calls. Deciding whether
                                // something is due is left to the callback, so a tick calls them
                                // without asking.
                                ++announcementRefreshes;
                                co_return;
                              },
                              .refreshHeartbeatIfDue = [&]() -> QCoro::Task<void> {
                                ++heartbeatRefreshes;
                                co_return;
                              },
                              .jitter = 17s,
                              .timers = timers.factory()});
  // Asking twice gives the same object, so there is one coordinator and one period however often
  // it is asked for.
  EXPECT_EQ(&checks.ensureUpdateCheckCoordinator(), &checks.ensureUpdateCheckCoordinator());
  checks.start();
  checks.start();
  // The second start() must add nothing. Two timers here would mean two periods running side by
  // side.
  ASSERT_EQ(timers.timers.size(), 1);
  EXPECT_EQ(timers.timers[0]->delay, 0ms);
  timers.fire();
  EXPECT_EQ(announcementRefreshes, 1);
  EXPECT_EQ(heartbeatRefreshes, 1);
  // With a jitter of 17 s, the expected 917 s is a period of 900 s plus the jitter. The first
  // delay stays at 0 ms, without the jitter.
  EXPECT_EQ(timers.pending()->delay, std::chrono::milliseconds(917s));

  // The about screen's check is the same check; it restarts the period.
  EXPECT_EQ(finish(checks.checkForUpdatesNow()), AppUpdateCheckOutcome::failed);
  // The check by hand refreshes the announcements too, just as a tick does.
  EXPECT_EQ(announcementRefreshes, 2);
  // The three are the 0 ms timer, the one the tick scheduled and the one the check by hand
  // scheduled.
  EXPECT_EQ(timers.timers.size(), 3);
  // The period that was running has to be cancelled, or it would fire beside the new one.
  EXPECT_TRUE(timers.timers[1]->cancelled);
  EXPECT_EQ(timers.pending()->delay, std::chrono::milliseconds(917s));
}

TEST(StartupUpdateChecksTest, TheJitterIsAWholeNumberOfSecondsUpToAMinute) {
  std::set<qint64> drawn;
  // If the 61 values are equally likely, one end stays undrawn in 2000 tries with a chance of
  // (60/61)^2000, about 4 in 10^15, so the two checks after the loop do not fail by luck.
  for (int draw = 0; draw < 2000; ++draw) {
    const std::chrono::seconds jitter = StartupUpdateChecks::randomJitter();
    ASSERT_GE(jitter.count(), 0);
    ASSERT_LE(jitter.count(), 60);
    drawn.insert(jitter.count());
  }
  // Both ends are drawn: the range is inclusive.
  EXPECT_TRUE(drawn.contains(0));
  EXPECT_TRUE(drawn.contains(60));
}

// Composes the service, the backend steps and the checks, then moves the clock to the points where
// the announcements and the heartbeat fall due. The counts of requests at the server show what a
// tick sent.
TEST(StartupUpdateChecksTest, StartUpStartsTheChecksWhoseTickKeepsTheHeartbeatAndAnnouncementsFresh) {
  // This memory belongs to the process, so a device key from an earlier test would otherwise still
  // be there.
  desktop::SecureCredentialStore::processMemory()->clear();
  testing::TempDir dir;
  testing::LoopbackBackend server;
  server.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::parse(R"([{"id": "a1", "title": "Hello"}])"));
  auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")));
  ASSERT_TRUE(preferences);
  auto credentials =
      std::make_shared<desktop::SecureCredentialStore>(preferences, std::make_shared<InMemorySecureStorage>());
  // The steps and the service both read this variable by reference. Moving it forward is all it
  // takes to make something due.
  QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-31T12:00:00Z"), Qt::ISODate);
  backend::BackendClient::Options options;
  options.baseUrl = server.baseUrl();
  options.store = credentials;
  auto client = std::make_shared<backend::BackendClient>(std::move(options));
  auto backendService = std::make_shared<backend::BackendService>(client, std::make_shared<TelemetryPolicy>(true, true));
  auto steps = std::make_shared<backend::BackendStartupSteps>(backend::BackendStartupSteps::Dependencies{
      .backend = backendService,
      .preferences = preferences,
      .announcements = std::make_shared<backend::AnnouncementsNotifier>(),
      .clock = [&] { return now; }});
  StartupHandTimers timers;
  AppUpdateNotifier offers;
  // No refresh callbacks are given here. The requests counted below come only if start-up connects
  // the tick to the backend steps.
  auto checks = std::make_shared<StartupUpdateChecks>(StartupUpdateChecks::Dependencies{
      .check = std::make_shared<UpdateCheckService>(UpdateCheckService::Dependencies{
          .backend = backendService, .offers = &offers, .installedVersion = [] { return std::optional<QString>("1.0.0"); }}),
      .jitter = 0s,
      .timers = timers.factory()});
  StartupService service({.credentials = credentials,
                          .backendClient = client,
                          .deviceAuth = std::make_shared<backend::DeviceAuthService>(client, backend::DeviceAuthService::Options{}),
                          .backendSteps = steps,
                          .clock = [&] { return now; },
                          .updateChecks = checks});
  finish(service.initialize({}));
  // Start-up sends one heartbeat and fetches the announcements once by itself, and the times to
  // the next ones count from here.
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 1);
  EXPECT_EQ(server.requestCount(QStringLiteral("/announcements")), 1);
  ASSERT_EQ(timers.timers.size(), 1);
  EXPECT_EQ(timers.timers[0]->delay, 0ms);

  // The first check at once: nothing is due yet.
  timers.fire();
  EXPECT_EQ(server.requestCount(QStringLiteral("/updates/check")), 1);
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 1);
  EXPECT_EQ(server.requestCount(QStringLiteral("/announcements")), 1);

  // After 1800 s the announcements are due again and the heartbeat is not.
  now = now.addSecs(1800);
  timers.fire();
  // Polled, because fire() returns as soon as the next timer exists, whether or not this request
  // has arrived by then.
  ASSERT_TRUE(settings::testing::waitUntil([&] { return server.requestCount(QStringLiteral("/announcements")) == 2; }));
  EXPECT_EQ(server.requestCount(QStringLiteral("/devices/heartbeat")), 1);

  // 1800 s have passed already, so this brings the clock to 21600 s after start-up, when the
  // heartbeat is due as well.
  now = now.addSecs(21600 - 1800);
  timers.fire();
  ASSERT_TRUE(settings::testing::waitUntil([&] { return server.requestCount(QStringLiteral("/devices/heartbeat")) == 2; }));
  // One check for each of the three timers fired. Unlike the refreshes, the check does not wait
  // for anything to fall due.
  EXPECT_EQ(server.requestCount(QStringLiteral("/updates/check")), 3);
}

// Runs the checks as createStartupUpdateChecks makes them: the release host and the accepted keys
// come from the preferences, and the key that a signed manifest announces is stored beside the
// current one.
TEST(StartupUpdateChecksTest, TheAppsChecksReadTheReleaseHostAndKeysOfThePreferencesAndKeepARotatedKey) {
  const auto& certificates = testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  // The host's certificate comes from the test's own authority, which the client has to accept
  // before its first request or the TLS handshake fails.
  HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
  testing::LoopbackHttpServer host(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  QTemporaryDir keyDir;
  // The preferences start with this key alone. The second key reaches them only through the
  // signature file.
  const testing::MinisignKey current(keyDir.path(), QStringLiteral("current"));
  const testing::MinisignKey next(keyDir.path(), QStringLiteral("next"));
  const QByteArray manifest = R"({"version": "9.0.0", "downloads": {"linux-x86_64": "https://dl.test/a.tar.zst"},
      "checksums": {"linux-x86_64": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}})";
  // The folder follows the brand of the build, so the test holds for whichever brand is compiled
  // in.
  const QString path = QStringLiteral("/releases/") + BrandConfig::current().brandWord() + QStringLiteral("/stable/version.json");
  host.addBody(path, manifest, "application/json");
  // Signed with the current key. The text signed along with the manifest names the next key after
  // a tab, which is how the key gets to the list checked at the end.
  host.addBody(path + ".minisig", current.sign(manifest, QStringLiteral("timestamp:1\tnext_key:") + next.publicKey().toText()));

  testing::TempDir dir;
  auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")));
  ASSERT_TRUE(preferences);
  ASSERT_TRUE(finish(preferences->setString(QString::fromLatin1(kReleaseEndpointRootKey), host.baseUrl())));
  ASSERT_TRUE(finish(preferences->setStringList(QString::fromLatin1(kAcceptedReleaseKeysKey), {current.publicKey().toText()})));
  // The version is process-wide state, so the three values are kept here for the last line of the
  // test to put back.
  const QString version = AppConstants::appVersion();
  const QString build = AppConstants::buildNumber();
  const bool known = AppConstants::versionFromPackage();
  // 1.0.0 is older than the manifest's 9.0.0, so the manifest counts as an update.
  AppConstants::setForTesting(QStringLiteral("1.0.0"), QStringLiteral("1"), true);

  AppUpdateNotifier offers;
  AutoUpdateNotifier updates(AutoUpdateNotifier::Dependencies{.offers = &offers});
  // Without a check function the notifier cannot check. createStartupUpdateChecks supplies one,
  // and the calls below go through it.
  ASSERT_FALSE(updates.canCheck());
  const std::shared_ptr<StartupUpdateChecks> checks =
      createStartupUpdateChecks({.preferences = preferences, .offers = &offers, .updates = &updates});
  ASSERT_NE(checks, nullptr);
  // The about screen's check and the install admission go through the notifier.
  EXPECT_EQ(finish(updates.checkForUpdatesNow()), AppUpdateCheckOutcome::updateAvailable);
  EXPECT_EQ(finish(NotifierUpdateCheck(updates, offers, QStringLiteral("1.0.0")).checkForUpdatesNow()),
            AppUpdateCheckOutcome::updateAvailable);
  // Two calls made two fetches, so the second answer did not come from a kept result.
  EXPECT_EQ(host.requestCount(path), 2);
  ASSERT_TRUE(offers.state());
  EXPECT_EQ(offers.state()->version, QStringLiteral("9.0.0"));
  // The new key may be written after the check has answered, so the stored list is polled until it
  // holds two entries.
  ASSERT_TRUE(settings::testing::waitUntil([&] {
    return preferences->getStringList(QString::fromLatin1(kAcceptedReleaseKeysKey)).dataOrNull().value_or(QStringList()).size() == 2;
  }));
  // The new key goes behind the current one, which stays in the list.
  EXPECT_EQ(preferences->getStringList(QString::fromLatin1(kAcceptedReleaseKeysKey)).dataOrNull()->last(),
            next.publicKey().toText());
  AppConstants::setForTesting(version, build, known);
}

// Walks NotifierUpdateCheck through the combinations of reported outcome and published answer, for
// a running version of 2.0.0.
TEST(NotifierUpdateCheckTest, TheCheckSaysWhatItFoundEvenWhenItPublishedNothing) {
  AppUpdateNotifier offers;
  AutoUpdateNotifier updates(AutoUpdateNotifier::Dependencies{.offers = &offers});
  AppUpdateCheckOutcome answered = AppUpdateCheckOutcome::upToDate;
  // Captures `answered` by reference, so the assignments below change what the next check reports.
  updates.setCheckNow([&]() -> QCoro::Task<AppUpdateCheckOutcome> { co_return answered; });
  NotifierUpdateCheck check(updates, offers, QStringLiteral("2.0.0"));
  // A manifest no newer than the running build publishes nothing and is up to date.
  EXPECT_EQ(finish(check.checkForUpdatesNow()), AppUpdateCheckOutcome::upToDate);
  answered = AppUpdateCheckOutcome::failed;
  // A newer 3.0.0 is on offer here, yet the check that has just failed decides the result. An
  // older answer must not hide the failure.
  offers.setAnswer(UpdateCheckResponse{true, false, QStringLiteral("3.0.0")});
  EXPECT_EQ(finish(check.checkForUpdatesNow()), AppUpdateCheckOutcome::failed);
  answered = AppUpdateCheckOutcome::updateAvailable;
  EXPECT_EQ(finish(check.checkForUpdatesNow()), AppUpdateCheckOutcome::updateAvailable);
  // The offer now equals the running 2.0.0, so the result is up to date although the check
  // reported an update.
  offers.setAnswer(UpdateCheckResponse{true, false, QStringLiteral("2.0.0")});
  EXPECT_EQ(finish(check.checkForUpdatesNow()), AppUpdateCheckOutcome::upToDate);
}

}  // namespace
}  // namespace app::core
