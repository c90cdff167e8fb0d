// The update banner in a real window over the app's update notifiers, with a stand-in downloader
// that behaves as the update service will (it reports downloading), a recording link opener and
// recording analytics. Mouse and keyboard drive it; screenshots of every brand, light and dark,
// are left for a person to look at.

#include "features/home/banners/update_banner.h"

#include "banner_test_support.h"
#include "core/config/brand_website.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/preferences/preference_store.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/crash_signals/public/ui/update_fix_block.h"
#include "l10n/app_localizations.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <limits>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using core::UpdateStatus;

using UpdateBannerWindow = testing::BannerWindow<UpdateBanner>;

// Runs the banner widget over working offer and update notifiers and checks what the user sees,
// what is downloaded and what is reported. A test puts an answer into offers, opens a window built
// from services() and then clicks, types or sets a state. The reaction is read from the widget
// itself and from the recorded downloads, the dialog counter, the analytics events and the opened
// links. Part of it arrives through the event loop, hence the waits between an input and its
// check. The window uses pointers into the fixture, so it lives inside the test body and is gone
// before the fixture is.
class UpdateBannerTest : public ::testing::Test {
 protected:
  UpdateBannerTest() {
    l10n::activateLanguage(QStringLiteral("en"));
    // Both lambdas capture this and read the members when they are called, by which time updates
    // has been assigned.
    core::AutoUpdateNotifier::Dependencies dependencies;
    dependencies.offers = &offers;
    // As the update service does: the request is taken and the state says downloading.
    dependencies.download = [this](core::UpdateDownloadRequest request) -> QCoro::Task<void> {
      downloads << request;
      core::UpdateState state;
      state.status = UpdateStatus::downloading;
      // The total comes from the request, 30,408,704 bytes for the sample offer; progress and
      // received bytes start at their defaults.
      state.totalBytes = request.size;
      updates->setState(state);
      // Makes the lambda a coroutine, as the QCoro::Task return type needs. Nothing is awaited, so
      // the state already says downloading when the task is done.
      co_return;
    };
    dependencies.cancelRecovery = [this] { ++cancelledRecoveries; };
    updates = std::make_unique<core::AutoUpdateNotifier>(std::move(dependencies));
  }
  // Some tests apply other brands and dark themes to the application. Without this the next test
  // would start in whatever theme the last one left.
  ~UpdateBannerTest() override { theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu)); }

  // A test passes an empty checksum to get an offer that must not be fetched in the app. The notes
  // give the idle strip a subtitle.
  static core::UpdateCheckResponse offer(bool mandatory, QString checksum = QStringLiteral("c0ffee")) {
    core::UpdateCheckResponse answer = testing::sampleUpdateOffer(mandatory, std::move(checksum));
    answer.release_notes = QStringLiteral("Faster starts and a calmer download list.");
    return answer;
  }

  // Hands out raw pointers to the notifiers and a callback that captures the fixture, so the
  // fixture must outlive the window. crashSignals and readNotApplied are not filled in here; a
  // test that needs them sets them on the returned copy.
  UpdateBannerServices services(Brand brand = Brand::tarnu) {
    UpdateBannerServices result;
    result.offers = &offers;
    result.updates = updates.get();
    result.analytics = analytics;
    result.opener = opener;
    result.brand = brand;
    result.showUpdateDialog = [this](QWidget*) { ++dialogs; };
    return result;
  }

  static void showAndWait(QWidget& window) { testing::showBannerWindow(window); }

  // Works on a copy of the current state, so progress, byte counts and error carry over from the
  // step before. A test that wants a fresh start passes a new UpdateState to setState instead.
  // Leaving kind out clears an earlier one.
  void setStatus(UpdateStatus status, std::optional<core::UpdateFailureKind> kind = std::nullopt) {
    core::UpdateState state = updates->state();
    state.status = status;
    state.failureKind = kind;
    updates->setState(state);
  }

  // The source tells who began a download: mandatory_auto for the banner by itself, banner_click
  // for the user. The list keeps the order of the requests.
  QStringList sources() const {
    QStringList result;
    for (const core::UpdateDownloadRequest& request : downloads) result << request.source;
    return result;
  }

  static QString shotPath(const QString& name) {
    // The folder has to exist first, because saving a pixmap does not create missing directories.
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/banners"));
    return app::testing::screenshotDirectory() + QStringLiteral("/home/banners/") + name + QStringLiteral(".png");
  }

  // Declared before updates, which is given a pointer to it. Members are destroyed in reverse
  // order, so the pointer stays valid until updates is gone.
  core::AppUpdateNotifier offers;
  std::unique_ptr<core::AutoUpdateNotifier> updates;
  std::shared_ptr<testing::RecordingAnalytics> analytics = std::make_shared<testing::RecordingAnalytics>();
  std::shared_ptr<testing::RecordingLinkOpener> opener = std::make_shared<testing::RecordingLinkOpener>();
  QList<core::UpdateDownloadRequest> downloads;
  int dialogs = 0;
  int cancelledRecoveries = 0;
};

