/*
 * Checks the rules that settle a yt-dlp run once it has ended. For a failed YouTube run, the
 * failure details, the state of the run and the restarts already used lead to one of four answers:
 * refresh the locator, fall back to HLS, switch to an authenticated attempt or do nothing. For a
 * finished run, the delivered file is held against what was promised, and labels are corrected to
 * match it. The restart tests start from a failure that qualifies for a refresh and change its
 * inputs step by step; the remaining tests use plain values.
 */
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"

#include "features/downloads/records/download_error_classifier.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// The full set of flags a refresh asks for. Each has to be a real boolean true, so a test can bar
// the refresh by changing one.
QVariantMap recoverable403() {
  return {{QStringLiteral("looks_like_http_403"), true},
          {QStringLiteral("youtube_identity_sidecar_valid"), true},
          {QStringLiteral("youtube_recovery_checkpoint_valid"), true},
          {QStringLiteral("youtube_recovery_receipt_valid"), true},
          {QStringLiteral("youtube_locator_refresh_eligible"), true}};
}

// GoogleTest builds a new fixture for each test, so no policy state passes from one test to the
// next.
class YouTubeRestartRulesTest : public ::testing::Test {
 protected:
  // Returns a fresh copy that qualifies for a locator refresh, so callers can change it freely.
  YouTubeRestartInputs midTransfer403() const {
    YouTubeRestartInputs in;
    in.failure.code = DownloadErrorCode::accessDenied;
    in.failure.details = recoverable403();
    // Bytes already on disk are what sets this apart from a 403 before the transfer, which the
    // authentication test builds with 0.
    in.failure.partialBytes = 5000000;
    in.run.hasTempFolder = true;
    in.run.policy = policy_;
    // The attempt comes from the same policy that the rules receive, starting out unauthenticated.
    in.run.attempt = policy_.initialAttempt(false);
    return in;
  }

  engines::YouTubeAttemptPolicy policy_ = engines::YouTubeAttemptPolicy::builtin(QStringLiteral("2023.03.04"));
};

TEST_F(YouTubeRestartRulesTest, AMidTransfer403RefreshesThreeTimesThenFallsBackToHlsOnce) {
  YouTubeRestartInputs in = midTransfer403();
  // Used counts of 0, 1 and 2 still allow a refresh; a count of 3 has spent them.
  for (qint64 used = 0; used < 3; ++used) {
    in.chain.refreshesUsed = used;
    const YouTubeRestartDecision decision = YouTubeRestartRules::decide(in);
    EXPECT_EQ(decision.kind, YouTubeRestartKind::locatorRefresh) << used;
    EXPECT_EQ(decision.phase, engines::YouTubeHttp403Phase::midTransfer);
  }
  in.chain.refreshesUsed = 3;
  const YouTubeRestartDecision hls = YouTubeRestartRules::decide(in);
  // Stops the test here if the kind is wrong, because the next attempt is dereferenced below.
  ASSERT_EQ(hls.kind, YouTubeRestartKind::hlsFallback);
  ASSERT_TRUE(hls.nextAttempt.has_value());
  EXPECT_EQ(hls.nextAttempt->transport(), engines::YouTubeTransport::hls);
  in.chain.hlsFallbackUsed = true;
  EXPECT_EQ(YouTubeRestartRules::decide(in).kind, YouTubeRestartKind::none) << "no auth switch in mid-transfer";
  // The engine's own count counts as well.
  in = midTransfer403();
  // The chain's own count is left untouched, so the 3 in the details must be enough to end the
  // refreshes.
  in.failure.details.insert(QStringLiteral("youtube_locator_refreshes_used"), 3);
  EXPECT_EQ(YouTubeRestartRules::decide(in).kind, YouTubeRestartKind::hlsFallback);
}

