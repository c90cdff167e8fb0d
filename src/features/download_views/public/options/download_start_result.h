#pragma once

// What a download start tells the flow that asked for it: started (with an optional warning and
// the new id), cancelled (the user backed out or the asking view went away), or failed.

#include <QtCore/QString>

#include <optional>

namespace app::download_views {

struct DownloadStartResult {
  bool started = false;
  std::optional<QString> startWarning;
  bool cancelled = false;
  std::optional<QString> failureMessage;
  std::optional<qint64> downloadId;

  bool operator==(const DownloadStartResult&) const = default;

  enum class Outcome { started, cancelled, failed };

  static DownloadStartResult startedWith(std::optional<qint64> downloadId,
                                         std::optional<QString> startWarning = std::nullopt);
  // The two outcomes without text are shared.
  static const DownloadStartResult& startedPlain();
  static const DownloadStartResult& cancelledResult();
  static DownloadStartResult failedWith(std::optional<QString> message);

  // Started; else cancelled, also for a failure without a message or with a blank one (nothing to
  // tell the user); else failed.
  Outcome outcome() const;
  QString toString() const;
};

}  // namespace app::download_views
