/*
 * Checks how a download record becomes the body shown for its status. Routing turns a status and a
 * missing-file flag into a body kind, and statusBodyContent turns that kind, the record and a set
 * of facts into texts, progress and actions. Most tests are tables: each row is built into a
 * record, run through statusBodyContent and compared with the expected title, subtitle and action
 * ids. The last test carries the same content on into real card widgets and saves one picture per
 * brightness. It also changes the current theme appearance, which it has to put back.
 */
#include "features/download_views/item_view/download_status_bodies.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

// Expected texts go through the same lookup as the code under test, so the tables pin down which
// key and arguments a body uses and not the wording behind them.
QString tr(const QString& key, const l10n::NamedArgs& named = {}, const QStringList& positional = {}) {
  return l10n::translate(key, named, positional);
}

// Builds a record with plain defaults, then runs adjust last so that a test can override any of
// them, the id, url and engine included. Byte counters, error message and work folder keep
// whatever the entity starts with unless adjust sets them.
downloads::DownloadEntity bodyRecord(downloads::DownloadStatus status, const std::function<void(downloads::DownloadEntity&)>& adjust = {}) {
  downloads::DownloadEntity d;
  d.id = 42;
  d.url = QStringLiteral("https://media.test/42.mp4");
  d.filename = QStringLiteral("clip.mp4");
  d.savePath = QStringLiteral("/tmp/save");
  d.status = status;
  d.engine = downloads::DownloadEngine::native;
  if (adjust) adjust(d);
  return d;
}

// Flattens the actions into strings in their given order, with a star after the primary one.
// Comparing the list therefore checks presence, order and emphasis together: "signIn*", "retry"
// means both are offered and only the first is primary.
QStringList actionIds(const StatusBodyContent& content) {
  QStringList ids;
  for (const StatusBodyActionSpec& a : content.actions) ids << statusBodyActionId(a.action) + (a.primary ? QStringLiteral("*") : QString());
  return ids;
}

TEST(DownloadStatusBodiesTest, RoutesEveryStatusToItsBody) {
  struct Case {
    // The missing flag tells the two completed rows apart: with the file gone the route is
    // missingFile, with the file present it is no body at all, hence the optional.
    downloads::DownloadStatus status;
    bool missing;
    std::optional<StatusBodyKind> body;
  };
  const Case cases[] = {
      {downloads::DownloadStatus::pending, false, StatusBodyKind::queued},
      {downloads::DownloadStatus::queued, false, StatusBodyKind::queued},
      {downloads::DownloadStatus::downloading, false, StatusBodyKind::downloading},
      {downloads::DownloadStatus::postProcessing, false, StatusBodyKind::processing},
      {downloads::DownloadStatus::merging, false, StatusBodyKind::processing},
      {downloads::DownloadStatus::remuxing, false, StatusBodyKind::processing},
      {downloads::DownloadStatus::converting, false, StatusBodyKind::processing},
      {downloads::DownloadStatus::paused, false, StatusBodyKind::paused},
      {downloads::DownloadStatus::failed, false, StatusBodyKind::failed},
      {downloads::DownloadStatus::cancelled, false, StatusBodyKind::cancelled},
      {downloads::DownloadStatus::waitingForNetwork, false, StatusBodyKind::waitingForNetwork},
      {downloads::DownloadStatus::completed, true, StatusBodyKind::missingFile},
      {downloads::DownloadStatus::completed, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The status name is printed on failure, since the loop would otherwise not say which row
    // broke.
    EXPECT_EQ(routeItemBody(bodyRecord(c.status), c.missing).status, c.body) << name(c.status).toStdString();
  }
}

TEST(DownloadStatusBodiesTest, FormatsBytesAndRoundsPercentHalvesAway) {
  // Negative and zero sizes both read "0 B". Small values keep one decimal (50 gives "50.0 B") and
  // larger ones drop it (150000000 / 1048576 is about 143.05, shown as "143 MB"). TB is the last
  // unit, so five times 1024 to the fifth power stays "5120 TB". The qint64 cast comes first so
  // that the product is not computed in int, where it would overflow.
  const std::pair<qint64, const char*> bytes[] = {
      {-5, "0 B"}, {0, "0 B"}, {50, "50.0 B"}, {512, "512 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"},
      {150000000, "143 MB"}, {qint64(5) * 1024 * 1024 * 1024 * 1024 * 1024, "5120 TB"},
  };
  for (const auto& [value, text] : bytes) EXPECT_EQ(formatStatusBytes(value), QString::fromLatin1(text)) << value;
  // 5 of 200 is exactly 2.5 %, the value that separates the rounding rules: halves away from zero
  // give 3, halves to even would give 2.
  EXPECT_EQ(statusPercent(bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
              d.downloadedBytes = 5;
              d.totalBytes = 200;  // 2.5 %
            })),
            3);
  // Negative or absurd counters never leave 0..100.
  EXPECT_EQ(statusPercent(bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
              d.downloadedBytes = -50;
              d.totalBytes = 100;
            })),
            0);
  // 900 of 100 bytes would be 900 %, so this row covers the upper clamp as the one before covers
  // the lower.
  EXPECT_EQ(statusPercent(bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
              d.downloadedBytes = 900;
              d.totalBytes = 100;
            })),
            100);
}