// Two cases must stay silent: no answer yet, and an answer whose update_available is false. The
// short run gives the banner time to react, so a late event would be caught too.
TEST_F(UpdateBannerTest, NoOfferOrNoUpdateShowsNothingAndReportsNothing) {
  UpdateBannerWindow window(services(), 1000);
  showAndWait(window);
  EXPECT_FALSE(window.banner->isVisible());
  core::UpdateCheckResponse withdrawn = offer(false);
  withdrawn.update_available = false;
  offers.setAnswer(withdrawn);
  app::testing::runFor(30ms);
  EXPECT_FALSE(window.banner->isVisible());
  EXPECT_TRUE(analytics->events.isEmpty());
}

TEST_F(UpdateBannerTest, MandatoryOfferWithChecksumStartsOneDownloadByItself) {
  offers.setAnswer(offer(true));
  UpdateBannerWindow window(services(), 1000);
  showAndWait(window);
  // An assertion and not an expectation, because downloads.front() below needs at least one entry.
  ASSERT_TRUE(app::testing::runUntil([&] { return !downloads.isEmpty(); }, 3s));
  EXPECT_EQ(sources(), QStringList{QStringLiteral("mandatory_auto")});
  EXPECT_EQ(downloads.front(), (core::UpdateDownloadRequest{QStringLiteral("https://dl.test/app-3.1.0.AppImage"),
                                                           QStringLiteral("c0ffee"), QStringLiteral("3.1.0"),
                                                           30'408'704, QStringLiteral("mandatory_auto")}));
  // Back to idle (a withdrawn download, a re-check): the banner does not start a second one.
  setStatus(UpdateStatus::idle);
  // Offer and state now meet the conditions of an automatic start again. What holds it back is
  // that the banner remembers its earlier start.
  offers.setAnswer(offer(true));
  app::testing::runFor(50ms);
  EXPECT_EQ(downloads.size(), 1);
  for (const UpdateStatus status : {UpdateStatus::idle, UpdateStatus::downloading, UpdateStatus::verifying,
                                    UpdateStatus::readyToInstall, UpdateStatus::failed}) {
    // The loop ends on failed with the network kind, and that is the state in which the primary
    // button means retry.
    setStatus(status, core::UpdateFailureKind::network);
    EXPECT_FALSE(window.banner->dismissButton()->isVisible()) << "a mandatory offer cannot be dismissed";
  }
  // Retry is the user's: it resets, and the banner may start again.
  ASSERT_EQ(window.banner->primaryAction(), UpdateBannerAction::retry);
  QTest::mouseClick(window.banner->primaryButton(), Qt::LeftButton);
  app::testing::runFor(50ms);
  // One click has two effects: cancelRecovery is called and a new download is requested. It is
  // marked banner_click, since this time the user began it.
  EXPECT_EQ(cancelledRecoveries, 1);
  EXPECT_EQ(sources(), (QStringList{QStringLiteral("mandatory_auto"), QStringLiteral("banner_click")}));
}

