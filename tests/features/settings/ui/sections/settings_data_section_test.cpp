#include "features/settings/ui/sections/settings_data_section.h"

#include "core/config/brand_config.h"
#include "features/settings/backup/settings_backup.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/ui/settings_looks.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/language_switch_check.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QDir>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using l10n::AppLocalizations;
using testing::finish;
using testing::waitUntil;

struct NoProxySink final : core::AppProxySink {
  void useAppProxy(const std::optional<QString>&) override {}
};

// One profile: a preference file, its settings notifier and its download folder.
struct Profile {
  explicit Profile(const QString& folder) : folder(folder) {
    QDir().mkpath(folder);
    downloads = QDir(folder).filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    path = QDir(folder).filePath(QStringLiteral("preferences.json"));
    disk = std::make_shared<testing::ScriptedDisk>();
    store = testing::openStore(path, disk);
    auto datasource = SettingsLocalDatasource::create(store, std::make_shared<core::InMemorySecureStorage>());
    auto repository = std::make_shared<SettingsRepositoryImpl>(datasource, core::Brand::tarnu);
    const QString shown = downloads;
    notifier = std::make_unique<SettingsNotifier>(repository, std::make_shared<NoProxySink>(),
                                                  [shown] { return core::Result<QString>::success(shown); });
    EXPECT_TRUE(waitUntil([this] { return notifier->isLoaded(); }));
    fallback = std::make_unique<QualityFallbackSwitch>(store);
  }

  QString folder;
  QString downloads;
  QString path;
  std::shared_ptr<testing::ScriptedDisk> disk;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<SettingsNotifier> notifier;
  std::unique_ptr<QualityFallbackSwitch> fallback;
};

class SettingsDataSectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    window_ = new QWidget;
    window_->resize(900, 600);
    new QVBoxLayout(window_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  static void TearDownTestSuite() {
    delete window_;
    testing::drainEvents();
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    a_ = std::make_unique<Profile>(dir_.filePath(QStringLiteral("a")));
    b_ = std::make_unique<Profile>(dir_.filePath(QStringLiteral("b")));
  }

  void TearDown() override {
    delete section_;
    controls::AppSnackBar::dismiss(window_);
    testing::drainEvents();
    a_.reset();
    b_.reset();
    testing::drainEvents();
  }

  // A fresh block over `profile`, choosing `picked` in its file dialogs.
  SettingsDataSection* open(Profile& profile) {
    delete section_;
    SettingsPageServices services;
    services.settings = profile.notifier.get();
    services.brand = core::Brand::tarnu;
    services.media.qualityFallback = profile.fallback.get();
    auto data = std::make_shared<SettingsDataServices>();
    data->preferences = profile.store;
    data->appName = QStringLiteral("Tarnu");
    data->version = QStringLiteral("3.1.0");
    data->brandWord = QStringLiteral("tarnu");
    data->pickSaveFile = [this](QWidget*, QString, QString name) -> QCoro::Task<core::Result<QString>> {
      suggested_ = name;
      co_return core::Result<QString>::success(picked_);
    };
    data->pickOpenFile = [this](QWidget*, QString) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(picked_);
    };
    data->invalidatePresets = [this] { ++presetInvalidations_; };
    data->resetHardwareDecoding = [this]() -> QCoro::Task<core::Result<void>> {
      ++decodingResets_;
      co_return core::Result<void>::success();
    };
    data->resetPlaylistSuggestions = [this]() -> QCoro::Task<core::Result<void>> {
      ++suggestionResets_;
      co_return core::Result<void>::success();
    };
    services.data = data;
    section_ = new SettingsDataSection(services, dataSectionRows(SettingsRowContext{core::Brand::tarnu}), window_);
    window_->layout()->addWidget(section_);
    section_->show();
    testing::drainEvents();
    return section_;
  }

  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(section_);
    return shown ? shown->message() : QString();
  }

  QString file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  QTemporaryDir dir_;
  std::unique_ptr<Profile> a_;
  std::unique_ptr<Profile> b_;
  SettingsDataSection* section_ = nullptr;
  QString picked_;
  QString suggested_;
  int presetInvalidations_ = 0;
  int decodingResets_ = 0;
  int suggestionResets_ = 0;
  static inline QWidget* window_ = nullptr;
};

