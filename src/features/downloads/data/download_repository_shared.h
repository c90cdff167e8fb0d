#pragma once

// Values and small rules that the download repository's parts share.

#include "core/errors/app_exception.h"
#include "features/downloads/records/download_engine.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

namespace app::downloads::repository_shared {

inline constexpr QLatin1String kDaemonUnavailable{"ZU Davodizu Ravariv service is unavailable"};
// Attempts a failed download gets before it stays failed.
inline constexpr qint64 kRetryBudget = 3;
// Progress reaches the row at most this often.
inline constexpr qint64 kProgressWriteIntervalMs = 1000;

inline bool isYouTubeUrl(const QString& url) {
  const QString lower = url.toLower();
  return lower.contains(QLatin1String("youtube.com")) || lower.contains(QLatin1String("youtu.be"));
}

inline constexpr QLatin1String kNativeMethod{"native"};
inline constexpr QLatin1String kNativePostOnceMethod{"native_post_once"};

// The message of an application exception, else the exception's text.
inline QString engineErrorText(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

inline bool retryIsNonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

}  // namespace app::downloads::repository_shared