TEST_F(UpdateBannerTest, OfferWithoutChecksumIsNeverDownloadedAndSendsToTheWebsite) {
  for (const bool mandatory : {true, false}) {
    SCOPED_TRACE(mandatory ? "mandatory" : "optional");
    // The fixture lives through both rounds, so the recorders are emptied or the second round
    // would count the first one's entries.
    downloads.clear();
    opener->opened.clear();
    offers.setAnswer(offer(mandatory, QString()));
    UpdateBannerWindow window(services(Brand::brantiko), 1000);
    showAndWait(window);
    app::testing::runFor(80ms);
    EXPECT_TRUE(downloads.isEmpty()) << "nothing starts by itself";
    ASSERT_EQ(window.banner->primaryAction(), UpdateBannerAction::openWebsite);
    EXPECT_EQ(window.banner->primaryButton()->text(), QStringLiteral("Download from the website"));
    QTest::mouseClick(window.banner->primaryButton(), Qt::LeftButton);
    app::testing::runFor(30ms);
    EXPECT_TRUE(downloads.isEmpty());
    ASSERT_EQ(opener->opened.size(), 1);
    // The link must be the download page of the brand passed to services(), not the address named
    // in the offer.
    EXPECT_EQ(opener->opened.front(), core::brandDownloadPage(core::BrandConfig::resolve(Brand::brantiko)));
    EXPECT_EQ(opener->opened.front().scheme(), QStringLiteral("https"));
    offers.setAnswer(std::nullopt);
  }
  // Even asked directly, the notifier refuses an installer it cannot verify.
  app::testing::awaitTask(updates->downloadUpdate({QStringLiteral("https://dl.test/a"), QString(), QStringLiteral("3.1.0"),
                                                   1, QStringLiteral("banner_click")}));
  // The download dependency records a request as its first step, so an empty list shows that the
  // refusal comes before it is called.
  EXPECT_TRUE(downloads.isEmpty());
}

TEST_F(UpdateBannerTest, VisibilityIsReportedOncePerVersionAndDismissalHidesUntilTheNextOffer) {
  offers.setAnswer(offer(false));
  UpdateBannerWindow window(services(), 1000);
  showAndWait(window);
  ASSERT_TRUE(app::testing::runUntil([&] { return analytics->count(QStringLiteral("update_banner_visible")) == 1; }, 3s));
  EXPECT_EQ(analytics->events.front().second,
            (backend::AnalyticsProperties{{QStringLiteral("version"), QStringLiteral("3.1.0")},
                                          {QStringLiteral("is_mandatory"), false}}));
  // Going through downloading and back to idle is the same version still on show, so it must not
  // count as a new appearance.
  setStatus(UpdateStatus::downloading);
  setStatus(UpdateStatus::idle);
  app::testing::runFor(30ms);
  EXPECT_EQ(analytics->count(QStringLiteral("update_banner_visible")), 1);

  analytics->refuse = true;  // a failing analytics queue does not keep the banner up
  QTest::mouseClick(window.banner->dismissButton(), Qt::LeftButton);
  // Dismissing empties the offer notifier itself and does not just hide the widget, so other
  // readers of offers see no offer either.
  EXPECT_FALSE(offers.state().has_value());
  EXPECT_FALSE(window.banner->isVisible());
  analytics->refuse = false;

  offers.setAnswer(offer(false));
  app::testing::runFor(30ms);
  EXPECT_TRUE(window.banner->isVisible()) << "the next offer shows it again";
  EXPECT_EQ(analytics->count(QStringLiteral("update_banner_visible")), 1) << "same version, no second event";
  QTest::mouseClick(window.banner->dismissButton(), Qt::LeftButton);
  // The dismiss button was clicked twice, but the first click fell while analytics refused, so one
  // event is counted.
  EXPECT_EQ(analytics->count(QStringLiteral("update_banner_dismissed")), 1);
  core::UpdateCheckResponse newer = offer(false);
  // A different version is enough for a second visibility event, although the rest of the offer is
  // unchanged.
  newer.version = QStringLiteral("3.2.0");
  offers.setAnswer(newer);
  ASSERT_TRUE(app::testing::runUntil([&] { return analytics->count(QStringLiteral("update_banner_visible")) == 2; }, 3s));
}

