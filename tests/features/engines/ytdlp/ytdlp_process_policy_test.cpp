/*
 * Checks the decisions that steer a yt-dlp run without starting one: whether a row counts as
 * YouTube, whether a failure may be retried on a schedule, and whether a PO token text is usable.
 * The calls take plain values, so the tests share no state and may run in any order. The retry
 * table is the core, since its answer depends on engine, error code and two YouTube flags
 * together.
 */
#include "features/engines/public/ytdlp/ytdlp_process_policy.h"

#include <gtest/gtest.h>

namespace app::engines {
namespace {

TEST(YtDlpProcessPolicyTest, YouTubeRowsByPlatformOrLink) {
  // The platform name is matched despite padding and capitals, and it is enough by itself: the
  // link here points elsewhere.
  EXPECT_TRUE(YtDlpProcessPolicy::isYouTubeRow(QStringLiteral("  YouTube "), QStringLiteral("https://media.example/1")));
  EXPECT_TRUE(YtDlpProcessPolicy::isYouTubeRow(QString(), QStringLiteral("https://youtu.be/abcdefghijk")));
  EXPECT_FALSE(YtDlpProcessPolicy::isYouTubeRow(QStringLiteral("vimeo"), QStringLiteral("https://vimeo.com/1")));
}

TEST(YtDlpProcessPolicyTest, ScheduledRetriesByEngineAndCode) {
  struct Case {
    const char* method;
    downloads::DownloadErrorCode code;
    bool strictBrowserYouTube;
    bool youtube;
    bool allowed;
  };
  // Neighbouring rows differ in one input. A rate limit on "ytdlp" may be retried for other sites
  // but not for YouTube, while "native" may retry it even there.
  const Case cases[] = {
      {"ytdlp", downloads::DownloadErrorCode::networkTimeout, false, true, true},
      {"ytdlp_subtitle", downloads::DownloadErrorCode::serverError, false, false, true},
      {"ytdlp", downloads::DownloadErrorCode::rateLimited, false, false, true},
      {"ytdlp", downloads::DownloadErrorCode::rateLimited, false, true, false},
      {"ytdlp", downloads::DownloadErrorCode::botWall, false, true, false},
      {"ytdlp", downloads::DownloadErrorCode::networkTimeout, true, true, false},
      {"ytdlp", downloads::DownloadErrorCode::accessDenied, false, false, false},
      {"ytdlp_post_once", downloads::DownloadErrorCode::networkTimeout, false, false, false},
      {" NATIVE_POST_ONCE ", downloads::DownloadErrorCode::serverError, false, false, false},
      {"native", downloads::DownloadErrorCode::rateLimited, false, true, true},
      {"gallerydl", downloads::DownloadErrorCode::botWall, false, false, true},
      {"native", downloads::DownloadErrorCode::formatUnavailable, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + name(c.code).toStdString());
    EXPECT_EQ(YtDlpProcessPolicy::allowsScheduledRetry(QString::fromLatin1(c.method), c.code, c.strictBrowserYouTube,
                                                       c.youtube),
              c.allowed);
  }
}

TEST(YtDlpProcessPolicyTest, PoTokensAreShortTextsOfASafeAlphabet) {
  const QString twenty(20, QLatin1Char('a'));
  EXPECT_EQ(normalizeYouTubeGvsPoToken(twenty), twenty);
  // Both bounds are inclusive: 20 and 2048 characters pass, 19 and 2049 do not.
  EXPECT_EQ(normalizeYouTubeGvsPoToken(QString(2048, QLatin1Char('_'))), QString(2048, QLatin1Char('_')));
  EXPECT_FALSE(normalizeYouTubeGvsPoToken(QString(19, QLatin1Char('a'))));
  EXPECT_FALSE(normalizeYouTubeGvsPoToken(QString(2049, QLatin1Char('a'))));
  // A trailing line feed is refused, not trimmed away.
  EXPECT_FALSE(normalizeYouTubeGvsPoToken(twenty + QLatin1Char('\n')));
  EXPECT_FALSE(normalizeYouTubeGvsPoToken(twenty + QStringLiteral("=")));
  EXPECT_FALSE(normalizeYouTubeGvsPoToken(std::nullopt));
}

}  // namespace
}  // namespace app::engines
