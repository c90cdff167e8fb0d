#include "features/downloads/public/domain/services/download_archive_service.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(DownloadArchiveServiceTest, ReadsThePlatformsOwnId) {
  struct Case {
    const char* link;
    const char* id;  // nullptr: none
  };
  const Case cases[] = {
      // YouTube: short links, shorts, and the "v" parameter.
      {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ?t=42", "dQw4w9WgXcQ"},
      {"https://youtu.be/", nullptr},
      {"https://youtu.be", nullptr},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1", "dQw4w9WgXcQ"},
      {"  https://m.youtube.com/watch?feature=share&v=abc123  ", "abc123"},
      {"https://www.youtube.com/watch?list=PL1", nullptr},
      {"https://www.youtube.com/watch?v=", nullptr},
      {"https://www.youtube.com/shorts/sh0rt1d", "sh0rt1d"},
      {"https://www.youtube.com/shorts/", nullptr},
      // A query that is not UTF-8 is repaired, not refused.
      {"https://www.youtube.com/watch?v=abc&t=%E9", "abc"},
      // TikTok, Bilibili and Dailymotion: the segment after "video".
      {"https://www.tiktok.com/@someone/video/7234567890123456789", "7234567890123456789"},
      {"https://www.tiktok.com/@someone", nullptr},
      {"https://www.bilibili.com/video/BV1xx411c7mD/", "BV1xx411c7mD"},
      {"https://www.dailymotion.com/video/x8abcd", "x8abcd"},
      {"https://www.dailymotion.com/video", nullptr},
      // Vimeo: a numeric last segment only.
      {"https://vimeo.com/76979871", "76979871"},
      {"https://vimeo.com/channels/staffpicks/76979871", "76979871"},
      {"https://vimeo.com/channels/staffpicks", nullptr},
      {"https://vimeo.com/", nullptr},
      {"https://vimeo.com/%D9%A1%D9%A2", nullptr},  // digits, but not ASCII ones
      // Instagram: after "p", else "reel", else "tv"; a marker at the end does not count.
      {"https://www.instagram.com/p/CxYz123/", "CxYz123"},
      {"https://www.instagram.com/reel/Rl9/", "Rl9"},
      {"https://www.instagram.com/tv/Tv7", "Tv7"},
      {"https://www.instagram.com/reel/Rl9/p/Pp1", "Pp1"},
      {"https://www.instagram.com/someone/p", nullptr},
      {"https://www.instagram.com/p/reel", "reel"},
      {"https://www.instagram.com/x/reel", nullptr},
      {"https://www.instagram.com/reel/p", "p"},
      // X under both names, Facebook under both domains.
      {"https://x.com/someone/status/1790000000000000000", "1790000000000000000"},
      {"https://twitter.com/someone/status/12345?s=20", "12345"},
      {"https://twitter.com/someone", nullptr},
      {"https://www.facebook.com/page/videos/987654321/", "987654321"},
      {"https://fb.watch/videos/abc", "abc"},
      {"https://fb.watch/abc", nullptr},
      // Hosts of no platform and links that do not parse.
      {"https://example.com/watch?v=abc", nullptr},
      {"https://example.com/video/abc", nullptr},
      {"not a link", nullptr},
      {"https://exa mple.com/video/1", nullptr},
      {"https://www.youtube.com:99999/watch?v=abc", nullptr},
      {"", nullptr},
      {"youtube.com/watch?v=abc", nullptr},  // no scheme: no host
      // Case of the host does not matter.
      {"HTTPS://WWW.YOUTUBE.COM/watch?v=Up", "Up"},
  };
  for (const Case& c : cases) {
    const std::optional<QString> id = DownloadArchiveService::extractVideoId(QString::fromUtf8(c.link));
    if (c.id) EXPECT_EQ(id, QString::fromUtf8(c.id)) << c.link;
    else EXPECT_EQ(id, std::nullopt) << c.link << " gave " << id.value_or(QString()).toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
