/*
 * Pins down the pure rules behind followed sources: how stored ids, links, names and download
 * settings are read, how yt-dlp arguments are built, and how its output becomes a channel with
 * entries. The tests follow the path of the data, from a stored id or pasted link, through the
 * argument list and the parsed listing, to a download candidate with a publication date. Inputs
 * are literals or text built in place, and the tests share no state, so they can run in any order.
 * Much of the checking is about fallbacks: which bad input is replaced by a default, which is
 * dropped, and which throws.
 */
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/following/public/domain/followed_source_models.h"

#include "core/database/database_errors.h"
#include "support/growth_check.h"
#include "support/outside_number_cases.h"

#include <gtest/gtest.h>

namespace app::following {
namespace {

// The trailing Z in the literals makes Qt read them as UTC. Text without an offset would be read
// as local time and shift with the machine's time zone. Malformed text gives an invalid QDateTime,
// not an error.
QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC(); }

TEST(FollowedSourceRulesTest, StoredIdsNamePlatformAndSourceId) {
  EXPECT_EQ(FollowedSourceIdentity::platformOf(QStringLiteral("tiktok:123")), FollowedSourcePlatform::tiktok);
  // The prefix match is case-sensitive, and an id without a known prefix counts as YouTube, so
  // this spelling does not name TikTok.
  EXPECT_EQ(FollowedSourceIdentity::platformOf(QStringLiteral("TikTok:123")), FollowedSourcePlatform::youtube);
  EXPECT_EQ(FollowedSourceIdentity::platformOf(QStringLiteral("instagram:9")), FollowedSourcePlatform::instagram);
  // A bare prefix gives an empty source id, whereas an id without a prefix, such as UCabc below,
  // comes back whole.
  EXPECT_EQ(FollowedSourceIdentity::sourceIdOf(QStringLiteral("tiktok:")), QString());
  EXPECT_EQ(FollowedSourceIdentity::sourceIdOf(QStringLiteral("instagram:9")), QStringLiteral("9"));
  EXPECT_EQ(FollowedSourceIdentity::sourceIdOf(QStringLiteral("UCabc")), QStringLiteral("UCabc"));
  // Surrounding spaces are trimmed before the prefix is added. An id that is blank after trimming
  // throws, so a prefix with nothing behind it is never stored.
  EXPECT_EQ(FollowedSourceIdentity::tiktokStorageId(QStringLiteral("  42 ")), QStringLiteral("tiktok:42"));
  EXPECT_THROW(FollowedSourceIdentity::instagramStorageId(QStringLiteral("  ")), database::ArgumentError);
  EXPECT_TRUE(FollowedSourceIdentity::isTikTokUrl(QStringLiteral(" https://www.tiktok.com/@someone ")));
  EXPECT_TRUE(FollowedSourceIdentity::isInstagramUrl(QStringLiteral("https://instagr.am/p/x")));
  // This host ends in the text "instagram.com", so a plain suffix or substring test would wrongly
  // accept it.
  EXPECT_FALSE(FollowedSourceIdentity::isInstagramUrl(QStringLiteral("https://notinstagram.com/x")));
  // Without a scheme the text is not recognised as a TikTok link, although the host matches.
  EXPECT_FALSE(FollowedSourceIdentity::isTikTokUrl(QStringLiteral("tiktok.com/@someone")));
}

TEST(FollowedSourceRulesTest, HandlesAndTextForms) {
  ChannelInfo info;
  // The handle is the path segment that starts with @; the tab name and the query after it are
  // dropped.
  info.webpageUrl = QStringLiteral("https://www.youtube.com/@name/videos?view=0");
  EXPECT_EQ(info.channelHandle(), QStringLiteral("@name"));
  // A /channel/ link carries no handle, so the uploader id is used instead and gains the missing
  // @.
  info.webpageUrl = QStringLiteral("https://www.youtube.com/channel/UC1");
  info.uploaderId = QStringLiteral("abc");
  EXPECT_EQ(info.channelHandle(), QStringLiteral("@abc"));
  // An empty uploader id counts as no handle at all, so the result is nullopt and not a lone @.
  info.uploaderId = QString();
  EXPECT_EQ(info.channelHandle(), std::nullopt);
  // The uploader was never set and prints as null, while the uploader id was assigned an empty
  // string and prints as nothing.
  EXPECT_TRUE(info.toString().startsWith(QStringLiteral("ChannelInfo(id: , title: , uploader: null, uploaderId: , ")));

  SubscribedChannel source;
  source.channelName = QStringLiteral("Name");
  source.channelHandle = QStringLiteral("name");
  EXPECT_EQ(source.displayHandle(), QStringLiteral("@name"));
  // With no handle to show, the channel name stands in, without an @ in front.
  source.channelHandle = QString();
  EXPECT_EQ(source.displayHandle(), QStringLiteral("Name"));
  // This text form carries the type name. The stored form read by parseScanSchedule is the bare
  // name, such as every3Days, so the two are not interchangeable.
  EXPECT_EQ(toString(SubscriptionScanSchedule::daily), QStringLiteral("SubscriptionScanSchedule.daily"));
}

TEST(FollowedSourceRulesTest, StoredNamesReadBackAndUnknownOnesFallBack) {
  // An unknown name and a missing value both fall back to hourly, so a schedule that cannot be
  // read still scans.
  EXPECT_EQ(parseScanSchedule(QStringLiteral("weekly")), SubscriptionScanSchedule::hourly);
  EXPECT_EQ(parseScanSchedule(std::nullopt), SubscriptionScanSchedule::hourly);
  EXPECT_EQ(parseScanSchedule(QStringLiteral("every3Days")), SubscriptionScanSchedule::every3Days);
  // Manual has no interval, so callers must handle nullopt before doing arithmetic with the
  // result.
  EXPECT_EQ(scanInterval(SubscriptionScanSchedule::manual), std::nullopt);
  EXPECT_EQ(scanInterval(SubscriptionScanSchedule::every3Days), std::chrono::hours(72));
  // An unrecognised watch mode becomes notifyOnly, so unreadable text does not switch downloading
  // on.
  EXPECT_EQ(watchModeFromName(QStringLiteral("autoDownload")), SubscriptionWatchMode::notifyOnly);
  EXPECT_EQ(admissionStateFromName(QStringLiteral("queued")), SubscriptionAdmissionState::notRequested);
  EXPECT_EQ(readStateFromName(QStringLiteral("read")), SubscriptionReadState::unread);
}

TEST(FollowedSourceRulesTest, AutomaticDownloadConfigurationParsesOnlyUsableVersionOne) {
  SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("best");
  config.presetJson = QStringLiteral(R"({"id":"best","fallbackBehavior":"nearest"})");
  config.destinationPath = QStringLiteral("/srv/media");
  // The preset is embedded as a nested object, not as a quoted string, and keys keep their written
  // order. QJsonObject sorts its keys, so text written through it would start with destinationPath
  // and fail this comparison.
  EXPECT_EQ(config.toJsonString(),
            QStringLiteral(R"({"schemaVersion":1,"presetId":"best","preset":{"id":"best","fallbackBehavior":"nearest"},"destinationPath":"/srv/media"})"));
  EXPECT_EQ(SubscriptionAutoDownloadConfig::tryParse(config.toJsonString()), config);
  // The collection id is optional: it is left out of the text above while unset, and is written as
  // the last key once set. Both forms must survive the round trip.
  config.collectionId = QStringLiteral("c1");
  EXPECT_TRUE(config.toJsonString().endsWith(QStringLiteral(R"("collectionId":"c1"})")));
  EXPECT_EQ(SubscriptionAutoDownloadConfig::tryParse(config.toJsonString()), config);

  const struct {
    const char* json;
    // Printed when a row fails, to tell which rule let the text through.
    const char* why;
  } refused[] = {
      {R"({"schemaVersion":2,"presetId":"p","preset":{"a":1},"destinationPath":"/d"})", "schema 2"},
      {R"({"schemaVersion":1,"presetId":"p","preset":{"fallbackBehavior":"block"},"destinationPath":"/d"})", "block"},
      {R"({"schemaVersion":1,"presetId":"p","preset":{"a":1},"destinationPath":"relative/d"})", "relative"},
      {R"({"schemaVersion":1,"presetId":7,"preset":{"a":1},"destinationPath":"/d"})", "numeric preset id"},
      {R"({"schemaVersion":1,"presetId":"p","preset":{},"destinationPath":"/d"})", "empty preset"},
      {R"({"schemaVersion":1,"presetId":"p","preset":[1],"destinationPath":"/d"})", "preset not an object"},
      {R"([1,2])", "not an object"},
      {R"({"schemaVersion":1,)", "broken"},
      {"   ", "blank"},
  };
  // Refusal means nullopt, not an exception, even for broken or blank JSON. The type matters as
  // well as the presence of a key: a numeric preset id is refused, not converted to text.
  for (const auto& c : refused) {
    EXPECT_EQ(SubscriptionAutoDownloadConfig::tryParse(QString::fromUtf8(c.json)), std::nullopt) << c.why;
  }
  // validate names the reason as a code, where tryParse gives just nullopt for the same blocking
  // preset. The copy keeps the other fields valid, so the fallback behaviour is what gets
  // reported.
  SubscriptionAutoDownloadConfig blocking = config;
  blocking.presetJson = QStringLiteral(R"({"fallbackBehavior":"block"})");
  EXPECT_EQ(blocking.validate(), QStringLiteral("interactive_preset_fallback"));
}

TEST(FollowedSourceRulesTest, PolicyAndLookbackWindow) {
  SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("p");
  config.presetJson = QStringLiteral(R"({"a":1})");
  config.destinationPath = QStringLiteral("/d");
  const QDateTime enabled = utc("2024-05-01T00:00:00Z");
  // The configuration is valid here, so the missing time of enabling is what fails. A nullopt
  // result means the policy is acceptable; otherwise the result is a reason code.
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(config, std::nullopt, 24), QStringLiteral("missing_enable_timestamp"));
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(config, enabled, 0), QStringLiteral("invalid_lookback"));
  // The lookback is in hours and both ends are allowed: 1 and 720 (30 days) pass, 0 and 721 do
  // not.
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(config, enabled, 721), QStringLiteral("invalid_lookback"));
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(config, enabled, 1), std::nullopt);
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(config, enabled, 720), std::nullopt);
  EXPECT_EQ(SubscriptionAutoDownloadPolicy::validate(std::nullopt, enabled, 720), QStringLiteral("missing_config"));

  // A 24-hour lookback from 15:00 on 10 May reaches back to 15:00 on 9 May. Midnight on 9 May
  // still passes, although it is 15 hours earlier, because a midnight value stands for a day
  // without a known time and is compared by day.
  const QDateTime now = utc("2024-05-10T15:00:00Z");
  const auto day = std::chrono::hours(24);
  EXPECT_TRUE(SubscriptionAutoDownloadPolicy::publishedWithinLookback(day, now, utc("2024-05-09T00:00:00Z")));
  // A value with a time of day gets no such allowance: 14:59 misses the cutoff by one minute,
  // while 15:00 exactly is inside.
  EXPECT_FALSE(SubscriptionAutoDownloadPolicy::publishedWithinLookback(day, now, utc("2024-05-09T14:59:00Z")));
  EXPECT_TRUE(SubscriptionAutoDownloadPolicy::publishedWithinLookback(day, now, utc("2024-05-09T15:00:00Z")));
  // One hour after now is refused, so the window is closed at its upper end too.
  EXPECT_FALSE(SubscriptionAutoDownloadPolicy::publishedWithinLookback(day, now, utc("2024-05-10T16:00:00Z")));
}

