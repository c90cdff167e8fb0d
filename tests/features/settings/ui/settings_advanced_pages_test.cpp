#include "features/settings/ui/sections/settings_advanced_section.h"

#include "core/config/brand_config.h"
#include "core/desktop/notification_service.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/errors/app_exception.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_inline_dropdown.h"
#include "features/settings/ui/sections/settings_network_dialogs.h"
#include "features/settings/ui/sections/settings_network_section.h"
#include "features/settings/ui/sections/settings_platforms_section.h"
#include "features/settings/ui/sections/settings_player_section.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/ui/settings_notifier_fixture.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "features/settings/ui/settings_screen.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using l10n::AppLocalizations;
using testing::finish;
using testing::waitUntil;

const QString kShownMask = QStringLiteral("\u2022\u2022\u2022\u2022");

// ---- the editors' rules, without a window ----

TEST(QuietHoursBandwidthRuleTest, TakesDecimalIntegersFrom64To102400Only) {
  const struct {
    const char* text;
    std::optional<int> taken;
  } cases[] = {
      {" 64 ", 64}, {"102400", 102400}, {"1024", 1024}, {"63", std::nullopt}, {"102401", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"+64", std::nullopt}, {"6 4", std::nullopt},
      {"64.0", std::nullopt}, {"1e3", std::nullopt}, {"-100", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuietHoursBandwidth(QString::fromUtf8(c.text)), c.taken) << c.text;
  // Digits of other scripts are not a cap either.
  EXPECT_EQ(parseQuietHoursBandwidth(QStringLiteral("\u0661\u0662\u0668")), std::nullopt);
}

TEST(ProxySaveRuleTest, RefusesWhatIsNoProxyAndStoresTheRestNormalised) {
  const QString longHost = QStringLiteral("http://") + QString(10000, QLatin1Char('a')) + QStringLiteral(":8080");
  const QString refused[] = {
      QStringLiteral("http://proxy.example"), QStringLiteral("socks4://h:1"), QStringLiteral("http://h:0"),
      QStringLiteral("http://h:8080/path"), QStringLiteral("http://h:8080?q=1"), QStringLiteral("http://a@b@h:8080"),
      QStringLiteral("http://h\u0001:8080"), QStringLiteral("http://h:80\n80"), QStringLiteral("http://::1:8080"),
      QStringLiteral("ftp://h:21"), QStringLiteral("h:8080"), longHost,
      // A mask typed where nothing is stored is no password.
      QStringLiteral("socks5://user:") + kShownMask + QStringLiteral("@127.0.0.1:1080")};
  for (const QString& text : refused) {
    EXPECT_EQ(decideProxySave(text, std::nullopt).kind, ProxySave::Kind::invalid) << text.left(80).toStdString();
    EXPECT_FALSE(acceptRotationEntry(text)) << text.left(80).toStdString();
  }
  EXPECT_EQ(decideProxySave(QStringLiteral("  socks5://127.0.0.1:1080 "), std::nullopt),
            (ProxySave{ProxySave::Kind::store, QStringLiteral("socks5://127.0.0.1:1080")}));
  EXPECT_EQ(decideProxySave(QStringLiteral("   "), QStringLiteral("http://h:1")).kind, ProxySave::Kind::remove);
}

TEST(ProxySaveRuleTest, AKeptMaskKeepsTheStoredPasswordAndIsNeverStoredItself) {
  const QString stored = QStringLiteral("socks5://user:pw@127.0.0.1:1080");
  const QString shown = proxyFieldText(stored);
  EXPECT_EQ(shown, QStringLiteral("socks5://user:") + kShownMask + QStringLiteral("@127.0.0.1:1080"));
  EXPECT_FALSE(shown.contains(QStringLiteral("pw")));
  // Saved as shown: nothing to write, the keychain's password stays.
  EXPECT_EQ(decideProxySave(shown, stored).kind, ProxySave::Kind::keep);
  // Another port with the mask left: the stored password goes with it.
  EXPECT_EQ(decideProxySave(QStringLiteral("socks5://user:") + kShownMask + QStringLiteral("@127.0.0.1:1081"), stored),
            (ProxySave{ProxySave::Kind::store, QStringLiteral("socks5://user:pw@127.0.0.1:1081")}));
  // A new password replaces it; a mask with another user name is no password.
  EXPECT_EQ(decideProxySave(QStringLiteral("socks5://user:new@127.0.0.1:1080"), stored).address,
            QStringLiteral("socks5://user:new@127.0.0.1:1080"));
  EXPECT_EQ(decideProxySave(QStringLiteral("socks5://other:") + kShownMask + QStringLiteral("@127.0.0.1:1080"), stored).kind,
            ProxySave::Kind::invalid);
  // A user whose password the keychain could not give is masked whole and kept as it is.
  const QString userOnly = QStringLiteral("http://alice@h:3128");
  EXPECT_EQ(decideProxySave(proxyFieldText(userOnly), userOnly).kind, ProxySave::Kind::keep);
}

TEST(ProxySaveRuleTest, APasswordFromItsOwnFieldJoinsTheAddressUser) {
  const QString stored = QStringLiteral("socks5://user:pw@127.0.0.1:1080");
  const struct {
    const char* what;
    QString address;
    std::optional<QString> stored;
    QString password;
    ProxySave expected;
  } cases[] = {
      {"joins the user", QStringLiteral("http://alice@h:3128"), std::nullopt, QStringLiteral("s3cret"),
       {ProxySave::Kind::store, QStringLiteral("http://alice:s3cret@h:3128")}},
      {"replaces a typed one", QStringLiteral("http://alice:old@h:3128"), std::nullopt, QStringLiteral("new"),
       {ProxySave::Kind::store, QStringLiteral("http://alice:new@h:3128")}},
      {"replaces the masked stored one", proxyFieldText(stored), stored, QStringLiteral("fresh"),
       {ProxySave::Kind::store, QStringLiteral("socks5://user:fresh@127.0.0.1:1080")}},
      {"is escaped", QStringLiteral("http://alice@h:3128"), std::nullopt, QStringLiteral("a@b:c/d%"),
       {ProxySave::Kind::store, QStringLiteral("http://alice:a%40b%3Ac%2Fd%25@h:3128")}},
      {"needs a user", QStringLiteral("http://h:3128"), std::nullopt, QStringLiteral("pw"),
       {ProxySave::Kind::passwordNeedsUser, {}}},
      {"needs a user name before its colon", QStringLiteral("http://:x@h:3128"), std::nullopt, QStringLiteral("pw"),
       {ProxySave::Kind::passwordNeedsUser, {}}},
      {"still needs a good address", QStringLiteral("http://alice@h"), std::nullopt, QStringLiteral("pw"),
       {ProxySave::Kind::invalid, {}}},
      {"an empty address removes the proxy", QStringLiteral(" "), stored, QStringLiteral("pw"),
       {ProxySave::Kind::remove, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decideProxySave(c.address, c.stored, c.password), c.expected);
  }
}

TEST(QuietHoursTimeTest, MinutesReadAsTimesOfDay) {
  if (quietHoursTimeFormat() != QStringLiteral("HH:mm")) GTEST_SKIP() << "the system clock shows AM/PM here";
  EXPECT_EQ(formatMinuteOfDay(0), QStringLiteral("00:00"));
  EXPECT_EQ(formatMinuteOfDay(1439), QStringLiteral("23:59"));
  EXPECT_EQ(formatMinuteOfDay(1320), QStringLiteral("22:00"));
}

TEST(KeyringItemTest, TheChromiumFamilyNamesItsSafeStorageItemAndFirefoxNone) {
  EXPECT_EQ(browserKeyringItem(BrowserType::chromium), QStringLiteral("Chromium Safe Storage"));
  EXPECT_EQ(browserKeyringItem(BrowserType::chrome), QStringLiteral("Chrome Safe Storage"));
  EXPECT_EQ(browserKeyringItem(BrowserType::edge), QStringLiteral("Microsoft Edge Safe Storage"));
  EXPECT_EQ(browserKeyringItem(BrowserType::firefox), std::nullopt);
}

// ---- the pages in one window ----

class ScriptedPlayerSwitch final : public ExternalSwitch {
 public:
  bool value() const override { return on; }
  QCoro::Task<bool> set(bool next) override {
    ++writes;
    if (refuse) co_return false;
    on = next;
    Q_EMIT changed();
    co_return true;
  }
  bool on = false;
  bool refuse = false;
  int writes = 0;
};

class ScriptedAnalysisCache final : public AnalysisCacheControl {
 public:
  explicit ScriptedAnalysisCache(std::shared_ptr<downloads::ExtractionCacheService> real) : real_(std::move(real)) {}
  QCoro::Task<core::Result<qint64>> size() override {
    ++sizes;
    return real_->getCacheSize();
  }
  QCoro::Task<core::Result<int>> entryCount() override { return real_->getEntryCount(); }
  QCoro::Task<core::Result<void>> clear() override {
    if (failClear) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("read-only folder")));
    co_return co_await real_->clear();
  }
  QString formatSize(qint64 bytes) const override { return downloads::ExtractionCacheService::formatSize(bytes); }
  bool failClear = false;
  int sizes = 0;

 private:
  std::shared_ptr<downloads::ExtractionCacheService> real_;
};

class SettingsAdvancedPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    dir_ = new QTemporaryDir;
    store_ = testing::openStore(QDir(dir_->path()).filePath(QStringLiteral("preferences.json")));
    const QString downloads = QDir(dir_->path()).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    notifier_ = testing::openSettingsNotifier(store_, std::make_shared<core::InMemorySecureStorage>(), downloads).release();
    ASSERT_TRUE(waitUntil([] { return notifier_->isLoaded(); }));
    // A home with exactly these two browsers' profiles.
    home_ = QDir(dir_->path()).filePath(QStringLiteral("home"));
    QDir().mkpath(home_ + QStringLiteral("/.config/chromium"));
    QDir().mkpath(home_ + QStringLiteral("/.mozilla/firefox"));
    const QString home = home_;
    cookies_ = std::make_shared<BrowserCookieImportService>(store_, [home](const QString& name) {
      return name == QStringLiteral("HOME") ? home : QString();
    });
    cacheFolder_ = QDir(dir_->path()).filePath(QStringLiteral("extraction_cache"));
    QDir().mkpath(cacheFolder_);
    cache_ = std::make_shared<ScriptedAnalysisCache>(std::make_shared<downloads::ExtractionCacheService>(cacheFolder_));
    hardware_ = new ScriptedPlayerSwitch;
    window_ = new QWidget;
    window_->resize(1100, 700);
    new QVBoxLayout(window_);
    window_->layout()->setContentsMargins(0, 0, 0, 0);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  static void TearDownTestSuite() {
    delete window_;
    delete hardware_;
    delete notifier_;
    testing::drainEvents();
    cache_.reset();
    cookies_.reset();
    store_.reset();
    delete dir_;
  }

  void TearDown() override {
    delete screen_;
    controls::AppSnackBar::dismiss(window_);
    testing::drainEvents();
    if (AppLocalizations::settingsTitle() != QStringLiteral("Settings")) l10n::activateLanguage(QStringLiteral("en"));
  }

  SettingsScreen* open(SettingsSection section, core::Brand brand = core::Brand::tarnu) {
    delete screen_;
    SettingsScreenDependencies deps;
    SettingsPageServices& s = deps.services;
    s.settings = notifier_;
    s.brand = brand;
    s.media.hardwareDecode = hardware_;
    s.media.cookieImport = cookies_;
    s.media.analysisCache = cache_;
    // The pages under test never ask these.
    s.general.checkNotificationPermission = []() -> QCoro::Task<desktop::NotificationPermissionStatus> {
      co_return desktop::NotificationPermissionStatus::granted;
    };
    s.general.openNotificationSettings = []() -> QCoro::Task<void> { co_return; };
    s.files.canWriteToDirectory = [](QString) -> QCoro::Task<bool> { co_return true; };
    screen_ = new SettingsScreen(std::move(deps), window_);
    window_->layout()->addWidget(screen_);
    screen_->show();
    screen_->selectSection(section);
    testing::drainEvents();
    return screen_;
  }

  template <typename T>
  T* find(const QString& name = {}) const {
    return screen_->currentPage()->findChild<T*>(name);
  }
  template <typename T>
  T* dialog() const {
    T* shown = nullptr;
    waitUntil([&shown, this] {
      shown = screen_->findChild<T*>();
      return shown && shown->isVisible();
    });
    return shown;
  }

  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(screen_);
    return shown ? shown->message() : QString();
  }

  static void seedCacheFiles(int count) {
    for (int i = 0; i < count; ++i) {
      testing::writeFile(QDir(cacheFolder_).filePath(QString::number(i).repeated(64).left(64) + QStringLiteral(".info.json")),
                         QByteArray(512, 'x'));
    }
  }

  static inline QTemporaryDir* dir_ = nullptr;
  static inline std::shared_ptr<preferences::PreferenceStore> store_;
  static inline SettingsNotifier* notifier_ = nullptr;
  static inline QString home_;
  static inline std::shared_ptr<BrowserCookieImportService> cookies_;
  static inline QString cacheFolder_;
  static inline std::shared_ptr<ScriptedAnalysisCache> cache_;
  static inline ScriptedPlayerSwitch* hardware_ = nullptr;
  static inline QWidget* window_ = nullptr;
  QPointer<SettingsScreen> screen_;
};

