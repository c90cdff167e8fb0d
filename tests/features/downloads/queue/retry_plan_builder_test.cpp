/*
 * Checks how a retry plan is made for a download row, both from the plan stored with the row and
 * from the row's own filename and quality label. The fixture feeds the builder through callbacks
 * that read its fields at call time, so a test changes a field and builds again to see the effect.
 * Cookie requests are logged, which lets a test check what was asked for as well as what came
 * back. The last test calls the audio guessing functions directly, with no fixture.
 */
#include "features/downloads/queue/retry_plan_builder.h"

#include "features/downloads/public/queue/cookie_snapshot_timeout.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

class RetryPlanBuilderTest : public ::testing::Test {
protected:
  // The callbacks hold `this`, so a builder must not outlive the fixture.
  RetryPlanBuilder builder() {
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    sources.workingPreset = [this] { return preset_; };
    // The parameters are taken by value because this is a coroutine, and references could dangle
    // once it suspends.
    sources.freshCookiesFile = [this](QString url, qint64 id) -> QCoro::Task<core::Result<std::optional<QString>>> {
      using Lease = core::Result<std::optional<QString>>;
      // The request is logged before the outcome is chosen, so failed and empty leases are counted
      // too.
      leasesAsked_.append({url, id});
      if (cookieFailure_) co_return Lease::failure(cookieFailure_);
      if (!cookies_) co_return Lease::success(std::nullopt);
      // The number is the count of requests so far, this one included: the first lease in a test
      // is /leases/lease_1.txt.
      co_return Lease::success(QStringLiteral("%1/lease_%2.txt").arg(*cookies_).arg(leasesAsked_.size()));
    };
    sources.cookiesFromBrowser = [] { return std::optional<QString>(QStringLiteral("firefox")); };
    sources.nextProxy = [this] { return proxy_; };
    return RetryPlanBuilder(std::move(sources));
  }

  // The temporary builder lives until the end of the full expression, so it is still there while
  // the task is awaited.
  BuiltRetryPlan build(const DownloadEntity& row) { return testing::awaitTask(builder().build(row)); }

  // The id is fixed, and the media and page addresses differ so that a test can tell which one was
  // used. An empty `label` leaves the row's quality label unset.
  static DownloadEntity row(const QString& method, const QString& filename, const QString& label = {}) {
    DownloadEntity r;
    r.id = 7;
    r.url = QStringLiteral("https://cdn.example.test/media");
    r.sourceUrl = QStringLiteral("https://example.test/page");
    r.engine = downloadEngineOf(method);
    r.filename = filename;
    if (!label.isEmpty()) r.qualityLabel = label;
    return r;
  }

  settings::SettingsState settings_;
  std::optional<settings::FormatPresetExtended> preset_;
  // When reset, a lease still succeeds but carries no file. That is a different case from
  // `cookieFailure_`, which is looked at first.
  std::optional<QString> cookies_ = QStringLiteral("/leases");
  core::ExceptionPtr cookieFailure_;
  std::optional<QString> proxy_;
  QList<std::pair<QString, qint64>> leasesAsked_;
};

TEST_F(RetryPlanBuilderTest, StoredPlanIsKeptWithAFreshCookieLease) {
  RetryDownloadPlan stored;
  stored.format = QStringLiteral("bv*+ba");
  // 77 differs from the 30 a rebuilt plan gets below, so finding it again shows that the stored
  // plan was used.
  stored.socketTimeout = 77;
  stored.extras.subtitlesEnabled = true;
  // An old lease path in the stored plan must be replaced, not reused: the result is expected to
  // name lease_1.txt.
  stored.cookiesFile = QStringLiteral("/old/lease.txt");
  DownloadEntity r = row(QStringLiteral("ytdlp"), QStringLiteral("clip.mp4"));
  r.executionPlanJson = stored.toJsonString();

  const BuiltRetryPlan first = build(r);
  ASSERT_EQ(first.outcome, BuiltRetryPlan::Outcome::plan);
  EXPECT_EQ(first.plan->format, stored.format);
  EXPECT_EQ(first.plan->socketTimeout, 77);
  EXPECT_TRUE(first.plan->extras.subtitlesEnabled);
  EXPECT_EQ(first.plan->cookiesFile, QStringLiteral("/leases/lease_1.txt"));
  EXPECT_FALSE(first.plan->cookiesFromBrowser) << "a cookie file makes the browser option unnecessary";
  ASSERT_EQ(leasesAsked_.size(), 1);
  EXPECT_EQ(leasesAsked_.front(), std::make_pair(r.sourceUrl, r.id)) << "cookies of the page, for this download";

  // With no cookie file to hand out, the plan falls back to the browser option and also drops the
  // stored old path.
  cookies_.reset();
  const BuiltRetryPlan second = build(r);
  EXPECT_FALSE(second.plan->cookiesFile);
  EXPECT_EQ(second.plan->cookiesFromBrowser, QStringLiteral("firefox"));
}

