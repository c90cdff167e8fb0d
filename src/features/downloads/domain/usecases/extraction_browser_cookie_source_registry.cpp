/*
 * Keeps an in-memory map from a link to a browser name and the time it was noted. Writing and
 * reading share one key function, so spellings that differ only in fragment or outer blanks meet
 * in one entry. Age is checked on reading alone, so an entry nobody asks for stays until it is
 * overwritten or forgotten.
 */
#include "features/downloads/domain/usecases/extraction_browser_cookie_source_registry.h"

#include <QtCore/QUrl>

namespace app::downloads {

ExtractionBrowserCookieSourceRegistry::ExtractionBrowserCookieSourceRegistry(std::chrono::seconds expiry, Clock clock)
    : expiry_(expiry), clock_(std::move(clock)) {}

QString ExtractionBrowserCookieSourceRegistry::keyOf(const QString& url) {
  const QString trimmed = url.trimmed();
  const QUrl parsed(trimmed, QUrl::StrictMode);
  if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty()) {
    return parsed.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
  }
  return trimmed;
}

void ExtractionBrowserCookieSourceRegistry::remember(const QString& url, const std::optional<QString>& source) {
  const QString key = keyOf(url);
  if (key.isEmpty()) return;
  const QString name = source ? source->trimmed() : QString();
  if (name.isEmpty()) {
    entries_.remove(key);
    return;
  }
  entries_.insert(key, Remembered{name, now()});
}

std::optional<QString> ExtractionBrowserCookieSourceRegistry::lookup(const QString& url) {
  const QString key = keyOf(url);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // With the default of 900 seconds, an entry aged 899 is still returned and one aged 900 is
  // dropped.
  if (it->at.secsTo(now()) >= expiry_.count()) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->source;
}

}  // namespace app::downloads
