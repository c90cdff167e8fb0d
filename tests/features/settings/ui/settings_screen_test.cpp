#include "features/settings/ui/settings_screen.h"

#include "core/config/brand_config.h"
#include "core/desktop/notification_service.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/controls/settings_bandwidth_limit_tile.h"
#include "features/settings/ui/controls/settings_compact_stepper.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/ui/controls/settings_saved_indicator.h"
#include "features/settings/ui/sections/settings_files_section.h"
#include "features/settings/ui/sections/settings_general_section.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/ui/settings_notifier_fixture.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "features/settings/ui/settings_search_results.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/settings/ui/telemetry_switches_notifier.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <unistd.h>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using l10n::AppLocalizations;
using testing::finish;
using testing::waitUntil;

class ScriptedTelemetryPolicy final : public reporting::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return crash; }
  bool usageEnabled() const override { return usage; }
  void setSwitches(std::optional<bool> c, std::optional<bool> u) override {
    if (c) crash = *c;
    if (u) usage = *u;
  }
  bool crash = true;
  bool usage = true;
};

class ScriptedTelemetryStore final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return answer(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return answer(); }
  core::Result<void> answer() const {
    if (refuse) return core::Result<void>::failure(core::PlainException(QStringLiteral("disk full")));
    return core::Result<void>::success();
  }
  bool refuse = false;
};

class ScriptedLaunchAtLogin final : public LaunchAtLoginControl {
 public:
  LaunchAtLoginState state() const override { return current; }
  void refresh() override { ++refreshes; }
  QCoro::Task<bool> setEnabled(bool enabled) override {
    if (!succeed) co_return false;
    current.status = enabled ? LaunchAtLoginState::Status::enabled : LaunchAtLoginState::Status::disabled;
    Q_EMIT changed();
    co_return true;
  }
  void show(LaunchAtLoginState next) {
    current = next;
    Q_EMIT changed();
  }
  LaunchAtLoginState current{LaunchAtLoginState::Status::disabled, false};
  int refreshes = 0;
  bool succeed = true;
};

