/*
 * Tests how free space is measured per volume and shared out between claims. The ledger adds the
 * bytes already reserved on a volume to the new claim and its headroom, and refuses when the sum
 * exceeds the free figure; the refusal carries a shortfall whose text can be parsed back into its
 * figures. Most ledger cases use a probe with fixed volumes, which can also be made to hang. The
 * last case repeats the double claim on a mounted tmpfs.
 */
#include "core/desktop/disk_space_service.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// The LL makes the product 64 bits wide from the start; 12 GiB is 12884901888, which doesn't fit
// in 32 bits.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

TEST(DiskSpaceShortfallTest, TheStoredTextReadsBackWithItsFigures) {
  DiskSpaceShortfall shortfall;
  shortfall.required = 12 * kGiB;
  shortfall.available = 10 * kGiB;
  shortfall.temporary = true;
  shortfall.path = QStringLiteral("/tmp/work dir/part");
  shortfall.otherVolumeFreeBytes = 5;
  EXPECT_EQ(shortfall.toString(),
            QStringLiteral("FileSystemException: Not enough disk space for media processing (required=12884901888, "
                           "available=10737418240, scope=temporary, save_volume_free=5), path = '/tmp/work dir/part' "
                           "(OS Error: No space left on device, errno = 28)"));
  // 28 is ENOSPC on Linux, the same number that the text gives as errno.
  EXPECT_EQ(shortfall.toException().errorCode(), 28);

  // Stored inside a download's error text, after its code.
  const auto parsed = DiskSpaceShortfall::parse(QStringLiteral("unknown:") + shortfall.toString());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (DiskSpaceShortfall::Details{12 * kGiB, 10 * kGiB, true, QStringLiteral("/tmp/work dir/part")}));

  // Without the other volume's figure and the path the text is shorter, and it must still parse:
  // the path then comes back as an empty string.
  shortfall.temporary = false;
  shortfall.otherVolumeFreeBytes.reset();
  shortfall.path.clear();
  EXPECT_EQ(DiskSpaceShortfall::parse(shortfall.toString()),
            (DiskSpaceShortfall::Details{12 * kGiB, 10 * kGiB, false, QString()}));

  // Four texts that must give no value: none at all, a plain system message without figures, an
  // unknown scope, and a number of 20 digits, beyond the qint64 limit of 9223372036854775807.
  for (const std::optional<QString>& text :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("No space left on device")),
        std::optional<QString>(QStringLiteral("Not enough disk space for media processing (required=1, available=2, "
                                              "scope=elsewhere), path = '/x'")),
        std::optional<QString>(QStringLiteral("Not enough disk space for media processing (required=99999999999999999999"
                                              ", available=2, scope=download), path = '/x'"))}) {
    EXPECT_EQ(DiskSpaceShortfall::parse(text), std::nullopt) << text.value_or(QStringLiteral("<none>")).toStdString();
  }
}

TEST(DiskSpaceServiceTest, AMissingPathIsProbedAtItsNearestExistingAncestor) {
  testing::TempDir dir;
  const QString missing = dir.filePath(QStringLiteral("not/yet/there.mp4"));
  // Neither "not", "yet" nor the file exists, so the search climbs three levels to the temporary
  // folder.
  EXPECT_EQ(DiskSpaceService::existingProbePath(missing), QDir::cleanPath(dir.path()));
  EXPECT_EQ(DiskSpaceService::existingProbePath(QStringLiteral("  ")), std::nullopt);

  const std::optional<qint64> free = awaitTask(DiskSpaceService::freeBytesAt(missing));
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  const std::optional<QString> volume = awaitTask(DiskSpaceService::volumeIdentityAt(missing));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &info), 0);
  // The identity is the device number of the ancestor that was probed, so paths on one file system
  // share it even before they exist.
  EXPECT_EQ(volume, QStringLiteral("device:") + QString::number(static_cast<quint64>(info.st_dev)));
  EXPECT_EQ(awaitTask(DiskSpaceService::hasEnoughSpace(missing, 1)), std::optional<bool>(true));
  // The largest possible request must give a definite false, which differs from the empty optional
  // of an unknown answer.
  EXPECT_EQ(awaitTask(DiskSpaceService::hasEnoughSpace(missing, std::numeric_limits<qint64>::max())),
            std::optional<bool>(false));
}

