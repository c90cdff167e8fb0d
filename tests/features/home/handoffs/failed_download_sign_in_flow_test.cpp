// Signing in after a failed download, over the container's home screen, the real yt-dlp and a
// members site on loopback that refuses its clips without the session cookie. The browser's cookie
// jar and its sign-in dialog are stand-ins: the dialog "signs in" by putting the cookie in the jar.

#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/records/download_error_code.h"
#include "features/home/domain/url_field_error.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <atomic>

namespace app::home {
namespace {

// A site whose pages are public and whose clips need `session=ok`; a refusal says why in its
// status line, as such sites do. Served on the test's event loop (yt-dlp runs in its own process).
class MembersSite final : public QObject {
 public:
  explicit MembersSite(QByteArray clip) : clip_(std::move(clip)) {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
  // From now on even the session cookie is refused (the session ran out).
  void expireSessions() { expired_ = true; }
  // Clip requests: the cookie each one carried.
  QList<QByteArray> clipCookies() const { return clipCookies_; }

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& pending = pending_[socket];
    pending += socket->readAll();
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = pending.left(end).split('\n');
    pending_.remove(socket);
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    const QByteArray path = QUrl(QString::fromLatin1(request.value(1))).path().toLatin1();
    QByteArray cookie;
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("cookie:")) cookie = line.mid(7).trimmed();
    }
    QByteArray status = "200 OK";
    QByteArray type = "text/html";
    QByteArray body;
    if (path.startsWith("/members/watch")) {
      body = "<html><head><title>Members clip</title></head><body><video src=\"/members/clip" + path.mid(14) +
             ".mp4\"></video></body></html>";
    } else if (path.startsWith("/members/clip")) {
      clipCookies_.append(cookie);
      if (!expired_ && cookie.split(';').contains("session=ok")) {
        type = "video/mp4";
        body = clip_;
      } else {
        status = "403 Login Required: sign in to watch";
      }
    } else {
      status = "404 Not Found";
    }
    if (request.value(0) == "HEAD") body.clear();
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                  QByteArray::number(request.value(0) == "HEAD" && status.startsWith("200") && type == "video/mp4"
                                         ? clip_.size()
                                         : body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QByteArray clip_;
  QHash<QTcpSocket*, QByteArray> pending_;
  QList<QByteArray> clipCookies_;
  bool expired_ = false;
};

// The built-in browser's cookies: the session cookie once someone signed in.
class StandInCookieJar final : public downloads::DownloadCookieTextSource {
 public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override {
    const bool members = QUrl(url).host() == QLatin1String("127.0.0.1");
    if (!signedIn || !members) co_return std::nullopt;
    co_return QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tok\n");
  }
  std::atomic<bool> signedIn = false;
};

// The members site's sign-in dialog: the user signs in at once.
class StandInMembersSignIn final : public PlatformSignIn {
 public:
  explicit StandInMembersSignIn(std::shared_ptr<StandInCookieJar> jar) : jar_(std::move(jar)) {}

  std::optional<SignInPage> signInPage(const QString& link) const override {
    if (QUrl(link).host() != QLatin1String("127.0.0.1")) return PlatformSignIn::signInPage(link);
    return SignInPage{QStringLiteral("members"), QStringLiteral("Members"),
                      QUrl(link).resolved(QUrl(QStringLiteral("/login"))).toString()};
  }

  QCoro::Task<Outcome> signIn(QString platformName, QString loginUrl) override {
    asked.append({platformName, loginUrl});
    jar_->signedIn = true;
    co_return Outcome::signedIn;
  }

  QList<std::pair<QString, QString>> asked;

 private:
  std::shared_ptr<StandInCookieJar> jar_;
};

class FailedDownloadSignInFlowTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    jar_ = std::make_shared<StandInCookieJar>();
    members_ = std::make_shared<StandInMembersSignIn>(jar_);
    signIn = members_;
    adjustDownloads = [jar = jar_](downloads::DownloadsQueueInputs& road) { road.browser.cookieSource = jar; };
    HomeContainerTest::SetUp();
  }

  // One link through the link-list road, which starts it without asking.
  void download(const QString& link) {
    bool finished = false;
    core::runDetached(
        [](QPointer<HomeScreen> screen, QString one, bool* done) -> QCoro::Task<void> {
          if (screen) co_await screen->handleBatchDownload({std::move(one)});
          *done = true;
        }(screen_, link, &finished),
        QStringLiteral("[Home]"));
    ASSERT_TRUE(app::testing::runUntil([&] { return finished || !noDialogOpen(); }, std::chrono::seconds(120)));
  }

  // The row of `page` once it completed (or whatever it holds after two minutes).
  std::optional<downloads::DownloadEntity> settledRow(const QString& page) {
    std::optional<downloads::DownloadEntity> found;
    app::testing::runUntil(
        [&] {
          found.reset();
          for (const downloads::DownloadEntity& row : rows()) {
            if (row.url == page || row.sourceUrl == page) found = row;
          }
          return found && downloads::name(found->status) == QLatin1String("completed");
        },
        std::chrono::seconds(120));
    return found;
  }

  std::shared_ptr<StandInCookieJar> jar_;
  std::shared_ptr<StandInMembersSignIn> members_;
};

TEST_F(FailedDownloadSignInFlowTest, ARefusedClipLeadsToOneSignInAndItsRetryCompletesASecondRefusalOnlyShowsTheHint) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  QFile clip(clips.mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  MembersSite site(clip.readAll());
  const QString first = site.url(QStringLiteral("/members/watch1"));

  download(first);
  const std::optional<downloads::DownloadEntity> done = settledRow(first);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  ASSERT_EQ(members_->asked.size(), 1) << "one sign-in";
  EXPECT_EQ(members_->asked[0].first, QStringLiteral("Members"));
  EXPECT_EQ(members_->asked[0].second, site.url(QStringLiteral("/login")));
  const QList<QByteArray> tried = site.clipCookies();
  ASSERT_FALSE(tried.isEmpty());
  EXPECT_FALSE(tried.first().contains("session=ok")) << "the first try had no session";
  EXPECT_TRUE(tried.last().contains("session=ok")) << "the retry sent the signed-in session";
  EXPECT_TRUE(QFileInfo(done->savePath).isFile() || QFileInfo::exists(done->savePath + QLatin1Char('/') + done->filename))
      << done->savePath.toStdString() << " " << done->filename.toStdString();
  EXPECT_FALSE(screen_->fieldError().state().has_value());

  // The session runs out: the next clip fails, gets its one silent retry with the jar's cookies,
  // fails again and leaves the hint under the field, with no second dialog.
  site.expireSessions();
  const QString second = site.url(QStringLiteral("/members/watch2"));
  download(second);
  const QString hint = downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::loginRequired);
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return screen_->fieldError().state() && screen_->fieldError().state()->message == hint; },
      std::chrono::seconds(120)))
      << "the login-required hint";
  EXPECT_EQ(members_->asked.size(), 1) << "no second sign-in";
  int secondTries = 0;
  for (const QByteArray& cookie : site.clipCookies()) secondTries += cookie.contains("session=ok") ? 1 : 0;
  EXPECT_GE(secondTries, 3) << "the first retry, the second clip and its one silent retry all sent the session";
}

}  // namespace
}  // namespace app::home