TEST_F(YouTubeRestartRulesTest, GuardsThatBarEachRestart) {
  // Each case alters one fresh baseline and names the restart that is still allowed.
  struct Case {
    const char* what;
    std::function<void(YouTubeRestartInputs&)> change;
    YouTubeRestartKind expected;
  };
  const Case cases[] = {
      {"handled by the engine",
       [](auto& in) { in.failure.details.insert(QStringLiteral("youtube_http_recovery_handled"), true); },
       YouTubeRestartKind::none},
      {"one-shot request", [](auto& in) { in.run.hasOneShotRequest = true; }, YouTubeRestartKind::none},
      {"no workspace", [](auto& in) { in.run.hasTempFolder = false; }, YouTubeRestartKind::none},
      {"sidecar invalid",
       [](auto& in) { in.failure.details.insert(QStringLiteral("youtube_identity_sidecar_valid"), false); },
       YouTubeRestartKind::none},
      {"a truthy text is not true",
       [](auto& in) {
         // QVariant::toBool would turn this text into true, so the rule has to look at the stored
         // type as well.
         in.failure.details.insert(QStringLiteral("youtube_locator_refresh_eligible"), QStringLiteral("true"));
       },
       YouTubeRestartKind::none},
      {"refresh used once, guard failure",
       [](auto& in) {
         // The refresh is barred, but one was used before and the progress guard reported the
         // failure, so HLS is next. The last case bars the refresh with none used, and nothing
         // follows.
         in.failure.details.insert(QStringLiteral("youtube_locator_refresh_eligible"), false);
         in.failure.details.insert(QStringLiteral("source"), QStringLiteral("youtube_recovery_progress_guard"));
         in.failure.code = DownloadErrorCode::unknown;
         in.chain.refreshesUsed = 1;
       },
       YouTubeRestartKind::hlsFallback},
      {"refresh never used",
       [](auto& in) { in.failure.details.insert(QStringLiteral("youtube_locator_refresh_eligible"), false); },
       YouTubeRestartKind::none},
  };
  for (const Case& c : cases) {
    // Built anew for each case, or the changes of earlier cases would pile up.
    YouTubeRestartInputs in = midTransfer403();
    c.change(in);
    EXPECT_EQ(YouTubeRestartRules::decide(in).kind, c.expected) << c.what;
  }
}

TEST_F(YouTubeRestartRulesTest, ABefore403OnAnAnonymousFirstAttemptSwitchesToAuthenticatedOnce) {
  YouTubeRestartInputs in;
  in.failure.code = DownloadErrorCode::loginRequired;
  // The recovery flags and the temp folder are left out on purpose of the case: a switch before
  // the transfer needs neither, unlike a refresh.
  in.failure.details = {{QStringLiteral("looks_like_http_403"), true}};
  in.failure.partialBytes = 0;
  in.run.policy = policy_;
  in.run.attempt = policy_.initialAttempt(false);
  // The switch starts from an anonymous attempt, so the test is meaningless if the policy begins
  // otherwise.
  ASSERT_EQ(in.run.attempt->authMode(), engines::YouTubeAuthMode::anonymous);
  const YouTubeRestartDecision decision = YouTubeRestartRules::decide(in);
  ASSERT_EQ(decision.kind, YouTubeRestartKind::authSwitch);
  EXPECT_EQ(decision.phase, engines::YouTubeHttp403Phase::beforeTransfer);
  EXPECT_EQ(decision.nextAttempt->authMode(), engines::YouTubeAuthMode::authenticated);
  // The switched attempt gets no second switch.
  in.run.attempt = decision.nextAttempt;
  // No counter was raised; the authenticated mode of the attempt itself rules out another switch.
  EXPECT_EQ(YouTubeRestartRules::decide(in).kind, YouTubeRestartKind::none);
}

