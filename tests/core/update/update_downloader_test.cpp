/*
 * Runs the downloader against a TLS server on the loopback interface and judges it from the
 * outside: the notifier's state, the recorded events, the requests the server saw and the image
 * left on disk. A test usually queues one special answer, runs an attempt to its end and checks
 * the result; once that answer is used up, the published artifact and signature are served again.
 * The image file outlives an attempt, which is how the resume tests pass a partial download on to
 * the next one. The closing tests need no server and check how failures are classified and how
 * Retry-After is read.
 */
#include "core/update/update_downloader.h"

#include "core/network/http_client.h"
#include "core/update/update_download_rules.h"

#include <QtCore/QFile>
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

#include <cerrno>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::MinisignKey;

// The fixed seed gives the same bytes in each run, so a failure can be repeated. bounded(256)
// yields 0 to 255, which covers every byte value.
QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(148);
  for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
  return bytes;
}

// toHex writes lower-case digits, so this is the lower-case form of the checksum.
QString sha256(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// GoogleTest builds a new fixture for each test, so folders, keys, server and recorded events
// start fresh. A downloader made here keeps pointers and callbacks into the fixture, so it has to
// be destroyed first; the tests ensure that by holding it in a local variable.
class UpdateDownloaderTest : public ::testing::Test {
 protected:
  static constexpr char kPath[] = "/releases/tarnu/app-2.0.tar.zst";

  // The order matters: the test authority must be trusted before the first request, or the TLS
  // handshake with the loopback server fails, and publish() comes last because it needs both the
  // server and the key.
  void SetUp() override {
    const auto& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    host_ = std::make_unique<LoopbackHttpServer>(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    key_ = std::make_unique<MinisignKey>(keys_.path(), QStringLiteral("release"));
    folder_ = privateUpdateFolder(cache_.path()).dataOrThrow();
    publish(artifact_);
  }

  // Body and signature are replaced together so that they stay a matching pair. Tests that break
  // one of them on purpose call this again to get back to a valid pair.
  void publish(const QByteArray& body) {
    host_->addBody(QString::fromLatin1(kPath), body, "application/zstd");
    host_->addBody(QString::fromLatin1(kPath) + ".minisig", key_->sign(body, QStringLiteral("release")));
  }

  // Passing limits lets a test shorten a timeout or lower the size cap; without them the defaults
  // apply. Each call gives a new downloader over the same folder and notifier, so what an earlier
  // one left on disk is still found.
  std::unique_ptr<UpdateDownloader> downloader(UpdateDownloadLimits limits = {}) {
    UpdateDownloader::Dependencies dependencies;
    dependencies.network = &network_;
    dependencies.http = http_;
    dependencies.folder = folder_;
    dependencies.brandWord = QStringLiteral("tarnu");
    // Only the fixture's own key is trusted, which is what makes a well-formed signature by a
    // second key fail.
    dependencies.trustedKeys = [this] { return QList<MinisignPublicKey>{key_->publicKey()}; };
    dependencies.event = [this](const QString& event, const UpdateEventProperties& properties) {
      QVariantMap byName;
      // The map sorts by name and so loses the order in which the properties were sent. The name
      // of the first one is therefore kept separately, and only for events that have properties.
      for (const auto& [name, value] : properties) byName.insert(name, value);
      events_.append({event, byName});
      if (!properties.empty()) firstProperties_.append(properties.front().first);
    };
    dependencies.breadcrumb = [this](const QString& name, const QVariantMap&) { breadcrumbs_.append(name); };
    dependencies.limits = limits;
    return std::make_unique<UpdateDownloader>(updates_, std::move(dependencies));
  }

  // Returns once the attempt has ended, so the state can be read straight after. An empty address
  // stands for the published path. The version 2.0 given here is what image() expects in the file
  // name, and the offered size is that of the genuine artifact even when a test serves something
  // else.
  void run(UpdateDownloader& download, const QString& checksum, const QString& address = {}) {
    testing::awaitTask(download.attempt(address.isEmpty() ? host_->url(QString::fromLatin1(kPath)) : address, checksum,
                                        QStringLiteral("2.0"), artifact_.size(), QStringLiteral("banner_click")));
  }

  // Must stay in step with the brand word set in downloader() and the version passed by run().
  QString image() const { return folder_ + QStringLiteral("/tarnu_update_2.0.tar.zst"); }

  // Searches from the newest event back, so in a test with several attempts it answers for the
  // latest one. An event that was not sent gives an empty map, whose values are invalid and do not
  // match the expected ones.
  QVariantMap lastEvent(const QString& name) const {
    for (auto it = events_.crbegin(); it != events_.crend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {};
  }

  QTemporaryDir cache_;
  QTemporaryDir keys_;
  QString folder_;
  std::unique_ptr<LoopbackHttpServer> host_;
  std::unique_ptr<MinisignKey> key_;
  QNetworkAccessManager network_;
  std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>();
  AutoUpdateNotifier updates_{AutoUpdateNotifier::Dependencies{}};
  // 3 * 1048576 + 17 = 3145745 bytes: large enough to be interrupted midway, and the odd 17 bytes
  // leave a short last block for any power-of-two buffer larger than 16 bytes.
  const QByteArray artifact_ = randomBytes(3 * 1024 * 1024 + 17);
  QList<std::pair<QString, QVariantMap>> events_;
  QStringList breadcrumbs_;
  QStringList firstProperties_;
};

TEST_F(UpdateDownloaderTest, DownloadsVerifiesAndReusesTheVerifiedImage) {
  auto download = downloader();
  run(*download, sha256(artifact_).toUpper().toLower());
  const UpdateState ready = updates_.state();
  ASSERT_EQ(ready.status, UpdateStatus::readyToInstall) << ready.error.toStdString();
  EXPECT_EQ(ready.filePath, image());
  EXPECT_EQ(ready.receivedBytes, artifact_.size());
  EXPECT_EQ(ready.progress, 1.0);
  EXPECT_EQ(ready.source, QStringLiteral("banner_click"));
  // Tests three permission bits at once: the result is zero only if others can neither read nor
  // write the image and the group cannot read it.
  EXPECT_EQ(QFileInfo(image()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
  EXPECT_EQ(lastEvent("update_download_verified").value("already_present"), false);
  EXPECT_EQ(lastEvent("update_download_verified").value("platform"), QStringLiteral("linux-x86_64"));
  EXPECT_FALSE(download->isAttemptInFlight());
  EXPECT_EQ(firstProperties_.last(), QStringLiteral("version"));

  // A second attempt finds the verified image and fetches only its signature again.
  updates_.setState(UpdateState{});
  run(*download, sha256(artifact_));
  EXPECT_EQ(updates_.state().status, UpdateStatus::readyToInstall);
  // The count covers both attempts, so one request means the second attempt did not transfer the
  // image again.
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 1);
  EXPECT_EQ(lastEvent("update_download_verified").value("already_present"), true);
}

TEST_F(UpdateDownloaderTest, ACutConnectionIsResumedByRangeOnTheNextAttempt) {
  // 3145745 * 2 / 5 = 1258298 bytes get out before the server stops.
  const qint64 cut = artifact_.size() * 2 / 5;
  HttpBehavior dropped;
  dropped.body = artifact_;
  // The pause is short, and the error expected below is an early end of the response, not a stall.
  dropped.stall = HttpStall{cut, 50ms};
  host_->queueBehavior(QString::fromLatin1(kPath), dropped);
  auto download = downloader();

  run(*download, sha256(artifact_));
  const UpdateState failed = updates_.state();
  ASSERT_EQ(failed.status, UpdateStatus::failed);
  EXPECT_EQ(failed.failureKind, UpdateFailureKind::network);
  EXPECT_EQ(failed.error, QStringLiteral("Update response ended before the declared file size"));
  EXPECT_TRUE(download->lastFailureRetryable());
  const qint64 partial = QFileInfo(image()).size();
  EXPECT_GT(partial, 0);
  // Bytes the server sent may not all have reached the file, so the size on disk can be below the
  // cut but not above it.
  EXPECT_LE(partial, cut);

  // The queued answer is used up, so this attempt meets the normal server and only has to fetch
  // the rest.
  run(*download, sha256(artifact_));
  ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
  const auto requests = host_->requestsFor(QString::fromLatin1(kPath));
  ASSERT_EQ(requests.size(), 2);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  // Offsets count from zero, so the size on disk is also the offset of the first missing byte. The
  // end is left open to ask for everything from there on.
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + QByteArray::number(partial) + "-");
  EXPECT_TRUE(breadcrumbs_.contains(QStringLiteral("auto_update_resume")));
}

TEST_F(UpdateDownloaderTest, AStalledBodyResumesWithinTheAttempt) {
  HttpBehavior stalled;
  stalled.body = artifact_;
  // The server would stay silent for 30 seconds after half the body, while the client's limit
  // below is 300 ms, so it is the client that gives up.
  stalled.stall = HttpStall{artifact_.size() / 2, 30s};
  host_->queueBehavior(QString::fromLatin1(kPath), stalled);
  UpdateDownloadLimits limits;
  limits.stall = 300ms;
  auto download = downloader(limits);

  run(*download, sha256(artifact_));
  ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
  // The resume happened inside the one call to run(): the first resume is numbered 1, and the
  // server saw two requests for a single attempt.
  EXPECT_EQ(lastEvent("update_download_stall_resumed").value("resume"), 1);
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 2);
}

TEST_F(UpdateDownloaderTest, AStallBeforeAnyByteFailsAsARetryableTimeout) {
  HttpBehavior silent;
  silent.body = artifact_;
  silent.stall = HttpStall{0, 30s};
  // Set, not queued, so each further request would stall too. The single request counted at the
  // end shows that, with no byte received, the attempt fails instead of resuming as it does after
  // a partial body.
  host_->setBehavior(QString::fromLatin1(kPath), silent);
  UpdateDownloadLimits limits;
  limits.stall = 200ms;
  auto download = downloader(limits);
  run(*download, sha256(artifact_));
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
  EXPECT_TRUE(updates_.state().error.contains(QLatin1String("stalled"))) << updates_.state().error.toStdString();
  EXPECT_TRUE(download->lastFailureRetryable());
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath)), 1);
}

