// The right panel's item view over a real queue: a real database, the downloads notifier and the
// native engine fetching from a loopback server. The view follows the live record, its actions
// run the list operations, and a deleted record takes the panel back to quick start once.

#include "features/download_views/item_view/right_panel_item_view.h"

#include "core/config/brand_config.h"
#include "core/database/table_updates.h"
#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/item_view/right_panel_execution_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "core/preferences/preference_store.h"
#include "core/support/support_local_store.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/ui/failure_advice_views.h"
#include "features/incidents/ui/failure_help_section.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_theme_controller.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QtGui/QCursor>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

class RightPanelItemViewTest : public testing::NativeQueueTest {
protected:
  void TearDown() override {
    view_.reset();
    server_.stop();
    NativeQueueTest::TearDown();
  }

  void start() {
    createNotifier([](downloads::DownloadsNotifier::Dependencies& deps) {
      deps.followUp.queueKickDelay = 10ms;
      deps.fileChecks.fileScanQuietPeriod = 40ms;
      deps.fileChecks.fileScanMaxWait = 200ms;
      // The rows are made just before: a later scan that supersedes the start-up one must not
      // wait for them to settle.
      deps.fileChecks.fileScanSettlePeriod = 0ms;
      deps.fileChecks.startupQueueKickDelay = 20ms;
    });
    DownloadActionServices services;
    services.downloads = notifier_;
    services.shell.rightPanel = &panel_;
    services.lists.pendingDeletions = new PendingDownloadDeletionIdsProvider(notifier_.get());
    services_ = std::make_shared<const DownloadActionServices>(services.withDefaults());
  }

  RightPanelItemViewDependencies dependencies() {
    RightPanelItemViewDependencies deps;
    deps.downloads = notifier_;
    deps.progress = registry_;
    deps.panel = &panel_;
    deps.actions = services_;
    deps.playerBody = [this](const navigation::RightPanelState& state, QWidget* parent) {
      ++playersMade_;
      return new navigation::RightPanelStandInBody(state, parent);
    };
    deps.openNetworkSettings = [this] { ++settingsOpened_; };
    return deps;
  }

  std::optional<downloads::DownloadEntity> live(qint64 id) const {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return std::nullopt;
  }

  bool listed(qint64 id) const { return live(id).has_value(); }

  // Shows the record in the panel and builds the view the way the panel would.
  void show(const downloads::DownloadEntity& record) {
    panel_.showDetail(record);
    view_ = std::make_unique<RightPanelItemView>(panel_.state(), dependencies(), true);
    view_->resize(360, 640);
    view_->show();
  }

  QString cardTitle() const { return view_->card() ? view_->card()->title() : QString(); }

  qint64 row(downloads::DownloadStatus status, const QString& name, const std::function<void(downloads::NewDownloadRow&)>& adjust = {}) {
    return insertRow(status, server_.url(QStringLiteral("/") + name), [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
      if (adjust) adjust(row);
    });
  }

  navigation::RightPanelNotifier panel_;
  std::shared_ptr<const DownloadActionServices> services_;
  std::unique_ptr<RightPanelItemView> view_;
  int playersMade_ = 0;
  int settingsOpened_ = 0;
};

TEST_F(RightPanelItemViewTest, DeletedRecordReturnsThePanelToQuickStartOnceAfterTheFrame) {
  const qint64 id = row(downloads::DownloadStatus::cancelled, QStringLiteral("kept.bin"));
  const qint64 other = row(downloads::DownloadStatus::cancelled, QStringLiteral("other.bin"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id) && listed(other); }, 10s));
  show(*live(id));
  EXPECT_TRUE(view_->seenInList());
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.cancelledTitle"));
  EXPECT_EQ(view_->header().title(), QStringLiteral("kept.bin"));

  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(id)));
  ASSERT_TRUE(pumpUntilTrue([&] { return !listed(id); }, 10s));
  // Shown as nothing at once; the panel moves on after the frame, exactly once.
  EXPECT_FALSE(view_->shownRecord().has_value());
  EXPECT_EQ(view_->card(), nullptr);
  testing::runFor(50ms);
  EXPECT_TRUE(panel_.state().isQuickStart());
  EXPECT_EQ(changes.count(), 1);
  view_->refresh();
  testing::runFor(20ms);
  EXPECT_EQ(changes.count(), 1);

  // A record gone while the panel already shows another item leaves the panel there.
  show(*live(other));
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(other)));
  const qint64 third = row(downloads::DownloadStatus::cancelled, QStringLiteral("third.bin"));
  ASSERT_TRUE(pumpUntilTrue([&] { return !listed(other) && listed(third); }, 10s));
  ASSERT_TRUE(view_->closeScheduled() || view_->shownRecord() == std::nullopt);
  panel_.showDetail(*live(third));
  testing::runFor(50ms);
  ASSERT_EQ(panel_.state().downloadId(), third);
}