TEST(FollowedSourceRulesTest, ChannelLinksNormaliseToRootAndAbout) {
  const struct {
    const char* in;
    const char* root;
  } cases[] = {
      {"www.youtube.com/@name/videos", "https://www.youtube.com/@name"},
      {"https://www.youtube.com/@name/featured/videos", "https://www.youtube.com/@name"},
      {"https://www.youtube.com/videos", "https://www.youtube.com"},
      {"https://www.youtube.com/@name/streams?view=2#x", "https://www.youtube.com/@name"},
      {"http://127.0.0.1:8080/c/feed/shorts", "http://127.0.0.1:8080/c/feed"},
      {"", ""},
      {"   ", "   "},
  };
  // Tab names are stripped repeatedly from the end, so /@name/featured/videos loses both. A
  // missing scheme becomes https, but an existing http and its port are kept, and query and
  // fragment go. Blank input comes back unchanged, spaces included.
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubeChannelRepository::channelRootUrl(QString::fromUtf8(c.in)), QString::fromUtf8(c.root)) << c.in;
  }
  // The tab is removed before about is added, so a link that already ends in about does not get it
  // twice.
  EXPECT_EQ(YouTubeChannelRepository::channelAboutUrl(QStringLiteral("https://www.youtube.com/@name/about")),
            QStringLiteral("https://www.youtube.com/@name/about"));
  EXPECT_EQ(YouTubeChannelRepository::channelAboutUrl(QStringLiteral("https://www.youtube.com/@name/videos")),
            QStringLiteral("https://www.youtube.com/@name/about"));
  // A feed or another site's page has no about page to ask for.
  EXPECT_EQ(YouTubeChannelRepository::channelAboutUrl(QStringLiteral("http://127.0.0.1:8080/feed.xml")),
            QStringLiteral("http://127.0.0.1:8080/feed.xml"));
  // The trailing tab is still stripped on another site; just the about part is not added.
  EXPECT_EQ(YouTubeChannelRepository::channelAboutUrl(QStringLiteral("https://videos.example/c/name/videos")),
            QStringLiteral("https://videos.example/c/name"));
}