TEST(DeliveredOutputRulesTest, AMismatchCompletesOnlyForAVerifiedCheckpointAFallbackOrTheVerifiedTarget) {
  engines::YtDlpDownloadComplete complete;
  // The webm ending differs from each format promised below, so every check here deals with a
  // mismatch.
  complete.outputPath = QStringLiteral("/d/clip.webm");
  PromisedOutput video{false, std::nullopt, QStringLiteral("mp4"), std::nullopt};
  EXPECT_FALSE(DeliveredOutputRules::mismatchAccepted(complete, video));
  // A recorded fallback reason excuses webm in place of mp4, but not in place of avi.
  complete.sourceFallbackReason = QStringLiteral("codec");
  EXPECT_TRUE(DeliveredOutputRules::mismatchAccepted(complete, video));
  PromisedOutput avi{false, std::nullopt, QStringLiteral("avi"), std::nullopt};
  EXPECT_FALSE(DeliveredOutputRules::mismatchAccepted(complete, avi));
  PromisedOutput audio{true, QStringLiteral("mp3"), std::nullopt, std::nullopt};
  EXPECT_FALSE(DeliveredOutputRules::mismatchAccepted(complete, audio)) << "audio never falls back";
  // Cleared so that the verified checkpoint alone decides. It is enough even for audio, which a
  // fallback reason was not.
  complete.sourceFallbackReason.reset();
  complete.hasVerifiedMediaCheckpoint = true;
  EXPECT_TRUE(DeliveredOutputRules::mismatchAccepted(complete, audio));
}

TEST(DeliveredOutputRulesTest, LabelsFollowWhatWasDelivered) {
  // An empty expected value means the label needs no correction or cannot be corrected.
  struct Case {
    std::optional<qint64> height;
    std::optional<qint64> width;
    std::optional<qint64> frameHeight;
    std::optional<QString> label;
    std::optional<QString> expected;
  };
  // The height in the label is replaced and the rest kept: 2160p60 delivered at 1440 becomes
  // 1440p60. Equal heights, compared after trimming, and labels without a height give nothing.
  // Without a height the frame height serves, but a width alone is not enough.
  const Case cases[] = {
      {1440, std::nullopt, std::nullopt, QStringLiteral("2160p60"), QStringLiteral("1440p60")},
      {1080, std::nullopt, std::nullopt, QStringLiteral(" 1080p "), std::nullopt},
      {720, std::nullopt, std::nullopt, QStringLiteral("Best"), std::nullopt},
      {std::nullopt, 1280, 720, QStringLiteral("1080p60 HDR"), QStringLiteral("720p60 HDR")},
      {std::nullopt, 1280, std::nullopt, QStringLiteral("1080p"), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveredOutputRules::deliveredVideoQualityLabel(c.height, c.width, c.frameHeight, c.label), c.expected)
        << c.label.value_or(QStringLiteral("none")).toStdString();
  }
  engines::YtDlpDownloadComplete hls;
  hls.usedHlsFallback = true;
  hls.actualVideoHeight = 720;
  // The real height and the HLS note share one label. Once the height is unknown, the note stands
  // alone and the promised 1080p is not repeated.
  EXPECT_EQ(DeliveredOutputRules::completionLabels(hls, false, QStringLiteral("1080p")),
            QList<QString>{QStringLiteral("720p (HLS fallback)")});
  hls.actualVideoHeight.reset();
  EXPECT_EQ(DeliveredOutputRules::completionLabels(hls, false, QStringLiteral("1080p")),
            QList<QString>{QStringLiteral("HLS fallback")});
  // Audio gets no labels, even with the HLS flag set.
  EXPECT_TRUE(DeliveredOutputRules::completionLabels(hls, true, QStringLiteral("MP3 320kbps")).isEmpty());
}

TEST(FailureTextFactsTest, ReadsTheFactsAReportCarries) {
  EXPECT_TRUE(DownloadErrorClassifier::isYouTubeSessionExpired(
      QStringLiteral("ERROR: The provided YouTube account cookies are no longer valid.")));
  // A plain 403 can have other causes and must not count as an expired session.
  EXPECT_FALSE(DownloadErrorClassifier::isYouTubeSessionExpired(QStringLiteral("HTTP Error 403: Forbidden")));
  // The number is read out of the message text, and a text without one gives no status instead of
  // 0.
  EXPECT_EQ(FailureTextFacts::httpStatusCode(QStringLiteral("ERROR: unable to download: HTTP Error 404: Not Found")), 404);
  EXPECT_EQ(FailureTextFacts::httpStatusCode(QStringLiteral("no status here")), std::nullopt);
}

}  // namespace
}  // namespace app::downloads
