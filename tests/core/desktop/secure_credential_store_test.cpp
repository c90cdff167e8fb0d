#include "core/desktop/secure_credential_store.h"

#include "core/desktop/secret_service_readiness.h"

#include "app/startup/startup_service.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_log_output.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/settings_test_support.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using core::AppException;
using core::InMemorySecureStorage;
using core::KeychainSecureStorage;
using core::Result;
using core::SecureStorage;

using namespace std::chrono_literals;
using settings::testing::finish;
using settings::testing::openStore;
using settings::testing::ScriptedDisk;

constexpr qint64 kCredentialNow = 1'700'000'000'000;

// A keychain whose every answer comes on a later turn, as the Secret Service's do, and which counts
// the probe items written into it.
class SlowKeychain final : public SecureStorage {
 public:
  QCoro::Task<Result<std::optional<QString>>> read(QString key) override {
    co_await QCoro::sleepFor(5ms);
    auto answer = co_await inner.read(key);
    co_return answer;
  }
  QCoro::Task<Result<void>> write(QString key, QString value) override {
    if (key == QLatin1String(SecureCredentialStore::kProbeKey)) ++probes;
    co_await QCoro::sleepFor(5ms);
    if (refuse.contains(key)) co_return Result<void>::failure(AppException::storage(QStringLiteral("refused")));
    auto answer = co_await inner.write(key, value);
    co_return answer;
  }
  QCoro::Task<Result<void>> remove(QString key) override {
    co_await QCoro::sleepFor(5ms);
    auto answer = co_await inner.remove(key);
    co_return answer;
  }

  InMemorySecureStorage inner;
  QStringList refuse;
  int probes = 0;
};

class SecureCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_shared<ScriptedDisk>();
    preferences_ = openStore(dir_.filePath(QStringLiteral("preferences.json")), disk_);
    ASSERT_TRUE(preferences_);
    keychain_ = std::make_shared<SlowKeychain>();
  }

  std::unique_ptr<SecureCredentialStore> makeStore() {
    SecureCredentialStore::Options options;
    options.now = [this] { return now_; };
    options.memory = memory_;
    options.breadcrumb = [this](const QString& name, const QVariantMap& data) {
      breadcrumbs_.append(name + QLatin1Char('=') + data.value(QStringLiteral("ttl_hours")).toString());
    };
    return std::make_unique<SecureCredentialStore>(preferences_, keychain_, std::move(options));
  }

  testing::TempDir dir_;
  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<SlowKeychain> keychain_;
  std::shared_ptr<SecureCredentialStore::MemoryFallback> memory_ = std::make_shared<SecureCredentialStore::MemoryFallback>();
  qint64 now_ = kCredentialNow;
  QStringList breadcrumbs_;
};

TEST_F(SecureCredentialStoreTest, AWorkingKeychainTakesWritesAndReplacesOlderCopies) {
  finish(preferences_->setString(QStringLiteral("backend_api_key"), QStringLiteral("older")));
  finish(preferences_->setString(QStringLiteral("device_id"), QStringLiteral("device-older")));
  const auto store = makeStore();

  // An empty keychain value falls through to the older copy.
  ASSERT_TRUE(finish(keychain_->inner.write(QStringLiteral("device_id"), QString())).isSuccess());
  EXPECT_EQ(finish(store->read(QStringLiteral("device_id"))), QStringLiteral("device-older"));

  finish(store->write(QStringLiteral("backend_api_key"), QStringLiteral("fresh")));
  EXPECT_EQ(keychain_->inner.entries().value(QStringLiteral("backend_api_key")), QStringLiteral("fresh"));
  EXPECT_FALSE(preferences_->containsKey(QStringLiteral("backend_api_key")));
  EXPECT_EQ(finish(store->read(QStringLiteral("backend_api_key"))), QStringLiteral("fresh"));
  EXPECT_TRUE(finish(store->containsKey(QStringLiteral("backend_api_key"))));
  EXPECT_TRUE(memory_->isEmpty());
  // The probe item is gone again.
  EXPECT_FALSE(keychain_->inner.entries().contains(QLatin1String(SecureCredentialStore::kProbeKey)));

  finish(store->remove(QStringLiteral("backend_api_key")));
  EXPECT_EQ(finish(store->read(QStringLiteral("backend_api_key"))), std::nullopt);
  EXPECT_FALSE(finish(store->containsKey(QStringLiteral("backend_api_key"))));
  EXPECT_EQ(keychain_->probes, 1);
}