TEST(DownloadStatusBodiesTest, UnfinishedBodiesShowTheirTextsProgressAndActions) {
  // Default facts: no sign-in, advice, reporting or processing state is supplied, so these rows
  // depend on the kind and the record alone.
  const StatusBodyFacts facts;
  struct Case {
    const char* what;
    StatusBodyKind kind;
    downloads::DownloadEntity record;
    QString title;
    QString subtitle;
    std::optional<double> progress;
    QStringList actions;
  };
  // No byte counts are set, which is what makes the body say it is preparing and leave the
  // progress empty, although its title still reads 0 %.
  const downloads::DownloadEntity preparing = bodyRecord(downloads::DownloadStatus::downloading);
  // 1536 / 1048576 is about 0.0015, so the title rounds to 0 % while the progress keeps the exact
  // fraction. The two must not be derived from each other.
  const downloads::DownloadEntity sized = bodyRecord(downloads::DownloadStatus::downloading, [](downloads::DownloadEntity& d) {
    d.downloadedBytes = 1536;
    d.totalBytes = 1048576;
  });
  // A one-shot engine loses the pause action while downloading; cancel is what remains.
  const downloads::DownloadEntity oneShotDownloading = bodyRecord(downloads::DownloadStatus::downloading, [](downloads::DownloadEntity& d) {
    d.engine = downloads::DownloadEngine::nativePostOnce;
  });
  const downloads::DownloadEntity paused = bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
    d.downloadedBytes = 50;
    d.totalBytes = 100;
  });
  // When such a download is paused after all, recapture takes the place of resume as the primary
  // action. The other one-shot engine is used here, so both values are exercised across the table.
  const downloads::DownloadEntity oneShotPaused = bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
    d.engine = downloads::DownloadEngine::ytdlpPostOnce;
  });
  const downloads::DownloadEntity cancelled = bodyRecord(downloads::DownloadStatus::cancelled);
  // Cancelled one-shot records swap redownload for recapture, and their subtitle changes too: it
  // tells the user to open the specific video.
  const downloads::DownloadEntity oneShotCancelled = bodyRecord(downloads::DownloadStatus::cancelled, [](downloads::DownloadEntity& d) {
    d.engine = downloads::DownloadEngine::nativePostOnce;
  });
  const downloads::DownloadEntity waiting = bodyRecord(downloads::DownloadStatus::waitingForNetwork);
  const downloads::DownloadEntity missing = bodyRecord(downloads::DownloadStatus::completed);
  const downloads::DownloadEntity oneShotMissing = bodyRecord(downloads::DownloadStatus::completed, [](downloads::DownloadEntity& d) {
    d.engine = downloads::DownloadEngine::ytdlpPostOnce;
  });
  // In the progress column nullopt means that no fraction is known, which is different from 0.0. A
  // paused record at 50 of 100 bytes gives "50" in the title and 0.5 here.
  const Case cases[] = {
      {"queued", StatusBodyKind::queued, bodyRecord(downloads::DownloadStatus::queued), tr("rightPanel.pendingTitle"),
       tr("rightPanel.pendingSubtitle"), std::nullopt, {"cancel"}},
      {"preparing", StatusBodyKind::downloading, preparing,
       tr("rightPanel.downloadingTitle", {{"percent", "0"}}), tr("rightPanel.downloadingPreparingSource"),
       std::nullopt, {"pause", "cancel"}},
      {"sized", StatusBodyKind::downloading, sized, tr("rightPanel.downloadingTitle", {{"percent", "0"}}),
       "1.5 KB / 1.0 MB", 1536.0 / 1048576.0, {"pause", "cancel"}},
      {"one-shot downloading", StatusBodyKind::downloading, oneShotDownloading,
       tr("rightPanel.downloadingTitle", {{"percent", "0"}}), tr("rightPanel.downloadingPreparingSource"),
       std::nullopt, {"cancel"}},
      {"paused", StatusBodyKind::paused, paused, tr("rightPanel.pausedTitle", {{"percent", "50"}}),
       tr("rightPanel.pausedSubtitle"), 0.5, {"resume*", "cancel"}},
      {"one-shot paused", StatusBodyKind::paused, oneShotPaused, tr("rightPanel.pausedTitle", {{"percent", "0"}}),
       tr("rightPanel.pausedSubtitle"), std::nullopt, {"recapture*", "cancel"}},
      {"cancelled", StatusBodyKind::cancelled, cancelled, tr("rightPanel.cancelledTitle"),
       tr("rightPanel.cancelledSubtitle"), std::nullopt, {"redownload*", "delete"}},
      {"one-shot cancelled", StatusBodyKind::cancelled, oneShotCancelled, tr("rightPanel.cancelledTitle"),
       tr("browser.mediaSniffOpenSpecificVideo"), std::nullopt, {"recapture*", "delete"}},
      {"waiting", StatusBodyKind::waitingForNetwork, waiting, tr("rightPanel.waitingNetworkTitle"),
       tr("rightPanel.waitingNetworkSubtitle"), std::nullopt, {"cancel"}},
      {"missing", StatusBodyKind::missingFile, missing, tr("rightPanel.fileMissingTitle"),
       tr("rightPanel.fileMissingSubtitle"), std::nullopt, {"missingFileRecover*", "removeFromList"}},
      {"one-shot missing", StatusBodyKind::missingFile, oneShotMissing, tr("rightPanel.fileMissingTitle"),
       tr("rightPanel.fileMissingSubtitle"), std::nullopt, {"missingFileRecover*", "removeFromList"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StatusBodyContent content = statusBodyContent(c.kind, c.record, facts);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.subtitle, c.subtitle);
    // ASSERT and not EXPECT: a mismatch has to end the test here, because the next line
    // dereferences the content's optional on the strength of this check.
    ASSERT_EQ(content.progress.has_value(), c.progress.has_value());
    if (c.progress) EXPECT_DOUBLE_EQ(*content.progress, *c.progress);
    // Only the processing body asks for a bar without a value; none of the kinds in this table may
    // do so.
    EXPECT_FALSE(content.alwaysShowProgress);
    EXPECT_EQ(actionIds(content), c.actions);
  }
  // The missing file of a one-shot capture opens the browser; any other downloads again.
  EXPECT_EQ(statusBodyContent(StatusBodyKind::missingFile, oneShotMissing, facts).actions[0].label,
            tr("home.openBrowser"));
  // Both missing-file rows carry the same action id, so the table above cannot tell them apart.
  // The label is where they differ.
  EXPECT_EQ(statusBodyContent(StatusBodyKind::missingFile, missing, facts).actions[0].label,
            tr("downloads.redownload"));
}

