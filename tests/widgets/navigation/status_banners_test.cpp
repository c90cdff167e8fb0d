// The window-wide status banners: which banners the inputs give, the missing-tools banner over a
// real tool registry with stand-in system tools and its repair, and the offline banner driven by a
// stand-in NetworkManager on a private system bus.

#include "widgets/navigation/status_banners.h"

#include "core/backend/network_monitor_service.h"
#include "core/config/brand_config.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tools_test_support.h"
#include "features/downloads/queue/network_connectivity.h"
#include "features/intake/quality_start.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_network_manager.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/status_banners_connectivity.h"
#include "widgets/navigation/tool_repair.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtNetwork/QNetworkInformation>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::BinaryType;

// ---- What the banners are built from

QString statusBannerActionLabel(const controls::AppGlobalBanner& banner) {
  return banner.onAction ? banner.actionLabel.value_or(QStringLiteral("(no label)")) : QString();
}

TEST(StatusBannerListTest, EachBannerShowsOnlyWhenItsInputHasLoadedAndSaysSo) {
  using Tools = std::optional<QList<BinaryType>>;
  struct Case {
    const char* name;
    StatusBannerInputs inputs;
    QStringList expected;  // "id|message|action label" in the order added
  };
  const Case cases[] = {
      {"everything still loading", {std::nullopt, std::nullopt, false}, {}},
      {"nothing missing, online", {Tools(QList<BinaryType>{}), true, false}, {}},
      {"tools in the list's order",
       {Tools(QList<BinaryType>{BinaryType::ytDlp, BinaryType::deno}), true, false},
       {QStringLiteral("missing-binaries|Missing tools: yt-dlp, Deno|Repair tools")}},
      {"repair running: no action",
       {Tools(QList<BinaryType>{BinaryType::galleryDl, BinaryType::ffmpeg}), true, true},
       {QStringLiteral("missing-binaries|Repairing gallery-dl, FFmpeg…|")}},
      {"offline alone", {Tools(QList<BinaryType>{}), false, false},
       {QStringLiteral("offline|You're offline. Check your internet connection.|")}},
      {"offline while the tools load", {std::nullopt, false, false},
       {QStringLiteral("offline|You're offline. Check your internet connection.|")}},
      {"both", {Tools(QList<BinaryType>{BinaryType::ffmpeg}), false, false},
       {QStringLiteral("missing-binaries|Missing tools: FFmpeg|Repair tools"),
        QStringLiteral("offline|You're offline. Check your internet connection.|")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList shown;
    for (const controls::AppGlobalBanner& banner : statusBannerList(c.inputs, [](const QString&) {})) {
      shown.append(banner.id + u'|' + banner.message + u'|' + statusBannerActionLabel(banner));
    }
    EXPECT_EQ(shown, c.expected);
  }
}

TEST(StatusBannerListTest, TheToolBannerIsAnErrorThatComesFirstAndRepairsTheNamesItShows) {
  QStringList repaired;
  std::vector<controls::AppGlobalBanner> banners = statusBannerList(
      {QList<BinaryType>{BinaryType::ytDlp, BinaryType::galleryDl}, false, false},
      [&](const QString& names) { repaired.append(names); });
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_EQ(banners[0].tone, controls::AppGlobalBannerTone::error);
  EXPECT_EQ(banners[0].priority, controls::AppGlobalBannerPriority::blocking);
  EXPECT_EQ(banners[1].tone, controls::AppGlobalBannerTone::warning);
  EXPECT_EQ(banners[1].priority, controls::AppGlobalBannerPriority::connectivity);
  // The stack orders by priority, whatever order it is given.
  std::reverse(banners.begin(), banners.end());
  EXPECT_EQ(controls::sortedBanners(banners).front().id, QStringLiteral("missing-binaries"));
  banners.back().onAction();
  EXPECT_EQ(repaired, QStringList{QStringLiteral("yt-dlp, gallery-dl")});
}

// The app's connectivity monitor as the banner's source: loading until its first answer, then
// each reported change; a monitor that cannot tell counts as online.
TEST(StatusBannerListTest, TheMonitorsAnswersAndChangesReachTheBanner) {
  std::optional<QList<backend::ConnectionKind>> kinds = QList<backend::ConnectionKind>{backend::ConnectionKind::none};
  auto monitor = std::make_shared<backend::NetworkMonitorService>([&kinds] { return kinds; });
  MonitorConnectivity source(monitor);
  ASSERT_TRUE(app::testing::runUntil([&] { return source.isOnline().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(source.isOnline(), false);

  QSignalSpy changes(&source, &ConnectivitySource::onlineChanged);
  kinds = QList<backend::ConnectionKind>{backend::ConnectionKind::ethernet};
  monitor->announceChange();
  EXPECT_EQ(source.isOnline(), true);
  EXPECT_EQ(changes.count(), 1);
  monitor->announceChange();
  EXPECT_EQ(changes.count(), 1);

  kinds.reset();
  MonitorConnectivity failing(monitor);
  ASSERT_TRUE(app::testing::runUntil([&] { return failing.isOnline().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(failing.isOnline(), true);
}

// ---- The widget in a window

// A connectivity value the test sets.
class StatusBannersFixedConnectivity final : public ConnectivitySource {
 public:
  explicit StatusBannersFixedConnectivity(std::optional<bool> online) : online_(online) {}
  std::optional<bool> isOnline() const override { return online_; }
  void set(std::optional<bool> online) {
    online_ = online;
    Q_EMIT onlineChanged();
  }

 private:
  std::optional<bool> online_;
};

// A content area with the banners at its bottom, as the scaffold's content column has them.
class StatusBannersHost final : public QWidget {
 public:
  explicit StatusBannersHost(StatusBannersDependencies dependencies) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* content = new QLabel(QStringLiteral("Content area"));
    content->setAlignment(Qt::AlignCenter);
    column->addWidget(content, 1);
    banners = new StatusBanners(std::move(dependencies));
    column->addWidget(banners);
    resize(960, 320);
  }
  StatusBanners* banners;
};

QString statusBannerText(StatusBanners& banners, const char* id) {
  QWidget* banner = banners.stack()->banner(QString::fromLatin1(id));
  if (!banner || !banners.isVisible()) return {};
  return banner->findChild<QLabel*>(QStringLiteral("app-global-banner-message"))->text();
}

QPushButton* statusBannerAction(StatusBanners& banners, const char* id) {
  QWidget* banner = banners.stack()->banner(QString::fromLatin1(id));
  return banner ? banner->findChild<QPushButton*>(QStringLiteral("app-global-banner-action")) : nullptr;
}

class StatusBannersWindowTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
    // yt-dlp, FFmpeg and Node.js on the search path; no gallery-dl.
    testing::writeSystemToolSet(systemFolder());
    ASSERT_TRUE(QFile::remove(systemFolder() + QStringLiteral("/gallery-dl")));
  }

  void TearDown() override {
    controls::AppSnackBar::dismiss(nullptr);
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    testing::runFor(20ms);
  }

  QString systemFolder() const { return tempDir().filePath(QStringLiteral("system")); }

  std::unique_ptr<core::BinaryManager> makeTools() {
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    options.systemTools = core::SystemToolSearch{{systemFolder()}, false};
    options.preferences = preferences_;
    options.pythonCandidates = {};
    options.versionLimit = 10s;
    // Every release host on loopback; nothing here has a release to fetch anyway (gallery-dl has
    // no release source on this system).
    options.sources.codeHostingRoot = QStringLiteral("http://127.0.0.1:9");
    options.sources.releaseApiRoot = QStringLiteral("http://127.0.0.1:9");
    options.sources.mirrorBases = {};
    options.sources.galleryDl.reset();
    options.downloadRetryDelays = {10ms};
    options.proxyWait = 100ms;
    auto tools = std::make_unique<core::BinaryManager>(std::move(options));
    EXPECT_TRUE(testing::awaitTask(tools->initialize()).isSuccess());
    return tools;
  }

  static void show(StatusBannersHost& host) {
    host.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  }

  static void waitForRepair(StatusBanners& banners) {
    ASSERT_TRUE(testing::runUntil([&] { return !banners.toolRepair()->isRunning(); }, 60s));
    testing::runFor(30ms);
  }

  static QString shotPath(const QString& name) {
    QDir dir(testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("navigation"));
    return dir.filePath(QStringLiteral("navigation/status-banners-") + name + QStringLiteral(".png"));
  }

  // Light and dark pictures of the host as it is now.
  static void shootBothThemes(StatusBannersHost& host, const QString& name) {
    // Banners replaced without a running event loop are still waiting to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      theme::AppTheme::apply(theme::AppTheme::themeFor(brightness, false, core::Brand::tarnu));
      testing::runFor(80ms);
      const QString label = name + (brightness == theme::Brightness::dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
      EXPECT_TRUE(host.grab().save(shotPath(label))) << label.toStdString();
    }
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    testing::runFor(40ms);
  }

  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

TEST_F(StatusBannersWindowTest, AMissingGalleryDlShowsFirstAndTheRepairClearsItOnceAStandInAppears) {
  auto tools = makeTools();
  StatusBannersHost host({tools.get(), std::make_shared<StatusBannersFixedConnectivity>(true), {}});
  show(host);
  StatusBanners& banners = *host.banners;
  ASSERT_TRUE(testing::runUntil([&] { return !statusBannerText(banners, kMissingBinariesBannerId).isEmpty(); }, 30s));
  EXPECT_EQ(statusBannerText(banners, kMissingBinariesBannerId), QStringLiteral("Missing tools: gallery-dl"));
  EXPECT_EQ(banners.stack()->banner(QString::fromLatin1(kOfflineBannerId)), nullptr);
  QPushButton* action = statusBannerAction(banners, kMissingBinariesBannerId);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Repair tools"));
  // The banner sits at the bottom of the content column, full width.
  EXPECT_EQ(banners.geometry().bottom(), host.height() - 1);
  EXPECT_EQ(banners.width(), host.width());
  shootBothThemes(host, QStringLiteral("missing-tools"));

  // The system's package turns up; the repair finds it again. It answers slowly, so that the
  // pictures of the running repair catch it.
  testing::FakeTool slowGalleryDl;
  slowGalleryDl.out(testing::versionLineOf(BinaryType::galleryDl), 1500ms);
  testing::writeToolFile(systemFolder(), QStringLiteral("gallery-dl"), slowGalleryDl);
  action = statusBannerAction(banners, kMissingBinariesBannerId);
  ASSERT_NE(action, nullptr);
  QTest::mouseClick(action, Qt::LeftButton);
  // While it runs the banner says so and offers nothing to press.
  EXPECT_TRUE(banners.toolRepair()->isRunning());
  EXPECT_EQ(statusBannerText(banners, kMissingBinariesBannerId), QStringLiteral("Repairing gallery-dl…"));
  EXPECT_EQ(statusBannerAction(banners, kMissingBinariesBannerId), nullptr);
  shootBothThemes(host, QStringLiteral("repairing"));
  waitForRepair(banners);

  EXPECT_EQ(banners.inputs().missingTools, QList<BinaryType>{});
  EXPECT_FALSE(banners.isVisible());
  EXPECT_EQ(tools->cachedLocation(BinaryType::galleryDl), core::BinaryLocationKind::system);
  controls::SnackToast* toast = controls::AppSnackBar::current(&host);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), QStringLiteral("gallery-dl repaired"));
  testing::runFor(300ms);
  EXPECT_TRUE(host.grab().save(shotPath(QStringLiteral("repaired-toast-light"))));
}

TEST_F(StatusBannersWindowTest, ARepairThatLeavesAToolMissingEndsInTheFailureToastAndKeepsTheAction) {
  auto tools = makeTools();
  QList<std::pair<StatusToastTone, QString>> toasts;
  StatusBannersHost host({tools.get(), nullptr,
                          [&](StatusToastTone tone, const QString& message) { toasts.append({tone, message}); }});
  show(host);
  StatusBanners& banners = *host.banners;
  ASSERT_TRUE(testing::runUntil([&] { return statusBannerAction(banners, kMissingBinariesBannerId) != nullptr; }, 30s));

  // A second press while the first run goes on starts nothing.
  testing::awaitTask([&]() -> QCoro::Task<void> {
    QCoro::Task<void> first = banners.repairMissingBinaries(QStringLiteral("gallery-dl"));
    QCoro::Task<void> second = banners.repairMissingBinaries(QStringLiteral("gallery-dl"));
    co_await std::move(second);
    EXPECT_TRUE(banners.toolRepair()->isRunning());
    co_await std::move(first);
  }());
  waitForRepair(banners);

  // gallery-dl has no release source here: the optional tool is skipped, which fails the run.
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts[0].first, StatusToastTone::error);
  EXPECT_EQ(toasts[0].second, QStringLiteral("Couldn't repair gallery-dl"));
  // Its skip mark is gone, so it counts as missing and the banner offers the repair again.
  testing::settlePreferences(*preferences_);
  EXPECT_EQ(preferences_->getString(QString::fromLatin1(core::kOptionalSkipMarkPrefix) + QStringLiteral("gallery-dl"))
                .dataOrNull(),
            std::nullopt);
  EXPECT_EQ(statusBannerText(banners, kMissingBinariesBannerId), QStringLiteral("Missing tools: gallery-dl"));
  ASSERT_NE(statusBannerAction(banners, kMissingBinariesBannerId), nullptr);

  // A missing required tool: the run ends in an error and names the banner's tools.
  ASSERT_TRUE(QFile::remove(systemFolder() + QStringLiteral("/ffmpeg")));
  core::refreshBinaryAvailability(*tools);
  ASSERT_TRUE(testing::runUntil(
      [&] { return statusBannerText(banners, kMissingBinariesBannerId) == QStringLiteral("Missing tools: FFmpeg, gallery-dl"); },
      30s));
  // This time from the keyboard: the action takes focus and Space presses it.
  QPushButton* action = statusBannerAction(banners, kMissingBinariesBannerId);
  ASSERT_NE(action, nullptr);
  host.activateWindow();
  action->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(testing::runUntil([&] { return action->hasFocus(); }, 5s));
  QTest::keyClick(action, Qt::Key_Space);
  waitForRepair(banners);
  ASSERT_EQ(toasts.size(), 2);
  EXPECT_EQ(toasts[1], std::make_pair(StatusToastTone::error, QStringLiteral("Couldn't repair FFmpeg, gallery-dl")));
  // The banner was rebuilt around a new action, which has the keyboard focus again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  action = statusBannerAction(banners, kMissingBinariesBannerId);
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->hasFocus());
}

TEST_F(StatusBannersWindowTest, TheOfflineBannerFollowsTheConnectivityValueBesideTheToolBanner) {
  auto tools = makeTools();
  auto connectivity = std::make_shared<StatusBannersFixedConnectivity>(std::nullopt);
  StatusBannersHost host({tools.get(), connectivity, {}});
  show(host);
  StatusBanners& banners = *host.banners;
  ASSERT_TRUE(testing::runUntil([&] { return banners.inputs().missingTools.has_value(); }, 30s));
  // Still loading: no offline banner.
  EXPECT_EQ(banners.stack()->banner(QString::fromLatin1(kOfflineBannerId)), nullptr);

  connectivity->set(false);
  EXPECT_EQ(statusBannerText(banners, kOfflineBannerId), QStringLiteral("You're offline. Check your internet connection."));
  QWidget* toolBanner = banners.stack()->banner(QString::fromLatin1(kMissingBinariesBannerId));
  QWidget* offlineBanner = banners.stack()->banner(QString::fromLatin1(kOfflineBannerId));
  ASSERT_TRUE(toolBanner && offlineBanner);
  testing::runFor(50ms);
  EXPECT_LT(toolBanner->y(), offlineBanner->y());
  shootBothThemes(host, QStringLiteral("both"));
  // Right to left: icons at the right edge, the action at the left.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("ar")));
  testing::runFor(80ms);
  EXPECT_EQ(statusBannerText(banners, kMissingBinariesBannerId), QStringLiteral("الأدوات الناقصة: gallery-dl"));
  QPushButton* action = statusBannerAction(banners, kMissingBinariesBannerId);
  ASSERT_NE(action, nullptr);
  EXPECT_LT(action->mapTo(&host, QPoint(0, 0)).x(), host.width() / 2);
  shootBothThemes(host, QStringLiteral("both-rtl"));
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  testing::runFor(80ms);

  // Offline alone, once the tools are all there.
  testing::writeToolFile(systemFolder(), QStringLiteral("gallery-dl"),
                         testing::versionTool(testing::versionLineOf(BinaryType::galleryDl)));
  core::refreshBinaryAvailability(*tools);
  ASSERT_TRUE(testing::runUntil([&] { return banners.inputs().missingTools == QList<BinaryType>{}; }, 30s));
  EXPECT_TRUE(banners.isVisible());
  EXPECT_EQ(banners.stack()->banner(QString::fromLatin1(kMissingBinariesBannerId)), nullptr);
  shootBothThemes(host, QStringLiteral("offline"));

  connectivity->set(true);
  EXPECT_FALSE(banners.isVisible());
  EXPECT_EQ(banners.stack()->banner(QString::fromLatin1(kOfflineBannerId)), nullptr);
}

// ---- A stand-in NetworkManager on a private system bus

// libdbus reads the system bus address once per process, when the first bus of any kind connects,
// so the banner side runs in a child process of this test that has the private bus's address from
// its start. The parent owns the bus daemon; the child publishes the stand-in manager and checks
// the banners.
constexpr char kStatusBannersSystemBusChildMarker[] = "STATUS_BANNERS_SYSTEM_BUS_CHILD";

class StatusBannersNetworkManagerTest : public testing::TempDirTest {
 protected:
  static bool inChild() { return qEnvironmentVariableIsSet(kStatusBannersSystemBusChildMarker); }

  // Runs this test again in a child process whose system bus is `address`; answers its output.
  static QString runChild(const QString& address, int* exitCode) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kStatusBannersSystemBusChildMarker), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                             QString::fromUtf8(test->name()))});
    const bool finished = child.waitForStarted(10000) && child.waitForFinished(180000);
    if (!finished) child.kill();
    child.waitForFinished(5000);
    *exitCode = finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return QString::fromUtf8(child.readAll());
  }

  // The parent's half: a private system bus, then this same test in a child process that uses it.
  void runThisTestInAChild() {
    const QString address = manager_.startSystemBus(tempDir());
    ASSERT_FALSE(address.isEmpty()) << manager_.busErrors().toStdString();
    int exitCode = -1;
    const QString output = runChild(address, &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  }

  void announce(uint state, uint connectivity) { EXPECT_TRUE(manager_.announce(state, connectivity)); }

  // The parent runs the bus daemon; the child publishes the manager on it.
  testing::FakeNetworkManager manager_;
};

