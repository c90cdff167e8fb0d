#pragma once

// The built-in browser's cookies as the host's cookie channel reports them, and the Netscape
// cookie-file text that yt-dlp reads through --cookies. A cookie's value is a live sign-in secret:
// it goes into that text and nowhere else, never into a log.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <chrono>
#include <optional>

namespace app::desktop {
class MethodChannel;
}

namespace app::browser {

struct NativeCookie {
  QString name;
  QString value;
  QString domain;
  QString path = QStringLiteral("/");
  std::optional<QDateTime> expires;
  bool isSecure = false;
  bool isHttpOnly = false;

  bool operator==(const NativeCookie&) const = default;

  // From one map of the channel; keys that are missing or of another type keep their defaults.
  static NativeCookie fromMap(const QVariantMap& map);
  // Seven tab-separated fields, without the line feed.
  QString toNetscapeLine() const;
  // For logs: the value is never shown.
  QString toString() const;
  // A field holding a tab or a line break would add fields or lines of its own to the file.
  bool fitsNetscapeLine() const;
};

class NativeCookieExtractor final {
 public:
  NativeCookieExtractor() = delete;

  // The brand's bundle identifier followed by "/native_cookies".
  static QString channelName();
  // The cookies the host holds for `domain`. None when the host did not answer within `budget`
  // (its late answer is ignored); any other failure of the channel reads as no cookies.
  static QCoro::Task<std::optional<QList<NativeCookie>>> readCookiesForDomain(QPointer<desktop::MethodChannel> channel,
                                                                               QString domain,
                                                                               std::chrono::milliseconds budget);
  // Removes every cookie of the browser; true once the host confirmed the removal. Any failure of
  // the call, or no answer, is false.
  static QCoro::Task<bool> clearCookies(QPointer<desktop::MethodChannel> channel);
  // The header lines, an empty line, then one line per cookie with a name and a value.
  static QString cookiesToNetscapeFormat(const QList<NativeCookie>& cookies);
  // "youtube" -> "youtube.com", "twitter" and "x" -> "twitter.com", any other name + ".com".
  static QString getPlatformDomain(const QString& platformName);
};

}  // namespace app::browser
