#include "core/desktop/external_link_opener.h"

#include "core/logging/app_logger.h"

#include <QtGui/QDesktopServices>

namespace app::desktop {

bool isOpenableWebLink(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void DesktopLinkOpener::open(const QUrl& url) {
  if (!isOpenableWebLink(url)) return;
  if (!QDesktopServices::openUrl(url)) core::appLogger.warning(QStringLiteral("The browser did not take a link"));
}

}  // namespace app::desktop
