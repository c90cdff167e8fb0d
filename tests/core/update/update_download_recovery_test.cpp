/*
 * Runs the download retry logic with a real downloader and notifier against a loopback HTTPS
 * server, while the retry delays run on a clock moved by hand. A test publishes an image, which
 * also sets the offer, gives the server a behaviour for the requests, builds the objects and
 * starts a download through the notifier. It then advances the clock to the moment it wants to
 * check. Network traffic still takes real time, so results that depend on it are polled for with
 * runUntil, and a short runFor shows that nothing was sent. The fixture's callbacks record probes,
 * started attempts and announced waits for the checks to compare.
 */
#include "core/update/update_download_recovery.h"

#include "core/network/http_client.h"
#include "core/process/one_shot.h"
#include "core/update/app_update_notifier.h"
#include "core/update/update_download_rules.h"
#include "core/utils/detached_task.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>

#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::MinisignKey;
using testing::runUntil;

// The fixed seed gives the same bytes in each run. Whole 32-bit words are filled first and the
// loop adds the tail: for 10 bytes, two words cover bytes 0 to 7 and the loop sets bytes 8 and 9.
QByteArray seededArtifact(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(148);
  generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  for (qsizetype i = size / 4 * 4; i < size; ++i) bytes[i] = static_cast<char>(generator.bounded(256));
  return bytes;
}

