/*
 * Exercises the path from a downloaded update to its installation, with the offer source, the
 * installer, the admission hooks and the event log all under the test's control. An install first
 * has to match the current offer, then gets a lease from the admission hook, has its file verified
 * again, and only then reaches the installer. Success keeps the lease for the restart, while
 * failure releases it and either keeps the file for a retry or drops it and returns to idle. The
 * later tests cover the steps before that: when another version may be offered, and which download
 * requests are let through.
 */
#include "core/update/auto_update_notifier.h"

#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_notifier.h"
#include "core/files/file_system_exception.h"
#include "core/update/update_install_failure.h"
#include "support/await_task.h"
#include "support/minisign_key.h"
#include "support/ready_update.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>

namespace app::core {
namespace {

using testing::awaitTask;

UpdateCheckResponse autoUpdateOffer(const QString& version, const QString& checksum, bool mandatory = false) {
  return UpdateCheckResponse{true, mandatory, version, checksum};
}

// Leaves the file path and signature unset. That is enough for comparing a state with an offer,
// but a test that reaches the install must fill in the path itself.
UpdateState autoUpdateReady(const QString& version, const QString& checksum) {
  return UpdateState{UpdateStatus::readyToInstall, version, checksum, {}};
}

// Authority needs a ready state, an offer marked as available, the same version and the same
// checksum. Checksums are hex text, so "ABC" and "abc" count as equal, while "abd" does not.
TEST(HasCurrentUpdateInstallAuthorityTest, OnlyTheReadyBuildThatIsOnOffer) {
  struct Case {
    const char* name;
    UpdateState state;
    std::optional<UpdateCheckResponse> offer;
    bool expected;
  };
  const QList<Case> cases{
      {"same build", autoUpdateReady("2.0", "abc"), autoUpdateOffer("2.0", "abc"), true},
      {"checksum in other case", autoUpdateReady("2.0", "ABC"), autoUpdateOffer("2.0", "abc"), true},
      {"another version offered", autoUpdateReady("2.0", "abc"), autoUpdateOffer("2.1", "abc"), false},
      {"another checksum offered", autoUpdateReady("2.0", "abc"), autoUpdateOffer("2.0", "abd"), false},
      {"no offer", autoUpdateReady("2.0", "abc"), std::nullopt, false},
      {"offer withdrawn", autoUpdateReady("2.0", "abc"), UpdateCheckResponse{false, false, "2.0", "abc"}, false},
      {"still downloading", UpdateState{UpdateStatus::downloading, "2.0", "abc", {}}, autoUpdateOffer("2.0", "abc"),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasCurrentUpdateInstallAuthority(c.state, c.offer), c.expected) << c.name;
}

// Builds a notifier that holds a ready 2.0 with a real file behind it, and records what reaches
// each dependency. The notifier is declared after the offers and the gate, so it is destroyed
// before the objects it uses.
class AutoUpdateNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ready_ = testing::writeReadyUpdate(images_.path(), QStringLiteral("2.0"));
    // The offer must carry the checksum of the file just written; with another one the install
    // would stop as no longer available, before admission is asked for.
    offers_.setAnswer(autoUpdateOffer("2.0", ready_.checksum, true));
    AutoUpdateNotifier::Dependencies dependencies;
    dependencies.offers = &offers_;
    dependencies.install = [this](UpdateState ready) -> QCoro::Task<Result<void>> {
      installed_.append(ready.version);
      // Samples the gate at the moment the installer runs, since looking only afterwards could not
      // tell whether the lease was already held during the install.
      installHeld_ = gate_.isInstallHeld();
      if (installFailure_) co_return Result<void>::failure(installFailure_);
      co_return Result<void>::success();
    };
    dependencies.lifecycleEvent = [this](const QString& event, const QVariantMap& properties) {
      events_.append(event);
      properties_.append(properties);
    };
    updates_ = std::make_unique<AutoUpdateNotifier>(std::move(dependencies));
    updates_->setState(ready_);
    // The fixture's address serves as the owner token, which clearHooks later compares. The first
    // hook grants or refuses admission, the second restarts the work that was paused for the
    // install.
    updates_->setHooks(
        this,
        [this]() -> QCoro::Task<ProcessAdmissionLeasePtr> {
          ++admissions_;
          // A null lease is the refusal. Otherwise the gate stays closed to other work for as long
          // as the notifier keeps the lease.
          co_return admit_ ? gate_.tryAcquireInstall() : nullptr;
        },
        [this]() -> QCoro::Task<void> {
          ++resumes_;
          resumedWithInstallHeld_ = gate_.isInstallHeld();
          co_return;
        });
  }