TEST(FollowedSourceRulesTest, ReadArgumentsPutTheLinkLastAfterTheEndOfOptions) {
  YouTubeChannelRepository::Config config;
  config.ytDlpPath = QStringLiteral("yt-dlp");
  config.denoPath = QStringLiteral("/opt/deno");
  YouTubeChannelRepository reader(config);
  // A start of 0 means from the beginning, so the start option is left out. The link is written
  // like an option on purpose: without the -- before it, yt-dlp would read -x as a flag.
  const QStringList firstPage = reader.rangeArguments(QStringLiteral("-x"), 0, 15);
  EXPECT_TRUE(firstPage.contains(QStringLiteral("--playlist-end")));
  EXPECT_FALSE(firstPage.contains(QStringLiteral("--playlist-start")));
  // The installed yt-dlp did not list the runtime option: it is not passed.
  EXPECT_FALSE(firstPage.contains(QStringLiteral("--js-runtimes")));
  EXPECT_EQ(firstPage.mid(firstPage.size() - 2), (QStringList{QStringLiteral("--"), QStringLiteral("-x")}));

  // A configured Deno path is not enough by itself; the option must also be among the listed
  // capabilities before it is passed.
  config.capabilities.options.insert(QStringLiteral("--js-runtimes"));
  const YouTubeChannelRepository withCookies =
      YouTubeChannelRepository(config).copyWith(QStringLiteral("/run/user/1/c.txt"));
  // Continues after a first page of 15. yt-dlp counts playlist items from 1 and includes both
  // ends, so 16 to 100 neither repeats nor skips an item.
  const QStringList extension = withCookies.rangeArguments(QStringLiteral("https://a.test/c"), 16, 100);
  // These positions are fixed: the runtime option sits at 11 and 12, the range at 13 to 16, the
  // cookies at 17 and 18. Adding or removing an earlier argument shifts them all, and the numbers
  // here must follow.
  EXPECT_EQ(extension.mid(11, 2), (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("deno:/opt/deno")}));
  EXPECT_EQ(extension.mid(13, 6),
            (QStringList{QStringLiteral("--playlist-start"), QStringLiteral("16"), QStringLiteral("--playlist-end"),
                         QStringLiteral("100"), QStringLiteral("--cookies"), QStringLiteral("/run/user/1/c.txt")}));
  // Passing nullopt to copyWith keeps the present cookie path; it does not clear it.
  EXPECT_EQ(withCookies.copyWith(std::nullopt).config().cookiesFilePath, QStringLiteral("/run/user/1/c.txt"));
  const QStringList metadata = withCookies.metadataArguments(QStringLiteral("https://a.test/c/about"));
  EXPECT_EQ(metadata.first(), QStringLiteral("--dump-single-json"));
  EXPECT_EQ(metadata.last(), QStringLiteral("https://a.test/c/about"));
}

