/*
 * Models a timed-out WebView cookie capture as an exception that carries its time budget, and
 * supplies the user-facing text for it. The budget alone tells two of these exceptions apart, so
 * equality and hash both rest on it.
 */
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"

#include "core/l10n/app_localizations_base.h"

#include <typeinfo>

namespace app::downloads {

WebViewCookieSnapshotTimeoutException::WebViewCookieSnapshotTimeoutException(std::chrono::milliseconds budget)
    : budget_(budget) {
  // Must run after budget_ is initialised, because toString() reads it. A budget of 1500 ms gives
  // "WebView cookie capture timed out after 1500ms".
  setWhat(toString());
}

QString WebViewCookieSnapshotTimeoutException::typeName() const {
  return QStringLiteral("WebViewCookieSnapshotTimeoutException");
}

QString WebViewCookieSnapshotTimeoutException::toString() const {
  return QStringLiteral("WebView cookie capture timed out after %1ms").arg(budget_.count());
}

bool WebViewCookieSnapshotTimeoutException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const WebViewCookieSnapshotTimeoutException*>(&other);
  return that != nullptr && that->budget_ == budget_;
}

// Mixes the type with the budget, so exceptions that compare equal hash the same.
std::size_t WebViewCookieSnapshotTimeoutException::hash() const {
  return typeid(WebViewCookieSnapshotTimeoutException).hash_code() ^ static_cast<std::size_t>(budget_.count());
}

core::ExceptionPtr WebViewCookieSnapshotTimeoutException::clone() const {
  return std::make_shared<const WebViewCookieSnapshotTimeoutException>(*this);
}

// A null pointer yields false, since dynamic_cast passes null through.
bool WebViewCookieSnapshotTimeoutException::isTimeout(const core::ExceptionPtr& exception) {
  return dynamic_cast<const WebViewCookieSnapshotTimeoutException*>(exception.get()) != nullptr;
}

QString cookieRefreshTimedOutMessage() {
  return l10n::AppLocalizationsBase::_trOr(QStringLiteral("downloads.cookieRefreshTimedOut"),
                                           QStringLiteral("Couldn't refresh the browser sign-in in time. Please try again."));
}

}  // namespace app::downloads