TEST_F(RightPanelItemViewTest, FollowsTheLiveRecordAndOnlyItsOwnProgress) {
  const qint64 id = row(downloads::DownloadStatus::paused, QStringLiteral("progress.bin"), [](downloads::NewDownloadRow& r) {
    r.title = QString();  // an empty title shows the file name
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  // A record that is not (yet) in the live list is shown as handed and never closes the panel.
  downloads::DownloadEntity stranger = *live(id);
  stranger.id = 987654;
  stranger.status = downloads::DownloadStatus::failed;
  stranger.filename = QStringLiteral("stranger.bin");
  show(stranger);
  EXPECT_FALSE(view_->seenInList());
  EXPECT_EQ(view_->route()->status, StatusBodyKind::failed);
  testing::runFor(50ms);
  EXPECT_EQ(panel_.state().downloadId(), 987654);

  show(*live(id));
  EXPECT_EQ(view_->header().title(), QStringLiteral("progress.bin"));
  registry_->recordLive({id + 1, 500, 1000, 10});
  registry_->recordLive({id, -40, 0, 0});  // a reading that makes no sense
  EXPECT_EQ(view_->shownRecord()->downloadedBytes, -40);
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.pausedTitle", {{"percent", "0"}}));
  registry_->recordLive({id, 256, 1024, 99});
  ASSERT_TRUE(view_->shownRecord());
  EXPECT_EQ(view_->shownRecord()->downloadedBytes, 256);
  EXPECT_EQ(view_->shownRecord()->totalBytes, 1024);
  EXPECT_EQ(view_->shownRecord()->speed, 99);
  EXPECT_EQ(view_->shownRecord()->status, downloads::DownloadStatus::paused);
  EXPECT_EQ(view_->shownRecord()->filename, QStringLiteral("progress.bin"));
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.pausedTitle", {{"percent", "25"}}));
  ASSERT_TRUE(view_->card()->progressShown());
  EXPECT_DOUBLE_EQ(*view_->card()->progressBar()->progress(), 0.25);
}

TEST_F(RightPanelItemViewTest, CompletedFilesShowThePlayerOrTheMissingFileCard) {
  QFile audio(save_ + QStringLiteral("/song.m4a"));
  ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
  audio.write("not really audio");
  audio.close();
  const qint64 present = row(downloads::DownloadStatus::completed, QStringLiteral("song.m4a"));
  const qint64 gone = row(downloads::DownloadStatus::completed, QStringLiteral("gone.mp4"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(present) && notifier_->state().isFileMissing(gone); }, 10s));

  show(*live(gone));
  EXPECT_EQ(view_->route()->status, StatusBodyKind::missingFile);
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.fileMissingTitle"));
  EXPECT_TRUE(view_->header().showsTitle());
  EXPECT_FALSE(view_->header().showsPlayerButtons());
  EXPECT_EQ(playersMade_, 0);

  show(*live(present));
  EXPECT_TRUE(view_->route()->isPlayer());
  EXPECT_NE(view_->playerBody(), nullptr);
  EXPECT_EQ(playersMade_, 1);
  EXPECT_TRUE(view_->header().showsTitle());
  EXPECT_EQ(view_->header().title(), QStringLiteral("song.m4a"));
  // Rebuilds keep the player.
  view_->refresh();
  view_->refresh();
  EXPECT_EQ(playersMade_, 1);
}

// A throttled download from the body: pause by mouse, resume by Tab and Enter, cancel, download
// again, the player once complete, then delete: the panel returns to quick start once.
// The failed card of a full disk frees the transfer's work folder with one click; the row stays
// failed, the card keeps its retry and no longer offers to free anything.
TEST_F(RightPanelItemViewTest, AFullDiskCardFreesTheTransfersWorkFolder) {
  const auto write = [](const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'p'));
  };
  const qint64 id = row(downloads::DownloadStatus::failed, QStringLiteral("big.bin"), [&](downloads::NewDownloadRow& r) {
    r.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::diskFull, "No space left on device");
  });
  const QString work = QDir(save_).filePath(engines::DirectDownloadWorkspace::folderPrefix(id) + QStringLiteral("abc123"));
  ASSERT_TRUE(QDir().mkpath(work));
  write(QDir(work).filePath(QStringLiteral("big.bin.part")), 52 * 1024);
  exec(QStringLiteral("UPDATE downloads SET temp_dir_path = ?1 WHERE id = ?2"), database::sqlArgs(work, id));
  const QString userFile = QDir(save_).filePath(QStringLiteral("holiday.mp4"));
  write(userFile, 1000);
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  show(*live(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && view_->card()->button(QStringLiteral("freeSpace")); }, 10s));
  QTest::mouseClick(view_->card()->button(QStringLiteral("freeSpace")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return !QFileInfo::exists(work); }, 10s));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && !view_->card()->button(QStringLiteral("freeSpace")); }, 10s));
  EXPECT_NE(view_->card()->button(QStringLiteral("retry")), nullptr);
  EXPECT_EQ(live(id)->status, downloads::DownloadStatus::failed);
  EXPECT_EQ(QFileInfo(userFile).size(), 1000);
}

TEST_F(RightPanelItemViewTest, ThrottledDownloadIsDrivenFromItsBody) {
  settings_.maxConcurrentDownloads = 2;
  testing::HttpBehavior slow;
  slow.body = QByteArray(2 * 1024 * 1024, 's');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 64 * 1024;
  slow.throttlePause = 60ms;
  // Each answer holds after half a megabyte: the transfer cannot finish on its own before the
  // clicks below reach it, however slowly the test runs.
  slow.stall = testing::HttpStall{512 * 1024, std::chrono::minutes(10)};
  server_.setBehavior(QStringLiteral("/slow.bin"), slow);
  const qint64 id = row(downloads::DownloadStatus::queued, QStringLiteral("slow.bin"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  show(*live(id));
  const QString shots = testing::screenshotDirectory();
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return view_->route() && view_->route()->status == StatusBodyKind::downloading && view_->shownRecord() &&
               view_->shownRecord()->downloadedBytes > 0 && view_->shownRecord()->totalBytes > 0;
      },
      30s));
  ASSERT_TRUE(view_->card()->subtitle().contains(QStringLiteral(" / ")));
  view_->grab().save(shots + QStringLiteral("/item_view_downloading_live.png"));

  // Pause with the mouse.
  StatusActionButton* pause = view_->card()->button(QStringLiteral("pause"));
  ASSERT_NE(pause, nullptr);
  QTest::mouseClick(pause, Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route()->status == StatusBodyKind::paused; }, 15s));

  // Resume with the keyboard: focus the first button by Tab from the close button, then Enter.
  // Without a window manager the X server gives the keyboard to the window under the pointer, which
  // an earlier test may or may not have left there.
  QCursor::setPos(view_->mapToGlobal(view_->rect().center()));
  QApplication::setActiveWindow(view_.get());
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  view_->header().closeButton()->setFocus(Qt::TabFocusReason);
  // The card may draw its buttons anew while the paused state settles: the button is looked up at
  // every step, as the user meets whichever one is there.
  // The window's own focus child is followed rather than the application's: a loaded X server may
  // take the activation away between two keys, which moves no focus inside the window.
  // A button the card has just added is shown by a queued call, and Tab passes over a button that
  // is not shown yet: the walk starts once the button can take the keyboard, and lets the queued
  // work run between two keys.
  const auto resumeButton = [&] { return view_->card()->button(QStringLiteral("resume")); };
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        StatusActionButton* button = resumeButton();
        return button && button->isVisibleTo(view_.get()) && button->isEnabled();
      },
      10s));
  for (int i = 0; i < 6 && view_->focusWidget() && view_->focusWidget() != resumeButton(); ++i) {
    QTest::keyClick(view_->focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  StatusActionButton* resume = resumeButton();
  QWidget* focused = view_->focusWidget();
  ASSERT_EQ(focused, resume) << (focused ? focused->metaObject()->className() : "nothing") << " "
                             << (focused ? focused->objectName().toStdString() : std::string());
  QTest::keyClick(resume, Qt::Key_Return);
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const auto r = view_->route();
        return r && (r->status == StatusBodyKind::downloading || r->status == StatusBodyKind::queued);
      },
      15s));

  // Cancel, then download again from the cancelled body.
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && view_->card()->button(QStringLiteral("cancel")); }, 5s));
  QTest::mouseClick(view_->card()->button(QStringLiteral("cancel")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route()->status == StatusBodyKind::cancelled; }, 15s));
  view_->grab().save(shots + QStringLiteral("/item_view_cancelled_live.png"));
  server_.setBehavior(QStringLiteral("/slow.bin"), testing::HttpBehavior{QByteArray(256 * 1024, 'f'), "application/octet-stream"});
  QTest::mouseClick(view_->card()->button(QStringLiteral("redownload")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route() && view_->route()->isPlayer(); }, 30s))
      << name(live(id)->status).toStdString();
  EXPECT_EQ(playersMade_, 1);

  // Delete: the panel returns to quick start once.
  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(id, true)));
  ASSERT_TRUE(pumpUntilTrue([&] { return panel_.state().isQuickStart(); }, 10s));
  testing::runFor(50ms);
  EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace app::download_views