TEST(FollowedSourceRulesTest, ListingOutputParsesAroundNoiseAndSkipsBadLines) {
  const QString output = QStringLiteral(
      "WARNING: something\n"
      "[youtube:tab] Downloading page\n"
      R"({"id":"v1","title":"One","url":"https://rr3---sn-a.googlevideo.com/videoplayback?x","webpage_url":"https://www.youtube.com/watch?v=v1","thumbnails":[{"url":"low","preference":-5},{"url":"high","preference":3}],"duration":61.9,"uploader":"Up","upload_date":"20240501"})"
      "\n"
      R"({"id":"","title":"no id"})"
      "\n"
      R"({"id":5,"title":"wrong type"})"
      "\n"
      "{not json\n"
      R"({"_type":"playlist","id":"list"})"
      "\n"
      R"({"id":"v2","title":"Two"})"
      "\n");
  // The listing has no channel fields, so the channel is pieced together: the id comes from the
  // link, the title from the first entry's uploader, and the picture from the thumbnail with the
  // highest preference, 3 over -5.
  const auto [channel, entries] =
      YouTubeChannelRepository::parseChannelOutput(output, QStringLiteral("https://www.youtube.com/channel/UCx/videos"));
  EXPECT_EQ(channel.id, QStringLiteral("UCx"));
  EXPECT_EQ(channel.title, QStringLiteral("Up"));
  EXPECT_EQ(channel.thumbnail, QStringLiteral("high"));
  // Six output lines start with a brace, counting the broken one, the playlist and the two with
  // unusable ids. The count is therefore larger than the two entries kept.
  EXPECT_EQ(channel.videoCount, 6);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries.at(0).id, QStringLiteral("v1"));
  // Fractions are cut off, not rounded: 61.9 gives 61.
  EXPECT_EQ(entries.at(0).durationSeconds, 61);
  EXPECT_EQ(entries.at(1).id, QStringLiteral("v2"));

  const auto handle = YouTubeChannelRepository::parseChannelOutput(QStringLiteral(R"({"id":"v"})"),
                                                                   QStringLiteral("https://www.youtube.com/@hand/videos"));
  EXPECT_EQ(handle.first.id, QStringLiteral("@hand"));
  // Output without any JSON is no error: the channel keeps the requested link, and its id and the
  // entry list are empty.
  const auto empty = YouTubeChannelRepository::parseChannelOutput(QStringLiteral("nothing here"), QStringLiteral("u"));
  EXPECT_EQ(empty.first.id, QString());
  EXPECT_EQ(empty.first.webpageUrl, QStringLiteral("u"));
  EXPECT_TRUE(empty.second.isEmpty());
  // A wrongly typed channel id throws, unlike the numeric entry id above, which just costs that
  // one line.
  EXPECT_ANY_THROW(YouTubeChannelRepository::parseChannelOutput(QStringLiteral(R"({"channel_id":7})"), QStringLiteral("u")));

  // The entry has no link of its own, so one is built from the page link and the id. The page's
  // trailing slash must not end up doubled.
  const auto tiktok = YouTubeChannelRepository::parseChannelOutput(QStringLiteral(R"({"id":"77"})"),
                                                                   QStringLiteral("https://www.tiktok.com/@who/"));
  ASSERT_EQ(tiktok.second.size(), 1);
  EXPECT_EQ(tiktok.second.at(0).url, QStringLiteral("https://www.tiktok.com/@who/video/77"));

  // 10,000 entries parse in one read.
  QString many;
  // The ids differ, from e0 to e9999, so the expected count does not depend on how duplicates are
  // treated.
  for (int i = 0; i < 10000; ++i) many += QStringLiteral(R"({"id":"e%1","title":"t"})").arg(i) + QLatin1Char('\n');
  EXPECT_EQ(YouTubeChannelRepository::parseChannelOutput(many, QStringLiteral("https://a.test/c")).second.size(), 10000);
}

