/*
 * Supplies the fixture that the shell's background-work tests run on: a notifier test base
 * extended with a resume-counting lifecycle, a preference store on a temporary file and an updater
 * whose installer is a counter. handoffDependencies() ties these together for one hand-off,
 * largely through lambdas that read fixture members when called, so a test steers behaviour by
 * changing a member. SetUp has to run first, because it creates the store and the updater that the
 * hand-off is given. The tray, notification and window surfaces record their calls in members for
 * the tests to read back.
 */
#pragma once

// The window's background work over the real downloads notifier, repository and database file,
// real preferences (whose writes can be made to fail like a full disk) and the real update
// notifiers; the source executions, which are not in the app yet, are a small stand-in.

#include "app/shell/update_install_handoff.h"
#include "app/shell/window_lifecycle.h"
#include "app/startup/app_quit_flow.h"
#include "core/preferences/preference_store.h"
#include "core/process/one_shot.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/work/work_interfaces.h"
#include "features/downloads/queue/downloads_notifier_test_support.h"
#include "support/ready_update.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <memory>

namespace app::shell {

// Answers from plain fields with no storage behind them. A test fills the fields before the call
// and reads intents and recoveries afterwards. Apart from the hold in recovery nothing suspends,
// and QCoro tasks start eagerly, so the other calls finish before they are awaited.
class StandInExecutions final : public work::SourceExecutionRepository {
 public:
  QCoro::Task<core::Result<work::SourceExecutionRecoveryResult>> recoverAbandonedPreparation() override {
    // Counted before the hold, so a test can see that recovery has begun while it is still
    // waiting.
    ++recoveries;
    // A null holdRecovery passes straight through. recoveryFails is read after the wait, so the
    // outcome can still be chosen while recovery is held.
    if (holdRecovery) co_await holdRecovery->wait();
    if (recoveryFails) {
      co_return core::Result<work::SourceExecutionRecoveryResult>::failure(
          core::AppException::storage(QStringLiteral("recovery failed")));
    }
    co_return core::Result<work::SourceExecutionRecoveryResult>::success(work::SourceExecutionRecoveryResult{1, 2});
  }
  QCoro::Task<core::Result<std::optional<QDateTime>>> earliestNextLiveProbeAt() override {
    co_return core::Result<std::optional<QDateTime>>::success(nextProbe);
  }
  QCoro::Task<core::Result<QSet<QString>>> activeExecutionIds() override {
    co_return core::Result<QSet<QString>>::success(active);
  }
  QCoro::Task<core::Result<void>> setControlIntent(QString id, work::SourceExecutionControlIntent intent) override {
    // Only a run can be refused; a pause of the same id is accepted. The early return leaves
    // intents and intentWrites untouched, so both describe accepted writes only.
    if (intent == work::SourceExecutionControlIntent::run && refuseRun.contains(id)) {
      co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("execution is locked")));
    }
    // insert() replaces the earlier value, so this holds the last accepted intent, while
    // intentWrites also reveals the same intent written twice.
    intents.insert(id, sourceExecutionControlIntentName(intent));
    ++intentWrites[id];
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<work::SourceExecutionActivitySnapshot>> getActivitySnapshot(QSet<qint64>) override {
    co_return core::Result<work::SourceExecutionActivitySnapshot>::success({});
  }

  // Ids reported as active. setControlIntent() does not change this set, so a paused id stays in
  // it until the test removes it.
  QSet<QString> active;
  QSet<QString> refuseRun;
  QHash<QString, QString> intents;
  QHash<QString, int> intentWrites;
  std::optional<QDateTime> nextProbe;
  std::shared_ptr<core::OneShot<bool>> holdRecovery;
  bool recoveryFails = false;
  int recoveries = 0;
};

// The repository's lifecycle, counting the resumes it is asked for; a pause of a downloading row
// stops it the way a running engine would (no engine runs in these tests).
class CountingResumeLifecycle final : public testing::ForwardingLifecycle {
 public:
  using ForwardingLifecycle::ForwardingLifecycle;

