/*
 * Checks the mapping from an offer and a download state to what the update dialog shows, without
 * creating a window. Small builders make the inputs and the state, updateDialogView turns them
 * into a view, and the tests compare its buttons, title, notices and progress. The last test
 * covers the decisions around the dialog: which download request it issues, when an automatic
 * download starts again, when a mandatory update blocks the application and which key identifies a
 * dialog.
 */
#include "core/update/update_dialog_model.h"

#include "core/update/update_failure_texts.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

using l10n::AppLocalizations;
using Action = UpdateDialogAction;

// An empty address leaves downloadUrl unset, which is the "website only" offer: the dialog can
// then open the website but not download. The notes carry outer white space on purpose, as the
// view is expected to trim it.
UpdateDialogInputs offered(bool mandatory, QString address = QStringLiteral("https://releases.example/app-2.0.tar.zst")) {
  UpdateDialogInputs inputs;
  inputs.currentVersion = QStringLiteral("1.9");
  inputs.newVersion = QStringLiteral("2.0");
  inputs.releaseNotes = QStringLiteral("  Faster downloads.\n");
  if (!address.isEmpty()) inputs.downloadUrl = address;
  inputs.checksum = QString(64, QLatin1Char('a'));
  inputs.fileSize = 1234;
  inputs.isMandatory = mandatory;
  return inputs;
}

// The version matches the one in offered(), so state and offer speak of the same release. A
// failure without a kind is possible and is used by one of the rows below.
UpdateState stateOf(UpdateStatus status, QString error = {}, std::optional<UpdateFailureKind> kind = std::nullopt) {
  UpdateState state;
  state.status = status;
  state.version = QStringLiteral("2.0");
  state.error = std::move(error);
  state.failureKind = kind;
  return state;
}

// Keeps the order of the buttons, so comparing the lists also fixes their order in the dialog.
QList<Action> actionsOf(const UpdateDialogView& view) {
  QList<Action> actions;
  for (const UpdateDialogButton& button : view.buttons) actions.append(button.action);
  return actions;
}

// Gives a reference into the view, so the view has to outlive it. Without a primary button it
// refers to a static default one, which lets a test fail on a comparison instead of reading past
// the list.
const UpdateDialogButton& primaryOf(const UpdateDialogView& view) {
  static const UpdateDialogButton none;
  for (const UpdateDialogButton& button : view.buttons) {
    if (button.primary) return button;
  }
  return none;
}

