#pragma once

// The user agent a sign-in page sees. A site may refuse to sign in an embedded engine it does not
// know, so the agent can be set from the remote configuration; without a usable value the caller's
// default holds (on this system the engine's own Chromium agent without its engine token: an agent
// of another browser engine would get pages built for that engine).

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::browser {

// One entry of the remote configuration.
struct RemoteConfigEntry {
  QString key;
  QString value;
  bool operator==(const RemoteConfigEntry&) const = default;
};

class LoginUserAgentPolicy final {
 public:
  LoginUserAgentPolicy() = delete;

  static constexpr QStringView kRemoteKey = u"login_user_agent_macos_safari";
  // Used where no engine agent is known.
  static QString fallbackUserAgent();

  // The first entry under the key whose cleaned value looks like a browser's agent, else `fallback`.
  static QString resolve(const QList<RemoteConfigEntry>& entries, const QString& fallback);
  // Without a trailing ",gzip(gfe)" and trimmed.
  static QString cleanValue(const QString& value);
  // At least 40 characters, beginning with "Mozilla/5.0 ".
  static bool looksLikeBrowserUserAgent(const QString& value);
  // The engine's agent without its "QtWebEngine/<version>" token; the fallback when that leaves none.
  static QString chromiumAgentOf(const QString& engineAgent);
};

}  // namespace app::browser
