// The dispatch checks on their own: what the work admission gate closes, and how a start the
// Wi-Fi-only rule blocks tells the user (or, once the owner is gone, does not).

#include "features/downloads/queue/download_dispatch_checks.h"

#include "support/await_task.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class DownloadDispatchChecksTest : public ::testing::Test {
protected:
  DownloadDispatchChecks checks(bool onWifi = true) {
    DownloadDispatchChecks::Dependencies deps;
    deps.workAdmissionGate = gate_;
    deps.dispatchGuard = std::make_shared<DownloadDispatchGuard>(
        [] { return true; }, [onWifi]() -> QCoro::Task<bool> { co_return onWifi; });
    deps.state = [this]() -> const DownloadsState& { return state_; };
    deps.publish = [this](DownloadsState next) { state_ = std::move(next); };
    deps.disposed = [this] { return disposed_; };
    return DownloadDispatchChecks(std::move(deps));
  }

  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  DownloadsState state_;
  bool disposed_ = false;
};

TEST_F(DownloadDispatchChecksTest, TheGateClosesForARequiredUpdateAndAnInstall) {
  DownloadDispatchChecks open = checks();
  EXPECT_FALSE(open.gateClosed());
  EXPECT_FALSE(open.gateClosedFor(1, {}));

  gate_->setUpdateRequired(true);
  EXPECT_TRUE(open.gateClosed());
  EXPECT_TRUE(open.gateClosedFor(1, {})) << "no recovery scope admits the row";
  gate_->setUpdateRequired(false);

  const core::ProcessAdmissionLeasePtr install = gate_->tryAcquireInstall();
  ASSERT_TRUE(install);
  EXPECT_TRUE(open.gateClosedFor(1, {}));
  install->release();
  EXPECT_FALSE(open.gateClosed());
}

TEST_F(DownloadDispatchChecksTest, ABlockedNetworkShowsItsReasonOnlyWhenAskedAndAlive) {
  struct Case {
    const char* what;
    bool onWifi;
    bool exposeError;
    bool disposed;
    bool allowed;
    bool errorShown;
  };
  const Case cases[] = {
      {"on Wi-Fi", true, true, false, true, false},
      {"blocked, shown", false, true, false, false, true},
      {"blocked, quiet", false, false, false, false, false},
      {"blocked after the owner went", false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = DownloadsState{};
    disposed_ = c.disposed;
    DownloadDispatchChecks subject = checks(c.onWifi);
    EXPECT_EQ(testing::awaitTask(subject.networkAllowsDispatch(QStringLiteral("test"), c.exposeError)), c.allowed);
    EXPECT_EQ(state_.error.has_value(), c.errorShown);
    if (c.errorShown) EXPECT_EQ(*state_.error, QStringLiteral("Wi-Fi-only mode requires a Wi-Fi connection."));
  }
}

TEST_F(DownloadDispatchChecksTest, ARowOutsideTheVaultInboxNeedsNoVault) {
  DownloadDispatchChecks subject = checks();
  DownloadEntity row;
  row.id = 3;
  row.savePath = QStringLiteral("/tmp/downloads/clip.mp4");
  EXPECT_TRUE(testing::awaitTask(subject.vaultAllowsDispatch(row)));
  EXPECT_TRUE(testing::awaitTask(subject.vaultAllowsDispatch(row, true)));
}

}  // namespace
}  // namespace app::downloads
