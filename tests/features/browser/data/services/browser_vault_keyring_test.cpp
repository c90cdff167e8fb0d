// The browser vaults on a real gnome-keyring of the test's own: the items secret-tool sees appear
// and go with writes, expiry, eviction, purges and deletions; a purge after the index item was lost
// still removes the credentials; and the start-up purge says nothing to a keyring that has no
// collection to read.

#include "app/startup/browser_vault_upkeep.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::browser::keyring_tests {
namespace {

using ::app::testing::awaitTask;
using namespace std::chrono_literals;

const QString kService = QStringLiteral("com.example.browser-vault-tests");
// The start-up purge takes the system clock: the tests' time is today's.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch();
constexpr qint64 kDay = 86'400'000;
const QString kJar = QStringLiteral("# Netscape HTTP Cookie File\n.example.test\tTRUE\t/\tFALSE\t0\tsid\tabc\n");
const QString kFile = QStringLiteral("https://files.example.test/form/export");

QString intentNumber(int n) { return QStringLiteral("intent_%1").arg(n, 24, 16, QLatin1Char('0')); }

QString secretTool(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  // secret-tool writes the attribute lines of a listing to its error channel.
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(QStringLiteral("secret-tool"), arguments);
  if (!tool.waitForStarted(10000)) return QStringLiteral("<secret-tool did not start>");
  if (!input.isEmpty()) tool.write(input);
  tool.closeWriteChannel();
  tool.waitForFinished(30000);
  return QString::fromUtf8(tool.readAll());
}

// The item names secret-tool finds under the test's service, sorted.
QStringList itemsInKeyring() {
  const QString listing =
      secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), kService});
  static const QRegularExpression user(QStringLiteral(R"(^attribute\.user = (.*)$)"), QRegularExpression::MultilineOption);
  QStringList names;
  QRegularExpressionMatchIterator found = user.globalMatch(listing);
  while (found.hasNext()) names.append(found.next().captured(1));
  names.sort();
  return names;
}

QStringList sorted(QStringList names) {
  names.sort();
  return names;
}

constexpr char kChildVariable[] = "APP_TEST_BROWSER_VAULT_KEYRING_CHILD";

// The keychain library remembers the first keyring it talked to for the life of the process, so
// each test talks to the keyring its parent started from a child process of its own.
bool runsInParent() {
  if (qEnvironmentVariableIsSet(kChildVariable)) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter = QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test->name());
  QProcess child;
  QProcessEnvironment environment = ::app::testing::childTestEnvironment();
  environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
  EXPECT_TRUE(child.waitForStarted());
  EXPECT_TRUE(child.waitForFinished(240000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
  return true;
}

QString lookup(const QString& key) {
  return secretTool({QStringLiteral("lookup"), QStringLiteral("server"), kService, QStringLiteral("user"), key});
}

class BrowserVaultKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) GTEST_SKIP() << "secret-tool is missing";
    if (qEnvironmentVariableIsSet(kChildVariable)) return;
    const QString refused = keyring_.start(home_.path(), QByteArray("vault-test-password"));
    if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  }

  QString cookieKey(int n) const { return BrowserSessionCookieVault::entryPrefix() + intentNumber(n); }
  QString directKey(qint64 id) const { return BrowserDirectRequestVault::entryPrefix() + QString::number(id); }

  ::app::testing::TempDir home_;
  ::app::testing::KeyringDaemon keyring_;
  std::shared_ptr<BrowserSecretStorage> storage_ = BrowserSecretStorage::keychain(kService, 20s);
  qint64 now_ = kNow;
  BrowserVaultClock clock_ = [this] { return now_; };
};

TEST_F(BrowserVaultKeyringTest, CookieEntriesLiveInTheKeyringUntilTheyExpireArePurgedOrDeleted) {
  if (runsInParent()) return;
  BrowserSessionCookieVault vault(storage_, clock_);
  const BrowserHeaderList headers{{QStringLiteral("authorization"), QStringLiteral("Bearer keyring-token")}};
  ASSERT_TRUE(awaitTask(vault.write(intentNumber(1), kJar, {}, headers)));
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{cookieKey(1), BrowserSessionCookieVault::indexKey()}));
  EXPECT_TRUE(lookup(cookieKey(1)).contains(QStringLiteral("Bearer keyring-token")));

  const std::optional<BrowserSessionCredentials> read = awaitTask(vault.readCredentials(intentNumber(1)));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cookies, kJar);
  EXPECT_EQ(read->sensitiveHeaders, headers);

  // Exactly a day old it still reads; a millisecond later it is gone from the keyring.
  now_ = kNow + kDay;
  EXPECT_TRUE(awaitTask(vault.readCredentials(intentNumber(1))).has_value());
  now_ = kNow + kDay + 1;
  EXPECT_FALSE(awaitTask(vault.readCredentials(intentNumber(1))).has_value());
  EXPECT_FALSE(itemsInKeyring().contains(cookieKey(1)));

  // Two written long ago, one now: the purge leaves the fresh one.
  now_ = kNow - 2 * kDay;
  ASSERT_TRUE(awaitTask(vault.write(intentNumber(2), kJar, {})));
  ASSERT_TRUE(awaitTask(vault.write(intentNumber(3), kJar, {})));
  now_ = kNow;
  ASSERT_TRUE(awaitTask(BrowserSessionCookieVault(storage_).write(intentNumber(4), kJar, {})));
  awaitTask(vault.purgeExpired());
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{cookieKey(4), BrowserSessionCookieVault::indexKey()}));

  awaitTask(vault.remove(intentNumber(4)));
  EXPECT_EQ(itemsInKeyring(), QStringList{BrowserSessionCookieVault::indexKey()});
  EXPECT_EQ(lookup(BrowserSessionCookieVault::indexKey()), QStringLiteral("{}"));
}

