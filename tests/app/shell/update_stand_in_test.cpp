// The stand-in update service over a real update notifier: an install the app refuses while work
// settles is asked for again at the next change of its folder, as a user asks again; an offer not
// yet downloaded stays only on offer, given for the running build.

#include "app/shell/update_install_handoff_stand_in.h"
#include "core/constants/app_constants.h"
#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kOffer[] = R"({"version": "99.0.0", "checksum": "ABC123", "mandatory": true, "install": true})";

TEST(UpdateStandInTest, AnInstallRefusedWhileWorkSettlesIsAskedForAgainAtTheNextChange) {
  testing::TempDir folder;
  core::AppUpdateNotifier offers;
  core::AutoUpdateNotifier updates(core::AutoUpdateNotifier::Dependencies{&offers});
  int asked = 0;
  bool idle = false;
  int owner = 0;
  updates.setHooks(
      &owner,
      [&]() -> QCoro::Task<core::ProcessAdmissionLeasePtr> {
        ++asked;
        co_return idle ? std::make_shared<core::ProcessAdmissionLease>(std::function<void()>())
                       : core::ProcessAdmissionLeasePtr{};
      },
      []() -> QCoro::Task<void> { co_return; });
  folder.writeFile(QStringLiteral("update.json"), kOffer);
  UpdateStandIn standIn(folder.path(), offers, updates, nullptr);
  const QString installing = folder.filePath(QStringLiteral("installing.json"));

  ASSERT_TRUE(testing::runUntil([&] { return asked == 1 && !updates.state().error.isEmpty(); }, 30s));
  EXPECT_EQ(updates.state().error, QLatin1String(core::AutoUpdateNotifier::kWaitingForIdleError));
  EXPECT_FALSE(QFileInfo::exists(installing));

  // The work settled; the tester writes the offer again.
  idle = true;
  ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("update.json"))));
  folder.writeFile(QStringLiteral("update.json"), kOffer);
  EXPECT_TRUE(testing::runUntil([&] { return QFileInfo::exists(installing); }, 30s))
      << "asked " << asked << " time(s)";
  EXPECT_EQ(asked, 2);
  updates.clearHooks(&owner);
}

TEST(UpdateStandInTest, AnOfferNotYetDownloadedStaysOnOfferWithTheUpdateIdle) {
  testing::TempDir folder;
  core::AppUpdateNotifier offers;
  core::AutoUpdateNotifier updates(core::AutoUpdateNotifier::Dependencies{&offers});
  folder.writeFile(
      QStringLiteral("update.json"),
      R"({"version": "99.0.0", "checksum": "ABC123", "mandatory": false, "install": true, "downloaded": false})");
  UpdateStandIn standIn(folder.path(), offers, updates, nullptr);
  ASSERT_TRUE(offers.state().has_value());
  EXPECT_EQ(offers.state()->version, QStringLiteral("99.0.0"));
  EXPECT_EQ(offers.state()->current_version, core::AppConstants::appVersion());
  EXPECT_EQ(updates.state().status, core::UpdateStatus::idle);
  EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("installing.json"))));
}

}  // namespace
}  // namespace app::shell