// The right panel's view of a single-item execution: its cards by the execution's state and
// failure, and the view over a real database: the executions' and summaries' live streams, the
// downloads notifier, the four operations the home screen hands over (stand-ins that record and can
// be held open), and the sign-in runs of the container's life with a stand-in dialog.

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;

const QString kYouTubeWatch = QStringLiteral("https://www.youtube.com/watch?v=abc123");

// ---- the cards ----

struct CardCase {
  const char* name;
  PlaylistExecutionState state;
  // An item failed with this message; none: no failed item.
  std::optional<QString> failure;
  bool signInAvailable = true;
  bool signInExpired = false;
  std::optional<QDateTime> nextStartAt;
  ExecutionBodyKind kind;
  QString title;
  QString subtitle;
  // Action ids in order, a "*" after a primary one.
  QStringList actions;
};

QStringList actionsOf(const ExecutionBodyContent& content) {
  QStringList out;
  for (const ExecutionBodyActionSpec& spec : content.actions) {
    out << executionBodyActionId(spec.action) + (spec.primary ? QStringLiteral("*") : QString());
  }
  return out;
}

TEST(ExecutionBodyContentTest, CardsFollowTheStateTheFailureAndTheSignIn) {
  const auto t = [](const char* key, const QStringList& positional = {}) {
    return l10n::translate(QString::fromLatin1(key), {}, positional);
  };
  const QString youTube = statusPlatformLabel(QStringLiteral("youtube"));
  const QString login = QStringLiteral("ERROR: [youtube] abc123: Login required: sign in to view this video");
  const QString botWall = QStringLiteral("ERROR: [youtube] abc123: Sign in to confirm you're not a bot");
  const QString timeout = QStringLiteral("ERROR: [youtube] abc123: Read timed out");
  const QDateTime later(QDate(2031, 5, 4), QTime(18, 30), Qt::UTC);
  PlaylistExecutionSession probe;
  probe.state = PlaylistExecutionState::queueing;
  const QString queueing = SourceExecutionItemView(probe, std::nullopt).statusLabel();
  probe.state = PlaylistExecutionState::awaitingChoice;
  const QString awaiting = SourceExecutionItemView(probe, std::nullopt).statusLabel();
  probe.state = PlaylistExecutionState::active;
  const QString active = SourceExecutionItemView(probe, std::nullopt).statusLabel();

  const CardCase cases[] = {
      {"queueing",
       PlaylistExecutionState::queueing,
       {},
       true,
       false,
       {},
       ExecutionBodyKind::pending,
       t("rightPanel.pendingTitle"),
       queueing,
       {"cancel"}},
      {"awaiting a choice",
       PlaylistExecutionState::awaitingChoice,
       {},
       true,
       false,
       {},
       ExecutionBodyKind::pending,
       awaiting,
       t("qualityDialog.chooseDownloadOptions"),
       {"chooseOptions*", "cancel"}},
      {"scheduled for later",
       PlaylistExecutionState::active,
       {},
       true,
       false,
       later,
       ExecutionBodyKind::pending,
       t("rightPanel.pendingTitle"),
       active + QStringLiteral(" · ") + core::Formatters::formatDateTime(later.toLocalTime()),
       {"cancel"}},
      {"cancelled",
       PlaylistExecutionState::cancelled,
       {},
       true,
       false,
       {},
       ExecutionBodyKind::cancelled,
       t("rightPanel.cancelledTitle"),
       t("rightPanel.cancelledSubtitle"),
       {"redownload*", "delete"}},
      {"sign-in required",
       PlaylistExecutionState::failed,
       login,
       true,
       false,
       {},
       ExecutionBodyKind::failed,
       t("downloads.needsSignInTitle", {youTube}),
       t("downloads.needsSignIn", {youTube}),
       {"signIn*", "retry", "delete"}},
      {"sign-in expired",
       PlaylistExecutionState::failed,
       login,
       true,
       true,
       {},
       ExecutionBodyKind::failed,
       t("downloads.needsSignInTitle", {youTube}),
       t("downloads.signInExpired", {youTube}),
       {"signIn*", "retry", "delete"}},
      // The bot wall is resolved by signing in, but keeps its own words.
      {"bot wall",
       PlaylistExecutionState::failed,
       botWall,
       true,
       false,
       {},
       ExecutionBodyKind::failed,
       downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::botWall),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::botWall),
       {"signIn*", "retry", "delete"}},
      // Without a sign-in dialog the error's own words and a primary retry.
      {"no sign-in dialog",
       PlaylistExecutionState::failed,
       login,
       false,
       false,
       {},
       ExecutionBodyKind::failed,
       downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::loginRequired),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::loginRequired),
       {"retry*", "delete"}},
      {"network time-out",
       PlaylistExecutionState::failed,
       timeout,
       true,
       false,
       {},
       ExecutionBodyKind::failed,
       downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::networkTimeout),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::networkTimeout),
       {"retry*", "openSettings", "delete"}},
      // A failed item makes a running execution a failure card, with no retry until it ends.
      {"failed item while running",
       PlaylistExecutionState::active,
       timeout,
       true,
       false,
       {},
       ExecutionBodyKind::failed,
       downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::networkTimeout),
       downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::networkTimeout),
       {"openSettings", "delete"}},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlaylistExecutionSession session;
    session.id = QStringLiteral("run-1");
    session.sourceUrl = kYouTubeWatch;
    session.title = QStringLiteral("Session title");
    session.state = c.state;
    session.historyProjection = QStringLiteral("item");
    PlaylistExecutionHistorySummary summary;
    summary.itemCount = 1;
    summary.firstTitle = QStringLiteral("The clip");
    summary.firstThumbnail = QStringLiteral("https://i.ytimg.com/vi/abc123/hq.jpg");
    summary.firstPlatform = QStringLiteral("youtube");
    summary.nextStartAt = c.nextStartAt;
    if (c.failure) {
      summary.failedCount = 1;
      summary.firstFailureMessage = c.failure;
    }
    const SourceExecutionItemView model(session, summary);
    const ExecutionBodyContent content = executionBodyContent(model, {c.signInAvailable, c.signInExpired});
    EXPECT_EQ(content.kind, c.kind);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.subtitle, c.subtitle);
    EXPECT_EQ(actionsOf(content), c.actions);
    EXPECT_EQ(content.thumbnail, summary.firstThumbnail);
    EXPECT_EQ(content.iconRole,
              c.kind == ExecutionBodyKind::failed ? QStringLiteral("error") : QStringLiteral("muted"));
    for (const ExecutionBodyActionSpec& spec : content.actions) {
      EXPECT_EQ(spec.destructive,
                spec.action == ExecutionBodyAction::cancel || spec.action == ExecutionBodyAction::remove);
    }
  }
}