TEST(DownloadStatusBodiesTest, FailedBodyOffersSignInOnlyWhereADialogExists) {
  struct Case {
    const char* what;
    // Without an error the body falls back to the general failure title and hint. Unprefixed text
    // that yields no code, such as the bare markup row, ends up in the same place.
    std::optional<QString> error;
    QString url;
    bool signInAvailable;
    bool expired;
    QString title;
    QString subtitle;
    QStringList actions;
  };
  const QString yt = QStringLiteral("https://www.youtube.com/watch?v=abc");
  // Stored messages carry their code in front of the text, as the "unknown:" row below spells out
  // by hand. The body reads the code back from there to choose title, hint and actions.
  const QString login = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::loginRequired, "Sign in to confirm");
  const QString bot = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::botWall, "Sign in to confirm you're not a bot");
  const QString timeout = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::networkTimeout, "timed out");
  // Takes the raw tool output through the real classifier before storing it. Rows built this way
  // also break when the classifier starts to sort the text differently, while login, bot and
  // timeout name their code directly.
  const auto stored = [](const char* line) {
    const QString text = QString::fromLatin1(line);
    return downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorClassifier::classifyMessage(text), text);
  };
  const QString stalled = stored("unable to download video data: [Errno 2] No such file or directory: 'clip.mp4.part'");
  // A 407 comes from the proxy and not from the site. The row pairs it with a YouTube url and an
  // available sign-in to show that the site's sign-in is still not offered; the settings are.
  const QString proxy = stored(
      "[generic] None: Unable to download webpage: HTTP Error 407: Proxy Authentication Required (caused by "
      "<HTTPError 407: 'Proxy Authentication Required'>)");
  // 100 KB of markup: never shown, the card speaks of the code.
  const QString markup = QStringLiteral("<b>boom</b>").repeated(10000);
  // For a login error, an available sign-in changes three things: the texts name the platform,
  // signIn becomes primary and retry loses its star. Expiry then changes only the subtitle. The
  // bot wall keeps its own title and hint even with expired set, but gets the same actions as a
  // login error.
  const Case cases[] = {
      {"no code", std::nullopt, "https://media.test/a.mp4", true, false, tr("rightPanel.failedTitle"),
       tr("rightPanel.failedDefaultHint"), {"retry*", "delete"}},
      {"markup", markup, "https://media.test/a.mp4", false, false, tr("rightPanel.failedTitle"),
       tr("rightPanel.failedDefaultHint"), {"retry*", "delete"}},
      {"stored markup", "unknown:" + markup, "https://media.test/a.mp4", false, false,
       downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::unknown), downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::unknown),
       {"retry*", "delete"}},
      {"timeout", timeout, "https://media.test/a.mp4", false, false, downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::networkTimeout),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::networkTimeout), {"retry*", "openSettings", "delete"}},
      {"login without dialog", login, yt, false, false, downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::loginRequired),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::loginRequired), {"retry*", "delete"}},
      {"login", login, yt, true, false, tr("downloads.needsSignInTitle", {}, {"YouTube"}),
       tr("downloads.needsSignIn", {}, {"YouTube"}), {"signIn*", "retry", "delete"}},
      {"login expired", login, yt, true, true, tr("downloads.needsSignInTitle", {}, {"YouTube"}),
       tr("downloads.signInExpired", {}, {"YouTube"}), {"signIn*", "retry", "delete"}},
      {"bot wall", bot, yt, true, true, downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::botWall),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::botWall), {"signIn*", "retry", "delete"}},
      // yt-dlp's words for a server that sent headers and then nothing, as the download stores them.
      {"stalled after the headers", stalled, "https://media.test/a.mp4", false, false, tr("downloads.stalledTitle"),
       tr("downloads.stalledHint"), {"retry*", "openSettings", "delete"}},
      {"a proxy's 407 on a site with a sign-in", proxy, yt, true, false, tr("downloads.proxySignInTitle"),
       tr("downloads.proxySignInHint"), {"retry*", "openSettings", "delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Error and url are both set per row because the outcome depends on the pair: the code says
    // what went wrong, the url which site it concerns.
    const downloads::DownloadEntity record = bodyRecord(downloads::DownloadStatus::failed, [&](downloads::DownloadEntity& d) {
      d.errorMessage = c.error;
      d.url = c.url;
    });
    StatusBodyFacts facts;
    facts.signInAvailable = c.signInAvailable;
    facts.signInExpired = c.expired;
    const StatusBodyContent content = statusBodyContent(StatusBodyKind::failed, record, facts);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.subtitle, c.subtitle);
    EXPECT_EQ(actionIds(content), c.actions);
    EXPECT_EQ(content.iconRole, QStringLiteral("error"));
    // A failed body never carries a fraction in these rows, so the card has no bar to draw.
    EXPECT_FALSE(content.progress.has_value());
  }
  // StatusBodyFacts{true} fills its first member by position, so this case relies on
  // signInAvailable staying first in that type.
  const StatusBodyContent signIn = statusBodyContent(
      StatusBodyKind::failed, bodyRecord(downloads::DownloadStatus::failed, [&](downloads::DownloadEntity& d) {
        d.errorMessage = login;
        d.url = yt;
      }),
      StatusBodyFacts{true});
  EXPECT_EQ(signIn.actions[0].label, tr("home.loginTo", {{"platform", "YouTube"}}));
  // The url is the one thing in this record that points to YouTube apart from the error text,
  // which names no site, so the platform has to come from it.
  EXPECT_EQ(signIn.platform, core::VideoPlatform::youtube);
}

