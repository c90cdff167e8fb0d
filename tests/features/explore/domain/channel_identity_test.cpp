// A channel result as a followed-source candidate: its record, its identity line, the match
// against the followed sources and the merge of a fetched record.

#include "features/explore/domain/channel_identity.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using following::ChannelInfo;
using following::SubscribedChannel;

// Checks how a channel found by search is turned into a record, labelled, matched against followed
// sources and completed with fetched details. Two builders set just the fields that identity
// depends on, leaving the rest at their defaults, so each expectation can be traced to one id,
// handle or address. The record, label and match tests feed these values to free functions. The
// merge test builds both of its records directly, because there the blank and absent fields are
// what matters.
YouTubeSearchResult channelResult(const QString& url, std::optional<QString> channelId = std::nullopt,
                                  const QString& id = {}) {
  YouTubeSearchResult r;
  r.id = id;
  r.url = url;
  r.channelId = std::move(channelId);
  return r;
}

// The handle is optional, so a case can leave it out and make the id or the address decide the
// match.
SubscribedChannel source(const QString& channelId, std::optional<QString> handle, const QString& url) {
  SubscribedChannel s;
  s.channelId = channelId;
  s.channelHandle = std::move(handle);
  s.webpageUrl = url;
  return s;
}

TEST(ChannelIdentity, TheRecordOfAResultFallsBackThroughItsFields) {
  const ChannelInfo noChannelId = channelInfoFromSearchResult(channelResult(QStringLiteral("https://www.youtube.com/@tech"),
                                                                            std::nullopt, QStringLiteral("UCid")));
  // With no channel id, the result's own id fills the id, the uploader id and, since the title is
  // empty too, the title. It comes before the @tech handle in the address.
  EXPECT_EQ(noChannelId.id, QStringLiteral("UCid"));
  EXPECT_EQ(noChannelId.uploaderId, QStringLiteral("UCid"));
  EXPECT_EQ(noChannelId.title, QStringLiteral("UCid"));
  // Blank ids and a URL with no channel token: the URL, trimmed.
  const ChannelInfo bare = channelInfoFromSearchResult(channelResult(QStringLiteral("  https://example.org/x  "), QStringLiteral(" ")));
  EXPECT_EQ(bare.id, QStringLiteral("https://example.org/x"));
  EXPECT_EQ(bare.uploaderId, QStringLiteral(" "));  // present, even when blank
  // Neither id is set here, so the name is taken from the /c/ path, without the query behind it.
  EXPECT_EQ(channelInfoFromSearchResult(channelResult(QStringLiteral("https://www.youtube.com/c/Name?x=1"))).id,
            QStringLiteral("Name"));
}

TEST(ChannelIdentity, TheIdentityLabelIsTheHandleOrTheGenericName) {
  // The generic label is a translated text, so English has to be loaded before it can be compared.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(channelIdentityLabel(channelResult(QStringLiteral("https://www.youtube.com/@tech"))), QStringLiteral("@tech"));
  // An @ with nothing behind it is no handle, and the label falls back to the generic name.
  EXPECT_EQ(channelIdentityLabel(channelResult(QStringLiteral("https://www.youtube.com/@/videos"))), QStringLiteral("YouTube channel"));
  EXPECT_EQ(channelIdentityLabel(channelResult(QStringLiteral("https://www.youtube.com/channel/UC1"))), QStringLiteral("YouTube channel"));
}