TEST_F(SecureCredentialStoreTest, OverlappingFirstOperationsShareOneProbe) {
  const auto store = makeStore();
  auto both = [](SecureCredentialStore& s) -> QCoro::Task<bool> {
    QCoro::Task<void> write = s.write(QStringLiteral("a"), QStringLiteral("1"));
    QCoro::Task<bool> contains = s.containsKey(QStringLiteral("b"));
    QCoro::Task<std::optional<QString>> read = s.read(QStringLiteral("a"));
    co_await std::move(write);
    const bool found = co_await std::move(contains);
    co_await std::move(read);
    co_return found;
  };
  EXPECT_FALSE(finish(both(*store)));
  EXPECT_EQ(keychain_->probes, 1);
  EXPECT_TRUE(finish(store->isSecureAvailable()));
  EXPECT_EQ(keychain_->inner.entries().value(QStringLiteral("a")), QStringLiteral("1"));
}

TEST_F(SecureCredentialStoreTest, AnUnusableKeychainFallsBackToMemoryForADay) {
  finish(preferences_->setString(QStringLiteral("opensubtitles_api_key"), QStringLiteral("older")));
  keychain_->inner.setFailing(true);
  const auto store = makeStore();

  finish(store->write(QStringLiteral("backend_api_key"), QStringLiteral("kept-in-memory")));
  EXPECT_EQ(finish(store->read(QStringLiteral("backend_api_key"))), QStringLiteral("kept-in-memory"));
  EXPECT_EQ(finish(store->read(QStringLiteral("opensubtitles_api_key"))), QStringLiteral("older"));
  EXPECT_FALSE(preferences_->containsKey(QStringLiteral("backend_api_key")));
  EXPECT_EQ(preferences_->getInt(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)).dataOrThrow(),
            kCredentialNow + 86'400'000);
  EXPECT_EQ(breadcrumbs_, QStringList{QStringLiteral("secure_credential_fallback=24")});

  const Result<void> verified = finish(store->writeVerified(QStringLiteral("k"), QStringLiteral("v")));
  ASSERT_TRUE(verified.isFailure());
  EXPECT_TRUE(verified.exceptionOrNull()->toString().contains(QStringLiteral("Failed to persist credential")));
  EXPECT_EQ(memory_->value(QStringLiteral("k")), QStringLiteral("v"));

  // Within the day a new instance takes the marker's word, even once the keychain is back.
  keychain_->inner.setFailing(false);
  now_ += 86'399'000;
  const auto later = makeStore();
  EXPECT_FALSE(finish(later->isSecureAvailable()));
  EXPECT_EQ(keychain_->probes, 1);

  // After it, the marker goes and the probe runs again.
  now_ += 2'000;
  const auto dayAfter = makeStore();
  EXPECT_TRUE(finish(dayAfter->isSecureAvailable()));
  EXPECT_EQ(keychain_->probes, 2);
  EXPECT_FALSE(preferences_->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)));
}

TEST_F(SecureCredentialStoreTest, MigrationRetriesWhatFailedAndVerifiedRemovalsReportTheDisk) {
  finish(preferences_->setString(QStringLiteral("backend_api_key"), QStringLiteral("api")));
  finish(preferences_->setString(QStringLiteral("device_id"), QStringLiteral("dev")));
  keychain_->refuse = {QStringLiteral("backend_api_key")};
  const auto store = makeStore();

  finish(store->migrateIfNeeded());
  EXPECT_TRUE(preferences_->containsKey(QStringLiteral("backend_api_key")));
  EXPECT_FALSE(preferences_->containsKey(QStringLiteral("device_id")));
  EXPECT_EQ(keychain_->inner.entries().value(QStringLiteral("device_id")), QStringLiteral("dev"));
  EXPECT_FALSE(preferences_->containsKey(QLatin1String(SecureCredentialStore::kMigratedKey)));

  keychain_->refuse.clear();
  finish(makeStore()->migrateIfNeeded());
  EXPECT_EQ(keychain_->inner.entries().value(QStringLiteral("backend_api_key")), QStringLiteral("api"));
  EXPECT_EQ(preferences_->getBool(QLatin1String(SecureCredentialStore::kMigratedKey)).dataOrThrow(), true);

  memory_->insert(QStringLiteral("token"), QStringLiteral("t"));
  disk_->refuseAll(true);
  const Result<void> removed = finish(store->removeVerified(QStringLiteral("token")));
  ASSERT_TRUE(removed.isFailure());
  EXPECT_TRUE(removed.exceptionOrNull()->toString().contains(QStringLiteral("Failed to persist credential deletion")));
  EXPECT_FALSE(memory_->contains(QStringLiteral("token")));
  disk_->refuseAll(false);
}