QString artifactSha256(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A clock that moves only when the test moves it, and the timers that run on it.
class MovedClock {
 public:
  // Shared between the pending list and the handle, so cancelling a timer that has already fired
  // only sets a flag that nobody reads any more.
  struct Timer {
    steady_clock::time_point due;
    std::function<void()> callback;
    bool cancelled = false;
  };

  // The factory and clock() both capture `this`, so the clock must outlive the objects that use
  // them. Dropping a handle doesn't cancel its timer; only cancel() does.
  AppUpdateTimerFactory timers() {
    return [this](milliseconds delay, std::function<void()> callback) -> std::unique_ptr<AppUpdateTimerHandle> {
      // The due time counts from now_, which advance() sets to a timer's own due time before
      // calling it. A timer started inside a callback is therefore measured from that moment, not
      // from the end of the whole step.
      pending_.push_back(std::make_shared<Timer>(Timer{now_ + delay, std::move(callback)}));
      return std::make_unique<Handle>(pending_.back());
    };
  }
  UpdateDownloadRecovery::Clock clock() {
    return [this] { return now_; };
  }
  steady_clock::time_point now() const { return now_; }

  // Moves the clock on by `step`, firing each timer due on the way at its own time.
  void advance(milliseconds step) {
    const steady_clock::time_point target = now_ + step;
    for (;;) {
      // Done in each round and not once before the loop, because a callback may cancel a timer
      // that is still pending.
      std::erase_if(pending_, [](const auto& timer) { return timer->cancelled; });
      // Of timers due at the same time min_element gives the first, so they fire in the order in
      // which they were set.
      auto next = std::min_element(pending_.begin(), pending_.end(),
                                   [](const auto& a, const auto& b) { return a->due < b->due; });
      if (next == pending_.end() || (*next)->due > target) break;
      // The shared pointer is copied and the entry erased before the call, because the callback
      // may add timers to pending_ and so invalidate the iterator.
      const std::shared_ptr<Timer> timer = *next;
      pending_.erase(next);
      now_ = timer->due;
      timer->callback();
    }
    now_ = target;
  }

 private:
  class Handle final : public AppUpdateTimerHandle {
   public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    void cancel() override { timer_->cancelled = true; }

   private:
    std::shared_ptr<Timer> timer_;
  };

  // Starts an hour past the clock's epoch, so a time point left at its default value can't be
  // mistaken for the present.
  steady_clock::time_point now_ = steady_clock::time_point{} + 1h;
  std::vector<std::shared_ptr<Timer>> pending_;
};

class UpdateDownloadRecoveryTest : public ::testing::Test {
 protected:
  static constexpr char kPath[] = "/releases/tarnu/app-2.0.tar.zst";

  void SetUp() override {
    const auto& certificates = testing::TestCertificates::shared();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on host_,
    // key_ and folder_.
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    host_ = std::make_unique<LoopbackHttpServer>(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    key_ = std::make_unique<MinisignKey>(keys_.path(), QStringLiteral("release"));
    folder_ = privateUpdateFolder(cache_.path()).dataOrThrow();
  }

  // Serves the image and its signature and makes the matching offer the current answer. The
  // offer's checksum is in capitals on purpose, while artifactSha256() gives small letters, so the
  // tests also cover the normalising of the checksum.
  void publish(const QByteArray& body) {
    artifact_ = body;
    host_->addBody(QString::fromLatin1(kPath), body, "application/zstd");
    host_->addBody(QString::fromLatin1(kPath) + ".minisig", key_->sign(body, QStringLiteral("release")));
    offer_.update_available = true;
    offer_.version = QStringLiteral("2.0");
    offer_.checksum = artifactSha256(body).toUpper();
    offer_.download_url = host_->url(QString::fromLatin1(kPath));
    offers_.setAnswer(offer_);
  }

  // The default delays are the retrying ones, 5, 15 and 30 seconds. The recovery takes the
  // downloader by reference, so the downloader is built first.
  void build(std::vector<milliseconds> delays = UpdateDownloadRecovery::retryDelays(true)) {
    UpdateDownloader::Dependencies download;
    download.network = &network_;
    download.http = http_;
    download.folder = folder_;
    download.brandWord = QStringLiteral("tarnu");
    download.trustedKeys = [this] { return QList<MinisignPublicKey>{key_->publicKey()}; };
    // Records the event name that belongs to the source of each attempt, which lets a test tell
    // the user's click from an automatic retry.
    download.downloadStarted = [this](const QString&, const QString& source) {
      started_.append(updateDownloadStartedEvent(source));
    };
    downloader_ = std::make_unique<UpdateDownloader>(updates_, std::move(download));
    UpdateDownloadRecovery::Dependencies recovery;
    recovery.retryDelays = std::move(delays);
    // The probe is counted when it begins, not when it answers. Without a gate it answers online_
    // at once; with one it stays open until the test completes the gate. The local copy keeps the
    // gate alive while the coroutine waits on it.
    recovery.online = [this]() -> QCoro::Task<bool> {
      ++probes_;
      if (!probeGate_) co_return online_;
      const auto gate = probeGate_;
      co_return co_await gate->wait();
    };
    recovery.offers = &offers_;
    recovery.timers = clock_.timers();
    recovery.clock = clock_.clock();
    recovery.event = [this](const QString& event, const UpdateEventProperties& properties) {
      QVariantMap byName;
      for (const auto& [name, value] : properties) byName.insert(name, value);
      // Each announced wait becomes one map, so the size of waits_ is the number of retries
      // scheduled so far.
      waits_.append(byName);
      EXPECT_EQ(event, QStringLiteral("update_download_retry_waiting"));
    };
    recovery_ = std::make_unique<UpdateDownloadRecovery>(updates_, *downloader_, std::move(recovery));
  }

  // As the banner asks: the offer's checksum in capitals, with spaces around it.
  void startDownload() {
    testing::awaitTask(updates_.downloadUpdate(UpdateDownloadRequest{
        offer_.download_url, QStringLiteral("  ") + offer_.checksum + QStringLiteral(" "), offer_.version,
        artifact_.size(), QStringLiteral("banner_click")}));
  }

  // The status alone isn't enough: the downloader must also have finished its attempt, or a
  // following check could meet one that is still winding up. The 60 seconds are real time.
  bool settlesAs(UpdateStatus status) {
    return runUntil([&] { return updates_.state().status == status && !downloader_->isAttemptInFlight(); }, 60s);
  }
  // Measured on the moved clock, so the result is exact. Without a timer it gives -1 ms, which no
  // expected delay equals.
  milliseconds untilTimer() const {
    const auto due = recovery_->timerDue();
    return due ? std::chrono::duration_cast<milliseconds>(*due - clock_.now()) : milliseconds(-1);
  }
  // Counts requests for the image only; those for its signature have a path of their own.
  int requests() const { return host_->requestCount(QString::fromLatin1(kPath)); }

  QTemporaryDir cache_;
  QTemporaryDir keys_;
  QString folder_;
  std::unique_ptr<LoopbackHttpServer> host_;
  std::unique_ptr<MinisignKey> key_;
  QNetworkAccessManager network_;
  std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>();
  AppUpdateNotifier offers_;
  // Takes the address of offers_, which must therefore be declared before it.
  AutoUpdateNotifier updates_{AutoUpdateNotifier::Dependencies{.offers = &offers_}};
  MovedClock clock_;
  std::unique_ptr<UpdateDownloader> downloader_;
  // Declared after the downloader, the clock and the notifier, so it's destroyed before the
  // objects it works with.
  std::unique_ptr<UpdateDownloadRecovery> recovery_;
  QByteArray artifact_;
  UpdateCheckResponse offer_;
  bool online_ = true;
  std::shared_ptr<OneShot<bool>> probeGate_;
  int probes_ = 0;
  QStringList started_;
  QList<QVariantMap> waits_;
};

TEST_F(UpdateDownloadRecoveryTest, ACutDownloadWaitsFiveSecondsThenResumesByRange) {
  publish(seededArtifact(64 * 1024 * 1024));
  // Two fifths of 67108864 bytes, so the server stops after 26843545. A queued behaviour serves a
  // single request, and the retry gets the published body.
  const qint64 cut = artifact_.size() * 2 / 5;
  HttpBehavior dropped;
  dropped.body = artifact_;
  dropped.stall = HttpStall{cut, 50ms};
  host_->queueBehavior(QString::fromLatin1(kPath), dropped);
  build();

  startDownload();
  const UpdateState waiting = updates_.state();
  ASSERT_EQ(waiting.status, UpdateStatus::waitingToRetry) << waiting.error.toStdString();
  // A wait isn't shown as a failure, so neither an error text nor a failure kind may be set yet.
  EXPECT_TRUE(waiting.error.isEmpty());
  EXPECT_FALSE(waiting.failureKind.has_value());
  EXPECT_GT(waiting.receivedBytes, 0);
  ASSERT_EQ(waits_.size(), 1);
  EXPECT_EQ(waits_[0].value("retry"), 1);
  EXPECT_EQ(waits_[0].value("delay_ms"), 5000);
  EXPECT_EQ(waits_[0].value("source"), QStringLiteral("banner_click"));
  EXPECT_EQ(waits_[0].value("received_bytes"), waiting.receivedBytes);
  EXPECT_EQ(untilTimer(), 5s);

  // One millisecond short of the delay, neither the probe nor the second request may have begun.
  // The 50 ms of real time give a premature request the chance to show itself.
  clock_.advance(4999ms);
  testing::runFor(50ms);
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(probes_, 0);

  clock_.advance(1ms);
  ASSERT_TRUE(settlesAs(UpdateStatus::readyToInstall)) << updates_.state().error.toStdString();
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(updates_.state().source, QStringLiteral("automatic_retry"));
  EXPECT_EQ(updates_.state().checksum, artifactSha256(artifact_));
  EXPECT_EQ(started_, QStringList({"update_install_clicked", "update_download_retry_started"}));
  const auto log = host_->requestsFor(QString::fromLatin1(kPath));
  ASSERT_EQ(log.size(), 2);
  // The resume point is compared with the bytes the state reported, not with `cut`, since the
  // client may have taken in less than the server sent before the break.
  const qint64 partial = waiting.receivedBytes;
  EXPECT_EQ(log[1].header("Range"), "bytes=" + QByteArray::number(partial) + "-");
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_FALSE(recovery_->timerDue().has_value());
}

TEST_F(UpdateDownloadRecoveryTest, ARetryAfterHintLongerThanTheDelayIsWaitedOutEvenWhenWoken) {
  publish(seededArtifact(256 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  busy.headers = {{"Retry-After", "120"}};
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  build();

  startDownload();
  ASSERT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);
  ASSERT_EQ(waits_.size(), 1);
  // The server's 120 seconds win over the first delay of 5 seconds.
  EXPECT_EQ(waits_[0].value("delay_ms"), 120000);
  EXPECT_EQ(untilTimer(), 120s);

  // Woken early: the retry still waits for its time.
  clock_.advance(10s);
  recovery_->onlineChanged(true);
  recovery_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(untilTimer(), 110s);
  // 10 + 109 seconds have passed, so one of the 120 is left and no second request may have been
  // sent.
  clock_.advance(109s);
  testing::runFor(50ms);
  EXPECT_EQ(requests(), 1);

  clock_.advance(1s);
  ASSERT_TRUE(settlesAs(UpdateStatus::readyToInstall)) << updates_.state().error.toStdString();
  EXPECT_EQ(requests(), 2);
}

TEST_F(UpdateDownloadRecoveryTest, FourRetryableFailuresWaitFiveFifteenAndThirtySecondsThenFail) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  // Set for all requests to this path, unlike a queued behaviour, so each retry fails as well.
  host_->setBehavior(QString::fromLatin1(kPath), busy);
  build();

  startDownload();
  for (const milliseconds delay : {5s, 15s, 30s}) {
    ASSERT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);
    EXPECT_EQ(untilTimer(), delay);
    clock_.advance(delay);
    ASSERT_TRUE(runUntil([&] { return requests() == 1 + static_cast<int>(waits_.size()); }, 30s));
    // The next round reads the state and the timer, and both are settled only once the attempt has
    // ended.
    ASSERT_TRUE(runUntil([&] { return !downloader_->isAttemptInFlight(); }, 30s));
  }
  ASSERT_TRUE(settlesAs(UpdateStatus::failed));
  EXPECT_EQ(updates_.state().error, QStringLiteral("Download failed: HTTP 503"));
  EXPECT_EQ(updates_.state().failureKind, UpdateFailureKind::network);
  QList<QVariant> retries, delays;
  for (const QVariantMap& wait : waits_) {
    retries.append(wait.value("retry"));
    delays.append(wait.value("delay_ms"));
  }
  // Retries are numbered from 1. Three delays allow three retries, so with the first attempt there
  // are four requests, and the fourth failure finds no delay left and is final.
  EXPECT_EQ(retries, QVariantList({1, 2, 3}));
  EXPECT_EQ(delays, QVariantList({5000, 15000, 30000}));
  EXPECT_EQ(requests(), 4);
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_FALSE(recovery_->timerDue().has_value());

  // No request left: the offer changing now leaves the failure shown.
  offer_.version = QStringLiteral("2.1");
  offers_.setAnswer(offer_);
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
}

TEST_F(UpdateDownloadRecoveryTest, OfflineAtRetryTimeProbesAgainLaterOrWhenWoken) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  build();
  startDownload();
  // Set after the first attempt has failed, since the line is probed only when the retry comes
  // due.
  online_ = false;

  clock_.advance(5s);
  ASSERT_TRUE(runUntil([&] { return probes_ == 1 && recovery_->timerDue().has_value(); }, 10s));
  EXPECT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);
  // An offline answer sets a new probe for 30 seconds later and uses up no retry, so retryCount()
  // stays at 0 however long the line is down.
  EXPECT_EQ(untilTimer(), 30s);
  EXPECT_EQ(recovery_->retryCount(), 0);

  clock_.advance(30s);
  ASSERT_TRUE(runUntil([&] { return probes_ == 2 && recovery_->timerDue().has_value(); }, 10s));
  EXPECT_EQ(untilTimer(), 30s);

  // Going inactive or losing the line wakes nothing; the network's return does, soon.
  recovery_->applicationStateChanged(Qt::ApplicationInactive);
  recovery_->onlineChanged(false);
  EXPECT_EQ(untilTimer(), 30s);
  online_ = true;
  recovery_->onlineChanged(true);
  // The wake-up replaces the 30 seconds with a short 250 ms, and the retry runs when that timer
  // fires.
  EXPECT_EQ(untilTimer(), 250ms);
  clock_.advance(250ms);
  ASSERT_TRUE(settlesAs(UpdateStatus::readyToInstall)) << updates_.state().error.toStdString();
  EXPECT_EQ(requests(), 2);
  EXPECT_EQ(recovery_->retryCount(), 0);
}