TEST(UpdateDialogModelTest, ButtonsFollowEveryStatusInBothFrames) {
  struct Case {
    const char* name;
    UpdateDialogInputs inputs;
    UpdateState state;
    bool cannotReplaceItself;
    QList<Action> actions;
    QString title;
  };
  // The status alone says ready; it is the error text that marks an install held back by running
  // work and turns the title into the failed one.
  const UpdateState waitingForIdle =
      stateOf(UpdateStatus::readyToInstall, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError));
  // A mandatory offer replaces close with quit, and when ready it leaves restart as the only
  // choice. Installing has no buttons in either frame. A failure offers a retry only when there is
  // an address to download from, and for an optional offer the website is added when the integrity
  // check failed, but not for a network error.
  const QList<Case> cases = {
      {"offered", offered(false), stateOf(UpdateStatus::idle), false, {Action::close, Action::startDownload},
       AppLocalizations::updateAvailable()},
      {"offered, website only", offered(false, {}), stateOf(UpdateStatus::idle), false,
       {Action::close, Action::openWebsite}, AppLocalizations::updateAvailable()},
      {"mandatory, website only", offered(true, {}), stateOf(UpdateStatus::idle), false,
       {Action::quit, Action::openWebsite}, AppLocalizations::updateAvailable()},
      {"downloading", offered(false), stateOf(UpdateStatus::downloading), false, {Action::close},
       AppLocalizations::autoUpdateDownloading()},
      {"mandatory, downloading", offered(true), stateOf(UpdateStatus::downloading), false, {Action::quit},
       AppLocalizations::autoUpdateDownloading()},
      {"waiting to retry", offered(false), stateOf(UpdateStatus::waitingToRetry), false, {Action::close},
       AppLocalizations::autoUpdateWaitingToRetry()},
      {"verifying", offered(false), stateOf(UpdateStatus::verifying), false, {Action::close},
       AppLocalizations::autoUpdateVerifying()},
      {"ready", offered(false), stateOf(UpdateStatus::readyToInstall), false, {Action::close, Action::restart},
       AppLocalizations::autoUpdateReadyToInstall()},
      {"mandatory, ready", offered(true), stateOf(UpdateStatus::readyToInstall), false, {Action::restart},
       AppLocalizations::autoUpdateReadyToInstall()},
      {"ready, held back for work", offered(false), waitingForIdle, false, {Action::close, Action::restart},
       AppLocalizations::autoUpdateFailed()},
      {"mandatory, ready but cannot replace itself", offered(true), stateOf(UpdateStatus::readyToInstall), true,
       {Action::quit, Action::openWebsite}, AppLocalizations::autoUpdateReadyToInstall()},
      {"installing", offered(false), stateOf(UpdateStatus::installing), false, {},
       AppLocalizations::autoUpdateInstalling()},
      {"mandatory, installing", offered(true), stateOf(UpdateStatus::installing), false, {},
       AppLocalizations::autoUpdateInstalling()},
      {"failed", offered(false), stateOf(UpdateStatus::failed, "x", UpdateFailureKind::network), false,
       {Action::resetAndClose, Action::retryDownload}, AppLocalizations::autoUpdateFailed()},
      {"failed the check", offered(false), stateOf(UpdateStatus::failed, "x", UpdateFailureKind::integrity), false,
       {Action::openWebsite, Action::resetAndClose, Action::retryDownload}, AppLocalizations::autoUpdateFailed()},
      {"mandatory, failed", offered(true), stateOf(UpdateStatus::failed, "x", UpdateFailureKind::network), false,
       {Action::quit, Action::openWebsite, Action::retryDownload}, AppLocalizations::autoUpdateFailed()},
      {"failed, website only", offered(false, {}), stateOf(UpdateStatus::failed, "x"), false,
       {Action::resetAndClose, Action::openWebsite}, AppLocalizations::autoUpdateFailed()},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const UpdateDialogView view = updateDialogView(item.inputs, item.state, {}, item.cannotReplaceItself);
    EXPECT_EQ(actionsOf(view), item.actions);
    EXPECT_EQ(view.title, item.title);
    // Only the offer decides this, not the status: an optional dialog may be dismissed even while
    // installing, when it has no buttons.
    EXPECT_EQ(view.canDismiss, !item.inputs.isMandatory);
    int primaries = 0;
    for (const UpdateDialogButton& button : view.buttons) {
      primaries += button.primary ? 1 : 0;
      // Every primary of a mandatory dialog, and of a failure, has the focus.
      if (button.primary && (item.inputs.isMandatory || item.state.status == UpdateStatus::failed)) {
        EXPECT_TRUE(button.focused);
      }
    }
    // At most one, not exactly one: the rows for installing have no button that could be primary.
    EXPECT_LE(primaries, 1);
  }
}

