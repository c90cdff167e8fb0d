/*
 * Runs the vault's startup maintenance with two stand-alone steps, a reset and a reconciliation,
 * that only note their names or wait on a gate. The reset marker on disk, written through the same
 * path resolver the maintenance gets, decides which step is due. The tests read the order from the
 * list the steps append to and the result from the task that run() returns. The last test holds
 * its step open to show that overlapping and later calls share one result.
 */
#include "features/vault/data/vault_startup_maintenance.h"

#include "core/errors/exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QPromise>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

class VaultStartupMaintenanceTest : public testing::TempDirTest {
 protected:
  VaultPathResolver paths() const { return VaultPathResolver(tempDir().filePath(QStringLiteral("Vault"))); }
  // The list is held by reference and must outlive the step; the name and the flag are copied into
  // the closure.
  VaultStartupMaintenance::Step step(QStringList& ran, QString name, bool fails = false) {
    return [&ran, name, fails]() -> QCoro::Task<core::Result<void>> {
      ran.append(name);
      if (fails) co_return core::Result<void>::failure(core::PlainException(name + QStringLiteral(" failed")));
      co_return core::Result<void>::success();
    };
  }
};

TEST_F(VaultStartupMaintenanceTest, APendingResetRunsInPlaceOfTheReconciliation) {
  const struct {
    bool marker;
    bool reconcileFails;
    QStringList ran;
    bool succeeds;
  } cases[] = {
      {false, false, {"reconcile"}, true},
      {true, false, {"reset"}, true},
      {false, true, {"reconcile"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ran.join(',').toStdString() + (c.marker ? " marker" : ""));
    // The step that stands for the reset does not clear the marker, so each case starts from a new
    // folder. A marker kept from the second case would send the third one to the reset.
    QDir(paths().root()).removeRecursively();
    ASSERT_TRUE(paths().ensureLayout().isSuccess());
    if (c.marker) ASSERT_TRUE(paths().markResetPending().isSuccess());
    QStringList ran;
    VaultStartupMaintenance maintenance(paths(), step(ran, QStringLiteral("reset")), step(ran, QStringLiteral("reconcile"), c.reconcileFails));
    EXPECT_EQ(awaitTask(maintenance.run()).isSuccess(), c.succeeds);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST_F(VaultStartupMaintenanceTest, APendingResetWithNothingToFinishItFails) {
  ASSERT_TRUE(paths().ensureLayout().isSuccess());
  ASSERT_TRUE(paths().markResetPending().isSuccess());
  QStringList ran;
  // With the marker set and no reset step, the run has to fail rather than fall back to the
  // reconciliation, which the empty list below confirms.
  VaultStartupMaintenance maintenance(paths(), nullptr, step(ran, QStringLiteral("reconcile")));
  const auto outcome = awaitTask(maintenance.run());
  ASSERT_TRUE(outcome.isFailure());
  EXPECT_TRUE(outcome.exceptionOrNull()->toString().contains(QStringLiteral("vault_reset_unavailable")));
  EXPECT_TRUE(ran.isEmpty());
}

TEST_F(VaultStartupMaintenanceTest, EveryCallerWaitsForTheSameSingleRun) {
  QPromise<void> gate;
  gate.start();
  const QFuture<void> opened = gate.future();
  int runs = 0;
  VaultStartupMaintenance maintenance(paths(), nullptr, [&runs, opened]() -> QCoro::Task<core::Result<void>> {
    ++runs;
    // The captured future is const inside the lambda, so a copy is awaited.
    co_await QFuture<void>(opened);
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("database is locked")));
  });
  std::optional<bool> first;
  std::optional<bool> second;
  auto wait = [&maintenance](std::optional<bool>& out) -> QCoro::Task<void> { out = (co_await maintenance.run()).isSuccess(); };
  QCoro::Task<void> a = wait(first);
  QCoro::Task<void> b = wait(second);
  // QCoro tasks start at once, so both callers are already inside run() here.
  EXPECT_FALSE(first || second) << "both wait while the run is under way";
  gate.finish();
  ASSERT_TRUE(testing::runUntil([&] { return first && second; }, std::chrono::seconds(10)));
  EXPECT_FALSE(*first);
  EXPECT_FALSE(*second);
  // A third call after the end gets the stored failure, and the step's count stays at 1.
  EXPECT_FALSE(awaitTask(maintenance.run()).isSuccess()) << "not retried before the next start";
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(QDir(paths().inboxDir()).exists()) << "the layout is made first";
}

}  // namespace
}  // namespace app::vault