TEST(FollowedSourceRulesTest, ListingNumbersThatNoWholeNumberHoldsReadAsUnknown) {
  for (const testing::OutsideNumberCase& c : testing::outsideNumberCases()) {
    // Names the number literal in any failure below, since all cases run through the same checks.
    SCOPED_TRACE(c.literal);
    const QString value = QString::fromLatin1(c.literal);
    // The literal goes in without quotes so that the parser meets it as a JSON number. One arg
    // call fills all four places, because QString replaces every occurrence of the same marker.
    const QString line = QStringLiteral(R"({"id":"v","channel_follower_count":%1,"duration":%1,"view_count":%1,)"
                                        R"("release_timestamp":%1})")
                             .arg(value);
    const auto [channel, entries] = YouTubeChannelRepository::parseChannelOutput(line, QStringLiteral("https://a.test/c"));
    EXPECT_EQ(channel.subscriberCount, c.whole);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0).durationSeconds, c.whole);
    EXPECT_EQ(entries.at(0).viewCount, c.whole);
    // The release time has its own expected value, separate from c.whole, because it has to become
    // a date and not merely fit a whole number.
    const std::optional<QDateTime> released =
        c.epochSeconds ? std::optional(QDateTime::fromSecsSinceEpoch(*c.epochSeconds, Qt::UTC)) : std::nullopt;
    EXPECT_EQ(entries.at(0).releaseTimestamp, released);
  }
}

