// Which finished pages offer a whole collection, from the address alone.

#include "features/browser/domain/services/contextual_suggestion_service.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

TEST(ContextualSuggestionService, AddressesGiveTheirSuggestion) {
  using T = SuggestionType;
  struct Case {
    const char* url;
    std::optional<T> type;
  };
  const Case cases[] = {
      {"https://www.youtube.com/playlist?list=PL123", T::youtubePlaylist},
      {"https://m.youtube.com/playlist?feature=share&list=PL9", T::youtubePlaylist},
      // Without its list the playlist page is nothing, and "/playlist" alone is no series.
      {"https://www.youtube.com/playlist", std::nullopt},
      {"https://www.youtube.com/playlist?feature=share", std::nullopt},
      {"https://www.youtube.com/@maker", T::youtubeChannel},
      {"https://www.youtube.com/@maker/videos", T::youtubeChannel},
      {"https://www.youtube.com/@maker/streams", T::youtubeChannel},
      {"https://www.youtube.com/@maker/playlists", T::youtubeChannel},
      {"https://www.youtube.com/@maker/shorts", std::nullopt},
      {"https://www.youtube.com/channel/UC123/videos", T::youtubeChannel},
      {"https://www.youtube.com/c/Maker/playlists", T::youtubeChannel},
      {"https://www.youtube.com/c/Maker/streams", std::nullopt},
      {"https://www.youtube.com/user/maker", T::youtubeChannel},
      {"https://www.youtube.com/watch?v=abc&list=PL1", std::nullopt},
      // A YouTube page that is none of its own kinds still meets the series rules.
      {"https://www.youtube.com/feed/playlist/x", T::genericSeries},
      {"https://vimeo.com/showcase/1234567", T::vimeoShowcase},
      {"https://vimeo.com/album/42", T::vimeoShowcase},
      {"https://vimeo.com/42", std::nullopt},
      {"https://tv.example/show/s02e05", T::genericSeries},
      {"https://tv.example/show/season-2", T::genericSeries},
      {"https://tv.example/show/seasons", std::nullopt},
      {"https://tv.example/series/drama", T::genericSeries},
      {"https://tv.example/watch/episode-12", T::genericSeries},
      {"https://tv.example/eps-3", T::genericSeries},
      {"https://tv.example/episodes/", T::genericSeries},
      {"https://tv.example/episode/7", T::genericSeries},
      {"https://tv.example/music/playlist/9", T::genericSeries},
      // Paths are compared in lower case.
      {"https://www.YouTube.com/PLAYLIST?LIST=PL1", T::youtubePlaylist},
      {"https://TV.example/Show/S01E01", T::genericSeries},
      {"https://www.youtube.com/@Maker/Videos", T::youtubeChannel},
      {"", std::nullopt},
      {"about:blank", std::nullopt},
      {"playlist", std::nullopt},
      {"not a url at all", std::nullopt},
      {"file:///home/me/series/a.mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    const std::optional<DownloadSuggestion> got = ContextualSuggestionService::analyze(url);
    EXPECT_EQ(got.has_value(), c.type.has_value()) << c.url;
    if (!got || !c.type) continue;
    EXPECT_EQ(got->type, *c.type) << c.url;
    // The address as it was given, letter case included.
    EXPECT_EQ(got->url, url);
  }
}

TEST(ContextualSuggestionService, SuggestionsAreEqualByTypeAndAddress) {
  const DownloadSuggestion a{SuggestionType::youtubePlaylist, QStringLiteral("https://youtube.com/playlist?list=1")};
  EXPECT_EQ(a, (DownloadSuggestion{SuggestionType::youtubePlaylist, a.url}));
  EXPECT_NE(a, (DownloadSuggestion{SuggestionType::genericSeries, a.url}));
  EXPECT_NE(a, (DownloadSuggestion{SuggestionType::youtubePlaylist, a.url + QLatin1Char('2')}));
}

}  // namespace
}  // namespace app::browser