// One real preference file, notifier and host window for the whole suite; each test opens a fresh
// screen (as each visit does) in that window.
class SettingsScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    dir_ = new QTemporaryDir;
    disk_ = std::make_shared<testing::ScriptedDisk>();
    store_ = testing::openStore(QDir(dir_->path()).filePath(QStringLiteral("preferences.json")), disk_);
    notifier_ = openNotifier();
    ASSERT_TRUE(waitUntil([] { return notifier_->isLoaded(); }));
    policy_ = std::make_shared<ScriptedTelemetryPolicy>();
    telemetryStore_ = std::make_shared<ScriptedTelemetryStore>();
    telemetry_ = new TelemetrySwitchesNotifier(policy_, telemetryStore_);
    fallback_ = new QualityFallbackSwitch(store_);
    launch_ = new ScriptedLaunchAtLogin;
    request_ = new SettingsInitialSectionProvider;
    window_ = new QWidget;
    window_->resize(1100, 520);
    new QVBoxLayout(window_);
    window_->layout()->setContentsMargins(0, 0, 0, 0);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  // A notifier over the suite's preference file.
  static SettingsNotifier* openNotifier() {
    const QString downloads = QDir(dir_->path()).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    return testing::openSettingsNotifier(store_, std::make_shared<core::InMemorySecureStorage>(), downloads).release();
  }

  static void TearDownTestSuite() {
    delete window_;
    delete request_;
    delete launch_;
    delete fallback_;
    delete telemetry_;
    delete notifier_;
    testing::drainEvents();
    store_.reset();
    delete dir_;
  }

  void SetUp() override {
    disk_->refuseAll(false);
    telemetryStore_->refuse = false;
    permission_ = desktop::NotificationPermissionStatus::granted;
    picked_ = core::Result<QString>::success(QString());
  }

  void TearDown() override {
    delete screen_;
    controls::AppSnackBar::dismiss(window_);
    testing::drainEvents();
    if (l10n::AppLocalizations::settingsTitle() != QStringLiteral("Settings")) l10n::activateLanguage(QStringLiteral("en"));
  }

  SettingsScreenDependencies dependencies() {
    SettingsScreenDependencies deps;
    SettingsPageServices& s = deps.services;
    s.settings = notifier_;
    s.telemetry = telemetry_;
    s.brand = core::Brand::tarnu;
    s.general.checkNotificationPermission = [this]() -> QCoro::Task<desktop::NotificationPermissionStatus> {
      co_return permission_;
    };
    s.general.openNotificationSettings = [this]() -> QCoro::Task<void> {
      ++openedNotificationSettings_;
      co_return;
    };
    s.general.launchAtLogin = launch_;
    s.media.qualityFallback = fallback_;
    s.files.pickFolder = [this](QWidget*, QString, QString) -> QCoro::Task<core::Result<QString>> {
      co_return picked_;
    };
    s.files.canWriteToDirectory = [](QString folder) { return core::FileUtils::canWriteToDirectory(folder); };
    s.files.brandFolder = QStringLiteral("Tarnu App Downloader");
    s.files.openVaultContents = openVault_;
    deps.initialSection = request_;
    return deps;
  }

  SettingsScreen* open() {
    delete screen_;
    screen_ = new SettingsScreen(dependencies(), window_);
    window_->layout()->addWidget(screen_);
    screen_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_);
    screen_->setFocus();
    testing::drainEvents();
    return screen_;
  }

  template <typename T = QWidget>
  T* row(const char* key) const {
    return screen_->currentPage()->findChild<T*>(QString::fromLatin1(key));
  }

  static void press(QWidget* target, Qt::Key key, bool autoRepeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(target, &down);
  }
  static void release(QWidget* target, Qt::Key key) {
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
  }

  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(screen_);
    return shown ? shown->message() : QString();
  }

  static inline QTemporaryDir* dir_ = nullptr;
  static inline std::shared_ptr<testing::ScriptedDisk> disk_;
  static inline std::shared_ptr<preferences::PreferenceStore> store_;
  static inline SettingsNotifier* notifier_ = nullptr;
  static inline std::shared_ptr<ScriptedTelemetryPolicy> policy_;
  static inline std::shared_ptr<ScriptedTelemetryStore> telemetryStore_;
  static inline TelemetrySwitchesNotifier* telemetry_ = nullptr;
  static inline QualityFallbackSwitch* fallback_ = nullptr;
  static inline ScriptedLaunchAtLogin* launch_ = nullptr;
  static inline SettingsInitialSectionProvider* request_ = nullptr;
  static inline QWidget* window_ = nullptr;
  QPointer<SettingsScreen> screen_;
  desktop::NotificationPermissionStatus permission_ = desktop::NotificationPermissionStatus::granted;
  core::Result<QString> picked_ = core::Result<QString>::success(QString());
  int openedNotificationSettings_ = 0;
  std::function<void(QWidget*)> openVault_;
};

TEST_F(SettingsScreenTest, ASectionRequestIsShownAtOnceAndTakenAndTheNextVisitStartsOnGeneral) {
  request_->set(SettingsSection::downloads);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::downloads; }));
  EXPECT_FALSE(request_->value());
  open();
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::general);
  // Unknown names open general.
  EXPECT_EQ(sectionFromName(QStringLiteral("nowhere")), SettingsSection::general);
  EXPECT_EQ(sectionFromName(QStringLiteral("advanced")), SettingsSection::advanced);
}

TEST_F(SettingsScreenTest, ArrowsMoveThroughTheSectionsWithoutWrappingAndEachNewPageStartsAtItsTop) {
  open();
  QWidget* general = screen_->sidebarItem(SettingsSection::general);
  general->setFocus();
  press(general, Qt::Key_Up);
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::general);
  screen_->pageScroll()->verticalScrollBar()->setValue(200);
  press(general, Qt::Key_Down);
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::downloads);
  EXPECT_EQ(screen_->pageScroll()->verticalScrollBar()->value(), 0);
  // Auto-repeat is left to others.
  press(screen_->sidebarItem(SettingsSection::downloads), Qt::Key_Down, true);
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::downloads);
  for (int i = 0; i < 8; ++i) press(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::advanced);
  // Clicking the selected row keeps the page where it is.
  screen_->selectSection(SettingsSection::downloads);
  screen_->pageScroll()->verticalScrollBar()->setValue(120);
  const int kept = screen_->pageScroll()->verticalScrollBar()->value();
  QTest::mouseClick(screen_->sidebarItem(SettingsSection::downloads), Qt::LeftButton);
  EXPECT_EQ(screen_->pageScroll()->verticalScrollBar()->value(), kept);
}

