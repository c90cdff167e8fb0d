/*
 * Drives the key service through set-up, unlocking, recovery, change of secret and reset, and
 * reads the key store file directly to check what was saved. Most fixture tests use several
 * service objects over one folder, so what carries over between them is the file and, for PIN
 * mode, the device secret in the keychain. Time comes from a clock the tests move by hand, which
 * lets them check waits without sleeping. The keyring limit and crash tests start this same test
 * program again as a child process and use environment variables to tell the child what to do.
 */
#include "features/vault/data/vault_key_service.h"

#include "core/credentials/keychain_secure_storage.h"
#include "features/vault/public/domain/vault_error.h"
#include "features/vault/domain/vault_key_errors.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace app::vault {
namespace {

using testing::awaitTask;

// Cheap Argon2id costs: these tests are about the store and its counters, not the cost.
constexpr VaultKdfParams kCheap{8, 1, 1};

// Reduces an error to one short code for comparison. Typed errors are tried first, a throttled
// unlock gets the fixed word "throttled", and everything else takes the code scrubVaultError gives
// it. A null error matches none of the casts and also ends up there.
QString keyCodeOf(const core::ExceptionPtr& error) {
  if (const auto* coded = dynamic_cast<const VaultCodedException*>(error.get())) return coded->code();
  if (const auto* crypto = dynamic_cast<const VaultCryptoException*>(error.get())) return crypto->code();
  if (dynamic_cast<const VaultThrottledException*>(error.get())) return QStringLiteral("throttled");
  return scrubVaultError(error).code();
}

// Copies the bytes out, so the result can still be compared after lock() has zeroed the key
// itself. The key must not be null.
QByteArray keyBytes(const MasterKey& key) { return QByteArray(reinterpret_cast<const char*>(key->data()), qsizetype(key->size())); }

// The ordered type keeps members in file order, which the set-up test compares. A file that cannot
// be opened gives a null value; text that is not JSON makes parse throw.
nlohmann::ordered_json keystoreJson(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return nlohmann::ordered_json::parse(file.readAll().toStdString());
}

class VaultKeyServiceTest : public testing::TempDirTest {
 protected:
  VaultPathResolver paths() const { return VaultPathResolver(tempDir().filePath(QStringLiteral("Vault"))); }
  // Each call makes a new service over the same folder, so a later call stands for a restart of
  // the app. Without an argument there is no keychain.
  std::unique_ptr<VaultKeyServiceImpl> service(std::shared_ptr<core::SecureStorage> keychain = nullptr) {
    // The clock captures the fixture and reads its time at each call, so moving the time also
    // affects services made earlier.
    return std::make_unique<VaultKeyServiceImpl>(paths(), std::move(keychain),
                                                 VaultKeyServiceImpl::Options{[this] { return now; }, kCheap});
  }
  // Milliseconds, and fixed until a test adds to it. A wait therefore does not run out by itself,
  // however slow the machine is.
  qint64 now = 1'800'000'000'000;
};

TEST_F(VaultKeyServiceTest, SetupUnlockAndLock) {
  auto keys = service();
  EXPECT_FALSE(keys->isConfigured());
  const auto made = awaitTask(keys->setup(VaultUnlockMode::passphrase, QStringLiteral("correct horse")));
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  // Taken as a copy before lock(), because the tests below need the original bytes to show that
  // later unlocks return the same key.
  const QByteArray key = keyBytes(keys->currentMasterKey());
  const auto store = keystoreJson(paths().keystoreFile());
  std::vector<std::string> members;
  for (const auto& [name, value] : store.items()) members.push_back(name);
  // Compares names and order exactly, so a member added to the store or moved within it fails
  // here.
  EXPECT_EQ(members, (std::vector<std::string>{"v", "mode", "wrapped", "recovery", "failedAttempts", "lastFailedAtMs"}));
  EXPECT_EQ(store["mode"], "passphrase");
  EXPECT_EQ(store["failedAttempts"], 0);
  EXPECT_TRUE(store["lastFailedAtMs"].is_null());

  // A second holder of the key keeps the object alive past lock(), and shows that locking wipes
  // the bytes for whoever still holds it, not just the service's own reference. The second lock()
  // checks that locking twice does no harm.
  MasterKey held = keys->currentMasterKey();
  keys->lock();
  keys->lock();
  EXPECT_TRUE(held->isZero());
  EXPECT_EQ(keys->currentMasterKey(), nullptr);

  auto again = service();
  const auto opened = awaitTask(again->unlock(QStringLiteral("correct horse")));
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  EXPECT_EQ(keyBytes(opened.dataOrThrow()), key);
  // Setting up over an existing vault is refused, and the unlock after it shows that the refused
  // attempt left the stored key as it was.
  EXPECT_EQ(keyCodeOf(awaitTask(again->setup(VaultUnlockMode::passphrase, QStringLiteral("another one"))).exceptionOrNull()),
            QStringLiteral("already_configured"));
  EXPECT_EQ(keyBytes(awaitTask(service()->unlock(QStringLiteral("correct horse"))).dataOrThrow()), key);
}

// Every rewrite of the key store (set-up, a right and a wrong secret, the recovery code, a new
// secret) runs its writes and fsyncs on a worker, never on the thread of the UI's event loop.
TEST_F(VaultKeyServiceTest, TheKeyStoreIsWrittenOffTheUiThread) {
  // The hook fills this in from the thread that writes, and the test reads it at the end, so both
  // sides take the lock.
  struct Seen {
    std::mutex lock;
    int steps = 0;
    int onUiThread = 0;
  };
  auto seen = std::make_shared<Seen>();
  QThread* const ui = QCoreApplication::instance()->thread();
  VaultKeyServiceImpl keys(paths(), nullptr,
                           VaultKeyServiceImpl::Options{[this] { return now; }, kCheap, [seen, ui](int) {
                                                          const std::lock_guard<std::mutex> hold(seen->lock);
                                                          ++seen->steps;
                                                          if (QThread::currentThread() == ui) ++seen->onUiThread;
                                                        }});
  const auto made = awaitTask(keys.setup(VaultUnlockMode::passphrase, QStringLiteral("correct horse")));
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  keys.lock();
  // A wrong secret also rewrites the store, since the raised count has to reach the file.
  EXPECT_EQ(keyCodeOf(awaitTask(keys.unlock(QStringLiteral("wrong horse"))).exceptionOrNull()), QStringLiteral("wrong_secret"));
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 1);
  ASSERT_TRUE(awaitTask(keys.unlock(QStringLiteral("correct horse"))).isSuccess());
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 0);
  keys.lock();
  // No secret has to be replaced before the code works, and the code is accepted in lower case.
  ASSERT_TRUE(awaitTask(keys.unlockWithRecovery(made.dataOrThrow().recoveryCode.toLower())).isSuccess());
  ASSERT_TRUE(awaitTask(keys.changeSecret(VaultUnlockMode::passphrase, QStringLiteral("battery staple"))).isSuccess());
  keys.lock();
  EXPECT_TRUE(awaitTask(keys.unlock(QStringLiteral("battery staple"))).isSuccess());
  const std::lock_guard<std::mutex> hold(seen->lock);
  // The six are set-up, the wrong unlock, the right unlock, the recovery, the change of secret and
  // the last unlock: 6 * 5 = 30. The last unlock counts too, so a success rewrites the store even
  // when the failure count is already zero.
  EXPECT_EQ(seen->steps, 6 * 5) << "six rewrites of five steps each";
  EXPECT_EQ(seen->onUiThread, 0);
}