TEST(FollowedSourceRulesTest, AListingLineOfManyKeysParsesInLinearTime) {
  // The line is built in the outer function and the returned one just parses it, which keeps
  // construction apart from the parsing. The line is captured by copy because the local string is
  // gone by the time the returned function runs.
  const testing::GrowthTimes times = testing::timeGrowth(1000, [](int size) {
    QString line = QStringLiteral(R"({"id":"v")");
    for (int i = 0; i < size; ++i) line += QStringLiteral(R"(,"k%1":%1)").arg(i);
    line += QLatin1Char('}');
    return [line] {
      EXPECT_EQ(YouTubeChannelRepository::parseChannelOutput(line, QStringLiteral("https://a.test/c")).second.size(), 1);
    };
  });
  // The limit applies to a ratio of times, not to a duration, so the check does not hinge on how
  // fast the machine is.
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

TEST(FollowedSourceRulesTest, CandidatesKeepOnlyWebLinksAndDatesFromUploadDays) {
  PlaylistVideo entry;
  entry.id = QStringLiteral("abc");
  // Not a web link, so it is discarded, and each candidate below gets a link built from the
  // entry's id in the form its platform uses.
  entry.url = QStringLiteral("javascript:alert(1)");
  entry.uploadDate = QStringLiteral("20240509");
  entry.releaseTimestamp = utc("2024-05-09T10:00:00Z");
  const auto youtube = ChannelSubscriptionRepositoryImpl::candidateFor(entry, QStringLiteral("UC1"),
                                                                       QStringLiteral("https://y.test/c"), true);
  EXPECT_EQ(youtube.sourceUrl, QStringLiteral("https://www.youtube.com/watch?v=abc"));
  EXPECT_EQ(youtube.title, QStringLiteral("Untitled video"));
  // The upload day wins over the release timestamp, giving midnight and not 10:00.
  EXPECT_EQ(youtube.publishedAt, utc("2024-05-09T00:00:00Z"));
  // Both trailing slashes of the page link are removed before the video path is joined on.
  const auto tiktok = ChannelSubscriptionRepositoryImpl::candidateFor(entry, QStringLiteral("tiktok:1"),
                                                                      QStringLiteral("https://www.tiktok.com/@a//"), false);
  EXPECT_EQ(tiktok.sourceUrl, QStringLiteral("https://www.tiktok.com/@a/video/abc"));
  const auto instagram = ChannelSubscriptionRepositoryImpl::candidateFor(
      entry, QStringLiteral("instagram:1"), QStringLiteral("https://www.instagram.com/a/"), false);
  EXPECT_EQ(instagram.sourceUrl, QStringLiteral("https://www.instagram.com/a/p/abc"));
  // Not in the eight-digit form, so the upload date is ignored and the release timestamp is used
  // with its time of day.
  entry.uploadDate = QStringLiteral("2024-5-9");
  EXPECT_EQ(ChannelSubscriptionRepositoryImpl::entryPublishedAt(entry), utc("2024-05-09T10:00:00Z"));

  // A date without a time counts from the start of the follow's day.
  EXPECT_TRUE(ChannelSubscriptionRepositoryImpl::publishedAfterFollow(utc("2024-05-09T00:00:00Z"),
                                                                      utc("2024-05-08T18:00:00Z")));
  // Midnight on the day of the follow is not later than the start of that day, so a video dated
  // that same day does not count as new. The lookback window above differs: it accepts its first
  // day.
  EXPECT_FALSE(ChannelSubscriptionRepositoryImpl::publishedAfterFollow(utc("2024-05-08T00:00:00Z"),
                                                                       utc("2024-05-08T18:00:00Z")));
  // An entry without any date cannot be shown to be newer than the follow, so it is not treated as
  // new.
  EXPECT_FALSE(ChannelSubscriptionRepositoryImpl::publishedAfterFollow(std::nullopt, utc("2024-05-08T18:00:00Z")));
  // A count of 0 is valid input and already gives a wait of one hour; the wait then grows to 6
  // hours at 2 and 12 at 9.
  EXPECT_EQ(ChannelSubscriptionRepositoryImpl::failureBackoff(0), std::chrono::hours(1));
  EXPECT_EQ(ChannelSubscriptionRepositoryImpl::failureBackoff(2), std::chrono::hours(6));
  EXPECT_EQ(ChannelSubscriptionRepositoryImpl::failureBackoff(9), std::chrono::hours(12));
}

}  // namespace
}  // namespace app::following