TEST_F(SettingsScreenTest, KeyboardSearchRevealsTheRowAtATenthOfTheViewWithFocusOnItsControl) {
  open();
  QTest::keyClick(screen_, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(screen_->searchField()->hasFocus());
  QTest::keyClicks(screen_->searchField(), QStringLiteral("bandwidth"));
  ASSERT_EQ(screen_->resultsModel()->rowCount(), 1);
  QTest::keyClick(screen_->searchField(), Qt::Key_Down);
  ASSERT_TRUE(screen_->resultsView()->hasFocus());
  QTest::keyClick(screen_->resultsView(), Qt::Key_Return);
  EXPECT_EQ(screen_->selectedSection(), SettingsSection::downloads);
  EXPECT_TRUE(screen_->searchField()->text().isEmpty());
  ASSERT_TRUE(waitUntil([this] { return screen_->revealTarget() != nullptr; }));
  auto* slider = screen_->currentPage()->findChild<QSlider*>(QStringLiteral("bandwidth_limit_slider"));
  ASSERT_TRUE(slider);
  EXPECT_TRUE(slider->hasFocus());
  QScrollArea* scroll = screen_->pageScroll();
  const int top = screen_->revealTarget()->mapTo(scroll->viewport(), QPoint(0, 0)).y();
  if (scroll->verticalScrollBar()->value() < scroll->verticalScrollBar()->maximum()) {
    EXPECT_NEAR(top, scroll->viewport()->height() / 10, 2);
  }
  // A user scroll ends the following.
  QTest::keyClick(scroll->verticalScrollBar(), Qt::Key_PageUp);
  EXPECT_EQ(screen_->revealTarget(), nullptr);
  // Escape clears a query; spaces show the no-results view.
  QTest::keyClicks(screen_->searchField(), QStringLiteral("   "));
  EXPECT_TRUE(screen_->showsNoResults());
  QTest::keyClick(screen_->searchField(), Qt::Key_Escape);
  EXPECT_TRUE(screen_->searchField()->text().isEmpty());
  EXPECT_FALSE(screen_->showsNoResults());
}

TEST_F(SettingsScreenTest, ConcurrencyIsShownClampedAndStepsWithinItsBounds) {
  for (const auto& [stored, shown] : std::vector<std::pair<qint64, int>>{{12, 10}, {0, 1}, {5, 5}}) {
    ASSERT_TRUE(finish(store_->setInt(QString::fromLatin1(keys::maxConcurrentDownloads), stored)));
    finish(notifier_->reloadFromDisk());
    request_->set(SettingsSection::downloads);
    open();
    ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::downloads; }));
    auto* stepper = screen_->currentPage()->findChild<SettingsCompactStepper*>(QStringLiteral("concurrent_downloads_stepper"));
    ASSERT_TRUE(stepper);
    EXPECT_EQ(stepper->value(), shown) << stored;
    EXPECT_EQ(stepper->plusButton()->isEnabled(), shown < 10);
    EXPECT_EQ(stepper->minusButton()->isEnabled(), shown > 1);
    // Nothing was written back unasked.
    EXPECT_EQ(store_->getInt(QString::fromLatin1(keys::maxConcurrentDownloads)).dataOrThrow(), stored);
  }
  auto* stepper = screen_->currentPage()->findChild<SettingsCompactStepper*>(QStringLiteral("concurrent_downloads_stepper"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stepper);
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->role(), QAccessible::SpinBox);
  ASSERT_TRUE(accessible->valueInterface());
  EXPECT_EQ(accessible->valueInterface()->currentValue().toInt(), 5);
  EXPECT_EQ(accessible->valueInterface()->maximumValue().toInt(), 10);
  stepper->setFocus();
  press(stepper, Qt::Key_Up);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().maxConcurrentDownloads == 6; }));
  EXPECT_EQ(stepper->value(), 6);
  EXPECT_TRUE(waitUntil([this] { return screen_->savedIndicator()->shown(); }));
}