TEST_F(SecureCredentialStoreTest, MigrationWithNothingOlderToMoveLeavesTheKeychainUnasked) {
  // Nothing stored, and values an older version left empty.
  finish(makeStore()->migrateIfNeeded());
  finish(preferences_->setString(QStringLiteral("backend_api_key"), QString()));
  finish(preferences_->setString(QStringLiteral("device_id"), QString()));
  finish(makeStore()->migrateIfNeeded());
  EXPECT_EQ(keychain_->probes, 0);
  EXPECT_FALSE(preferences_->containsKey(QLatin1String(SecureCredentialStore::kMigratedKey)));
  EXPECT_FALSE(preferences_->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)));
}

// The real Secret Service: a gnome-keyring of the test's own on the test's private bus.
class GnomeKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
      GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    daemon_.setProcessEnvironment(environment);
    daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                   QStringLiteral("--replace")});
    ASSERT_TRUE(daemon_.waitForStarted());
    daemon_.write("test-keyring-password");
    daemon_.closeWriteChannel();
    const bool ready = testing::runUntil(
        [] {
          QProcess query;
          query.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.DBus"),
                       QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
          query.waitForFinished(5000);
          return query.readAllStandardOutput().contains("boolean true");
        },
        20s);
    if (!ready) GTEST_SKIP() << "the keyring did not come up on the bus";
  }
  void TearDown() override {
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      daemon_.waitForFinished(5000);
    }
  }

  testing::TempDir home_;
  testing::TempDir dir_;
  QProcess daemon_;
};

TEST_F(GnomeKeyringTest, ProbeWriteReadDeleteAndMigration) {
  const auto preferences = openStore(dir_.filePath(QStringLiteral("preferences.json")));
  finish(preferences->setString(QStringLiteral("device_id"), QStringLiteral("device-from-prefs")));
  SecureCredentialStore::Options options;
  options.memory = std::make_shared<SecureCredentialStore::MemoryFallback>();
  SecureCredentialStore store(preferences,
                              std::make_shared<KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 20s),
                              options);

  EXPECT_TRUE(finish(store.isSecureAvailable(), 60s));
  finish(store.write(QStringLiteral("backend_api_key"), QStringLiteral("s3cr3t")), 60s);
  EXPECT_EQ(finish(store.read(QStringLiteral("backend_api_key")), 60s), QStringLiteral("s3cr3t"));
  finish(store.migrateIfNeeded(), 60s);
  EXPECT_FALSE(preferences->containsKey(QStringLiteral("device_id")));
  EXPECT_EQ(finish(store.read(QStringLiteral("device_id")), 60s), QStringLiteral("device-from-prefs"));
  EXPECT_TRUE(preferences->getBool(QLatin1String(SecureCredentialStore::kMigratedKey)).dataOrThrow().value_or(false));
  finish(store.remove(QStringLiteral("backend_api_key")), 60s);
  finish(store.remove(QStringLiteral("device_id")), 60s);
  EXPECT_EQ(finish(store.read(QStringLiteral("backend_api_key")), 60s), std::nullopt);
  EXPECT_TRUE(options.memory->isEmpty());
  settings::testing::drainEvents();
}