// Two separate clocks are checked: one for the wait until the server answers at all, the other for
// a body that brings no bytes. The seconds in each message must come from the limit that ran out.
TEST_F(UpdateDownloaderTest, ATimeoutSaysHowLongItWaited) {
  struct Case {
    const char* name;
    HttpBehavior behavior;
    bool head;
    QString error;
  };
  HttpBehavior mute;
  mute.body = artifact_;
  mute.delay = 30s;
  HttpBehavior stalled;
  stalled.body = artifact_;
  stalled.stall = HttpStall{0, 30s};
  const QList<Case> cases = {
      {"no answer", mute, true, QStringLiteral("Update server did not respond within 2 seconds.")},
      {"no body", stalled, false, QStringLiteral("Update download stalled for 2 seconds.")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    host_->queueBehavior(QString::fromLatin1(kPath), item.behavior);
    // Only the limit under test is cut to 2 seconds and the other keeps its default, so the
    // expected text also shows which clock fired.
    UpdateDownloadLimits limits;
    (item.head ? limits.head : limits.stall) = 2s;
    auto download = downloader(limits);
    updates_.setState(UpdateState{});
    run(*download, sha256(artifact_));
    EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
    EXPECT_EQ(updates_.state().error, item.error);
  }
}

// Each case breaks one link of the check and must end the same way: an integrity failure with its
// own message and code, no retry, and no image left behind.
TEST_F(UpdateDownloaderTest, NothingUnverifiedIsEverReady) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString checksum;
    QString error;
    QString errorCode;
  };
  QByteArray flipped = artifact_;
  // Flipping the lowest bit of one byte keeps the length, so a size check cannot notice the
  // change.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  // The checksum column decides which check is reached. In the flipped-byte case it is the hash of
  // the served file, so the hash matches and the signature has to refuse it; the wrong-checksum
  // case has a good signature and fails on the hash.
  const QList<Case> cases = {
      {"wrong checksum", [] {}, sha256("another build"),
       QStringLiteral("Integrity check failed — file hash does not match"), QStringLiteral("sha256_mismatch")},
      {"flipped byte, checksum of the served file",
       [this, flipped] {
         host_->addBody(QString::fromLatin1(kPath), flipped);  // the signature stays the original's
       },
       sha256(flipped), QStringLiteral("Integrity check failed — signature does not verify"),
       QStringLiteral("signature_invalid")},
      {"signature by another key",
       [this] {
         // A second key pair under its own name in the same folder. It signs the genuine artifact,
         // so only the choice of key is wrong.
         const MinisignKey other(keys_.path(), QStringLiteral("other"));
         host_->addBody(QString::fromLatin1(kPath) + ".minisig", other.sign(artifact_, QStringLiteral("x")));
       },
       sha256(artifact_), QStringLiteral("Integrity check failed — signature does not verify"),
       QStringLiteral("signature_invalid")},
      {"no signature",
       [this] { host_->setStatus(QString::fromLatin1(kPath) + ".minisig", 404); },
       sha256(artifact_), QStringLiteral("Update cannot be verified (missing signature)"),
       QStringLiteral("missing_signature")},
      {"no checksum", [] {}, QString(), QStringLiteral("Update cannot be verified (missing checksum)"),
       QStringLiteral("missing_checksum")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Comes before arrange() so that a body or signature swapped by an earlier case does not leak
    // into this one.
    publish(artifact_);
    test.arrange();
    updates_.setState(UpdateState{});
    auto download = downloader();
    run(*download, test.checksum);
    EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
    EXPECT_EQ(updates_.state().failureKind, UpdateFailureKind::integrity);
    EXPECT_EQ(updates_.state().error, test.error);
    EXPECT_EQ(lastEvent("update_download_failed").value("error_code"), test.errorCode);
    EXPECT_FALSE(download->lastFailureRetryable());
    // The rejected file has to go, or a later attempt could find it and try to continue from it.
    EXPECT_FALSE(QFile::exists(image()));
  }
}

