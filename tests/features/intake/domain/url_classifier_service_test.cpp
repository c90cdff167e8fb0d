/*
 * Pins down how pasted text is sorted into links, lists of links and searches, and what is learned
 * about a single link: its platform, source kind, channel scope and playlist anchor. Table rows go
 * through one helper that asks the classifier twice, once for the detailed hint and once for the
 * simple type, so the two answers cannot drift apart unnoticed. The tables move from plain text to
 * YouTube and then to other sites. Separate tests cover the cleaned-up input, a replaceable
 * platform detector, and odd or very long text.
 */
#include "features/intake/public/domain/url_classifier_service.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <string>

namespace app::intake {
namespace {

// One line per answer, so a table row states everything the classifier decided and a failure
// shows all of it: "kind source platform scope [anchor=id#index] [query=...] probe|noprobe".
std::string describe(const SourceInputHint& hint) {
  // The first four words are printed even when nothing was recognised, so their positions stay
  // fixed; the anchor and the query appear when they are present, and the probe word closes the
  // line.
  QStringList parts{name(hint.inputKind), name(hint.sourceKind), core::name(hint.platform), name(hint.scopeOverride)};
  // The index is optional within the anchor: video abc at position 3 prints "anchor=abc#3", and
  // without a usable position it prints "anchor=abc".
  if (hint.anchor) {
    parts.append(QStringLiteral("anchor=") + hint.anchor->mediaId +
                 (hint.anchor->index ? QStringLiteral("#") + QString::number(*hint.anchor->index) : QString()));
  }
  // The query is written without quoting or escaping, so its spaces and line breaks show up in the
  // expected text exactly as the classifier kept them.
  if (hint.searchQuery) parts.append(QStringLiteral("query=") + *hint.searchQuery);
  parts.append(hint.isProbeable ? QStringLiteral("probe") : QStringLiteral("noprobe"));
  return parts.join(u' ').toStdString();
}

// The type and the hint are stated separately because they come from different calls and do not
// map one to one: a YouTube live page has type singleVideo, but its hint also carries the
// liveAlias scope.
struct ClassifyCase {
  const char* input;
  SmartInputType type;
  const char* hint;
};

// Adds the input to each failure message, since the rows of a table share one test and the
// assertion lines alone would not tell them apart.
void expectClassified(const ClassifyCase& c) {
  SCOPED_TRACE(c.input);
  const QString input = QString::fromUtf8(c.input);
  EXPECT_EQ(describe(UrlClassifierService::instance().classifySource(input)), c.hint);
  // Comparing the names rather than the enum values makes a mismatch readable in the test output.
  EXPECT_EQ(toString(UrlClassifierService::instance().classify(input)).toStdString(), toString(c.type).toStdString());
}

TEST(UrlClassifierServiceTest, EmptyListsAndWords) {
  // Line breaks and commas separate links, and duplicates are not merged: the same link twice is
  // still multipleUrls. Words are trimmed at the ends but keep an inner line break. A scheme such
  // as ftp is not taken as a link, so the whole text becomes a search, which goes to YouTube. An
  // unsupported single link stays probeable, whereas empty text and lists do not.
  const ClassifyCase cases[] = {
      {"", SmartInputType::empty, "empty unknown unknown defaultScope noprobe"},
      {"  \n\t ", SmartInputType::empty, "empty unknown unknown defaultScope noprobe"},
      {"https://example.com/v/1\nhttps://example.com/v/1", SmartInputType::multipleUrls,
       "multipleUrls unknown unknown defaultScope noprobe"},
      {"https://example.com/v/1, https://example.com/v/2", SmartInputType::multipleUrls,
       "multipleUrls unknown unknown defaultScope noprobe"},
      // The one link among words is what the user meant.
      {"https://example.com/v/1\nnot a link", SmartInputType::unsupportedUrl,
       "unsupported unknown unknown defaultScope probe"},
      {"lofi beats", SmartInputType::searchKeyword, "search search youtube defaultScope query=lofi beats probe"},
      {"  lofi beats  ", SmartInputType::searchKeyword, "search search youtube defaultScope query=lofi beats probe"},
      {"lofi\nbeats", SmartInputType::searchKeyword, "search search youtube defaultScope query=lofi\nbeats probe"},
      // A lone domain is taken as the link the user meant.
      {"example.com", SmartInputType::unsupportedUrl, "unsupported unknown unknown defaultScope probe"},
      {"ftp://example.com/a.mp4", SmartInputType::searchKeyword,
       "search search youtube defaultScope query=ftp://example.com/a.mp4 probe"},
  };
  for (const ClassifyCase& c : cases) expectClassified(c);
}

TEST(UrlClassifierServiceTest, YouTubePages) {
  // Query values are decoded and trimmed before they are judged: "+cats+" becomes "cats", while
  // "%20" leaves nothing and makes the results page unsupported. Parameter names match in any
  // case, as LIST and INDEX show. Positions count from 1, so index=0 and index=two drop the
  // position but keep the anchor. Known channel tabs set the scope, also in any case; an unknown
  // tab such as community falls back to videos. The live tab stands for one running video, so it
  // is a single item and not a channel.
  const ClassifyCase cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", SmartInputType::singleVideo,
       "singleMedia singleMedia youtube defaultScope probe"},
      {"https://www.youtube.com/results?search_query=+cats+", SmartInputType::searchKeyword,
       "search search youtube defaultScope query=cats probe"},
      {"https://www.youtube.com/results?search_query=%20", SmartInputType::unsupportedUrl,
       "unsupported unknown youtube defaultScope noprobe"},
      {"https://www.youtube.com/results/", SmartInputType::unsupportedUrl,
       "unsupported unknown youtube defaultScope noprobe"},
      {"https://www.youtube.com/@creator", SmartInputType::channel, "channel channel youtube videos probe"},
      {"https://www.youtube.com/@creator/live", SmartInputType::singleVideo,
       "singleMedia singleMedia youtube liveAlias probe"},
      {"https://www.youtube.com/@creator/Shorts", SmartInputType::channel, "channel channel youtube shorts probe"},
      {"https://www.youtube.com/@creator/streams", SmartInputType::channel, "channel channel youtube streams probe"},
      {"https://www.youtube.com/@creator/playlists", SmartInputType::channel, "channel channel youtube playlists probe"},
      {"https://www.youtube.com/@creator/community", SmartInputType::channel, "channel channel youtube videos probe"},
      {"https://www.youtube.com/c/SomeName", SmartInputType::channel, "channel channel youtube videos probe"},
      {"https://www.youtube.com/channel/UC123/live", SmartInputType::singleVideo,
       "singleMedia singleMedia youtube liveAlias probe"},
      // A lone "channel" segment names no channel; the text test still sees no channel path.
      {"https://www.youtube.com/channel", SmartInputType::singleVideo, "singleMedia singleMedia youtube defaultScope probe"},
      {"https://m.youtube.com/watch?v=abc&list=PL1&index=3", SmartInputType::playlist,
       "collection fixedCollection youtube defaultScope anchor=abc#3 probe"},
      {"https://www.youtube.com/watch?v=abc&list=PL1&index=0", SmartInputType::playlist,
       "collection fixedCollection youtube defaultScope anchor=abc probe"},
      {"https://www.youtube.com/watch?v=abc&list=PL1&INDEX=two", SmartInputType::playlist,
       "collection fixedCollection youtube defaultScope anchor=abc probe"},
      {"https://www.youtube.com/watch?LIST=PL1&v=abc", SmartInputType::playlist,
       "collection fixedCollection youtube defaultScope anchor=abc probe"},
      {"https://www.youtube.com/playlist?list=PL1", SmartInputType::playlist,
       "collection fixedCollection youtube defaultScope probe"},
      {"https://www.youtube.com/playlist?list=%20", SmartInputType::unsupportedUrl,
       "unsupported unknown youtube defaultScope noprobe"},
      {"https://www.youtube.com/playlist/", SmartInputType::unsupportedUrl,
       "unsupported unknown youtube defaultScope noprobe"},
      {"https://www.youtube-nocookie.com/@creator", SmartInputType::channel, "channel channel youtube videos probe"},
      // The short-link host is YouTube but never a channel scope, a search or an anchor.
      {"https://youtu.be/abc?list=PL1", SmartInputType::playlist, "collection fixedCollection youtube defaultScope probe"},
      {"https://youtu.be/results?search_query=cats", SmartInputType::singleVideo,
       "singleMedia singleMedia youtube defaultScope probe"},
      {"https://youtu.be/@creator", SmartInputType::channel, "channel author youtube defaultScope probe"},
      // An embedded link is cleaned up first.
      {"look at this https://www.youtube.com/@creator !", SmartInputType::channel, "channel channel youtube videos probe"},
  };
  for (const ClassifyCase& c : cases) expectClassified(c);
}

