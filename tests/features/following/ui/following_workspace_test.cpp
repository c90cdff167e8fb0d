// The following workspace: its rules without a window, then one real window over a real database
// file driven by keyboard and mouse.

#include "features/following/data/channel_subscription_local_data_source.h"
#include "features/following/data/channel_subscription_repository.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_selection.h"
#include "features/following/ui/following_workspace.h"
#include "features/following/ui/following_workspace_rules.h"
#include "features/following/ui/following_workspace_views.h"
#include "features/following/ui/watch_settings_dialog.h"

#include "core/database/schema/schema_test_database.h"
#include "core/desktop/desktop_session.h"
#include "core/database/schema/typed_statements.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace app::following {
namespace {

using testing::awaitTask;
using namespace std::chrono_literals;

// Noon by default, with the zone spelled out, so the instants don't depend on the machine running
// the test.
QDateTime utc(int y, int m, int d, int h = 12) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); }

// The id decides the rest: source 3 is `UC3`, followed on 3 January 2024. A higher id therefore
// means followed later, which the sort test relies on, and the id has to be a valid day of
// January.
SubscribedChannel source(qint64 id, QString name) {
  SubscribedChannel s;
  s.id = id;
  s.channelId = QStringLiteral("UC%1").arg(id);
  s.channelName = std::move(name);
  s.subscribedAt = utc(2024, 1, static_cast<int>(id));
  return s;
}

// Read state, admission state and publication time keep their defaults. The rules treat such an
// item as unread and not yet requested, so a test sets just the field it is about.
SubscriptionDiscoveredItem item(qint64 id, qint64 subscription, QString title) {
  SubscriptionDiscoveredItem i;
  i.id = id;
  i.subscriptionId = subscription;
  i.channelName = QStringLiteral("Chan%1").arg(subscription);
  i.title = std::move(title);
  i.sourceUrl = QStringLiteral("https://y.test/v/%1").arg(id);
  return i;
}

// The rules return worded texts, so the language is fixed to English before each test.
class FollowingRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en"))); }
};

// Each row changes one fresh source and names the line and tone it must get. Together the rows fix
// which condition wins when several hold at once.
TEST_F(FollowingRulesTest, StatusLinesPickTheirTextAndTone) {
  struct Case {
    const char* name;
    std::function<void(SubscribedChannel&)> change;
    qint64 unread;
    QString text;
    StatusTone tone;
  };
  // Precedence shows in the rows that mix conditions. Two failures beat 3 unread items, a pause
  // beats 3 failures, an incomplete check beats the pause, and a missing automatic configuration
  // beats 2 unread items. The tone of a failed check rises from tertiary at one failure to error
  // at two.
  const std::vector<Case> cases = {
      {"never checked", [](SubscribedChannel&) {}, 0, QStringLiteral("Not checked yet"), StatusTone::muted},
      {"new items", [](SubscribedChannel&) {}, 4, QStringLiteral("4 new"), StatusTone::primary},
      {"one failure", [](SubscribedChannel& s) { s.consecutiveFailureCount = 1; }, 0,
       QStringLiteral("Last check failed"), StatusTone::tertiary},
      {"two failures", [](SubscribedChannel& s) { s.consecutiveFailureCount = 2; }, 3,
       QStringLiteral("Last check failed"), StatusTone::error},
      {"paused despite errors",
       [](SubscribedChannel& s) {
         s.isPaused = true;
         s.consecutiveFailureCount = 3;
       },
       0, QStringLiteral("Paused"), StatusTone::tertiary},
      {"incomplete wins over pause",
       [](SubscribedChannel& s) {
         s.isPaused = true;
         s.lastCheckErrorCode = check_codes::boundedCursorMiss;
       },
       0, QStringLiteral("Check incomplete"), StatusTone::error},
      {"instagram sign-in",
       [](SubscribedChannel& s) {
         // One failure alone would read "Last check failed". The sign-in code on an Instagram
         // source replaces that text, while the tone stays tertiary.
         s.channelId = FollowedSourceIdentity::instagramStorageId(QStringLiteral("42"));
         s.lastCheckErrorCode = check_codes::authenticationRequired;
         s.consecutiveFailureCount = 1;
       },
       0, QStringLiteral("Sign in again to keep checking"), StatusTone::tertiary},
      {"automatic without a configuration",
       [](SubscribedChannel& s) { s.watchMode = SubscriptionWatchMode::notifyAndAutoDownload; }, 2,
       QStringLiteral("Review the watch settings"), StatusTone::error},
  };
  for (const Case& c : cases) {
    // A new source for every row keeps the change of one case out of the next.
    SubscribedChannel s = source(1, QStringLiteral("A"));
    c.change(s);
    const SourceStatus status = sourceStatus(s, c.unread);
    EXPECT_EQ(status.text, c.text) << c.name;
    EXPECT_EQ(status.tone, c.tone) << c.name;
  }
}

// The failure count stays at 2 throughout, so Retry doesn't leave the list because the failures
// are gone. Reconnect takes its place, second after Open, once the source is an Instagram one with
// the sign-in code. The order matters because it is compared as a whole.
TEST_F(FollowingRulesTest, InstagramSignInOffersReconnectAndNotRetry) {
  SubscribedChannel s = source(1, QStringLiteral("A"));
  s.consecutiveFailureCount = 2;
  EXPECT_EQ(sourceActions(s), (std::vector<ChannelAction>{ChannelAction::open, ChannelAction::retry, ChannelAction::pause,
                                                         ChannelAction::watchSettings, ChannelAction::unfollow}));
  s.channelId = FollowedSourceIdentity::instagramStorageId(QStringLiteral("42"));
  s.lastCheckErrorCode = check_codes::authenticationRequired;
  EXPECT_EQ(sourceActions(s), (std::vector<ChannelAction>{ChannelAction::open, ChannelAction::reconnect,
                                                         ChannelAction::pause, ChannelAction::watchSettings,
                                                         ChannelAction::unfollow}));
}

TEST_F(FollowingRulesTest, FilterMatchesNameOrHandleAndSortsFallBackToLastCheck) {
  SubscribedChannel a = source(1, QStringLiteral("Alpha"));
  SubscribedChannel b = source(2, QStringLiteral("beta"));
  b.channelHandle = QStringLiteral("@Cooking");
  SubscribedChannel c = source(3, QStringLiteral("Gamma"));
  a.lastChecked = utc(2024, 5, 1);
  c.lastChecked = utc(2024, 5, 3);
  const std::vector<SubscribedChannel> all = {a, b, c};
  // Reduces a list to its ids, so one comparison covers both which sources are left and their
  // order.
  auto ids = [](const std::vector<SubscribedChannel>& list) {
    std::vector<qint64> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  };
  // The query is trimmed and compared without regard to case: "  COOK " finds source 2 through its
  // handle `@Cooking`, although its name is "beta".
  EXPECT_EQ(ids(visibleSources(all, QStringLiteral("  COOK "), ChannelSort::name, {})), (std::vector<qint64>{2}));
  EXPECT_EQ(ids(visibleSources(all, QStringLiteral("zzz"), ChannelSort::name, {})), (std::vector<qint64>{}));
  // Sorting by name ignores case. Comparing raw characters would put "beta" after "Gamma" and give
  // 1, 3, 2.
  EXPECT_EQ(ids(visibleSources(all, {}, ChannelSort::name, {})), (std::vector<qint64>{1, 2, 3}));
  // The follow dates are 1, 2 and 3 January for sources 1, 2 and 3, so the newest first is 3, 2,
  // 1.
  EXPECT_EQ(ids(visibleSources(all, {}, ChannelSort::newestFollowed, {})), (std::vector<qint64>{3, 2, 1}));
  // Equal unread counts: the most recent check first, never-checked last.
  EXPECT_EQ(ids(visibleSources(all, {}, ChannelSort::recentActivity, {})), (std::vector<qint64>{3, 1, 2}));
  // Five unread items lift source 2 from last to first. The other two tie at zero and fall back to
  // their checks on 3 May and 1 May.
  EXPECT_EQ(ids(visibleSources(all, {}, ChannelSort::recentActivity, {{2, 5}})), (std::vector<qint64>{2, 3, 1}));
}