// Covers a redirect down to plain HTTP, an endless redirect, a plain address offered directly, and
// a redirect that stays on HTTPS. One downloader serves all four, so a refused attempt must not
// spoil the next.
TEST_F(UpdateDownloaderTest, RedirectsAreFollowedOverHttpsOnly) {
  LoopbackHttpServer plain;
  plain.addBody(QString::fromLatin1(kPath), artifact_);
  // The signature lies beside the offered address.
  host_->setRedirect(QStringLiteral("/to-https"), host_->url(QString::fromLatin1(kPath)));
  host_->setRedirect(QStringLiteral("/to-https.minisig"), host_->url(QString::fromLatin1(kPath) + ".minisig"));
  host_->setRedirect(QStringLiteral("/to-http"), plain.url(QString::fromLatin1(kPath)));
  host_->setRedirect(QStringLiteral("/loop"), host_->url(QStringLiteral("/loop")));
  auto download = downloader();

  for (const QString& path : {QStringLiteral("/to-http"), QStringLiteral("/loop")}) {
    SCOPED_TRACE(path.toStdString());
    updates_.setState(UpdateState{});
    run(*download, sha256(artifact_), host_->url(path));
    EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
    EXPECT_EQ(updates_.state().failureKind, UpdateFailureKind::network);
    // Another try would meet the same redirect, so neither failure is marked for a retry.
    EXPECT_FALSE(download->lastFailureRetryable());
  }
  // The plain server holds the genuine artifact, but what counts is that it is not even contacted:
  // the target is refused before a request goes out.
  EXPECT_EQ(plain.requests().size(), 0);
  // The first request plus one for each redirect followed; the redirect after that ends the
  // attempt.
  EXPECT_EQ(host_->requestCount(QStringLiteral("/loop")), 1 + UpdateDownloader::kMaxRedirects);

  updates_.setState(UpdateState{});
  run(*download, sha256(artifact_), plain.url(QString::fromLatin1(kPath)));
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
  EXPECT_EQ(plain.requests().size(), 0);

  updates_.setState(UpdateState{});
  // The same downloader now succeeds, with the image and its signature each reached through one
  // redirect.
  run(*download, sha256(artifact_), host_->url(QStringLiteral("/to-https")));
  EXPECT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
}