// The app's own secrets go to the keychain only while it is open without a prompt; otherwise they
// live in memory and no failure is remembered for later starts.
TEST(QuietKeychainTest, TheAppsOwnSecretsGoToTheKeychainOnlyWhileItIsOpen) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open);
    testing::TempDir dir;
    const auto preferences = openStore(dir.filePath(QStringLiteral("preferences.json")));
    const auto keychain = std::make_shared<InMemorySecureStorage>();
    SecureCredentialStore::Options options;
    options.memory = std::make_shared<SecureCredentialStore::MemoryFallback>();
    int asked = 0;
    options.keychainReadyWithoutPrompt = [&asked, open]() -> QCoro::Task<bool> {
      ++asked;
      co_return open;
    };
    SecureCredentialStore store(preferences, keychain, options);
    finish(store.write(QStringLiteral("backend_api_key"), QStringLiteral("s3cr3t")), 60s);
    EXPECT_EQ(finish(store.read(QStringLiteral("backend_api_key")), 60s), QStringLiteral("s3cr3t"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(finish(keychain->read(QStringLiteral("backend_api_key")), 60s).dataOrThrow().has_value(), open);
    EXPECT_EQ(options.memory->contains(QStringLiteral("backend_api_key")), !open);
    EXPECT_FALSE(preferences->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)));
  }
}

// The bus check itself: an unlocked login keyring is open.
TEST(OpenKeyringTest, AnUnlockedLoginKeyringIsOpen) {
  testing::TempDir home;
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(home.path(), QByteArray("test-keyring-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  EXPECT_TRUE(finish(defaultKeyringOpen(), 30s));
  keyring.kill();
  EXPECT_FALSE(finish(defaultKeyringOpen(), 30s));
}

// A fresh account's desktop: gnome-keyring's Secret Service without any collection, so that the
// first item written anywhere asks the user for a new keyring's password. Everything said to the
// service is on record.
class FreshKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString refused = keyring_.start(home_.path());
    if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
    collections_ = testing::secretCollections();
    ASSERT_TRUE(collections_.has_value());
    ASSERT_TRUE(watch_.start(home_.path())) << "dbus-monitor did not hear the keyring";
  }

  testing::TempDir home_;
  testing::TempDir dir_;
  testing::KeyringDaemon keyring_;
  testing::SecretServiceWatch watch_;
  std::optional<QStringList> collections_;
};

TEST_F(FreshKeyringTest, StartUpLeavesTheKeyringClosedUntilTheUserSavesAProxyPassword) {
  const auto preferences = openStore(dir_.filePath(QStringLiteral("preferences.json")));
  const auto keychain = std::make_shared<KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 20s);
  SecureCredentialStore::Options options;
  options.memory = std::make_shared<SecureCredentialStore::MemoryFallback>();
  const auto credentials = std::make_shared<SecureCredentialStore>(preferences, keychain, options);
  core::StartupService first({.credentials = credentials});
  finish(first.initialize({}), 60s);
  settings::testing::drainEvents();

  // A later start, after a day-old failed probe's marker has run out.
  finish(preferences->setInt(QLatin1String(SecureCredentialStore::kUnavailableUntilKey), 1));
  core::StartupService later({.credentials = std::make_shared<SecureCredentialStore>(preferences, keychain, options)});
  finish(later.initialize({}), 60s);
  settings::testing::drainEvents();

  EXPECT_EQ(watch_.secretMessages().join(QLatin1Char(' ')).toStdString(), "") << watch_.text().toStdString();
  EXPECT_EQ(watch_.promptPaths().join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_EQ(testing::secretCollections(), collections_);

  // The user saves a proxy with a password: now the keyring is asked, and on this desktop it
  // wants a default collection made, which takes a prompt. Nobody answers it here, so the save
  // is refused rather than kept anywhere else.
  const auto settingsStore = settings::SettingsLocalDatasource::create(preferences, keychain);
  const bool saved = finish(settingsStore->proxies()->saveProxyUrl(QStringLiteral("http://someone:pa55@127.0.0.1:3128")), 60s);
  EXPECT_TRUE(watch_.secretMessages().contains(QStringLiteral("Service.CreateCollection"))) << watch_.text().toStdString();
  EXPECT_FALSE(watch_.promptPaths().isEmpty());
  EXPECT_FALSE(saved);
  settings::testing::drainEvents();
}