// The failure advice stands for the error's hint; advice that did not help leaves the card without
// one, its help adds "show me how", and a card that can report its error says so.
TEST(DownloadStatusBodiesTest, AFailedCardShowsTheAdviceItIsGivenInPlaceOfTheErrorsHint) {
  struct Case {
    const char* what;
    std::optional<QString> error;
    // No advice and advice with an empty text are different inputs: the first leaves the error's
    // hint in place, the second replaces it with nothing.
    std::optional<FailedCardAdvice> advice;
    bool report;
    QString subtitle;
    std::optional<QString> adviceId;
    QStringList actions;
  };
  const QString timeout = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::networkTimeout, "timed out");
  const QString tls = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::sslError, "certificate verify failed");
  const FailedCardAdvice published{QStringLiteral("tlsIntercepted"), QStringLiteral("Your network reads secure traffic."), false, false, false};
  // The first flag is the one that marks available help. It is set here alone, and this is the one
  // row that gains showMeHow, placed right after the retry.
  const FailedCardAdvice withHelp{QStringLiteral("macPythonCertificates"), QStringLiteral("Update the certificates."), true, false, false};
  // Advice flagged as disproven for this download is still shown with its text and id; the flags
  // do not bring the error's hint back.
  const FailedCardAdvice disprovenHere{QStringLiteral("networkTimeout"), QStringLiteral("Check the connection."), false, true, true};
  // No id and no text: the subtitle becomes empty instead of falling back to the hint, and the
  // content reports no advice id.
  const FailedCardAdvice personInstead{std::nullopt, QString(), false, false, true};
  // Advice needs an error code to stand on. In the "no code" row the published advice is dropped,
  // id included, and the default hint returns. The other actions still follow the error, so a
  // timeout keeps openSettings with any advice while a TLS error has none. Reporting adds its
  // action just before delete.
  const Case cases[] = {
      {"no advice: the error's hint", timeout, std::nullopt, false, downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::networkTimeout),
       std::nullopt, {"retry*", "openSettings", "delete"}},
      {"published advice", tls, published, false, published.text, published.adviceId, {"retry*", "delete"}},
      {"advice with its help", tls, withHelp, false, withHelp.text, withHelp.adviceId, {"retry*", "showMeHow", "delete"}},
      {"disproven on this download", timeout, disprovenHere, false, disprovenHere.text, disprovenHere.adviceId,
       {"retry*", "openSettings", "delete"}},
      {"a person instead", timeout, personInstead, false, QString(), std::nullopt, {"retry*", "openSettings", "delete"}},
      {"no code: advice ignored", std::nullopt, published, false, tr("rightPanel.failedDefaultHint"), std::nullopt,
       {"retry*", "delete"}},
      {"reportable", timeout, std::nullopt, true, downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::networkTimeout), std::nullopt,
       {"retry*", "openSettings", "reportError", "delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const downloads::DownloadEntity record = bodyRecord(downloads::DownloadStatus::failed, [&](downloads::DownloadEntity& d) { d.errorMessage = c.error; });
    StatusBodyFacts facts;
    facts.advice = c.advice;
    facts.reportAvailable = c.report;
    const StatusBodyContent content = statusBodyContent(StatusBodyKind::failed, record, facts);
    EXPECT_EQ(content.subtitle, c.subtitle);
    // The id has to come through with the text so that the caller can tell which advice the card
    // is showing.
    EXPECT_EQ(content.adviceId, c.adviceId);
    EXPECT_EQ(actionIds(content), c.actions);
    // Labels are checked only on rows that have the action; whether it should be there at all was
    // settled by the list comparison above.
    for (const StatusBodyActionSpec& action : content.actions) {
      if (action.action == StatusBodyAction::showMeHow) EXPECT_EQ(action.label, tr("signals.advice.showMeHow"));
      if (action.action == StatusBodyAction::reportError) EXPECT_EQ(action.label, tr("contextMenu.reportError"));
    }
  }
}

