#pragma once

// A failed YouTube download, reopened in the built-in browser: the streams the player loads on
// the page are collected, the best usable set is kept, and the in-page download button hands them
// to the materializer as a resolved recipe, with the page's cookies, the streams' replay headers
// and the page's proof-of-origin token. Two notifiers: the streams of the current page, and the
// recovery of one download.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browser/agent/youtube_webview_streams.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
}

namespace app::browser {

struct BrowserDownloadEnvelope;

class YouTubeWebViewStreamsNotifier final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const QList<YouTubeWebViewStream>& state() const { return streams_; }

  void process(const ObservedMediaResponse& response, const std::optional<QString>& pageUrl);
  void clear();
  std::optional<QString> newestGvsPoTokenForPage(const std::optional<QString>& pageUrl) const;

 Q_SIGNALS:
  void changed();

 private:
  QList<YouTubeWebViewStream> streams_;
  std::optional<QString> streamsPageUrl_;
  bool pairReady_ = false;
};

enum class YouTubeBrowserRecoveryStatus { idle, waitingForPlayback, ready, submitting, started, failed };

struct YouTubeBrowserRecoveryState {
  YouTubeBrowserRecoveryStatus status = YouTubeBrowserRecoveryStatus::idle;
  std::optional<qint64> sourceDownloadId;
  std::optional<QString> pageUrl;
  std::optional<QString> title;
  std::optional<QString> errorCode;

  bool operator==(const YouTubeBrowserRecoveryState&) const = default;
};

struct YouTubeBrowserRecoveryDependencies {
  // The page's cookies as Netscape text.
  std::function<QCoro::Task<std::optional<QString>>(QString pageUrl)> pageCookies;
  std::function<QCoro::Task<core::Result<downloads::DownloadEntity>>(BrowserDownloadEnvelope envelope, std::optional<QString> cookies,
                                                                     BrowserHeaderScopes headersByOrigin, std::optional<QString> poToken)>
      materialize;
  // None: the current time.
  std::function<QDateTime()> clock;
};

class YouTubeBrowserRecoveryNotifier final : public QObject {
  Q_OBJECT
 public:
  YouTubeBrowserRecoveryNotifier(YouTubeBrowserRecoveryDependencies dependencies, YouTubeWebViewStreamsNotifier* streams,
                                 QObject* parent = nullptr);

  const YouTubeBrowserRecoveryState& state() const { return state_; }

  void begin(const downloads::DownloadEntity& download);
  QCoro::Task<YouTubeBrowserRecoveryStatus> download();
  // True when this response made the state ready.
  bool process(const ObservedMediaResponse& response, const QString& pageUrl);
  void onPageChanged(const QString& url);
  void cancel();

  static bool isYouTubeVideoPage(const QString& url);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> submit(YouTubeBrowserReceipt receipt);
  void fail(const QString& code);
  void publish(YouTubeBrowserRecoveryStatus status, std::optional<QString> errorCode = std::nullopt);
  QDateTime now() const;

  YouTubeBrowserRecoveryDependencies deps_;
  QPointer<YouTubeWebViewStreamsNotifier> streams_;
  YouTubeBrowserRecoveryState state_;
  QHash<QString, YouTubeWebViewStream> capturedStreams_;
  std::optional<YouTubeBrowserReceipt> receipt_;
  bool submitting_ = false;
};

}  // namespace app::browser
