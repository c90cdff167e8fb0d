#pragma once

// The loopback relay of one yt-dlp analysis or download attempt. An attempt whose link carries
// request headers that belong to one origin or URL, or a browser POST that can be sent only once,
// goes through it: yt-dlp is handed local URLs only, and the relay adds each origin's headers and
// the browser's cookies to every request it forwards. The cookie text therefore goes to the relay
// and never reaches yt-dlp.

#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}  // namespace QCoro

namespace app::engines::relay {
class AdaptiveRequestRelay;
class AdaptiveOneShotRequest;
}  // namespace app::engines::relay

namespace app::engines {

struct YtDlpDownloadRequest;
struct YtDlpAnalysisRequest;

using YtDlpHeaderScopes = QMap<QString, QList<QPair<QString, QString>>>;

class YtDlpRelaySession final {
 public:
  struct Started;

  static bool wanted(const YtDlpDownloadRequest& request);
  static bool wanted(const YtDlpAnalysisRequest& request);
  // Starts the relay and points the request at it: the URL (or the resolved info JSON) becomes
  // local; the cookie text or file and the proxy are taken over by the relay. A failure keeps the
  // relay's code as its message. The info JSON, which can be large, is rewritten off this thread;
  // `request` must outlive the task.
  static QCoro::Task<Started> start(YtDlpDownloadRequest& request);
  static Started start(YtDlpAnalysisRequest& request);

  explicit YtDlpRelaySession(std::shared_ptr<engines::relay::AdaptiveRequestRelay> relay);
  ~YtDlpRelaySession();
  YtDlpRelaySession(const YtDlpRelaySession&) = delete;
  YtDlpRelaySession& operator=(const YtDlpRelaySession&) = delete;

  // Cuts open connections and wipes what the relay held; later calls do nothing.
  void close();

 private:
  // Shared with a rewrite still running on a worker thread.
  std::shared_ptr<engines::relay::AdaptiveRequestRelay> relay_;
};

struct YtDlpRelaySession::Started {
  std::unique_ptr<YtDlpRelaySession> session;
  std::optional<YtDlpException> failure;
};

// The download failure a relay code becomes: the code is its message and its "relay_code" detail.
YtDlpException relayFailure(const QString& code);

inline constexpr char kYtDlpDetailRelayCode[] = "relay_code";

}  // namespace app::engines