// A full disk with partial files still in a work folder offers to free them, beside the retry.
TEST(DownloadStatusBodiesTest, AFullDiskFailureWithAWorkFolderOffersToFreeIt) {
  struct Case {
    const char* what;
    downloads::DownloadStatus status;
    downloads::DownloadErrorCode code;
    // An absent folder and an empty path count alike as nothing to free.
    std::optional<QString> workFolder;
    QStringList actions;
  };
  const QString work = QStringLiteral("/home/u/Videos/.work/7_work");
  // freeSpace needs both conditions: the diskFull code and a folder path. Each of the last three
  // rows takes one of them away, and the action disappears.
  const Case cases[] = {
      {"full disk, partials kept", downloads::DownloadStatus::failed, downloads::DownloadErrorCode::diskFull, work,
       {"retry*", "freeSpace", "delete"}},
      {"full disk, nothing kept", downloads::DownloadStatus::failed, downloads::DownloadErrorCode::diskFull, std::nullopt, {"retry*", "delete"}},
      {"full disk, empty path", downloads::DownloadStatus::failed, downloads::DownloadErrorCode::diskFull, QString(), {"retry*", "delete"}},
      {"another failure", downloads::DownloadStatus::failed, downloads::DownloadErrorCode::unknown, work, {"retry*", "delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const downloads::DownloadEntity record = bodyRecord(c.status, [&](downloads::DownloadEntity& d) {
      // The text is the same in every row, even the one stored as unknown. That row gets no
      // freeSpace although its words speak of a full device, so the stored code decides and the
      // text is not classified again.
      d.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(c.code, "No space left on device");
      d.tempDirPath = c.workFolder;
    });
    const StatusBodyContent content = statusBodyContent(StatusBodyKind::failed, record, StatusBodyFacts{});
    EXPECT_EQ(actionIds(content), c.actions);
    for (const StatusBodyActionSpec& action : content.actions) {
      if (action.action == StatusBodyAction::freeSpace) EXPECT_EQ(action.label, tr("downloads.freeSpace"));
    }
  }
}

