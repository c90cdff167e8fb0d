// The code host's description of the newest yt-dlp build, as the update check fetches it: the
// input is the body of the release API's answer, served from loopback. Whatever the body, the
// lookup ends in a tag or in a failure text, never both, and the tag is compared with the installed
// version as the update watch compares it.
#include "core/network/tool_http_client.h"
#include "core/tools/ytdlp_version_service.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

namespace {

// Answers every request on its connections with the current body; connections are kept alive, as
// the client keeps them.
class ReleaseHost final {
 public:
  ReleaseHost() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
          *pending += socket->readAll();
          qsizetype end = 0;
          while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
            pending->remove(0, end + 4);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  QByteArray body;

 private:
  QTcpServer server_;
};

}  // namespace

APP_FUZZ_TARGET(release_metadata) {
  using app::core::YtDlpVersionService;
  static ReleaseHost* const host = new ReleaseHost;
  static YtDlpVersionService* const service = [] {
    YtDlpVersionService::Options options;
    options.client = std::make_shared<app::core::ToolHttpClient>();
    options.releaseApiRoot = host->root();
    options.limit = std::chrono::milliseconds(5000);
    return new YtDlpVersionService(options);
  }();
  host->body = app::fuzz::bytesOf(data, size);
  const app::core::LatestYtDlpRelease release = app::fuzz::waitFor(service->fetchLatestRelease());
  APP_FUZZ_PROMISE(release.tag.has_value() != !release.failure.isEmpty());
  if (release.tag) {
    (void)YtDlpVersionService::isUpdateAvailable(QStringLiteral("2023.03.04"), release.tag);
    APP_FUZZ_PROMISE(!YtDlpVersionService::isNewerVersion(*release.tag, *release.tag));
  }
  return 0;
}