TEST_F(UpdateDownloadRecoveryTest, AProbeThatNeverAnswersCountsAsOnlineAfterFiveSeconds) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  build();
  startDownload();
  // This gate isn't completed until the end of the test, so the probe stays open.
  probeGate_ = std::make_shared<OneShot<bool>>();

  clock_.advance(5s);
  // The probe has to be running before the clock moves on, because its five-second limit is
  // measured on that clock.
  ASSERT_TRUE(runUntil([&] { return probes_ == 1; }, 10s));
  clock_.advance(4999ms);
  testing::runFor(50ms);
  EXPECT_EQ(requests(), 1);
  clock_.advance(1ms);
  ASSERT_TRUE(settlesAs(UpdateStatus::readyToInstall)) << updates_.state().error.toStdString();
  EXPECT_EQ(requests(), 2);

  // The late answer changes nothing any more.
  probeGate_->complete(false);
  testing::runFor(50ms);
  EXPECT_EQ(updates_.state().status, UpdateStatus::readyToInstall);
}

TEST_F(UpdateDownloadRecoveryTest, ABrandThatKeepsFailuresFailedNeverRetries) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  // With no delays to use, the first failure is final even though a 503 would otherwise be
  // retried, and wake-ups aren't watched at all.
  build(UpdateDownloadRecovery::retryDelays(false));
  EXPECT_FALSE(recovery_->watchesWakeUps());

  startDownload();
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
  EXPECT_EQ(updates_.state().error, QStringLiteral("Download failed: HTTP 503"));
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_FALSE(recovery_->timerDue().has_value());
  recovery_->onlineChanged(true);
  recovery_->applicationStateChanged(Qt::ApplicationActive);
  // Far beyond the longest delay of 30 seconds, so a timer set by mistake would have fired.
  clock_.advance(10min);
  testing::runFor(50ms);
  EXPECT_EQ(requests(), 1);
  EXPECT_TRUE(waits_.isEmpty());
}