TEST_F(SettingsDataSectionTest, ABackupMovesTheSettingsToAFreshProfileWithoutCredentialsOrAForeignFolder) {
  ASSERT_TRUE(finish(a_->notifier->update(table::maxConcurrentDownloads, qint64{5})));
  ASSERT_TRUE(finish(a_->notifier->update(table::autoStartDownloads, false)));
  ASSERT_TRUE(finish(a_->store->setString(QString::fromLatin1(keys::proxyUrl), QStringLiteral("http://user:secret@127.0.0.1:8080"))));
  ASSERT_TRUE(finish(a_->store->setString(QString::fromLatin1(keys::filenameTemplate), QStringLiteral("%(title)s.%(ext)s"))));

  picked_ = file("exported.json");
  finish(open(*a_)->exportSettings());
  EXPECT_EQ(suggested_, QStringLiteral("tarnu_settings_backup.json"));
  EXPECT_EQ(toast(), AppLocalizations::settingsExportSuccess());
  const QByteArray exported = testing::fileBytes(picked_);
  EXPECT_TRUE(exported.startsWith("{\n  \"app\": \"Tarnu\",\n  \"version\": \"3.1.0\",\n  \"exportedAt\": \""))
      << exported.left(120).toStdString();
  EXPECT_TRUE(exported.contains("\n  \"settings\": {\n    \""));
  EXPECT_FALSE(exported.contains("secret"));
  EXPECT_FALSE(QFile::exists(picked_ + QStringLiteral(".tmp")));

  finish(open(*b_)->importSettings());
  const SettingsState& shown = b_->notifier->state();
  EXPECT_EQ(shown.maxConcurrentDownloads, 5);
  EXPECT_FALSE(shown.autoStartDownloads);
  EXPECT_EQ(b_->store->getString(QString::fromLatin1(keys::proxyUrl)).dataOrThrow(), QStringLiteral("http://127.0.0.1:8080"));
  EXPECT_EQ(b_->store->getString(QString::fromLatin1(keys::filenameTemplate)).dataOrThrow(), QStringLiteral("%(title)s.%(ext)s"));
  // Profile A's folder is foreign here: left out, named, counted.
  EXPECT_EQ(b_->store->getString(QString::fromLatin1(keys::downloadPath)).dataOrThrow(), b_->downloads);
  EXPECT_TRUE(toast().startsWith(AppLocalizations::settingsImportSuccess())) << toast().toStdString();
  EXPECT_TRUE(toast().contains(a_->downloads)) << toast().toStdString();
  EXPECT_TRUE(toast().contains(AppLocalizations::settingsBackupLeftOut(1))) << toast().toStdString();
  EXPECT_EQ(presetInvalidations_, 0);
}

TEST_F(SettingsDataSectionTest, BadBackupsAreRefusedOrLeftOutWithTheMessage) {
  const auto envelope = [](const QByteArray& settings) {
    return QByteArray("{\"app\":\"Pelmor\",\"version\":\"1.0\",\"settings\":") + settings + "}";
  };
  QByteArray nested = QByteArray(100000, '[') + QByteArray(100000, ']');
  QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
  const QByteArray wide = utf16(QString::fromUtf8(envelope("{\"settings_max_concurrent_downloads\":6}")));
  struct Case {
    const char* name;
    QByteArray contents;
    qint64 size = 0;  // when set, the file is this large
    // Empty: refused with the import error and nothing written.
    QString shownPart;
  };
  const std::vector<Case> cases{
      {"not JSON", "settings, please"},
      {"an array", "[{\"app\":\"Tarnu\",\"settings\":{}}]"},
      {"50 MB", envelope("{}"), 50LL * 1024 * 1024},
      {"nested", envelope(QByteArray("{\"x\":") + nested + "}")},
      {"UTF-16", wide},
      {"lacking app", "{\"settings\":{\"settings_max_concurrent_downloads\":6}}"},
      {"settings not an object", envelope("[]")},
      {"wrong types", envelope("{\"settings_max_concurrent_downloads\":\"six\",\"settings_auto_start_downloads\":1}"), 0,
       AppLocalizations::settingsBackupLeftOut(2)},
      {"foreign folder", envelope("{\"settings_download_path\":\"/opt/elsewhere\"}"), 0, QStringLiteral("/opt/elsewhere")},
      {"template leaving the folder", envelope("{\"settings_filename_template\":\"../%(title)s\"}"), 0,
       QStringLiteral("../%(title)s")},
  };
  for (const Case& c : cases) {
    picked_ = file("bad.json");
    testing::writeFile(picked_, c.contents);
    if (c.size > 0) ASSERT_TRUE(QFile::resize(picked_, c.size));
    const QByteArray before = testing::fileBytes(b_->path);
    finish(open(*b_)->importSettings());
    if (c.shownPart.isEmpty()) {
      EXPECT_EQ(toast(), AppLocalizations::settingsImportError()) << c.name;
      EXPECT_EQ(testing::fileBytes(b_->path), before) << c.name;
    } else {
      EXPECT_TRUE(toast().startsWith(AppLocalizations::settingsImportSuccess())) << c.name;
      EXPECT_TRUE(toast().contains(c.shownPart)) << c.name << ": " << toast().toStdString();
    }
    EXPECT_EQ(b_->notifier->state().maxConcurrentDownloads, 3) << c.name;
    EXPECT_EQ(b_->store->getString(QString::fromLatin1(keys::downloadPath)).dataOrThrow(), b_->downloads) << c.name;
    controls::AppSnackBar::dismiss(window_);
  }
}