// The admission state is looked at before the download status. An item still being admitted reads
// "Adding…" even with a completed download beside it; once it is admitted, the status picks the
// text, and a missing status falls back to "In download history".
TEST_F(FollowingRulesTest, AdmissionLinesFollowStateThenDownloadStatus) {
  SubscriptionDiscoveredItem i = item(1, 1, QStringLiteral("t"));
  EXPECT_FALSE(admissionLabel(i));
  const std::vector<std::tuple<SubscriptionAdmissionState, std::optional<QString>, QString>> cases = {
      {SubscriptionAdmissionState::admitting, QStringLiteral("completed"), QStringLiteral("Adding…")},
      {SubscriptionAdmissionState::failed, std::nullopt, QStringLiteral("Couldn't be added")},
      {SubscriptionAdmissionState::admitted, QStringLiteral("completed"), QStringLiteral("Downloaded")},
      {SubscriptionAdmissionState::admitted, QStringLiteral("failed"), QStringLiteral("Download failed")},
      {SubscriptionAdmissionState::admitted, QStringLiteral("pending"), QStringLiteral("Queued")},
      {SubscriptionAdmissionState::admitted, std::nullopt, QStringLiteral("In download history")},
  };
  for (const auto& [state, status, text] : cases) {
    // The one item is reused, so both fields are set on every pass; otherwise a status from the
    // row before could carry over.
    i.admissionState = state;
    i.downloadStatus = status;
    EXPECT_EQ(admissionLabel(i), text) << text.toStdString();
  }
}

// Midnight UTC stands for a date without a time. Converting it to a zone west of UTC would move it
// to the day before, so such a value is displayed with its own date and others are converted as
// usual.
TEST_F(FollowingRulesTest, ADateOnlyTimeKeepsItsDateWestOfUtc) {
  // `qgetenv` gives an empty array for an unset variable; the end of the test uses that to unset
  // `TZ` instead of leaving it empty.
  const QByteArray before = qgetenv("TZ");
  qputenv("TZ", "America/Los_Angeles");
  // The C library has to be told to read `TZ` again, here and after the old value is put back.
  tzset();
  const QDateTime dateOnly(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC);
  EXPECT_EQ(followingPublishedDateForDisplay(dateOnly).date(), QDate(2024, 3, 5));
  // Shows that the zone took effect: 5 March 00:00 UTC is 4 March 16:00 in Los Angeles, so the
  // check above it would fail for a plain conversion.
  EXPECT_EQ(dateOnly.toLocalTime().date(), QDate(2024, 3, 4));
  // Three o'clock is a real time of day, so this one is converted, to 19:00 on 4 March.
  const QDateTime timed(QDate(2024, 3, 5), QTime(3, 0), Qt::UTC);
  EXPECT_EQ(followingPublishedDateForDisplay(timed), timed.toLocalTime());
  if (before.isEmpty()) qunsetenv("TZ");
  else qputenv("TZ", before);
  tzset();
}

// Walks through the pure rules behind the feed toolbar: the state of the select-all box, the
// growth of the feed limit, which bulk actions are open, and the message after a run of downloads.
TEST_F(FollowingRulesTest, SelectionLimitsAndBulkRules) {
  const std::vector<SubscriptionDiscoveredItem> visible = {item(1, 1, QStringLiteral("a")), item(2, 1, QStringLiteral("b"))};
  EXPECT_EQ(selectAllState(visible, {}), SelectAllState::clear);
  EXPECT_EQ(selectAllState(visible, {1}), SelectAllState::mixed);
  // Id 9 is selected but not among the visible items. Select-all acts on what is visible, so 9
  // survives both the adding of 1 and 2 here and the clearing in the mixed case below.
  EXPECT_EQ(applySelectAll(SelectAllState::clear, visible, {9}), (QSet<qint64>{1, 2, 9}));
  EXPECT_EQ(applySelectAll(SelectAllState::mixed, visible, {1, 9}), (QSet<qint64>{9}));
  EXPECT_EQ(applySelectAll(SelectAllState::ticked, visible, {1, 2}), (QSet<qint64>{1, 2}));
  // The limit grows by 50 and is capped at 500: 50 becomes 100, while 480 would be 530 and becomes
  // 500.
  EXPECT_EQ(nextFeedLimit(50), 100);
  EXPECT_EQ(nextFeedLimit(480), 500);
  // A feed that fills its limit may have more behind it. 49 items under a limit of 50 means the
  // end was reached, and at 500 nothing more is offered even when the feed is full.
  EXPECT_TRUE(olderItemsAvailable(50, 50));
  EXPECT_FALSE(olderItemsAvailable(49, 50));
  EXPECT_FALSE(olderItemsAvailable(500, 500));
  std::vector<SubscriptionDiscoveredItem> seen = visible;
  for (auto& i : seen) i.readState = SubscriptionReadState::seen;
  EXPECT_FALSE(bulkActionEnabled(FeedBulkAction::downloadUnread, seen, {}));
  // Marking as seen is open although every visible item is seen already, so it doesn't depend on
  // the visible items alone. The next line differs just in the second flag, which closes it.
  EXPECT_TRUE(bulkActionEnabled(FeedBulkAction::markSeen, seen, {false, false, 3}));
  EXPECT_FALSE(bulkActionEnabled(FeedBulkAction::markSeen, seen, {false, true, 3}));
  EXPECT_FALSE(bulkActionEnabled(FeedBulkAction::downloadRecent, seen, {true, false, 0}));
  // One refused item is named by its title. With several, the message counts them, so 2 started of
  // 3 leaves 1, and when all have started there is no message.
  EXPECT_EQ(admissionFailureText({visible.front()}, 0), QStringLiteral("Download failed: a"));
  const std::vector<SubscriptionDiscoveredItem> three = {visible[0], visible[1], item(3, 1, QStringLiteral("c"))};
  EXPECT_EQ(admissionFailureText(three, 2), QStringLiteral("Started 2 of 3; 1 couldn't be started."));
  EXPECT_FALSE(admissionFailureText(three, 3));
}

// The four items differ in age and state, so each list shows which of the two counts. Items 3 and
// 4 are both recent, but 3 is already admitted, while 4 failed and stays on offer even though it
// has been seen.
TEST_F(FollowingRulesTest, RecentCandidatesSkipAdmittedAndRecomputePerWindow) {
  const QDateTime now = utc(2024, 5, 10);
  std::vector<SubscriptionDiscoveredItem> visible = {item(1, 1, QStringLiteral("a")), item(2, 1, QStringLiteral("b")),
                                                     item(3, 1, QStringLiteral("c")), item(4, 1, QStringLiteral("d"))};
  // Ages against the windows: 3600 s and 120 s fit into a day of 86400 s. Five days are 432000 s,
  // which fits only the week of 604800 s, so item 2 joins the list there.
  visible[0].publishedAt = now.addSecs(-3600);
  visible[1].publishedAt = now.addDays(-5);
  visible[2].publishedAt = now.addSecs(-60);
  visible[2].admissionState = SubscriptionAdmissionState::admitted;
  visible[3].publishedAt = now.addSecs(-120);
  visible[3].admissionState = SubscriptionAdmissionState::failed;
  visible[3].readState = SubscriptionReadState::seen;
  auto ids = [](const std::vector<SubscriptionDiscoveredItem>& list) {
    std::vector<qint64> out;
    for (const auto& i : list) out.push_back(i.id);
    return out;
  };
  EXPECT_EQ(ids(recentCandidates(visible, 86400s, now)), (std::vector<qint64>{1, 4}));
  EXPECT_EQ(ids(recentCandidates(visible, 604800s, now)), (std::vector<qint64>{1, 2, 4}));
  // Item 3 is unread but admitted and item 4 has been seen, so both drop out; the age plays no
  // part here.
  EXPECT_EQ(ids(unreadCandidates(visible)), (std::vector<qint64>{1, 2}));
}

