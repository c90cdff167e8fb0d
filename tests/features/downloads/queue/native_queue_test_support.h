#pragma once

// The queue over real native transfers: a real database, the native engine started, the real
// repository and a downloads notifier with the plain queue dependencies; a loopback server to
// fetch from. Tests add their own dependencies through the notifier's adjust hook.

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/engines/public/native/download_native_data_source.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app::testing {

class NativeQueueTest : public EngineDataTest {
protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    const bool already = started.isFailure() && started.toString().contains(QLatin1String("already initialized"));
    ASSERT_TRUE(started.isSuccess() || already) << started.toString().toStdString();
    save_ = tempDir().filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save_));

    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = std::make_shared<engines::DownloadNativeDataSource>();
    deps.playlistContextHolder = std::make_shared<NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<OpenVaultAdmission>();
    deps.workAdmissionGate = gate_;
    deps.progressRegistry = registry_;
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
  }

  // Call first in a derived TearDown what must end before the notifier goes.
  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    if (repository_) {
      EXPECT_TRUE(
          pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)));
      // Others may still hold the repository; none of its monitors may outlive the database.
      awaitTask(repository_->engineRuns().stopNativeMonitors());
    }
    repository_.reset();
    DownloadDataTest::TearDown();
  }

  void createNotifier(const std::function<void(downloads::DownloadsNotifier::Dependencies&)>& adjust = {}) {
    using namespace downloads;
    using namespace engines;
    DownloadsNotifier::Dependencies deps;
    deps.queue.repository = repository_;
    deps.queue.workAdmissionGate = gate_;
    deps.queue.progressRegistry = registry_;
    deps.queue.slotAdmission =
        std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    deps.queue.settings = [this] { return settings_; };
    // Stands in for the repository's retry without back-off, which starts a stored native row on
    // its engine the way startDownload does.
    std::shared_ptr<DownloadRepositoryImpl> repository = repository_;
    deps.queue.retryQueued = [repository](qint64 id, std::optional<RetryDownloadPlan>) {
      return testing::retryStarted(repository->startDownload(id));
    };
    if (adjust) adjust(deps);
    notifier_ = DownloadsNotifier::create(std::move(deps));
  }

  LoopbackHttpServer server_;
  QString save_;
  settings::SettingsState settings_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  std::shared_ptr<downloads::DownloadProgressRegistry> registry_ = std::make_shared<downloads::DownloadProgressRegistry>();
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
  std::shared_ptr<downloads::DownloadsNotifier> notifier_;
};

}  // namespace app::testing
