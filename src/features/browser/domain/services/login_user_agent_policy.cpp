#include "features/browser/domain/services/login_user_agent_policy.h"

#include <QtCore/QRegularExpression>

namespace app::browser {

QString LoginUserAgentPolicy::fallbackUserAgent() {
  return QStringLiteral(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
      "Safari/605.1.15");
}

QString LoginUserAgentPolicy::cleanValue(const QString& value) {
  static const QRegularExpression suffix(QStringLiteral(",\\s*gzip\\(gfe\\)\\s*$"));
  QString cleaned = value;
  cleaned.remove(suffix);
  return cleaned.trimmed();
}

bool LoginUserAgentPolicy::looksLikeBrowserUserAgent(const QString& value) {
  return value.size() >= 40 && value.startsWith(u"Mozilla/5.0 ");
}

QString LoginUserAgentPolicy::resolve(const QList<RemoteConfigEntry>& entries, const QString& fallback) {
  for (const RemoteConfigEntry& entry : entries) {
    if (entry.key != kRemoteKey) continue;
    const QString cleaned = cleanValue(entry.value);
    if (looksLikeBrowserUserAgent(cleaned)) return cleaned;
  }
  return fallback;
}

QString LoginUserAgentPolicy::chromiumAgentOf(const QString& engineAgent) {
  static const QRegularExpression token(QStringLiteral("\\s*QtWebEngine/\\S*"));
  QString agent = engineAgent;
  agent.remove(token);
  agent = agent.simplified();
  return looksLikeBrowserUserAgent(agent) ? agent : fallbackUserAgent();
}

}  // namespace app::browser