// A preset "best" at 1080 with current and initial configuration alike. The window tests hand the
// same state to the workspace, so the id that ends up in a saved configuration can be checked.
settings::ActivePresetState activePreset(bool manual = false) {
  settings::ActivePresetState state;
  state.activePresetId = QStringLiteral("best");
  state.currentConfig.id = QStringLiteral("best");
  state.currentConfig.name = QStringLiteral("Best");
  state.currentConfig.maxResolution = 1080;
  // Copied after the fields above are filled in, so the two configurations start out equal.
  state.initialConfig = state.currentConfig;
  state.useManualMode = manual;
  return state;
}

TEST_F(FollowingRulesTest, WatchSettingsFormRules) {
  SubscribedChannel s = source(1, QStringLiteral("A"));
  // 48 hours isn't one of the form's own choices. The form adds the stored value as a fourth, last
  // entry, so opening the dialog doesn't lose it.
  s.autoDownloadLookbackHours = 48;
  const QDateTime now = utc(2024, 5, 10);
  {
    // A bitrate that is no audio choice shows as the best quality after the switch.
    settings::ActivePresetState state = activePreset();
    state.currentConfig.audioQualityIntent = settings::AudioQualityIntent::explicitBitrate;
    state.currentConfig.audioBitrate = 160;
    WatchSettingsForm form(s, state, QStringLiteral("/home/u/Downloads"), now);
    EXPECT_EQ(form.destination(), QStringLiteral("/home/u/Downloads"));
    ASSERT_EQ(form.lookbackChoices().size(), 4u);
    EXPECT_EQ(form.lookbackChoices().back(), (std::pair<qint64, QString>{48, QStringLiteral("Published in the last 48 hours")}));
    EXPECT_FALSE(form.choice().configuration);  // notify only sends none
    // From here the form has to yield a full configuration; in the notify-only mode before it,
    // there was none to check or send.
    form.setMode(SubscriptionWatchMode::notifyAndAutoDownload);
    EXPECT_FALSE(form.errorCode());
    EXPECT_EQ(form.shownQuality(), 1080);
    // Switching to audio changes the meaning of the quality value. The 1080 shown for video gives
    // way to 0, because 160 isn't among the audio choices, and the format becomes mp3.
    form.setAudio(true);
    EXPECT_EQ(form.shownFormat(), QStringLiteral("mp3"));
    EXPECT_EQ(form.shownQuality(), 0);
    const WatchSettingsChoice choice = form.choice();
    ASSERT_TRUE(choice.configuration);
    EXPECT_EQ(choice.configuration->presetId, QStringLiteral("best"));
    EXPECT_EQ(choice.configuration->destinationPath, QStringLiteral("/home/u/Downloads"));
    EXPECT_EQ(choice.lookbackHours, 48);
  }
  {
    // Manual quality choice rules out automatic downloads. The error belongs to the combination,
    // so it goes away when the mode returns to notify only, with the preset state unchanged.
    WatchSettingsForm form(s, activePreset(true), QStringLiteral("/d"), now);
    form.setMode(SubscriptionWatchMode::notifyAndAutoDownload);
    EXPECT_EQ(form.errorCode(), QStringLiteral("manual_mode_enabled"));
    EXPECT_EQ(WatchSettingsForm::errorText(*form.errorCode()),
              QStringLiteral("Manual quality choice is on. Turn it off to download automatically."));
    form.setMode(SubscriptionWatchMode::notifyOnly);
    EXPECT_FALSE(form.errorCode());
  }
  {
    settings::ActivePresetState state = activePreset();
    // A save location in the preset goes before the general download folder "/d" and is trimmed
    // before use.
    state.currentConfig.saveLocation = QStringLiteral("  /media/videos ");
    WatchSettingsForm form(s, state, QStringLiteral("/d"), now);
    EXPECT_EQ(form.destination(), QStringLiteral("/media/videos"));
    form.setMode(SubscriptionWatchMode::notifyAndAutoDownload);
    // 721 hours is one more than 30 days, and the form must report an error for it.
    form.setLookbackHours(721);
    EXPECT_TRUE(form.errorCode());
  }
}

// An icon has to draw itself at the moment a pixmap is requested. Had it kept pictures from its
// creation, it would look coarse at ratio 2 and keep the old colour after a theme switch.
TEST_F(FollowingRulesTest, IconsAreDrawnAtThePixelRatioAskedForInTheThemeOfTheMoment) {
  const QIcon icon = followingIcon(FollowingGlyph::download, GlyphTone::primary);
  const core::Brand brand = core::Brand::pelmor;
  // Counts the fully opaque pixels and keeps the colour of the last one. Pixels on smoothed edges
  // are partly transparent and would blur the comparison of colours, so they are left out.
  auto inked = [](const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    int opaque = 0;
    QColor ink;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() == 255) {
          ++opaque;
          ink = pixel;
        }
      }
    }
    return std::pair{opaque, ink};
  };
  // The theme belongs to the whole application and decides the colour, so it is set before the
  // first pixmap is requested.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
  const QPixmap single = icon.pixmap(QSize(20, 20), 1.0);
  const QPixmap twice = icon.pixmap(QSize(20, 20), 2.0);
  EXPECT_EQ(single.size(), QSize(20, 20));
  // Drawn anew at 40 device pixels, not 20 stretched: solid strokes at both ratios.
  EXPECT_EQ(twice.size(), QSize(40, 40));
  EXPECT_EQ(twice.devicePixelRatio(), 2.0);
  const auto [singleInk, lightColour] = inked(single);
  const auto [twiceInk, twiceColour] = inked(twice);
  EXPECT_GT(singleInk, 10);
  // Twice the width and height gives about four times the solid pixels; asking for more than three
  // times leaves room for the edges.
  EXPECT_GT(twiceInk, 3 * singleInk);
  EXPECT_EQ(lightColour, glyphColour(GlyphTone::primary));
  // The same icon follows a theme switch.
  theme::AppTheme::apply(theme::AppTheme::darkTheme(brand), false);
  const auto [darkInk, darkColour] = inked(icon.pixmap(QSize(20, 20), 1.0));
  // `glyphColour` is asked again after the switch, so the expected value follows the dark theme as
  // well.
  EXPECT_EQ(darkColour, glyphColour(GlyphTone::primary));
  EXPECT_NE(darkColour, lightColour);
  // Puts the light theme back for the tests that run afterwards in the same process.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
}

// ---- the window ----

// The workspace under a search field, as the following tab of the explore screen holds it: the
// field filters the feed, and the workspace empties it or puts a source's link in it.
class WorkspaceHost final : public QWidget {
 public:
  // `admit` may be left out, as the language switch test does; the workspace then gets an empty
  // function.
  WorkspaceHost(FollowingWorkspaceDependencies deps,
                std::function<QCoro::Task<std::optional<qint64>>(QString sourceUrl)> admit = {})
      : search_(new QLineEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    search_->setObjectName(QStringLiteral("following-search"));
    layout->addWidget(search_);
    FollowingWorkspaceInputs inputs;
    // The workspace asks and the field does the clearing. The field's change signal then brings
    // the empty text back through `setSearchQuery`, so the field and the filter can't drift apart.
    inputs.onClearSearch = [this] { search_->clear(); };
    inputs.onOpenSource = [this](const QString& url) { search_->setText(url); };
    inputs.onAdmitDownload = std::move(admit);
    workspace_ = new FollowingWorkspace(std::move(deps), std::move(inputs), this);
    layout->addWidget(workspace_, 1);
    // The field is still empty at this point, so no earlier text is missed by connecting after the
    // workspace exists.
    connect(search_, &QLineEdit::textChanged, workspace_, &FollowingWorkspace::setSearchQuery);
  }
  FollowingWorkspace* workspace() const { return workspace_; }
  QLineEdit* searchField() const { return search_; }

 private:
  // Both are children of this widget, which deletes them with itself.
  QLineEdit* search_;
  FollowingWorkspace* workspace_ = nullptr;
};

