/*
 * Finds downloads that have just turned to failed by comparing two states of the list, and starts
 * the reaction that fits each error code. Apart from engineBlocked, which is called at once,
 * reactions are posted with a zero timer, so they run after the caller has finished with its
 * change and are dropped if this object is destroyed first. The callbacks in deps_ are optional;
 * each is tested before use. Analysis failures without a row enter through
 * handleExtractionFailureCode.
 */
#include "features/home/handoffs/failed_download_repairs.h"

#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <utility>

namespace app::home {

using downloads::DownloadErrorCode;

namespace {

// The platforms whose sign-in cookies are known.
bool failedDownloadRepairsSignInPlatform(const QString& link) {
  static const QStringList platforms{QStringLiteral("youtube"),  QStringLiteral("facebook"), QStringLiteral("instagram"),
                                     QStringLiteral("twitter"),  QStringLiteral("x"),        QStringLiteral("tiktok"),
                                     QStringLiteral("reddit"),   QStringLiteral("pinterest"), QStringLiteral("douyin")};
  // The detected platform's name is lowercased, so the entries of the list must be lowercase too.
  return platforms.contains(core::name(core::PlatformDetector::detectPlatform(link)).toLower());
}

// An unknown failure that reads like a sign-in wall the site did not name.
bool failedDownloadRepairsAmbiguousAuthWall(const QString& message) {
  const QString lowered = message.toLower();
  return lowered.contains(QLatin1String("cannot parse data")) ||
         lowered.contains(QLatin1String("unable to extract video data")) ||
         lowered.contains(QLatin1String("unable to extract data"));
}

}  // namespace

FailedDownloadRepairs::FailedDownloadRepairs(FailedDownloadRepairDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// A code stored in the message wins over classifying its text. The argument of value_or is
// evaluated either way, so the classifier runs even when its result is not needed, and a missing
// message reaches it as empty text.
DownloadErrorCode FailedDownloadRepairs::codeOf(const std::optional<QString>& errorMessage) {
  return downloads::DownloadErrorCodeX::fromStoredMessage(errorMessage)
      .value_or(downloads::DownloadErrorClassifier::classifyMessage(errorMessage.value_or(QString())));
}

void FailedDownloadRepairs::repairFailedDownloadDependencies(
    const std::optional<QList<downloads::DownloadEntity>>& previous, const QList<downloads::DownloadEntity>& next) {
  // Without an earlier state no change can be told, so failures in a first list start nothing.
  if (!previous) return;
  QHash<qint64, downloads::DownloadStatus> before;
  before.reserve(previous->size());
  for (const downloads::DownloadEntity& row : *previous) before.insert(row.id, row.status);
  for (const downloads::DownloadEntity& row : next) {
    if (row.status != downloads::DownloadStatus::failed) continue;
    const auto was = before.constFind(row.id);
    // Only a change counts: a row going from another status to failed is handled, while one that
    // was failed before, or first appears as failed, is skipped. This keeps repeated list updates
    // from repeating a repair.
    if (was == before.constEnd() || *was == downloads::DownloadStatus::failed) continue;
    const QString link = !row.sourceUrl.isEmpty() ? row.sourceUrl : row.url;
    if (link.isEmpty()) continue;
    // Leaves the row to the recovery already pending. If the next comparison starts from this
    // list, the row counts as failed before and is not picked up again for this failure.
    if (deps_.hasPendingAutomaticRecovery && deps_.hasPendingAutomaticRecovery(row.id)) continue;
    const DownloadErrorCode code = codeOf(row.errorMessage);
    if ((code == DownloadErrorCode::accessDenied || code == DownloadErrorCode::botWall) && deps_.engineBlocked) {
      deps_.engineBlocked();
    }
    react(code, link, row.id, row.errorMessage.value_or(QString()));
  }
}

void FailedDownloadRepairs::react(DownloadErrorCode code, const QString& link, qint64 id, const QString& message) {
  const QString hint = downloads::DownloadErrorCodeX::hint(code);
  // Passing this object as the timer's context cancels the step when the object is destroyed,
  // which makes capturing it sound.
  const auto later = [this](std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); };
  // Link and id are captured by value, because the step runs after react has returned and its
  // references may have ended.
  const auto login = [this, later, link, id](bool forceFresh) {
    later([this, link, id, forceFresh] {
      if (deps_.autoLogin) core::runDetached(deps_.autoLogin(link, id, forceFresh), QStringLiteral("[Login]"));
    });
  };
  // Read now, not when the posted step runs. Only the locked cookie database and unknown cases
  // consult it, so that one row does not go round in sign-in attempts.
  const bool retried = deps_.authRetried && deps_.authRetried(id);
  switch (code) {
    case DownloadErrorCode::extractorOutdated:
      updateOutdatedEngine(code);
      return;
    case DownloadErrorCode::loginRequired:
      // A fresh sign-in is forced only when the message says the YouTube session has expired.
      login(downloads::DownloadErrorClassifier::isYouTubeSessionExpired(message));
      return;
    case DownloadErrorCode::accessDenied:
      later([this, hint] {
        if (deps_.message) deps_.message(true, hint);
      });
      return;
    case DownloadErrorCode::jsRuntimeUnavailable:
      later([this, hint] {
        if (deps_.repairJavaScriptRuntime) {
          // The callback is handed over as a parameter, which the coroutine's frame copies. A
          // capture would live in the temporary lambda and be gone once the coroutine suspends.
          core::runDetached(
              [](auto repair) -> QCoro::Task<void> { (void)co_await repair(); }(deps_.repairJavaScriptRuntime),
              QStringLiteral("[Repair]"));
        }
        // Shown without waiting for the repair, and also when no repair callback is set.
        if (deps_.message) deps_.message(true, hint);
      });
      return;
    case DownloadErrorCode::cookieDbLocked:
      // A sign-in is tried once for a platform on the list; otherwise the hint is all the user
      // gets.
      if (failedDownloadRepairsSignInPlatform(link) && !retried) {
        login(false);
      } else {
        later([this, hint] {
          if (deps_.message) deps_.message(true, hint);
        });
      }
      return;
    case DownloadErrorCode::unknown:
      // All three must hold: a listed platform, wording that suggests a sign-in wall, and no
      // earlier retry. Other unknown failures start nothing here.
      if (failedDownloadRepairsSignInPlatform(link) && failedDownloadRepairsAmbiguousAuthWall(message) && !retried) {
        login(false);
      }
      return;
    // A bot wall lands here too: its one reaction, engineBlocked, was already called before react.
    default:
      return;
  }
}

void FailedDownloadRepairs::updateOutdatedEngine(DownloadErrorCode code) {
  const QString hint = downloads::DownloadErrorCodeX::hint(code);
  // Both calls share one posted step, so the engine is reported as outdated before the message
  // appears.
  QTimer::singleShot(0, this, [this, hint] {
    if (deps_.engineOutdated) deps_.engineOutdated();
    if (deps_.message) deps_.message(false, hint);
  });
}

// With no row id there is no sign-in or retry check here; codes other than the three named do
// nothing.
void FailedDownloadRepairs::handleExtractionFailureCode(DownloadErrorCode code) {
  if (code == DownloadErrorCode::extractorOutdated) updateOutdatedEngine(code);
  if ((code == DownloadErrorCode::accessDenied || code == DownloadErrorCode::botWall) && deps_.engineBlocked) {
    deps_.engineBlocked();
  }
}

}  // namespace app::home