TEST_F(SettingsAdvancedPagesTest, AdvancedStacksNetworkThenPlatformsEachWithItsTitle) {
  open(SettingsSection::advanced);
  auto* page = qobject_cast<SettingsAdvancedSection*>(screen_->currentPage());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->networkBlock(), nullptr);
  ASSERT_NE(page->platformsBlock(), nullptr);
  EXPECT_LT(page->networkBlock()->y(), page->platformsBlock()->y());
  QStringList titles;
  for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("settings_section_title"))) titles << label->text();
  EXPECT_TRUE(titles.contains(AppLocalizations::settingsSectionNetworkProxy()));
  EXPECT_TRUE(titles.contains(AppLocalizations::settingsSectionPlatforms()));
  // The search finds the rows it lists, each by a title shown as one text of its own.
  for (const char* key : {rows::proxy, rows::geoBypass, rows::socketTimeout, rows::maxRetries, rows::httpChunkSize,
                          rows::cookieImport, rows::analysisCache}) {
    EXPECT_NE(page->rowWidget(QString::fromLatin1(key)), nullptr) << key;
  }
  // The proxy row's title, which the search matches, in English and in Arabic.
  const std::vector<SettingsRowDeclaration> declared = screen_->declaredRows();
  const SettingsRowDeclaration* proxy = findRow(declared, QString::fromLatin1(rows::proxy));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->section, SettingsSection::advanced);
  EXPECT_EQ(proxy->title(), QStringLiteral("Proxy"));
  l10n::activateLanguage(QStringLiteral("ar"));
  EXPECT_TRUE(proxy->title().contains(QStringLiteral("\u0627\u0644\u0648\u0643\u064A\u0644")));
}

TEST_F(SettingsAdvancedPagesTest, TheNetworkRowsShowIconsOfWhatTheySet) {
  // The country row is there while geo bypass is on.
  ASSERT_TRUE(finish(notifier_->update(table::geoBypass, true)));
  const struct {
    SettingsSection section;
    const char* key;
    controls::AppGlyph glyph;
  } expected[] = {
      {SettingsSection::advanced, rows::proxy, controls::AppGlyph::key},
      {SettingsSection::advanced, rows::proxyRotation, controls::AppGlyph::refresh},
      {SettingsSection::advanced, rows::socketTimeout, controls::AppGlyph::timer},
      {SettingsSection::advanced, rows::maxRetries, controls::AppGlyph::refresh},
      {SettingsSection::advanced, rows::httpChunkSize, controls::AppGlyph::storage},
      {SettingsSection::advanced, rows::wifiOnly, controls::AppGlyph::wifi},
      {SettingsSection::advanced, rows::geoBypassCountry, controls::AppGlyph::flag},
      {SettingsSection::files, rows::subfolders, controls::AppGlyph::stackedFolders},
  };
  for (const auto& c : expected) {
    open(c.section);
    auto* row = screen_->currentPage()->findChild<SettingsRow*>(QString::fromLatin1(c.key));
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_EQ(row->icon(), c.glyph) << c.key;
  }
  ASSERT_TRUE(finish(notifier_->update(table::geoBypass, false)));
}

TEST_F(SettingsAdvancedPagesTest, TheRotationDialogHasRoomAndClearCacheKeepsItsIconByItsLabelRightToLeft) {
  ProxyListDialog dialog({}, [](QStringList) {}, nullptr);
  const QMargins around = dialog.layout()->contentsMargins();
  EXPECT_GE(std::min({around.left(), around.top(), around.right(), around.bottom()}), 24);
  EXPECT_GE(dialog.layout()->spacing(), 12);
  auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("rotation_proxy_url_field"));
  ASSERT_NE(field, nullptr);
  EXPECT_GE(field->parentWidget()->layout()->spacing(), 12);

  window_->setLayoutDirection(Qt::RightToLeft);
  open(SettingsSection::advanced);
  auto* clear = screen_->currentPage()->findChild<QPushButton*>(QStringLiteral("extraction_cache_clear"));
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(waitUntil([clear] { return clear->isVisible() && clear->width() > 0; }));
  EXPECT_LE(clear->width(), clear->sizeHint().width());
  // At the leading edge, which is the right one here.
  const QWidget* card = clear->parentWidget();
  EXPECT_GT(clear->geometry().center().x(), card->width() / 2);
  window_->setLayoutDirection(Qt::LeftToRight);
}