TEST_F(UpdateDownloadRecoveryTest, ARequestWaitingToRetryIgnoresNewRequestsAndFollowsTheOffer) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  build();
  startDownload();
  ASSERT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);

  // The second request is dropped while the first one waits: it neither sends anything nor
  // replaces the wait.
  startDownload();
  EXPECT_EQ(requests(), 1);
  EXPECT_TRUE(updates_.isDownloadRequestActive());

  // The same build offered again (its checksum in another case) changes nothing.
  UpdateCheckResponse same = offer_;
  same.checksum = offer_.checksum.toLower();
  offers_.setAnswer(same);
  EXPECT_TRUE(recovery_->hasPendingRequest());
  EXPECT_EQ(untilTimer(), 5s);

  struct Case {
    const char* name;
    std::function<void(UpdateCheckResponse&)> change;
  };
  const QList<Case> changes = {
      {"another version", [](UpdateCheckResponse& offer) { offer.version = QStringLiteral("2.1"); }},
      {"another checksum", [](UpdateCheckResponse& offer) { offer.checksum = artifactSha256("another build"); }},
      {"no update any more", [](UpdateCheckResponse& offer) { offer.update_available = false; }},
  };
  // The first round takes over the request that is already waiting, so its startDownload() is
  // ignored. Each round ends by queueing a 503 for the next download: the first two serve the
  // following rounds, and the third serves the download after the loop.
  for (const Case& change : changes) {
    SCOPED_TRACE(change.name);
    offers_.setAnswer(offer_);
    startDownload();
    ASSERT_TRUE(recovery_->hasPendingRequest());
    ASSERT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);
    UpdateCheckResponse changed = offer_;
    change.change(changed);
    offers_.setAnswer(changed);
    // The request, its timer and the state are all gone as soon as setAnswer() returns, without
    // any turn of the event loop in between.
    EXPECT_FALSE(recovery_->hasPendingRequest());
    EXPECT_FALSE(recovery_->timerDue().has_value());
    EXPECT_EQ(updates_.state(), UpdateState{});
    host_->queueBehavior(QString::fromLatin1(kPath), busy);
  }
  offers_.setAnswer(std::nullopt);
  offers_.setAnswer(offer_);
  startDownload();
  // Losing the answer altogether ends the wait just as a changed offer does.
  offers_.setAnswer(std::nullopt);
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_EQ(updates_.state().status, UpdateStatus::idle);
}

