// The reactions to a download that has just failed: engine checks, the runtime repair, the
// automatic sign-in and the hint, each once per change into failed.

#include "features/home/handoffs/failed_download_repairs.h"

#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using downloads::DownloadErrorCode;
using downloads::DownloadStatus;

// Only these fields are set. An empty `error` leaves `errorMessage` unset instead of holding an
// empty string.
downloads::DownloadEntity row(qint64 id, const QString& url, DownloadStatus status, const QString& error = {}) {
  downloads::DownloadEntity entity;
  entity.id = id;
  entity.url = url;
  entity.status = status;
  if (!error.isEmpty()) entity.errorMessage = error;
  return entity;
}

// A tally of the reactions, compared as a whole, so an expected value also proves that no other
// reaction ran and that none ran twice. The cases fill it by position: `Seen{0, 1, 0, {}, {...}}`
// means one outdated-engine call and one message. Swapping two of the counters would still compile
// but change what the cases check.
struct Seen {
  int blocked = 0;
  int outdated = 0;
  int repairs = 0;
  QList<std::pair<qint64, bool>> logins;  // id, fresh session
  QList<std::pair<bool, QString>> messages;
  bool operator==(const Seen&) const = default;
};

class FailedDownloadRepairsTest : public ::testing::Test {
 protected:
  // The callbacks write to this fixture through `this`, so the returned object must not outlive
  // the test. Each test holds it in a local variable, which is destroyed before the fixture.
  std::unique_ptr<FailedDownloadRepairs> make() {
    FailedDownloadRepairDependencies deps;
    deps.hasPendingAutomaticRecovery = [this](qint64 id) { return recovering.contains(id); };
    deps.engineBlocked = [this] { ++seen.blocked; };
    deps.engineOutdated = [this] { ++seen.outdated; };
    deps.repairJavaScriptRuntime = [this]() -> QCoro::Task<bool> {
      ++seen.repairs;
      co_return true;
    };
    // The link argument is dropped, so the tests pin down only the id and the fresh flag of a
    // sign-in.
    deps.autoLogin = [this](QString, qint64 id, bool fresh) -> QCoro::Task<void> {
      seen.logins.append({id, fresh});
      co_return;
    };
    // Inside the lambda `authRetried` is the fixture's set, not the callback being assigned. It is
    // read at call time, so a test may fill it after `make()`.
    deps.authRetried = [this](qint64 id) { return authRetried.contains(id); };
    deps.message = [this](bool error, const QString& message) { seen.messages.append({error, message}); };
    return std::make_unique<FailedDownloadRepairs>(std::move(deps));
  }

  // One download going from downloading to failed with `error`.
  Seen failOnce(const QString& url, const QString& error) {
    // Only the tally starts afresh. `recovering` and `authRetried` keep what the test put in them,
    // which is how a test prepares id 9 before calling this.
    seen = {};
    auto repairs = make();
    repairs->repairFailedDownloadDependencies(QList{row(9, url, DownloadStatus::downloading)},
                                              {row(9, url, DownloadStatus::failed, error)});
    // Reactions wait for a later turn of the event loop, so `repairs` has to stay alive while it
    // runs. Without this wait the tally would come back empty.
    app::testing::runFor(std::chrono::milliseconds(20));
    return seen;
  }

  Seen seen;
  // Ids reported as having an automatic retry pending; their failures must cause no reaction.
  QSet<qint64> recovering;
  QSet<qint64> authRetried;
};

// The site matters as well as the code: `cookieDbLocked:` leads to a sign-in for the TikTok link
// but only to a message for the plain one.
const QString kYouTube = QStringLiteral("https://www.youtube.com/watch?v=AbCdEf12345");
const QString kTikTok = QStringLiteral("https://www.tiktok.com/@someone/video/7234567890123456789");
const QString kPlain = QStringLiteral("https://media.example/v/1");

QString hint(DownloadErrorCode code) { return downloads::DownloadErrorCodeX::hint(code); }

