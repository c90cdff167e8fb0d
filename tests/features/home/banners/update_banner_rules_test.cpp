// What the update banner shows and offers for each self-update state, and the sound form for an
// offer that names no checksum: never fetched in the app, the website instead.

#include "features/home/banners/update_banner_rules.h"

#include "banner_test_support.h"
#include "core/update/update_failure_texts.h"
#include "l10n/app_localizations.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

#include <limits>

namespace app::home {
namespace {

using core::UpdateFailureKind;
using core::UpdateState;
using core::UpdateStatus;
using l10n::AppLocalizations;

// Calls the rule functions behind the update banner directly with an offer and a state, and
// compares the action, title, mark, subtitle and event version they return; no window or notifier
// takes part. Two builders supply the input. The offer is complete by default, with an address and
// a checksum, and a test takes one part away to see what changes. Expected texts are English
// literals or the translation functions themselves, so the fixture picks the language before a
// test body runs.
core::UpdateCheckResponse rulesOffer(bool mandatory = false, QString url = QStringLiteral("https://dl.test/app.AppImage"),
                                     QString checksum = QStringLiteral("c0ffee")) {
  // The shared helper takes the checksum before the address, the reverse of the order here. Both
  // are QString, so swapped arguments would still compile.
  return testing::sampleUpdateOffer(mandatory, std::move(checksum), std::move(url));
}

// Progress and byte counts keep their defaults; a test that needs them sets them on the returned
// copy.
UpdateState rulesState(UpdateStatus status, QString error = {}, std::optional<UpdateFailureKind> kind = std::nullopt) {
  UpdateState state;
  state.status = status;
  state.error = std::move(error);
  state.failureKind = kind;
  return state;
}

class UpdateBannerRulesTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the tables built there resolve their AppLocalizations texts in
  // English.
  UpdateBannerRulesTest() { l10n::activateLanguage(QStringLiteral("en")); }
};

// The primary action follows the status as long as the offer can be fetched in the app. The strip
// can be dismissed unless the offer is mandatory or the install is already running, so an optional
// offer in the installing state gives false.
TEST_F(UpdateBannerRulesTest, ActionsByStatusAndOffer) {
  const auto none = UpdateBannerAction::none;
  struct Case {
    const char* name;
    core::UpdateCheckResponse offer;
    UpdateState state;
    UpdateBannerActions expected;
  };
  // The last row pins the precedence: an integrity failure leads to showDetails, but with no
  // checksum openWebsite wins. A checksum of two spaces must count as missing, or the blank row
  // would give updateNow.
  const QList<Case> cases{
      {"idle optional", rulesOffer(), rulesState(UpdateStatus::idle), {UpdateBannerAction::updateNow, true}},
      {"idle mandatory", rulesOffer(true), rulesState(UpdateStatus::idle), {UpdateBannerAction::updateNow, false}},
      {"idle without address", rulesOffer(false, {}), rulesState(UpdateStatus::idle),
       {UpdateBannerAction::openWebsite, true}},
      {"idle without checksum", rulesOffer(false, QStringLiteral("https://dl.test/a"), {}),
       rulesState(UpdateStatus::idle), {UpdateBannerAction::openWebsite, true}},
      {"idle blank checksum", rulesOffer(true, QStringLiteral("https://dl.test/a"), QStringLiteral("  ")),
       rulesState(UpdateStatus::idle), {UpdateBannerAction::openWebsite, false}},
      {"downloading", rulesOffer(), rulesState(UpdateStatus::downloading), {none, true}},
      {"waiting to retry, mandatory", rulesOffer(true), rulesState(UpdateStatus::waitingToRetry), {none, false}},
      {"verifying", rulesOffer(), rulesState(UpdateStatus::verifying), {none, true}},
      {"ready", rulesOffer(), rulesState(UpdateStatus::readyToInstall), {UpdateBannerAction::restartToUpdate, true}},
      {"ready with an error", rulesOffer(), rulesState(UpdateStatus::readyToInstall, QStringLiteral("x")),
       {UpdateBannerAction::restartToUpdate, true}},
      {"installing optional", rulesOffer(), rulesState(UpdateStatus::installing), {none, false}},
      {"failed integrity", rulesOffer(), rulesState(UpdateStatus::failed, {}, UpdateFailureKind::integrity),
       {UpdateBannerAction::showDetails, true}},
      {"failed network", rulesOffer(), rulesState(UpdateStatus::failed, {}, UpdateFailureKind::network),
       {UpdateBannerAction::retry, true}},
      {"failed without checksum", rulesOffer(true, QStringLiteral("https://dl.test/a"), {}),
       rulesState(UpdateStatus::failed, {}, UpdateFailureKind::integrity), {UpdateBannerAction::openWebsite, false}},
  };
  for (const Case& c : cases) {
    const UpdateBannerActions actions = updateBannerActions(c.offer, c.state);
    EXPECT_EQ(actions.primary, c.expected.primary) << c.name;
    EXPECT_EQ(actions.dismissible, c.expected.dismissible) << c.name;
  }
}

// The first call meets the conditions and returns true. The calls after it change one input at a
// time, so a condition dropped from the rule shows up in its own line.
TEST_F(UpdateBannerRulesTest, MandatoryStartNeedsAnAddressAChecksumAnIdleStateAndNoEarlierStart) {
  EXPECT_TRUE(startsMandatoryUpdate(rulesOffer(true), rulesState(UpdateStatus::idle), false));
  EXPECT_FALSE(startsMandatoryUpdate(rulesOffer(true), rulesState(UpdateStatus::idle), true));
  EXPECT_FALSE(startsMandatoryUpdate(rulesOffer(false), rulesState(UpdateStatus::idle), false));
  EXPECT_FALSE(startsMandatoryUpdate(rulesOffer(true, {}), rulesState(UpdateStatus::idle), false));
  EXPECT_FALSE(startsMandatoryUpdate(rulesOffer(true, QStringLiteral("https://dl.test/a"), {}),
                                     rulesState(UpdateStatus::idle), false));
  EXPECT_FALSE(startsMandatoryUpdate(rulesOffer(true), rulesState(UpdateStatus::failed), false));
}

TEST_F(UpdateBannerRulesTest, TitlesAndMarksByShownState) {
  struct Case {
    UpdateState state;
    bool mandatory;
    QString title;
    UpdateBannerMark mark;
  };
  // An error text on readyToInstall switches both title and mark to the failed look, while the
  // same status without one asks for a restart. The mandatory flag changes the wording and the
  // mark of the idle row.
  const QList<Case> cases{
      {rulesState(UpdateStatus::idle), false, QStringLiteral("Version 3.1.0 is available"), UpdateBannerMark::brandLogo},
      {rulesState(UpdateStatus::idle), true, QStringLiteral("Update to version 3.1.0 to keep downloading."),
       UpdateBannerMark::update},
      {rulesState(UpdateStatus::downloading), false, AppLocalizations::autoUpdateDownloading(), UpdateBannerMark::download},
      {rulesState(UpdateStatus::waitingToRetry), false, AppLocalizations::autoUpdateWaitingToRetry(),
       UpdateBannerMark::clock},
      {rulesState(UpdateStatus::verifying), false, AppLocalizations::autoUpdateVerifying(), UpdateBannerMark::shield},
      {rulesState(UpdateStatus::readyToInstall), false, AppLocalizations::autoUpdateRestartRequired(),
       UpdateBannerMark::check},
      {rulesState(UpdateStatus::readyToInstall, QStringLiteral("held")), false, AppLocalizations::autoUpdateFailed(),
       UpdateBannerMark::error},
      {rulesState(UpdateStatus::installing), false, AppLocalizations::autoUpdateInstalling(), UpdateBannerMark::install},
      {rulesState(UpdateStatus::failed), false, AppLocalizations::autoUpdateFailed(), UpdateBannerMark::error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updateBannerTitle(rulesOffer(c.mandatory), c.state), c.title);
    // The true says that the brand has a logo. The optional idle row then gets brandLogo, while
    // the mandatory one keeps the update mark.
    EXPECT_EQ(updateBannerMark(rulesOffer(c.mandatory), c.state, true), c.mark) << c.title.toStdString();
  }
  EXPECT_EQ(updateBannerMark(rulesOffer(), rulesState(UpdateStatus::idle), false), UpdateBannerMark::update)
      << "only the brand that has it shows its logo";
}

// The status decides where the subtitle comes from: byte progress while downloading, a hint after
// a failure, an explanation for a ready update that carries an error, release notes for an idle
// offer. A result of nullopt means no subtitle.
TEST_F(UpdateBannerRulesTest, SubtitleRulesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  UpdateState downloading = rulesState(UpdateStatus::downloading);
  // 0.4271 is 42.71 percent and is expected as 42%, so the percentage is cut, not rounded. Sizes
  // are divided by 1024 twice: 30,408,704 bytes is exactly 29.0 MB.
  downloading.progress = 0.4271;
  downloading.receivedBytes = 12'897'484;
  downloading.totalBytes = 30'408'704;
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), downloading, QStringLiteral("en")),
            QStringLiteral("42% — 12.3 MB / 29.0 MB"));
  // Ordered comparisons with NaN are false, so a plain range check may let it through. It has to
  // come out as 0% while the byte counts stay.
  downloading.progress = nan;
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), downloading, QStringLiteral("en")),
            QStringLiteral("0% — 12.3 MB / 29.0 MB"));
  // A fraction above 1 is held at 100%; 7.5 would otherwise read 750%.
  downloading.progress = 7.5;
  EXPECT_TRUE(updateBannerSubtitle(rulesOffer(), downloading, QStringLiteral("en"))->startsWith(QStringLiteral("100% ")));
  downloading.totalBytes = 0;
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), downloading, QStringLiteral("en")), std::nullopt)
      << "no total, no subtitle";

  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), rulesState(UpdateStatus::failed, {}, UpdateFailureKind::diskFull),
                                 QStringLiteral("en")),
            AppLocalizations::updateFailureDiskFullHint());
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), rulesState(UpdateStatus::failed), QStringLiteral("en")),
            AppLocalizations::updatePrepareFailedHint());

  // The error text is a marker that the rule recognises; the user gets a hint in its place.
  const UpdateState waiting =
      rulesState(UpdateStatus::readyToInstall, QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError));
  // Only a required update's install is asked again by itself.
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), waiting, QStringLiteral("en")), AppLocalizations::updateInstallWaitingManualHint());
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(true), waiting, QStringLiteral("en")), AppLocalizations::updateInstallWaitingHint());
  EXPECT_EQ(updateBannerSubtitleLines(waiting), 2);
  // The install kind decides here, and the raw text of the error is not shown. The case after it
  // has an error but no kind and falls back to the general hint.
  const UpdateState notApplied = rulesState(UpdateStatus::readyToInstall, QStringLiteral("exit 1"), UpdateFailureKind::install);
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), notApplied, QStringLiteral("en")),
            AppLocalizations::updateNotAppliedBody(QStringLiteral("3.1.0")))
      << "a state without a version takes the offer's";
  EXPECT_EQ(updateBannerSubtitle(rulesOffer(), rulesState(UpdateStatus::readyToInstall, QStringLiteral("odd")),
                                 QStringLiteral("en")),
            AppLocalizations::updateFailureOtherHint());

  // release_notes serves as the English text, while changelogs holds notes by language code. The
  // blank French entry must count as missing.
  core::UpdateCheckResponse noted = rulesOffer();
  noted.release_notes = QStringLiteral("Faster starts");
  noted.changelogs.insert(QStringLiteral("de"), QStringLiteral("Schnellerer Start"));
  noted.changelogs.insert(QStringLiteral("fr"), QStringLiteral("  "));
  EXPECT_EQ(updateBannerSubtitle(noted, rulesState(UpdateStatus::idle), QStringLiteral("de")),
            QStringLiteral("Schnellerer Start"));
  EXPECT_EQ(updateBannerSubtitle(noted, rulesState(UpdateStatus::idle), QStringLiteral("en")),
            QStringLiteral("Faster starts"));
  EXPECT_EQ(updateBannerSubtitle(noted, rulesState(UpdateStatus::idle), QStringLiteral("fr")), std::nullopt)
      << "the English notes are not shown to other languages";
  // Notes belong to the idle offer; a ready update without an error has no subtitle.
  EXPECT_EQ(updateBannerSubtitle(noted, rulesState(UpdateStatus::readyToInstall), QStringLiteral("en")), std::nullopt);
}