// A 404 is final, while a 503 says the server is busy for now and leaves the attempt open to a
// retry. The wait named by the server is exposed through retryAfter().
TEST_F(UpdateDownloaderTest, StatusAnswersFailWithOrWithoutARetry) {
  auto download = downloader();
  host_->setStatus(QString::fromLatin1(kPath), 404);
  run(*download, sha256(artifact_));
  EXPECT_EQ(updates_.state().error, QStringLiteral("Download failed: HTTP 404"));
  EXPECT_EQ(updates_.state().failureKind, UpdateFailureKind::network);
  EXPECT_EQ(lastEvent("update_download_failed").value("error_code"), QStringLiteral("http_404"));
  EXPECT_FALSE(download->lastFailureRetryable());

  HttpBehavior busy;
  busy.status = 503;
  busy.headers = {{"Retry-After", "120"}};
  host_->setBehavior(QString::fromLatin1(kPath), busy);
  updates_.setState(UpdateState{});
  run(*download, sha256(artifact_));
  EXPECT_EQ(updates_.state().error, QStringLiteral("Download failed: HTTP 503"));
  EXPECT_TRUE(download->lastFailureRetryable());
  EXPECT_EQ(download->retryAfter(), std::optional<std::chrono::seconds>(120s));
  // The status is also sent as a number of its own, besides the text code checked for the 404.
  EXPECT_EQ(lastEvent("update_download_failed").value("http_status"), 503);
}