// Volumes by path prefix with fixed free space, as a small disk would report them.
class PrefixVolumes final : public DiskSpaceProbe {
 public:
  struct Volume {
    QString prefix;
    QString identity;
    // Empty for a volume that is known by its identity but reports no free space.
    std::optional<qint64> free;
  };
  explicit PrefixVolumes(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {}

  // Doesn't wait while the probe hangs, so the ledger can still tell which volume a claim belongs
  // to when the free figure never comes.
  std::optional<QString> volumeIdentity(const QString& path) override {
    const Volume* volume = find(path);
    return volume ? std::optional<QString>(volume->identity) : std::nullopt;
  }
  std::optional<qint64> freeBytes(const QString& path) override {
    std::unique_lock lock(mutex_);
    // Holds the calling thread for as long as hung_ is set, like a volume that doesn't answer.
    opened_.wait(lock, [this] { return !hung_; });
    const Volume* volume = find(path);
    return volume ? volume->free : std::nullopt;
  }
  void hang(bool hung) {
    {
      // The flag changes under the mutex so that a waiter can't miss it between testing the
      // condition and going to sleep. The lock ends before the notification, so a woken thread can
      // take it at once.
      const std::lock_guard lock(mutex_);
      hung_ = hung;
    }
    opened_.notify_all();
  }

 private:
  // The first matching prefix wins, so a nested prefix would have to stand before its parent. The
  // pointer stays valid because the list doesn't change after construction.
  const Volume* find(const QString& path) const {
    for (const Volume& volume : volumes_) {
      if (path.startsWith(volume.prefix)) return &volume;
    }
    return nullptr;
  }
  std::vector<Volume> volumes_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool hung_ = false;
};

class DiskSpaceLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With real folders, a path traced back to its nearest existing ancestor still falls under its
    // volume's prefix: for small/work/part that is small/work.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("small/work")));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("other")));
    probe_ = std::make_shared<PrefixVolumes>(std::vector<PrefixVolumes::Volume>{
        {dir_.filePath(QStringLiteral("small")), QStringLiteral("device:1"), 10 * kGiB},
        {dir_.filePath(QStringLiteral("other")), QStringLiteral("device:2"), std::nullopt}});
    // The short limit on a probe keeps the hanging case quick, yet leaves time for calls made
    // while the first claim waits.
    ledger_ = std::make_shared<DiskSpaceReservationLedger>(probe_, 300ms);
  }
  // Frees a probe thread that is still waiting, also when a test stopped early, so that the probe
  // isn't destroyed under it.
  void TearDown() override { probe_->hang(false); }

  QString small(const QString& name) const { return dir_.filePath(QStringLiteral("small/") + name); }

  testing::TempDir dir_;
  std::shared_ptr<PrefixVolumes> probe_;
  std::shared_ptr<DiskSpaceReservationLedger> ledger_;
};

TEST_F(DiskSpaceLedgerTest, TwoClaimsThatFitAloneButNotTogether) {
  auto first = awaitTask(ledger_->reserveDetailed({{small(QStringLiteral("a.mp4")), 6 * kGiB}}));
  ASSERT_TRUE(first.reservation);

  auto second = awaitTask(ledger_->reserveDetailed({{small(QStringLiteral("b.mp4")), 6 * kGiB}}, 100));
  ASSERT_FALSE(second.reservation);
  ASSERT_TRUE(second.shortfall);
  // The figure counts the whole demand on the volume: 6 GiB held, 6 GiB asked and 100 bytes of
  // headroom. The available figure is the probe's own 10 GiB, not reduced by the reservation.
  EXPECT_EQ(second.shortfall->required, 12 * kGiB + 100);
  EXPECT_EQ(second.shortfall->available, 10 * kGiB);
  EXPECT_FALSE(second.shortfall->temporary);
  // What a download stores reads back.
  const auto parsed = DiskSpaceShortfall::parse(second.error->toString());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->required, 12 * kGiB + 100);
  EXPECT_EQ(parsed->path, small(QStringLiteral("b.mp4")));
  // The refused claim leaves nothing behind, so only the first one's bytes are counted.
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:1")), 6 * kGiB);

  first.reservation->release();
  // A second release must do nothing; taking the 6 GiB off twice would spoil the count.
  first.reservation->release();
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:1")), 0);
  const auto retried = awaitTask(ledger_->reserve({{small(QStringLiteral("b.mp4")), 6 * kGiB}}, 100));
  ASSERT_TRUE(retried.isSuccess());
  // Headroom takes part in the test but isn't reserved, hence 6 GiB without the extra 100 bytes.
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:1")), 6 * kGiB);
}

TEST_F(DiskSpaceLedgerTest, TheTemporaryPathStandsForItsVolumeAndUnknownVolumesAreNotTested) {
  const QString output = small(QStringLiteral("out.mkv"));
  const QString scratch = small(QStringLiteral("work/part"));
  const auto outcome = awaitTask(ledger_->reserveDetailed(
      {{output, 6 * kGiB}, {scratch, 5 * kGiB}, {dir_.filePath(QStringLiteral("other/x")), 500 * kGiB}}, std::nullopt,
      {scratch}));
  ASSERT_TRUE(outcome.shortfall);
  // Output and scratch lie on the same volume and need 6 + 5 = 11 GiB of its 10. The scratch path
  // is also passed as temporary, so it is the one named, although the output comes first.
  EXPECT_TRUE(outcome.shortfall->temporary);
  EXPECT_EQ(outcome.shortfall->path, scratch);
  EXPECT_EQ(outcome.shortfall->required, 11 * kGiB);
  // A claim is taken whole or not at all: the part on the second volume isn't kept when the first
  // one falls short.
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:2")), 0);

  // A volume without a free figure is claimed untested; a path with no volume is left out.
  const auto untested = awaitTask(ledger_->reserve(
      {{dir_.filePath(QStringLiteral("other/x")), 500 * kGiB}, {QStringLiteral("/proc/nowhere"), 1}}));
  ASSERT_TRUE(untested.isSuccess());
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:2")), 500 * kGiB);
}