// One database, notifier and window for every test of the suite; each test starts from no source.
class FollowingWorkspaceWindowTest : public ::testing::Test {
 protected:
  // All that the tests of the suite share. The lambdas given to the classes under test write their
  // calls into the lists and counters here, and `SetUp` resets the ones that tests compare.
  struct Shared {
    app::testing::TempDir dir;
    std::unique_ptr<app::testing::SchemaTestDatabase> db;
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(utc(2024, 5, 10));
    std::shared_ptr<ChannelSubscriptionLocalDataSource> local;
    std::shared_ptr<ChannelSubscriptionRepositoryImpl> repository;
    std::shared_ptr<ChannelSubscriptionNotifier> notifier;
    // The workspace holds the address of this object, so it has to outlive `host`, which is
    // declared below it and destroyed first.
    FollowingSelection selection;
    std::unique_ptr<WorkspaceHost> host;
    // Counts listing reads of ordinary channels; Instagram reads are logged in `events` instead.
    int checks = 0;
    QStringList admitted;
    // Links for which the download callback reports no id, as if the download couldn't be started.
    QSet<QString> refuse;
    QStringList copied;
    // Sign-ins, cookie refreshes and Instagram reads, in the order they happened.
    QStringList events;
    bool signInCompletes = true;
  };
  // Valid between `SetUpTestSuite` and `TearDownTestSuite`. The callbacks reach the shared state
  // through this pointer.
  static inline Shared* shared_ = nullptr;

  static void SetUpTestSuite() {
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    shared_ = new Shared;
    Shared& s = *shared_;
    s.db = std::make_unique<app::testing::SchemaTestDatabase>(s.dir.filePath(QStringLiteral("w.db")));
    std::shared_ptr<QDateTime> now = s.now;
    s.local = std::make_shared<ChannelSubscriptionLocalDataSource>(*s.db, [now] { return *now; });
    ChannelSubscriptionRepositoryDependencies deps;
    deps.local = s.local;
    deps.pairPause = 0ms;
    // The lambda has no captures and goes through `shared_`. Captures of a coroutine lambda live
    // in the lambda object and not in the coroutine, so there is nothing here that could end
    // before the task does.
    deps.channelRangeLoader = [](QString, int, int, std::optional<QString>) -> QCoro::Task<core::Result<ChannelListing>> {
      ++shared_->checks;
      co_return core::Result<ChannelListing>::success({});
    };
    deps.instagramPageLoader =
        [](QString url, int, int,
           std::optional<QString>) -> QCoro::Task<core::Result<engines::InstagramProfilePage>> {
      shared_->events << QStringLiteral("read ") + url;
      engines::InstagramProfilePage page;
      page.profileUrl = url;
      // The owner id matches the storage id made from "42" in the reconnect test, so the page read
      // belongs to the source followed there.
      page.ownerId = QStringLiteral("42");
      page.username = QStringLiteral("someone");
      page.title = QStringLiteral("Someone");
      co_return core::Result<engines::InstagramProfilePage>::success(page);
    };
    s.repository = std::make_shared<ChannelSubscriptionRepositoryImpl>(std::move(deps));
    ChannelSubscriptionNotifierDependencies n;
    n.repository = s.repository;
    n.local = s.local;
    n.refreshCookies = [](const QString& url) { shared_->events << QStringLiteral("refresh ") + url; };
    s.notifier = std::make_shared<ChannelSubscriptionNotifier>(std::move(n));
    struct {
      FollowingWorkspaceDependencies workspace;
      std::function<QCoro::Task<std::optional<qint64>>(QString sourceUrl)> admitDownload;
    } host;
    host.workspace.notifier = s.notifier;
    host.workspace.selection = &s.selection;
    host.workspace.activePreset = [] { return activePreset(); };
    host.workspace.downloadPath = [] { return QStringLiteral("/tmp/downloads"); };
    host.workspace.copyText = [](const QString& text) {
      shared_->copied << text;
      return true;
    };
    host.workspace.clock = [now] { return now->toLocalTime(); };
    host.workspace.signInInstagram = [](QWidget*) -> QCoro::Task<bool> {
      shared_->events << QStringLiteral("sign-in");
      co_return shared_->signInCompletes;
    };
    // Stands in for starting a download. The link is noted before the refusal is looked up, so
    // `admitted` lists attempts in order, refused ones included.
    host.admitDownload = [](QString url) -> QCoro::Task<std::optional<qint64>> {
      shared_->admitted << url;
      if (shared_->refuse.contains(url)) co_return std::nullopt;
      // Inserts a real row with the status "pending", so the feed can later take its "Queued"
      // label from the database.
      auto id = co_await database::insertInto(
          shared_->db->downloads(),
          database::DownloadsCompanion::insert(url, QStringLiteral("clip.mp4"), shared_->dir.path(), QStringLiteral("pending")));
      co_return id.dataOrNull();
    };
    s.host = std::make_unique<WorkspaceHost>(std::move(host.workspace), std::move(host.admitDownload));
    s.host->resize(1200, 760);
    s.host->show();
    // Clicks, key presses and pictures need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.host.get()));
  }

  // Releases from the top down: the window uses the notifier, the notifier the repository, and
  // that one the data source. The database is closed when none of them is left.
  static void TearDownTestSuite() {
    shared_->host.reset();
    shared_->notifier.reset();
    shared_->repository.reset();
    shared_->local.reset();
    EXPECT_TRUE(awaitTask(shared_->db->close()).isSuccess());
    delete shared_;
    shared_ = nullptr;
  }

  // The window lives on between tests, so it is brought back to a known state here: no sources, no
  // selection, the default limit and an empty search field.
  void SetUp() override {
    Shared& s = *shared_;
    for (const SubscribedChannel& c : awaitTask(s.local->getAllSubscriptions())) awaitTask(s.local->unsubscribe(c.channelId));
    s.selection.select(std::nullopt, FollowingSelection::kDefaultFeedLimit);
    s.host->searchField()->clear();
    s.admitted.clear();
    s.refuse.clear();
    s.checks = 0;
    s.events.clear();
    s.signInCompletes = true;
    // The window follows the database with a delay. Without this wait, rows of the test before
    // could satisfy the first wait of the next one.
    ASSERT_TRUE(waitFor([&] { return workspace()->shownSources().empty(); }));
  }

  static FollowingWorkspace* workspace() { return shared_->host->workspace(); }
  template <typename T>
  static T* find(const char* name) {
    // Looks a widget up by its object name and type; the result is null when there is none.
    return shared_->host->findChild<T*>(QString::fromLatin1(name));
  }

  // Asks again every 10 ms and serves the event loop in between, which is what lets coroutines,
  // signals and repaints go on. It gives false once the limit has passed, so callers have to check
  // the result.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count()) return false;
      QTest::qWait(10);
    }
    return true;
  }

  // A followed source with new items, as a check would store them; newest first.
  static qint64 sourceWith(const QString& id, const QString& name, const QStringList& titles,
                           std::optional<QString> handle = std::nullopt) {
    Shared& s = *shared_;
    ChannelInfo info;
    info.id = id;
    info.title = name;
    info.uploaderId = handle;
    info.webpageUrl = QStringLiteral("https://y.test/") + id;
    awaitTask(s.local->subscribe(info));
    std::vector<SubscriptionDiscoveryCandidate> candidates;
    int minutes = 0;
    for (const QString& title : titles) {
      // The first field and the link carry the source id in front of the title, so two sources may
      // use the same title. Each title is a minute older than the one before: with the clock at
      // 12:00, the first is from 11:59 and the second from 11:58, which fixes the row order.
      candidates.push_back({id + title, QStringLiteral("https://y.test/v/") + id + title, title, std::nullopt,
                            s.now->addSecs(-60 * ++minutes), true});
    }
    awaitTask(s.local->reconcileDiscovery(candidates, id, *s.now, titles.value(0), titles.value(0), std::nullopt,
                                          std::nullopt, std::nullopt));
    // The database id is what `selection` works with, not the channel id passed in.
    return awaitTask(s.local->getByChannelId(id))->id;
  }

  static QModelIndex last(QAbstractItemModel* model) { return model->index(model->rowCount() - 1, 0); }

  static QString toastText() {
    controls::SnackToast* toast = controls::AppSnackBar::current(shared_->host.get());
    return toast ? toast->message() : QString();
  }

  static QDialog* waitForDialog(const char* name) {
    QDialog* found = nullptr;
    // Dialogs open from within a coroutine, so the modal widget is polled for until it carries the
    // wanted name.
    waitFor([&] {
      found = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      return found && found->objectName() == QLatin1String(name);
    });
    // When the time runs out, `found` may point to some other dialog, so the name is checked once
    // more before it is handed out.
    return found && found->objectName() == QLatin1String(name) ? found : nullptr;
  }
};