TEST(UrlClassifierServiceTest, OtherSites) {
  // Instagram names need the finest distinctions. The two alphabet rows differ by one character:
  // 30 still pass as a profile name, 31 do not and fall back to a single item. The reels and posts
  // tabs belong to the profile in any letter case, tagged does not, and a reserved word such as
  // explore is no profile even though it has the shape of one. The last two rows show that a link
  // without a scheme gets the same answer as with one.
  const ClassifyCase cases[] = {
      {"https://www.tiktok.com/@someone", SmartInputType::channel, "channel author tiktok defaultScope probe"},
      {"https://www.tiktok.com/@someone/video/7234567890123456789", SmartInputType::singleVideo,
       "singleMedia singleMedia tiktok defaultScope probe"},
      {"https://www.tiktok.com/@someone/photo/7234567890123456789", SmartInputType::singleVideo,
       "singleMedia singleMedia tiktok defaultScope probe"},
      {"https://www.instagram.com/some.user_1/", SmartInputType::channel, "channel author instagram defaultScope probe"},
      {"https://www.instagram.com/some.user_1/reels", SmartInputType::channel,
       "channel author instagram defaultScope probe"},
      {"https://www.instagram.com/some.user_1/POSTS", SmartInputType::channel,
       "channel author instagram defaultScope probe"},
      {"https://www.instagram.com/some.user_1/tagged", SmartInputType::singleVideo,
       "singleMedia singleMedia instagram defaultScope probe"},
      {"https://www.instagram.com/p/Cabc123/", SmartInputType::singleVideo,
       "singleMedia singleMedia instagram defaultScope probe"},
      {"https://www.instagram.com/explore", SmartInputType::singleVideo,
       "singleMedia singleMedia instagram defaultScope probe"},
      {"https://www.instagram.com/abcdefghijklmnopqrstuvwxyz01234", SmartInputType::singleVideo,
       "singleMedia singleMedia instagram defaultScope probe"},
      {"https://www.instagram.com/abcdefghijklmnopqrstuvwxyz0123", SmartInputType::channel,
       "channel author instagram defaultScope probe"},
      {"https://vimeo.com/showcase/1?list=abc", SmartInputType::playlist,
       "collection fixedCollection vimeo defaultScope probe"},
      {"https://vimeo.com/user/someone", SmartInputType::channel, "channel author vimeo defaultScope probe"},
      {"https://vimeo.com/12345", SmartInputType::singleVideo, "singleMedia singleMedia vimeo defaultScope probe"},
      {"https://unknown-site.test/media/clip.mp4", SmartInputType::unsupportedUrl,
       "unsupported unknown unknown defaultScope probe"},
      {"unknown-site.test/media/clip.mp4", SmartInputType::unsupportedUrl,
       "unsupported unknown unknown defaultScope probe"},
  };
  for (const ClassifyCase& c : cases) expectClassified(c);
}