// A browser that did not answer in time stops the plan (the row must wait for its sign-in);
// any other failure of the lease means no cookie file.
TEST_F(RetryPlanBuilderTest, ACookieReadThatTimedOutStopsThePlanAndOtherLeaseFailuresDoNot) {
  for (const QString& method : {QStringLiteral("ytdlp"), QStringLiteral("gallerydl")}) {
    cookieFailure_ = WebViewCookieSnapshotTimeoutException(std::chrono::milliseconds(3000)).clone();
    const BuiltRetryPlan timedOut = build(row(method, QStringLiteral("clip.mp4")));
    EXPECT_EQ(timedOut.outcome, BuiltRetryPlan::Outcome::cookieRefreshTimedOut) << method.toStdString();
    EXPECT_FALSE(timedOut.plan);
    // The caller gets the lease's own exception back with the outcome, not just the fact of a
    // timeout.
    EXPECT_TRUE(core::sameException(timedOut.error, cookieFailure_));

    cookieFailure_ = core::PlainException(QStringLiteral("disk full")).clone();
    const BuiltRetryPlan other = build(row(method, QStringLiteral("clip.mp4")));
    // An assertion that stops the test, because the next line dereferences the plan.
    ASSERT_EQ(other.outcome, BuiltRetryPlan::Outcome::plan) << method.toStdString();
    EXPECT_FALSE(other.plan->cookiesFile);
  }
}

TEST_F(RetryPlanBuilderTest, UnreadableStoredPlansAreRefused) {
  // Three ways to be unreadable: no JSON at all, an object with version 2, and JSON that is a list
  // instead of an object.
  const QString texts[] = {QStringLiteral("not json"), QStringLiteral("{\"version\": 2}"), QStringLiteral("[]")};
  for (const QString& text : texts) {
    DownloadEntity r = row(QStringLiteral("ytdlp"), QStringLiteral("clip.mp4"));
    r.executionPlanJson = text;
    EXPECT_EQ(build(r).outcome, BuiltRetryPlan::Outcome::incompatible) << text.toStdString();
  }
  DownloadEntity gallery = row(QStringLiteral("gallerydl"), QStringLiteral("post"));
  gallery.executionPlanJson = RetryDownloadPlan().toJsonString();
  EXPECT_EQ(build(gallery).outcome, BuiltRetryPlan::Outcome::incompatible) << "a yt-dlp plan is no gallery plan";
  // Stands before the last build, so it covers just the four refused rows above.
  EXPECT_TRUE(leasesAsked_.isEmpty()) << "nothing is leased for a refused plan";

  // A native row without a stored plan has its own outcome, distinct from a stored plan that was
  // refused.
  EXPECT_EQ(build(row(QStringLiteral("native"), QStringLiteral("clip.mp4"))).outcome, BuiltRetryPlan::Outcome::noPlan);
}