TEST_F(SettingsAdvancedPagesTest, QuietHoursRowsFollowTheirSwitchAndTheCapDialogTakesOnlyItsRange) {
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnabled, false)));
  open(SettingsSection::advanced);
  auto* network = find<SettingsNetworkSection>();
  ASSERT_NE(network, nullptr);
  EXPECT_FALSE(network->bandwidthButton()->isVisibleTo(network));
  QWidget* quietRow = network->findChild<QWidget*>(QString::fromLatin1(rows::quietHours));
  QTest::keyClick(quietRow, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().quietHoursEnabled; }));
  ASSERT_TRUE(waitUntil([network] { return network->bandwidthButton()->isVisibleTo(network); }));
  EXPECT_EQ(network->bandwidthButton()->text(), QStringLiteral("\u20661024 KB/s\u2069"));

  network->showBandwidthDialog();
  auto* editor = dialog<QuietHoursBandwidthDialog>();
  ASSERT_NE(editor, nullptr);
  for (const char* bad : {"63", "102401", "abc", ""}) {
    editor->field()->selectAll();
    QTest::keyClicks(editor->field(), QString::fromLatin1(bad));
    if (QString::fromLatin1(bad).isEmpty()) editor->field()->clear();
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible()) << bad;
    EXPECT_EQ(editor->errorText(), AppLocalizations::settingsNetworkLimitHelper()) << bad;
    // Typing clears the error.
    QTest::keyClick(editor->field(), Qt::Key_0);
    EXPECT_EQ(editor->errorText(), QString());
  }
  EXPECT_EQ(notifier_->state().quietHoursBandwidthKbps, 1024);
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral(" 64 "));
  QTest::keyClick(editor->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().quietHoursBandwidthKbps == 64; }));
  EXPECT_TRUE(waitUntil([network] { return network->bandwidthButton()->text() == QStringLiteral("\u206664 KB/s\u2069"); }));
}

TEST_F(SettingsAdvancedPagesTest, QuietHoursTypedInLeftToRightAndArabicAreStoredAndReadAsTyped) {
  if (quietHoursTimeFormat() != QStringLiteral("HH:mm")) GTEST_SKIP() << "the system clock shows AM/PM here";
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnabled, true)));
  for (const char* language : {"en", "ar"}) {
    l10n::activateLanguage(QString::fromLatin1(language));
    ASSERT_TRUE(finish(notifier_->update(table::quietHoursStart, qint64{1320})));
    ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnd, qint64{420})));
    open(SettingsSection::advanced);
    auto* network = find<SettingsNetworkSection>();
    ASSERT_NE(network, nullptr);
    const struct {
      bool start;
      const char* typed;
      qint64 minutes;
    } times[] = {{true, "2330", 1410}, {false, "0615", 375}};
    for (const auto& t : times) {
      QTest::mouseClick(t.start ? network->startButton() : network->endButton(), Qt::LeftButton);
      auto* editor = dialog<QuietHourDialog>();
      ASSERT_NE(editor, nullptr) << language;
      // The dialog says which of the two times it sets.
      EXPECT_EQ(editor->heading(),
                t.start ? AppLocalizations::settingsNetworkStartTime() : AppLocalizations::settingsNetworkEndTime());
      EXPECT_EQ(editor->editor()->layoutDirection(), Qt::LeftToRight);
      // Typed as a user does, into the focused editor of the active dialog.
      QApplication::setActiveWindow(editor);
      ASSERT_TRUE(waitUntil([editor] { return editor->editor()->hasFocus(); })) << language;
      QTest::keyClicks(editor->editor(), QString::fromLatin1(t.typed));
      EXPECT_EQ(editor->editor()->text(), QString::fromLatin1(t.typed).insert(2, QLatin1Char(':'))) << language;
      QTest::keyClick(editor->editor(), Qt::Key_Return);
      const SettingValue<qint64>& which = t.start ? table::quietHoursStart : table::quietHoursEnd;
      EXPECT_TRUE(waitUntil([&which, &t] { return which.field.in(notifier_->state()) == t.minutes; }))
          << language << " " << t.typed << " gave " << which.field.in(notifier_->state());
      testing::drainEvents();
    }
    // The rows read the times left to right, also in Arabic.
    EXPECT_EQ(network->startButton()->text(), QStringLiteral("\u206623:30\u2069")) << language;
    EXPECT_EQ(network->endButton()->text(), QStringLiteral("\u206606:15\u2069")) << language;
  }
}

TEST_F(SettingsAdvancedPagesTest, ABadProxyIsRefusedWithWhatAProxyNeedsAndAGoodOneShowsMasked) {
  ASSERT_TRUE(finish(notifier_->updateProxyUrl(std::nullopt)));
  open(SettingsSection::advanced);
  auto* network = find<SettingsNetworkSection>();
  ASSERT_NE(network, nullptr);
  QWidget* row = network->findChild<QWidget*>(QString::fromLatin1(rows::proxy));
  QTest::keyClick(row, Qt::Key_Space);
  auto* editor = dialog<ProxyDialog>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->clearButton(), nullptr);
  EXPECT_EQ(editor->field()->text(), QString());
  const int saves = notifier_->savedCount();
  for (const char* bad : {"http://proxy.example", "socks4://h:1", "http://h:0", "http://h:1/p"}) {
    editor->field()->setText(QString::fromLatin1(bad));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible()) << bad;
    EXPECT_EQ(editor->errorText(), AppLocalizations::settingsNetworkProxyInvalid()) << bad;
  }
  EXPECT_EQ(notifier_->savedCount(), saves);
  EXPECT_EQ(notifier_->state().proxyUrl, std::nullopt);
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("socks5://user:pw@127.0.0.1:1080"));
  QTest::keyClick(editor->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().proxyUrl == QStringLiteral("socks5://user:pw@127.0.0.1:1080"); }));
  auto* proxyRow = network->findChild<SettingsRow*>(QString::fromLatin1(rows::proxy));
  ASSERT_TRUE(waitUntil([proxyRow] { return proxyRow->subtitleLabel()->text().contains(kShownMask); }));
  EXPECT_FALSE(proxyRow->subtitleLabel()->text().contains(QStringLiteral("pw")));

  // Opened again: masked in the field, Clear offered; an unchanged save keeps it.
  testing::drainEvents();
  network->showProxyDialog();
  editor = dialog<ProxyDialog>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->field()->text(), QStringLiteral("socks5://user:") + kShownMask + QStringLiteral("@127.0.0.1:1080"));
  ASSERT_NE(editor->clearButton(), nullptr);
  QTest::keyClick(editor->field(), Qt::Key_Return);
  testing::drainEvents();
  EXPECT_EQ(notifier_->state().proxyUrl, QStringLiteral("socks5://user:pw@127.0.0.1:1080"));
  network->showProxyDialog();
  editor = dialog<ProxyDialog>();
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([] { return !notifier_->state().proxyUrl.has_value(); }));
}