TEST_F(BrowserVaultKeyringTest, TheTwoHundredFiftySeventhIdEvictsTheOldestEntry) {
  if (runsInParent()) return;
  BrowserSessionCookieVault vault(storage_, clock_);
  for (const int n : {0, 7}) ASSERT_TRUE(awaitTask(vault.write(intentNumber(n), kJar, {})));
  // A full index as 256 earlier writes leave it; two of its entries are still in the keyring.
  QString index = QStringLiteral("{");
  for (int i = 0; i < 256; ++i) {
    if (i > 0) index += QLatin1Char(',');
    index += QStringLiteral("\"%1\":%2").arg(intentNumber(i)).arg(kNow + (i == 7 ? -9 : i));
  }
  index += QLatin1Char('}');
  ASSERT_TRUE(awaitTask(storage_->write(BrowserSessionCookieVault::indexKey(), index)).isSuccess());
  now_ = kNow + 1000;
  ASSERT_TRUE(awaitTask(vault.write(intentNumber(256), kJar, {})));
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{cookieKey(0), cookieKey(256), BrowserSessionCookieVault::indexKey()}));
  const QString stored = lookup(BrowserSessionCookieVault::indexKey());
  EXPECT_EQ(stored.count(QStringLiteral("intent_")), 256);
  EXPECT_FALSE(stored.contains(intentNumber(7)));
  EXPECT_TRUE(stored.contains(intentNumber(256)));
}

TEST_F(BrowserVaultKeyringTest, APurgeAfterTheIndexWasLostStillRemovesTheOldCredentials) {
  if (runsInParent()) return;
  BrowserSessionCookieVault cookies(storage_, clock_);
  BrowserDirectRequestVault requests(storage_, clock_);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  now_ = kNow - kDay - 60'000;
  ASSERT_TRUE(awaitTask(cookies.write(intentNumber(1), kJar, {})));
  ASSERT_TRUE(awaitTask(requests.write(kJar, 11, referer, {}, kFile)));
  // Both index items are lost; a fresh entry written since is not listed either.
  const auto loseIndexes = [this] {
    ASSERT_TRUE(awaitTask(storage_->remove(BrowserSessionCookieVault::indexKey())).isSuccess());
    ASSERT_TRUE(awaitTask(storage_->remove(BrowserDirectRequestVault::indexKey())).isSuccess());
  };
  loseIndexes();
  now_ = kNow;
  ASSERT_TRUE(awaitTask(cookies.write(intentNumber(2), kJar, {})));
  loseIndexes();
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{cookieKey(1), cookieKey(2), directKey(11)}));

  awaitTask(core::purgeBrowserVaultsAtStartup(storage_));
  // The fresh entry keeps its day; the old ones are gone although no index listed them.
  EXPECT_EQ(itemsInKeyring(), QStringList{cookieKey(2)});
}

TEST_F(BrowserVaultKeyringTest, AOneShotPostIsHandedOutOnceAndAResetLeavesNothing) {
  if (runsInParent()) return;
  BrowserDirectRequestVault vault(storage_, clock_);
  BrowserDirectRequestWriteOptions post;
  post.requestMethod = QStringLiteral("POST");
  post.bodyBase64 = QStringLiteral("cmVwb3J0PXllYXJseQ==");
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 21, {}, {}, kFile, post)));
  BrowserDirectRequestWriteOptions get;
  get.cookiesString = QStringLiteral("sid=abc");
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 22, {}, {}, kFile, get)));
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{directKey(21), directKey(22), BrowserDirectRequestVault::indexKey()}));

  const std::optional<BrowserDirectRequestContext> taken = awaitTask(vault.consumeOneShotPost(21, kFile));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->bodyBase64, post.bodyBase64);
  EXPECT_FALSE(awaitTask(vault.consumeOneShotPost(21, kFile)).has_value());
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{directKey(22), BrowserDirectRequestVault::indexKey()}));

  EXPECT_TRUE(awaitTask(vault.deleteForVaultReset(22)));
  EXPECT_EQ(itemsInKeyring(), QStringList{BrowserDirectRequestVault::indexKey()});
  EXPECT_EQ(lookup(BrowserDirectRequestVault::indexKey()), QStringLiteral("{}"));
}