TEST_F(UpdateDownloaderTest, AWrongPartialAnswerRestartsFromTheFirstByte) {
  // A partial image whose range the server answers with another range.
  QFile partial(image());
  ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
  // 1000 bytes on disk make the downloader ask for everything from offset 1000.
  partial.write(artifact_.left(1000));
  partial.close();
  HttpBehavior wrongRange;
  wrongRange.status = 206;
  wrongRange.body = artifact_.left(100);
  // The header is well formed and agrees with its 100-byte body. It is wrong only because it
  // starts at 0 where 1000 was asked for; appending that body would put the artifact's first bytes
  // in its middle.
  wrongRange.headers = {{"Content-Range", "bytes 0-99/" + QByteArray::number(artifact_.size())}};
  host_->queueBehavior(QString::fromLatin1(kPath), wrongRange);
  auto download = downloader();
  run(*download, sha256(artifact_));
  ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
  const auto requests = host_->requestsFor(QString::fromLatin1(kPath));
  // Both requests belong to one attempt: the wrong range is dropped, and the second request has no
  // Range header and fetches the whole file.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
  EXPECT_FALSE(requests[1].hasHeader("Range"));
}

TEST_F(UpdateDownloaderTest, AnswersBreakingTheLengthRulesFail) {
  struct Case {
    const char* name;
    HttpBehavior answer;
    UpdateDownloadLimits limits;
    QString error;
    UpdateFailureKind kind;
    bool retryable;
  };
  UpdateDownloadLimits small;
  // One byte below the artifact's size, 3145744 against 3145745, so the cap is crossed by the very
  // last byte.
  small.maxArtifactBytes = artifact_.size() - 1;
  HttpBehavior plainBody;
  plainBody.body = artifact_;
  // Without a length only the bytes as they come show the cap.
  HttpBehavior unsized = plainBody;
  unsized.chunked = true;
  const QList<Case> cases = {
      {"over the cap", plainBody, small, QStringLiteral("Update source exceeded the allowed artifact size."),
       UpdateFailureKind::integrity, false},
      {"over the cap without a length", unsized, small,
       QStringLiteral("Update source exceeded the allowed artifact size."), UpdateFailureKind::integrity, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    host_->queueBehavior(QString::fromLatin1(kPath), test.answer);
    updates_.setState(UpdateState{});
    auto download = downloader(test.limits);
    run(*download, sha256(artifact_));
    EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
    EXPECT_EQ(updates_.state().error, test.error);
    EXPECT_EQ(updates_.state().failureKind, test.kind);
    // A file over the cap would be as large next time, so a retry is pointless.
    EXPECT_EQ(download->lastFailureRetryable(), test.retryable);
    EXPECT_FALSE(QFile::exists(image()));
  }
}

TEST_F(UpdateDownloaderTest, AResumedBodyLongerThanItsRangeFailsAndIsNeverReady) {
  const qint64 offset = 1000;
  QFile partial(image());
  ASSERT_TRUE(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
  partial.write(artifact_.left(offset));
  partial.close();
  // A valid range header, then more bytes than it announced (no Content-Length to stop them).
  HttpBehavior longer;
  longer.status = 206;
  // The range announces 3145745 - 1000 = 3144745 bytes, and the body carries 8 more. Chunked
  // transfer sends no Content-Length, so only counting against the range reveals the surplus.
  longer.body = artifact_.mid(offset) + QByteArray("trailing");
  longer.chunked = true;
  // The end is inclusive, hence the size minus one.
  longer.headers = {{"Content-Range", QStringLiteral("bytes %1-%2/%3")
                                          .arg(offset)
                                          .arg(artifact_.size() - 1)
                                          .arg(artifact_.size())
                                          .toLatin1()}};
  host_->queueBehavior(QString::fromLatin1(kPath), longer);
  auto download = downloader();
  run(*download, sha256(artifact_));
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
  EXPECT_EQ(updates_.state().error, QStringLiteral("Update response exceeded the declared file size."));
  EXPECT_EQ(updates_.state().failureKind, UpdateFailureKind::integrity);
  EXPECT_FALSE(download->lastFailureRetryable());
  // value(0) gives an empty default if no request was made, so the check then fails without
  // reading past the list.
  EXPECT_EQ(host_->requestsFor(QString::fromLatin1(kPath)).value(0).header("Range"), "bytes=1000-");

  // The next attempt recovers from what the bad answer left and ends with the verified image.
  updates_.setState(UpdateState{});
  run(*download, sha256(artifact_));
  ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
  QFile done(image());
  ASSERT_TRUE(done.open(QIODevice::ReadOnly));
  // Compares the whole content, since a wrongly joined file could still have the right length.
  EXPECT_EQ(done.readAll(), artifact_);
}

TEST_F(UpdateDownloaderTest, AnAbortMidTransferEndsTheAttemptAndKeepsThePartForAResume) {
  HttpBehavior slow;
  slow.body = artifact_;
  // At 64 KiB per step the artifact takes 49 steps with 20 ms pauses, about a second in all, which
  // leaves time to abort while bytes are still coming.
  slow.throttleBytes = 64 * 1024;
  slow.throttlePause = 20ms;
  host_->queueBehavior(QString::fromLatin1(kPath), slow);
  auto download = downloader();
  // Called directly because run() would wait for the end. The coroutine starts at once and returns
  // here at its first suspension, leaving the transfer to go on while the event loop runs.
  QCoro::Task<> attempt = download->attempt(host_->url(QString::fromLatin1(kPath)), sha256(artifact_),
                                            QStringLiteral("2.0"), artifact_.size(), QStringLiteral("banner_click"));
  // Turns the event loop until the first bytes are counted, so the abort falls inside the body and
  // a partial file exists.
  ASSERT_TRUE(testing::runUntil([this] { return updates_.state().receivedBytes > 0; }, 30s));
  EXPECT_TRUE(download->isAttemptInFlight());
  download->abort();
  // The abort still has to reach the waiting coroutine. Awaiting it lets the attempt finish its
  // own ending, which clears the in-flight flag and records the failure, before these are checked.
  testing::awaitTask(std::move(attempt));
  EXPECT_FALSE(download->isAttemptInFlight());
  EXPECT_EQ(updates_.state().status, UpdateStatus::failed);
  EXPECT_EQ(updates_.state().error, QStringLiteral("Update download was cancelled."));
  EXPECT_FALSE(updates_.state().isReadyToInstall());
  // No signature was fetched for a transfer that never ended.
  EXPECT_EQ(host_->requestCount(QString::fromLatin1(kPath) + ".minisig"), 0);
  const qint64 kept = QFileInfo(image()).size();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, artifact_.size());

  // The next attempt asks for the rest only.
  updates_.setState(UpdateState{});
  run(*download, sha256(artifact_));
  ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
  // The aborted transfer is the earlier entry in the list, so the resume has to be read from the
  // last one.
  EXPECT_EQ(host_->requestsFor(QString::fromLatin1(kPath)).last().header("Range"), "bytes=" + QByteArray::number(kept) + "-");
}

// The file on disk is as long as the real one, so the range asked for starts just past the end. A
// 416 refuses that range and a 200 ignores it; in both cases the old bytes must be thrown away,
// not added to.
TEST_F(UpdateDownloaderTest, ARefusedRangeOrAnIgnoredOneDownloadsFromTheFirstByte) {
  for (const int answer : {416, 200}) {
    SCOPED_TRACE(answer);
    // The server outlives the loop round, and the checks below count from this round's first
    // request.
    host_->clearRequests();
    QFile partial(image());
    // Truncates because the first round leaves a finished image here.
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
    partial.write(QByteArray(artifact_.size(), 'z'));  // the right length, another content
    partial.close();
    HttpBehavior refused;
    if (answer == 416) {
      refused.status = 416;
    } else {
      refused.status = 200;
      refused.body = artifact_;
    }
    host_->queueBehavior(QString::fromLatin1(kPath), refused);
    updates_.setState(UpdateState{});
    auto download = downloader();
    run(*download, sha256(artifact_));
    ASSERT_EQ(updates_.state().status, UpdateStatus::readyToInstall) << updates_.state().error.toStdString();
    const auto requests = host_->requestsFor(QString::fromLatin1(kPath));
    ASSERT_GE(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + QByteArray::number(artifact_.size()) + "-");
    // A 416 brings no data, so a second request is needed. A 200 already carries the whole file,
    // which is written from the start without asking again.
    EXPECT_EQ(requests.size(), answer == 416 ? 2 : 1);
    QFile done(image());
    ASSERT_TRUE(done.open(QIODevice::ReadOnly));
    EXPECT_EQ(done.readAll(), artifact_);
  }
}

TEST(UpdateDownloadFailureTest, ClassifiesByWhatFailed) {
  using Type = UpdateDownloadError::Type;
  const auto error = [](Type type, const char* message, int osError = 0) {
    UpdateDownloadError e;
    e.type = type;
    e.message = QString::fromUtf8(message);
    e.osError = osError;
    return e;
  };
  // The cause follows the error type, but the kind needs more. File system errors are split by
  // errno, where no space and no quota both mean a full disk. The three format errors differ only
  // in their message, so the text itself decides between integrity and network: rewording one of
  // them means changing the classifier too.
  const struct {
    UpdateDownloadError error;
    UpdateFailureKind kind;
    QString cause;
  } cases[] = {
      {error(Type::fileSystem, "write", ENOSPC), UpdateFailureKind::diskFull, "filesystem"},
      {error(Type::fileSystem, "write", EDQUOT), UpdateFailureKind::diskFull, "filesystem"},
      {error(Type::fileSystem, "open", EACCES), UpdateFailureKind::storage, "filesystem"},
      {error(Type::format, "Update source exceeded the allowed artifact size."), UpdateFailureKind::integrity, "format"},
      {error(Type::format, "Update response exceeded the declared file size."), UpdateFailureKind::integrity, "format"},
      {error(Type::format, "Update server returned an invalid partial response."), UpdateFailureKind::network,
       "format"},
      {error(Type::timeout, "stalled"), UpdateFailureKind::network, "timeout"},
      {error(Type::socket, "closed"), UpdateFailureKind::network, "socket"},
      {UpdateDownloadError::incomplete(), UpdateFailureKind::network, "IncompleteUpdateResponse"},
      {error(Type::other, "?"), UpdateFailureKind::other, "Exception"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error.message.toStdString());
    EXPECT_EQ(classifyUpdateFailureKind(test.error), test.kind);
    EXPECT_EQ(classifyUpdateDownloadFailure(test.error), test.cause);
  }
  EXPECT_EQ(updateDownloadStartedEvent("startup_mandatory"), QStringLiteral("update_install_auto_started"));
  // A source without a rule of its own falls back to the general event.
  EXPECT_EQ(updateDownloadStartedEvent("elsewhere"), QStringLiteral("update_install_started"));
}

TEST(UpdateDownloadFailureTest, ReadsRetryAfterAsSecondsOrADate) {
  // A fixed present makes the date cases exact: 12:01:00 against 12:00:00 is 60 seconds.
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-31T12:00:00Z"), Qt::ISODate);
  EXPECT_EQ(parseRetryAfter("120", now), std::optional<std::chrono::seconds>(120s));
  EXPECT_EQ(parseRetryAfter("Thu, 31 Dec 2026 12:01:00 GMT", now), std::optional<std::chrono::seconds>(60s));
  // A date already past gives a negative wait and is not cut to zero, so a caller has to expect
  // values below zero.
  EXPECT_EQ(parseRetryAfter("Thu, 31 Dec 2026 11:59:00 GMT", now), std::optional<std::chrono::seconds>(-60s));
  // A negative count differs from a past date: it is not a valid header value and gives nothing,
  // as do an empty value, a word and a fraction.
  for (const QByteArray& bad : {QByteArray(), QByteArray("-5"), QByteArray("soon"), QByteArray("1.5")}) {
    EXPECT_EQ(parseRetryAfter(bad, now), std::nullopt) << bad.constData();
  }
}

}  // namespace
}  // namespace app::core
