#include "features/settings/data/proxy_settings_store.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "features/settings/settings_test_support.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using testing::fileBytes;
using testing::fileJson;
using testing::finish;

class ProxySettingsStoreTest : public testing::PreferenceFileTest {
 protected:
  void opened() override { proxies_ = std::make_shared<ProxySettingsStore>(preferences_, secrets_); }

  std::shared_ptr<ProxySettingsStore> proxies_;
};

TEST_F(ProxySettingsStoreTest, ProxyListReadingKeepsOnlyUsableEntries) {
  openWith(R"({"settings_proxy_list": "socks5://10.0.0.1:1080\n\n   \nftp://x:1\nhttp://proxy.example"})");
  EXPECT_EQ(proxies_->getProxyList(), QStringList{QStringLiteral("socks5://10.0.0.1:1080")});
  openWith(R"({"settings_proxy_url": "http://no-port.example"})");
  EXPECT_EQ(proxies_->getProxyUrl(), std::nullopt);
}

TEST_F(ProxySettingsStoreTest, ProxyListWritesAreAllOrNothing) {
  ASSERT_TRUE(finish(proxies_->saveProxyList({QStringLiteral("http://a.example:3128")})));
  EXPECT_FALSE(finish(proxies_->saveProxyList(
      {QStringLiteral("https://b.example:443"), QStringLiteral("not a proxy"), QStringLiteral("socks5://c:1080")})));
  EXPECT_EQ(fileJson(path())["settings_proxy_list"], "http://a.example:3128");

  ASSERT_TRUE(finish(proxies_->saveProxyList(
      {QStringLiteral(" https://b.example:443 "), QStringLiteral(""), QStringLiteral("socks5://c:1080")})));
  EXPECT_EQ(fileJson(path())["settings_proxy_list"], "https://b.example:443\nsocks5://c:1080");

  ASSERT_TRUE(finish(proxies_->saveProxyList({QStringLiteral("  "), QString()})));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_list")));
}

TEST_F(ProxySettingsStoreTest, ProxyUrlWritesRejectWhatIsNoProxyAndRemoveOnBlank) {
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("socks5://[::1]:9050"))));
  EXPECT_EQ(proxies_->getProxyUrl(), QStringLiteral("socks5://[::1]:9050"));
  EXPECT_FALSE(finish(proxies_->saveProxyUrl(QStringLiteral("http://host:99999"))));
  EXPECT_EQ(proxies_->getProxyUrl(), QStringLiteral("socks5://[::1]:9050"));
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("   "))));
  EXPECT_FALSE(store_->containsKey(QStringLiteral("settings_proxy_url")));
}

TEST_F(ProxySettingsStoreTest, AProxyPasswordGoesToTheKeychainNeverToTheFile) {
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("http://alice:s3cr%40t@proxy.example:3128"))));
  ASSERT_TRUE(finish(proxies_->saveProxyList(
      {QStringLiteral("socks5://bob:hunter2@10.0.0.2:1080"), QStringLiteral("https://open.example:443")})));

  const QByteArray file = fileBytes(path());
  EXPECT_FALSE(file.contains("s3cr")) << file.constData();
  EXPECT_FALSE(file.contains("hunter2")) << file.constData();
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://alice@proxy.example:3128");

  // Reading puts the passwords back for the network layer.
  EXPECT_EQ(finish(proxies_->loadProxyUrl()), QStringLiteral("http://alice:s3cr%40t@proxy.example:3128"));
  EXPECT_EQ(finish(proxies_->loadProxyList()),
            (QStringList{QStringLiteral("socks5://bob:hunter2@10.0.0.2:1080"), QStringLiteral("https://open.example:443")}));

  // A new address drops the old password.
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("http://alice:other@second.example:8080"))));
  EXPECT_EQ(secrets_->entries().size(), 2);
  EXPECT_FALSE(secrets_->entries().contains(QStringLiteral("settings_proxy_url|http://alice@proxy.example:3128")));
}

TEST_F(ProxySettingsStoreTest, AKeychainThatFailsRefusesAPasswordAndLeavesTheFileAlone) {
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("http://old.example:3128"))));
  secrets_->setFailing(true);
  EXPECT_FALSE(finish(proxies_->saveProxyUrl(QStringLiteral("http://u:p@new.example:3128"))));
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://old.example:3128");
  // Addresses without a password need no keychain.
  EXPECT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("http://plain.example:3128"))));
}

TEST_F(ProxySettingsStoreTest, ARefusedAddressWritePutsThePreviousPasswordBack) {
  ASSERT_TRUE(finish(proxies_->saveProxyUrl(QStringLiteral("http://u:first@proxy.example:3128"))));
  disk_->refuseNext();
  EXPECT_FALSE(finish(proxies_->saveProxyUrl(QStringLiteral("http://u:second@proxy.example:3128"))));
  EXPECT_EQ(finish(proxies_->loadProxyUrl()), QStringLiteral("http://u:first@proxy.example:3128"));
}

TEST_F(ProxySettingsStoreTest, APasswordStoredByAnOlderVersionMovesToTheKeychainOnce) {
  openWith(R"({"settings_proxy_url": "http://carol:pw@proxy.example:3128",
               "settings_proxy_list": "socks5://dave:pw2@10.0.0.3:1080\nhttp://plain.example:80"})");
  EXPECT_EQ(finish(proxies_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(finish(proxies_->loadProxyList()),
            (QStringList{QStringLiteral("socks5://dave:pw2@10.0.0.3:1080"), QStringLiteral("http://plain.example:80")}));
  const QByteArray file = fileBytes(path());
  EXPECT_FALSE(file.contains(":pw@")) << file.constData();
  EXPECT_FALSE(file.contains(":pw2@")) << file.constData();

  // Later loads find the passwords in the keychain.
  open();
  EXPECT_EQ(finish(proxies_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(finish(proxies_->loadProxyList()).first(), QStringLiteral("socks5://dave:pw2@10.0.0.3:1080"));
}

TEST_F(ProxySettingsStoreTest, WithoutAKeychainAnOldPasswordStaysWhereItWasUntilItCanMove) {
  secrets_->setFailing(true);
  openWith(R"({"settings_proxy_url": "http://carol:pw@proxy.example:3128"})");
  EXPECT_EQ(finish(proxies_->loadProxyUrl()), QStringLiteral("http://carol:pw@proxy.example:3128"));
  EXPECT_EQ(fileJson(path())["settings_proxy_url"], "http://carol:pw@proxy.example:3128");
}

}  // namespace
}  // namespace app::settings
