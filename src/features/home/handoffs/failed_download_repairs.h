#pragma once

// What the home screen does the moment a download fails for a cause outside its link: an urgent
// engine check when the site blocked the engine, an update when the engine called itself
// outdated, a repair of the JavaScript runtime, the automatic sign-in, or the failure's hint.
// Each reaction belongs to one change of a download into failed and runs after the current turn
// of the event loop, never inside the downloads notification.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
enum class DownloadErrorCode;
}  // namespace app::downloads

namespace app::home {

struct FailedDownloadRepairDependencies {
  // An automatic retry or recovery will handle the download.
  std::function<bool(qint64 id)> hasPendingAutomaticRecovery;
  // The engine watch's urgent checks. With the system's own yt-dlp nothing is replaced: the
  // check verifies the tool again and reports.
  std::function<void()> engineBlocked;
  std::function<void()> engineOutdated;
  // Repairs (with a system runtime: verifies again) the JavaScript runtime; a running repair is
  // shared.
  std::function<QCoro::Task<bool>()> repairJavaScriptRuntime;
  std::function<QCoro::Task<void>(QString link, qint64 id, bool forceFreshSession)> autoLogin;
  // Already retried once after a sign-in.
  std::function<bool(qint64 id)> authRetried;
  // A message for 6 seconds: true for an error, false for information.
  std::function<void(bool error, const QString& message)> message;
};

class FailedDownloadRepairs final : public QObject {
  Q_OBJECT

 public:
  explicit FailedDownloadRepairs(FailedDownloadRepairDependencies dependencies, QObject* parent = nullptr);

  // Every download of `next` that was listed in `previous` and failed just now gets its reaction.
  void repairFailedDownloadDependencies(const std::optional<QList<downloads::DownloadEntity>>& previous,
                                        const QList<downloads::DownloadEntity>& next);
  // A failed analysis: the engine steps of its code.
  void handleExtractionFailureCode(downloads::DownloadErrorCode code);

  static downloads::DownloadErrorCode codeOf(const std::optional<QString>& errorMessage);

 private:
  void react(downloads::DownloadErrorCode code, const QString& link, qint64 id, const QString& message);
  void updateOutdatedEngine(downloads::DownloadErrorCode code);

  FailedDownloadRepairDependencies deps_;
};

}  // namespace app::home