TEST_F(DiskSpaceLedgerTest, AHungVolumeEndsUntestedAndBadArgumentsNeverWaitForTheLine) {
  probe_->hang(true);
  bool done = false;
  std::shared_ptr<DiskSpaceReservation> held;
  // The ledger and the path are taken by value, so the coroutine keeps its own copies while
  // suspended. The two references point to locals declared before the task, and nothing is
  // captured because captures would live in the lambda and not in the coroutine.
  auto reserving = [](std::shared_ptr<DiskSpaceReservationLedger> ledger, QString path, bool& finished,
                      std::shared_ptr<DiskSpaceReservation>& out) -> QCoro::Task<> {
    auto result = co_await ledger->reserve({{path, 20 * kGiB}});
    if (result.isSuccess()) out = result.dataOrThrow();
    finished = true;
  };
  // A QCoro task starts at once, so this claim is already waiting for its probe when the loop
  // below begins.
  QCoro::Task<> running = reserving(ledger_, small(QStringLiteral("a")), done, held);

  // The rows are a negative size, an empty path and a negative headroom. Each must be answered
  // within 100 ms, less than the 300 ms probe limit, so an answer that queued behind the first
  // claim would come too late.
  for (const auto& [requests, headroom] :
       std::vector<std::pair<std::vector<std::pair<QString, qint64>>, std::optional<qint64>>>{
           {{{small(QStringLiteral("a")), -1}}, std::nullopt},
           {{{QString(), 1}}, std::nullopt},
           {{{small(QStringLiteral("a")), 1}}, -1}}) {
    // Answered at once although the first call still waits for its probe.
    const auto invalid = awaitTask(ledger_->reserve(requests, headroom), 100ms);
    ASSERT_TRUE(invalid.isFailure());
    EXPECT_TRUE(invalid.exceptionOrNull()->toString().contains(QStringLiteral("Invalid disk reservation")));
  }
  // Confirms that the first claim was still waiting while the bad ones were answered.
  EXPECT_FALSE(done);

  // The stuck probe counts as no answer: the claim goes through untested.
  ASSERT_TRUE(testing::runUntil([&] { return done; }, 5s));
  ASSERT_TRUE(held);
  // 20 GiB is twice what the volume would report, so the claim can pass only because no figure
  // arrived.
  EXPECT_EQ(ledger_->reservedOn(QStringLiteral("device:1")), 20 * kGiB);
}

// The same two claims against a real small file system, where the test may mount one.
TEST(DiskSpaceTmpfsTest, TwoClaimsOnARealSmallVolume) {
  testing::TempDir dir;
  const QString mountPoint = dir.filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(mountPoint));
  QProcess mount;
  mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                        QStringLiteral("size=8m"), QStringLiteral("tmpfs"), mountPoint});
  // Mounting usually needs privileges, so a refusal skips the test instead of failing it.
  if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
    GTEST_SKIP() << "mounting is refused here; the ledger's test probe covers the same claims";
  }
  // Unmounts on every way out of the test, a failed assertion included. Being declared after the
  // temporary folder, it is destroyed first, so the mount is gone before the folder.
  struct Unmount {
    QString point;
    ~Unmount() { QProcess::execute(QStringLiteral("umount"), {point}); }
  } unmount{mountPoint};

  const auto ledger = std::make_shared<DiskSpaceReservationLedger>();
  const std::optional<qint64> free = awaitTask(ledger->freeBytesAt(mountPoint + QStringLiteral("/a")));
  ASSERT_TRUE(free);
  // Two thirds fit once but not twice: with 8388608 bytes free a claim is 5592405, and two need
  // 11184810. Nothing is written to the volume, so only the ledger's own count can refuse the
  // second claim.
  const qint64 claim = *free * 2 / 3;
  auto first = awaitTask(ledger->reserve({{mountPoint + QStringLiteral("/a"), claim}}));
  ASSERT_TRUE(first.isSuccess());
  auto second = awaitTask(ledger->reserve({{mountPoint + QStringLiteral("/b"), claim}}));
  ASSERT_TRUE(second.isFailure());
  const auto parsed = DiskSpaceShortfall::parse(second.exceptionOrNull()->toString());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->required, 2 * claim);
  // The first result has kept its reservation alive until here; once it is released, the claim
  // that was refused fits.
  first.dataOrThrow()->release();
  EXPECT_TRUE(awaitTask(ledger->reserve({{mountPoint + QStringLiteral("/b"), claim}})).isSuccess());
}

}  // namespace
}  // namespace app::desktop