TEST_F(RetryPlanBuilderTest, RebuiltPlansFollowTheRowAndFixedValues) {
  // Chosen to differ from the 30 and 5 expected below, which shows that a rebuilt plan takes
  // neither value from the settings. The proxy, in contrast, does come from them.
  settings_.socketTimeout = 90;
  settings_.maxRetries = 9;
  settings_.proxyUrl = QStringLiteral("http://settings-proxy:1");

  const BuiltRetryPlan video = build(row(QStringLiteral("ytdlp"), QStringLiteral("clip.mp4"), QStringLiteral("1080p")));
  ASSERT_TRUE(video.plan);
  // "1080p" becomes the exact target height 1080, and the maximum height stays unset.
  EXPECT_EQ(video.plan->targetVideoHeight, 1080);
  EXPECT_FALSE(video.plan->maxVideoHeight);
  EXPECT_FALSE(video.plan->extractAudio);
  EXPECT_TRUE(video.plan->format && video.plan->format->contains(QStringLiteral("1080")));
  EXPECT_EQ(video.plan->videoFormat, QStringLiteral("mp4"));
  EXPECT_EQ(video.plan->socketTimeout, 30);
  EXPECT_EQ(video.plan->maxRetries, 5);
  EXPECT_EQ(video.plan->numSegments, 1);
  EXPECT_EQ(video.plan->proxyUrl, QStringLiteral("http://settings-proxy:1"));

  // Without a label there is no target height, while the container still follows the file
  // extension.
  const BuiltRetryPlan best = build(row(QStringLiteral("ytdlp"), QStringLiteral("clip.mkv")));
  EXPECT_FALSE(best.plan->targetVideoHeight);
  EXPECT_EQ(best.plan->videoFormat, QStringLiteral("mkv"));

  // From here on the next proxy has a value and wins over the one in the settings.
  proxy_ = QStringLiteral("http://rotating:2");
  // The .ogg extension gives the codec name vorbis, and "160 kbps" in the label gives 160. An
  // audio plan carries no format selector.
  const BuiltRetryPlan audio = build(row(QStringLiteral("ytdlp"), QStringLiteral("song.ogg"), QStringLiteral("Audio 160 kbps")));
  EXPECT_TRUE(audio.plan->extractAudio);
  EXPECT_EQ(audio.plan->audioFormat, QStringLiteral("vorbis"));
  EXPECT_EQ(audio.plan->audioBitrateKbps, 160);
  EXPECT_FALSE(audio.plan->format);
  EXPECT_EQ(audio.plan->proxyUrl, QStringLiteral("http://rotating:2"));

  // The language is the part between the last two dots: "Clip.pt-BR.vtt" gives pt-BR, and the
  // extension gives the subtitle format.
  const BuiltRetryPlan subtitle =
      build(row(QStringLiteral("ytdlp_subtitle"), QStringLiteral("Clip.pt-BR.vtt"), QStringLiteral("auto captions")));
  EXPECT_TRUE(subtitle.plan->skipDownload);
  EXPECT_EQ(subtitle.plan->extras.subtitlesLanguages, QStringList{QStringLiteral("pt-BR")});
  EXPECT_EQ(subtitle.plan->extras.subtitlesFormat, QStringLiteral("vtt"));
  EXPECT_TRUE(subtitle.plan->autoSubsOnly);
  EXPECT_TRUE(subtitle.plan->requireSubtitles);
}

TEST_F(RetryPlanBuilderTest, PresetSubtitleChoicesWinOverSettings) {
  settings::FormatPresetExtended preset;
  preset.subtitlesEnabled = true;
  preset.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  preset.preferredSubtitleLanguage = QStringLiteral("ja");
  preset.preferredSubtitleIsAutoGenerated = true;
  preset.subtitleTrackFallback = settings::SubtitleTrackFallback::block;
  // Set against the settings' true below, so the false in the plan can come from the preset alone.
  preset.embedThumbnail = false;
  preset_ = preset;
  settings_.extras.embedThumbnail = true;
  const BuiltRetryPlan plan = build(row(QStringLiteral("ytdlp"), QStringLiteral("clip.mp4")));
  EXPECT_TRUE(plan.plan->extras.subtitlesEnabled);
  EXPECT_EQ(plan.plan->extras.subtitlesLanguages, QStringList{QStringLiteral("ja")});
  EXPECT_TRUE(plan.plan->autoSubsOnly);
  EXPECT_TRUE(plan.plan->extras.includeAutoSubs);
  // With the fallback set to block, subtitles are required even though the language policy says
  // "if available".
  EXPECT_TRUE(plan.plan->requireSubtitles);
  EXPECT_FALSE(plan.plan->extras.embedThumbnail);
}

TEST(RetryPlanAudioGuessesTest, FormatsAndBitrates) {
  struct Case {
    QString filename;
    QString label;
    settings::AudioCodecPreference preference;
    QString format;
    std::optional<qint64> kbps;
  };
  // A known extension beats the preference, whatever its case: a.OGG gives vorbis although aac is
  // preferred. With no usable hint the preference decides, and auto_ ends at mp3. The bitrate may
  // come from the filename, as 320 does in "a 320kbps.bin", and a zero such as "0k" counts as no
  // bitrate.
  const Case cases[] = {
      {QStringLiteral("a.OGG"), QString(), settings::AudioCodecPreference::aac, QStringLiteral("vorbis"), std::nullopt},
      {QStringLiteral("a.webm"), QStringLiteral("Opus 128k"), settings::AudioCodecPreference::aac, QStringLiteral("opus"), 128},
      {QStringLiteral("a"), QStringLiteral("audio"), settings::AudioCodecPreference::opus, QStringLiteral("opus"), std::nullopt},
      {QStringLiteral("a 320kbps.bin"), QStringLiteral("audio"), settings::AudioCodecPreference::auto_, QStringLiteral("mp3"), 320},
      {QStringLiteral("a.m4a"), QStringLiteral("0k"), settings::AudioCodecPreference::mp3, QStringLiteral("m4a"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryPlanBuilder::resolveAudioFormat(c.filename, c.label, c.preference), c.format) << c.filename.toStdString();
    EXPECT_EQ(RetryPlanBuilder::resolveAudioBitrateKbps(c.filename, c.label), c.kbps) << c.filename.toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