  QTemporaryDir images_;
  UpdateState ready_;
  AppUpdateNotifier offers_;
  ProcessWorkAdmissionGate gate_;
  std::unique_ptr<AutoUpdateNotifier> updates_;
  QStringList installed_;
  QStringList events_;
  bool admit_ = true;
  // Null lets the installer succeed; any other value is returned as its failure.
  ExceptionPtr installFailure_;
  QList<QVariantMap> properties_;
  bool installHeld_ = false;
  // Starts as true so that the expected false can only come from the resume hook having run while
  // the gate was free.
  bool resumedWithInstallHeld_ = true;
  int admissions_ = 0;
  int resumes_ = 0;
};

// A refusal is not a failure: the installer is not called, the state stays ready so the user can
// try again, and the waiting event is the only one logged.
TEST_F(AutoUpdateNotifierTest, ARefusedAdmissionLeavesTheUpdateWaiting) {
  admit_ = false;
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(admissions_, 1);
  EXPECT_TRUE(installed_.isEmpty());
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError));
  EXPECT_TRUE(updates_->state().isReadyToInstall());
  EXPECT_EQ(events_, QStringList{QStringLiteral("update_install_waiting_for_idle")});
}

TEST_F(AutoUpdateNotifierTest, AnInstallRunsUnderTheLeaseAndKeepsItForTheRestart) {
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(installed_, QStringList{QStringLiteral("2.0")});
  EXPECT_TRUE(installHeld_);
  EXPECT_TRUE(gate_.isInstallHeld()) << "new work could start behind the restart";
  EXPECT_EQ(resumes_, 0);
}

// The order matters here: work resumed while the install lease is still held would meet a closed
// gate. The hook's own sample of the gate proves that the release came first.
TEST_F(AutoUpdateNotifierTest, AGivenUpInstallReleasesTheLeaseThenResumesThePausedWork) {
  installFailure_ = std::make_shared<PlainException>(QStringLiteral("given up"));
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(installed_.size(), 1);
  EXPECT_FALSE(gate_.isInstallHeld());
  EXPECT_EQ(resumes_, 1);
  EXPECT_FALSE(resumedWithInstallHeld_);
  EXPECT_TRUE(updates_->state().isReadyToInstall());
}

