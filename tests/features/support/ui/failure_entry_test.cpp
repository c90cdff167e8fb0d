/*
 * Builds failed downloads by hand, groups them and checks the entry that deriveFailureEntry makes
 * of each group: its texts, buttons, link, settings page and ticket. The cases run through
 * entryFor, which diagnoses the group's latest download and hands that diagnosis on with the
 * platforms that have stored cookies. Where an entry should repeat the diagnosis, the expected
 * text comes from diagnosing an equal record again, so the tests follow its wording; the sign-in
 * texts are spelled out. The last test calls the settings page choice and the ticket subject
 * directly, without a download.
 */
#include "features/support/ui/failure_entry.h"

#include "core/platform/video_platform.h"
#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_entity.h"

#include <gtest/gtest.h>

namespace app::support {
namespace {

using support::RecommendedAction;
using support::RecommendedActionType;
using downloads::DownloadEngine;
using downloads::DownloadEntity;
using downloads::DownloadErrorCode;
using downloads::DownloadStatus;

// A fixed clock: an entry's diagnosis and the one it is compared with get the same time, so
// nothing that depends on the time can differ between them.
const QDateTime kEntryNow(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);

// The platform stays "youtube" even for a Vimeo link, while the tests expect "Vimeo" in the entry,
// so the site's name cannot simply be copied from that field. The title is padded with spaces to
// show that it gets trimmed.
DownloadEntity failedOn(QString url, DownloadErrorCode code, qint64 id = 1) {
  DownloadEntity one;
  one.id = id;
  one.status = DownloadStatus::failed;
  one.url = std::move(url);
  one.platform = QStringLiteral("youtube");
  one.filename = QStringLiteral("clip-%1.mp4").arg(id);
  one.title = QStringLiteral("  Evening lecture  ");
  one.engine = DownloadEngine::ytdlp;
  // The stored message is the one field here that carries the error code, so the diagnosis has to
  // read it back from this text.
  one.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(code, QStringLiteral("the tool's words"));
  return one;
}

FailureGroup groupOf(QList<DownloadEntity> members) { return FailureGroup{std::move(members)}; }

// The cookies go to the derivation and not to the diagnosis, so they can change an entry's wording
// but never the code behind it.
FailureEntry entryFor(const FailureGroup& group, const QStringList& cookies = {}) {
  return deriveFailureEntry(group, support::diagnoseDownload(group.latestDownload(), {}, kEntryNow), cookies);
}

const QString kYouTube = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
const QString kVimeo = QStringLiteral("https://vimeo.com/123456");

TEST(FailureEntryTest, SignInWordingOnlyWhereTheSiteHasASignInPageAndNeverForABotWall) {
  // A bot wall offers the browser, but every text comes from the diagnosis.
  const FailureEntry bot = entryFor(groupOf({failedOn(kYouTube, DownloadErrorCode::botWall)}));
  const support::ErrorDiagnosis botDiagnosis = support::diagnoseDownload(failedOn(kYouTube, DownloadErrorCode::botWall), {}, kEntryNow);
  // The two flags are separate: signInOffered goes with the browser button, needsSignIn with the
  // sign-in texts. A bot wall sets the first alone.
  EXPECT_TRUE(bot.signInOffered);
  EXPECT_FALSE(bot.needsSignIn);
  EXPECT_EQ(bot.headline, botDiagnosis.title);
  EXPECT_EQ(bot.body, botDiagnosis.explanation);
  EXPECT_EQ(bot.actionLines.size(), botDiagnosis.actions.size());
  // The lists are compared whole, so the order of the buttons counts as well as their presence.
  EXPECT_EQ(bot.buttons, (QList<FailureButton>{FailureButton::openBrowser, FailureButton::retry, FailureButton::newTicket}));

  // A sign-in wall on a site without a sign-in page: no browser button, the diagnosis's texts.
  const FailureEntry vimeo = entryFor(groupOf({failedOn(kVimeo, DownloadErrorCode::loginRequired)}));
  EXPECT_FALSE(vimeo.signInOffered);
  EXPECT_EQ(vimeo.buttons, (QList<FailureButton>{FailureButton::retry, FailureButton::newTicket}));
  EXPECT_EQ(vimeo.body, support::diagnoseDownload(failedOn(kVimeo, DownloadErrorCode::loginRequired), {}, kEntryNow).explanation);

  // A sign-in wall where one is possible: the sign-in texts, "expired" only with stored cookies
  // (matched by the platform's name in any case).
  const FailureGroup login = groupOf({failedOn(kYouTube, DownloadErrorCode::loginRequired)});
  const FailureEntry without = entryFor(login, {QStringLiteral("instagram")});
  const FailureEntry with = entryFor(login, {QStringLiteral("YouTube")});
  EXPECT_TRUE(without.needsSignIn);
  EXPECT_EQ(without.headline, QStringLiteral("Sign in to YouTube"));
  EXPECT_EQ(without.body, QStringLiteral("YouTube needs you to sign in before this can be downloaded."));
  EXPECT_EQ(with.body, QStringLiteral("Your sign-in to YouTube has expired. Sign in again to keep downloading."));
  // The sign-in texts take the place of the diagnosis's steps too, so no action line is left.
  EXPECT_TRUE(with.actionLines.isEmpty());
  // The prepared ticket still carries the diagnosis, not the sign-in texts.
  const support::ErrorDiagnosis diagnosis = support::diagnoseDownload(login.latestDownload(), {}, kEntryNow);
  EXPECT_EQ(with.ticketMessage, diagnosis.title + QStringLiteral("\n") + diagnosis.explanation + QStringLiteral("\n\n") + kYouTube);
  EXPECT_EQ(with.ticketSubject, QStringLiteral("Sign in to YouTube"));
}

TEST(FailureEntryTest, TitlesAttemptsLinksAndRetryFollowTheGroupAndItsLatestDownload) {
  DownloadEntity latest = failedOn(kVimeo, DownloadErrorCode::networkTimeout, 3);
  // A title of nothing but spaces counts as none, and the entry falls back to the file name,
  // clip-3.mp4 for id 3.
  latest.title = QStringLiteral("   ");
  const FailureEntry one = entryFor(groupOf({latest}));
  EXPECT_EQ(one.title, QStringLiteral("clip-3.mp4"));
  EXPECT_FALSE(one.subtitle.contains(QStringLiteral("attempts")));
  EXPECT_EQ(one.browserUrl, kVimeo);  // no source link: the plain one
  const FailureEntry three =
      entryFor(groupOf({latest, failedOn(kVimeo, DownloadErrorCode::networkTimeout, 2), failedOn(kVimeo, DownloadErrorCode::networkTimeout, 1)}));
  EXPECT_TRUE(three.subtitle.startsWith(QStringLiteral("Vimeo · "))) << three.subtitle.toStdString();
  EXPECT_TRUE(three.subtitle.endsWith(QStringLiteral(" · 3 attempts"))) << three.subtitle.toStdString();

  DownloadEntity sourced = failedOn(kVimeo, DownloadErrorCode::networkTimeout);
  // sourceUrl wins over url once the spaces around it are trimmed.
  sourced.sourceUrl = QStringLiteral("  https://vimeo.com/channels/staff/123456  ");
  // The line break has to become a space, so that a title keeps to one line.
  sourced.title = QStringLiteral("Line one\nline two");
  const FailureEntry fromPage = entryFor(groupOf({sourced}));
  EXPECT_EQ(fromPage.browserUrl, QStringLiteral("https://vimeo.com/channels/staff/123456"));
  EXPECT_EQ(fromPage.title, QStringLiteral("Line one line two"));
  EXPECT_EQ(entryFor(groupOf({failedOn(kVimeo, DownloadErrorCode::networkTimeout)})).title, QStringLiteral("Evening lecture"));

  // A one-shot browser post cannot be retried.
  DownloadEntity post = failedOn(kVimeo, DownloadErrorCode::networkTimeout);
  post.engine = DownloadEngine::ytdlpPostOnce;
  EXPECT_FALSE(entryFor(groupOf({post})).buttons.contains(FailureButton::retry));
  // A full disk points at the files page.
  const FailureEntry disk = entryFor(groupOf({failedOn(kVimeo, DownloadErrorCode::diskFull)}));
  EXPECT_EQ(disk.settingsSection, settings::SettingsSection::files);
  EXPECT_EQ(disk.buttons, (QList<FailureButton>{FailureButton::retry, FailureButton::openSettings, FailureButton::newTicket}));
}

TEST(FailureEntryTest, TheFirstActionThatPointsAtASettingsPageDecidesAndTheSubjectNamesTheSiteOnce) {
  // Both texts are fillers that are the same in every action, so only the type can decide the
  // page.
  const auto action = [](RecommendedActionType type) { return RecommendedAction{QStringLiteral("x"), QStringLiteral("x"), type}; };
  struct Case {
    QList<RecommendedActionType> types;
    std::optional<settings::SettingsSection> section;
  };
  // In the first case manualRetry is passed over, freeDiskSpace gives files, and useVpn behind it
  // no longer counts, though alone it gives advanced. changeSavePath shows the same the other way
  // round: alone it gives files, but behind checkNetwork the answer is advanced.
  const QList<Case> cases = {
      {{RecommendedActionType::manualRetry, RecommendedActionType::freeDiskSpace, RecommendedActionType::useVpn}, settings::SettingsSection::files},
      {{RecommendedActionType::checkNetwork, RecommendedActionType::changeSavePath}, settings::SettingsSection::advanced},
      {{RecommendedActionType::useVpn}, settings::SettingsSection::advanced},
      {{RecommendedActionType::changeSavePath}, settings::SettingsSection::files},
      {{RecommendedActionType::autoRetry, RecommendedActionType::waitAndRetry}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& each : cases) {
    QList<RecommendedAction> actions;
    for (const RecommendedActionType type : each.types) actions.append(action(type));
    EXPECT_EQ(settingsSectionForRecommendedActions(actions), each.section) << each.types.size();
  }
  // This headline already holds the site's name and is the whole subject. "The disk is full" does
  // not, so there the name goes in front with a dash.
  EXPECT_EQ(failureTicketSubject(QStringLiteral("YouTube"), QStringLiteral("Sign in to YouTube")), QStringLiteral("Sign in to YouTube"));
  EXPECT_EQ(failureTicketSubject(QStringLiteral("Vimeo"), QStringLiteral("The disk is full")),
            QStringLiteral("Vimeo \u2014 The disk is full"));
}

}  // namespace
}  // namespace app::support
