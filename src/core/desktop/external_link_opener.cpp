/*
 * Hands a link to the desktop only when one of two checks on the parsed URL accepts it; others are
 * dropped silently, and a refused hand-over is logged without the address.
 */
#include "core/desktop/external_link_opener.h"

#include "core/logging/app_logger.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QDesktopServices>

namespace app::desktop {

bool isOpenableWebLink(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isOpenableMailLink(const QUrl& url) {
  if (!url.isValid() || url.scheme() != QLatin1String("mailto") || url.hasQuery() || url.hasFragment()) return false;
  static const QRegularExpression address(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
  return address.match(url.path(QUrl::FullyDecoded)).hasMatch();
}

void DesktopLinkOpener::open(const QUrl& url) {
  if (!isOpenableWebLink(url) && !isOpenableMailLink(url)) return;
  if (!QDesktopServices::openUrl(url)) core::appLogger.warning(QStringLiteral("The browser did not take a link"));
}

}  // namespace app::desktop