// Whether the file survives depends on the cause. A changed or unreadable image is dropped and the
// state goes to idle, while a refusal, a full disk or an unknown error leaves it ready for another
// try. Either way the lease is released and the version is kept.
TEST_F(AutoUpdateNotifierTest, AFailedInstallKeepsTheFileOnlyWhileItCanStillBeUsed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tarnu_update_2.0.tar.zst"));
  struct Case {
    const char* name;
    QByteArray bytes;  // the file as it is at the install
    ExceptionPtr failure;
    QString code;
    bool dropped;
    // Left empty where the message is not compared; the error code in the event is checked in
    // every case.
    QString error;
    UpdateFailureKind kind = UpdateFailureKind::install;
  };
  const QByteArray offered = "the offered image";
  // The first case has no installer failure because the notifier itself must notice the changed
  // bytes. The two file system errors differ only in what they carry: with ENOSPC the image is
  // kept and the failure kind is diskFull, without it the image counts as unavailable and is
  // dropped.
  const QList<Case> cases = {
      {"changed since its check", "another image", nullptr, QStringLiteral("update_artifact_changed_after_verification"),
       true, QStringLiteral("Install failed: update_artifact_changed_after_verification")},
      {"a refusal of the installer", offered,
       std::make_shared<UpdateInstallStateError>(QStringLiteral("Update version does not match the offered release")),
       QStringLiteral("Update version does not match the offered release"), false,
       QStringLiteral("Install failed: Update version does not match the offered release")},
      {"a file system error", offered, std::make_shared<FileSystemException>(QStringLiteral("Cannot read file")),
       QStringLiteral("update_artifact_unavailable"), true, QString()},
      // The image is fine: it stays for the retry once the user has freed space, and the dialog says so.
      {"a full disk", offered,
       std::make_shared<FileSystemException>(QStringLiteral("Cannot write file"), QStringLiteral("/prefix/.staging"),
                                             OsError::fromErrno(ENOSPC)),
       QStringLiteral("update_install_disk_full"), false, QString(), UpdateFailureKind::diskFull},
      {"anything else", offered, std::make_shared<PlainException>(QStringLiteral("Unsafe archive entry: ../x")),
       QStringLiteral("exception"), false, QStringLiteral("Install failed: Unsafe archive entry: ../x")},
  };
  // Taken from the offered bytes and not from the file, so "another image" on disk fails the
  // comparison while the state and the offer still agree.
  const QString checksum = QString::fromLatin1(QCryptographicHash::hash(offered, QCryptographicHash::Sha256).toHex());
  offers_.setAnswer(autoUpdateOffer("2.0", checksum, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, because a case that drops the image deletes it from this path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    // Closing flushes the buffered bytes; the notifier opens the file by its path and must find
    // all of them.
    file.close();
    UpdateState ready = autoUpdateReady("2.0", checksum);
    ready.filePath = path;
    ready.source = QStringLiteral("banner_click");
    updates_->setState(ready);
    installFailure_ = c.failure;
    installed_.clear();
    events_.clear();
    properties_.clear();
    awaitTask(updates_->installAndRestart());

    // With no failure set, zero calls are expected: the image was refused before the installer. In
    // the other cases the installer runs exactly once and reports the failure itself.
    EXPECT_EQ(installed_.size(), c.failure ? 1 : 0) << "a changed file reached the installer";
    EXPECT_FALSE(gate_.isInstallHeld());
    EXPECT_EQ(QFile::exists(path), !c.dropped);
    const UpdateState& after = updates_->state();
    EXPECT_EQ(after.status, c.dropped ? UpdateStatus::idle : UpdateStatus::readyToInstall);
    EXPECT_EQ(after.filePath.isEmpty(), c.dropped);
    EXPECT_EQ(after.failureKind, c.kind);
    EXPECT_EQ(after.version, QStringLiteral("2.0"));
    if (!c.error.isEmpty()) EXPECT_EQ(after.error, c.error);
    // The started event is logged before the image is checked again, so a refused image also
    // leaves the pair of started and failed.
    ASSERT_EQ(events_, (QStringList{QStringLiteral("update_install_started"), QStringLiteral("update_install_failed")}));
    const QVariantMap failed = properties_.last();
    EXPECT_EQ(failed.value(QStringLiteral("error_code")).toString(), c.code);
    EXPECT_EQ(failed.value(QStringLiteral("artifact_dropped")).toBool(), c.dropped);
    EXPECT_EQ(failed.value(QStringLiteral("source")).toString(), QStringLiteral("banner_click"));
    EXPECT_EQ(failed.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
  }
}

// A signature that was good at download time does not carry over: the keys are asked for again at
// the install. The checksum matches in every case here, so the signature alone decides.
TEST_F(AutoUpdateNotifierTest, TheSignatureIsCheckedAgainAgainstTheKeysTrustedAtTheInstall) {
  QTemporaryDir dir;
  const testing::MinisignKey current(dir.path(), QStringLiteral("current"));
  const testing::MinisignKey other(dir.path(), QStringLiteral("other"));
  const QByteArray image = "the offered image";
  const QString path = dir.filePath(QStringLiteral("tarnu_update_2.0.tar.zst"));
  const QString checksum = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  const QByteArray signature = current.sign(image, QStringLiteral("release"));
  QList<MinisignPublicKey> trusted;
  // The callback refers to the local list, so each assignment in the loop changes the keys that
  // the next install sees without registering the callback again.
  updates_->setTrustedKeys([&trusted] { return trusted; });
  offers_.setAnswer(autoUpdateOffer("2.0", checksum, true));
  struct Case {
    const char* name;
    QByteArray signature;
    QList<MinisignPublicKey> trusted;
    bool installs;
  };
  const QList<Case> cases = {
      {"its key withdrawn since the download", signature, {other.publicKey()}, false},
      {"no key trusted any more", signature, {}, false},
      {"no signature kept", QByteArray(), {current.publicKey()}, false},
      {"a signature of other bytes", current.sign("other bytes", QStringLiteral("release")), {current.publicKey()},
       false},
      // Last: a successful install keeps the gate for the restart.
      {"signed by a trusted key", signature, {current.publicKey()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(image);
    file.close();
    UpdateState ready = autoUpdateReady("2.0", checksum);
    ready.filePath = path;
    ready.signature = c.signature;
    updates_->setState(ready);
    trusted = c.trusted;
    installed_.clear();
    properties_.clear();
    awaitTask(updates_->installAndRestart());

    EXPECT_EQ(installed_.size(), c.installs ? 1 : 0);
    // After a success the gate stays held and the file stays in place, so the checks below apply
    // to refusals only.
    if (c.installs) continue;
    EXPECT_FALSE(gate_.isInstallHeld());
    EXPECT_FALSE(QFile::exists(path)) << "an image that no longer verifies is kept";
    EXPECT_EQ(updates_->state().status, UpdateStatus::idle);
    EXPECT_EQ(properties_.last().value(QStringLiteral("error_code")).toString(),
              QStringLiteral("update_artifact_signature_invalid"));
  }
}

// Whatever set the ready state, the installer runs only for the very file that was verified: a
// state naming none, or a file gone, changed or replaced by something that is not a plain file, is
// refused and dropped, and the offer is downloaded again.
TEST_F(AutoUpdateNotifierTest, AnInstallIsRefusedUnlessTheReadyImageStillVerifies) {
  QTemporaryDir dir;
  const testing::MinisignKey key(dir.path(), QStringLiteral("release"));
  const QByteArray image = "the offered image";
  const QList<MinisignPublicKey> trusted{key.publicKey()};
  updates_->setTrustedKeys([&trusted] { return trusted; });
  // Lies beside the folders of the cases, so replacing an image does not touch it. The block
  // around the write closes the file, which puts its bytes on disk before a link points at them.
  const QString copy = dir.filePath(QStringLiteral("copy.tar.zst"));
  {
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
  }
  struct Case {
    const char* name;
    // Changes the verified file at `path` (or the state) before the install.
    std::function<void(UpdateState& ready)> change;
    QString code;
  };
  const QString unavailable = QString::fromLatin1(kUpdateArtifactUnavailable);
  // Opens with Truncate so that nothing of the old image remains. The offered image has 17 bytes:
  // adding "!" makes 18 and changes the size, while "THE offered image" keeps 17 and can only be
  // told apart by its content.
  const auto replaceWith = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  const QList<Case> cases = {
      {"the state names no image", [](UpdateState& ready) { ready.filePath.clear(); }, unavailable},
      {"the image is gone", [](UpdateState& ready) { QFile::remove(ready.filePath); }, unavailable},
      {"grown since its check", [&](UpdateState& ready) { replaceWith(ready.filePath, image + "!"); },
       QString::fromLatin1(kUpdateArtifactChanged)},
      {"same size, other bytes", [&](UpdateState& ready) { replaceWith(ready.filePath, "THE offered image"); },
       QString::fromLatin1(kUpdateArtifactChanged)},
      {"its signature no longer verifies",
       [&](UpdateState& ready) { ready.signature = key.sign("other bytes", QStringLiteral("release")); },
       QString::fromLatin1(kUpdateArtifactSignatureInvalid)},
      {"a folder in its place",
       [](UpdateState& ready) {
         // The file has to go first, because a folder cannot be created under a name that is
         // taken.
         QFile::remove(ready.filePath);
         QDir().mkpath(ready.filePath);
       },
       unavailable},
      // The bytes behind the link would verify; a link is still not the file the download wrote.
      {"a link to a good copy in its place",
       [&](UpdateState& ready) {
         QFile::remove(ready.filePath);
         ASSERT_TRUE(QFile::link(copy, ready.filePath));
       },
       unavailable},
      // Reading a pipe would wait for a writer that never comes.
      {"a pipe in its place",
       [](UpdateState& ready) {
         QFile::remove(ready.filePath);
         ASSERT_EQ(::mkfifo(QFile::encodeName(ready.filePath).constData(), 0600), 0);
       },
       unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so what one leaves behind, such as the directory in the
    // image's place, cannot disturb the next.
    const QString folder = dir.filePath(QString::fromLatin1(c.name));
    UpdateState ready = testing::writeReadyUpdate(folder, QStringLiteral("2.0"), image, &key);
    ready.source = QStringLiteral("banner_click");
    // Set before the change and from the untouched checksum, so the build stays on offer and the
    // refusal comes from the check of the image.
    offers_.setAnswer(autoUpdateOffer("2.0", ready.checksum, true));
    c.change(ready);
    // Read after the change, so it is empty when the state names no image. The check on removal
    // below skips that case, and it asks for isSymLink as well because exists follows a link to
    // its target.
    const QString path = ready.filePath;
    updates_->setState(ready);
    installed_.clear();
    events_.clear();
    properties_.clear();
    awaitTask(updates_->installAndRestart());

    EXPECT_TRUE(installed_.isEmpty()) << "the installer ran";
    EXPECT_FALSE(gate_.isInstallHeld());
    const UpdateState& after = updates_->state();
    EXPECT_EQ(after.status, UpdateStatus::idle) << "the update is not offered for a new download";
    EXPECT_EQ(after.version, QStringLiteral("2.0"));
    EXPECT_TRUE(after.filePath.isEmpty());
    EXPECT_EQ(after.failureKind, UpdateFailureKind::install);
    // Idle with the same version in hand accepts the offer again, which opens the way to a new
    // download.
    EXPECT_TRUE(updates_->prepareForOffer(QStringLiteral("2.0")));
    // What stood in the image's place goes with it (a folder is not the app's to delete).
    if (!path.isEmpty() && !QFileInfo(path).isDir()) EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
    ASSERT_EQ(events_, (QStringList{QStringLiteral("update_install_started"), QStringLiteral("update_install_failed")}));
    EXPECT_EQ(properties_.last().value(QStringLiteral("error_code")).toString(), c.code);
    EXPECT_TRUE(properties_.last().value(QStringLiteral("artifact_dropped")).toBool());
  }
}

// The refusal is looked up before admission, so no running work is paused for an install that
// cannot happen. The image stays ready, and the reason given by the callback is passed on in the
// event as app_location.
TEST_F(AutoUpdateNotifierTest, ACopyThatCannotReplaceItselfIsNeverInstalled) {
  updates_->setInstallRefusal([] { return std::optional<QString>(QStringLiteral("system_package")); });
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(admissions_, 0);
  EXPECT_TRUE(installed_.isEmpty());
  EXPECT_TRUE(updates_->state().isReadyToInstall());
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(AutoUpdateNotifier::kMoveToApplicationsError));
  ASSERT_EQ(events_, QStringList{QStringLiteral("update_install_needs_applications")});
  EXPECT_EQ(properties_.first().value(QStringLiteral("app_location")).toString(), QStringLiteral("system_package"));
}

// Two separate stops before admission. First the offer moves to 2.1 while 2.0 is ready, then the
// offer matches again but the hooks are gone.
TEST_F(AutoUpdateNotifierTest, NothingIsAskedForABuildNoLongerOfferedOrHooksOfAnotherOwner) {
  offers_.setAnswer(autoUpdateOffer("2.1", "def", true));
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(admissions_, 0);
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(AutoUpdateNotifier::kNoLongerAvailableError));

  // Restores the match, so that the next stop can only be due to the missing hooks.
  offers_.setAnswer(autoUpdateOffer("2.0", ready_.checksum, true));
  int other = 0;
  // A foreign owner changes nothing. This keeps a window that closes late from removing the hooks
  // that another one has set since.
  updates_->clearHooks(&other);
  EXPECT_EQ(updates_->hooksOwner(), this);
  updates_->clearHooks(this);
  // Without an admission hook the install counts as refused, not as allowed, and ends with the
  // same waiting error as a busy gate.
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(admissions_, 0);
  EXPECT_TRUE(installed_.isEmpty()) << "installed without the window's admission";
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError));
}

// Running operations (downloading, verifying, installing) refuse another version and keep their
// state. The remaining statuses accept it, and whatever they held for the old version is cleared
// to idle.
TEST(AutoUpdateNotifierOfferTest, AnOfferOfAnotherVersionWaitsForARunningOperationAndClearsAFinishedOne) {
  const struct {
    UpdateStatus status;
    bool mayOffer;
    UpdateStatus after;
  } cases[] = {{UpdateStatus::idle, true, UpdateStatus::idle},
               {UpdateStatus::downloading, false, UpdateStatus::downloading},
               {UpdateStatus::verifying, false, UpdateStatus::verifying},
               {UpdateStatus::installing, false, UpdateStatus::installing},
               {UpdateStatus::waitingToRetry, true, UpdateStatus::idle},
               {UpdateStatus::readyToInstall, true, UpdateStatus::idle},
               {UpdateStatus::failed, true, UpdateStatus::idle}};
  for (const auto& c : cases) {
    AutoUpdateNotifier updates(AutoUpdateNotifier::Dependencies{});
    const UpdateState held{c.status, QStringLiteral("2.0"), QStringLiteral("abc"), {}};
    updates.setState(held);
    // The version in hand is tried first, since an accepted 2.1 would replace the state. It is
    // accepted in every status, even while running, and must leave the state exactly as it was.
    EXPECT_TRUE(updates.prepareForOffer(QStringLiteral("2.0"))) << "the version in hand, " << static_cast<int>(c.status);
    EXPECT_EQ(updates.state(), held);
    EXPECT_EQ(updates.prepareForOffer(QStringLiteral("2.1")), c.mayOffer) << static_cast<int>(c.status);
    EXPECT_EQ(updates.state().status, c.after) << static_cast<int>(c.status);
  }

  // A download whose attempt has begun, before it reports anything, holds another offer back.
  OneShot<bool> release;
  AutoUpdateNotifier::Dependencies dependencies;
  // The stub reports no progress, so the refusal below rests on the request being active. A QCoro
  // task starts running when it is called, so the stub is already waiting once downloadUpdate
  // returns.
  dependencies.download = [&](UpdateDownloadRequest) -> QCoro::Task<void> { (void)co_await release.wait(); };
  AutoUpdateNotifier updates(std::move(dependencies));
  QCoro::Task<void> running = updates.downloadUpdate(
      {QStringLiteral("https://dl.test/a"), QStringLiteral("abc"), QStringLiteral("2.0"), 10, QStringLiteral("banner_click")});
  EXPECT_FALSE(updates.prepareForOffer(QStringLiteral("2.1")));
  release.complete(true);
  awaitTask(std::move(running));
  EXPECT_TRUE(updates.prepareForOffer(QStringLiteral("2.1")));
}

// The downloader is held until `release` completes, so a second request meets the first one running.
TEST(AutoUpdateNotifierDownloadTest, OneRequestAtATimeAndNeverWithoutAChecksum) {
  AppUpdateNotifier offers;
  QList<UpdateDownloadRequest> requests;
  OneShot<bool> release;
  int cancelled = 0;
  AutoUpdateNotifier::Dependencies dependencies;
  dependencies.offers = &offers;
  dependencies.download = [&](UpdateDownloadRequest request) -> QCoro::Task<void> {
    requests << request;
    (void)co_await release.wait();
  };
  // Counts the calls, so the test can tell a reset that took effect from one that was ignored.
  dependencies.cancelRecovery = [&] { ++cancelled; };
  AutoUpdateNotifier updates(std::move(dependencies));
  const UpdateDownloadRequest request{QStringLiteral("https://dl.test/a"), QStringLiteral("abc"), QStringLiteral("2.0"),
                                      10, QStringLiteral("banner_click")};

  // Without a checksum the download could not be verified, so such a request is dropped before the
  // downloader sees it. A checksum of blanks counts as none, and a missing address is refused in
  // the same way.
  for (const UpdateDownloadRequest& unverifiable :
       {UpdateDownloadRequest{request.address, QString(), request.version, 10, request.source},
        UpdateDownloadRequest{request.address, QStringLiteral("  "), request.version, 10, request.source},
        UpdateDownloadRequest{QString(), request.checksum, request.version, 10, request.source}}) {
    awaitTask(updates.downloadUpdate(unverifiable));
  }
  EXPECT_TRUE(requests.isEmpty());

  QCoro::Task<void> first = updates.downloadUpdate(request);
  EXPECT_TRUE(updates.isDownloadRequestActive());
  // Returns at once while the first request is still held: the second one is dropped, neither
  // queued nor joined to the first.
  awaitTask(updates.downloadUpdate(request));
  EXPECT_EQ(requests.size(), 1) << "a second request while the first runs";
  release.complete(true);
  awaitTask(std::move(first));
  EXPECT_FALSE(updates.isDownloadRequestActive());

  // An install in progress blocks both ways out: reset leaves the state and the recovery alone,
  // and a new download request does not become active.
  updates.setState(UpdateState{UpdateStatus::installing, QStringLiteral("2.0"), QStringLiteral("abc"), {}});
  updates.reset();
  EXPECT_EQ(updates.state().status, UpdateStatus::installing) << "an install is never reset";
  EXPECT_EQ(cancelled, 0);
  QCoro::Task<void> whileInstalling = updates.downloadUpdate(request);
  EXPECT_FALSE(updates.isDownloadRequestActive());
  awaitTask(std::move(whileInstalling));
  // The release has already completed, so a request let through would have finished quietly; the
  // count staying at 1 shows that none was.
  EXPECT_EQ(requests.size(), 1);

  // From a failed state reset does take effect: it cancels the recovery once and restores a
  // default state, which also clears the failure kind.
  UpdateState failed;
  failed.status = UpdateStatus::failed;
  failed.failureKind = UpdateFailureKind::network;
  updates.setState(failed);
  updates.reset();
  EXPECT_EQ(updates.state(), UpdateState{});
  EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace app::core
