#pragma once

// Names of subtitle languages for the notice about subtitles a download had to skip. The fifteen
// languages of the app are named in the user's language; any other is named in its own language
// (CLDR through ICU: "af-ZA" gives "Afrikaans (Suid-Afrika)"); a code nobody knows stays as it is.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::desktop {
class NotificationCenterService;
}

namespace app::downloads {

QString subtitleLanguageName(const QString& code);

struct SkippedSubtitlesNotices {
  // The in-app notification list; none: no in-app notice.
  std::function<desktop::NotificationCenterService*()> notificationCenter;
  // Shows a system notification; its failure is only logged.
  std::function<void(const QString& title, const QString& body)> presentSystemNotification;
  std::function<bool()> notificationsEnabled;
};

// The function the yt-dlp engine calls with the language codes a download skipped.
std::function<void(const QStringList& languageCodes)> makeSkippedSubtitlesReporter(SkippedSubtitlesNotices notices);

}  // namespace app::downloads