TEST_F(VaultKeyServiceTest, SecretsTooShortAreRefused) {
  // Seven characters are refused and eight accepted, an empty secret counts as too short, and
  // 10000 characters are still fine. The PIN case has no keychain, so its secret_too_short shows
  // that length is checked before the keychain is.
  const struct {
    VaultUnlockMode mode;
    QString secret;
    bool accepted;
  } cases[] = {
      {VaultUnlockMode::passphrase, QStringLiteral("1234567"), false},
      {VaultUnlockMode::passphrase, QString(), false},
      {VaultUnlockMode::passphrase, QStringLiteral("12345678"), true},
      {VaultUnlockMode::passphrase, QString(10000, QLatin1Char('z')), true},
      {VaultUnlockMode::pin, QStringLiteral("123"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret.left(20).toStdString());
    auto keys = service();
    const auto made = awaitTask(keys->setup(c.mode, c.secret));
    EXPECT_EQ(made.isSuccess(), c.accepted);
    if (!c.accepted) EXPECT_EQ(keyCodeOf(made.exceptionOrNull()), QStringLiteral("secret_too_short"));
    if (c.accepted) {
      EXPECT_TRUE(awaitTask(service()->unlock(c.secret)).isSuccess());
      // The cases share one folder. Without the reset the next set-up would be refused as
      // already_configured, whatever its secret.
      ASSERT_TRUE(awaitTask(keys->reset()).isSuccess());
    }
    EXPECT_FALSE(keys->isConfigured());
  }
}

TEST_F(VaultKeyServiceTest, WrongSecretsWaitLongerFromTheThird) {
  ASSERT_TRUE(awaitTask(service()->setup(VaultUnlockMode::passphrase, QStringLiteral("the secret"))).isSuccess());
  auto keys = service();
  // The clock stands still here, so the first two failures cause no wait. The third is still
  // answered as wrong_secret, and the wait starts from it.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(keyCodeOf(awaitTask(keys->unlock(QStringLiteral("wrong"))).exceptionOrNull()), QStringLiteral("wrong_secret"));
  }
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 3);
  // At the moment of the third refusal the whole wait is left: 2 s, not 3.
  const auto atOnce = awaitTask(keys->unlock(QStringLiteral("the secret")));
  const auto* fullWait = dynamic_cast<const VaultThrottledException*>(atOnce.exceptionOrNull().get());
  ASSERT_NE(fullWait, nullptr) << atOnce.toString().toStdString();
  EXPECT_EQ(fullWait->retryAfterSeconds(), 2);
  // 1500 ms of the 2000 are left, and the answer is rounded up to 2 seconds.
  now += 500;
  const auto refused = awaitTask(keys->unlock(QStringLiteral("the secret")));
  const auto* throttled = dynamic_cast<const VaultThrottledException*>(refused.exceptionOrNull().get());
  ASSERT_NE(throttled, nullptr) << refused.toString().toStdString();
  EXPECT_EQ(throttled->retryAfterSeconds(), 2);
  // An attempt made during the wait is refused without being counted, even though its secret was
  // right.
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 3);
  // Now 500 + 1500 = 2000 ms have passed, so the next secret is tried again. It is wrong, the
  // count becomes 4 and the wait doubles to 4000 ms.
  now += 1500;
  EXPECT_EQ(keyCodeOf(awaitTask(keys->unlock(QStringLiteral("wrong"))).exceptionOrNull()), QStringLiteral("wrong_secret"));
  // One millisecond short of the 4000 is still throttled; the next step lands exactly on the end
  // of the wait, which already lets the unlock through.
  now += 3999;
  EXPECT_EQ(keyCodeOf(awaitTask(keys->unlock(QStringLiteral("the secret"))).exceptionOrNull()), QStringLiteral("throttled"));
  now += 1;
  ASSERT_TRUE(awaitTask(keys->unlock(QStringLiteral("the secret"))).isSuccess());
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 0);
  EXPECT_TRUE(keystoreJson(paths().keystoreFile())["lastFailedAtMs"].is_null());

  // The wait doubles from 2000 ms at the third failure: the sixth gives 2000 * 8 = 16000, and the
  // seventh would give 32000 but is capped at 30000. The count of a million checks that the
  // doubling does not overflow on the way to the cap.
  const struct {
    int failed;
    qint64 waitMs;
  } waits[] = {{2, 0}, {3, 2000}, {4, 4000}, {6, 16000}, {7, 30000}, {10, 30000}, {100, 30000}, {1000000, 30000}};
  for (const auto& w : waits) {
    // The function returns a point in time, or nothing when there is no wait, so the time of the
    // last failure, 1000, is taken off again before comparing.
    const auto until = VaultKeyServiceImpl::throttleUntilMs(w.failed, 1000);
    EXPECT_EQ(until ? *until - 1000 : 0, w.waitMs) << w.failed;
  }
}