TEST_F(UpdateDownloadRecoveryTest, AnOfferChangedDuringAnAttemptAbortsItAndReturnsToIdle) {
  publish(seededArtifact(8 * 1024 * 1024));
  HttpBehavior slow;
  slow.body = artifact_;
  // 8 MiB in pieces of 64 KiB are 128 pieces with pauses of 20 ms, about 2.5 seconds in all, which
  // leaves time to act while the attempt is running.
  slow.throttleBytes = 64 * 1024;
  slow.throttlePause = 20ms;
  host_->queueBehavior(QString::fromLatin1(kPath), slow);
  build();
  // Started detached, because awaiting it would return only after the attempt had ended.
  runDetached(updates_.downloadUpdate(UpdateDownloadRequest{offer_.download_url, offer_.checksum, offer_.version,
                                                            artifact_.size(), QStringLiteral("dialog_click")}),
              QStringLiteral("[test] download"));
  ASSERT_TRUE(runUntil([&] { return updates_.state().receivedBytes > 0; }, 30s));

  // Neither a reset nor another offer's preparation may stop a running attempt.
  updates_.reset();
  EXPECT_FALSE(updates_.prepareForOffer(QStringLiteral("2.1")));
  EXPECT_TRUE(updates_.prepareForOffer(QStringLiteral("2.0")));
  EXPECT_EQ(updates_.state().status, UpdateStatus::downloading);

  offer_.version = QStringLiteral("2.1");
  offers_.setAnswer(offer_);
  // Unlike a waiting request, a running attempt has to be aborted first, so the return to idle is
  // polled for.
  ASSERT_TRUE(settlesAs(UpdateStatus::idle));
  EXPECT_EQ(updates_.state(), UpdateState{});
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_FALSE(recovery_->timerDue().has_value());
  // The abort doesn't count as a failed download, so no retry is announced.
  EXPECT_TRUE(waits_.isEmpty());
}