TEST_F(FollowingWorkspaceWindowTest, WithoutSourcesTheBodySaysSoAndTheToolbarStaysUsable) {
  auto* body = workspace()->findChild<QStackedWidget*>();
  ASSERT_TRUE(body);
  auto* empty = find<QLabel>("following-no-sources");
  // The first load runs in the background, so the page for "no sources" may come up a little
  // later.
  ASSERT_TRUE(waitFor([&] { return body->currentWidget() == empty; }));
  EXPECT_EQ(empty->text(), QStringLiteral("You don't follow any source yet. Follow a channel or profile to see its new uploads here."));
  EXPECT_TRUE(find<QPushButton>("explore_find_channels_action")->isEnabled());
  EXPECT_TRUE(find<QToolButton>("following-check-now")->isEnabled());
}

// Takes the feed from keyboard selection through a run of downloads with a refusal in the middle,
// then checks what the list offers afterwards. The links are admitted in feed order, and the
// refusal of the second doesn't stop the third.
TEST_F(FollowingWorkspaceWindowTest, ThreeItemsChosenByKeyboardAreAdmittedOneAfterAnother) {
  sourceWith(QStringLiteral("UCk"), QStringLiteral("Kitchen"),
             {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")});
  auto* list = find<QListView>("following-feed-list");
  ASSERT_TRUE(waitFor([&] { return list->isVisible() && list->model()->rowCount() == 4; }));
  shared_->refuse.insert(QStringLiteral("https://y.test/v/UCktwo"));
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));
  // Space toggles the current row and Down moves on, so rows 0 to 2 end up selected and the fourth
  // does not. That makes the select-all box partially checked.
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Down);
  }
  EXPECT_EQ(workspace()->viewState().selectedItems.size(), 3);
  auto* selectAll = find<QCheckBox>("following-select-all");
  EXPECT_EQ(selectAll->checkState(), Qt::PartiallyChecked);
  auto* download = find<QPushButton>("following-download-selected");
  ASSERT_TRUE(download->isVisible());
  QTest::mouseClick(download, Qt::LeftButton);
  // Both conditions are needed: `admitting` is also false before the run begins, and the third
  // link is noted before its admission has ended.
  ASSERT_TRUE(waitFor([&] { return !workspace()->viewState().admitting && shared_->admitted.size() == 3; }));
  EXPECT_EQ(shared_->admitted, (QStringList{QStringLiteral("https://y.test/v/UCkone"), QStringLiteral("https://y.test/v/UCktwo"),
                                            QStringLiteral("https://y.test/v/UCkthree")}));
  // The refused item stays selected; the toast counts 2 of 3.
  EXPECT_EQ(workspace()->viewState().selectedItems.size(), 1);
  EXPECT_EQ(toastText(), QStringLiteral("Started 2 of 3; 1 couldn't be started."));
  // The result reaches the feed by way of the database, so it is waited for. A started download
  // marks its item as seen as well as admitted.
  ASSERT_TRUE(waitFor([&] {
    const auto items = workspace()->visibleFeedItems();
    return items.size() == 4 && items[0].admissionState == SubscriptionAdmissionState::admitted &&
           items[0].readState == SubscriptionReadState::seen;
  }));
  EXPECT_EQ(list->model()->index(0, 0).data(FeedModel::AdmissionRole).toString(), QStringLiteral("Queued"));
  // An admitted item is not offered again: Return on it does nothing.
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Return);
  // Leaves time for an admission that shouldn't happen to show up in the list.
  QTest::qWait(50);
  EXPECT_EQ(shared_->admitted.size(), 3);
  // Return on the fourth downloads it alone.
  list->setCurrentIndex(list->model()->index(3, 0));
  // Return acts on the current row, not on the selection: the refused item is still selected, yet
  // the count goes up by one, from 3 to 4.
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return shared_->admitted.size() == 4 && !workspace()->viewState().admitting; }));
}

// With one source followed, a round of checking makes one listing read. A count of 1 after two
// clicks means that the second click started no round of its own.
TEST_F(FollowingWorkspaceWindowTest, PressingCheckNowTwiceChecksOnce) {
  sourceWith(QStringLiteral("UCc"), QStringLiteral("Checked"), {QStringLiteral("x")});
  auto* check = find<QToolButton>("following-check-now");
  ASSERT_TRUE(waitFor([&] { return !workspace()->shownSources().empty(); }));
  QTest::mouseClick(check, Qt::LeftButton);
  QTest::mouseClick(check, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !workspace()->viewState().checkingAll; }));
  EXPECT_EQ(shared_->checks, 1);
}

TEST_F(FollowingWorkspaceWindowTest, SelectingASourceFiltersTheFeedAndItsLossReturnsToAll) {
  const qint64 a = sourceWith(QStringLiteral("UCa"), QStringLiteral("Alpha"), {QStringLiteral("a1"), QStringLiteral("a2")});
  sourceWith(QStringLiteral("UCb"), QStringLiteral("Beta"), {QStringLiteral("b1")});
  auto* sources = find<QListView>("following-source-list");
  ASSERT_TRUE(waitFor([&] { return sources->model()->rowCount() == 2; }));
  // Gives the click on the source something to clear.
  shared_->host->searchField()->setText(QStringLiteral("zzz"));
  // Alpha has more unread items: first under recent activity. A click selects it and clears the search.
  QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualRect(sources->model()->index(0, 0)).center());
  EXPECT_EQ(shared_->selection.value(), a);
  EXPECT_TRUE(shared_->host->searchField()->text().isEmpty());
  ASSERT_TRUE(waitFor([&] { return workspace()->visibleFeedItems().size() == 2; }));
  auto* filter = find<QLineEdit>("following-source-filter");
  // The field above the source list narrows just that list and ignores case, so "BET" leaves Beta.
  QTest::keyClicks(filter, QStringLiteral("BET"));
  EXPECT_EQ(workspace()->shownSources().size(), 1u);
  filter->clear();
  // Raises the limit from its default, so the drop back to 50 below can be seen when the selected
  // source disappears.
  shared_->selection.setFeedLimit(100);
  awaitTask(shared_->local->unsubscribe(QStringLiteral("UCa")));
  ASSERT_TRUE(waitFor([&] { return !shared_->selection.value(); }));
  EXPECT_EQ(shared_->selection.feedLimit(), 50);
}

TEST_F(FollowingWorkspaceWindowTest, UnfollowAsksFirstThroughTheRowMenu) {
  sourceWith(QStringLiteral("UCu"), QStringLiteral("Gone soon"), {QStringLiteral("u1")});
  auto* sources = find<QListView>("following-source-list");
  ASSERT_TRUE(waitFor([&] { return sources->model()->rowCount() == 1; }));
  sources->setFocus();
  sources->setCurrentIndex(sources->model()->index(0, 0));
  QTest::keyClick(sources, Qt::Key_Menu);
  // The menu appears after the key press has returned, so it is picked up from the application as
  // the active popup.
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitFor([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr;
  }));
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  // The source has no failed check, so the menu has no Retry entry between Open and Pause.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Open channel"), QStringLiteral("Pause"), QStringLiteral("Watch settings"),
                                QStringLiteral("Unfollow")}));
  menu->actions().last()->trigger();
  // `trigger()` runs the action but leaves the popup open, where it would go on taking the input
  // meant for the dialog.
  menu->close();
  QDialog* dialog = waitForDialog("following-unfollow");
  ASSERT_TRUE(dialog);
  // Choosing the menu entry removes nothing yet; the source goes once this button is pressed.
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("following-unfollow-confirm")), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return workspace()->shownSources().empty(); }));
}

