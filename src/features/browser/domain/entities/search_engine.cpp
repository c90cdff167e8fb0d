#include "features/browser/domain/entities/search_engine.h"

#include <QtCore/QUrl>

namespace app::browser {

const QList<SearchEngine>& SearchEngines::values() {
  static const QList<SearchEngine> all{SearchEngine::google, SearchEngine::bing, SearchEngine::duckDuckGo,
                                       SearchEngine::yahoo, SearchEngine::brave};
  return all;
}

QString SearchEngines::name(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return QStringLiteral("google");
    case SearchEngine::bing: return QStringLiteral("bing");
    case SearchEngine::duckDuckGo: return QStringLiteral("duckDuckGo");
    case SearchEngine::yahoo: return QStringLiteral("yahoo");
    case SearchEngine::brave: return QStringLiteral("brave");
  }
  return QStringLiteral("google");
}

QString SearchEngines::displayName(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return QStringLiteral("Google");
    case SearchEngine::bing: return QStringLiteral("Bing");
    case SearchEngine::duckDuckGo: return QStringLiteral("DuckDuckGo");
    case SearchEngine::yahoo: return QStringLiteral("Yahoo");
    case SearchEngine::brave: return QStringLiteral("Brave Search");
  }
  return QStringLiteral("Google");
}

QString SearchEngines::searchAddress(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return QStringLiteral("https://www.google.com/search?q=");
    case SearchEngine::bing: return QStringLiteral("https://www.bing.com/search?q=");
    case SearchEngine::duckDuckGo: return QStringLiteral("https://duckduckgo.com/?q=");
    case SearchEngine::yahoo: return QStringLiteral("https://search.yahoo.com/search?p=");
    case SearchEngine::brave: return QStringLiteral("https://search.brave.com/search?q=");
  }
  return QStringLiteral("https://www.google.com/search?q=");
}

std::optional<SearchEngine> SearchEngines::fromName(const QString& text) {
  for (const SearchEngine engine : values()) {
    if (name(engine) == text) return engine;
  }
  return std::nullopt;
}

QString SearchEngines::queryUrl(SearchEngine engine, const QString& query) {
  // encodeURIComponent keeps letters, digits and -_.!~*'().
  return searchAddress(engine) + QString::fromLatin1(QUrl::toPercentEncoding(query, "-_.!~*'()"));
}

}  // namespace app::browser