TEST_F(UpdateBannerTest, KeyboardReachesTheStripTheActionAndTheDismissButton) {
  offers.setAnswer(offer(false));
  UpdateBannerWindow window(services(), 1000);
  showAndWait(window);
  window.banner->setFocus(Qt::TabFocusReason);
  // Qt reports hasFocus only once the window is active, which can take a few turns of the event
  // loop.
  ASSERT_TRUE(app::testing::runUntil([&] { return window.banner->hasFocus(); }, 2s));
  QTest::keyClick(window.banner, Qt::Key_Return);
  EXPECT_EQ(dialogs, 1) << "Enter on the idle strip opens the offer";
  // The window's own focus child is followed rather than the application's: a loaded X server
  // without a window manager may take the activation away, which moves no focus inside the window.
  QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), window.banner->primaryButton());
  // Space presses a focused button in Qt. The download that follows carries the same source as one
  // begun with the mouse.
  QTest::keyClick(window.banner->primaryButton(), Qt::Key_Space);
  app::testing::runFor(30ms);
  EXPECT_EQ(sources(), QStringList{QStringLiteral("banner_click")});
  EXPECT_FALSE(window.banner->isTappable()) << "a running download is not a button";
  EXPECT_FALSE(window.banner->primaryButton()->isVisible());
  // The primary button is hidden by now, so focus is put on the dismiss button directly. An
  // optional offer keeps that button during a download.
  window.banner->dismissButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window.banner->dismissButton(), Qt::Key_Space);
  EXPECT_EQ(analytics->count(QStringLiteral("update_banner_dismissed")), 1);
  EXPECT_FALSE(window.banner->isVisible());
}

TEST_F(UpdateBannerTest, FailureActionsAndReadyWithAnError) {
  offers.setAnswer(offer(false));
  UpdateBannerWindow window(services(), 1000);
  showAndWait(window);
  setStatus(UpdateStatus::failed, core::UpdateFailureKind::integrity);
  ASSERT_EQ(window.banner->primaryAction(), UpdateBannerAction::showDetails);
  QTest::mouseClick(window.banner->primaryButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs, 1);
  // Strip and button are tested apart: in the failed state the button opens the dialog, while a
  // click on the strip itself leaves the counter at 1.
  QTest::mouseClick(window.banner, Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_EQ(dialogs, 1) << "only the idle strip is tappable";

  // A fresh state, so that the integrity kind from above does not carry over as it would with
  // setStatus.
  core::UpdateState held;
  held.status = UpdateStatus::readyToInstall;
  held.error = QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError);
  updates->setState(held);
  // The error changes the title to a failure, yet the button still offers the restart, because the
  // status is readyToInstall.
  EXPECT_EQ(window.banner->titleText(), QStringLiteral("The update failed"));
  EXPECT_EQ(window.banner->primaryAction(), UpdateBannerAction::restartToUpdate);
  // Nothing asks an optional update's install again by itself: the hint leaves it to the user.
  EXPECT_EQ(window.banner->subtitleText(), l10n::AppLocalizations::updateInstallWaitingManualHint());
}

TEST_F(UpdateBannerTest, NarrowBelow840WideFrom840) {
  offers.setAnswer(offer(false));
  // 839 and 840 lie on either side of the limit, so mixing up < and <= would fail here. A new
  // window per width checks the first layout, not a resize.
  for (const auto& [width, wide] : {std::pair{839, false}, std::pair{840, true}, std::pair{600, false}}) {
    UpdateBannerWindow window(services(), width);
    showAndWait(window);
    EXPECT_EQ(window.banner->width(), width);
    EXPECT_EQ(window.banner->isWideLayout(), wide) << width;
    // Narrow: the action sits below the title; wide: beside it.
    const QPoint action = window.banner->primaryButton()->mapTo(window.banner, QPoint(0, 0));
    // Mapped into the banner's coordinates like the action, so the two positions can be compared
    // even if the widgets have different parents.
    const QPoint title = window.banner->titleLabel()->mapTo(window.banner, QPoint(0, 0));
    // The action counts as below when its top edge lies under the bottom edge of the title. That
    // must be true exactly when the layout is narrow.
    EXPECT_EQ(action.y() > title.y() + window.banner->titleLabel()->height(), !wide) << width;
  }
}