TEST_F(SettingsDataSectionTest, ABackupProxyTheProxyCheckRefusesIsLeftOutAndTheRestImported) {
  ASSERT_TRUE(finish(b_->notifier->updateProxyUrl(QStringLiteral("http://127.0.0.1:3128"))));
  picked_ = file("proxies.json");
  testing::writeFile(picked_, R"({
  "app": "Tarnu",
  "version": "3.1.0",
  "exportedAt": "2026-12-30T10:00:00.000",
  "settings": {
    "settings_max_concurrent_downloads": 6,
    "settings_proxy_url": "http://::::",
    "settings_proxy_list": "http://127.0.0.1:8080\nhttp://user@:",
    "settings_geo_bypass_country": "DE"
  }
})");
  finish(open(*b_)->importSettings());
  const SettingsState& shown = b_->notifier->state();
  EXPECT_EQ(shown.maxConcurrentDownloads, 6);
  EXPECT_EQ(shown.geoBypassCountry, QStringLiteral("DE"));
  // The proxy typed before stays; the refused list leaves none.
  EXPECT_EQ(shown.proxyUrl, QStringLiteral("http://127.0.0.1:3128"));
  EXPECT_EQ(b_->store->getString(QString::fromLatin1(keys::proxyUrl)).dataOrThrow(), QStringLiteral("http://127.0.0.1:3128"));
  EXPECT_TRUE(shown.proxyList.isEmpty());
  EXPECT_FALSE(b_->store->containsKey(QString::fromLatin1(keys::proxyList)));
  EXPECT_TRUE(toast().startsWith(AppLocalizations::settingsImportSuccess())) << toast().toStdString();
  EXPECT_TRUE(toast().contains(AppLocalizations::settingsBackupLeftOut(2))) << toast().toStdString();
}

TEST_F(SettingsDataSectionTest, ExportThatCannotBeWrittenSaysSoAndCancellingWritesNothing) {
  testing::writeFile(file("plain"), "not a folder");
  picked_ = QDir(file("plain")).filePath(QStringLiteral("backup.json"));
  finish(open(*a_)->exportSettings());
  EXPECT_EQ(toast(), AppLocalizations::settingsBackupExportError());

  controls::AppSnackBar::dismiss(window_);
  picked_.clear();
  finish(open(*a_)->exportSettings());
  finish(section_->importSettings());
  EXPECT_EQ(toast(), QString());
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
}

TEST_F(SettingsDataSectionTest, ResetAfterConfirmationRestoresDefaultsAndItsFollowUps) {
  for (const bool confirm : {false, true}) {
    ASSERT_TRUE(finish(b_->notifier->update(table::maxConcurrentDownloads, qint64{7})));
    ASSERT_TRUE(finish(b_->fallback->set(false)));
    QCoro::Task<void> reset = open(*b_)->showResetDialog();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&dialog] {
      dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      return dialog != nullptr && dialog->isVisible();
    }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(confirm ? QStringLiteral("app_confirm_confirm")
                                                              : QStringLiteral("app_confirm_cancel")),
                      Qt::LeftButton);
    finish(std::move(reset));
    EXPECT_EQ(b_->notifier->state().maxConcurrentDownloads, confirm ? 3 : 7) << confirm;
    EXPECT_EQ(b_->fallback->value(), confirm) << confirm;
    EXPECT_EQ(decodingResets_, confirm ? 1 : 0);
    EXPECT_EQ(suggestionResets_, confirm ? 1 : 0);
    EXPECT_EQ(toast(), confirm ? AppLocalizations::settingsResetSuccess() : QString());
  }
}

TEST_F(SettingsDataSectionTest, AResetTheStoreRefusesEndsInTheUnexpectedError) {
  b_->disk->refuseAll(true);
  QCoro::Task<void> reset = open(*b_)->showResetDialog();
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&dialog] {
    dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return dialog != nullptr && dialog->isVisible();
  }));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("app_confirm_confirm")), Qt::LeftButton);
  finish(std::move(reset));
  EXPECT_EQ(toast(), AppLocalizations::errorUnexpected());
  EXPECT_EQ(decodingResets_, 0);
  b_->disk->refuseAll(false);
}

TEST_F(SettingsDataSectionTest, ALiveLanguageSwitchLeavesNoTextOfTheOldLanguage) {
  const QStringList differences = app::testing::liveSwitchDifferences([this]() -> QWidget* {
    SettingsPageServices services;
    services.settings = b_->notifier.get();
    services.brand = core::Brand::tarnu;
    services.data = std::make_shared<SettingsDataServices>();
    auto* block = new SettingsDataSection(services, dataSectionRows(SettingsRowContext{core::Brand::tarnu}), nullptr);
    block->resize(900, 400);
    return block;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsDataSectionTest, TheBlockAndItsMessageDrawInEveryBrandBothThemesAndRightToLeft) {
  testing::forEachSettingsLook(QStringLiteral("settings_data_block"), [this](const testing::SettingsLookCase&, const QString& stem) {
    picked_ = file("foreign.json");
    testing::writeFile(picked_, "{\"app\":\"Tarnu\",\"settings\":{\"settings_download_path\":\"/opt/elsewhere\","
                                "\"settings_filename_template\":\"../%(title)s\"}}");
    finish(open(*b_)->importSettings());
    QTest::qWait(300);
    EXPECT_TRUE(window_->grab().save(stem + QStringLiteral(".png")));
    controls::AppSnackBar::dismiss(window_);
  });
}

}  // namespace
}  // namespace app::settings