// ---- the view ----

// One of the four operations: counts its runs and, while held, stays open until let go.
struct StandInOperation {
  int runs = 0;
  bool held = false;
  bool fails = false;
  std::function<QCoro::Task<void>()> bind() {
    return [this]() -> QCoro::Task<void> {
      ++runs;
      while (held) co_await QCoro::sleepFor(10ms);
      if (fails) throw core::DownloadException(QStringLiteral("The execution could not be changed"));
    };
  }
};

class RightPanelExecutionItemViewTest : public testing::NativeQueueTest {
 protected:
  void SetUp() override {
    NativeQueueTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    executions_ = std::make_unique<executions::PlaylistExecutionRepository>(*db_);
    createNotifier([](downloads::DownloadsNotifier::Dependencies& deps) { deps.followUp.queueKickDelay = 10ms; });
  }

  void TearDown() override {
    view_.reset();
    executions_.reset();
    NativeQueueTest::TearDown();
  }

  // A stored one-item execution in `state`, projected as an item; a submission id gives it the
  // history summary a source execution has.
  QString accept(const QString& id, PlaylistExecutionState state, const QString& link = kYouTubeWatch) {
    executions::PlaylistExecutionCommand command;
    command.id = id;
    command.sourceUrl = link;
    command.title = QStringLiteral("Session ") + id;
    command.defaultPresetJson = QStringLiteral("{}");
    EXPECT_TRUE(testing::awaitTask(executions_->accept(command)).isSuccess());
    executions::PlaylistExecutionItemSeed seed;
    seed.videoId = QStringLiteral("abc123");
    seed.canonicalUrl = link;
    seed.title = QStringLiteral("Clip of ") + id;
    EXPECT_TRUE(testing::awaitTask(executions_->materializeItems(id, {seed}, 0)).isSuccess());
    write(QStringLiteral("UPDATE playlist_execution_sessions SET state = ?1, history_projection = 'item', "
                         "submission_id = 'submission-' || ?2 WHERE id = ?2"),
          database::sqlArgs(executions::wireValue(state), id));
    return id;
  }

  // A raw write the executions' streams hear of.
  void write(const QString& sql, database::SqlValues args) {
    const auto done = testing::awaitTask(db_->customStatement(
        sql, std::move(args),
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("playlist_execution_sessions")),
                               database::TableUpdate::updated(QStringLiteral("playlist_execution_items")),
                               database::TableUpdate::deleted(QStringLiteral("playlist_execution_sessions")))));
    EXPECT_TRUE(done.isSuccess()) << testing::messageOf(done).toStdString();
  }

  void failItem(const QString& id, const QString& message) {
    write(QStringLiteral(
              "UPDATE playlist_execution_items SET state = 'failed', error_message = ?1 WHERE execution_id = ?2"),
          database::sqlArgs(message, id));
    write(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'failed' WHERE id = ?1"),
          database::sqlArgs(id));
  }

  std::shared_ptr<database::PlaylistExecutionSessionRow> row(const QString& id, const QString& title) {
    auto session = std::make_shared<database::PlaylistExecutionSessionRow>();
    session->id = id;
    session->title = title;
    session->sourceUrl = kYouTubeWatch;
    session->state = QStringLiteral("queueing");
    return session;
  }

  navigation::RightPanelExecutionActions actions() {
    return {retry_.bind(), cancel_.bind(), remove_.bind(), retryFailed_.bind()};
  }

  RightPanelExecutionItemViewDependencies dependencies() {
    RightPanelExecutionItemViewDependencies deps;
    deps.downloads = notifier_;
    deps.panel = &panel_;
    executions::PlaylistExecutionRepository* repository = executions_.get();
    deps.watchSessions = [repository] { return repository->watchSessions(); };
    deps.watchSummaries = [repository] { return repository->watchHistorySummaries(); };
    deps.openNetworkSettings = [this] { ++settingsOpened_; };
    return deps;
  }

  // Shows the execution in the panel and builds the view the way the panel would.
  void show(std::shared_ptr<database::PlaylistExecutionSessionRow> session) {
    panel_.showExecutionDetail(std::move(session), actions());
    view_ = std::make_unique<RightPanelExecutionItemView>(panel_.state(), dependencies());
    view_->resize(360, 640);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }

  bool showsCard(const QString& title) const { return view_->card() && view_->card()->title() == title; }

  StatusActionButton* button(const QString& id) const { return view_->card() ? view_->card()->button(id) : nullptr; }

  void setSignIn(std::function<QCoro::Task<PlatformSignInOutcome>()> dialog) {
    LoginRetryCoordinator::Hooks hooks;
    hooks.signIn = [dialog = std::move(dialog)](QWidget*, core::VideoPlatform, QString) { return dialog(); };
    hooks.invalidateCookies = [this](const QString& link) { refreshed_ << link; };
    hooks.showError = [this](QWidget*, const QString& message) { errors_ << message; };
    LoginRetryCoordinator::of(*notifier_).setHooks(std::move(hooks));
  }

  std::unique_ptr<executions::PlaylistExecutionRepository> executions_;
  navigation::RightPanelNotifier panel_;
  std::unique_ptr<RightPanelExecutionItemView> view_;
  StandInOperation retry_, cancel_, remove_, retryFailed_;
  int settingsOpened_ = 0;
  QStringList refreshed_;
  QStringList errors_;
};