TEST_F(SettingsScreenTest, AcceptedChangesShowSavedAndARefusedOnePutsTheValueBackWithTheRefusedLook) {
  request_->set(SettingsSection::downloads);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::downloads; }));
  auto* autoStart = row<SettingsRow>(rows::autoStart);
  ASSERT_TRUE(autoStart);
  const bool before = notifier_->state().autoStartDownloads;
  autoStart->setFocus();
  press(autoStart, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return store_->getBool(QString::fromLatin1(keys::autoStartDownloads)).dataOrThrow() == !before; }));
  ASSERT_TRUE(waitUntil([this] { return screen_->savedIndicator()->shown() && !screen_->savedIndicator()->failed(); }));
  EXPECT_EQ(screen_->savedIndicator()->hideInterval(), SettingsSavedIndicator::kSavedMs);
  EXPECT_TRUE(screen_->savedIndicator()->testAttribute(Qt::WA_TransparentForMouseEvents));

  disk_->refuseAll(true);
  press(autoStart, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([this] { return screen_->savedIndicator()->failed(); }));
  EXPECT_EQ(screen_->savedIndicator()->hideInterval(), SettingsSavedIndicator::kFailedMs);
  EXPECT_EQ(screen_->savedIndicator()->text(), AppLocalizations::homePreferenceSaveFailed());
  ASSERT_TRUE(waitUntil([&] { return notifier_->state().autoStartDownloads == !before; }));
  EXPECT_EQ(autoStart->findChild<controls::BrandSwitch*>()->value(), !before);

  // Quality fallback bypasses the notifier but reaches the indicator, and a refusal shows what is stored.
  const int failures = screen_->saveFeedback()->saveFailedCount();
  auto* fallback = row<SettingsRow>(rows::qualityFallback);
  ASSERT_TRUE(fallback);
  QTest::mouseClick(fallback, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([&] { return screen_->saveFeedback()->saveFailedCount() == failures + 1; }));
  EXPECT_EQ(fallback->findChild<controls::BrandSwitch*>()->value(), fallback_->value());
  disk_->refuseAll(false);
  const bool fallbackBefore = fallback_->value();
  QTest::mouseClick(fallback, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([&] { return fallback_->value() != fallbackBefore; }));
  EXPECT_EQ(store_->getBool(QStringLiteral("quality_fallback_enabled")).dataOrThrow(), !fallbackBefore);
  EXPECT_TRUE(waitUntil([&] { return fallback->findChild<controls::BrandSwitch*>()->value() == !fallbackBefore; }));
}

TEST_F(SettingsScreenTest, TheSavedToastRestsAtItsCornerAndCastsItsShadowWhileFading) {
  open();
  SettingsSavedIndicator* indicator = screen_->savedIndicator();
  screen_->saveFeedback()->report(true);
  ASSERT_TRUE(waitUntil([indicator] { return indicator->shown(); }));
  QTest::qWait(260);
  const QRect box = indicator->boxRect().translated(indicator->pos());
  EXPECT_EQ(box.top(), 16);
  EXPECT_EQ(indicator->parentWidget()->width() - (box.right() + 1), 24);
  EXPECT_TRUE(indicator->graphicsEffect());

  QImage drawn(indicator->size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  indicator->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRect own = indicator->boxRect();
  // Under the box the shadow darkens; far outside it nothing is drawn.
  EXPECT_GT(qAlpha(drawn.pixel(own.center().x(), own.bottom() + 3)), 0);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(drawn.pixel(own.center())), 255);
}