TEST_F(VaultKeyServiceTest, TheRecoveryCodeReplacesAForgottenSecret) {
  auto keys = service();
  const auto made = awaitTask(keys->setup(VaultUnlockMode::passphrase, QStringLiteral("forgotten one")));
  ASSERT_TRUE(made.isSuccess());
  const QByteArray key = keyBytes(keys->currentMasterKey());
  const QString code = made.dataOrThrow().recoveryCode;
  // Four groups of five, from digits and capitals without I, L, O and U.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-HJKMNP-TV-Z]{5}-){3}[0-9A-HJKMNP-TV-Z]{5}$")).match(code).hasMatch()) << code.toStdString();
  const auto file = nlohmann::ordered_json::parse(made.dataOrThrow().recoveryFileBytes.toStdString());
  EXPECT_EQ(file["type"], "tarnu.vault.recovery");
  keys->lock();

  // Lower case, spaces for dashes and no separators at all must each normalise to the same 20
  // characters.
  const QString typed[] = {code.toLower(), QString(code).replace(QLatin1Char('-'), QLatin1Char(' ')), QString(code).remove(QLatin1Char('-'))};
  for (const QString& form : typed) {
    EXPECT_EQ(VaultKeyServiceImpl::normalizeRecoveryCode(form), QString(code).remove(QLatin1Char('-')));
  }
  // This code has the right form, so it is refused as a wrong secret and not as a bad format.
  EXPECT_EQ(keyCodeOf(awaitTask(keys->unlockWithRecovery(QStringLiteral("00000-00000-00000-00000"))).exceptionOrNull()),
            QStringLiteral("wrong_secret"));
  // Here the recovery file is passed along with the code; the next recovery does without it and
  // relies on the key store alone.
  const auto byFile = awaitTask(keys->unlockWithRecovery(typed[0], made.dataOrThrow().recoveryFileBytes));
  ASSERT_TRUE(byFile.isSuccess()) << byFile.toString().toStdString();
  EXPECT_EQ(keyBytes(byFile.dataOrThrow()), key);
  keys->lock();
  ASSERT_TRUE(awaitTask(keys->unlockWithRecovery(typed[1])).isSuccess());
  // The vault was opened by the recovery code, so the new secret can be set without knowing the
  // forgotten one.
  ASSERT_TRUE(awaitTask(keys->changeSecret(VaultUnlockMode::passphrase, QStringLiteral("a new secret"))).isSuccess());
  keys->lock();
  EXPECT_EQ(keyCodeOf(awaitTask(keys->unlock(QStringLiteral("forgotten one"))).exceptionOrNull()), QStringLiteral("wrong_secret"));
  // The same key comes back under the new secret, so objects already encrypted stay readable after
  // a change of secret.
  EXPECT_EQ(keyBytes(awaitTask(keys->unlock(QStringLiteral("a new secret"))).dataOrThrow()), key);
  keys->lock();
  // The recovery code from set-up still works after the secret has changed.
  EXPECT_EQ(keyBytes(awaitTask(keys->unlockWithRecovery(code)).dataOrThrow()), key);
  // The code is right here; the file's type alone causes the refusal.
  EXPECT_EQ(keyCodeOf(awaitTask(keys->unlockWithRecovery(code, QByteArray("{\"type\":\"other\"}"))).exceptionOrNull()),
            QStringLiteral("bad_format"));
}

