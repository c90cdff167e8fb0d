/*
 * Exercises VaultNotifier through its whole life: first check, setup, unlock, idle lock and the
 * drain that moves finished downloads into the vault. The base fixture builds real key services on
 * a temporary folder but replaces time with a movable clock value and a fake idle timer, and it
 * logs each state change as a short name, so tests compare whole sequences. Work the notifier does
 * not wait for runs through a hook that counts endings and collects errors; tests spin the event
 * loop until that count moves. A derived fixture repeats the drain over a real database and move
 * service. A vault must be made before the notifier that should find it, because the check runs as
 * the notifier is built.
 */
#include "features/vault/ui/vault_notifier.h"

#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/errors/exception.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPromise>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;
using testing::runUntil;

constexpr VaultKdfParams kCheapNotifierKdf{8, 1, 1};

// Flattens a state to text so that a sequence can be compared as one list. A new alternative of
// VaultUiState needs its own branch here, since the lambda would otherwise end without returning a
// string.
QString vaultStateName(const VaultUiState& state) {
  return std::visit(
      [](const auto& s) -> QString {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, VaultChecking>) return QStringLiteral("checking");
        if constexpr (std::is_same_v<S, VaultSetupRequired>) return QStringLiteral("setupRequired");
        if constexpr (std::is_same_v<S, VaultUnlocking>) return QStringLiteral("unlocking");
        if constexpr (std::is_same_v<S, VaultUnlocked>) return QStringLiteral("unlocked");
        if constexpr (std::is_same_v<S, VaultLocked>) {
          // The reason is tested first, so a locked state that carried both a reason and a wait
          // would show only the reason, as in "locked(wrong_secret)".
          if (s.reason) return QStringLiteral("locked(") + *s.reason + QLatin1Char(')');
          if (s.retryAfterSeconds) return QStringLiteral("locked(wait)");
          return QStringLiteral("locked");
        }
      },
      state);
}

// An idle timer on a clock the test moves.
class FakeIdleTimer final : public VaultIdleTimer {
 public:
  // A second start replaces both deadline and action, which is how a touch postpones the lock.
  // Replacements count in starts_ too, so the counter shows every re-arming and not just the
  // first.
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    deadline_ = now_ + delay;
    action_ = std::move(action);
    ++starts_;
  }
  // The old deadline stays behind, harmlessly: advance() looks at the action before it compares
  // times.
  void cancel() override { action_ = nullptr; }
  bool isPending() const override { return bool(action_); }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    // The deadline itself counts as reached: armed at 299 s for 300 s, the action fires at 599 s
    // and not at 598 s.
    if (action_ && now_ >= deadline_) {
      // The action leaves the member before it runs, so the callback already sees isPending() as
      // false and may call start() or cancel() without destroying the function being executed.
      auto fire = std::move(action_);
      action_ = nullptr;
      fire();
    }
  }
  int starts() const { return starts_; }

 private:
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds deadline_{0};
  std::function<void()> action_;
  int starts_ = 0;
};

class VaultNotifierTest : public testing::TempDirTest {
 protected:
  // Built anew on each call but from the same folder, so separate services and notifiers in one
  // test meet in the same files.
  VaultPathResolver paths() const { return VaultPathResolver(tempDir().filePath(QStringLiteral("Vault"))); }
  std::shared_ptr<VaultKeyServiceImpl> keys() {
    // The clock lambda reads the fixture's value at every call, so raising `now` in a test affects
    // a service that already exists. It holds the fixture's pointer, so no service may be used
    // after the fixture is gone.
    return std::make_shared<VaultKeyServiceImpl>(paths(), nullptr, VaultKeyServiceImpl::Options{[this] { return now; }, kCheapNotifierKdf});
  }
  // A notifier whose every state is recorded; its initial check has run.
  std::unique_ptr<VaultNotifier> notifier(VaultNotifier::Options options = {}, std::shared_ptr<VaultKeyServiceImpl> service = nullptr) {
    if (!options.timer) options.timer = timer;
    if (!options.runUnawaited) {
      options.runUnawaited = [this](QCoro::Task<void> task) {
        // The task and the fixture are passed as parameters and not captured: a coroutine keeps
        // its parameters in its own frame, while captures would vanish with this local lambda as
        // soon as the hook returns.
        auto run = [](QCoro::Task<void> inner, VaultNotifierTest* test) -> QCoro::Task<void> {
          try {
            co_await std::move(inner);
          } catch (...) {
            test->drainErrors.append(core::exceptionFromCurrent()->toString());
          }
          // Reached after success and failure alike, so a waiting test learns only that the drain
          // ended and must look at drainErrors for the outcome.
          ++test->drainsDone;
        };
        // QCoro starts the coroutine at the call and lets it run on after the returned Task is
        // dropped.
        run(std::move(task), this);
      };
    }
    auto made = std::make_unique<VaultNotifier>(service ? service : keys(), paths(), std::move(options));
    // One test may build several notifiers; clearing here lets each log start with its own first
    // state.
    states.clear();
    // Recorded by hand, because nothing was connected yet while the constructor ran.
    states.append(vaultStateName(made->state()));
    QObject::connect(made.get(), &VaultNotifier::changed, [this, raw = made.get()] { states.append(vaultStateName(raw->state())); });
    awaitTask(made->ready());
    return made;
  }
  void makeVault(const QString& secret = QStringLiteral("correct horse")) {
    // A fatal assertion leaves only this helper; the calling test continues.
    ASSERT_TRUE(awaitTask(keys()->setup(VaultUnlockMode::passphrase, secret)).isSuccess());
  }