  // The status condition turns this into a no-op for a row that has left downloading: one that
  // completed in the meantime stays completed and is not marked paused.
  Task<void> pauseDownload(qint64 id) override {
    co_return co_await database->customStatement(
        QStringLiteral("UPDATE downloads SET status = 'paused' WHERE id = ?1 AND status = 'downloading'"),
        database::sqlArgs(id), {database::TableUpdate::updated(QStringLiteral("downloads"))});
  }

  Task<void> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) override {
    // Counted before forwarding, so a resume that then fails is counted too.
    ++resumes[id];
    co_return co_await ForwardingLifecycle::resumeDownload(id, std::move(recovery));
  }

  QHash<qint64, int> resumes;
  // Not owned, and null until SetUp assigns it; pauseDownload() dereferences it.
  database::AppDatabase* database = nullptr;
};

class ShellWorkTest : public downloads::DownloadsNotifierTest {
 protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    auto repository =
        std::make_shared<testing::LifecycleReplacedRepository<CountingResumeLifecycle>>(repositoryDependencies());
    // The fixture keeps a handle on the lifecycle inside the repository, so counts read through
    // counting_ are those of the resumes the repository was asked for.
    counting_ = repository->replacedLifecycle();
    counting_->database = db_.get();
    repository_ = repository;
    slots_ = std::make_shared<downloads::DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // The writer captures the shared flag and not the fixture, so it stays valid for as long as
    // the store does, and a test can flip the flag after the store is open.
    std::shared_ptr<std::atomic<bool>> full = diskFull_;
    options.persist = [full](const QString& path, const QByteArray& contents) {
      // With the flag set the && stops before atomicWrite(), so the file keeps its previous
      // contents and the store is told that the write failed.
      return !*full && preferences::PreferenceStore::atomicWrite(path, contents);
    };
    preferences_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    core::AutoUpdateNotifier::Dependencies updates;
    updates.offers = &offers_;
    updates.install = [this](core::UpdateState) -> QCoro::Task<core::Result<void>> {
      // Counted before the outcome is chosen, so an install that gives up is counted like one that
      // succeeds.
      ++installs_;
      if (installRestarts_) co_return core::Result<void>::success();
      co_return core::Result<void>::failure(core::PlainException(QStringLiteral("given up")));
    };
    updates_ = std::make_unique<core::AutoUpdateNotifier>(std::move(updates));
  }

  void TearDown() override {
    updates_.reset();
    preferences_.reset();
    DownloadsNotifierTest::TearDown();
  }

  qint64 row(downloads::DownloadStatus status, const QString& method = QStringLiteral("ytdlp")) {
    return insertRow(status, QStringLiteral("https://example.test/v"),
                     [&method](downloads::NewDownloadRow& r) { r.downloadMethod = method; });
  }

  // A ready update on offer.
  // A ready update on offer, its verified image on disk as the download leaves it.
  void offerReadyUpdate(bool mandatory, const QString& version = QStringLiteral("2.0")) {
    // The checksum of the image just written goes into both the offer and the ready state, so the
    // two describe the same update. The offer is set first, so whatever reacts to the new state
    // finds it in place.
    const core::UpdateState ready = testing::writeReadyUpdate(updateImages_.path(), version);
    readyChecksum_ = ready.checksum;
    offers_.setAnswer(core::UpdateCheckResponse{true, mandatory, version, ready.checksum});
    updates_->setState(ready);
  }

  // preferences_, executions_ and updates_ are taken as they are at this call, so replacing one
  // later does not reach a hand-off already built. updates_ is passed as a raw pointer, so the
  // hand-off must be destroyed before it.
  UpdateInstallHandoffDependencies handoffDependencies() {
    UpdateInstallHandoffDependencies deps;
    deps.preferences = preferences_;
    // This word is part of the journal's key and begins the notification marker, so the literals
    // in storedJournal() and storeJournal() have to agree with it.
    deps.brandWord = QStringLiteral("tarnu");
    deps.mounted = [this] { return mounted_; };
    deps.downloads = [this] { return notifier_; };
    deps.downloadRepository = [this]() -> std::shared_ptr<downloads::DownloadRepository> { return repository_; };
    deps.executions = executions_;
    deps.gate = [this] { return gate_.get(); };
    deps.updates = updates_.get();
    deps.measure = [this](bool authoritative) -> QCoro::Task<core::Result<core::ActiveWorkActivity>> {
      // The argument only moves the counter; the answer comes from the stored rows either way.
      if (authoritative) ++authoritativeMeasures_;
      // The window's own measure, reading the stored rows as the authoritative one does.
      co_return co_await lifecycle().activeWorkActivity(true);
    };
    deps.surfaces.setTrayAction = [this](bool enabled, bool visible) { trayActions_.append({enabled, visible}); };
    deps.surfaces.showNotification = [this](std::function<void()> onOpen,
                                            std::function<QCoro::Task<void>()> onRestart) -> QCoro::Task<bool> {
      // shows_ rises before the delay and notificationShown_ after it. A second refresh arriving
      // within those 20 ms therefore meets a notification that was requested but is not yet up.
      ++shows_;
      notificationOpen_ = std::move(onOpen);
      notificationRestart_ = std::move(onRestart);
      // The server answers on a later turn, as over the bus.
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      notificationShown_ = true;
      co_return true;
    };
    deps.surfaces.dismissNotification = [this]() -> QCoro::Task<void> {
      ++dismissals_;
      notificationShown_ = false;
      co_return;
    };
    deps.surfaces.showWindow = [this]() -> QCoro::Task<void> {
      ++windowShows_;
      co_return;
    };
    deps.surfaces.openUpdateDialog = [this] { ++dialogs_; };
    return deps;
  }

  // An absent key gives nullopt while a failed read throws, so a test cannot mistake one for the
  // other.
  std::optional<QString> storedJournal() {
    return preferences_->getString(QStringLiteral("app_update_install_paused_work_tarnu_v1")).dataOrThrow();
  }
  // Takes raw text and does not encode a record, so damaged journals can be stored as well.
  void storeJournal(const QString& text) {
    ASSERT_TRUE(testing::awaitTask(
        preferences_->setString(QStringLiteral("app_update_install_paused_work_tarnu_v1"), text)));
  }
  // The window's lifecycle over the test's database, for its measure of running work only.
  WindowLifecycle& lifecycle() {
    if (!lifecycle_) {
      WindowLifecycle::Dependencies deps;
      deps.work.listedDownloads = [this] { return notifier_->state().downloads; };
      deps.work.storedDownloads = [this] { return core::readStoredDownloads(*db_); };
      deps.work.storedUnfinishedConversions = [this] { return core::countStoredUnfinishedConversions(*db_); };
      // Copied when the lifecycle is first built, unlike the lambdas above, which look at the
      // fixture on each call.
      deps.work.queuedConversions = queuedConversions_;
      deps.work.runningConversions = runningConversions_;
      lifecycle_ = std::make_unique<WindowLifecycle>(std::move(deps));
    }
    return *lifecycle_;
  }

  // The preferences file as a later run reads it.
  QByteArray preferencesFile() {
    QFile file(preferences_->filePath());
    // A file that cannot be opened reads as empty, so a check that a key is absent also holds
    // before anything has been written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  std::shared_ptr<CountingResumeLifecycle> counting_;
  std::shared_ptr<StandInExecutions> executions_ = std::make_shared<StandInExecutions>();
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // Shared with the store's writer; true makes writes fail.
  std::shared_ptr<std::atomic<bool>> diskFull_ = std::make_shared<std::atomic<bool>>(false);
  QTemporaryDir updateImages_;
  QString readyChecksum_;
  core::AppUpdateNotifier offers_;
  std::unique_ptr<core::AutoUpdateNotifier> updates_;
  std::unique_ptr<WindowLifecycle> lifecycle_;
  // A conversion queue's own counts, read by the lifecycle when set before its first use.
  std::function<int()> queuedConversions_;
  std::function<int()> runningConversions_;
  bool installRestarts_ = true;
  int installs_ = 0;
  bool mounted_ = true;
  int authoritativeMeasures_ = 0;
  // Each pair is {enabled, visible}: {false, true} is an item shown but disabled, {false, false}
  // one that is hidden.
  QList<std::pair<bool, bool>> trayActions_;
  int shows_ = 0;
  int dismissals_ = 0;
  bool notificationShown_ = false;
  std::function<void()> notificationOpen_;
  std::function<QCoro::Task<void>()> notificationRestart_;
  int windowShows_ = 0;
  int dialogs_ = 0;
};

}  // namespace app::shell
