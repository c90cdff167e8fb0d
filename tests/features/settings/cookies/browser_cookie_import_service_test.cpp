#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QHash>

namespace app::settings {
namespace {

using testing::finish;
using testing::openStore;

const QString kKey = QString::fromLatin1(BrowserCookieImportService::kPreferenceKey);

class BrowserCookieImportTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(store_);
    home_ = tempDir().filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home_));
    environment_.insert(QStringLiteral("HOME"), home_);
  }

  BrowserCookieImportService service() const {
    const QHash<QString, QString> environment = environment_;
    return BrowserCookieImportService(store_, [environment](const QString& name) { return environment.value(name); });
  }

  // Creates a profile folder below the fake home.
  void install(const QString& relative) { ASSERT_TRUE(QDir().mkpath(home_ + QLatin1Char('/') + relative)); }

  std::shared_ptr<preferences::PreferenceStore> store_;
  QString home_;
  QHash<QString, QString> environment_;
};

const char* const kUsualFolders[] = {".config/google-chrome", ".mozilla/firefox", ".config/microsoft-edge",
                                     ".config/BraveSoftware/Brave-Browser", ".config/opera", ".config/chromium",
                                     ".config/vivaldi"};

TEST_F(BrowserCookieImportTest, NothingInstalledMeansNoChoiceAndNoSuggestion) {
  const BrowserCookieImportService cookies = service();
  EXPECT_TRUE(cookies.detectInstalled().isEmpty());
  EXPECT_TRUE(cookies.suggestFallbackBrowserChain().isEmpty());
  EXPECT_FALSE(cookies.suggestFallbackBrowser().has_value());
  EXPECT_FALSE(cookies.selectedBrowser().has_value());
  EXPECT_FALSE(cookies.cookiesFromBrowserArg().has_value());
}

TEST_F(BrowserCookieImportTest, EveryBrowserIsFoundInDeclarationOrderAndSuggestedInFallbackOrder) {
  for (const char* folder : kUsualFolders) install(QString::fromLatin1(folder));
  const BrowserCookieImportService cookies = service();
  EXPECT_EQ(cookies.detectInstalled(), BrowserTypes::values());
  EXPECT_EQ(cookies.suggestFallbackBrowserChain(),
            (QList<BrowserType>{BrowserType::chrome, BrowserType::edge, BrowserType::brave, BrowserType::firefox,
                                BrowserType::vivaldi, BrowserType::opera, BrowserType::chromium}));
  EXPECT_EQ(cookies.suggestFallbackBrowser(), BrowserType::chrome);
  for (const BrowserType browser : BrowserTypes::values()) {
    EXPECT_EQ(cookies.cookiesFromBrowserArgFor(browser), name(browser));
  }
}

TEST_F(BrowserCookieImportTest, AStoredBrowserThatIsNotInstalledReadsAsNoneAndStaysStored) {
  install(QStringLiteral(".config/google-chrome"));
  ASSERT_TRUE(finish(store_->setString(kKey, QStringLiteral("firefox"))));
  BrowserCookieImportService cookies = service();
  EXPECT_FALSE(cookies.selectedBrowser().has_value());
  EXPECT_FALSE(cookies.cookiesFromBrowserArg().has_value());
  EXPECT_EQ(cookies.suggestFallbackBrowserChain(), QList<BrowserType>{BrowserType::chrome});
  EXPECT_EQ(store_->getString(kKey).dataOrThrow(), QStringLiteral("firefox"));

  // Installing it again brings the choice back.
  install(QStringLiteral(".mozilla/firefox/abcd.default-release"));
  EXPECT_EQ(cookies.selectedBrowser(), BrowserType::firefox);
  EXPECT_EQ(cookies.cookiesFromBrowserArg(), QStringLiteral("firefox"));
}

