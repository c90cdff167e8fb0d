/*
 * Stands up one download repository per test and joins it to the test through `vault_`: a request
 * put there is within the repository's reach by way of its vault port. `SetUp` goes from the
 * bridge to the download manager to the repository, in that order, because the manager is started
 * through the bridge. `TearDown` first waits for the native monitors to end and only then lets the
 * repository go.
 */
#pragma once

// A download repository over a real database file and the real native core, with the browser's
// direct-request vault: the in-app direct-file road that the browser's requests end in.

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/process/process_work_admission_gate.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/settings/public/domain/settings_state.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::browser::fixtures {

class DirectFileRepositoryTest : public ::app::testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
    const core::Result<void> started = ::app::testing::awaitTask(bridge::downloadManagerInit(10));
    // A failure with this text counts as started, so a process in which the manager is already up
    // can run further tests; another failure ends the set-up.
    const bool already = started.isFailure() && started.toString().contains(QLatin1String("already initialized"));
    ASSERT_TRUE(started.isSuccess() || already) << started.toString().toStdString();
    settings_.downloadPath = tempDir().filePath(QStringLiteral("downloads"));
    settings_.usePlatformSubfolders = false;
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = native_;
    deps.playlistContextHolder = std::make_shared<::app::testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<::app::testing::OpenVaultAdmission>();
    deps.workAdmissionGate = std::make_shared<core::ProcessWorkAdmissionGate>();
    deps.directRequestVault = std::make_shared<BrowserDirectRequestVaultPort>(vault_);
    // The retry wait returns at once, so a test that goes through retries spends no time on the
    // pauses between them.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    // GoogleTest runs `TearDown` even when an assertion stopped `SetUp`, and `repository_` is then
    // still null.
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)));
    }
    // Released ahead of the base class's own clean-up, because the repository works with the data
    // source set up there.
    repository_.reset();
    DownloadDataTest::TearDown();
  }

  settings::SettingsState settings_;
  // A fixture may put a vault over a keychain of its own here before `SetUp`.
  std::shared_ptr<BrowserDirectRequestVault> vault_ =
      std::make_shared<BrowserDirectRequestVault>(BrowserSecretStorage::inMemory(std::make_shared<core::InMemorySecureStorage>()));
  std::shared_ptr<engines::DownloadNativeDataSource> native_ = std::make_shared<engines::DownloadNativeDataSource>();
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
};

}  // namespace app::browser::fixtures