TEST_F(SettingsScreenTest, DorvicksSidebarSpreadsAPressSplashInTheHoverColourAndTheOthersDoNot) {
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::dorvick), false);
  for (const core::Brand brand : {core::Brand::dorvick, core::Brand::tarnu}) {
    SettingsScreenDependencies deps = dependencies();
    deps.services.brand = brand;
    delete screen_;
    screen_ = new SettingsScreen(std::move(deps), window_);
    window_->layout()->addWidget(screen_);
    screen_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_);
    testing::drainEvents();
    const SettingsLook look = SettingsLook::current(brand);
    // The selected row: its own fill shows no hover, so the splash is what changes it.
    SettingsSidebarItem* item = screen_->sidebarItem(SettingsSection::general);
    const QPoint spot(item->width() - 20, 6);
    EXPECT_EQ(QColor(item->grab().toImage().pixel(spot)), look.accentContainer);
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(item->width() - 40, item->height() / 2));
    QTest::qWait(90);
    // Half grown, for the eye.
    EXPECT_TRUE(
        item->grab().save(app::testing::screenshotDirectory() + QStringLiteral("/settings_sidebar_press_") +
                          (brand == core::Brand::dorvick ? QStringLiteral("dorvick") : QStringLiteral("tarnu")) +
                          QStringLiteral(".png")));
    QTest::qWait(210);
    const QColor held(item->grab().toImage().pixel(spot));
    if (brand == core::Brand::dorvick) {
      EXPECT_TRUE(item->showsSplash());
      EXPECT_EQ(held, look.hover);
    } else {
      EXPECT_FALSE(item->showsSplash());
      EXPECT_EQ(held, look.accentContainer);
    }
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(item->width() - 40, item->height() / 2));
    EXPECT_TRUE(waitUntil([item] { return !item->showsSplash(); }));
    testing::drainEvents();
    EXPECT_EQ(QColor(item->grab().toImage().pixel(spot)), look.accentContainer);
    if (brand == core::Brand::tarnu) {
      // A click focuses Tarnu's row without its keyboard highlight; Tab brings the highlight to the next one.
      ASSERT_TRUE(item->hasFocus());
      EXPECT_FALSE(item->showsFocusRing());
      QTest::keyClick(item, Qt::Key_Tab);
      SettingsSidebarItem* next = screen_->sidebarItem(SettingsSection::downloads);
      ASSERT_TRUE(waitUntil([next] { return next->hasFocus(); }));
      EXPECT_TRUE(next->showsFocusRing());
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

TEST_F(SettingsScreenTest, BandwidthKeysSendOneChangeAtReleaseAndOddStoredLimitsShowTheirClamp) {
  for (const auto& [stored, position] : std::vector<std::pair<qint64, int>>{{150, 1}, {-5, 0}, {1'000'000'000'000, 100}}) {
    ASSERT_TRUE(finish(store_->setInt(QString::fromLatin1(keys::globalBandwidthLimit), stored)));
    finish(notifier_->reloadFromDisk());
    request_->set(SettingsSection::downloads);
    open();
    ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::downloads; }));
    auto* tile = screen_->currentPage()->findChild<SettingsBandwidthLimitTile*>();
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->slider()->value(), SettingsBandwidthLimitTile::kbpsToSlider(notifier_->state().globalBandwidthLimit));
    if (notifier_->state().globalBandwidthLimit == stored) EXPECT_EQ(tile->slider()->value(), position) << stored;
  }
  ASSERT_TRUE(finish(notifier_->update(table::globalBandwidthLimit, qint64{0})));
  auto* tile = screen_->currentPage()->findChild<SettingsBandwidthLimitTile*>();
  ASSERT_EQ(tile->slider()->value(), 0);
  EXPECT_EQ(tile->shownValue(), AppLocalizations::bandwidthUnlimited());
  const int saves = notifier_->savedCount();
  tile->slider()->setFocus();
  QTest::keyPress(tile->slider(), Qt::Key_Right);
  for (int i = 0; i < 19; ++i) press(tile->slider(), Qt::Key_Right, true);
  testing::drainEvents();
  EXPECT_EQ(notifier_->savedCount(), saves);
  EXPECT_EQ(tile->shownValue(), AppLocalizations::bandwidthLimitKbps(2000));
  release(tile->slider(), Qt::Key_Right);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().globalBandwidthLimit == 2000; }));
  // The count follows the store's answer, which a busy machine gives a little later.
  ASSERT_TRUE(waitUntil([saves] { return notifier_->savedCount() > saves; }));
  testing::drainEvents();
  EXPECT_EQ(notifier_->savedCount(), saves + 1);
}