TEST(ChannelIdentity, AFollowedSourceMatchesByIdHandleUploaderOrAddress) {
  ChannelInfo channel;
  channel.id = QStringLiteral("UCabc");
  // The uploader id holds a handle here, so a source's channelHandle can match it although the
  // channel ids differ.
  channel.uploaderId = QStringLiteral("@Tech");
  channel.webpageUrl = QStringLiteral("https://www.youtube.com/@tech");
  struct Case {
    const char* name;
    SubscribedChannel source;
    bool matches;
  };
  // Each matching case agrees on one key only: UCzzz rules out the id, and the foreign addresses
  // rule out the link. Ids and handles are compared without regard to case, and blanks around the
  // id do not count. For addresses, the query, fragment, trailing slashes and case are ignored,
  // but the scheme is not: http and https remain different.
  const QList<Case> cases{
      {"id", source(QStringLiteral(" ucabc "), std::nullopt, QStringLiteral("https://elsewhere.example/a")), true},
      {"handle in another case", source(QStringLiteral("UCzzz"), QStringLiteral("@TECH"), QStringLiteral("https://x.example")), true},
      {"address with query, fragment and slashes", source(QStringLiteral("UCzzz"), std::nullopt,
                                                          QStringLiteral("HTTPS://WWW.YOUTUBE.COM/@tech//?si=1#top")), true},
      {"another scheme does not match by address", source(QStringLiteral("UCzzz"), std::nullopt,
                                                          QStringLiteral("http://www.youtube.com/@tech")), false},
      {"another channel", source(QStringLiteral("UCzzz"), QStringLiteral("@other"), QStringLiteral("https://www.youtube.com/@other")), false},
      {"blank keys never match", source(QString(), QStringLiteral(" "), QStringLiteral("?x")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findSubscribedChannel(channel, {c.source}).has_value(), c.matches) << c.name;
  }
  // The first matching source in list order.
  SubscribedChannel first = source(QStringLiteral("UCabc"), std::nullopt, {});
  // Both sources carry the channel id UCabc and would match equally, so the row ids 1 and 2 are
  // there to tell which one was returned.
  first.id = 1;
  SubscribedChannel second = first;
  second.id = 2;
  EXPECT_EQ(findSubscribedChannel(channel, {first, second})->id, 1);
  // A lone slash is stripped to an empty but present text, while blank input gives no value at
  // all. Callers have to handle both.
  EXPECT_EQ(normalizeSubscriptionUrl(QStringLiteral("/")), QString());
  EXPECT_EQ(normalizeSubscriptionUrl(QStringLiteral("  ")), std::nullopt);
}

TEST(ChannelIdentity, AFetchedRecordFillsOnlyWhatItHas) {
  ChannelInfo base;
  base.id = QStringLiteral("UCbase");
  base.title = QStringLiteral("Base");
  base.description = QStringLiteral("From the result");
  base.webpageUrl = QStringLiteral("https://www.youtube.com/@base");
  ChannelInfo fetched;
  // A blank title and an empty description count as missing, so the values from the search result
  // survive the merge.
  fetched.title = QStringLiteral("  ");
  fetched.description = QStringLiteral("");
  fetched.subscriberCount = 1200;
  // Fetched text is trimmed as it is taken over; the merged thumbnail below has no blanks around
  // it.
  fetched.thumbnail = QStringLiteral(" https://yt3.example/a.jpg ");
  const ChannelInfo merged = mergeChannelInfo(base, fetched);
  // The fetched record's id was left unset, so the merge keeps the base id and does not blank it.
  EXPECT_EQ(merged.id, QStringLiteral("UCbase"));
  EXPECT_EQ(merged.title, QStringLiteral("Base"));
  EXPECT_EQ(merged.description, QStringLiteral("From the result"));
  EXPECT_EQ(merged.thumbnail, QStringLiteral("https://yt3.example/a.jpg"));
  EXPECT_EQ(merged.subscriberCount, 1200);
  EXPECT_EQ(merged.webpageUrl, base.webpageUrl);
  // Without a fetched record the result equals the base in full, with no field trimmed or filled
  // in.
  EXPECT_EQ(mergeChannelInfo(base, std::nullopt), base);
  // No title on either side: the id.
  ChannelInfo untitled;
  untitled.id = QStringLiteral("UCx");
  EXPECT_EQ(mergeChannelInfo(untitled, ChannelInfo{}).title, QStringLiteral("UCx"));
}

}  // namespace
}  // namespace app::explore