TEST_F(VaultKeyServiceTest, DamagedKeystoresAreBadFormatAndCountNothing) {
  ASSERT_TRUE(awaitTask(service()->setup(VaultUnlockMode::passphrase, QStringLiteral("the secret"))).isSuccess());
  QFile original(paths().keystoreFile());
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray good = original.readAll();
  original.close();
  // Works on a copy, so each case starts from the good bytes. The patterns must match the store's
  // text exactly, without spaces after the colons: one that is not found would leave a good store,
  // which would then unlock.
  const auto with = [&](const char* from, const char* to) { return QByteArray(good).replace(from, to); };
  // In the case with planted costs the former value moves to a member named "old", which keeps the
  // text valid JSON. The last case adds 300 KiB of spaces, which JSON allows, so its size is the
  // one thing wrong with it.
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"truncated", good.left(good.size() / 2)},
      {"empty", QByteArray()},
      {"not JSON", "keystore"},
      {"a list", "[]"},
      {"version as text", with(R"("v":2)", R"("v":"2")")},
      {"other mode", with(R"("mode":"passphrase")", R"("mode":"face")")},
      {"count as text", with(R"("failedAttempts":0)", R"("failedAttempts":"0")")},
      {"negative count", with(R"("failedAttempts":0)", R"("failedAttempts":-1)")},
      {"wrapped not base64", with(R"("wrapped":")", R"("wrapped":"%)")},
      {"planted huge costs", with(R"("wrapped":")", R"("wrapped":"eyJ2IjoyLCJrZGYiOiJhcmdvbjJpZCIsIm0iOjk5OTk5OTk5OSwidCI6OTk5LCJwIjo0fQ==", "old":")")},
      {"grown huge", good + QByteArray(300 * 1024, ' ')},
  };
  for (const auto& c : cases) {
    QFile file(paths().keystoreFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(keyCodeOf(awaitTask(service()->unlock(QStringLiteral("the secret"))).exceptionOrNull()), QStringLiteral("bad_format"))
        << c.name;
    QFile after(paths().keystoreFile());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Unchanged bytes prove that no failure was counted, because counting one would have rewritten
    // the file.
    EXPECT_EQ(after.readAll(), c.bytes) << c.name;
  }
}