TEST_F(UpdateBannerRulesTest, UpdateByteSizes) {
  // 1023 stays in bytes and 1024 becomes 1.0 KB. Bytes have no decimals, KB and MB one, GB two. GB
  // is the largest unit, so 5,000,000,000,000 / 1,073,741,824 reads 4656.61 GB.
  const QList<std::pair<qint64, QString>> cases{
      {0, QStringLiteral("0 B")},           {1023, QStringLiteral("1023 B")},
      {1024, QStringLiteral("1.0 KB")},     {12'595, QStringLiteral("12.3 KB")},
      {30'408'704, QStringLiteral("29.0 MB")}, {1'073'741'824, QStringLiteral("1.00 GB")},
      {5'000'000'000'000, QStringLiteral("4656.61 GB")},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(core::formatUpdateBytes(bytes), text) << bytes;
}

TEST_F(UpdateBannerRulesTest, RunawayVersionIsCutForEventsOnly) {
  core::UpdateCheckResponse offer = rulesOffer();
  offer.version = QString(10'000, QLatin1Char('9'));
  // The event version is capped at 64 characters, and a null offer gives an empty string instead
  // of a crash.
  EXPECT_EQ(updateVersionForEvents(&offer).size(), 64);
  EXPECT_EQ(updateVersionForEvents(nullptr), QString());
  EXPECT_EQ(updateDownloadRequest(offer, QStringLiteral("banner_click")).version.size(), 10'000)
      << "the downloader gets the offer as it is";
}

}  // namespace
}  // namespace app::home