// In this process: nothing here reaches a keyring, so the keychain library remembers none.
TEST_F(BrowserVaultKeyringTest, AKeyringThatIsGoneRefusesWritesAndOnlyTheInAppPathFallsBackToMemory) {
  if (qEnvironmentVariableIsSet(kChildVariable)) return;
  keyring_.kill();
  const auto storage = BrowserSecretStorage::keychain(kService, 5s);
  EXPECT_FALSE(awaitTask(storage->mayHoldItems()));
  EXPECT_FALSE(awaitTask(BrowserSessionCookieVault(storage).write(intentNumber(1), kJar, {})));
  BrowserDirectRequestVault vault(storage);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  EXPECT_FALSE(awaitTask(vault.write(std::nullopt, 5, referer, {}, kFile)));
  BrowserDirectRequestWriteOptions fallback;
  fallback.allowEphemeralFallback = true;
  EXPECT_TRUE(awaitTask(vault.write(std::nullopt, 5, referer, {}, kFile, fallback)));
  const std::optional<BrowserDirectRequestContext> kept = awaitTask(vault.read(5, kFile));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->headers, referer);
}

// A profile made by this version finishes its downloads without a word to the keyring; the first
// context it stores still lands there and goes at the download's end.
TEST_F(BrowserVaultKeyringTest, AFreshProfileFinishesItsDownloadsWithoutTheKeyring) {
  if (runsInParent()) return;
  ::app::testing::SecretServiceWatch watch;
  ASSERT_TRUE(watch.start(home_.path())) << "dbus-monitor did not hear the keyring";
  preferences::PreferenceStore::Options options;
  options.filePath = home_.filePath(QStringLiteral("profile/preferences.json"));
  const std::shared_ptr<preferences::PreferenceStore> preferences =
      awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  ASSERT_TRUE(preferences->openedWithoutFile());
  BrowserRequestContextRecord::startFresh(*preferences);
  auto vault = std::make_shared<BrowserDirectRequestVault>(
      storage_, clock_, std::make_shared<BrowserRequestContextRecord>(preferences));
  BrowserDirectRequestVaultPort port(vault);
  for (const qint64 id : {1, 2}) {
    EXPECT_FALSE(awaitTask(port.read(id, kFile)).has_value());
    EXPECT_FALSE(awaitTask(port.consumeOneShotPost(id, kFile)).has_value());
    awaitTask(port.remove(id));
  }
  // A listing of our own marks where the downloads' traffic would end.
  ASSERT_TRUE(awaitTask(storage_->keysWithPrefix(BrowserDirectRequestVault::entryPrefix())).isSuccess());
  ASSERT_TRUE(::app::testing::runUntil([&] { return !watch.secretMessages().isEmpty(); }, 30s)) << watch.text().toStdString();
  EXPECT_EQ(watch.secretMessages().constFirst(), QStringLiteral("Service.SearchItems")) << watch.text().toStdString();
  EXPECT_EQ(itemsInKeyring(), QStringList());

  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  ASSERT_TRUE(awaitTask(vault->write(std::nullopt, 3, referer, {}, kFile)));
  EXPECT_EQ(itemsInKeyring(), sorted(QStringList{directKey(3), BrowserDirectRequestVault::indexKey()}));
  const std::optional<downloads::ports::DirectRequestContext> context = awaitTask(port.read(3, kFile));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->requestHeaders, referer);
  awaitTask(port.remove(3));
  EXPECT_EQ(itemsInKeyring(), QStringList{BrowserDirectRequestVault::indexKey()});
}

// A fresh account outside GNOME: the keyring holds no collection, and the start-up purge must not
// make the desktop ask for a new keyring's password.
TEST(BrowserVaultFreshKeyringTest, TheStartUpPurgeSaysNothingToAKeyringWithoutCollections) {
  ::app::testing::TempDir home;
  ::app::testing::KeyringDaemon keyring;
  const QString refused = keyring.start(home.path());
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  ::app::testing::SecretServiceWatch watch;
  ASSERT_TRUE(watch.start(home.path())) << "dbus-monitor did not hear the keyring";
  const auto storage = BrowserSecretStorage::keychain(kService, 10s);
  EXPECT_FALSE(awaitTask(storage->mayHoldItems()));
  awaitTask(core::purgeBrowserVaultsAtStartup(storage));
  ::app::testing::runFor(300ms);
  EXPECT_EQ(watch.secretMessages().join(QLatin1Char(' ')).toStdString(), "") << watch.text().toStdString();
  EXPECT_TRUE(watch.promptPaths().isEmpty());
}

}  // namespace
}  // namespace app::browser::keyring_tests
