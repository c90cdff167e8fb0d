// The sign-in dialog on the platform's own address over TLS: the engine maps the platform's web
// host to a loopback TLS server and accepts that server's key alone. Chromium reads its flags once
// per process, so the dialogs run in a child copy of this test binary with those flags; this
// process keeps the server and reads its log.

#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_engine.h"
#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_engine_view_controller.h"
#include "app/host/web/web_test_support.h"
#include "core/platform/platform_detector.h"
#include "core/desktop/host_channel.h"
#include "features/browser/services/native_cookie_extractor.h"
#include "features/browser/ui/platform_login_dialog.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/test_certificates.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;
using app::testing::runUntil;

// Set in the child run: the port of the parent's TLS server.
constexpr char kTlsChildVariable[] = "SIGN_IN_TLS_TEST_CHILD_PORT";

// The server would resolve a path against its own 127.0.0.1 address.
const QString kTlsFeed = QStringLiteral("https://www.instagram.com/explore/");

constexpr char kTlsSignInForm[] = R"(<!doctype html><html><head><title>sign in</title></head><body>
<form method="post" action="%1"><input name="user" value="me"><input type="password" name="password" value="pw"></form></body></html>)";

// The base64 SHA-256 of the certificate's public key, as Chromium's key list takes it.
QString publicKeyPin(const QString& certificateFile) {
  QFile file(certificateFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QList<QSslCertificate> chain = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  if (chain.isEmpty()) return {};
  return QString::fromLatin1(
      QCryptographicHash::hash(chain.first().publicKey().toDer(), QCryptographicHash::Sha256).toBase64());
}

TEST(SignInTlsTest, ThePlatformsOwnAddressOverTlsSignsInFailsWithoutTheMarkerAndDoneOnTheSignInPageWarns) {
  if (qEnvironmentVariableIsSet(kTlsChildVariable)) GTEST_SKIP() << "the child runs the dialogs";
  const app::testing::TestCertificates& certificates = app::testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  app::testing::LoopbackHttpServer secure(app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  ASSERT_TRUE(secure.isRunning());
  secure.addBody(QStringLiteral("/accounts/login/"), QString::fromLatin1(kTlsSignInForm).arg(QStringLiteral("/session")).toUtf8(),
                 "text/html");
  secure.setBehavior(QStringLiteral("/session"),
                     {.redirect = app::testing::HttpRedirect{kTlsFeed, 303},
                      .setCookies = {"sessionid=tls-s3cr3t; Path=/; Secure; HttpOnly", "csrftoken=c; Path=/; Secure"}});
  secure.addBody(QStringLiteral("/accounts/login/plain"),
                 QString::fromLatin1(kTlsSignInForm).arg(QStringLiteral("/session-plain")).toUtf8(), "text/html");
  secure.setBehavior(QStringLiteral("/session-plain"), {.redirect = app::testing::HttpRedirect{kTlsFeed, 303},
                                                         .setCookies = {"csrftoken=c; Path=/; Secure"}});
  secure.addBody(QStringLiteral("/explore/"), "<!doctype html><html><body>feed</body></html>", "text/html");
  const QString pin = publicKeyPin(certificates.certificateFile);
  ASSERT_FALSE(pin.isEmpty());

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kTlsChildVariable), QString::number(secure.port()));
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                     QStringLiteral("--host-resolver-rules=\"MAP www.instagram.com:443 127.0.0.1:%1\" "
                                    "--ignore-certificate-errors-spki-list=%2")
                         .arg(secure.port())
                         .arg(pin));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SignInTlsChildTest.*")});
  ASSERT_TRUE(child.waitForStarted(30000));
  ASSERT_TRUE(child.waitForFinished(240000)) << "the child run did not end";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << "the dialogs' checks failed in the child run (its output is above)";

  // What the platform's address received: TLS requests with the dialog's session.
  QStringList asked;
  for (const app::testing::RecordedRequest& request : secure.requests()) asked << QString::fromLatin1(request.method) + u' ' + request.path;
  SCOPED_TRACE(asked.join(QStringLiteral(", ")).toStdString());
  const QList<app::testing::RecordedRequest> posts = secure.requestsFor(QStringLiteral("/session"));
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts.first().method, QByteArray("POST"));
  EXPECT_EQ(posts.first().header("host"), QByteArray("www.instagram.com"));
  const QList<app::testing::RecordedRequest> feeds = secure.requestsFor(QStringLiteral("/explore/"));
  ASSERT_EQ(feeds.size(), 2);
  // The first came after the sign-in; the second after the one without a session.
  EXPECT_TRUE(feeds.first().header("cookie").contains("sessionid=tls-s3cr3t")) << feeds.first().header("cookie").toStdString();
  EXPECT_FALSE(feeds.last().header("cookie").contains("sessionid")) << feeds.last().header("cookie").toStdString();
  secure.stop();
}