TEST_F(RightPanelExecutionItemViewTest, ShowsTheHandedExecutionUntilTheLiveOneAndHandsOverToItsDownload) {
  const QString id = accept(QStringLiteral("run-handover"), PlaylistExecutionState::queueing);
  panel_.showExecutionDetail(row(id, QStringLiteral("As handed")), actions());
  view_ = std::make_unique<RightPanelExecutionItemView>(panel_.state(), dependencies());
  // Before the streams answered: the execution as handed in.
  EXPECT_EQ(view_->headerTitle(), QStringLiteral("As handed"));
  EXPECT_TRUE(showsCard(l10n::translate("rightPanel.pendingTitle")));
  view_->resize(360, 640);
  view_->show();
  // Then the live one, titled by its item.
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->headerTitle() == QStringLiteral("Clip of run-handover"); }, 10s));
  EXPECT_EQ(view_->shownKind(), ExecutionBodyKind::pending);
  EXPECT_EQ(view_->card()->subtitle(), SourceExecutionItemView(*view_->shownExecution(), std::nullopt).statusLabel());

  // A download of another execution changes nothing; one with this execution's group id takes the panel.
  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  const qint64 stranger = insertRow(downloads::DownloadStatus::cancelled, server_.url(QStringLiteral("/other.bin")),
                                    [](downloads::NewDownloadRow& r) { r.playlistId = QStringLiteral("batch_someone-else"); });
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const QList<downloads::DownloadEntity>& rows = notifier_->state().downloads;
        return std::any_of(rows.cbegin(), rows.cend(), [&](const downloads::DownloadEntity& d) { return d.id == stranger; });
      },
      10s));
  testing::runFor(30ms);
  EXPECT_EQ(changes.count(), 0);
  const QString group = view_->shownExecution()->downloadGroupId();
  const qint64 own = insertRow(downloads::DownloadStatus::cancelled, server_.url(QStringLiteral("/own.bin")),
                               [&](downloads::NewDownloadRow& r) { r.playlistId = group; });
  ASSERT_TRUE(pumpUntilTrue([&] { return panel_.state().downloadId() == own; }, 10s));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(panel_.state().autoPlay);
  EXPECT_EQ(view_->card(), nullptr);
  EXPECT_TRUE(view_->leaving());
  // Asked once only, whatever changes after.
  view_->refresh();
  testing::runFor(30ms);
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(RightPanelExecutionItemViewTest, AGoneExecutionReturnsToQuickStartOnlyWhileThePanelShowsIt) {
  const QString id = accept(QStringLiteral("run-gone"), PlaylistExecutionState::queueing);
  show(row(id, QStringLiteral("Gone soon")));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->headerTitle() == QStringLiteral("Clip of run-gone"); }, 10s));
  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  write(QStringLiteral("DELETE FROM playlist_execution_sessions WHERE id = ?1"), database::sqlArgs(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return panel_.state().isQuickStart(); }, 10s));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(view_->card(), nullptr);

  // Gone while the panel has moved on to another item: the panel stays there.
  const QString other = accept(QStringLiteral("run-other"), PlaylistExecutionState::queueing);
  const QString next = accept(QStringLiteral("run-next"), PlaylistExecutionState::queueing);
  show(row(other, QStringLiteral("Other")));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->headerTitle() == QStringLiteral("Clip of run-other"); }, 10s));
  panel_.showExecutionDetail(row(next, QStringLiteral("Next")), actions());
  write(QStringLiteral("DELETE FROM playlist_execution_sessions WHERE id = ?1"), database::sqlArgs(other));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->leaving(); }, 10s));
  testing::runFor(50ms);
  EXPECT_EQ(panel_.state().executionId(), next);
}

