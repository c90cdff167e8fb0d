#pragma once

// The browser's cookie store did not answer within its read budget. Callers that need the cookies
// as they are now tell this apart from a link without cookies: the queue leaves such a download
// queued (or due) and says the sign-in could not be refreshed in time.

#include "core/errors/exception.h"

#include <chrono>

namespace app::downloads {

class WebViewCookieSnapshotTimeoutException final : public core::Exception {
 public:
  explicit WebViewCookieSnapshotTimeoutException(std::chrono::milliseconds budget);

  std::chrono::milliseconds budget() const { return budget_; }

  QString typeName() const override;
  // "WebView cookie capture timed out after <budget>ms"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

  static bool isTimeout(const core::ExceptionPtr& exception);

 private:
  std::chrono::milliseconds budget_;
};

// What the queue shows for a download whose cookies could not be read in time: the text of
// "downloads.cookieRefreshTimedOut", or its English text without a translation.
QString cookieRefreshTimedOutMessage();

}  // namespace app::downloads