TEST_F(SettingsAdvancedPagesTest, TheProxyPasswordIsTypedUnseen) {
  ASSERT_TRUE(finish(notifier_->updateProxyUrl(std::nullopt)));
  open(SettingsSection::advanced);
  auto* network = find<SettingsNetworkSection>();
  ASSERT_NE(network, nullptr);
  network->showProxyDialog();
  auto* editor = dialog<ProxyDialog>();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->passwordField(), nullptr);
  EXPECT_EQ(editor->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(editor->passwordField()->accessibleName(), AppLocalizations::settingsNetworkProxyPassword());
  QTest::keyClicks(editor->field(), QStringLiteral("http://127.0.0.1:3128"));
  QTest::keyClicks(editor->passwordField(), QStringLiteral("hunter2"));
  EXPECT_FALSE(editor->passwordField()->displayText().contains(QStringLiteral("hunter2")));
  QTest::keyClick(editor->passwordField(), Qt::Key_Return);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->errorText(), AppLocalizations::settingsNetworkProxyPasswordNeedsUser());
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("http://alice@127.0.0.1:3128"));
  EXPECT_TRUE(editor->errorText().isEmpty()) << "typing again clears the error";
  QTest::keyClick(editor->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().proxyUrl == QStringLiteral("http://alice:hunter2@127.0.0.1:3128"); }));
  auto* proxyRow = network->findChild<SettingsRow*>(QString::fromLatin1(rows::proxy));
  ASSERT_TRUE(waitUntil([proxyRow] { return proxyRow->subtitleLabel()->text().contains(kShownMask); }));
  EXPECT_FALSE(proxyRow->subtitleLabel()->text().contains(QStringLiteral("hunter2")));
}

TEST_F(SettingsAdvancedPagesTest, TheRotationListDropsDuplicatesAndStoresItsOrder) {
  ASSERT_TRUE(finish(notifier_->updateProxyList({})));
  open(SettingsSection::advanced);
  auto* network = find<SettingsNetworkSection>();
  ASSERT_NE(network, nullptr);
  EXPECT_FALSE(network->rotationBadge()->isVisibleTo(network));
  network->showProxyListDialog();
  auto* editor = dialog<ProxyListDialog>();
  ASSERT_NE(editor, nullptr);
  for (const char* entry : {"http://a:1", "socks5://u:secret@b:2", "http://a:1", "socks4://c:3"}) {
    editor->field()->setText(QString::fromLatin1(entry));
    QTest::keyClick(editor->field(), Qt::Key_Return);
  }
  EXPECT_EQ(editor->working(), (QStringList{QStringLiteral("http://a:1"), QStringLiteral("socks5://u:secret@b:2")}));
  EXPECT_EQ(editor->errorText(), AppLocalizations::settingsNetworkProxyInvalid());
  EXPECT_EQ(editor->field()->text(), QStringLiteral("socks4://c:3"));
  EXPECT_EQ(editor->entries()->item(1)->text(), QStringLiteral("socks5://u:") + kShownMask + QStringLiteral("@b:2"));
  EXPECT_EQ(editor->entries()->height(), 2 * 49);
  QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("rotation_proxy_save")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return notifier_->state().proxyList.size() == 2; }));
  EXPECT_TRUE(waitUntil([network] { return network->rotationBadge()->isVisibleTo(network); }));
  EXPECT_EQ(network->rotationBadge()->text(), QStringLiteral("2"));
}

TEST_F(SettingsAdvancedPagesTest, SlidersSendOneChangeWhenTheKeyIsReleasedAndGeoBypassIsNotOnPelmor) {
  ASSERT_TRUE(finish(notifier_->update(table::socketTimeout, qint64{30})));
  open(SettingsSection::advanced);
  auto* network = find<SettingsNetworkSection>();
  ASSERT_NE(network, nullptr);
  QSlider* slider = network->socketTimeoutRow()->slider();
  const int saves = notifier_->savedCount();
  for (int i = 0; i < 3; ++i) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), i > 0);
    QApplication::sendEvent(slider, &down);
  }
  EXPECT_EQ(network->socketTimeoutRow()->shownValue(), 60);
  EXPECT_EQ(notifier_->state().socketTimeout, 30);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(slider, &up);
  ASSERT_TRUE(waitUntil([saves] { return notifier_->savedCount() == saves + 1; }));
  EXPECT_EQ(notifier_->state().socketTimeout, 60);
  testing::drainEvents();
  EXPECT_EQ(notifier_->savedCount(), saves + 1);
  EXPECT_EQ(network->socketTimeoutRow()->valueText(), AppLocalizations::advancedOptionsSocketTimeoutValue(60));
  EXPECT_NE(network->findChild<QWidget*>(QString::fromLatin1(rows::geoBypass)), nullptr);

  // Choosing the automatic country stores none.
  ASSERT_TRUE(finish(notifier_->update(table::geoBypass, true)));
  ASSERT_TRUE(finish(notifier_->updateGeoBypassCountry(QStringLiteral("JP"))));
  network->showCountryDialog();
  auto* countries = dialog<GeoBypassCountryDialog>();
  ASSERT_NE(countries, nullptr);
  EXPECT_EQ(countries->list()->currentRow(), 4);
  EXPECT_EQ(countries->list()->item(4)->text(), AppLocalizations::settingsNetworkCountryJp() + QStringLiteral(" (JP)"));
  countries->pick(0);
  EXPECT_TRUE(waitUntil([] { return !notifier_->state().geoBypassCountry.has_value(); }));

  const std::vector<SettingsRowDeclaration> pelmor = networkSectionRows(SettingsRowContext{core::Brand::pelmor});
  EXPECT_EQ(findRow(pelmor, QString::fromLatin1(rows::geoBypass)), nullptr);
}

