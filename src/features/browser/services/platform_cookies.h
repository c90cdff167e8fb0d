#pragma once

// The captured cookie text of every supported platform, read in one pass, and the clean-up of
// cookie material that earlier versions kept unprotected.

#include "core/utils/task_forward.h"
#include "features/browser/domain/services/cookie_inspector_service.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::preferences {
class PreferenceStore;
}

namespace app::browser {

// Platform key -> its home page, in capture order.
const QList<std::pair<QString, QString>>& platformCaptureList();

using PageCookieReader = std::function<QCoro::Task<std::optional<QString>>(QString url)>;

// One read per platform, all at once; the platforms that gave text, in capture order, all with
// the one capture time.
QCoro::Task<QList<PlatformCookie>> allPlatformCookies(PageCookieReader read, QDateTime now = QDateTime::currentDateTimeUtc());

class LegacyCookiePreferencesCleaner final {
 public:
  LegacyCookiePreferencesCleaner() = delete;

  static bool isLegacyCookieKey(const QString& key);
  // The removed keys.
  static QCoro::Task<int> clean(std::shared_ptr<preferences::PreferenceStore> store);
  // The deleted "ytdlp_cookies_*.txt" files directly in `folder` (the temporary folder by
  // default): regular files only, never through a link.
  static QCoro::Task<int> cleanCookieFiles(QString folder = {});
};

}  // namespace app::browser