TEST_F(UpdateBannerTest, RunawayVersionAndProgressThatIsNotANumber) {
  core::UpdateCheckResponse runaway = offer(false);
  runaway.version = QString(10'000, QLatin1Char('7'));
  offers.setAnswer(runaway);
  UpdateBannerWindow window(services(), 900);
  showAndWait(window);
  // 900 is above the limit of 840, so the title has the single line of the wide layout and the
  // rest of the version is cut.
  const QStringList lines = window.banner->titleLabel()->shownLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.front().endsWith(QChar(0x2026))) << "cut with an ellipsis";
  // The limits on height and right edge show that 10,000 characters neither stretch the strip nor
  // push the button out of it.
  EXPECT_LE(window.banner->height(), 120);
  EXPECT_LE(window.banner->primaryButton()->geometry().right(), window.banner->width());
  ASSERT_TRUE(app::testing::runUntil([&] { return !analytics->events.isEmpty(); }, 3s));
  // The version is the first property of the event and arrives shortened to 64 characters.
  EXPECT_EQ(analytics->events.front().second.front().second.toString().size(), 64);

  // 700 is below the limit, so the open window changes to the narrow layout.
  window.resize(700, 260);
  app::testing::runFor(30ms);
  EXPECT_EQ(window.banner->titleLabel()->shownLines().size(), 2) << "narrow titles take two lines";

  core::UpdateState state;
  state.status = UpdateStatus::downloading;
  // 1024 of 2048 bytes would be 50%, so the expected 0% also shows that the percentage is taken
  // from progress and not worked out from the byte counts.
  state.progress = std::numeric_limits<double>::quiet_NaN();
  state.receivedBytes = 1024;
  state.totalBytes = 2048;
  updates->setState(state);
  EXPECT_EQ(window.banner->subtitleText(), QStringLiteral("0% — 1.0 KB / 2.0 KB"));
  window.banner->grab().save(shotPath(QStringLiteral("update-runaway-version-nan")));
}