TEST_F(SettingsScreenTest, TheFilesPageOpensTheVaultsContentsOnlyWhenTheAppOffersThem) {
  request_->set(SettingsSection::files);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::files; }));
  EXPECT_FALSE(row(rows::vaultContents));

  QList<QPointer<QWidget>> opened;
  openVault_ = [&opened](QWidget* context) { opened.append(context); };
  request_->set(SettingsSection::files);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::files; }));
  auto* vault = row<SettingsRow>(rows::vaultContents);
  ASSERT_TRUE(vault);
  EXPECT_TRUE(vault->isVisible());
  // Last on the card, after the folders.
  auto* subfolders = row<SettingsRow>(rows::subfolders);
  ASSERT_TRUE(subfolders);
  EXPECT_GT(vault->mapTo(screen_, QPoint()).y(), subfolders->mapTo(screen_, QPoint()).y());
  vault->setFocus();
  press(vault, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
  ASSERT_TRUE(opened.front());
  EXPECT_TRUE(screen_->isAncestorOf(opened.front()));
  QTest::mouseClick(vault, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
  openVault_ = nullptr;
}

TEST_F(SettingsScreenTest, TheFilesPageShowsPathsIsolatedAndRefusesFoldersItCannotWrite) {
  const QString odd = QStringLiteral("/tmp/a\nb\u202Ec");
  EXPECT_EQ(settingsPathText(odd, Qt::LeftToRight), QStringLiteral("/tmp/a\uFFFDb\uFFFDc"));
  EXPECT_EQ(settingsPathText(QStringLiteral("/x/y"), Qt::RightToLeft), QStringLiteral("\u2066/x/y\u2069"));
  EXPECT_EQ(SettingsFilesSection::subfolderExample(true, QStringLiteral("/Users/a/Downloads"),
                                                   QStringLiteral("Tarnu App Downloader"), Qt::LeftToRight),
            QStringLiteral("/Users/a/Downloads/Tarnu App Downloader/YouTube Videos"));
  EXPECT_EQ(SettingsFilesSection::subfolderExample(false, QStringLiteral("/a"), QStringLiteral("B"), Qt::LeftToRight),
            AppLocalizations::settingsFilesSubfoldersDesc());

  request_->set(SettingsSection::files);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::files; }));
  EXPECT_FALSE(row(rows::studioOutput));
  const QString before = notifier_->state().downloadPath;
  auto* location = row<SettingsRow>(rows::downloadLocation);
  ASSERT_TRUE(location);

  location->setFocus();
  // A read-only folder is refused with its toast and the setting stays (root writes anywhere).
  if (::geteuid() != 0) {
    const QString readOnly = QDir(dir_->path()).filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    picked_ = core::Result<QString>::success(readOnly);
    press(location, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return toast() == AppLocalizations::errorPermission(readOnly); })) << toast().toStdString();
    EXPECT_EQ(notifier_->state().downloadPath, before);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    controls::AppSnackBar::dismiss(screen_);
  }

  // A chooser that fails gives its toast.
  picked_ = core::Result<QString>::failure(core::PlainException(QStringLiteral("no portal")));
  press(location, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([this] { return toast() == AppLocalizations::studioPickerFolderPickerFailed(); })) << toast().toStdString();

  // A writable folder is stored and shown.
  const QString chosen = QDir(dir_->path()).filePath(QStringLiteral("chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  picked_ = core::Result<QString>::success(chosen);
  press(location, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return notifier_->state().downloadPath == chosen; }));
  EXPECT_TRUE(waitUntil([&] { return location->subtitleLabel()->text() == chosen; }));
}

TEST_F(SettingsScreenTest, TheBandwidthValueIsMonospacedOnlyInLatinScript) {
  for (const char* language : {"en", "ar"}) {
    l10n::activateLanguage(QString::fromLatin1(language));
    SettingsBandwidthLimitTile tile(notifier_, QStringLiteral("bandwidth_probe"));
    auto* value = tile.findChild<QLabel*>(QStringLiteral("settings_row_value"));
    ASSERT_NE(value, nullptr) << language;
    tile.slider()->setValue(5);
    const bool latin = QString::fromLatin1(language) == QStringLiteral("en");
    EXPECT_EQ(value->font().styleHint() == QFont::Monospace, latin) << language << " " << value->text().toStdString();
    EXPECT_EQ(value->font().family() == QStringLiteral("monospace"), latin) << language;
  }
  l10n::activateLanguage(QStringLiteral("en"));
}