TEST_F(VaultKeyServiceTest, WithoutAKeychainThereIsNoPinMode) {
  auto keys = service();
  EXPECT_FALSE(awaitTask(keys->isPinModeAvailable()));
  // Four digits are enough for a PIN, so the refusal comes from the missing keychain, and no key
  // store is left behind.
  EXPECT_EQ(keyCodeOf(awaitTask(keys->setup(VaultUnlockMode::pin, QStringLiteral("1234"))).exceptionOrNull()),
            QStringLiteral("secure_storage_unavailable"));
  EXPECT_FALSE(keys->isConfigured());
}

TEST_F(VaultKeyServiceTest, PinModeKeepsItsDeviceSecretInTheKeyring) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) GTEST_SKIP() << "no gnome-keyring";
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(tempDir().filePath(QStringLiteral("home")), QByteArray("vault-test-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  auto keychain = std::make_shared<core::KeychainSecureStorage>(QStringLiteral("vault-test"), std::chrono::seconds(20));
  auto keys = service(keychain);
  ASSERT_TRUE(awaitTask(keys->isPinModeAvailable()));
  ASSERT_TRUE(awaitTask(keys->setup(VaultUnlockMode::pin, QStringLiteral("2468"))).isSuccess());
  const QByteArray key = keyBytes(keys->currentMasterKey());
  keys->lock();
  // A new service with the same keychain finds the device secret there, so the PIN yields the same
  // key as at set-up.
  EXPECT_EQ(keyBytes(awaitTask(service(keychain)->unlock(QStringLiteral("2468"))).dataOrThrow()), key);
  // This one wrong PIN is the single failure the count further down still shows.
  EXPECT_EQ(keyCodeOf(awaitTask(service(keychain)->unlock(QStringLiteral("2469"))).exceptionOrNull()), QStringLiteral("wrong_secret"));

  // Without the device secret no PIN opens the vault, and nothing is counted.
  ASSERT_TRUE(awaitTask(keychain->remove(QString::fromLatin1(VaultKeyServiceImpl::kDeviceSecretItem))).isSuccess());
  EXPECT_EQ(keyCodeOf(awaitTask(service(keychain)->unlock(QStringLiteral("2468"))).exceptionOrNull()),
            QStringLiteral("device_secret_missing"));
  EXPECT_EQ(keystoreJson(paths().keystoreFile())["failedAttempts"], 1);
  // A keychain that stops answering leaves PIN mode unavailable, within the keychain's limit.
  keyring.kill();
  // A new keychain object with a 2 s limit keeps this check short; the one above would wait up to
  // 20 s.
  auto late = service(std::make_shared<core::KeychainSecureStorage>(QStringLiteral("vault-test"), std::chrono::seconds(2)));
  EXPECT_FALSE(awaitTask(late->isPinModeAvailable()));
}

// Unset in the parent run. In a child it holds "asking" or "silent" and selects the half of the
// test to run.
constexpr char kKeyringCaseVariable[] = "VAULT_KEYRING_CASE";

// A keyring that asks for a password nobody gives, or that stops answering, is waited on for the
// keychain's limit only (2 s here instead of the app's 30 s): PIN mode is then unavailable, and an
// unlock by PIN fails without counting a wrong secret. Each keyring gets a child process of its
// own, as the keychain library keeps its first Secret Service connection for the process's life.
TEST(VaultKeyringLimit, AKeyringThatAsksOrFallsSilentLeavesNoPinMode) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) GTEST_SKIP() << "no gnome-keyring";
  const QString which = qEnvironmentVariable(kKeyringCaseVariable);
  // The parent does nothing but start this test program once per case, filtered to this one test,
  // and judge the outcome.
  if (which.isEmpty()) {
    for (const char* name : {"asking", "silent"}) {
      SCOPED_TRACE(name);
      QProcess child;
      QProcessEnvironment environment = testing::childTestEnvironment();
      environment.insert(QString::fromLatin1(kKeyringCaseVariable), QString::fromLatin1(name));
      child.setProcessEnvironment(environment);
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=VaultKeyringLimit.AKeyringThatAsksOrFallsSilentLeavesNoPinMode")});
      ASSERT_TRUE(child.waitForFinished(120000));
      const QString said = QString::fromUtf8(child.readAllStandardOutput());
      EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
      // A skipped test still exits with 0, so a skip in the child can be recognised by its output
      // alone and is passed on from there.
      if (said.contains(QLatin1String("[  SKIPPED ]"))) GTEST_SKIP() << said.toStdString();
    }
    return;
  }
  testing::TempDir dir;
  const VaultPathResolver paths(dir.filePath(QStringLiteral("Vault")));
  // Each call makes a new service and a new keychain object with a 2 s limit, so no service
  // carries its state over from an earlier step.
  const auto service = [&paths] {
    auto keychain = std::make_shared<core::KeychainSecureStorage>(QStringLiteral("vault-test"), std::chrono::seconds(2));
    return std::make_unique<VaultKeyServiceImpl>(paths, std::move(keychain), VaultKeyServiceImpl::Options{nullptr, kCheap});
  };
  testing::KeyringDaemon keyring;
  if (which == QLatin1String("asking")) {
    // No login keyring: the first item written asks for a new keyring's password.
    const QString refused = keyring.start(dir.filePath(QStringLiteral("home")));
    if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
    auto keys = service();
    EXPECT_FALSE(awaitTask(keys->isPinModeAvailable()));
    EXPECT_EQ(keyCodeOf(awaitTask(keys->setup(VaultUnlockMode::pin, QStringLiteral("2468"))).exceptionOrNull()),
              QStringLiteral("secure_storage_unavailable"));
    EXPECT_FALSE(keys->isConfigured());
    return;
  }
  const QString refused = keyring.start(dir.filePath(QStringLiteral("home")), QByteArray("vault-test-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  // Set up while the keyring still answers, so that the device secret is stored before the daemon
  // is paused.
  const auto made = awaitTask(service()->setup(VaultUnlockMode::pin, QStringLiteral("2468")));
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  keyring.pause();
  // A keyring that does not answer gives the same code as a missing device secret. The PIN was
  // right, and the count stays at 0, so waiting on the keyring does not lead to a throttled vault.
  EXPECT_EQ(keyCodeOf(awaitTask(service()->unlock(QStringLiteral("2468"))).exceptionOrNull()), QStringLiteral("device_secret_missing"));
  EXPECT_EQ(keystoreJson(paths.keystoreFile())["failedAttempts"], 0);
  EXPECT_FALSE(awaitTask(service()->isPinModeAvailable()));
  // Silent is not gone: once it answers again the PIN opens the vault.
  keyring.resume();
  EXPECT_TRUE(awaitTask(service()->unlock(QStringLiteral("2468"))).isSuccess());
}

// The first variable carries the vault's root folder and marks the process as the child; the
// second says after which step to kill it.
constexpr char kRewriteChildVariable[] = "VAULT_KEYSTORE_REWRITE_ROOT";
constexpr char kRewriteStepVariable[] = "VAULT_KEYSTORE_REWRITE_STEP";

// The child enters a wrong secret, so the key store is rewritten, and kills itself with SIGKILL
// after the given step of that rewrite; whatever the step, the store left behind unlocks.
TEST(VaultKeystoreCrash, ARewriteKilledAtAnyStepLeavesAStoreThatUnlocks) {
  // The child works on the vault the parent has set up and creates none of its own.
  if (qEnvironmentVariableIsSet(kRewriteChildVariable)) {
    const int killAt = qEnvironmentVariableIntValue(kRewriteStepVariable);
    VaultKeyServiceImpl keys(VaultPathResolver(qEnvironmentVariable(kRewriteChildVariable)), nullptr,
                             {nullptr, kCheap, [killAt](int step) {
                                if (step == killAt) ::raise(SIGKILL);
                              }});
    (void)awaitTask(keys.unlock(QStringLiteral("wrong")));
    // Reached when the kill did not happen. The process then ends normally, and the parent's check
    // for CrashExit fails instead of passing without a crash.
    std::_Exit(3);
  }
  testing::TempDir dir;
  const VaultPathResolver paths(dir.filePath(QStringLiteral("Vault")));
  ASSERT_TRUE(awaitTask(VaultKeyServiceImpl(paths, nullptr, {nullptr, kCheap, nullptr}).setup(VaultUnlockMode::passphrase, QStringLiteral("the secret"))).isSuccess());
  // The range must match the number of steps in a rewrite, five here; a step beyond the last would
  // let the child end normally.
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kRewriteChildVariable), paths.root());
    environment.insert(QString::fromLatin1(kRewriteStepVariable), QString::number(step));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VaultKeystoreCrash.ARewriteKilledAtAnyStepLeavesAStoreThatUnlocks")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    // The right secret also sets the failure count back to zero, so the wrong attempts of the
    // rounds do not add up to three, where the unlock would be throttled.
    const auto opened = awaitTask(VaultKeyServiceImpl(paths, nullptr, {nullptr, kCheap, nullptr}).unlock(QStringLiteral("the secret")));
    ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  }
}

}  // namespace
}  // namespace app::vault