TEST_F(UpdateBannerTest, AnIdleOfferListsTheCrashesItFixesUntilTheUpdateIsUnderWay) {
  app::testing::TempDir dir;
  auto opened = app::testing::awaitTask(preferences::PreferenceStore::open({dir.filePath(QStringLiteral("preferences.json"))}));
  ASSERT_TRUE(opened.isSuccess());
  // A fixed moment: the receipts are dated back from it and the controller's clock returns it, so
  // the result does not depend on the day of the run.
  const crash_signals::SignalTime now{std::chrono::seconds(1'800'000'000)};
  const auto receipt = [](const char* id, const char* group, crash_signals::SignalTime at, const char* fixedIn) {
    crash_signals::CrashReceipt one;
    one.crashId = QString::fromLatin1(id);
    one.groupId = QString::fromLatin1(group);
    one.at = at;
    one.version = QStringLiteral("3.0.0");
    one.state = QStringLiteral("fix_out");
    one.fixedIn = QString::fromLatin1(fixedIn);
    return one;
  };
  crash_signals::CrashSignalsState state;
  // With 3.1.0 on offer, d drops out because its fix comes in 3.2.0. a and c share group A, and c
  // is newer, 72 hours old against 120. b was fixed in 3.0.5, which 3.1.0 is past. That leaves b
  // at 48 hours, then c at 72.
  state.receipts = {receipt("a", "A", now - 120h, "3.1.0"), receipt("b", "B", now - 48h, "3.0.5"),
                    receipt("c", "A", now - 72h, "3.1.0"), receipt("d", "D", now - 24h, "3.2.0")};
  // Saved before the controller exists, so the receipts are there whenever it reads the store. Its
  // own store below works on the same opened preferences.
  ASSERT_TRUE(app::testing::awaitTask(crash_signals::CrashSignalsStore(opened.dataOrThrow()).save(state)));
  crash_signals::CrashSignalsController::Dependencies deps;
  deps.appVersion = [] { return QStringLiteral("3.0.0"); };
  deps.store = std::make_shared<crash_signals::CrashSignalsStore>(opened.dataOrThrow());
  deps.clock = [now] { return now; };
  crash_signals::CrashSignalsController signals(std::move(deps));
  UpdateBannerServices withFixes = services();
  // A bare pointer, so signals is declared before the window and is destroyed after it.
  withFixes.crashSignals = &signals;
  offers.setAnswer(offer(false));
  UpdateBannerWindow window(std::move(withFixes), 1000);
  showAndWait(window);
  crash_signals::UpdateFixBlock* block = window.banner->fixBlock();
  ASSERT_TRUE(block->isVisible());
  // The newest crash of each group that 3.1.0 fixes, newest first.
  const QStringList expected{l10n::AppLocalizations::signalsUpdateHeading(),
                             QStringLiteral("• ") + l10n::AppLocalizations::signalsUpdateBullet(crash_signals::signalDate(now - 48h)),
                             QStringLiteral("• ") + l10n::AppLocalizations::signalsUpdateBullet(crash_signals::signalDate(now - 72h))};
  EXPECT_EQ(block->lineTexts(), expected);
  EXPECT_GT(block->geometry().top(), window.banner->titleLabel()->geometry().bottom());
  window.banner->grab().save(shotPath(QStringLiteral("tarnu-light-update-idle-fixes")));
  setStatus(UpdateStatus::downloading);
  EXPECT_FALSE(block->isVisible());
  // A default state is idle, and the list comes back without a new offer.
  updates->setState({});
  EXPECT_TRUE(block->isVisible());
  window.resize(760, 300);
  app::testing::runFor(30ms);
  ASSERT_FALSE(window.banner->isWideLayout());
  // From top to bottom the narrow layout now reads title, button, list.
  EXPECT_GT(block->geometry().top(), window.banner->primaryButton()->geometry().bottom());
  window.banner->grab().save(shotPath(QStringLiteral("tarnu-light-update-idle-fixes-narrow")));
  // The list follows a live language switch like the rest of the banner.
  const QStringList differences = app::testing::liveSwitchDifferences([&]() -> QWidget* {
    UpdateBannerServices again = services();
    again.crashSignals = &signals;
    return new UpdateBannerWindow(std::move(again), 1000);
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  theme::AppTheme::apply(theme::AppTheme::darkTheme(Brand::pelmor));
  app::testing::runFor(30ms);
  window.banner->grab().save(shotPath(QStringLiteral("pelmor-dark-update-idle-fixes-narrow")));
  offers.setAnswer(std::nullopt);
}

// The start after an install that did not apply: an idle offer of that version says so (and,
// for a copy that cannot replace itself, where to install it) until it is tried again; an offer
// of another version shows as usual.
TEST_F(UpdateBannerTest, AnOfferWhoseLastInstallDidNotApplySaysSoUntilItIsTriedAgain) {
  const QString offered = offer(false).version;
  // The usual subtitle is read from a banner that has no readNotApplied, so the cases that must
  // look normal are compared with what the widget really shows.
  const QString usual = [&] {
    offers.setAnswer(offer(false));
    UpdateBannerWindow window(services(), 1000);
    showAndWait(window);
    return window.banner->subtitleText();
  }();
  struct Case {
    const char* name;
    std::optional<QString> recorded;
    bool otherFolder;
    QString subtitle;
  };
  // The note appears when the recorded version equals the offered one; 0.0.1 or no record leaves
  // the usual subtitle. With a match, otherFolder picks the text about where to install.
  const QList<Case> cases = {
      {"this version", offered, false, AppLocalizations::updateNotAppliedBody(offered)},
      {"a copy that cannot replace itself", offered, true, AppLocalizations::updateNotAppliedMoveToApplications()},
      {"another version", QStringLiteral("0.0.1"), false, usual},
      {"nothing recorded", std::nullopt, false, usual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended in downloading, and in that state the subtitle would not be the idle
    // one.
    updates->setState({});
    offers.setAnswer(offer(false));
    UpdateBannerServices withRecord = services();
    // Answered later, as the preferences are read.
    withRecord.readNotApplied = [recorded = c.recorded, otherFolder = c.otherFolder](
                                    std::function<void(std::optional<QString>, bool)> answer) {
      // A zero timer fires from the event loop, after the call that asked has returned. The inner
      // lambda therefore owns copies of the values and the callback.
      QTimer::singleShot(0, [answer = std::move(answer), recorded, otherFolder] { answer(recorded, otherFolder); });
    };
    UpdateBannerWindow window(std::move(withRecord), 1000);
    showAndWait(window);
    ASSERT_TRUE(app::testing::runUntil([&] { return window.banner->subtitleText() == c.subtitle; }, 10s))
        << window.banner->subtitleText().toStdString();
    // Tried again: the download's own text takes over.
    setStatus(UpdateStatus::downloading);
    // The record still names this version, but the note must give way to the new attempt.
    EXPECT_NE(window.banner->subtitleText(), AppLocalizations::updateNotAppliedBody(offered));
  }

  // Worded in the language shown, right to left too, and again on a live switch.
  updates->setState({});
  offers.setAnswer(offer(false));
  const auto recorded = [&] {
    UpdateBannerServices withRecord = services();
    // Answers inside the call, so the banner has to cope with an immediate answer as well as with
    // the delayed one above.
    withRecord.readNotApplied = [offered](std::function<void(std::optional<QString>, bool)> answer) { answer(offered, false); };
    return withRecord;
  };
  const QStringList differences =
      app::testing::liveSwitchDifferences([&]() -> QWidget* { return new UpdateBannerWindow(recorded(), 1000); });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  // Switched before the window is built. The expected text is looked up after the switch as well,
  // so both sides are in Arabic.
  l10n::activateLanguage(QStringLiteral("ar"));
  {
    UpdateBannerWindow window(recorded(), 1000);
    showAndWait(window);
    EXPECT_EQ(window.banner->subtitleText(), AppLocalizations::updateNotAppliedBody(offered));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    window.banner->grab().save(shotPath(QStringLiteral("tarnu-light-update-not-applied-ar")));
  }
  // The window was destroyed at the end of the block, so the return to English does not reach it.
  l10n::activateLanguage(QStringLiteral("en"));
  offers.setAnswer(std::nullopt);
}

TEST_F(UpdateBannerTest, ScreensInEveryBrandLightAndDark) {
  for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
      SCOPED_TRACE(name.toStdString());
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      updates->setState({});
      offers.setAnswer(offer(false));
      UpdateBannerWindow window(services(brand), 1000);
      showAndWait(window);
      window.banner->grab().save(shotPath(name + QStringLiteral("-update-idle")));
      {
        // A second window over the same notifiers, closed with the block, while the first stays
        // open for the states that follow.
        UpdateBannerServices withRecord = services(brand);
        withRecord.readNotApplied = [version = offer(false).version](std::function<void(std::optional<QString>, bool)> answer) {
          answer(version, false);
        };
        UpdateBannerWindow notApplied(std::move(withRecord), 1000);
        showAndWait(notApplied);
        notApplied.banner->grab().save(shotPath(name + QStringLiteral("-update-not-applied")));
        EXPECT_EQ(notApplied.banner->subtitleText(), AppLocalizations::updateNotAppliedBody(offer(false).version));
      }
      core::UpdateState state;
      state.status = UpdateStatus::downloading;
      state.progress = 0.42;
      state.receivedBytes = 12'897'484;
      state.totalBytes = 30'408'704;
      updates->setState(state);
      window.banner->grab().save(shotPath(name + QStringLiteral("-update-downloading")));
      // Progress and byte counts carry over from the download, and the failed title must show in
      // spite of them.
      setStatus(UpdateStatus::failed, core::UpdateFailureKind::diskFull);
      window.banner->grab().save(shotPath(name + QStringLiteral("-update-failed")));
      EXPECT_EQ(window.banner->titleText(), QStringLiteral("The update failed"));
      // An optional install held back for running work: the hint leaves the install to the user.
      core::UpdateState held;
      held.status = UpdateStatus::readyToInstall;
      held.error = QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError);
      updates->setState(held);
      window.banner->grab().save(shotPath(name + QStringLiteral("-update-held-optional")));
      // Back to idle before the offer changes, so that the held state does not colour the next
      // picture.
      updates->setState({});
      // Without a checksum this mandatory offer stays idle for the picture. With one, the banner
      // could begin the download by itself and the strip would show downloading.
      offers.setAnswer(offer(true, QString()));
      window.resize(760, 260);
      app::testing::runFor(30ms);
      EXPECT_FALSE(window.banner->isWideLayout());
      window.banner->grab().save(shotPath(name + QStringLiteral("-update-mandatory-narrow")));
      offers.setAnswer(std::nullopt);
    }
  }
}

}  // namespace
}  // namespace app::home