TEST(UpdateDialogModelTest, NoticesProgressAndMessagesFollowTheState) {
  UpdateState downloading = stateOf(UpdateStatus::downloading);
  // 42.99 percent is cut to 42 and not rounded to 43, so the display does not run ahead of the
  // download.
  downloading.progress = 0.4299;
  UpdateDialogView view = updateDialogView(offered(false), downloading, {}, false);
  EXPECT_EQ(view.progress, UpdateDialogView::Progress::determinate);
  EXPECT_EQ(view.percent, 42);
  EXPECT_FALSE(view.statusMessage);
  // The offer does carry notes; they are hidden while downloading and shown in the idle state
  // further down.
  EXPECT_FALSE(view.releaseNotes);

  view = updateDialogView(offered(false), stateOf(UpdateStatus::verifying), {}, false);
  EXPECT_EQ(view.progress, UpdateDialogView::Progress::indeterminate);
  EXPECT_EQ(view.progressLabel, AppLocalizations::autoUpdateVerifying());

  view = updateDialogView(offered(false), stateOf(UpdateStatus::idle), {}, false);
  EXPECT_EQ(view.releaseNotes, QStringLiteral("Faster downloads."));
  // Notes that are empty after trimming count as none, so no empty section appears.
  UpdateDialogInputs blankNotes = offered(false);
  blankNotes.releaseNotes = QStringLiteral(" \n ");
  EXPECT_FALSE(updateDialogView(blankNotes, stateOf(UpdateStatus::idle), {}, false).releaseNotes);

  // A refused install: the failed title, the waiting hint, the retry button. Only a required
  // update is asked again by itself once the work has finished, and only its hint says so.
  for (const bool mandatory : {false, true}) {
    SCOPED_TRACE(mandatory ? "required" : "optional");
    view = updateDialogView(offered(mandatory),
                            stateOf(UpdateStatus::readyToInstall, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError)),
                            {}, false);
    // The displayed status differs from the real one, which is still readyToInstall. Code that
    // acts on the state must not take this value for it.
    EXPECT_EQ(view.displayedStatus, UpdateStatus::failed);
    EXPECT_EQ(view.iconRole, UpdateDialogRole::error);
    EXPECT_EQ(view.statusMessage, mandatory ? AppLocalizations::updateInstallWaitingHint()
                                            : AppLocalizations::updateInstallWaitingManualHint());
    EXPECT_EQ(primaryOf(view).text, AppLocalizations::updateRetry());
  }
  view = updateDialogView(offered(false),
                          stateOf(UpdateStatus::readyToInstall, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError)),
                          {}, false);

  // A copy that cannot replace itself: the move notice and no status message.
  view = updateDialogView(offered(true), stateOf(UpdateStatus::readyToInstall), {}, true);
  EXPECT_TRUE(view.moveNotice);
  EXPECT_FALSE(view.statusMessage);
  EXPECT_EQ(primaryOf(view).action, Action::openWebsite);

  // An earlier install of this version that did not apply, told once.
  UpdateDialogInputs notApplied = offered(true);
  // The flag alone, with the state idle, gives a separate notice and adds the website as a way
  // out.
  notApplied.previousInstallNotApplied = true;
  view = updateDialogView(notApplied, stateOf(UpdateStatus::idle), {}, false);
  EXPECT_EQ(view.notAppliedNotice, AppLocalizations::updateNotAppliedBody(QStringLiteral("2.0")));
  EXPECT_TRUE(actionsOf(view).contains(Action::openWebsite));
  // Here the state itself reports the failed install. The text moves into the status message and
  // the notice is dropped, so the dialog does not say the same thing twice.
  view = updateDialogView(notApplied, stateOf(UpdateStatus::readyToInstall, "exit 1", UpdateFailureKind::install), {},
                          false);
  EXPECT_EQ(view.statusMessage, AppLocalizations::updateNotAppliedBody(QStringLiteral("2.0")));
  EXPECT_FALSE(view.notAppliedNotice);

  view = updateDialogView(offered(false), stateOf(UpdateStatus::failed, "x", UpdateFailureKind::diskFull), {}, false);
  // An ordinary failure shows the hint for its kind, not the raw error text "x" held by the state.
  EXPECT_EQ(view.statusMessage, updateFailureHint(UpdateFailureKind::diskFull));

  // While the website opens its buttons wait; a failed launch says so.
  UpdateDialogFlags opening;
  // Disabling the button while the launch is pending keeps a second click from opening the website
  // again. After a failed launch it is enabled, so the user can retry.
  opening.openingWebsite = true;
  view = updateDialogView(offered(false, {}), stateOf(UpdateStatus::idle), opening, false);
  EXPECT_FALSE(primaryOf(view).enabled);
  UpdateDialogFlags launchFailed;
  launchFailed.websiteOpenFailed = true;
  view = updateDialogView(offered(false, {}), stateOf(UpdateStatus::idle), launchFailed, false);
  EXPECT_TRUE(view.websiteOpenFailedNotice);
  EXPECT_TRUE(primaryOf(view).enabled);
}