TEST_F(UpdateDownloadRecoveryTest, ResetPreparationAndDisposalEndAWaitingRequest) {
  publish(seededArtifact(64 * 1024));
  HttpBehavior busy;
  busy.status = 503;
  build();

  // Preparing for another version drops the wait; for the same one it keeps it.
  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  startDownload();
  EXPECT_TRUE(updates_.prepareForOffer(QStringLiteral("2.0")));
  EXPECT_TRUE(recovery_->hasPendingRequest());
  // Nothing is being downloaded during a wait, so the preparation succeeds and clears the old
  // request; in a running attempt the same call returns false.
  EXPECT_TRUE(updates_.prepareForOffer(QStringLiteral("2.1")));
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_EQ(updates_.state(), UpdateState{});

  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  startDownload();
  ASSERT_EQ(updates_.state().status, UpdateStatus::waitingToRetry);
  updates_.reset();
  EXPECT_FALSE(recovery_->hasPendingRequest());
  EXPECT_FALSE(recovery_->timerDue().has_value());
  EXPECT_EQ(updates_.state(), UpdateState{});

  host_->queueBehavior(QString::fromLatin1(kPath), busy);
  startDownload();
  const UpdateState waiting = updates_.state();
  ASSERT_EQ(waiting.status, UpdateStatus::waitingToRetry);
  recovery_->dispose();
  EXPECT_FALSE(recovery_->timerDue().has_value());
  // Disposal cancels the timer but leaves the state as it was, unlike reset(), which returns it to
  // the default.
  EXPECT_EQ(updates_.state(), waiting);
  clock_.advance(1min);
  recovery_->onlineChanged(true);
  testing::runFor(50ms);
  // One request for each of the three downloads started above. After disposal neither the clock
  // nor a wake-up adds a fourth, and a new download request isn't served either.
  EXPECT_EQ(requests(), 3);
  startDownload();
  EXPECT_EQ(requests(), 3);
}

}  // namespace
}  // namespace app::core
