// The update's download and install on a file system that is really full: each check runs again in
// a child that is the root of a user and mount namespace of its own and mounts a small tmpfs there,
// so no privilege is needed; where the system allows no such namespace the check says why and skips.

#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_download_rules.h"
#include "core/update/update_downloader.h"
#include "core/update/update_failure_texts.h"
#include "core/update/update_install_failure.h"
#include "core/update/update_install_staging.h"
#include "core/network/http_client.h"
#include "l10n/app_localizations.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/namespace_root_run.h"
#include "support/test_certificates.h"
#include "support/update_trees.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace app::core {
namespace {

using testing::awaitTask;

// Set in the child that runs as the root of its own mount namespace.
constexpr char kSmallDiskVariable[] = "APP_TEST_SMALL_DISK";

// A tmpfs of 256 KiB on a new folder, for the life of the object.
class SmallDisk {
 public:
  // Needs the right to mount, which the child of RUN_ON_A_SMALL_DISK_OR_RETURN has as root of its
  // namespace. A refused mount is kept as text in error_ instead of failing here, so that the
  // macro can skip the test and give the reason.
  SmallDisk() {
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder_.path()).constData(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // The body runs before folder_ is destroyed, so the temporary folder is no longer a mount
    // point when QTemporaryDir removes it. MNT_DETACH takes the mount off the tree at once, even
    // if a file on it is still open.
    if (mounted_) ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  QString path() const { return folder_.path(); }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
  std::string error_;
};

// Pseudo-random bytes hardly compress, so an archive or file made of them keeps its size, and the
// fixed seed gives the same bytes in each run. Only whole 32-bit words are filled, so `size` must
// be a multiple of four: 1024 * 1024 bytes are 262144 words.
QByteArray smallDiskNoise(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator(149).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  return bytes;
}

QString smallDiskSha256(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Hidden and system entries are listed too, so a dot file or a dangling link left behind also
// counts as a leftover. A folder that doesn't exist gives an empty list as well.
QStringList smallDiskEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The parent runs the test again as the root of a mount namespace of its own; that child mounts
// the small disk and runs the checks.
#define RUN_ON_A_SMALL_DISK_OR_RETURN(disk)                                                        \
  if (!qEnvironmentVariableIsSet(kSmallDiskVariable)) {                                            \
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();                    \
    environment.insert(QString::fromLatin1(kSmallDiskVariable), QStringLiteral("1"));              \
    if (const std::optional<std::string> why = testing::runTestAsNamespaceRoot(environment))      \
      GTEST_SKIP() << *why;                                                                        \
    return;                                                                                        \
  }                                                                                                \
  const SmallDisk small;                                                                           \
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted in this namespace: " << small.error(); \
  const QString disk = small.path();

TEST(UpdateOnAFullDiskTest, TheDownloadFailsAsDiskFullAndLeavesNoPartOfTheImage) {
  // In the parent this line ends the test body, with the child's run standing for it. In the child
  // it declares `small` ahead of the test's other locals, so the tmpfs is unmounted after they are
  // destroyed.
  RUN_ON_A_SMALL_DISK_OR_RETURN(disk);
  const auto& certificates = testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
  testing::LoopbackHttpServer host(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  // The keys lie in an ordinary temporary folder and take none of the 256 KiB.
  QTemporaryDir keys;
  const testing::MinisignKey key(keys.path(), QStringLiteral("release"));
  // Four times what the file system holds.
  const QByteArray artifact = smallDiskNoise(1024 * 1024);
  const QString path = QStringLiteral("/releases/tarnu/app-2.0.tar.zst");
  host.addBody(path, artifact, "application/zstd");
  // The signature is made over the same bytes that are served, and the checksum passed to
  // attempt() comes from them too. Verification therefore has nothing to object to, and the lack
  // of room is what ends the download.
  host.addBody(path + QStringLiteral(".minisig"), key.sign(artifact, QStringLiteral("release")));

  const QString folder = privateUpdateFolder(disk).dataOrThrow();
  QNetworkAccessManager network;
  // The downloader reports its progress and its failure into this notifier, where the checks below
  // read them, so it's declared first and outlives the downloader.
  AutoUpdateNotifier updates{AutoUpdateNotifier::Dependencies{}};
  UpdateDownloader::Dependencies dependencies;
  dependencies.network = &network;
  dependencies.http = std::make_shared<HttpClient>();
  dependencies.folder = folder;
  dependencies.brandWord = QStringLiteral("tarnu");
  dependencies.trustedKeys = [&key] { return QList<MinisignPublicKey>{key.publicKey()}; };
  QStringList causes;
  // Only the failure event is of interest. Its properties come as name and value pairs, and each
  // `cause` is appended, so a second failure event would show up as a second entry in the list.
  dependencies.event = [&causes](const QString& event, const UpdateEventProperties& properties) {
    if (event != QStringLiteral("update_download_failed")) return;
    for (const auto& [name, value] : properties)
      if (name == QStringLiteral("cause")) causes.append(value.toString());
  };
  UpdateDownloader download(updates, std::move(dependencies));
  // The attempt is made directly on the downloader with no retry logic around it, so its failure
  // is the final state.
  awaitTask(download.attempt(host.url(path), smallDiskSha256(artifact), QStringLiteral("2.0"), artifact.size(),
                             QStringLiteral("banner_click")));

  const UpdateState failed = updates.state();
  EXPECT_EQ(failed.status, UpdateStatus::failed);
  EXPECT_EQ(failed.failureKind, UpdateFailureKind::diskFull) << failed.error.toStdString();
  EXPECT_EQ(updateFailureHint(failed.failureKind), l10n::AppLocalizations::updateFailureDiskFullHint());
  // Comparing the whole list proves two things: the failure was reported once, and it was put down
  // to the file system, not to the network.
  EXPECT_EQ(causes, QStringList{QStringLiteral("filesystem")});
  // Nothing of the image is left to hold the space.
  EXPECT_EQ(smallDiskEntries(folder), QStringList());
}

TEST(UpdateOnAFullDiskTest, AnInstallWithoutRoomSaysTheDiskIsFullKeepsTheImageAndLeavesNoStage) {
  RUN_ON_A_SMALL_DISK_OR_RETURN(disk);
  const QString prefix = disk + QStringLiteral("/opt");
  ASSERT_TRUE(QDir().mkpath(prefix));
  // The verified image lies elsewhere (the cache); only the prefix is full.
  QTemporaryDir cache;
  const QString image = cache.filePath(QStringLiteral("tarnu_update_2.0.tar.zst"));
  testing::InstallTree tree = testing::InstallTree::sample(QStringLiteral("com.tarnu.app"), QStringLiteral("2.0"), "#!/bin/sh\n");
  // The noise has to be incompressible in the archive and big when unpacked: 1 MiB against a
  // prefix of 256 KiB, so staging runs out of room partway through. It's added before
  // withManifest() is called, so the manifest is made from the complete tree.
  tree.entries.append({QStringLiteral("lib/data.bin"), testing::TreeEntry::Kind::file, smallDiskNoise(1024 * 1024), {}, 0644});
  ASSERT_TRUE(testing::writeTreeArchive(image, tree.withManifest()));
  QFile file(image);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Taken from the archive as written to disk. The offer and the ready state below both carry this
  // checksum and version 2.0, so the install isn't turned away for a mismatch between them.
  const QString checksum = smallDiskSha256(file.readAll());
  file.close();

  AppUpdateNotifier offers;
  offers.setAnswer(UpdateCheckResponse{true, false, QStringLiteral("2.0"), checksum});
  ProcessWorkAdmissionGate gate;
  QStringList failures;
  AutoUpdateNotifier::Dependencies dependencies;
  dependencies.offers = &offers;
  // Stands in for the whole install with the staging step alone. The request is built before the
  // co_await and copied into the worker's lambda, so the worker thread uses nothing of this
  // closure. A failure is passed on with its original exception, from which the disk-full code has
  // to be recognised.
  dependencies.install = [prefix](UpdateState ready) -> QCoro::Task<Result<void>> {
    const UpdateStagingRequest request{ready.filePath, prefix, QStringLiteral("tarnu-2.0"), QStringLiteral("com.tarnu.app"),
                                       QStringLiteral("2.0"), {}};
    const Result<QString> staged = co_await QtConcurrent::run([request] { return stageUpdateTreeNow(request); });
    if (staged.isFailure()) co_return Result<void>::failure(staged.exceptionOrNull());
    co_return Result<void>::success();
  };
  dependencies.lifecycleEvent = [&failures](const QString& event, const QVariantMap& properties) {
    if (event == QStringLiteral("update_install_failed")) failures.append(properties.value(QStringLiteral("error_code")).toString());
  };
  AutoUpdateNotifier updates(std::move(dependencies));
  // The first hook takes the install lease from the gate, and the second has nothing to do here.
  // The gate is declared before `updates` and so outlives it.
  updates.setHooks(
      &updates, [&gate]() -> QCoro::Task<ProcessAdmissionLeasePtr> { co_return gate.tryAcquireInstall(); },
      []() -> QCoro::Task<void> { co_return; });
  // The state a finished download would leave: ready to install, with the path of the image set
  // separately below.
  UpdateState ready{UpdateStatus::readyToInstall, QStringLiteral("2.0"), checksum, {}};
  ready.filePath = image;
  updates.setState(ready);
  awaitTask(updates.installAndRestart());

  const UpdateState after = updates.state();
  // One failure event with the disk-full code is expected; an empty list would mean that the
  // install never got as far as staging.
  EXPECT_EQ(failures, QStringList{QString::fromLatin1(kUpdateInstallDiskFull)}) << after.error.toStdString();
  // The status goes back to readyToInstall and not to failed, so the user can try again without a
  // new download, while failureKind still says what went wrong.
  EXPECT_EQ(after.status, UpdateStatus::readyToInstall);
  EXPECT_EQ(after.failureKind, UpdateFailureKind::diskFull);
  EXPECT_EQ(retainedInstallFailureMessage(after, QStringLiteral("2.0"), false),
            l10n::AppLocalizations::updateFailureDiskFullHint());
  // The verified image stays for the retry once there is room; nothing half unpacked stays.
  EXPECT_EQ(after.filePath, image);
  EXPECT_TRUE(QFile::exists(image));
  EXPECT_EQ(smallDiskEntries(prefix), QStringList());
  // The lease has to be given back when the install fails, or the gate would stay held after it.
  EXPECT_FALSE(gate.isInstallHeld());
}

#undef RUN_ON_A_SMALL_DISK_OR_RETURN

}  // namespace
}  // namespace app::core
