// A download that a site refuses until its user signs in, in the real main window: the sign-in
// dialog opens on the refusal, the user signs in on the site's page inside it, and the retried
// download carries the session the page set. The download tools resolve hosts themselves, so the
// platform's sign-in page and cookie domain are pointed at loopback through the platform table's
// test seam.

#include "core/platform/platform_detector.h"
#include "host/window/clip_server_window_fixture.h"

#include <QtCore/QDirIterator>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

// Media behind a session: without the session cookie the answer is 401 with the words sites use
// ("Login Required"), which the tools pass on; with it, the clip. The HTTP library of the other
// loopback servers cannot choose its reason phrase, hence this small one.
class SessionWallOrigin final {
 public:
  SessionWallOrigin(QByteArray body, QByteArray session) : body_(std::move(body)), session_(std::move(session)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SessionWallOrigin() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  Q_DISABLE_COPY_MOVE(SessionWallOrigin)

  int port() const { return port_; }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  // The Cookie header of each request, empty for none, in arrival order.
  QList<QByteArray> cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      answer(peer);
      ::close(peer);
    }
  }

  void answer(int peer) {
    const timeval limit{5, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    QByteArray head;
    char buffer[4096];
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
      const ssize_t got = ::recv(peer, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      head.append(buffer, got);
    }
    QByteArray cookie;
    for (const QByteArray& line : head.left(head.indexOf("\r\n\r\n")).split('\n')) {
      if (line.trimmed().toLower().startsWith("cookie:")) cookie = line.mid(line.indexOf(':') + 1).trimmed();
    }
    {
      std::lock_guard lock(mutex_);
      cookies_.append(cookie);
    }
    const QList<QByteArray> parts = cookie.split(';');
    const bool signedIn =
        std::any_of(parts.cbegin(), parts.cend(), [&](const QByteArray& part) { return part.trimmed() == session_; });
    QByteArray reply;
    if (!signedIn) {
      reply = "HTTP/1.1 401 Login Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      reply = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(body_.size()) +
              "\r\nConnection: close\r\n\r\n";
      if (!head.startsWith("HEAD ")) reply += body_;
    }
    for (qsizetype sent = 0; sent < reply.size();) {
      const ssize_t wrote = ::send(peer, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += wrote;
    }
  }

  const QByteArray body_;
  const QByteArray session_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  QList<QByteArray> cookies_;
};

class PlatformSignInWindowTest : public testing::ClipServerWindowTest {
 protected:
  QStringList savedFiles() const {
    QStringList found;
    QDirIterator it(downloadsFolder(), {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }
};

TEST_F(PlatformSignInWindowTest, ADownloadThatAskedForASignInIsRetriedWithTheSessionTheSignInPageSet) {
  QFile clip(clips_->mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  const QByteArray session = "reddit_session=fresh-" + QUuid::createUuid().toByteArray(QUuid::Id128);
  SessionWallOrigin media(clip.readAll(), session);
  ASSERT_GT(media.port(), 0);

  // The site: a public page with the video, and its sign-in page, whose form sets the session
  // (HTTP-only) and goes on to a signed-in page.
  server_->addBody(QStringLiteral("/watch"),
                   "<html><head><title>Members clip</title></head><body><video controls src=\"" +
                       media.url(QStringLiteral("/media/clip.mp4")).toUtf8() + "\"></video></body></html>",
                   "text/html");
  server_->addBody(QStringLiteral("/login"),
                   "<html><body><form method=\"post\" action=\"/session\">"
                   "<input name=\"user\" autofocus style=\"position:fixed;inset:0;width:100%;height:100%\">"
                   "</form></body></html>",
                   "text/html");
  server_->setRedirect(QStringLiteral("/session"), QStringLiteral("/r/popular/"), 303);
  server_->addSetCookie(QStringLiteral("/session"), session + "; Path=/; HttpOnly");
  server_->addBody(QStringLiteral("/r/popular/"), "<html><body>Signed in</body></html>", "text/html");

  writePreferences(R"("settings_embed_metadata": false, "settings_embed_thumbnail": false, "settings_embed_chapters": false)");
  QProcessEnvironment environment = launchEnvironment();
  environment.insert(QString::fromLatin1(core::PlatformDetector::kSignInTestSeamVariable),
                     QStringLiteral("reddit ") + server_->url(QStringLiteral("/login")));
  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home"))) << logText().toStdString();
  ASSERT_FALSE(waitForSettledPicture(window).isNull());
  pressKeys(window, {QStringLiteral("Tab")});
  ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("8"),
                       server_->url(QStringLiteral("/watch"))})
                  .has_value());
  pressKeys(window, {QStringLiteral("Return")});

  // The refusal brings the explanation, then the sign-in dialog on the site's page.
  const QString rationale = waitForOtherWindow(window);
  ASSERT_FALSE(rationale.isEmpty()) << "no sign-in offered\n" << logText().toStdString();
  EXPECT_FALSE(media.cookies().isEmpty());
  for (const QByteArray& sent : media.cookies()) EXPECT_FALSE(sent.contains("reddit_session")) << sent.toStdString();
  ASSERT_FALSE(waitForSettledPicture(rationale).isNull());
  pressKeys(rationale, {QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return server_->requestCount(QStringLiteral("/login")) > 0; }, 60s))
      << "the sign-in page was not asked for\n" << logText().toStdString();
  const QString dialog = waitForOtherWindow(window);
  ASSERT_FALSE(dialog.isEmpty());
  testing::runFor(2s);
  ASSERT_FALSE(waitForSettledPicture(dialog).isNull());
  EXPECT_TRUE(pictureOf(dialog).save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("sign-in-page.png"))));
  // The user writes a name into the page and sends the form.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QStringLiteral("300"),
                       QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("me")})
                  .has_value());
  pressKeys(dialog, {QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return server_->requestCount(QStringLiteral("/session")) > 0; }, 30s))
      << "the form was not sent\n" << logText().toStdString();

  // The dialog sees the session and closes; the download is retried with it and arrives whole
  // (the file is written out after the transfer, so it is compared until it is complete).
  clip.seek(0);
  const QByteArray served = clip.readAll();
  const auto arrived = [&] {
    const QStringList files = savedFiles();
    QFile saved(files.value(0));
    return files.size() == 1 && saved.open(QIODevice::ReadOnly) && saved.readAll() == served;
  };
  EXPECT_TRUE(testing::runUntil([&] { return arrived() || host_.state() != QProcess::Running; }, 180s) && arrived())
      << "the served clip did not arrive\n" << logText().toStdString();
  const QList<QByteArray> sent = media.cookies();
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_TRUE(sent.last().contains(session)) << sent.last().toStdString();
  EXPECT_FALSE(logText().contains(QString::fromLatin1(session))) << "the session's value reached the log";
  EXPECT_TRUE(pictureOf(window).save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("sign-in-retried.png"))));
}

}  // namespace
}  // namespace app::host
