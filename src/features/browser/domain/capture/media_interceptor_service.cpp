/*
 * Builds the scripts for pages by reading them from the app's resources and filling in their
 * placeholders. The interceptor, monitor, scan and relay scripts share one loader that sets the
 * brand word, while the button script gets its state as a quoted literal. A resource that cannot
 * be opened gives an empty script.
 */
#include "features/browser/domain/capture/media_interceptor_service.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace app::browser {
namespace {

QString captureScriptResource(const QString& name, const QString& brandWord) {
  QFile file(QStringLiteral(":/browser/capture/") + name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The brand word names page globals and events; only a plain identifier may go in.
  static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
  // "my-app" has a hyphen and becomes "app". Scripts asked for with the same word get the same
  // replacement, so names built from it still agree.
  const QString word = identifier.match(brandWord).hasMatch() ? brandWord : QStringLiteral("app");
  return QString::fromUtf8(file.readAll()).replace(QStringLiteral("@BRAND@"), word);
}

}  // namespace

QString MediaInterceptorService::generateScript(const QString& brandWord) {
  return captureScriptResource(QStringLiteral("media_interceptor.js"), brandWord);
}

QString MediaInterceptorService::generateSpaMonitorScript(const QString& brandWord) {
  return captureScriptResource(QStringLiteral("spa_monitor.js"), brandWord);
}

QString MediaInterceptorService::generatePageMediaScanScript() {
  return captureScriptResource(QStringLiteral("page_media_scan.js"), QStringLiteral("app"));
}

QString MediaInterceptorService::generateRelayScript(const QString& brandWord) {
  return captureScriptResource(QStringLiteral("page_event_relay.js"), brandWord);
}

QString YouTubeDownloadButtonService::jsString(const QString& text) {
  QString quoted = text;
  // Backslashes go first; otherwise the ones added before quotes would be doubled and the quote
  // would end the literal. The text it's becomes 'it\'s'.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString YouTubeDownloadButtonService::stateScript(const QString& state) {
  QFile file(QStringLiteral(":/browser/capture/youtube_button_state.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Line breaks would end the literal; the states the app sends have none.
  QString safe = state;
  safe.remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).remove(QChar(0x2028)).remove(QChar(0x2029));
  return QString::fromUtf8(file.readAll()).replace(QStringLiteral("__STATE__"), jsString(safe));
}

}  // namespace app::browser