  qint64 now = 1'800'000'000'000;
  std::shared_ptr<FakeIdleTimer> timer = std::make_shared<FakeIdleTimer>();
  QStringList states;
  QStringList drainErrors;
  int drainsDone = 0;
};

TEST_F(VaultNotifierTest, TheInitialCheckFindsTheVaultOrItsAbsence) {
  // The indexes compare only which alternative is held. The temporary notifier dies with this
  // statement, but its log lives in the fixture and can still be checked.
  EXPECT_EQ(notifier()->state().index(), VaultUiState(VaultSetupRequired{}).index());
  EXPECT_EQ(states, (QStringList{"checking", "setupRequired"}));

  // No vault exists at this point, yet the expected state is locked and not setupRequired: failed
  // maintenance takes precedence over the missing vault.
  VaultNotifier::Options failing;
  failing.startupMaintenance = []() -> QCoro::Task<core::Result<void>> {
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("reconciliation failed")));
  };
  notifier(std::move(failing));
  EXPECT_EQ(states, (QStringList{"checking", "locked(service_unavailable)"}));

  makeVault();
  bool maintained = false;
  VaultNotifier::Options waited;
  waited.startupMaintenance = [&maintained]() -> QCoro::Task<core::Result<void>> {
    maintained = true;
    co_return core::Result<void>::success();
  };
  notifier(std::move(waited));
  EXPECT_TRUE(maintained);
  EXPECT_EQ(states, (QStringList{"checking", "locked"}));
}

TEST_F(VaultNotifierTest, EveryUnlockOutcomeIsAState) {
  makeVault();
  auto vault = notifier();
  // Two wrong secrets are told as such; from the third on the wait is shown instead.
  for (int attempt = 1; attempt <= 2; ++attempt) awaitTask(vault->unlock(QStringLiteral("wrong")));
  EXPECT_EQ(states, (QStringList{"checking", "locked", "unlocking", "locked(wrong_secret)", "unlocking", "locked(wrong_secret)"}));
  // This refers into the notifier's current state, so it is read before the next unlock replaces
  // that state.
  const auto& wrong = std::get<VaultLocked>(vault->state());
  EXPECT_FALSE(wrong.retryAfterSeconds);
  awaitTask(vault->unlock(QStringLiteral("wrong")));
  // Even the right secret is turned away while the wait runs, and the signal checked below stays
  // at 0.
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  ASSERT_TRUE(std::holds_alternative<VaultLocked>(vault->state()));
  const auto& waiting = std::get<VaultLocked>(vault->state());
  EXPECT_FALSE(waiting.reason);
  ASSERT_TRUE(waiting.retryAfterSeconds);
  EXPECT_GE(*waiting.retryAfterSeconds, 1);
  EXPECT_EQ(vault->unlockSignal(), 0);

  now += 60'000;
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  ASSERT_TRUE(vault->isUnlocked());
  EXPECT_EQ(vault->unlockSignal(), 1);
  EXPECT_EQ(std::get<VaultUnlocked>(vault->state()).masterKey->size(), 32u);

  // A key store that cannot be read is no wrong secret.
  vault->lock();
  QFile store(paths().keystoreFile());
  ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
  store.write("{not json");
  store.close();
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  EXPECT_EQ(states.back(), QStringLiteral("locked(service_unavailable)"));
  // Neither the lock nor the failed attempt changes the signal; it moved only with the one
  // successful unlock.
  EXPECT_EQ(vault->unlockSignal(), 1);
}

