#pragma once

// A loopback page of 5,000 <video> elements that yt-dlp's generic extractor lists flat, shared by
// the playlist and source-browsing benches of this program.

#include <httplib.h>

#include <QtCore/QString>

#include <string>
#include <thread>

namespace app::bench {

constexpr int kVideoPageEntries = 5000;

class VideoPageServer final {
 public:
  VideoPageServer() {
    std::string page = "<html><head><title>Clips</title></head><body>";
    for (int i = 1; i <= kVideoPageEntries; ++i) page += "<video src=\"/clip" + std::to_string(i) + ".mp4\"></video>";
    page += "</body></html>";
    server_.Get("/page.html", [page](const httplib::Request&, httplib::Response& response) {
      response.set_content(page, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~VideoPageServer() {
    server_.stop();
    thread_.join();
  }
  VideoPageServer(const VideoPageServer&) = delete;
  VideoPageServer& operator=(const VideoPageServer&) = delete;

  QString url() const { return QStringLiteral("http://127.0.0.1:%1/page.html").arg(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

inline VideoPageServer& videoPageServer() {
  static VideoPageServer server;
  return server;
}

}  // namespace app::bench
