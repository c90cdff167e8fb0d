#pragma once

// Completions of a search query from the public search-suggestion endpoint. The endpoint's root
// is a setting, so tests serve it from loopback; plain http is refused for any other host.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
class ToolHttpClient;
template <typename T>
class Result;
}  // namespace app::core

namespace app::preferences {
class PreferenceStore;
}

namespace app::explore {

// Overrides the endpoint root ("https://host[:port]"); absent or empty keeps the built-in one.
inline constexpr char kSearchSuggestEndpointRootKey[] = "search_suggest_endpoint_root";

class YouTubeSuggestService final {
 public:
  struct Options {
    QString endpointRoot = defaultEndpointRoot();  // no trailing "/"
    std::chrono::milliseconds limit{3000};
    // A suggestion list is a few hundred bytes; anything far larger is refused unread.
    qint64 maxBody = qint64(512) << 10;
    // None: the shared client, which follows the application's proxy.
    std::shared_ptr<core::ToolHttpClient> client;
  };

  static QString defaultEndpointRoot();
  // The endpoint root of the stored settings, else the built-in one.
  static QString endpointRootFromPreferences(const preferences::PreferenceStore* preferences);

  YouTubeSuggestService();
  explicit YouTubeSuggestService(Options options);

  // The texts in the endpoint's order, empty ones dropped. A blank query answers an empty list
  // without asking. Never throws: every failure is a "Failed to fetch suggestions: ..." value.
  QCoro::Task<core::Result<QStringList>> getSuggestions(QString query) const;

  // Element 1 of a JSON list, as texts without empty ones; another list shape gives an empty
  // list. None for a body that is no JSON list.
  static std::optional<QStringList> parseSuggestions(const QByteArray& body);

 private:
  Options options_;
};

}  // namespace app::explore
