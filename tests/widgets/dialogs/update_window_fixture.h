/*
 * Gives each test a loopback host with a signed artifact, a notifier joined to a downloader, and
 * an exposed window to hold dialogs. A test builds its answer with offer(), passes services() to
 * the dialog, and then reads updates_ or the records that the callbacks fill. The published body
 * and signature, the checksum and the size come from artifact_, so they agree until a test
 * publishes something else. The services hold raw pointers and a captured this, so a dialog must
 * not use them after the fixture is gone.
 */
#pragma once

// The update dialogs in a real window over the app's real update notifiers and the real
// downloader, fetching from a loopback https release host whose artifacts the test signs with the
// real minisign. The website launch and quit are recorded; nothing leaves the machine.

#include "core/config/brand_config.h"
#include "core/network/http_client.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_download_rules.h"
#include "core/update/update_downloader.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <memory>

namespace app::core {

class UpdateWindowFixture : public ::testing::Test {
 protected:
  static constexpr char kPath[] = "/releases/tarnu/app-2.0.tar.zst";

  void SetUp() override {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
    const auto& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    // The host answers with a certificate made for tests, so its issuer is registered before the
    // first fetch.
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    host_ = std::make_unique<testing::LoopbackHttpServer>(
        testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    key_ = std::make_unique<testing::MinisignKey>(keys_.path(), QStringLiteral("release"));
    folder_ = privateUpdateFolder(cache_.path()).dataOrThrow();
    publish(artifact_, key_->sign(artifact_, QStringLiteral("release")));

    AutoUpdateNotifier::Dependencies dependencies;
    dependencies.offers = &offers_;
    updates_ = std::make_unique<AutoUpdateNotifier>(std::move(dependencies));
    UpdateDownloader::Dependencies download;
    download.network = &network_;
    download.http = http_;
    download.folder = folder_;
    download.brandWord = QStringLiteral("tarnu");
    // Reads key_ at each call, so a key replaced after SetUp is the one returned from then on.
    download.trustedKeys = [this] { return QList<MinisignPublicKey>{key_->publicKey()}; };
    // The downloader needs the notifier by reference, so the notifier is built first and learns of
    // its downloader through the setter afterwards.
    downloader_ = std::make_unique<UpdateDownloader>(*updates_, std::move(download));
    updates_->setDownloader(downloader_->asDownloader());

    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("update-test-window"));
    window_->resize(900, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void TearDown() override {
    // The window goes first, with the dialogs parented to it, while the notifiers they point to
    // still exist.
    window_.reset();
    // A running attempt still uses the network manager and the host, which are destroyed after
    // this, so wait for it to end.
    ASSERT_TRUE(testing::runUntil([this] { return !downloader_->isAttemptInFlight(); }, std::chrono::seconds(30)));
    // Direction and theme belong to the whole process and would carry over into the next test.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
  }

  // Body and signature come separately, so a test can publish a pair that does not match.
  void publish(const QByteArray& body, const QByteArray& signature) {
    host_->addBody(QString::fromLatin1(kPath), body, "application/zstd");
    host_->addBody(QString::fromLatin1(kPath) + ".minisig", signature);
  }

  // The body in pieces with pauses, so that the download can be watched.
  void throttle() {
    testing::HttpBehavior slow;
    slow.body = artifact_;
    // The artifact has 3,145,733 bytes: 24 pieces of 131,072 and a last one of 5. With 25 ms
    // pauses that makes roughly 0.6 seconds.
    slow.throttleBytes = 128 * 1024;
    slow.throttlePause = std::chrono::milliseconds(25);
    host_->setBehavior(QString::fromLatin1(kPath), slow);
  }

  // With inApp false the address, checksum and size stay unset, which leaves an offer without an
  // artifact to fetch.
  UpdateCheckResponse offer(bool mandatory, bool inApp = true) const {
    UpdateCheckResponse answer;
    answer.update_available = true;
    answer.is_mandatory = mandatory;
    answer.version = QStringLiteral("2.0");
    answer.current_version = QStringLiteral("1.4.2");
    if (inApp) {
      answer.download_url = host_->url(QString::fromLatin1(kPath));
      answer.checksum = QString::fromLatin1(QCryptographicHash::hash(artifact_, QCryptographicHash::Sha256).toHex());
      answer.file_size = artifact_.size();
    }
    answer.release_notes = QStringLiteral("  Faster starts.\n<b>Shown as typed</b>\nA calmer download list.  ");
    return answer;
  }

  UpdateDialogServices services() {
    UpdateDialogServices result;
    result.offers = &offers_;
    result.updates = updates_.get();
    result.website = website_;
    // The address is recorded even when websiteOpens_ is false, so a test can check a failed
    // launch too.
    result.openUrl = [this](const QUrl& url) {
      opened_.append(url);
      return websiteOpens_;
    };
    result.quit = [this] { ++quits_; };
    result.onAction = [this](const QString& action) { actions_.append(action); };
    return result;
  }

  static QPushButton* shown(const UpdateDialog* dialog, UpdateDialogAction action) {
    return dialog == nullptr ? nullptr : dialog->button(action);
  }

  // Missing, hidden and empty labels all give an empty string. isVisibleTo() ignores whether the
  // dialog itself is on screen. Unlike in shown(), the dialog must not be null.
  static QString text(const QWidget* dialog, const char* name) {
    const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->isVisibleTo(dialog) ? label->text() : QString();
  }

  // Looks at the current state, not at a history, so a status that was already left does not
  // count.
  bool waitForStatus(UpdateStatus status) {
    return testing::runUntil([this, status] { return updates_->state().status == status; }, std::chrono::seconds(30));
  }

  static QString shotPath(const QString& name) {
    QDir(testing::screenshotDirectory()).mkpath(QStringLiteral("widgets/dialogs"));
    return testing::screenshotDirectory() + QStringLiteral("/widgets/dialogs/") + name + QStringLiteral(".png");
  }

  QTemporaryDir cache_;
  QTemporaryDir keys_;
  QString folder_;
  std::unique_ptr<testing::LoopbackHttpServer> host_;
  std::unique_ptr<testing::MinisignKey> key_;
  QNetworkAccessManager network_;
  std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>();
  // The fixed seed gives the same bytes in each run, and the loop fills the uninitialized buffer
  // completely.
  const QByteArray artifact_ = [] {
    QByteArray bytes(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator generator(2027);
    for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    return bytes;
  }();
  // Members are destroyed in reverse order, so the downloader goes before the notifier it refers
  // to, and that one before offers_.
  AppUpdateNotifier offers_;
  std::unique_ptr<AutoUpdateNotifier> updates_;
  std::unique_ptr<UpdateDownloader> downloader_;
  std::unique_ptr<QWidget> window_;
  const QUrl website_{QStringLiteral("https://downloads.example.test/app")};
  bool websiteOpens_ = true;
  QList<QUrl> opened_;
  QStringList actions_;
  int quits_ = 0;
};

}  // namespace app::core