TEST_F(SettingsScreenTest, ALongDownloadFolderElidesInTheMiddleAndTheSubfoldersSwitchStaysClickable) {
  const QString before = notifier_->state().downloadPath;
  const bool subfolders = notifier_->state().usePlatformSubfolders;
  QString folder = QStringLiteral("/home/someone/Videos");
  while (folder.size() < 157) folder += QStringLiteral("/a-rather-long-folder-name");
  folder = folder.left(157);
  ASSERT_TRUE(finish(notifier_->update(table::downloadPath, folder)));
  request_->set(SettingsSection::files);
  open();
  ASSERT_TRUE(waitUntil([this] { return screen_->selectedSection() == SettingsSection::files; }));

  auto* location = row<SettingsRow>(rows::downloadLocation);
  ASSERT_TRUE(location);
  QLabel* shown = location->subtitleLabel();
  EXPECT_EQ(shown->toolTip(), folder);
  EXPECT_NE(shown->text(), folder);
  EXPECT_TRUE(shown->text().startsWith(QStringLiteral("/home/"))) << shown->text().toStdString();
  EXPECT_TRUE(shown->text().contains(QChar(0x2026))) << shown->text().toStdString();
  EXPECT_TRUE(shown->text().endsWith(folder.right(4))) << shown->text().toStdString();

  auto* subfolderRow = row<SettingsRow>(rows::subfolders);
  ASSERT_TRUE(subfolderRow);
  auto* toggle = subfolderRow->findChild<controls::BrandSwitch*>();
  ASSERT_TRUE(toggle);
  const QRect inWindow(toggle->mapTo(window_, QPoint(0, 0)), toggle->size());
  EXPECT_TRUE(window_->rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y() << " " << inWindow.width();
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
  EXPECT_TRUE(waitUntil([&] { return notifier_->state().usePlatformSubfolders != subfolders; }));

  ASSERT_TRUE(finish(notifier_->update(table::downloadPath, before)));
  if (notifier_->state().usePlatformSubfolders != subfolders) finish(notifier_->toggle(table::usePlatformSubfolders));
}

TEST_F(SettingsScreenTest, TheGeneralPageFollowsPermissionLaunchAtLoginAndTheSharingSwitches) {
  permission_ = desktop::NotificationPermissionStatus::denied;
  launch_->show({LaunchAtLoginState::Status::unavailable, false});
  open();
  auto* general = qobject_cast<SettingsGeneralSection*>(screen_->currentPage());
  ASSERT_TRUE(general);
  ASSERT_TRUE(waitUntil([general] { return general->permissionNoteShown(); }));
  EXPECT_TRUE(screen_->currentPage()->findChild<QWidget*>(QStringLiteral("settings_launch_at_login_retry"))->isVisible());
  const int refreshes = launch_->refreshes;
  QTest::mouseClick(screen_->currentPage()->findChild<QWidget*>(QStringLiteral("settings_launch_at_login_retry")),
                    Qt::LeftButton);
  EXPECT_EQ(launch_->refreshes, refreshes + 1);
  launch_->show({LaunchAtLoginState::Status::disabled, false});
  auto* launch = row<SettingsRow>(rows::launchAtLogin);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->titleLabel()->text(), AppLocalizations::settingsStartAtLogin(AppLocalizations::appName()));
  QTest::mouseClick(launch, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([] { return launch_->current.status == LaunchAtLoginState::Status::enabled; }));
  // While a change runs the row ignores taps.
  launch_->show({LaunchAtLoginState::Status::enabled, true});
  QTest::mouseClick(launch, Qt::LeftButton, {}, QPoint(20, 10));
  testing::drainEvents();
  EXPECT_EQ(launch_->current.status, LaunchAtLoginState::Status::enabled);
  launch_->show({LaunchAtLoginState::Status::enabled, false});

  // Off stays off whatever the store answers; a refused "on" goes back to off.
  telemetryStore_->refuse = true;
  auto* crash = row<SettingsRow>(rows::crashReports);
  ASSERT_TRUE(crash);
  policy_->crash = true;
  QTest::mouseClick(crash, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([this] { return screen_->savedIndicator()->failed(); }));
  EXPECT_FALSE(policy_->crash);
  EXPECT_FALSE(telemetry_->state().crashReports);
  QTest::mouseClick(crash, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([this] { return screen_->saveFeedback()->saveFailedCount() >= 2; }));
  testing::drainEvents();
  EXPECT_FALSE(policy_->crash);
  EXPECT_FALSE(crash->findChild<controls::BrandSwitch*>()->value());
  telemetryStore_->refuse = false;
  QTest::mouseClick(crash, Qt::LeftButton, {}, QPoint(20, 10));
  ASSERT_TRUE(waitUntil([] { return policy_->crash; }));
  EXPECT_TRUE(policy_->usage);
}