TEST_F(SettingsAdvancedPagesTest, OnlyTheInstalledBrowsersAreOfferedAndChromiumNamesItsKeyringItem) {
  ASSERT_TRUE(finish(cookies_->setSelectedBrowser(std::nullopt)));
  open(SettingsSection::advanced);
  auto* platforms = find<SettingsPlatformsSection>();
  ASSERT_NE(platforms, nullptr);
  ASSERT_TRUE(waitUntil([platforms] { return platforms->cookiesLoaded(); }));
  EXPECT_EQ(platforms->offeredBrowsers(), (QList<BrowserType>{BrowserType::firefox, BrowserType::chromium}));
  EXPECT_FALSE(platforms->activeLine()->isVisibleTo(platforms));
  EXPECT_FALSE(platforms->noBrowsersLine()->isVisibleTo(platforms));

  const int saved = screen_->saveFeedback()->savedCount();
  platforms->chooseBrowser(BrowserType::chromium);
  ASSERT_TRUE(waitUntil([platforms] { return platforms->chosenBrowser() == BrowserType::chromium; }));
  EXPECT_EQ(screen_->saveFeedback()->savedCount(), saved + 1);
  EXPECT_EQ(cookies_->cookiesFromBrowserArg(), QStringLiteral("chromium"));
  EXPECT_EQ(platforms->browserDropdown()->current(), 2);
  EXPECT_TRUE(platforms->activeLine()->isVisibleTo(platforms));
  EXPECT_TRUE(platforms->keyringHint()->isVisibleTo(platforms));
  EXPECT_TRUE(platforms->keyringHint()->text().contains(QStringLiteral("Chromium Safe Storage")));

  platforms->chooseBrowser(BrowserType::firefox);
  ASSERT_TRUE(waitUntil([platforms] { return platforms->chosenBrowser() == BrowserType::firefox; }));
  EXPECT_TRUE(platforms->activeLine()->isVisibleTo(platforms));
  EXPECT_FALSE(platforms->keyringHint()->isVisibleTo(platforms));

  platforms->chooseBrowser(std::nullopt);
  ASSERT_TRUE(waitUntil([platforms] { return platforms->cookiesLoaded() && !platforms->chosenBrowser(); }));
  EXPECT_FALSE(store_->containsKey(QString::fromLatin1(BrowserCookieImportService::kPreferenceKey)));
}

TEST_F(SettingsAdvancedPagesTest, TheCacheCardCountsSeededFilesClearsThemAndAFailedClearSaysSo) {
  seedCacheFiles(3);
  // Not ours: a link and another file stay untouched and uncounted.
  testing::writeFile(QDir(cacheFolder_).filePath(QStringLiteral("notes.txt")), "keep");
  ASSERT_TRUE(QFile::link(QDir(dir_->path()).filePath(QStringLiteral("preferences.json")),
                          QDir(cacheFolder_).filePath(QString(64, QLatin1Char('f')) + QStringLiteral(".info.json"))));
  open(SettingsSection::advanced);
  auto* platforms = find<SettingsPlatformsSection>();
  ASSERT_NE(platforms, nullptr);
  ASSERT_TRUE(waitUntil([platforms] { return platforms->cacheLoaded(); }));
  EXPECT_EQ(platforms->cacheEntriesText()->text(), AppLocalizations::extractionCacheEntries(3));
  EXPECT_EQ(platforms->cacheSizeText()->text(), QStringLiteral("1.5 KB"));
  EXPECT_TRUE(platforms->clearCacheButton()->isEnabled());

  cache_->failClear = true;
  const int sizes = cache_->sizes;
  QTest::mouseClick(platforms->clearCacheButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([this] { return toast() == AppLocalizations::errorUnexpected(); }));
  EXPECT_TRUE(waitUntil([platforms, sizes] { return cache_->sizes > sizes && platforms->cacheLoaded(); }));
  EXPECT_EQ(platforms->cacheEntriesText()->text(), AppLocalizations::extractionCacheEntries(3));

  cache_->failClear = false;
  QTest::mouseClick(platforms->clearCacheButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([this] { return toast() == AppLocalizations::extractionCacheCacheCleared(); }));
  ASSERT_TRUE(waitUntil([platforms] {
    return platforms->cacheLoaded() && platforms->cacheEntriesText()->text() == AppLocalizations::extractionCacheEntries(0);
  }));
  EXPECT_EQ(platforms->cacheSizeText()->text(), QStringLiteral("0 B"));
  EXPECT_FALSE(platforms->clearCacheButton()->isEnabled());
  EXPECT_TRUE(QFile::exists(QDir(cacheFolder_).filePath(QStringLiteral("notes.txt"))));
  EXPECT_TRUE(QFileInfo(QDir(cacheFolder_).filePath(QString(64, QLatin1Char('f')) + QStringLiteral(".info.json"))).isSymLink());
  EXPECT_TRUE(QFile::exists(QDir(dir_->path()).filePath(QStringLiteral("preferences.json"))));
}

TEST_F(SettingsAdvancedPagesTest, HardwareDecodingReportsEachWriteAndARefusalPutsTheSwitchBack) {
  hardware_->on = false;
  hardware_->refuse = false;
  open(SettingsSection::player);
  auto* player = qobject_cast<SettingsPlayerSection*>(screen_->currentPage());
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(player->hardwareDecodeSwitch()->value());
  QWidget* row = player->rowWidget(QString::fromLatin1(rows::hardwareDecode));
  ASSERT_NE(row, nullptr);
  QTest::keyClick(row, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([this] { return screen_->saveFeedback()->savedCount() == 1; }));
  EXPECT_TRUE(player->hardwareDecodeSwitch()->value());
  hardware_->refuse = true;
  QTest::keyClick(row, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([this] { return screen_->saveFeedback()->saveFailedCount() == 1; }));
  EXPECT_TRUE(player->hardwareDecodeSwitch()->value());
  EXPECT_TRUE(hardware_->on);

  const bool audio = notifier_->state().backgroundAudioEnabled;
  QTest::keyClick(player->rowWidget(QString::fromLatin1(rows::backgroundAudio)), Qt::Key_Space);
  EXPECT_TRUE(waitUntil([audio] { return notifier_->state().backgroundAudioEnabled == !audio; }));
}

