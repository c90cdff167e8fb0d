#pragma once

// Which browser's cookies worked for a link's analysis, remembered for a while so that the next
// analysis of the same link (and its download) starts with them.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {

class ExtractionBrowserCookieSourceRegistry final {
 public:
  static constexpr std::chrono::seconds kDefaultExpiry{900};
  using Clock = std::function<QDateTime()>;

  explicit ExtractionBrowserCookieSourceRegistry(std::chrono::seconds expiry = kDefaultExpiry, Clock clock = {});

  // Records the trimmed browser name for the link, or forgets the link for none or an empty name.
  void remember(const QString& url, const std::optional<QString>& source);
  // The name remembered within the expiry; a stale entry is removed.
  std::optional<QString> lookup(const QString& url);

  // The trimmed link without its fragment when it has a scheme and a host; else the trimmed text.
  static QString keyOf(const QString& url);

 private:
  struct Remembered {
    QString source;
    QDateTime at;
  };
  QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

  std::chrono::seconds expiry_;
  Clock clock_;
  QHash<QString, Remembered> entries_;
};

}  // namespace app::downloads