TEST_F(FollowingWorkspaceWindowTest, WatchSettingsSaveTheAutomaticConfiguration) {
  sourceWith(QStringLiteral("UCw"), QStringLiteral("Watched"), {QStringLiteral("w1")});
  ASSERT_TRUE(waitFor([&] { return workspace()->shownSources().size() == 1; }));
  // Calls the command directly, since the way through the row menu has its own test.
  workspace()->sourceCommands().runSourceAction(ChannelAction::watchSettings, workspace()->shownSources().front());
  QDialog* dialog = waitForDialog("watch-settings-dialog");
  ASSERT_TRUE(dialog);
  auto* automatic = dialog->findChild<QWidget*>(QStringLiteral("watch-mode-auto-download"));
  // On the mark: the button is wider than its text.
  QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(8, automatic->height() / 2));
  // Shows that the click changed the mode: the choice of type belongs to automatic downloads.
  ASSERT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("watch-settings-type"))->isVisible());
  QTest::qWait(50);
  EXPECT_TRUE(dialog->grab().save(
      QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("following_watch_settings.png"))));
  auto* save = dialog->findChild<QPushButton*>(QStringLiteral("watch-settings-save"));
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  // Saving goes on after the dialog has closed, so the stored source is read again until the new
  // mode is there.
  ASSERT_TRUE(waitFor([&] {
    const auto stored = awaitTask(shared_->local->getByChannelId(QStringLiteral("UCw")));
    return stored && stored->watchMode == SubscriptionWatchMode::notifyAndAutoDownload;
  }));
  const auto stored = awaitTask(shared_->local->getByChannelId(QStringLiteral("UCw")));
  // Reads the stored text with the application's own parser. The preset id comes from
  // `activePreset` and the folder from the `downloadPath` callback given at set-up, so both made
  // it through the dialog into the database.
  const auto config = SubscriptionAutoDownloadConfig::tryParse(stored->autoDownloadOptionsJson);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->presetId, QStringLiteral("best"));
  EXPECT_EQ(config->destinationPath, QStringLiteral("/tmp/downloads"));
}

// Light, dark and right to left, left beside the other window tests' screenshots.
TEST_F(FollowingWorkspaceWindowTest, TheWorkspaceDrawsInLightDarkAndRightToLeft) {
  sourceWith(QStringLiteral("UCs"), QStringLiteral("Screens"),
             {QStringLiteral("First upload"), QStringLiteral("Second upload")}, QStringLiteral("@screens"));
  sourceWith(FollowedSourceIdentity::tiktokStorageId(QStringLiteral("77")), QStringLiteral("Travel"),
             {QStringLiteral("Mountains")}, QStringLiteral("travel"));
  auto* sources = find<QListView>("following-source-list");
  auto* feed = find<QListView>("following-feed-list");
  ASSERT_TRUE(waitFor([&] { return sources->model()->rowCount() == 2 && feed->model()->rowCount() == 3; }));
  // A short wait lets the change of theme or direction reach the screen before the picture is
  // taken. The image is returned too, so that the caller can compare pixels.
  auto shoot = [&](const QString& name) {
    QTest::qWait(50);
    const QImage image = shared_->host->grab().toImage();
    EXPECT_TRUE(image.save(QDir(app::testing::screenshotDirectory()).filePath(name + QStringLiteral(".png"))));
    return image;
  };
  const core::Brand brand = core::Brand::pelmor;
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
  const QImage light = shoot(QStringLiteral("following_workspace_light"));
  theme::AppTheme::apply(theme::AppTheme::darkTheme(brand), false);
  const QImage dark = shoot(QStringLiteral("following_workspace_dark"));
  // The same point, 5 pixels inside the feed's lower right corner, is read from both pictures. It
  // is mapped to the host because the pictures show the whole host.
  const QPoint inFeed = feed->mapTo(shared_->host.get(), QPoint(feed->width() - 5, feed->height() - 5));
  EXPECT_LT(qGray(dark.pixel(inFeed)), qGray(light.pixel(inFeed)));
  QApplication::setLayoutDirection(Qt::RightToLeft);
  QTest::qWait(50);
  shoot(QStringLiteral("following_workspace_rtl"));
  // From right to left the two lists swap sides, so the sources begin further right than the feed.
  EXPECT_GT(sources->mapTo(shared_->host.get(), QPoint()).x(), feed->mapTo(shared_->host.get(), QPoint()).x());
  // Direction and theme apply to the whole application and would carry over into the next test.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
}