TEST_F(RightPanelExecutionItemViewTest, ASecondPressIsIgnoredWhileAnOperationRunsAndDeleteClosesFirst) {
  const QString id = accept(QStringLiteral("run-busy"), PlaylistExecutionState::awaitingChoice);
  show(row(id, QStringLiteral("Busy")));
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return button(QStringLiteral("chooseOptions")) != nullptr &&
               view_->headerTitle() == QStringLiteral("Clip of run-busy");
      },
      10s));
  retry_.held = true;
  QTest::mouseClick(button(QStringLiteral("chooseOptions")), Qt::LeftButton);
  EXPECT_TRUE(view_->busy());
  QTest::mouseClick(button(QStringLiteral("chooseOptions")), Qt::LeftButton);
  QTest::mouseClick(button(QStringLiteral("cancel")), Qt::LeftButton);
  testing::runFor(40ms);
  EXPECT_EQ(retry_.runs, 1);
  EXPECT_EQ(cancel_.runs, 0);
  retry_.held = false;
  ASSERT_TRUE(pumpUntilTrue([&] { return !view_->busy(); }, 5s));

  // A failing operation frees the card too.
  cancel_.fails = true;
  QTest::mouseClick(button(QStringLiteral("cancel")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return cancel_.runs == 1 && !view_->busy(); }, 5s));
  QTest::mouseClick(button(QStringLiteral("cancel")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return cancel_.runs == 2; }, 5s));

  // Cancelled: delete closes the panel before the removal has finished, and the view stays busy.
  write(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'cancelled' WHERE id = ?1"),
        database::sqlArgs(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->shownKind() == ExecutionBodyKind::cancelled; }, 10s));
  ASSERT_NE(button(QStringLiteral("redownload")), nullptr);
  remove_.held = true;
  QTest::mouseClick(button(QStringLiteral("delete")), Qt::LeftButton);
  EXPECT_TRUE(panel_.state().isQuickStart());
  testing::runFor(30ms);
  EXPECT_EQ(remove_.runs, 1);
  EXPECT_TRUE(view_->busy());
  QTest::mouseClick(button(QStringLiteral("redownload")), Qt::LeftButton);
  remove_.held = false;
  testing::runFor(40ms);
  EXPECT_EQ(retry_.runs, 1);
  EXPECT_TRUE(view_->busy());
}

// By keyboard: Space twice on the sign-in action while the dialog is open (one dialog, one retry
// of the failed items), then Enter on the plain retry, which retries for the current state.
TEST_F(RightPanelExecutionItemViewTest, SignInRetriesTheFailedItemsOnceAndThePlainRetryTheCurrentState) {
  int dialogs = 0;
  bool dialogOpen = false;
  setSignIn([&]() -> QCoro::Task<PlatformSignInOutcome> {
    ++dialogs;
    dialogOpen = true;
    co_await QCoro::sleepFor(150ms);
    dialogOpen = false;
    co_return PlatformSignInOutcome::signedIn;
  });
  const QString id = accept(QStringLiteral("run-sign-in"), PlaylistExecutionState::active);
  failItem(id, QStringLiteral("ERROR: [youtube] abc123: Login required: sign in to view this video"));
  show(row(id, QStringLiteral("Sign in")));
  ASSERT_TRUE(pumpUntilTrue([&] { return button(QStringLiteral("signIn")) != nullptr; }, 10s));
  const QString youTube = statusPlatformLabel(QStringLiteral("youtube"));
  EXPECT_EQ(view_->card()->title(), l10n::translate("downloads.needsSignInTitle", {}, {youTube}));
  EXPECT_EQ(button(QStringLiteral("signIn"))->text(), l10n::translate("home.loginTo", {{"platform", youTube}}));

  // Tab order through the card is checked in the real window; here the keys go to the buttons.
  QWidget* focused = button(QStringLiteral("signIn"));
  focused->setFocus(Qt::TabFocusReason);
  QTest::keyClick(focused, Qt::Key_Space);
  ASSERT_TRUE(pumpUntilTrue([&] { return dialogOpen; }, 5s));
  QTest::keyClick(button(QStringLiteral("signIn")), Qt::Key_Space);
  ASSERT_TRUE(pumpUntilTrue([&] { return retryFailed_.runs == 1 && !view_->busy(); }, 5s));
  testing::runFor(50ms);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(retryFailed_.runs, 1);
  EXPECT_EQ(retry_.runs, 0);
  EXPECT_EQ(refreshed_, QStringList{kYouTubeWatch});
  EXPECT_TRUE(LoginRetryCoordinator::of(*notifier_).activeKeys().isEmpty());

  QTest::keyClick(button(QStringLiteral("retry")), Qt::Key_Return);
  ASSERT_TRUE(pumpUntilTrue([&] { return retry_.runs == 1; }, 5s));
  EXPECT_EQ(retryFailed_.runs, 1);

  // A retry of the failed items that fails is reported once, and the key is free again.
  retryFailed_.fails = true;
  QTest::mouseClick(button(QStringLiteral("signIn")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return errors_.size() == 1 && !view_->busy(); }, 5s));
  EXPECT_EQ(dialogs, 2);
  EXPECT_TRUE(LoginRetryCoordinator::of(*notifier_).activeKeys().isEmpty());
  EXPECT_EQ(settingsOpened_, 0);
}