TEST_F(StatusBannersNetworkManagerTest, TheManagersStateTurnsTheOfflineBannerOnAndOff) {
  if (!inChild()) {
    runThisTestInAChild();
    return;
  }

  // The child: the backend is loaded once per process and keeps the system bus it found first.
  ASSERT_EQ(QNetworkInformation::instance(), nullptr) << "a network backend was loaded before this test";
  ASSERT_TRUE(manager_.publish(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")));

  auto connectivity = std::make_shared<MonitorConnectivity>(std::make_shared<backend::NetworkMonitorService>());
  ASSERT_NE(QNetworkInformation::instance(), nullptr);
  EXPECT_EQ(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));
  ASSERT_TRUE(testing::runUntil([&] { return connectivity->isOnline().has_value(); }, 10s));
  EXPECT_EQ(connectivity->isOnline(), true);

  StatusBannersHost host({nullptr, connectivity, {}});
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  StatusBanners& banners = *host.banners;
  EXPECT_FALSE(banners.isVisible());

  announce(testing::FakeNetworkManager::kStateDisconnected, testing::FakeNetworkManager::kConnectivityNone);
  ASSERT_TRUE(testing::runUntil([&] { return banners.isVisible(); }, 10s));
  EXPECT_EQ(statusBannerText(banners, kOfflineBannerId), QStringLiteral("You're offline. Check your internet connection."));

  // A connection being brought up is not one yet: the banner stays until it is up.
  announce(testing::FakeNetworkManager::kStateConnecting, testing::FakeNetworkManager::kConnectivityNone);
  ASSERT_TRUE(testing::runUntil(
      [] { return QNetworkInformation::instance()->reachability() == QNetworkInformation::Reachability::Unknown; }, 10s));
  QCoreApplication::processEvents();
  EXPECT_TRUE(banners.isVisible());
  EXPECT_EQ(connectivity->isOnline(), false);

  announce(testing::FakeNetworkManager::kStateConnectedGlobal, testing::FakeNetworkManager::kConnectivityFull);
  ASSERT_TRUE(testing::runUntil([&] { return !banners.isVisible(); }, 10s));
  EXPECT_EQ(connectivity->isOnline(), true);
}

// The banners, the queue's rules and the quality start share one decision per process: a manager
// that comes onto the bus after the first ask is not looked for again.
TEST_F(StatusBannersNetworkManagerTest, TheConnectivityBackendIsDecidedOnceAProcessForAllThatAsk) {
  if (!inChild()) {
    runThisTestInAChild();
    return;
  }

  ASSERT_EQ(QNetworkInformation::instance(), nullptr) << "a network backend was loaded before this test";
  EXPECT_EQ(intake::QualityStart::currentNetworkMedium(), intake::NetworkMedium::noBackend);

  ASSERT_TRUE(manager_.publish(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")));
  auto connectivity = std::make_shared<MonitorConnectivity>(std::make_shared<backend::NetworkMonitorService>());
  ASSERT_TRUE(testing::runUntil([&] { return connectivity->isOnline().has_value(); }, 10s));
  EXPECT_EQ(connectivity->isOnline(), true);
  downloads::NetworkConnectivity queueConnectivity;
  EXPECT_FALSE(queueConnectivity.hasBackend());
  EXPECT_TRUE(queueConnectivity.isWifiOrEthernet());
  EXPECT_EQ(intake::QualityStart::currentNetworkMedium(), intake::NetworkMedium::noBackend);
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
}

TEST_F(StatusBannersNetworkManagerTest, WithoutANetworkManagerOnTheSystemBusTheComputerCountsAsOnline) {
  if (!inChild()) {
    runThisTestInAChild();
    return;
  }

  ASSERT_EQ(QNetworkInformation::instance(), nullptr) << "a network backend was loaded before this test";
  auto connectivity = std::make_shared<MonitorConnectivity>(std::make_shared<backend::NetworkMonitorService>());
  ASSERT_TRUE(testing::runUntil([&] { return connectivity->isOnline().has_value(); }, 10s));
  EXPECT_EQ(connectivity->isOnline(), true);
  StatusBannersHost host({nullptr, connectivity, {}});
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_FALSE(host.banners->isVisible());
  EXPECT_EQ(host.banners->stack()->banner(QString::fromLatin1(kOfflineBannerId)), nullptr);
}

}  // namespace
}  // namespace app::navigation
