#include "features/browser/web/app_web_view_controller.h"

namespace app::browser {

bool shouldCreateAppWebView(const QString& url) {
  const QString trimmed = url.trimmed();
  return !trimmed.isEmpty() && trimmed != QStringLiteral("about:blank");
}

}  // namespace app::browser