// Every picture has a colour of its own, so one pixel tells which one was drawn: red and green
// come from the local web server, and blue would mean that a file was read from disk.
TEST_F(FollowingWorkspaceWindowTest, RowPicturesComeFromWebLinksOnly) {
  auto png = [](QColor colour) {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/thumb.png"), png(Qt::red), "image/png");
  server.addBody(QStringLiteral("/avatar.png"), png(Qt::green), "image/png");
  // A picture on this computer: a feed naming it must not make the list read it.
  app::testing::TempDir dir;
  const QString local = QDir(dir.path()).filePath(QStringLiteral("local.png"));
  QFile file(local);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(png(Qt::blue));
  file.close();

  Shared& s = *shared_;
  ChannelInfo info;
  info.id = QStringLiteral("UCp");
  info.title = QStringLiteral("Pictures");
  info.webpageUrl = QStringLiteral("https://y.test/UCp");
  info.thumbnail = server.url(QStringLiteral("/avatar.png"));
  awaitTask(s.local->subscribe(info));
  // Three ways to name a picture: a web link, a file link and a bare path. The ages of 60, 120 and
  // 180 seconds put them in rows 0, 1 and 2 in this order.
  const std::vector<SubscriptionDiscoveryCandidate> candidates = {
      {QStringLiteral("web"), QStringLiteral("https://y.test/v/web"), QStringLiteral("Web picture"),
       server.url(QStringLiteral("/thumb.png")), s.now->addSecs(-60), true},
      {QStringLiteral("local"), QStringLiteral("https://y.test/v/local"), QStringLiteral("Local picture"),
       QUrl::fromLocalFile(local).toString(), s.now->addSecs(-120), true},
      {QStringLiteral("path"), QStringLiteral("https://y.test/v/path"), QStringLiteral("Path picture"), local,
       s.now->addSecs(-180), true},
  };
  awaitTask(s.local->reconcileDiscovery(candidates, info.id, *s.now, QStringLiteral("web"), QStringLiteral("Web picture"),
                                        std::nullopt, std::nullopt, std::nullopt));
  auto* feed = find<QListView>("following-feed-list");
  auto* sources = find<QListView>("following-source-list");
  ASSERT_TRUE(waitFor([&] { return feed->model()->rowCount() == 3 && sources->model()->rowCount() == 1; }));
  auto thumbnailColour = [&](int row) {
    // Asks the delegate for the place of the thumbnail instead of repeating its measurements, so
    // the test keeps up with changes to the row's layout.
    const QRect box = FeedRowDelegate::layoutFor(feed->visualRect(feed->model()->index(row, 0)), feed->layoutDirection())
                          .thumbnail;
    return feed->viewport()->grab().toImage().pixelColor(box.center());
  };
  auto avatarColour = [&] {
    const QRect row = sources->visualRect(sources->model()->index(0, 0));
    // The avatar's place is written out here: 12 pixels in, 20 down and 52 square, mirrored for
    // right to left. It has to match what the source list draws, or the wrong pixel is read.
    const QRect avatar = QStyle::visualRect(sources->layoutDirection(), row, QRect(row.left() + 12, row.top() + 20, 52, 52));
    return sources->viewport()->grab().toImage().pixelColor(avatar.center());
  };
  EXPECT_TRUE(waitFor([&] { return thumbnailColour(0) == QColor(Qt::red); })) << thumbnailColour(0).name().toStdString();
  EXPECT_TRUE(waitFor([&] { return avatarColour() == QColor(Qt::green); })) << avatarColour().name().toStdString();
  // The web pictures have arrived by now. The extra time gives a file read a chance to show, so
  // the two checks below don't pass merely by being early.
  QTest::qWait(200);
  EXPECT_NE(thumbnailColour(1), QColor(Qt::blue));
  EXPECT_NE(thumbnailColour(2), QColor(Qt::blue));
  // The pictures' server ends with this test, so the source that points to it goes first.
  awaitTask(s.local->unsubscribe(info.id));
}

// Compares a dialog that was open during the switch with one opened afterwards in the new
// language. Equal texts mean that nothing was left in the old language, and the comparison with
// the English texts shows that the switch did change something.
TEST_F(FollowingWorkspaceWindowTest, OpenConfirmationsAreWordedAgainWhenTheLanguageChanges) {
  sourceWith(QStringLiteral("UCq"), QStringLiteral("Questions"), {QStringLiteral("q1"), QStringLiteral("q2")});
  ASSERT_TRUE(waitFor([&] {
    return workspace()->shownSources().size() == 1 && workspace()->visibleFeedItems().size() == 2;
  }));
  // A copy, so the question about unfollowing keeps its source even if the list is loaded again.
  const SubscribedChannel source = workspace()->shownSources().front();
  const std::vector<std::pair<const char*, std::function<QCoro::Task<void>()>>> confirmations = {
      {"following-unfollow", [&] { return workspace()->sourceCommands().confirmUnfollow(source); }},
      {"following-download-unread", [] { return workspace()->feedCommands().confirmDownloadUnread(); }},
      {"following-download-recent", [] { return workspace()->feedCommands().showDownloadRecent(); }},
  };
  for (const auto& [name, open] : confirmations) {
    SCOPED_TRACE(name);
    // Keeps the task while the dialog is open. It can't finish before the dialog is answered, so
    // it is awaited after `reject()`.
    QCoro::Task<void> asking = open();
    QDialog* live = waitForDialog(name);
    ASSERT_TRUE(live);
    const QStringList english = app::testing::textsBelowRoot(live);
    l10n::activateLanguage(QStringLiteral("de"));
    QTest::qWait(20);
    const QStringList switched = app::testing::textsBelowRoot(live);
    live->reject();
    awaitTask(std::move(asking));
    QCoro::Task<void> again = open();
    QDialog* fresh = waitForDialog(name);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(switched, app::testing::textsBelowRoot(fresh));
    EXPECT_NE(switched, english);
    fresh->reject();
    awaitTask(std::move(again));
    // The next pass records its texts in English first, so the language has to be back by then.
    l10n::activateLanguage(QStringLiteral("en"));
  }
  // Nothing was done by the refusals.
  EXPECT_EQ(workspace()->shownSources().size(), 1u);
}

TEST_F(FollowingWorkspaceWindowTest, ALiveLanguageSwitchLeavesNoOldText) {
  sourceWith(QStringLiteral("UCl"), QStringLiteral("Lingo"), {QStringLiteral("l1")});
  const QStringList differences = app::testing::liveSwitchDifferences(
      [] {
        // Builds a second window on the same notifier and selection, so the shared one doesn't
        // take part in the comparison.
        FollowingWorkspaceDependencies deps;
        deps.notifier = shared_->notifier;
        deps.selection = &shared_->selection;
        auto* view = new WorkspaceHost(std::move(deps));
        view->resize(1200, 760);
        return view;
      },
      {QStringLiteral("ar"), QStringLiteral("de")},
      [](QWidget* view) {
        auto* host = static_cast<WorkspaceHost*>(view);
        // Waits until the source and its item are loaded, so the texts of the rows are there to be
        // compared too.
        waitFor([&] { return host->workspace()->shownSources().size() == 1 && host->workspace()->visibleFeedItems().size() == 1; });
      });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// Follows the loading row at the end of the feed through its states: ready at 50 items, loading,
// ready again at 100, then a failed load, and gone when all 121 are there. Throughout the
// successful loads the row has to keep its place at the end and the keyboard focus.
TEST_F(FollowingWorkspaceWindowTest, OlderUploadsLoadFromTheFeedsLastRowByKeyboard) {
  QStringList titles;
  // Numbers are padded to three digits, from "upload 000", the newest, to "upload 119".
  for (int i = 0; i < 120; ++i) titles << QStringLiteral("upload %1").arg(i, 3, 10, QLatin1Char('0'));
  sourceWith(QStringLiteral("UCo"), QStringLiteral("Older"), titles);
  auto* list = find<QListView>("following-feed-list");
  auto* model = static_cast<FeedModel*>(list->model());
  // Worked out anew on each call, because the last row moves as items come in.
  auto last = [&] { return model->index(model->rowCount() - 1, 0); };
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 50 && model->olderRow() == OlderRow::ready; }));
  EXPECT_TRUE(model->isOlderRow(last()));
  EXPECT_EQ(last().data().toString(), QStringLiteral("Load older"));
  EXPECT_EQ(find<QPushButton>("following-load-older"), nullptr);  // no button under the list

  list->setFocus();
  list->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(list, Qt::Key_End);
  ASSERT_EQ(list->currentIndex(), last());
  QTest::keyClick(list, Qt::Key_Return);
  // The limit changes as soon as the key is pressed, while the items arrive later. That gap is
  // when the row shows "Loading…".
  EXPECT_EQ(shared_->selection.feedLimit(), 100);
  // Busy until the longer list arrives; pressing it again meanwhile does nothing.
  EXPECT_EQ(model->olderRow(), OlderRow::loading);
  EXPECT_EQ(last().data().toString(), QStringLiteral("Loading…"));
  // If the busy row took these presses, the limit would go on to 150 or beyond.
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(shared_->selection.feedLimit(), 100);
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 100 && model->olderRow() == OlderRow::ready; }));
  // The older items came in above it: the row is still last and still has the focus.
  EXPECT_TRUE(model->isOlderRow(list->currentIndex()));
  EXPECT_EQ(list->currentIndex(), last());

  // A new upload at the top of the full window keeps the row last and the focus on it.
  Shared& s = *shared_;
  // Published at the present moment, a minute after "upload 000", so it comes out on top. The
  // window stays at 100 items, and the oldest one shown gives up its place.
  awaitTask(s.local->reconcileDiscovery({{QStringLiteral("UCofresh"), QStringLiteral("https://y.test/v/UCofresh"),
                                          QStringLiteral("fresh"), std::nullopt, *s.now, true}},
                                        QStringLiteral("UCo"), *s.now, QStringLiteral("UCofresh"),
                                        QStringLiteral("fresh"), std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(
      waitFor([&] { return !model->items().empty() && model->items().front().title == QStringLiteral("fresh"); }));
  EXPECT_EQ(model->items().size(), 100u);
  EXPECT_TRUE(model->isOlderRow(last()));
  EXPECT_EQ(list->currentIndex(), last());

  // A load that fails shows the feed's failure view; its Try again reloads the feed.
  const auto hide = awaitTask(s.db->customStatement(
      QStringLiteral("ALTER TABLE subscription_discovered_items RENAME TO subscription_discovered_items_away")));
  ASSERT_TRUE(hide.isSuccess()) << app::testing::failureOf(hide);
  QTest::keyClick(list, Qt::Key_Space);
  // The limit has gone up although the load fails, so trying again asks for 150 items at once.
  EXPECT_EQ(shared_->selection.feedLimit(), 150);
  QPushButton* again = nullptr;
  ASSERT_TRUE(waitFor([&] {
    // The button is found by its text, and only a visible one counts, as the window may hold
    // others that are hidden.
    for (auto* button : workspace()->findChildren<QPushButton*>()) {
      if (button->isVisible() && button->text() == QStringLiteral("Try again")) again = button;
    }
    return again != nullptr;
  }));
  EXPECT_FALSE(list->isVisible());
  // Takes a message that may still be showing out of the picture.
  controls::AppSnackBar::dismiss(shared_->host.get());
  QTest::qWait(50);
  EXPECT_TRUE(shared_->host->grab().save(
      QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("following_feed_failed.png"))));
  // The name has to be back before Try again is pressed, or the second load would fail like the
  // first.
  const auto back = awaitTask(s.db->customStatement(
      QStringLiteral("ALTER TABLE subscription_discovered_items_away RENAME TO subscription_discovered_items")));
  ASSERT_TRUE(back.isSuccess()) << app::testing::failureOf(back);
  QTest::mouseClick(again, Qt::LeftButton);
  // 121 of at most 150: everything is loaded and the row goes.
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 121 && model->olderRow() == OlderRow::none; }));
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(model->isOlderRow(last()));
  EXPECT_EQ(shared_->selection.feedLimit(), 150);
}

