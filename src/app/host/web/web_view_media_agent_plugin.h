#pragma once

#include "app/host/host_channel_handler.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QtGlobal>

namespace app::host::web {

class WebViewRegistry;

// The script world the media agent runs in: an isolated one, so that a page's own scripts can
// neither see the agent's objects nor post messages that pass for the agent's. The browser sets
// up the agent's message channel in this same world. (QWebEngineScript::ApplicationWorld.)
inline constexpr quint32 kMediaAgentWorldId = 1;

// The "macos_webview_media_agent" channel: adds the media agent's scripts to one web view, to run
// from the creation of every document in every frame, once per web view.
class WebViewMediaAgentPlugin final : public HostChannelHandler {
 public:
  static constexpr QStringView kChannelSuffix = u"/macos_webview_media_agent";
  static constexpr qsizetype kMaxSources = 8;
  static constexpr qint64 kMaxSourceBytes = 524288;

  // Without a registry no web view can be found, and every valid new attach fails.
  explicit WebViewMediaAgentPlugin(const WebViewRegistry* registry = nullptr);
  ~WebViewMediaAgentPlugin() override;
  Q_DISABLE_COPY_MOVE(WebViewMediaAgentPlugin)

  static QString channelName(const QString& prefix) { return prefix + kChannelSuffix.toString(); }

  // Dispatches one call of the channel by its method name; the task has finished on return.
  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

  // A map with "webViewIdentifier": number and "sources": list of texts. True when the scripts
  // were added, false when that web view already has them, or an error.
  desktop::MethodReply attach(const QVariant& arguments);

  bool isAttached(qint64 identifier) const { return attachedIdentifiers_.contains(identifier); }

 private:
  const WebViewRegistry* registry_;
  QSet<qint64> attachedIdentifiers_;  // only grows: there is no detach
};

}  // namespace app::host::web
