// Device registration against the loopback backend with a real gnome-keyring on the test's session
// bus: the key lands in the keyring and a restart reuses it; without a keyring the run still works
// and the next start registers again.

#include "app/startup/startup_service.h"
#include "core/backend/backend_client.h"
#include "core/backend/device_auth_service.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "features/settings/settings_test_support.h"
#include "support/loopback_backend.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using settings::testing::finish;
using settings::testing::openStore;

// One start of the app: a fresh store over the keychain, the client and the start-up step.
void startOnce(const std::shared_ptr<settings::PreferenceStore>& preferences, testing::LoopbackBackend& backend,
               std::shared_ptr<SecureCredentialStore::MemoryFallback> memory) {
  SecureCredentialStore::Options options;
  options.memory = std::move(memory);
  auto credentials = std::make_shared<SecureCredentialStore>(
      preferences, std::make_shared<core::KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 20s), options);
  backend::BackendClient::Options client;
  client.baseUrl = backend.baseUrl();
  client.store = credentials;
  auto backendClient = std::make_shared<backend::BackendClient>(std::move(client));
  auto auth = std::make_shared<backend::DeviceAuthService>(backendClient, backend::DeviceAuthService::Options{});
  core::StartupService service({.credentials = credentials, .backendClient = backendClient, .deviceAuth = auth});
  finish(service.initialize({}), 60s);
}

TEST(DeviceRegistrationKeyringTest, TheKeyIsKeptInTheKeyringAndARestartReusesIt) {
  testing::TempDir home;
  testing::TempDir dir;
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(home.path(), QByteArray("test-keyring-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  testing::LoopbackBackend backend;
  const auto preferences = openStore(dir.filePath(QStringLiteral("preferences.json")));
  startOnce(preferences, backend, std::make_shared<SecureCredentialStore::MemoryFallback>());
  ASSERT_EQ(backend.requestCount(QStringLiteral("/devices/register")), 1);
  const auto keychain = std::make_shared<core::KeychainSecureStorage>(QStringLiteral("com.example.desktop-tests"), 20s);
  const core::Result<std::optional<QString>> stored = finish(keychain->read(QStringLiteral("backend_api_key")), 30s);
  ASSERT_TRUE(stored.isSuccess());
  EXPECT_EQ(stored.dataOrThrow(), backend.lastIssuedKey());
  EXPECT_FALSE(preferences->containsKey(QStringLiteral("backend_api_key")));

  // The next start: a new process memory, the key read back from the keyring.
  startOnce(preferences, backend, std::make_shared<SecureCredentialStore::MemoryFallback>());
  EXPECT_EQ(backend.requestCount(QStringLiteral("/devices/register")), 1);
  ASSERT_EQ(backend.requestCount(QStringLiteral("/devices/heartbeat")), 2);
  EXPECT_EQ(backend.requestsFor(QStringLiteral("/devices/heartbeat")).at(1).header("X-API-Key"), backend.lastIssuedKey().toUtf8());
}

TEST(DeviceRegistrationKeyringTest, WithoutAKeyringTheRunWorksAndTheNextStartRegistersAgain) {
  testing::TempDir dir;
  testing::LoopbackBackend backend;
  const auto preferences = openStore(dir.filePath(QStringLiteral("preferences.json")));
  startOnce(preferences, backend, std::make_shared<SecureCredentialStore::MemoryFallback>());
  EXPECT_EQ(backend.requestCount(QStringLiteral("/devices/register")), 1);
  EXPECT_EQ(backend.requestCount(QStringLiteral("/devices/heartbeat")), 1);
  // Nothing of the key was written where the next start could read it in plain text.
  EXPECT_FALSE(preferences->containsKey(QStringLiteral("backend_api_key")));
  startOnce(preferences, backend, std::make_shared<SecureCredentialStore::MemoryFallback>());
  EXPECT_EQ(backend.requestCount(QStringLiteral("/devices/register")), 2);
}

}  // namespace
}  // namespace app::desktop