// Runs only as the child of the test above (the name keeps it out of the ordinary runs).
class SignInTlsChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kTlsChildVariable)) GTEST_SKIP() << "runs as the child of SignInTlsTest";
    folder_ = std::make_unique<QTemporaryDir>();
    messenger_ = std::make_unique<desktop::HostMessenger>();
    browser::BrowserEngineSetup setup;
    setup.storageFolder = folder_->filePath(QStringLiteral("profile"));
    setup.cacheFolder = folder_->filePath(QStringLiteral("cache"));
    setup.messenger = messenger_.get();
    setup.channelPrefix = QStringLiteral("test.app");
    engine_ = std::make_unique<WebEngine>(setup);
    window_ = std::make_unique<QWidget>();
    window_->resize(1100, 800);
    window_->show();
  }
  void TearDown() override {
    delete dialog_.data();
    window_.reset();
    engine_.reset();
    messenger_.reset();
  }

  // The dialog on the platform's sign-in address, reading the store's cookies of a domain as the
  // app reads them.
  browser::PlatformLoginDialog& openDialog(const QString& loginUrl) {
    delete dialog_.data();
    result_.reset();
    browser::PlatformLoginDialogDependencies deps;
    deps.createController = engine_->controllerFactory();
    WebEngine* engine = engine_.get();
    deps.readCookies = [engine](QString domain) -> QCoro::Task<std::optional<QList<browser::NativeCookie>>> {
      const desktop::MethodReply reply = co_await engine->cookies().getCookiesForDomain(QVariantMap{{QStringLiteral("domain"), domain}});
      QList<browser::NativeCookie> cookies;
      for (const QVariant& map : reply.value.toList()) cookies.append(browser::NativeCookie::fromMap(map.toMap()));
      co_return cookies;
    };
    dialog_ = new browser::PlatformLoginDialog(std::move(deps), QStringLiteral("instagram"), loginUrl,
                                               QStringLiteral("SignInTls/1.0"), window_.get());
    QObject::connect(dialog_.data(), &QDialog::finished, [this](int result) { result_ = result; });
    dialog_->open();
    return *dialog_;
  }
  void submit() {
    QWebEnginePage* page = dynamic_cast<WebEngineViewController&>(*dialog_->controller()).page();
    runScript(*page, QStringLiteral("document.forms[0].submit(); true"), QWebEngineScript::MainWorld);
  }

  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<desktop::HostMessenger> messenger_;
  std::unique_ptr<WebEngine> engine_;
  std::unique_ptr<QWidget> window_;
  QPointer<browser::PlatformLoginDialog> dialog_;
  std::optional<int> result_;
};

TEST_F(SignInTlsChildTest, DialogsOnTheMappedPlatformHost) {
  const QString login = core::PlatformDetector::getLoginUrl(core::VideoPlatform::instagram).value_or(QString());
  ASSERT_EQ(login, QStringLiteral("https://www.instagram.com/accounts/login"));

  // Done on the sign-in page only warns; the posted sign-in then sets the HTTP-only session:
  // detected, its markers checked, closed true.
  browser::PlatformLoginDialog& signIn = openDialog(login + QStringLiteral("/"));
  ASSERT_TRUE(runUntil([&] { return !signIn.isLoading(); }, 60s));
  ASSERT_EQ(signIn.status(), browser::LoginStatus::waitingForLogin) << "the TLS page did not load";
  signIn.pressDone();
  controls::SnackToast* toast = controls::AppSnackBar::current(&signIn);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), l10n::AppLocalizations::platformLoginNotFinished());
  EXPECT_EQ(signIn.status(), browser::LoginStatus::waitingForLogin);
  submit();
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 30s))
      << int(signIn.status()) << " at " << signIn.controller()->currentUrl().value_or(QString()).toStdString();
  EXPECT_EQ(*result_, QDialog::Accepted);

  // Signed out again, a sign-in that sets no session cookie fails with its text.
  ASSERT_TRUE(app::testing::awaitTask(engine_->cookies().clearCookies()));
  browser::PlatformLoginDialog& plain = openDialog(login + QStringLiteral("/plain"));
  ASSERT_TRUE(runUntil([&] { return !plain.isLoading(); }, 60s));
  submit();
  ASSERT_TRUE(runUntil([&] { return plain.status() == browser::LoginStatus::failed; }, 30s))
      << int(plain.status()) << " at " << plain.controller()->currentUrl().value_or(QString()).toStdString();
  EXPECT_EQ(plain.errorKey(), std::optional<QString>(QStringLiteral("platformLogin.missingCookies")));
  EXPECT_EQ(plain.errorArguments().value(0), QStringLiteral("sessionid"));
  EXPECT_FALSE(result_.has_value());
}

}  // namespace
}  // namespace app::host::web
