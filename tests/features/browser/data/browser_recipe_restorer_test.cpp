// A retried browser download's recipe as the restorer gives it back from a journal entry: the
// entries that fail the retry, the plan of each recipe kind, and the Referer context built from
// the recipe and the intent's credentials.

#include "features/browser/data/browser_recipe_restorer.h"

#include <gtest/gtest.h>

#include "core/errors/app_exception.h"
#include "features/browser/domain/browser_envelope_fixtures.h"
#include "features/browser/domain/services/browser_recipe_planner.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

namespace app::browser {
namespace {

using namespace app::browser::testing;
using app::testing::awaitTask;
using downloads::BrowserRecipeRestore;
using downloads::RetryDownloadPlan;

constexpr qint64 kDownload = 12;

// One restore call as a plain value: restored is set when it returned, failure when it threw.
// Tests can then compare either one outside the coroutine.
struct Outcome {
  std::optional<BrowserRecipeRestore> restored;
  QString failure;
};

class BrowserRecipeRestorerTest : public ::testing::Test {
 protected:
  // Builds a fresh restorer over two lookups that answer from the fixture's fields and note what
  // they were asked. The restorer is a local, which is enough because awaitTask finishes the
  // coroutine before this returns.
  Outcome restore(std::optional<RetryDownloadPlan> plan = std::nullopt, bool fallback = false) {
    BrowserRecipeRestorer restorer(
        [this](qint64 id) -> QCoro::Task<core::Result<std::optional<BrowserRecipeJournalEntry>>> {
          askedDownloads_.append(id);
          co_return core::Result<std::optional<BrowserRecipeJournalEntry>>::success(entry_);
        },
        [this](QString intentId, QString url) -> QCoro::Task<core::Result<std::optional<BrowserRecipeCredentials>>> {
          askedCredentials_.append({intentId, url});
          // A failed lookup differs from an empty one: a failure ends the retry as invalid, while
          // no credentials still gives a plan.
          if (credentialsFail_) {
            co_return core::Result<std::optional<BrowserRecipeCredentials>>::failure(
                core::AppException::validation(QStringLiteral("cookie_header_invalid")));
          }
          co_return core::Result<std::optional<BrowserRecipeCredentials>>::success(credentials_);
        });
    // Everything the coroutine needs comes in as a parameter and nothing is captured, so its frame
    // does not depend on the lambda object.
    auto run = [](BrowserRecipeRestorer& target, std::optional<RetryDownloadPlan> given, bool useFallback) -> QCoro::Task<Outcome> {
      Outcome outcome;
      try {
        outcome.restored = co_await target.restore(kDownload, std::move(given), false, useFallback);
      } catch (...) {
        // The current exception can be read only inside the handler. An AppException gives its
        // bare message, which the tests compare with the restorer's constants; any other gives its
        // full text, so a surprise shows up readably in the failed comparison.
        const core::ExceptionPtr error = core::exceptionFromCurrent();
        const auto* app = dynamic_cast<const core::AppException*>(error.get());
        outcome.failure = app ? app->message() : error->toString();
      }
      co_return outcome;
    };
    return awaitTask(run(restorer, std::move(plan), fallback));
  }

  // Stores the hand-off as JSON text, as the journal would return it, so each restore goes through
  // the parser. Until this is called, entry_ is empty and stands for an entry that is gone.
  void store(const Json& handoff, qint64 version = 2) {
    entry_ = BrowserRecipeJournalEntry{QString::fromStdString(handoff.dump()), version};
  }