// The three cards as a user sees them, light and dark, and right to left in Arabic; the failed
// card's texts after live language switches equal a fresh start in each language.
TEST_F(RightPanelExecutionItemViewTest, CardsInBothThemesRightToLeftAndAfterALiveLanguageSwitch) {
  setSignIn([]() -> QCoro::Task<PlatformSignInOutcome> { co_return PlatformSignInOutcome::notSignedIn; });
  accept(QStringLiteral("run-pending"), PlaylistExecutionState::queueing);
  accept(QStringLiteral("run-cancelled"), PlaylistExecutionState::cancelled);
  const QString failed = accept(QStringLiteral("run-failed"), PlaylistExecutionState::active);
  failItem(failed, QStringLiteral("ERROR: [youtube] abc123: Login required: sign in to view this video"));
  QDir shots(testing::screenshotDirectory());
  shots.mkpath(QStringLiteral("item_view"));
  const core::Brand brand = core::BrandConfig::current().brand();
  struct Look {
    const char* name;
    theme::Brightness brightness;
    const char* language;
  };
  const Look looks[] = {{"light", theme::Brightness::light, "en"},
                        {"dark", theme::Brightness::dark, "en"},
                        {"rtl-light", theme::Brightness::light, "ar"},
                        {"rtl-dark", theme::Brightness::dark, "ar"}};
  const std::pair<const char*, ExecutionBodyKind> cards[] = {{"run-pending", ExecutionBodyKind::pending},
                                                             {"run-cancelled", ExecutionBodyKind::cancelled},
                                                             {"run-failed", ExecutionBodyKind::failed}};
  for (const Look& look : looks) {
    ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(look.language)));
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, false, brand));
    for (const auto& [execution, kind] : cards) {
      SCOPED_TRACE(std::string(look.name) + " " + execution);
      show(row(QString::fromLatin1(execution), QStringLiteral("Handed")));
      ASSERT_TRUE(pumpUntilTrue(
          [&, kind = kind] {
            return view_->shownKind() == kind && view_->headerTitle().startsWith(QStringLiteral("Clip"));
          },
          10s));
      const bool rtl = look.language == std::string("ar");
      EXPECT_EQ(view_->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
      testing::runFor(120ms);
      if (kind == ExecutionBodyKind::cancelled) {
        // The buttons run from the leading edge: the first one is the right-hand one right to left.
        const QList<StatusActionButton*> buttons = view_->card()->buttons();
        ASSERT_EQ(buttons.size(), 2);
        ASSERT_EQ(buttons[0]->y(), buttons[1]->y());
        EXPECT_EQ(buttons[0]->x() > buttons[1]->x(), rtl);
      }
      const QString name = QStringLiteral("item_view/execution-card-%1-%2")
                               .arg(QString::fromLatin1(execution).mid(4), QString::fromLatin1(look.name));
      EXPECT_TRUE(view_->grab().save(shots.filePath(name + QStringLiteral(".png"))));
    }
  }
  view_.reset();
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand));

  const QStringList differences = testing::liveSwitchDifferences(
      [&]() -> QWidget* {
        panel_.showExecutionDetail(row(failed, QStringLiteral("Handed")), actions());
        auto* view = new RightPanelExecutionItemView(panel_.state(), dependencies());
        view->resize(360, 640);
        return view;
      },
      {QStringLiteral("ar"), QStringLiteral("de")},
      [&](QWidget* widget) {
        auto* view = static_cast<RightPanelExecutionItemView*>(widget);
        EXPECT_TRUE(pumpUntilTrue(
            [view] {
              return view->shownKind() == ExecutionBodyKind::failed && view->card() &&
                     view->card()->button(QStringLiteral("signIn"));
            },
            10s));
      });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}


// ---- the failure help under a failed card ------------------------------------------------------

class FailureHelpSectionTest : public RightPanelItemViewTest {
 protected:
  void SetUp() override {
    RightPanelItemViewTest::SetUp();
    auto opened = testing::awaitTask(preferences::PreferenceStore::open({helpDir_.filePath(QStringLiteral("help-preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    helpPreferences_ = opened.dataOrThrow();
    supportLocal_ = std::make_unique<support::SupportLocalNotifier>(
        std::make_shared<support::SupportLocalRepository>(helpPreferences_), std::make_shared<support::ConversationDeletedHooks>());
    feed_ = std::make_unique<incidents::IncidentFeedNotifier>(
        [this]() -> QCoro::Task<core::Result<nlohmann::ordered_json>> {
          ++fetches_;
          co_return core::Result<nlohmann::ordered_json>::success(feedJson_);
        },
        helpPreferences_, [](bool) {});
  }

  incidents::FailureHelpServices helpServices() {
    incidents::FailureHelpServices services;
    services.support = supportLocal_.get();
    services.feed = feed_.get();
    services.messagesEnabled = [this] { return messagesOn_; };
    services.failedRows = [this] { return incidents::failedRowsOf(notifier_->state().downloads); };
    services.finishedRows = [this] { return incidents::finishedRowsOf(notifier_->state().downloads); };
    services.appVersion = [] { return QStringLiteral("5.1.0"); };
    services.systemVersion = [] { return QStringLiteral("Version 14.5 (Build 23F79)"); };
    services.openWithCard = [this](qint64 id, const backend::DeviceCardDto& card) { cards_.append({id, card}); };
    return services;
  }

  void showWithHelp(const downloads::DownloadEntity& record) {
    panel_.showDetail(record);
    RightPanelItemViewDependencies deps = dependencies();
    deps.failureHelp = [this](const downloads::DownloadEntity& download, QWidget* parent) -> QWidget* {
      return new incidents::SupportFailureSection(download, helpServices(), parent);
    };
    view_ = std::make_unique<RightPanelItemView>(panel_.state(), std::move(deps), true);
    view_->resize(360, 900);
    view_->show();
  }

  incidents::SupportFailureSection* section() const {
    return view_ ? qobject_cast<incidents::SupportFailureSection*>(view_->failureHelp()) : nullptr;
  }

  template <typename T>
  T* named(const QString& name) const {
    return section() ? section()->findChild<T*>(name) : nullptr;
  }

  testing::TempDir helpDir_;
  std::shared_ptr<preferences::PreferenceStore> helpPreferences_;
  std::unique_ptr<support::SupportLocalNotifier> supportLocal_;
  std::unique_ptr<incidents::IncidentFeedNotifier> feed_;
  nlohmann::ordered_json feedJson_ = nlohmann::ordered_json::parse(R"({"incidents": [{
      "id": "yt-bot", "rev": 3, "site": "youtube", "error_code": "botWall", "state": "rolling_out",
      "cause": "site_check", "advice": "wait", "band": 2,
      "published_at": "2027-01-01T07:00:00Z", "last_update_at": "2027-01-01T08:00:00Z",
      "corrections": [{"rev": 3, "field": "sign_in_unlikely", "was": "false"}]}]})");
  int fetches_ = 0;
  bool messagesOn_ = true;
  QList<QPair<qint64, backend::DeviceCardDto>> cards_;
};

TEST_F(FailureHelpSectionTest, AKnownIncidentShowsItsNoteLadderAndControlsUnderTheFailedCard) {
  const qint64 id = row(downloads::DownloadStatus::failed, QStringLiteral("clip.mp4"), [](downloads::NewDownloadRow& r) {
    r.platform = QStringLiteral("youtube");
    r.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::botWall, "Sign in to confirm you're not a bot");
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  // The user saw revision 1, told that signing in would not help less than it does now.
  ASSERT_TRUE(testing::awaitTask(supportLocal_->markSeen({QStringLiteral("yt-bot"), 1, QStringLiteral("site_check"),
                                                          QStringLiteral("wait"), false, {}})));
  showWithHelp(*live(id));
  // The section refreshes the feed once it is on screen; the note follows the answer.
  ASSERT_TRUE(pumpUntilTrue([&] { return section() && section()->note(); }, 10s));
  EXPECT_EQ(fetches_, 1);
  incidents::IncidentNote* note = section()->note();
  EXPECT_EQ(note->findChildren<QLabel*>(QStringLiteral("step_done")).size(), 2);
  EXPECT_EQ(note->findChildren<QLabel*>(QStringLiteral("step_current")).size(), 1);
  EXPECT_EQ(note->findChildren<QLabel*>(QStringLiteral("step_open")).size(), 1);
  // The one correction is written to the timeline once and the new revision recorded.
  ASSERT_TRUE(pumpUntilTrue([&] { return !supportLocal_->state().seen.isEmpty() && supportLocal_->state().seen[0].rev == 3; }, 10s));
  testing::runFor(50ms);
  ASSERT_EQ(supportLocal_->state().lines.size(), 1);
  EXPECT_EQ(supportLocal_->state().lines[0].kind, support::LocalLineKind::correctionSeen);
  EXPECT_EQ(supportLocal_->state().lines[0].args.value(QStringLiteral("old")), l10n::translate("incidents.signInUnlikely"));

  // The summary names the site and the versions; nothing of the backend reads as markup.
  QStringList lines;
  for (QLabel* label : section()->findChildren<QLabel*>(QStringLiteral("card_line"))) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    lines.append(label->text());
  }
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("YouTube")));
  EXPECT_TRUE(lines.last().contains(QStringLiteral("macOS 14.5")));