TEST_F(FailedDownloadRepairsTest, EachCodeGetsItsReactionOnce) {
  struct Case {
    const char* name;
    QString url;
    QString error;
    Seen expected;
  };
  // Each error is a code, a colon and optional detail. For `unknown` the detail decides: "Unable
  // To Extract Video Data" on YouTube gives a sign-in for id 9, while "something else" gives
  // nothing.
  const QList<Case> cases{
      {"runtime missing", kPlain, QStringLiteral("jsRuntimeUnavailable:no JavaScript runtime"),
       Seen{0, 0, 1, {}, {{true, hint(DownloadErrorCode::jsRuntimeUnavailable)}}}},
      {"outdated engine", kPlain, QStringLiteral("extractorOutdated:"),
       Seen{0, 1, 0, {}, {{false, hint(DownloadErrorCode::extractorOutdated)}}}},
      {"bot wall", kYouTube, QStringLiteral("botWall:confirm you are not a bot"), Seen{1, 0, 0, {}, {}}},
      {"access denied", kPlain, QStringLiteral("accessDenied:HTTP Error 403"),
       Seen{1, 0, 0, {}, {{true, hint(DownloadErrorCode::accessDenied)}}}},
      {"login", kYouTube, QStringLiteral("loginRequired:Sign in to confirm your age"), Seen{0, 0, 0, {{9, false}}, {}}},
      {"locked cookies, known platform", kTikTok, QStringLiteral("cookieDbLocked:"), Seen{0, 0, 0, {{9, false}}, {}}},
      {"locked cookies, other site", kPlain, QStringLiteral("cookieDbLocked:"),
       Seen{0, 0, 0, {}, {{true, hint(DownloadErrorCode::cookieDbLocked)}}}},
      {"ambiguous wall", kYouTube, QStringLiteral("unknown:ERROR: Unable To Extract Video Data"),
       Seen{0, 0, 0, {{9, false}}, {}}},
      {"plain unknown", kYouTube, QStringLiteral("unknown:something else"), Seen{}},
      {"no space", kPlain, QStringLiteral("diskFull:"), Seen{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failOnce(c.url, c.error), c.expected);
  }
}

TEST_F(FailedDownloadRepairsTest, OnlyAChangeIntoFailedCounts) {
  const QString error = QStringLiteral("jsRuntimeUnavailable:");
  auto repairs = make();
  // Listed failed from the start, still failed, new and failed, or failed while a retry waits.
  repairs->repairFailedDownloadDependencies(std::nullopt, {row(1, kPlain, DownloadStatus::failed, error)});
  // Row 1 was failed before and still is; row 2 has no earlier entry. Neither is a change from
  // another status into failed.
  repairs->repairFailedDownloadDependencies(QList{row(1, kPlain, DownloadStatus::failed, error)},
                                            {row(1, kPlain, DownloadStatus::failed, error),
                                             row(2, kPlain, DownloadStatus::failed, error)});
  // Row 3 does go from downloading to failed, so only its entry in `recovering` keeps it quiet.
  recovering.insert(3);
  repairs->repairFailedDownloadDependencies(QList{row(3, kPlain, DownloadStatus::downloading)},
                                            {row(3, kPlain, DownloadStatus::failed, error)});
  // A download without any link is skipped too.
  repairs->repairFailedDownloadDependencies(QList{row(4, QString(), DownloadStatus::downloading)},
                                            {row(4, QString(), DownloadStatus::failed, error)});
  // One wait covers all the calls above. Checking the tally without it would pass even if
  // reactions were queued.
  app::testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, Seen{});
}

TEST_F(FailedDownloadRepairsTest, NothingRunsInsideTheNotificationOrAfterTheScreenWent) {
  auto repairs = make();
  repairs->repairFailedDownloadDependencies(QList{row(5, kPlain, DownloadStatus::downloading)},
                                            {row(5, kPlain, DownloadStatus::failed, QStringLiteral("jsRuntimeUnavailable:"))});
  EXPECT_EQ(seen, Seen{}) << "deferred to the next turn";
  // Destroyed while the reaction is still pending; the wait that follows gives that reaction its
  // chance to run, and it must not.
  repairs.reset();
  app::testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, Seen{});
}

TEST_F(FailedDownloadRepairsTest, AlreadyRetriedSignInsAreNotTriedAgainByTheLockedOrAmbiguousRoads) {
  // 9 is the id `failOnce` gives its row. Without this entry both the locked-cookies and the
  // ambiguous case would expect the sign-in `{9, false}`, as in the table of codes.
  authRetried.insert(9);
  // The parentheses around `Seen{...}` are needed because the preprocessor would otherwise split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ(failOnce(kTikTok, QStringLiteral("cookieDbLocked:")),
            (Seen{0, 0, 0, {}, {{true, hint(DownloadErrorCode::cookieDbLocked)}}}));
  EXPECT_EQ(failOnce(kYouTube, QStringLiteral("unknown:cannot parse data")), Seen{});
  // The login road leaves that test to the sign-in, which shows the hint.
  EXPECT_EQ(failOnce(kYouTube, QStringLiteral("loginRequired:")), (Seen{0, 0, 0, {{9, false}}, {}}));
}

}  // namespace
}  // namespace app::home