// The app's own identity (the backend key) on a fresh account: the keyring is not opened, asked
// for a collection or prompted; the key lives in memory for the run.
TEST_F(FreshKeyringTest, TheAppsOwnSecretsStayInMemoryWhileNoKeyringIsOpen) {
  const auto preferences = openStore(dir_.filePath(QStringLiteral("preferences.json")));
  const auto keychain = std::make_shared<KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 20s);
  SecureCredentialStore::Options options;
  options.memory = std::make_shared<SecureCredentialStore::MemoryFallback>();
  options.keychainReadyWithoutPrompt = [] { return defaultKeyringOpen(); };
  SecureCredentialStore store(preferences, keychain, options);
  finish(store.write(QStringLiteral("backend_api_key"), QStringLiteral("s3cr3t")), 60s);
  EXPECT_EQ(finish(store.read(QStringLiteral("backend_api_key")), 60s), QStringLiteral("s3cr3t"));
  EXPECT_FALSE(finish(store.isSecureAvailable(), 60s));
  settings::testing::drainEvents();

  EXPECT_EQ(watch_.secretMessages().join(QLatin1Char(' ')).toStdString(), "") << watch_.text().toStdString();
  EXPECT_EQ(watch_.promptPaths().join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_EQ(testing::secretCollections(), collections_);
  // Not a failed keyring: a later start asks again.
  EXPECT_FALSE(preferences->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)));
}

// What the application's log file holds so far.
QString credentialLogText() {
  core::AppLogOutput& output = core::AppLogOutput::instance();
  output.waitForInitialisation();
  const std::optional<QString> file = output.currentLogFile();
  return file ? QString::fromUtf8(settings::testing::fileBytes(*file)) : QString();
}

// The keyring at the moment of use is not there, or hangs and then dies in the middle of the call.
// Start-up never waits for it, the credentials fall back to memory and say so once, and a download
// through a proxy with a user name goes on without the password it could not read.
TEST(UnusableKeyringTest, NeitherStartUpNorADownloadWaitsOnAnAbsentOrDyingKeyring) {
  const char* const cases[] = {"absent", "hangs, then dies"};
  for (const char* const name : cases) {
    SCOPED_TRACE(name);
    const bool hangs = QByteArray(name) != "absent";
    testing::TempDir home;
    testing::TempDir dir;
    testing::KeyringDaemon keyring;
    if (hangs) {
      const QString refused = keyring.start(home.path(), QByteArray("test-keyring-password"));
      if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
      keyring.pause();
    }
    const auto preferences = openStore(dir.filePath(QStringLiteral("preferences.json")));
    // An older version's device id: the migration has something to move, so it asks the keyring.
    finish(preferences->setString(QStringLiteral("device_id"), QStringLiteral("device-from-prefs")));
    // Long enough that only the keyring's end can finish a call to it.
    const auto keychain = std::make_shared<KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 600s);
    SecureCredentialStore::Options options;
    options.memory = std::make_shared<SecureCredentialStore::MemoryFallback>();
    const auto credentials = std::make_shared<SecureCredentialStore>(preferences, keychain, options);
    const qsizetype loggedBefore = credentialLogText().count(QStringLiteral("Secure storage unavailable"));

    core::StartupService service({.credentials = credentials});
    finish(service.initialize({}), 30s);
    if (hangs) {
      // Start-up is through while the keyring still holds the migration's first call.
      EXPECT_FALSE(preferences->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)));
      keyring.kill();
    }

    EXPECT_TRUE(settings::testing::waitUntil(
        [&] { return preferences->containsKey(QLatin1String(SecureCredentialStore::kUnavailableUntilKey)); }, 60s));
    finish(credentials->write(QStringLiteral("opensubtitles_api_key"), QStringLiteral("typed-by-the-user")), 60s);
    EXPECT_EQ(finish(credentials->read(QStringLiteral("opensubtitles_api_key")), 60s), QStringLiteral("typed-by-the-user"));
    EXPECT_EQ(finish(credentials->read(QStringLiteral("device_id")), 60s), QStringLiteral("device-from-prefs"));
    EXPECT_EQ(credentialLogText().count(QStringLiteral("Secure storage unavailable")) - loggedBefore, 1);

    const auto lookup = downloads::proxyPasswordLookupFrom(keychain);
    EXPECT_EQ(finish(lookup(QStringLiteral("http://someone@127.0.0.1:3128")), 60s), std::nullopt);
    settings::testing::drainEvents();
  }
}

}  // namespace
}  // namespace app::desktop
