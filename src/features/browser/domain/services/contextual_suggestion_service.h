#pragma once

// Whether a finished page is a whole collection worth downloading at once (a playlist, a channel,
// a showcase, a series of episodes), told from its address alone.

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

namespace app::browser {

enum class SuggestionType { youtubePlaylist, youtubeChannel, vimeoShowcase, genericSeries };

struct DownloadSuggestion {
  SuggestionType type = SuggestionType::genericSeries;
  // The page's address as it was given.
  QString url;
  bool operator==(const DownloadSuggestion&) const = default;
};

class ContextualSuggestionService final {
 public:
  ContextualSuggestionService() = delete;

  // First rule that matches wins; none for an empty or unreadable address or one without a host.
  static std::optional<DownloadSuggestion> analyze(const QString& url);
  // `path` in lower case; the whole path must be a handle, channel, custom or user page or one of
  // its collection tabs.
  static bool isYouTubeChannelPath(QStringView path);
  // `path` in lower case; an episode or season marker anywhere in it.
  static bool isGenericSeriesUrl(QStringView path);
};

}  // namespace app::browser