TEST(DownloadStatusBodiesTest, ProcessingBodyShowsElapsedTimeAndAMovingBar) {
  const downloads::DownloadEntity record = bodyRecord(downloads::DownloadStatus::merging, [](downloads::DownloadEntity& d) { d.id = 9001; });
  StatusBodyFacts facts;
  // A fixed start in UTC, with now set from it below, keeps the elapsed time independent of the
  // real clock and the local time zone.
  const QDateTime started(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC);
  facts.processing = ProcessingState{record.id, false, started, std::nullopt};
  // 65 seconds are one minute and five seconds; the seconds are padded to two digits, which gives
  // "1:05" and not "1:5".
  facts.now = started.addSecs(65);
  StatusBodyContent content = statusBodyContent(StatusBodyKind::processing, record, facts);
  EXPECT_EQ(content.title, displayLabel(downloads::DownloadStatus::merging));
  EXPECT_EQ(content.subtitle, tr("rightPanel.processingElapsed", {{"time", "1:05"}}));
  // This flag together with an empty progress is what asks for the moving bar: it is to be shown,
  // but there is no fraction to fill it to.
  EXPECT_TRUE(content.alwaysShowProgress);
  EXPECT_FALSE(content.progress.has_value());
  EXPECT_EQ(actionIds(content), QStringList{"cancel"});
  // The colour is written as alpha, red, green, blue, so the leading FF means fully opaque.
  EXPECT_EQ(statusIconColour(content.iconRole), QColor::fromRgba(0xFF8B5CF6));
  // Without a start time there is no detail and nothing ticks.
  facts.processing = ProcessingState{record.id, false, std::nullopt, std::nullopt};
  content = statusBodyContent(StatusBodyKind::processing, record, facts);
  EXPECT_TRUE(content.subtitle.isEmpty());
  EXPECT_FALSE(facts.processing->ticks());
  // Waiting for an output slot: the waiting text, no value, no ticking.
  facts.processing = ProcessingState{record.id, true, started, std::nullopt};
  content = statusBodyContent(StatusBodyKind::processing, record, facts);
  EXPECT_EQ(content.subtitle, facts.processing->detail(facts.now).value_or(QString()));
  // Needed beside the comparison above, which would also hold if the state gave no detail and both
  // sides were empty.
  EXPECT_FALSE(content.subtitle.isEmpty());
  EXPECT_FALSE(content.progress.has_value());
  EXPECT_FALSE(facts.processing->ticks());
}

}  // namespace
}  // namespace app::download_views

