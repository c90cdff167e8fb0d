#pragma once

// The queue over real yt-dlp runs: Debian's yt-dlp fetches from a loopback server into a real
// database, while a notifier admits the runs. Queued rows start the way the application starts
// them: the repository's retry of their stored plan, without back-off and without using up an
// attempt.

#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::downloads {

class YtdlpQueueRunTest : public testing::EngineDataTest {
protected:
  // The folder the loopback server serves besides its in-memory bodies; empty: none.
  virtual QString servedFolder() const { return {}; }
  // The tool registry the engine resolves yt-dlp from; the suite's own unless a test brings one.
  virtual core::BinaryManager* engineTools() { return tools_; }

  void SetUp() override {
    EngineDataTest::SetUp();
    if (IsSkipped()) return;
    server_ = std::make_unique<testing::LoopbackHttpServer>(servedFolder());
    ASSERT_TRUE(server_->isRunning());
    engines::YtDlpDataSource::Options options;
    options.binaryManager = engineTools();
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    options.processGate = gate_.get();
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    testing::awaitDone(ytDlp_->initialize());
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";

    save_ = tempDir().filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(save_));
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.workAdmissionGate = gate_;
    deps.progressRegistry = registry_;
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    repository_ = std::make_shared<DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    if (ytDlp_) testing::awaitDone(ytDlp_->interruptAll());
    // The runs write their end to the row; the repository outlives them.
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([this] { return repository_->engineRuns().runningYtdlpRetryMonitorCount() == 0; },
                                std::chrono::minutes(2)));
    }
    repository_.reset();
    ytDlp_.reset();
    if (server_) server_->stop();
    DownloadDataTest::TearDown();
  }

  DownloadsNotifier::Dependencies notifierDependencies() {
    DownloadsNotifier::Dependencies deps;
    deps.queue.repository = repository_;
    deps.queue.workAdmissionGate = gate_;
    deps.queue.progressRegistry = registry_;
    std::weak_ptr<engines::YtDlpDataSource> engine = ytDlp_;
    deps.queue.slotAdmission = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [engine](qint64 id) {
      const auto source = engine.lock();
      return source && source->hasReleasedNetworkSlot(id);
    });
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    deps.queue.settings = [this] { return settings_; };
    std::shared_ptr<DownloadRepositoryImpl> repository = repository_;
    deps.queue.retryQueued = [repository](qint64 id, std::optional<RetryDownloadPlan> plan) {
      return repository->retryDownload(id, false, false, std::move(plan));
    };
    return deps;
  }

  std::unique_ptr<testing::LoopbackHttpServer> server_;
  QString save_;
  settings::SettingsState settings_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  std::shared_ptr<DownloadProgressRegistry> registry_ = std::make_shared<DownloadProgressRegistry>();
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<DownloadRepositoryImpl> repository_;
  std::shared_ptr<DownloadsNotifier> notifier_;
};

}  // namespace app::downloads