TEST_F(SettingsScreenTest, ALiveLanguageSwitchLeavesNoTextOfTheOldLanguage) {
  // A notifier of its own: a store write the earlier tests left running would light the saved
  // indicator of whichever screen is open when it ends, and only the two compared ones may differ
  // by what the switch did.
  const std::unique_ptr<SettingsNotifier> quiet(openNotifier());
  ASSERT_TRUE(waitUntil([&] { return quiet->isLoaded(); }));
  const QStringList differences = app::testing::liveSwitchDifferences([this, &quiet]() -> QWidget* {
    SettingsScreenDependencies deps = dependencies();
    deps.services.settings = quiet.get();
    auto* screen = new SettingsScreen(std::move(deps), nullptr);
    screen->resize(1000, 600);
    return screen;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Every page, the results and both indicator looks, in the four brands, light and dark, and right to
// left: drawn without a fault and kept as pictures to look at.
TEST_F(SettingsScreenTest, EveryPageDrawsInEveryBrandBothThemesAndRightToLeft) {
  struct Look {
    core::Brand brand;
    theme::Brightness brightness;
    const char* language;
  };
  const std::vector<Look> looks{{core::Brand::tarnu, theme::Brightness::light, "en"},
                                {core::Brand::tarnu, theme::Brightness::dark, "en"},
                                {core::Brand::brantiko, theme::Brightness::light, "en"},
                                {core::Brand::brantiko, theme::Brightness::dark, "en"},
                                {core::Brand::dorvick, theme::Brightness::light, "en"},
                                {core::Brand::dorvick, theme::Brightness::dark, "en"},
                                {core::Brand::pelmor, theme::Brightness::light, "en"},
                                {core::Brand::pelmor, theme::Brightness::dark, "en"},
                                {core::Brand::tarnu, theme::Brightness::light, "ar"},
                                {core::Brand::tarnu, theme::Brightness::dark, "ar"}};
  const QString folder = app::testing::screenshotDirectory();
  const char* brandNames[] = {"tarnu", "brantiko", "dorvick", "pelmor"};
  // The Files page with the vault's row, as the app offers it.
  openVault_ = [](QWidget*) {};
  for (const Look& look : looks) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, false, look.brand), false);
    l10n::activateLanguage(QString::fromLatin1(look.language));
    SettingsScreenDependencies deps = dependencies();
    deps.services.brand = look.brand;
    delete screen_;
    screen_ = new SettingsScreen(std::move(deps), window_);
    window_->layout()->addWidget(screen_);
    screen_->show();
    testing::drainEvents();
    const QString stem = QStringLiteral("%1/settings_%2_%3_%4")
                             .arg(folder, QString::fromLatin1(brandNames[static_cast<int>(look.brand)]),
                                  look.brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                  QString::fromLatin1(look.language));
    EXPECT_EQ(screen_->layoutDirection(), QString::fromLatin1(look.language) == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    for (const SettingsSection section : {SettingsSection::general, SettingsSection::downloads, SettingsSection::files}) {
      screen_->selectSection(section);
      QTest::qWait(260);
      testing::drainEvents();
      EXPECT_TRUE(screen_->currentPage()->findChild<QLabel*>(QStringLiteral("settings_section_title"))->text() == sectionLabel(section));
      if (section == SettingsSection::files) {
        auto* vault = row<SettingsRow>(rows::vaultContents);
        EXPECT_TRUE(vault && vault->isVisible());
      }
      EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral("_") + sectionName(section) + QStringLiteral(".png")));
    }
    const bool arabic = QString::fromLatin1(look.language) == QStringLiteral("ar");
    screen_->searchField()->setText(arabic ? QStringLiteral("ال") : QStringLiteral("e"));
    testing::drainEvents();
    EXPECT_GT(screen_->resultsModel()->rowCount(), 0);
    EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral("_results.png")));
    screen_->searchField()->clear();
    screen_->saveFeedback()->report(true);
    QTest::qWait(300);
    EXPECT_TRUE(screen_->savedIndicator()->isVisible());
    EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral("_saved.png")));
    screen_->saveFeedback()->report(false);
    QTest::qWait(300);
    EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral("_refused.png")));
  }
  openVault_ = nullptr;
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::settings