TEST_F(BrowserCookieImportTest, StoredNamesMatchExactly) {
  for (const char* folder : kUsualFolders) install(QString::fromLatin1(folder));
  const BrowserCookieImportService cookies = service();
  for (const char* stored : {"Chrome", "chrome ", "safari", "", "google-chrome"}) {
    ASSERT_TRUE(finish(store_->setString(kKey, QString::fromLatin1(stored))));
    EXPECT_FALSE(cookies.selectedBrowser().has_value()) << stored;
  }
  ASSERT_TRUE(finish(store_->setInt(kKey, 1)));
  EXPECT_FALSE(cookies.selectedBrowser().has_value());
  EXPECT_EQ(BrowserTypes::fromString(QStringLiteral("vivaldi")), BrowserType::vivaldi);
  EXPECT_EQ(label(BrowserType::edge), QStringLiteral("Microsoft Edge"));
}

TEST_F(BrowserCookieImportTest, TheChoiceIsStoredByNameOrRemoved) {
  install(QStringLiteral(".config/BraveSoftware/Brave-Browser"));
  BrowserCookieImportService cookies = service();
  ASSERT_TRUE(finish(cookies.setSelectedBrowser(BrowserType::brave)));
  EXPECT_EQ(store_->getString(kKey).dataOrThrow(), QStringLiteral("brave"));
  EXPECT_EQ(cookies.selectedBrowser(), BrowserType::brave);
  ASSERT_TRUE(finish(cookies.setSelectedBrowser(std::nullopt)));
  EXPECT_FALSE(store_->containsKey(kKey));
}

TEST_F(BrowserCookieImportTest, SnapAndFlatpakProfilesAreFoundAndPassedByFolder) {
  const std::pair<BrowserType, const char*> variants[] = {
      {BrowserType::chrome, ".var/app/com.google.Chrome/config/google-chrome"},
      {BrowserType::firefox, "snap/firefox/common/.mozilla/firefox"},
      {BrowserType::firefox, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
      {BrowserType::firefox, ".config/mozilla/firefox"},
      {BrowserType::edge, ".var/app/com.microsoft.Edge/config/microsoft-edge"},
      {BrowserType::brave, "snap/brave/current/.config/BraveSoftware/Brave-Browser"},
      {BrowserType::brave, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
      {BrowserType::opera, "snap/opera/current/.config/opera"},
      {BrowserType::opera, ".var/app/com.opera.Opera/config/opera"},
      {BrowserType::chromium, "snap/chromium/common/chromium"},
      {BrowserType::chromium, ".var/app/org.chromium.Chromium/config/chromium"},
      {BrowserType::vivaldi, "snap/vivaldi/current/.config/vivaldi"},
      {BrowserType::vivaldi, ".var/app/com.vivaldi.Vivaldi/config/vivaldi"},
  };
  for (const auto& [browser, folder] : variants) {
    ASSERT_TRUE(QDir(home_).removeRecursively());
    install(QString::fromLatin1(folder));
    const BrowserCookieImportService cookies = service();
    EXPECT_EQ(cookies.detectInstalled(), QList<BrowserType>{browser}) << folder;
    EXPECT_EQ(cookies.cookiesFromBrowserArgFor(browser), name(browser) + QLatin1Char(':') + home_ + QLatin1Char('/') +
                                                              QString::fromLatin1(folder))
        << folder;
  }
  // The usual folder wins over a variant.
  install(QStringLiteral(".config/vivaldi"));
  EXPECT_EQ(service().cookiesFromBrowserArgFor(BrowserType::vivaldi), QStringLiteral("vivaldi"));
}

TEST_F(BrowserCookieImportTest, TheConfigFolderFollowsXdgConfigHome) {
  const QString config = tempDir().filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/chromium")));
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  EXPECT_EQ(service().detectInstalled(), QList<BrowserType>{BrowserType::chromium});
  EXPECT_EQ(service().cookiesFromBrowserArgFor(BrowserType::chromium), QStringLiteral("chromium"));
  // A relative value is ignored.
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("elsewhere"));
  EXPECT_TRUE(service().detectInstalled().isEmpty());
  // Without HOME the folders are looked up from the root.
  environment_.clear();
  EXPECT_EQ(service().profileFolders(BrowserType::opera).first(), QStringLiteral("/.config/opera"));
}

}  // namespace
}  // namespace app::settings