TEST(UpdateDialogModelTest, DownloadsGateAndKeysFollowTheOffer) {
  // The second argument tells whether the dialog starts the download by itself; it selects the
  // source reported with the request, mandatory_auto or dialog_click.
  const auto automatic = updateDialogDownloadRequest(offered(true), true);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->source, QStringLiteral("mandatory_auto"));
  EXPECT_EQ(automatic->size, 1234);
  EXPECT_EQ(updateDialogDownloadRequest(offered(false), false)->source, QStringLiteral("dialog_click"));
  // No address: nothing starts by itself; the website is the way.
  EXPECT_FALSE(updateDialogDownloadRequest(offered(true, {}), true));

  // Arguments are the previous and the new status. A drop to idle from ready or from waiting to
  // retry starts the download again; one from failed does not, and neither does a state that was
  // idle already or a change to something other than idle.
  EXPECT_TRUE(restartsAutomaticUpdateDownload(UpdateStatus::readyToInstall, UpdateStatus::idle));
  EXPECT_TRUE(restartsAutomaticUpdateDownload(UpdateStatus::waitingToRetry, UpdateStatus::idle));
  EXPECT_FALSE(restartsAutomaticUpdateDownload(UpdateStatus::failed, UpdateStatus::idle));
  EXPECT_FALSE(restartsAutomaticUpdateDownload(UpdateStatus::idle, UpdateStatus::idle));
  EXPECT_FALSE(restartsAutomaticUpdateDownload(UpdateStatus::downloading, UpdateStatus::failed));

  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.is_mandatory = true;
  offer.version = QStringLiteral("2.0");
  offer.checksum = QStringLiteral(" ABCD ");
  // Blocking needs an offer that is present and mandatory and the second argument being true; each
  // of the three calls after this one takes away one of these conditions.
  EXPECT_TRUE(mandatoryUpdateGateBlocks(offer, true));
  EXPECT_FALSE(mandatoryUpdateGateBlocks(offer, false));
  EXPECT_FALSE(mandatoryUpdateGateBlocks(std::nullopt, true));
  offer.is_mandatory = false;
  EXPECT_FALSE(mandatoryUpdateGateBlocks(offer, true));
  // The prefix follows the argument and not the offer, which is no longer mandatory at this point.
  // The checksum is trimmed and lower-cased, " ABCD " becoming abcd, so a mere difference in
  // spelling does not make another dialog of the same release.
  EXPECT_EQ(updateDialogKey(offer, true), QStringLiteral("mandatory-update-2.0-abcd"));
  EXPECT_EQ(updateDialogKey(offer, false), QStringLiteral("update-2.0-abcd"));

  offer.download_url = QStringLiteral("https://releases.example/a");
  offer.file_size = 9;
  offer.current_version = QStringLiteral("1.9");
  // The notes are chosen for the language given here. An offer says nothing about an earlier
  // install, so that flag starts as false and has to be set separately.
  const UpdateDialogInputs inputs = UpdateDialogInputs::fromOffer(offer, QStringLiteral("en"));
  EXPECT_EQ(inputs.currentVersion, QStringLiteral("1.9"));
  EXPECT_EQ(inputs.fileSize, 9);
  EXPECT_TRUE(inputs.canDownloadInApp());
  EXPECT_FALSE(inputs.previousInstallNotApplied);
}

}  // namespace
}  // namespace app::core
