#pragma once

// Values and small rules that the download repository's parts share.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace app::downloads::repository_shared {

inline const QString kDaemonUnavailable = QStringLiteral("ZU Davodizu Ravariv service is unavailable");
// Attempts a failed download gets before it stays failed.
inline constexpr qint64 kRetryBudget = 3;
// Progress reaches the row at most this often.
inline constexpr qint64 kProgressWriteIntervalMs = 1000;

inline bool isYouTubeUrl(const QString& url) {
  const QString lower = url.toLower();
  return lower.contains(QLatin1String("youtube.com")) || lower.contains(QLatin1String("youtu.be"));
}

}  // namespace app::downloads::repository_shared