TEST(UrlClassifierServiceTest, RawInputIsTheLinkForOneLinkAndTheTextOtherwise) {
  // For one link the surrounding words are removed from the stored input. For several links the
  // text is kept with its inner line break, and just the outer spaces go.
  const UrlClassifierService& classifier = UrlClassifierService::instance();
  EXPECT_EQ(classifier.classifySource(QStringLiteral("see https://vimeo.com/12345 here")).input,
            QStringLiteral("https://vimeo.com/12345"));
  EXPECT_EQ(classifier.classifySource(QStringLiteral(" https://vimeo.com/1\nhttps://vimeo.com/2 ")).input,
            QStringLiteral("https://vimeo.com/1\nhttps://vimeo.com/2"));
}

TEST(UrlClassifierServiceTest, PlatformDetectionIsASetting) {
  // The detector is handed to the constructor, so this instance is separate from the shared one
  // and cannot affect other tests. The host is unknown to the shared instance, yet here the link
  // follows the path of a recognised platform and becomes a single item.
  const UrlClassifierService everythingVimeo([](const QString&) { return core::VideoPlatform::vimeo; });
  EXPECT_EQ(describe(everythingVimeo.classifySource(QStringLiteral("https://unknown-site.test/a"))),
            "singleMedia singleMedia vimeo defaultScope probe");
}