// Every status body as the panel draws it, light and dark, saved for a look.
#include "features/download_views/item_view/status_card.h"
#include "support/build_paths.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QDir>
#include <QtWidgets/QGridLayout>

namespace app::download_views {
namespace {

// The helpers from the top are usable here because an unnamed namespace reopened in the same
// translation unit is the same namespace.
TEST(DownloadStatusBodiesTest, EveryBodyDrawsInLightAndDark) {
  const QString login = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::loginRequired, "Sign in");
  const QString timeout = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::networkTimeout, "timed out");
  struct Sample {
    StatusBodyKind kind;
    downloads::DownloadEntity record;
    StatusBodyFacts facts;
  };
  StatusBodyFacts signIn;
  signIn.signInAvailable = true;
  StatusBodyFacts processing;
  // Started 75 seconds before now, so the card reads about 1:15. Now is stored in the facts and
  // not read again while drawing, so the light and dark pictures show the same time.
  processing.processing = ProcessingState{7, false, QDateTime::currentDateTime().addSecs(-75), std::nullopt};
  processing.now = QDateTime::currentDateTime();
  const QList<Sample> samples = {
      {StatusBodyKind::queued, bodyRecord(downloads::DownloadStatus::queued), {}},
      {StatusBodyKind::downloading, bodyRecord(downloads::DownloadStatus::downloading, [](downloads::DownloadEntity& d) {
         // 48 of 150 MB is 32 %, enough for a partly filled bar. Both products fit in an int, the
         // larger being 157286400.
         d.downloadedBytes = 48 * 1024 * 1024;
         d.totalBytes = 150 * 1024 * 1024;
       }), {}},
      {StatusBodyKind::processing, bodyRecord(downloads::DownloadStatus::merging), processing},
      {StatusBodyKind::paused, bodyRecord(downloads::DownloadStatus::paused, [](downloads::DownloadEntity& d) {
         d.downloadedBytes = 30;
         d.totalBytes = 100;
       }), {}},
      {StatusBodyKind::failed, bodyRecord(downloads::DownloadStatus::failed, [&](downloads::DownloadEntity& d) {
         d.errorMessage = login;
         d.url = QStringLiteral("https://www.youtube.com/watch?v=abc");
       }), signIn},
      {StatusBodyKind::failed, bodyRecord(downloads::DownloadStatus::failed, [&](downloads::DownloadEntity& d) { d.errorMessage = timeout; }), {}},
      {StatusBodyKind::cancelled, bodyRecord(downloads::DownloadStatus::cancelled), {}},
      {StatusBodyKind::waitingForNetwork, bodyRecord(downloads::DownloadStatus::waitingForNetwork), {}},
      {StatusBodyKind::missingFile, bodyRecord(downloads::DownloadStatus::completed), {}},
  };
  // The appearance is shared state outside this test, so it is kept here and set again after the
  // loop. The checks in between are EXPECTs, which do not leave the function, so a failed one
  // still reaches the restore.
  const theme::Appearance before = theme::Appearance::current();
  for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
    // Starts from the saved appearance each time, so the two passes differ in brightness and
    // nothing else.
    theme::Appearance appearance = before;
    appearance.brightness = brightness;
    // Has to come before the sheet and cards are made, because the background role is read from
    // the current appearance just below.
    theme::Appearance::setCurrent(appearance);
    QWidget sheet;
    // A plain QWidget used as a window gets its background from the palette's Window colour, which
    // is replaced here with the theme's own.
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme::AppColors::roles().background));
    sheet.setPalette(palette);
    auto* grid = new QGridLayout(&sheet);
    grid->setContentsMargins(20, 12, 20, 24);
    grid->setSpacing(16);
    int i = 0;
    for (const Sample& s : samples) {
      const StatusBodyContent content = statusBodyContent(s.kind, s.record, s.facts);
      StatusCardContent card;
      card.iconName = content.iconName;
      // The body only names a role for its icon; the card takes a finished colour, so the role is
      // resolved at this step.
      card.iconColour = statusIconColour(content.iconRole);
      card.title = content.title;
      card.subtitle = content.subtitle;
      card.progress = content.progress;
      card.alwaysShowProgress = content.alwaysShowProgress;
      for (const StatusBodyActionSpec& a : content.actions) {
        card.actions << StatusCardAction{statusBodyActionId(a.action), a.iconName, a.label, a.primary, a.destructive, {}};
      }
      // Created without a parent; adding it to the grid hands it to the sheet. The sheet lives on
      // the stack of this pass and deletes its cards when the pass ends.
      auto* widget = new StatusCard(card);
      widget->setFixedWidth(320);
      // Three cards to a row: i = 7 lands in row 2, column 1. The nine samples fill three rows.
      grid->addWidget(widget, i / 3, i % 3, Qt::AlignTop);
      ++i;
    }
    // Three cards of 320, two gaps of 16 and margins of 20 on both sides come to 1032, so the
    // width of 1060 holds a full row.
    sheet.resize(1060, 700);
    sheet.show();
    testing::runFor(std::chrono::milliseconds(50));
    const QString file = QDir(testing::screenshotDirectory())
                             .filePath(brightness == theme::Brightness::dark ? QStringLiteral("status_bodies_dark.png")
                                                                             : QStringLiteral("status_bodies_light.png"));
    // save returns false when the picture cannot be written, for example into a folder that does
    // not exist, and that fails the test. How the cards look is left to whoever opens the picture.
    EXPECT_TRUE(sheet.grab().save(file));
  }
  // Puts the earlier appearance back so that tests running later in this process do not inherit
  // the dark one.
  theme::Appearance::setCurrent(before);
}

}  // namespace
}  // namespace app::download_views