TEST_F(VaultNotifierTest, SetupOpensTheVaultAndItsErrorsReachTheCaller) {
  auto vault = notifier();
  int signalled = 0;
  QObject::connect(vault.get(), &VaultNotifier::unlockSignalChanged, [&signalled](int value) { signalled = value; });
  // A refused secret comes back as a failed result, and no state change is logged, not even a
  // passing "unlocking".
  const auto refused = awaitTask(vault->setup(VaultUnlockMode::passphrase, QStringLiteral("short")));
  EXPECT_TRUE(refused.isFailure());
  EXPECT_EQ(states, (QStringList{"checking", "setupRequired"}));
  EXPECT_EQ(vault->unlockSignal(), 0);

  const auto made = awaitTask(vault->setup(VaultUnlockMode::passphrase, QStringLiteral("correct horse")));
  ASSERT_TRUE(made.isSuccess());
  EXPECT_FALSE(made.dataOrThrow().recoveryCode.isEmpty());
  EXPECT_TRUE(vault->isUnlocked());
  EXPECT_EQ(signalled, 1);
  EXPECT_TRUE(timer->isPending());
}

TEST_F(VaultNotifierTest, TheVaultLocksAfterFiveIdleMinutesAndTheKeyIsZeroed) {
  using std::chrono::seconds;
  makeVault();
  auto vault = notifier();
  vault->touch();
  EXPECT_EQ(timer->starts(), 0) << "a touch while locked starts no timer";

  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  // Copies the handle and not the key bytes, so the zeroing done by the lock can be seen through
  // it afterwards.
  const MasterKey held = std::get<VaultUnlocked>(vault->state()).masterKey;
  ASSERT_FALSE(held->isZero());
  // Stops one second short of the limit. The touch at 299 s moves the deadline from 300 s to 599
  // s, so the next step to 598 s still finds the vault open.
  timer->advance(seconds(299));
  vault->touch();
  timer->advance(seconds(299));
  EXPECT_TRUE(vault->isUnlocked()) << "the touch at 299 s moved the lock";

  QFile unfinished(QDir(paths().tmpDir()).filePath(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e.vlt.tmp")));
  ASSERT_TRUE(unfinished.open(QIODevice::WriteOnly));
  unfinished.close();
  // Reaches 599 s, exactly 300 s after the last touch.
  timer->advance(seconds(1));
  EXPECT_EQ(vaultStateName(vault->state()), QStringLiteral("locked"));
  EXPECT_TRUE(held->isZero());
  EXPECT_FALSE(unfinished.exists()) << "the lock sweeps tmp";
  EXPECT_FALSE(timer->isPending());
  vault->touch();
  EXPECT_FALSE(timer->isPending());
}

TEST_F(VaultNotifierTest, TheDrainKeepsItsOwnKeyThroughALockAndGoesOneByOne) {
  makeVault();
  const QString inbox = paths().inboxDir();
  struct Call {
    qint64 id;
    MasterKey key;
  };
  std::vector<Call> calls;
  int running = 0;
  int mostAtOnce = 0;
  // Holds the first move open until the test has locked the vault. Once finished, the future stays
  // finished, so the second move passes it without waiting.
  QPromise<void> gate;
  gate.start();
  const QFuture<void> released = gate.future();
  VaultNotifier::Options options;
  // The second entry lies outside the inbox and must be skipped, which is why only ids 1 and 3 are
  // expected in the calls.
  options.completedDownloads = [inbox]() -> QCoro::Task<core::Result<std::vector<VaultNotifier::CompletedDownload>>> {
    co_return core::Result<std::vector<VaultNotifier::CompletedDownload>>::success(
        {{1, inbox + QStringLiteral("/0f8fad5b-d9cb-469f-a165-70867728950e")},
         {2, QStringLiteral("/home/someone/Videos")},
         {3, inbox + QStringLiteral("/7c9e6679-7425-40de-944b-e07fc1f90ae7")}});
  };
  // Captures the test's locals by reference, so the test must see the drain end before it returns.
  options.move = [&](qint64 id, MasterKey key, std::function<void()> onProgress) -> QCoro::Task<bool> {
    calls.push_back({id, key});
    // Remembers the highest number of moves open together; overlapping moves would make it 2.
    mostAtOnce = std::max(mostAtOnce, ++running);
    onProgress();
    co_await QFuture<void>(released);
    EXPECT_FALSE(key->isZero()) << "the drain's copy outlives the lock";
    --running;
    co_return true;
  };
  auto vault = notifier(std::move(options));
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  ASSERT_TRUE(runUntil([&] { return !calls.empty(); }, std::chrono::seconds(10)));
  // The first move has already reported progress, as it does so before its first suspension. Any
  // later start would therefore come from the third download's progress, which is reported after
  // the lock.
  const int armedBefore = timer->starts();
  vault->lock();
  gate.finish();
  ASSERT_TRUE(runUntil([&] { return drainsDone == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 1);
  EXPECT_EQ(calls[1].id, 3);
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_TRUE(calls[0].key->isZero()) << "zeroed when the drain ends";
  EXPECT_EQ(timer->starts(), armedBefore) << "a move's progress after the lock re-arms nothing";
  EXPECT_TRUE(drainErrors.isEmpty());
}

TEST_F(VaultNotifierTest, AFailingDrainGoesToTheUnawaitedPathAndNotToTheUnlock) {
  makeVault();
  VaultNotifier::Options options;
  options.completedDownloads = []() -> QCoro::Task<core::Result<std::vector<VaultNotifier::CompletedDownload>>> {
    co_return core::Result<std::vector<VaultNotifier::CompletedDownload>>::failure(core::PlainException(QStringLiteral("disk I/O error")));
  };
  options.move = [](qint64, MasterKey, std::function<void()>) -> QCoro::Task<bool> { co_return true; };
  auto vault = notifier(std::move(options));
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  // The unlock succeeds although the list of downloads cannot be read; the error appears only in
  // the hook's log.
  EXPECT_TRUE(vault->isUnlocked());
  ASSERT_TRUE(runUntil([&] { return drainsDone == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(drainErrors.size(), 1);
  EXPECT_TRUE(drainErrors.front().contains(QStringLiteral("disk I/O error")));
}

// The drain over a real database and move service.
class VaultNotifierDrainTest : public VaultNotifierTest {
 protected:
  void SetUp() override {
    VaultNotifierTest::SetUp();
    // Order matters: the repositories are built on the database, and the move service on all
    // three.
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    ASSERT_TRUE(paths().ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths());
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    VaultMoveService::Options options;
    options.evictThumbnail = [](const QString&) {};
    moves_ = std::make_shared<VaultMoveService>(*db_, *repository_, *capacity_, paths(), nullptr, std::move(options));
  }
  void TearDown() override {
    // The move service goes before the database closes, so it does not hold on to a closed one.
    moves_.reset();
    // The pointer is checked because TearDown also runs when SetUp stopped early.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }
  // Creates both halves of a finished download, an 11,000-byte file on disk and its completed row,
  // and returns the insert's result for that row.
  qint64 addDownload(const QString& folder, const QString& filename) {
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(filename));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("clip bytes ").repeated(1000));
    file.close();
    database::DownloadsCompanion others;
    others.title = QStringLiteral("Clip");
    others.downloadMethod = QStringLiteral("ytdlp");
    return awaitTask(database::insertInto(db_->downloads(),
                                          database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"), filename,
                                                                               folder, QStringLiteral("completed"), others)))
        .dataOrThrow();
  }
  qint64 vaultedCount() {
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT COUNT(*) FROM vault_items"), {}));
    // A count that is not an integer becomes -1, so it cannot pass for an empty vault; a failed
    // query throws instead.
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  // Members are destroyed in reverse order, so the database, declared first, outlasts what was
  // built on it.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  std::shared_ptr<VaultMoveService> moves_;
};

TEST_F(VaultNotifierDrainTest, ADownloadFinishedWhileLockedMovesInAtTheNextUnlock) {
  makeVault();
  const QString inboxFolder = QDir(paths().inboxDir()).filePath(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
  const QString outside = tempDir().filePath(QStringLiteral("Videos"));
  addDownload(inboxFolder, QStringLiteral("clip.mp4"));
  addDownload(outside, QStringLiteral("other.mp4"));
  VaultNotifier::Options options;
  VaultNotifier::useDatabase(options, *db_, moves_);
  auto vault = notifier(std::move(options));
  // The notifier's initial check has run by now, which shows that it alone moves nothing in.
  EXPECT_EQ(vaultedCount(), 0);
  awaitTask(vault->unlock(QStringLiteral("correct horse")));
  ASSERT_TRUE(runUntil([&] { return drainsDone == 1; }, std::chrono::seconds(30)));
  EXPECT_TRUE(drainErrors.isEmpty()) << drainErrors.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(vaultedCount(), 1);
  EXPECT_FALSE(QFileInfo::exists(inboxFolder)) << "its emptied folder goes";
  EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("other.mp4")))) << "outside the inbox: untouched";
}

}  // namespace
}  // namespace app::vault