// Text the user can paste: nothing here may crash or hang, and each still gets an answer.
TEST(UrlClassifierServiceTest, HostileInputStillGetsAnAnswer) {
  const UrlClassifierService& classifier = UrlClassifierService::instance();
  // The NUL sits in the middle, with a letter after it, so it cannot pass as a mere end of string.
  // Both reading the text as a link and reading it as words are accepted; the test asks for a
  // definite answer, not for a particular one.
  QString nul = QStringLiteral("https://vimeo.com/1");
  nul.append(QChar(u'\0'));
  nul.append(QStringLiteral("x"));
  const SmartInputType nulType = classifier.classify(nul);
  EXPECT_TRUE(nulType == SmartInputType::singleVideo || nulType == SmartInputType::searchKeyword) << name(nulType).toStdString();

  // A right-to-left override inside words stays a search for the very same text.
  const QString bidi = QStringLiteral("abc \u202Edef\u202C");
  // The invisible direction characters must survive in the query, because the comparison is with
  // the full original text.
  const SourceInputHint bidiHint = classifier.classifySource(bidi);
  EXPECT_EQ(bidiHint.inputKind, SourceInputKind::search);
  EXPECT_EQ(bidiHint.searchQuery, bidi);
  // Pins no more than that the link is not mistaken for empty text; which kind it gets is left
  // open.
  EXPECT_NE(classifier.classify(QStringLiteral("https://www.youtube.com/@a\u202E")), SmartInputType::empty);

  // Fifty different links, numbered 0 to 49, must still be seen as one list.
  QStringList fifty;
  for (int i = 0; i < 50; ++i) fifty.append(QStringLiteral("https://vimeo.com/%1").arg(i));
  EXPECT_EQ(classifier.classify(fifty.join(u'\n')), SmartInputType::multipleUrls);

  // Past the limit nothing is parsed: no search of a pasted book, nothing for an adapter to try.
  const QString megabyte = QStringLiteral("https://vimeo.com/1 ") + QString(1 << 20, u'a');
  EXPECT_EQ(describe(classifier.classifySource(megabyte)), "unsupported unknown unknown defaultScope noprobe");
  // The link and its space take 20 characters, so the filler brings the text to exactly
  // kMaxClassifiedLength. The limit itself is still parsed, and the one link among the words is
  // found. Changing the link's length means changing the 20 as well.
  const QString atLimit = QStringLiteral("https://vimeo.com/1 ") + QString(UrlClassifierService::kMaxClassifiedLength - 20, u'a');
  EXPECT_EQ(classifier.classify(atLimit), SmartInputType::singleVideo);
}

}  // namespace
}  // namespace app::intake
