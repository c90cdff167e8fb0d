/*
 * Gives a download that failed for want of a sign-in one retry, first with cookies exported again,
 * else through a sign-in dialog. handleAutoLogin picks the way, showLoginAndRetryDownloads gathers
 * the waiting downloads of a platform behind one dialog, and both end in
 * retryFailedDownloadsAfterLogin, which looks at the current rows before it restarts anything. The
 * sets of keys and ids limit the attempts and last as long as the object. A coroutine that touches
 * members after a wait checks a QPointer first, because the object may be gone by then.
 */
#include "features/home/handoffs/failed_download_sign_in.h"

#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <utility>

namespace app::home {

using downloads::DownloadErrorCode;

std::optional<SignInPage> PlatformSignIn::signInPage(const QString& link) const {
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(link);
  const std::optional<QString> page = core::PlatformDetector::getLoginUrl(platform);
  if (!page) return std::nullopt;
  return SignInPage{core::name(platform).toLower(), core::displayName(platform), *page};
}

QCoro::Task<PlatformSignIn::Outcome> NoPlatformSignIn::signIn(QString, QString) { co_return Outcome::noSignInPage; }

FailedDownloadSignIn::FailedDownloadSignIn(FailedDownloadSignInDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

void FailedDownloadSignIn::showHint() {
  if (deps_.showFieldHint) deps_.showFieldHint(downloads::DownloadErrorCodeX::hint(DownloadErrorCode::loginRequired));
}

QCoro::Task<std::optional<QString>> FailedDownloadSignIn::readFreshCookiesFile(QString link) {
  if (!deps_.readFreshCookiesFile) co_return std::nullopt;
  // The copy lives in the coroutine frame, so the callable survives the wait even if this object
  // and its deps_ are destroyed meanwhile.
  const auto read = deps_.readFreshCookiesFile;
  try {
    co_return co_await read(std::move(link));
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Cookie export failed, retrying without auth: ") + QString::fromUtf8(error.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> FailedDownloadSignIn::handleAutoLogin(QString link, qint64 downloadId, bool forceFreshSession) {
  // Id and link together form the key: download 7 and download 8 of the same link are handled
  // separately, while a second call for 7 returns at once.
  const QString key = QString::number(downloadId) + QLatin1Char('|') + link;
  if (inFlightKeys_.contains(key)) {
    core::appLogger.debug(QStringLiteral("[Login] Auto-login already in flight for download ") + QString::number(downloadId));
    co_return;
  }
  // The one retry is spent, so another failure ends at the hint instead of a new dialog.
  if (authRetriedIds_.contains(downloadId)) {
    showHint();
    co_return;
  }
  QPointer<FailedDownloadSignIn> self(this);
  inFlightKeys_.insert(key);
  // Frees the key on every way out, including an exception, but only while the owner still exists.
  struct Leave {
    QPointer<FailedDownloadSignIn> owner;
    QString key;
    ~Leave() {
      if (owner) owner->inFlightKeys_.remove(key);
    }
  } leave{self, key};
  if (!forceFreshSession && !silentRetryKeys_.contains(key)) {
    const std::optional<QString> cookies = co_await readFreshCookiesFile(link);
    if (!self) co_return;
    if (cookies) {
      // Marked before the retry, so a later failure of the same download skips the export and goes
      // to the dialog.
      silentRetryKeys_.insert(key);
      retryFailedDownloadsAfterLogin(link, {downloadId});
      co_return;
    }
  }
  co_await showLoginAndRetryDownloads(link, downloadId);
}

QCoro::Task<void> FailedDownloadSignIn::showLoginAndRetryDownloads(QString link, qint64 downloadId) {
  const std::optional<SignInPage> page = deps_.signIn ? deps_.signIn->signInPage(link) : std::nullopt;
  if (!page) {
    showHint();
    co_return;
  }
  const QString platformKey = page->platformKey;
  // The download is queued before the check for an open dialog; the run that is already waiting
  // there picks it up from this list.
  auto& pending = pendingRetries_[platformKey];
  auto entry = std::find_if(pending.begin(), pending.end(), [&](const auto& item) { return item.first == link; });
  if (entry == pending.end()) {
    pending.push_back({link, {downloadId}});
  } else {
    entry->second.insert(downloadId);
  }
  // The open dialog's run retries this download too.
  if (openPlatforms_.contains(platformKey)) co_return;
  openPlatforms_.insert(platformKey);
  QPointer<FailedDownloadSignIn> self(this);
  // Declared after the platform was marked open, so an early return or an exception unmarks it and
  // drops what is still queued. Otherwise later failures would join a run that no longer exists.
  struct Close {
    QPointer<FailedDownloadSignIn> owner;
    QString key;
    ~Close() {
      if (!owner) return;
      owner->openPlatforms_.remove(key);
      owner->pendingRetries_.remove(key);
    }
  } close{self, platformKey};

  // Held locally so the dialog's object outlives the wait even if deps_ goes away.
  const std::shared_ptr<PlatformSignIn> signIn = deps_.signIn;
  const PlatformSignIn::Outcome outcome = co_await signIn->signIn(page->platformName, page->loginUrl);
  if (!self) co_return;
  if (outcome == PlatformSignIn::Outcome::noSignInPage) {
    showHint();
    co_return;
  }
  if (outcome != PlatformSignIn::Outcome::signedIn) co_return;
  while (self) {
    // Takes the whole list and leaves an empty one. Downloads that join while cookies are read
    // land in the new list and are served by the next round; the loop ends when a round finds
    // nothing.
    const auto taken = std::exchange(pendingRetries_[platformKey], {});
    if (taken.empty()) break;
    for (const auto& [pendingLink, ids] : taken) {
      (void)co_await readFreshCookiesFile(pendingLink);
      if (!self) co_return;
      retryFailedDownloadsAfterLogin(pendingLink, ids);
    }
  }
}

void FailedDownloadSignIn::retryFailedDownloadsAfterLogin(const QString& link, const QSet<qint64>& ids) {
  if (!deps_.downloads) return;
  const QString key = core::UrlNormalizer::normalize(link);
  if (key.isEmpty()) return;
  for (const downloads::DownloadEntity& row : deps_.downloads()) {
    if (row.status != downloads::DownloadStatus::failed || !ids.contains(row.id)) continue;
    const bool same = core::UrlNormalizer::normalize(row.url) == key ||
                      (!row.sourceUrl.isEmpty() && core::UrlNormalizer::normalize(row.sourceUrl) == key);
    if (!same || authRetriedIds_.contains(row.id)) continue;
    // The code stored in the message wins; a message without one is classified by its text, a
    // missing message as an empty string.
    const DownloadErrorCode code = downloads::DownloadErrorCodeX::fromStoredMessage(row.errorMessage)
                                       .value_or(downloads::DownloadErrorClassifier::classifyMessage(
                                           row.errorMessage.value_or(QString())));
    if (code != DownloadErrorCode::loginRequired && code != DownloadErrorCode::cookieDbLocked) continue;
    // Recorded before the retry starts, so a failure that comes back quickly already counts as
    // retried.
    authRetriedIds_.insert(row.id);
    core::appLogger.info(QStringLiteral("🔁 [Auth] Auto-retrying failed download ") + QString::number(row.id) +
                         QStringLiteral(" (errorCode=") + downloads::name(code) +
                         QStringLiteral(") after auth flow captured fresh cookies for ") + link);
    if (deps_.retry) deps_.retry(row.id);
  }
}

}  // namespace app::home