TEST_F(SettingsAdvancedPagesTest, ALiveLanguageSwitchOfThePlayerAndAdvancedPagesMatchesAFreshStart) {
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnabled, true)));
  ASSERT_TRUE(finish(cookies_->setSelectedBrowser(BrowserType::chromium)));
  for (const SettingsSection section : {SettingsSection::player, SettingsSection::advanced}) {
    const QStringList differences = app::testing::liveSwitchDifferences(
        []() -> QWidget* {
          SettingsScreenDependencies deps;
          deps.services.settings = notifier_;
          deps.services.brand = core::Brand::tarnu;
          deps.services.media.hardwareDecode = hardware_;
          deps.services.media.cookieImport = cookies_;
          deps.services.media.analysisCache = cache_;
          auto* screen = new SettingsScreen(std::move(deps), nullptr);
          screen->resize(1000, 700);
          return screen;
        },
        {QStringLiteral("ar"), QStringLiteral("de")},
        [section](QWidget* shown) {
          auto* screen = static_cast<SettingsScreen*>(shown);
          screen->selectSection(section);
          waitUntil([screen] {
            auto* platforms = screen->currentPage()->findChild<SettingsPlatformsSection*>();
            return !platforms || (platforms->cookiesLoaded() && platforms->cacheLoaded());
          });
          QTest::qWait(260);
          testing::drainEvents();
        });
    EXPECT_TRUE(differences.isEmpty()) << sectionName(section).toStdString() << "\n"
                                       << differences.join(QLatin1Char('\n')).toStdString();
  }
  ASSERT_TRUE(finish(cookies_->setSelectedBrowser(std::nullopt)));
}

TEST_F(SettingsAdvancedPagesTest, ScreenshotsOfThePlayerAndAdvancedPagesAndTheirDialogs) {
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnabled, true)));
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursStart, qint64{1410})));
  ASSERT_TRUE(finish(notifier_->update(table::quietHoursEnd, qint64{375})));
  ASSERT_TRUE(finish(notifier_->updateProxyUrl(QStringLiteral("socks5://user:pw@127.0.0.1:1080"))));
  ASSERT_TRUE(finish(notifier_->updateProxyList({QStringLiteral("http://a:1"), QStringLiteral("http://b:2")})));
  ASSERT_TRUE(finish(notifier_->update(table::geoBypass, true)));
  ASSERT_TRUE(finish(cookies_->setSelectedBrowser(BrowserType::chromium)));
  seedCacheFiles(2);
  struct Look {
    core::Brand brand;
    theme::Brightness brightness;
    const char* language;
  };
  const Look looks[] = {{core::Brand::tarnu, theme::Brightness::light, "en"},
                        {core::Brand::tarnu, theme::Brightness::dark, "en"},
                        {core::Brand::brantiko, theme::Brightness::light, "en"},
                        {core::Brand::brantiko, theme::Brightness::dark, "en"},
                        {core::Brand::dorvick, theme::Brightness::light, "en"},
                        {core::Brand::dorvick, theme::Brightness::dark, "en"},
                        {core::Brand::pelmor, theme::Brightness::light, "en"},
                        {core::Brand::pelmor, theme::Brightness::dark, "en"},
                        {core::Brand::tarnu, theme::Brightness::light, "ar"},
                        {core::Brand::tarnu, theme::Brightness::dark, "ar"}};
  const char* brandNames[] = {"tarnu", "brantiko", "dorvick", "pelmor"};
  const QString folder = app::testing::screenshotDirectory();
  for (const Look& look : looks) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, false, look.brand), false);
    l10n::activateLanguage(QString::fromLatin1(look.language));
    const QString stem = QStringLiteral("%1/settings_%2_%3_%4")
                             .arg(folder, QString::fromLatin1(brandNames[static_cast<int>(look.brand)]),
                                  look.brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                  QString::fromLatin1(look.language));
    open(SettingsSection::player, look.brand);
    EXPECT_TRUE(screen_->grab().save(stem + QStringLiteral("_player.png")));
    open(SettingsSection::advanced, look.brand);
    auto* platforms = find<SettingsPlatformsSection>();
    ASSERT_TRUE(waitUntil([platforms] { return platforms->cookiesLoaded() && platforms->cacheLoaded(); }));
    // The whole page, as scrolling would show it.
    QWidget* page = screen_->currentPage();
    page->resize(page->width(), page->sizeHint().height());
    testing::drainEvents();
    EXPECT_TRUE(page->grab().save(stem + QStringLiteral("_advanced.png")));
    auto* network = find<SettingsNetworkSection>();
    EXPECT_EQ(find<QWidget>(QString::fromLatin1(rows::geoBypass)) != nullptr, look.brand != core::Brand::pelmor);
    network->showProxyDialog();
    auto* proxy = dialog<ProxyDialog>();
    ASSERT_NE(proxy, nullptr);
    proxy->field()->setText(QStringLiteral("socks4://h:1"));
    proxy->save();
    EXPECT_TRUE(proxy->grab().save(stem + QStringLiteral("_proxy_dialog.png")));
    proxy->reject();
    testing::drainEvents();
    network->showTimeDialog(true);
    auto* time = dialog<QuietHourDialog>();
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->editor()->text(), QStringLiteral("23:30"));
    EXPECT_TRUE(time->grab().save(stem + QStringLiteral("_time_dialog.png")));
    time->reject();
    testing::drainEvents();
    network->showProxyListDialog();
    auto* list = dialog<ProxyListDialog>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->grab().save(stem + QStringLiteral("_rotation_dialog.png")));
    list->reject();
    testing::drainEvents();
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  l10n::activateLanguage(QStringLiteral("en"));
  ASSERT_TRUE(finish(cookies_->setSelectedBrowser(std::nullopt)));
}