// One xdotool command run to its end; X queues what it sends until the test serves its events.
bool xdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

// Takes screen coordinates. Moving and clicking go out in one command, so nothing can move the
// pointer in between.
bool xdotoolClick(const QPoint& global) {
  return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                  QStringLiteral("click"), QStringLiteral("1")});
}

// What the X server shows of the window.
void shootFromServer(QWidget* window, const QString& name) {
  // Reads the pixels that are on the screen. `QWidget::grab` would have the widget draw itself
  // again and could hide a missing repaint.
  const QPixmap shown = window->screen()->grabWindow(window->winId());
  ASSERT_FALSE(shown.isNull());
  EXPECT_TRUE(shown.save(QDir(app::testing::screenshotDirectory()).filePath(name + QStringLiteral(".png"))));
}

// Sends input from another process through the X server, so it takes the same way as that of a
// real keyboard and mouse, window focus included, which `QTest` events bypass.
TEST_F(FollowingWorkspaceWindowTest, AnotherClientsKeysAndClicksReachTheIconsAndTheOlderRow) {
  // Needs a tool and a display that a build machine may lack, so it is skipped there and not
  // counted as a failure.
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
    GTEST_SKIP() << "xdotool or a display is missing";
  }
  // Activating a window is a request to the window manager, so one has to be running.
  ASSERT_TRUE(desktop_session::ensureWindowManager());
  QWidget* window = shared_->host.get();
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
  // Keys sent through the server go to the focused window; before this one is active they would
  // land elsewhere.
  ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 5s));
  QStringList titles;
  // Counts down from "Episode 120", as the first title is the newest.
  for (int i = 0; i < 120; ++i) titles << QStringLiteral("Episode %1").arg(120 - i);
  sourceWith(QStringLiteral("UCx"), QStringLiteral("Serial"), titles, QStringLiteral("@serial"));
  sourceWith(FollowedSourceIdentity::instagramStorageId(QStringLiteral("9")), QStringLiteral("Snaps"),
             {QStringLiteral("Pier")}, QStringLiteral("snaps"));
  auto* list = find<QListView>("following-feed-list");
  auto* model = static_cast<FeedModel*>(list->model());
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 50 && model->olderRow() == OlderRow::ready; }));
  // An earlier test's toast would cover the last row in the pictures.
  controls::AppSnackBar::dismiss(window);

  // The toolbar's refresh icon, clicked by the other client.
  auto* check = find<QToolButton>("following-check-now");
  ASSERT_TRUE(xdotoolClick(check->mapToGlobal(check->rect().center())));
  // One round covers both sources: the channel's read shows in `checks` and the Instagram one as
  // the single entry in `events`.
  ASSERT_TRUE(
      waitFor([&] { return shared_->checks == 1 && shared_->events.size() == 1 && !workspace()->viewState().checkingAll; }));

  // A click on a row's text, then End: the older row has the keyboard.
  const QRect first = list->visualRect(model->index(0, 0));
  ASSERT_TRUE(xdotoolClick(
      list->viewport()->mapToGlobal(FeedRowDelegate::layoutFor(first, list->layoutDirection()).text.center())));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("End")}));
  ASSERT_TRUE(waitFor([&] { return model->isOlderRow(list->currentIndex()); }));
  QTest::qWait(100);
  shootFromServer(window, QStringLiteral("following_older_row_light"));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 100 && model->olderRow() == OlderRow::ready; }));
  EXPECT_TRUE(model->isOlderRow(list->currentIndex()));

  theme::AppTheme::apply(theme::AppTheme::darkTheme(core::Brand::pelmor), false);
  list->scrollToBottom();
  QTest::qWait(100);
  shootFromServer(window, QStringLiteral("following_older_row_dark"));
  QApplication::setLayoutDirection(Qt::RightToLeft);
  QTest::qWait(100);
  // Changing the direction lays the list out again, so it is scrolled to its last row once more
  // before the picture and the click.
  list->scrollToBottom();
  QTest::qWait(100);
  shootFromServer(window, QStringLiteral("following_older_row_rtl"));
  // The mouse on the row's button, where the reading side puts it.
  const QRect row = list->visualRect(last(model));
  // The delegate works the button out from the row, the font and the label, so the click lands on
  // the button as drawn, on either side.
  const QRect button = FeedRowDelegate::olderButtonRect(row, list->font(), last(model).data().toString());
  ASSERT_TRUE(xdotoolClick(list->viewport()->mapToGlobal(button.center())));
  // 120 episodes and one Instagram item make 121, fewer than the new limit of 150, so there is
  // nothing older and the row goes.
  ASSERT_TRUE(waitFor([&] { return model->items().size() == 121 && model->olderRow() == OlderRow::none; }));
  EXPECT_EQ(shared_->selection.feedLimit(), 150);
  QApplication::setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::pelmor), false);
}

// Runs the same menu entry twice, first with the sign-in cancelled and then completed. `events`
// records the order of the steps, which matters because a check made before the refresh would
// still use the old cookies.
TEST_F(FollowingWorkspaceWindowTest, ReconnectingInstagramSignsInThenChecksWithNewCookies) {
  Shared& s = *shared_;
  const QString link = QStringLiteral("https://www.instagram.com/someone/");
  ChannelInfo info;
  info.id = FollowedSourceIdentity::instagramStorageId(QStringLiteral("42"));
  info.title = QStringLiteral("Someone");
  info.webpageUrl = link;
  awaitTask(s.local->subscribe(info));
  // Stores the failure that makes the row ask for a sign-in; without that code the menu would have
  // no reconnect entry.
  awaitTask(s.local->recordCheckFailure(*s.now, info.id, check_codes::authenticationRequired, std::nullopt));
  auto* sources = find<QListView>("following-source-list");
  ASSERT_TRUE(waitFor([&] {
    return sources->model()->rowCount() == 1 &&
           sources->model()->index(0, 0).data(SourceListModel::StatusRole).toString() ==
               QStringLiteral("Sign in again to keep checking");
  }));
  auto reconnectFromMenu = [&] {
    sources->setFocus();
    sources->setCurrentIndex(sources->model()->index(0, 0));
    QTest::keyClick(sources, Qt::Key_Menu);
    QMenu* menu = nullptr;
    EXPECT_TRUE(waitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu != nullptr;
    }));
    // `EXPECT_TRUE` doesn't end the function, so a missing menu is left here before it is used.
    if (!menu) return;
    // The second entry, right after Open, where an ordinary failed source has Retry.
    QAction* reconnect = menu->actions().value(1);
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect Instagram"));
    EXPECT_FALSE(reconnect->icon().isNull());
    menu->close();
    reconnect->trigger();
  };
  // A cancelled sign-in stops there, without a message.
  s.signInCompletes = false;
  // A message from an earlier test may still be showing, so the text is compared with what was
  // there before, not with an empty one.
  const QString earlierToast = toastText();
  reconnectFromMenu();
  // `reconnecting` is also empty before anything has begun, so the wait asks for a recorded event
  // as well.
  ASSERT_TRUE(waitFor([&] { return workspace()->viewState().reconnecting.isEmpty() && !s.events.isEmpty(); }));
  EXPECT_EQ(s.events, QStringList{QStringLiteral("sign-in")});
  EXPECT_EQ(toastText(), earlierToast);

  s.events.clear();
  s.signInCompletes = true;
  reconnectFromMenu();
  // The three events are the sign-in, the cookie refresh and the read; waiting for all of them
  // keeps the comparison from running halfway through.
  ASSERT_TRUE(waitFor([&] { return workspace()->viewState().reconnecting.isEmpty() && s.events.size() >= 3; }));
  // The check's read comes after the link's cookies were refreshed.
  EXPECT_EQ(s.events, (QStringList{QStringLiteral("sign-in"), QStringLiteral("refresh ") + link,
                                   QStringLiteral("read ") + link}));
  EXPECT_EQ(toastText(), QStringLiteral("Instagram reconnected"));
}

}  // namespace
}  // namespace app::following
