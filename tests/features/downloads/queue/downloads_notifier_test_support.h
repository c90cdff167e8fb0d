/*
 * A test sets the fixture's fields first and then calls createNotifier(), which gathers the shared
 * collaborators into one dependency set and builds the notifier from it. Settings, the Wi-Fi
 * answer and the circuit's values are read at the moment they are asked for, so a test can change
 * them while the notifier runs. The fields leases_, wifiOnly_ and adjust_ shape the dependencies
 * during creation, so setting them later does not rewire that notifier. Each start the queue makes
 * lands in started_ and plans_ and also moves the row in the database, which downloadingCount()
 * reads back.
 */
#pragma once

// The downloads notifier over the real repository and a real database file, with stand-ins for
// the site circuits, the vault and the browser's cookies, and a start that moves the row to
// downloading the way an engine's start would.

#include "../queue/queue_part_test_support.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/retry_plan_builder.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {

class NotifierTestCircuits final : public DownloadCircuitBreaker {
public:
  CircuitState state(const QString&) const override { return circuit; }
  int remainingCooldownSeconds(const QString&) const override { return remaining; }
  // An unset callback counts as no probe; calling an empty std::function would throw
  // std::bad_function_call.
  bool hasHalfOpenProbeInFlight(const QString&) const override { return probeInFlight && probeInFlight(); }
  std::function<bool()> probeInFlight;
  CircuitState circuit = CircuitState::closed;
  int remaining = 0;
};

class NotifierTestSignedInBrowser final : public DownloadCookieTextSource {
public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString) override {
    // The cookie line needs its seven tab-separated fields: domain, subdomain flag, path, secure
    // flag, expiry, name and value. The expiry of 0 marks a session cookie.
    co_return std::optional<QString>(QStringLiteral("# Netscape HTTP Cookie File\n\n.example.test\tTRUE\t/\tTRUE\t0\tsid\tx\n"));
  }
};

class DownloadsNotifierTest : public testing::QueueRepositoryTest {
protected:
  void SetUp() override {
    // The base class comes first because the slot service below is built from repository_->rows().
    QueueRepositoryTest::SetUp();
    settings_.maxConcurrentDownloads = 3;
    gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
    registry_ = std::make_shared<DownloadProgressRegistry>();
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
  }

  void TearDown() override {
    // The notifier goes before the base class takes the database down. The check covers a test
    // that never called createNotifier().
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    QueueRepositoryTest::TearDown();
  }

  void createNotifier() {
    DownloadsNotifier::Dependencies deps;
    deps.queue.repository = repository_;
    deps.queue.workAdmissionGate = gate_;
    deps.queue.progressRegistry = registry_;
    deps.queue.slotAdmission = slots_;
    RetryPlanBuilder::Sources sources;
    // The lambda returns a copy of settings_ as it stands at the call, so raising
    // maxConcurrentDownloads from 3 in mid-test reaches the next read.
    sources.settings = [this] { return settings_; };
    if (leases_) {
      // A local copy of the pointer is captured, so the plan builder keeps the store alive by
      // itself and does not depend on this fixture's field.
      std::shared_ptr<CookieLeaseStore> leases = leases_;
      sources.freshCookiesFile = [leases](QString url, qint64 id) { return leases->freshLeaseFor(std::move(url), id); };
      deps.queue.cookieLeases = leases_;
    }
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    deps.queue.settings = [this] { return settings_; };
    deps.followUp.queueKickDelay = std::chrono::milliseconds(10);
    deps.waits.networkRestoredDelay = std::chrono::milliseconds(200);
    // The rows of these tests belong to the running app: no previous run left any behind.
    deps.fileChecks.recoverOnStartup = []() -> QCoro::Task<core::Result<qint64>> {
      co_return core::Result<qint64>::success(0);
    };
    deps.queue.circuitBreaker = circuits_;
    deps.queue.vault = vault_;
    if (wifiOnly_) {
      deps.queue.dispatchGuard = std::make_shared<DownloadDispatchGuard>(
          [] { return true; }, [this]() -> QCoro::Task<bool> { co_return onWifi_; });
    }
    deps.queue.retryQueued = [this](qint64 id, std::optional<RetryDownloadPlan> plan) {
      // Both lists grow together, so plans_[i] belongs to started_[i]. A row started twice appears
      // twice.
      started_.append(id);
      plans_.append(plan);
      return testing::retryStarted(moveToDownloading(id));
    };
    // The hook runs last, so it can replace anything set above, before the dependencies are moved
    // away.
    if (adjust_) adjust_(deps);
    notifier_ = DownloadsNotifier::create(std::move(deps));
  }

  // Only the sizes are compared: with two rows in the table it waits until two are listed, but it
  // does not notice a row whose status is still stale.
  bool settle() {
    return pumpUntilTrue([this] { return notifier_->state().downloads.size() == rowCount(); });
  }
  qsizetype rowCount() { return count(QStringLiteral("SELECT COUNT(*) FROM downloads")); }
  int downloadingCount() {
    return static_cast<int>(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'downloading'")));
  }
  // Lets the watch deliver and the queue pass run out.
  void drain() {
    // The predicate never holds, so this spends the full 300 ms, longer than the 10 ms queue kick
    // and the 200 ms network delay set in createNotifier().
    pumpUntilTrue([] { return false; }, std::chrono::milliseconds(300));
  }
  void finish(qint64 id) {
    // The status is written straight to the table, without a call to the notifier, which has to
    // learn of it from the database.
    execWatched(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = ?1"), database::sqlArgs(id));
  }

  settings::SettingsState settings_;
  std::shared_ptr<NotifierTestCircuits> circuits_ = std::make_shared<NotifierTestCircuits>();
  std::shared_ptr<QueueTestVault> vault_ = std::make_shared<QueueTestVault>();
  std::shared_ptr<CookieLeaseStore> leases_;
  bool wifiOnly_ = false;
  bool onWifi_ = false;
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_;
  std::shared_ptr<DownloadProgressRegistry> registry_;
  std::shared_ptr<DownloadSlotAdmissionService> slots_;
  std::shared_ptr<DownloadsNotifier> notifier_;
  QList<qint64> started_;
  QList<std::optional<RetryDownloadPlan>> plans_;
  std::function<void(DownloadsNotifier::Dependencies&)> adjust_;
};

}  // namespace app::downloads