  std::optional<BrowserRecipeJournalEntry> entry_;
  std::optional<BrowserRecipeCredentials> credentials_;
  bool credentialsFail_ = false;
  // Both lists grow with each restore in a test, so they are compared before a later call adds to
  // them.
  QList<qint64> askedDownloads_;
  QList<QPair<QString, QString>> askedCredentials_;
};

TEST_F(BrowserRecipeRestorerTest, AnEntryThatIsGoneOrNoLongerReadsFailsTheRetry) {
  EXPECT_EQ(restore().failure, BrowserRecipeRestorer::kMissing);
  EXPECT_EQ(askedDownloads_, QList<qint64>{kDownload});

  Json cookieHeader = directHandoff();
  at(cookieHeader, "/recipe/headers") = Json::object({{"Cookie", "sid=1"}});
  Json stale = directHandoff();
  // One in value, but written as a floating-point number, and the parser is expected to refuse it.
  at(stale, "/intent/catalogRevision") = 1.0;
  struct Case {
    const char* name;
    QString text;
    qint64 version;
  };
  // The array is valid JSON of the wrong shape, the second text breaks off early, and the last two
  // are well-formed objects with one bad value. The caller gets the same failure for all four.
  const std::vector<Case> cases{
      {"a JSON array", QStringLiteral("[1, 2]"), 2},
      {"no JSON", QStringLiteral("{\"intent\":"), 2},
      {"a header the parser refuses", QString::fromStdString(cookieHeader.dump()), 2},
      {"a fractional revision", QString::fromStdString(stale.dump()), 3},
  };
  for (const Case& c : cases) {
    entry_ = BrowserRecipeJournalEntry{c.text, c.version};
    EXPECT_EQ(restore().failure, BrowserRecipeRestorer::kInvalid) << c.name;
  }
  // The entry is read in full before credentials are looked up, so none of the unreadable ones led
  // to a request for them.
  EXPECT_TRUE(askedCredentials_.isEmpty());

  // This entry reads well, so the failure can come only from the credentials lookup. Its own
  // message, cookie_header_invalid, is replaced by the restorer's.
  store(directHandoff());
  credentialsFail_ = true;
  EXPECT_EQ(restore().failure, BrowserRecipeRestorer::kInvalid) << "a cookie header that cannot be folded";
}

TEST_F(BrowserRecipeRestorerTest, ADirectRecipeRunsWithTheSessionsCookiesAndItsReferer) {
  store(directHandoff());
  BrowserRecipeCredentials credentials;
  credentials.cookies = QStringLiteral("# Netscape HTTP Cookie File\ncdn.example.test\tFALSE\t/\tTRUE\t0\tsid\tabc\n");
  credentials.sensitiveHeaders = {{QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  credentials_ = credentials;
  // Holds an old cookie file, old cookie text and an unrelated option, to show which of them the
  // credentials replace.
  RetryDownloadPlan stored;
  stored.cookiesFile = QStringLiteral("/old/cookies.txt");
  stored.cookiesNetscapeContent = QStringLiteral("# Netscape HTTP Cookie File\nold\n");
  stored.socketTimeout = 9;

  const Outcome outcome = restore(stored);
  ASSERT_TRUE(outcome.restored) << outcome.failure.toStdString();
  const BrowserRecipeRestore& restored = *outcome.restored;
  // Credentials are asked for by the media URL, not by the page the user was watching.
  EXPECT_EQ(askedCredentials_, (QList<QPair<QString, QString>>{{QString::fromLatin1(kIntentId),
                                                                QStringLiteral("https://cdn.example.test/clip.mp4")}}));
  EXPECT_EQ(restored.plan.format, QStringLiteral("best"));
  // The session's cookies replace the stored text, while the stored file path and timeout pass
  // through unchanged.
  EXPECT_EQ(restored.plan.cookiesNetscapeContent, credentials.cookies);
  EXPECT_EQ(restored.plan.cookiesFile, QStringLiteral("/old/cookies.txt"));
  EXPECT_EQ(restored.plan.socketTimeout, 9) << "the stored options stay";
  EXPECT_FALSE(restored.plan.sourceUrlOverride.has_value());
  EXPECT_FALSE(restored.plan.resolvedMediaInfoJson.has_value());
  ASSERT_TRUE(restored.context.has_value());
  EXPECT_EQ(restored.requestUrl, QStringLiteral("https://cdn.example.test/clip.mp4"));
  EXPECT_EQ(restored.context->referer, QStringLiteral("https://example.test/watch/1"));
  EXPECT_EQ(restored.context->title, QStringLiteral("Clip one"));
  // The comparison includes order: the referer comes first, then the sensitive headers.
  const downloads::HttpHeaderList headers{{QStringLiteral("referer"), QStringLiteral("https://example.test/watch/1")},
                                          {QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  EXPECT_EQ(restored.context->headers, headers);
  // Sensitive headers without scopes stay with the recipe's own origin.
  EXPECT_EQ(restored.context->requestHeadersByOrigin,
            (QMap<QString, downloads::HttpHeaderList>{{QStringLiteral("https://cdn.example.test"), headers}}));

  // Without credentials the plan keeps its own cookie text.
  credentials_.reset();
  const Outcome bare = restore(stored);
  ASSERT_TRUE(bare.restored);
  EXPECT_EQ(bare.restored->plan.cookiesNetscapeContent, stored.cookiesNetscapeContent);
  // The context is still there without credentials, since the recipe supplies the referer, but no
  // headers are assigned to an origin.
  EXPECT_TRUE(bare.restored->context->requestHeadersByOrigin.isEmpty());
}

TEST_F(BrowserRecipeRestorerTest, EachKindRetriesFromItsOwnSource) {
  // The same resolved recipe with only its page moved to YouTube, so the page address alone
  // accounts for the different plan.
  Json youtubeStream = resolvedHandoff();
  at(youtubeStream, "/recipe/pageUrl") = "https://www.youtube.com/watch?v=abcdefghijk";
  // Dropping both the video option and the video format leaves nothing that names a picture, and
  // the plan is then expected to extract audio.
  Json audioPick = ytdlpHandoff();
  at(audioPick, "/intent/selection/mode") = "audio";
  at(audioPick, "/intent/selection").erase("videoOptionId");
  at(audioPick, "/intent/selection/container") = "m4a";
  at(audioPick, "/recipe").erase("videoFormatId");
  struct Case {
    const char* name;
    Json handoff;
    bool fallback;
    // Empty means the plan must carry no override at all, not that the case skips the check.
    std::optional<QString> sourceOverride;
    bool retrySelector;
    bool resolvedInfo;
    bool extractAudio;
  };
  // Falling back changes only the format selector of the first case and keeps its resolved info.
  // The YouTube stream uses the retry selector even without falling back, and carries the watch
  // page in place of the resolved info.
  const std::vector<Case> cases{
      {"a resolved stream elsewhere", resolvedHandoff(), false, std::nullopt, false, true, false},
      {"a resolved stream elsewhere, falling back", resolvedHandoff(), true, std::nullopt, true, true, false},
      {"a resolved YouTube stream: its watch page", youtubeStream, false,
       QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), true, false, false},
      {"a YouTube format pick: itself", ytdlpHandoff(), false, QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
       false, false, false},
      {"an audio pick without a stored plan", audioPick, false,
       QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), false, false, true},
  };
  for (const Case& c : cases) {
    store(c.handoff);
    // Selectors and resolved info are taken from the planner for the same hand-off, so this test
    // checks which of them is chosen and not how they are worded.
    const BrowserDownloadEnvelope envelope = envelopeOf(c.handoff);
    const Outcome outcome = restore(std::nullopt, c.fallback);
    ASSERT_TRUE(outcome.restored) << c.name << ": " << outcome.failure.toStdString();
    const RetryDownloadPlan& plan = outcome.restored->plan;
    EXPECT_EQ(plan.sourceUrlOverride, c.sourceOverride) << c.name;
    EXPECT_EQ(plan.format, c.retrySelector ? BrowserRecipePlanner::retryFormatSelector(envelope)
                                           : BrowserRecipePlanner::formatSelector(envelope).dataOrThrow())
        << c.name;
    EXPECT_EQ(plan.resolvedMediaInfoJson.has_value(), c.resolvedInfo) << c.name;
    if (c.resolvedInfo) EXPECT_EQ(plan.resolvedMediaInfoJson, BrowserRecipePlanner::resolvedInfoJson(envelope)) << c.name;
    EXPECT_EQ(plan.extractAudio, c.extractAudio) << c.name;
    EXPECT_FALSE(plan.forceKeyframesAtCuts) << c.name;
  }
}

TEST_F(BrowserRecipeRestorerTest, AFormatPickNeverGetsARefererContext) {
  store(ytdlpHandoff());
  BrowserRecipeCredentials credentials;
  // The direct recipe above gets a context with this same header, and here a scope for the YouTube
  // origin is added. The missing context therefore comes from the kind of recipe, not from having
  // nothing to send.
  credentials.sensitiveHeaders = {{QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  credentials.requestHeaderScopes = {
      {QStringLiteral("https://www.youtube.com"), {{QStringLiteral("x-youtube-client-name"), QStringLiteral("1")}}}};
  credentials_ = credentials;
  const Outcome outcome = restore();
  ASSERT_TRUE(outcome.restored) << outcome.failure.toStdString();
  EXPECT_FALSE(outcome.restored->context.has_value());
  EXPECT_FALSE(outcome.restored->requestUrl.has_value());
}

}  // namespace
}  // namespace app::browser