  // Tell me: a flag and a line, then the waiting text instead of the link.
  ASSERT_NE(named<QPushButton>(QStringLiteral("tell_me")), nullptr);
  QTest::mouseClick(named<QPushButton>(QStringLiteral("tell_me")), Qt::LeftButton);
  // The flag is stored first and the line after it.
  ASSERT_TRUE(pumpUntilTrue([&] {
    return !supportLocal_->state().flags.isEmpty() && supportLocal_->state().lines.size() == 2 && section() &&
           !named<QPushButton>(QStringLiteral("tell_me"));
  }, 10s));
  EXPECT_EQ(supportLocal_->state().flags[0].key(), QStringLiteral("youtube|botWall"));
  EXPECT_EQ(supportLocal_->state().lines.last().kind, support::LocalLineKind::askedToBeTold);

  // A person, with the device card of this failure.
  QTest::mouseClick(named<QPushButton>(QStringLiteral("talk_to_person")), Qt::LeftButton);
  ASSERT_EQ(cards_.size(), 1);
  EXPECT_EQ(cards_[0].first, id);
  EXPECT_EQ(cards_[0].second.site, QStringLiteral("youtube"));
  EXPECT_EQ(cards_[0].second.errorCode, QStringLiteral("botWall"));
  EXPECT_EQ(cards_[0].second.failedCount, 1);
  EXPECT_EQ(cards_[0].second.firstFailedAt, cards_[0].second.lastFailedAt);
  EXPECT_FALSE(cards_[0].second.proxyInUse);
}

TEST_F(FailureHelpSectionTest, WithoutTeamMessagesTheSectionTakesNoRoom) {
  messagesOn_ = false;
  const qint64 id = row(downloads::DownloadStatus::failed, QStringLiteral("gone.mp4"), [](downloads::NewDownloadRow& r) {
    r.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::networkTimeout, "timed out");
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  showWithHelp(*live(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return section() != nullptr; }, 10s));
  testing::runFor(50ms);
  EXPECT_FALSE(section()->isVisible());
  EXPECT_TRUE(section()->findChildren<QPushButton*>().isEmpty());
}

// The help under a failed card with a known incident's note and the same-error line, in every
// brand's look, in both themes and both directions.
TEST_F(FailureHelpSectionTest, DrawsTheNoteTheSummaryAndTheSameErrorLineInEveryBrandThemeAndDirection) {
  const qint64 id = row(downloads::DownloadStatus::failed, QStringLiteral("clip.mp4"), [](downloads::NewDownloadRow& r) {
    r.platform = QStringLiteral("youtube");
    r.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::botWall, "Sign in to confirm you're not a bot");
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("failure_help"));
  QDir().mkpath(folder);
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      theme::AppThemeController controller(brand, nullptr);
      controller.setThemeMode(mode);
      // Right to left in Arabic, as a user of that direction reads it.
      for (const char* language : {"en", "ar"}) {
        ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(language)));
        const Qt::LayoutDirection direction = language == std::string("ar") ? Qt::RightToLeft : Qt::LeftToRight;
        panel_.showDetail(*live(id));
        RightPanelItemViewDependencies deps = dependencies();
        deps.failureHelp = [this](const downloads::DownloadEntity& download, QWidget* parent) -> QWidget* {
          auto* below = new QWidget(parent);
          auto* column = new QVBoxLayout(below);
          column->setContentsMargins(0, 0, 0, 0);
          column->addWidget(new incidents::SameErrorAdviceLine(true, [] {}, below));
          column->addWidget(new incidents::SupportFailureSection(download, helpServices(), below));
          return below;
        };
        view_ = std::make_unique<RightPanelItemView>(panel_.state(), std::move(deps), true);
        view_->resize(360, 1000);
        view_->show();
        ASSERT_TRUE(pumpUntilTrue([&] {
          auto* section = view_->failureHelp() ? view_->failureHelp()->findChild<incidents::SupportFailureSection*>() : nullptr;
          return section && section->note();
        }, 10s));
        testing::runFor(100ms);
        const QString look = core::brandName(brand) + u'-' + QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                             QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
        EXPECT_TRUE(view_->grab().save(QDir(folder).filePath(QStringLiteral("help-") + look + QStringLiteral(".png"))));
        EXPECT_EQ(view_->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line"))->layoutDirection(), direction);
        EXPECT_EQ(view_->layoutDirection(), direction);
        view_.reset();
      }
      controller.setThemeMode(theme::ThemeModeChoice::light);
    }
  }
  // The build's own light look again for the tests after this one.
  theme::AppThemeController(core::BrandConfig::current().brand(), nullptr).setThemeMode(theme::ThemeModeChoice::light);
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
}

}  // namespace
}  // namespace app::download_views
