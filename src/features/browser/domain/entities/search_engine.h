#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::browser {

// Stored by its value name ("duckDuckGo"); the order is the order the settings list them in.
enum class SearchEngine { google, bing, duckDuckGo, yahoo, brave };

struct SearchEngines final {
  static const QList<SearchEngine>& values();
  static QString name(SearchEngine engine);
  static QString displayName(SearchEngine engine);
  // Ends with the query parameter and its "=".
  static QString searchAddress(SearchEngine engine);
  // The value whose name equals `text` exactly.
  static std::optional<SearchEngine> fromName(const QString& text);
  // The search address with the query encoded as encodeURIComponent does.
  static QString queryUrl(SearchEngine engine, const QString& query);
};

}  // namespace app::browser