// ---- the proxy password and a real keyring ----

constexpr char kProxyKeyringSessionVariable[] = "APP_TEST_PROXY_KEYRING_SESSION";
constexpr int kProxyNoKeyring = 77;

// The test again inside a private session bus: "keyring" starts a gnome-keyring of its own first,
// "bare" leaves the test without a bus.
const char kProxyKeyringSessionScript[] = R"(
keyring=
if [ "$3" = keyring ]; then
  printf '%s' test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  ready=no
  for attempt in $(seq 300); do
    if dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      ready=yes
      break
    fi
    sleep 0.1
  done
  if [ "$ready" != yes ]; then kill "$keyring" 2>/dev/null; exit 77; fi
fi
if [ "$3" = bare ]; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
  export DBUS_SESSION_BUS_ADDRESS
fi
"$1" --gtest_filter="$2"
status=$?
if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null; fi
exit $status
)";

void runProxyTestInSession(const QString& mode) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"}) {
    if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter = QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test->name());
  QProcess session;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QLatin1String(kProxyKeyringSessionVariable), mode);
  session.setProcessEnvironment(environment);
  session.setProcessChannelMode(QProcess::MergedChannels);
  session.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(kProxyKeyringSessionScript),
                 QStringLiteral("sh"), QCoreApplication::applicationFilePath(), filter, mode});
  ASSERT_TRUE(session.waitForStarted());
  ASSERT_TRUE(session.waitForFinished(180000));
  const QByteArray output = session.readAll();
  if (session.exitCode() == kProxyNoKeyring) GTEST_SKIP() << "the keyring could not start:\n" << output.constData();
  EXPECT_EQ(session.exitCode(), 0) << output.constData();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

struct KeyringProfile {
  explicit KeyringProfile(const QString& folder) : path(QDir(folder).filePath(QStringLiteral("preferences.json"))) {}
  std::unique_ptr<SettingsNotifier> open() {
    store = testing::openStore(path);
    auto secrets = std::make_shared<core::KeychainSecureStorage>(QStringLiteral("com.example.proxy-tests"),
                                                                 std::chrono::seconds(20));
    std::unique_ptr<SettingsNotifier> notifier =
        testing::openSettingsNotifier(store, std::move(secrets), QFileInfo(path).absolutePath());
    EXPECT_TRUE(waitUntil([&notifier] { return notifier->isLoaded(); }, std::chrono::seconds(60)));
    return notifier;
  }
  QString path;
  std::shared_ptr<preferences::PreferenceStore> store;
};

TEST(ProxyPasswordKeyringTest, TheMaskedPasswordRoundTripsThroughTheKeyringAndNeverTheFile) {
  if (qEnvironmentVariable(kProxyKeyringSessionVariable).isEmpty()) {
    runProxyTestInSession(QStringLiteral("keyring"));
    return;
  }
  QTemporaryDir folder;
  KeyringProfile profile(folder.path());
  const QString full = QStringLiteral("socks5://user:pw@127.0.0.1:1080");
  {
    std::unique_ptr<SettingsNotifier> notifier = profile.open();
    ASSERT_TRUE(finish(notifier->updateProxyUrl(full), std::chrono::seconds(60)));
  }
  EXPECT_FALSE(testing::fileBytes(profile.path).contains("pw@"));
  EXPECT_TRUE(testing::fileBytes(profile.path).contains("socks5://user@127.0.0.1:1080"));

  // A new run reads the password back from the keyring; the dialog shows it masked, and a save
  // that keeps the mask on another port keeps the keyring's password.
  std::unique_ptr<SettingsNotifier> notifier = profile.open();
  ASSERT_EQ(notifier->state().proxyUrl, full);
  const QString shown = proxyFieldText(notifier->state().proxyUrl);
  EXPECT_FALSE(shown.contains(QStringLiteral("pw")));
  EXPECT_EQ(decideProxySave(shown, notifier->state().proxyUrl).kind, ProxySave::Kind::keep);
  QString edited = shown;
  edited.replace(QStringLiteral(":1080"), QStringLiteral(":1081"));
  const ProxySave save = decideProxySave(edited, notifier->state().proxyUrl);
  ASSERT_EQ(save.kind, ProxySave::Kind::store);
  ASSERT_TRUE(finish(notifier->updateProxyUrl(save.address), std::chrono::seconds(60)));
  notifier.reset();
  EXPECT_FALSE(testing::fileBytes(profile.path).contains(kShownMask.toUtf8()));
  EXPECT_FALSE(testing::fileBytes(profile.path).contains("pw@"));
  notifier = profile.open();
  EXPECT_EQ(notifier->state().proxyUrl, QStringLiteral("socks5://user:pw@127.0.0.1:1081"));
  testing::drainEvents();
}

TEST(ProxyPasswordKeyringTest, WithoutAKeyringAProxyWithAPasswordIsRefusedAndNothingIsWritten) {
  if (qEnvironmentVariable(kProxyKeyringSessionVariable).isEmpty()) {
    runProxyTestInSession(QStringLiteral("bare"));
    return;
  }
  QTemporaryDir folder;
  KeyringProfile profile(folder.path());
  std::unique_ptr<SettingsNotifier> notifier = profile.open();
  const int failed = notifier->saveFailedCount();
  EXPECT_FALSE(finish(notifier->updateProxyUrl(QStringLiteral("socks5://user:hunter2@127.0.0.1:1080")),
                      std::chrono::seconds(60)));
  EXPECT_EQ(notifier->saveFailedCount(), failed + 1);
  EXPECT_EQ(notifier->state().proxyUrl, std::nullopt);
  EXPECT_FALSE(testing::fileBytes(profile.path).contains("hunter2"));
  EXPECT_FALSE(testing::fileBytes(profile.path).contains("127.0.0.1:1080"));
  // Without a password the proxy needs no keyring.
  EXPECT_TRUE(finish(notifier->updateProxyUrl(QStringLiteral("socks5://127.0.0.1:1080")), std::chrono::seconds(60)));
  testing::drainEvents();
}

}  // namespace
}  // namespace app::settings
