// A one-item source execution in the container's right panel, as the shell builds the panel's
// bodies, over a real database file, the home screen's executions and a yt-dlp that stands in for
// a site wanting its users signed in: it refuses the post's link with the site's login message
// until someone signed in, then hands the link on to Debian's yt-dlp as a loopback clip. The panel
// shows the execution's pending card, then its failed card with the sign-in action; signing in
// (a stand-in dialog that "signs in" the stand-in site) retries the failed item, and the panel
// moves on to the download's own view once the execution's download exists. Driven by another X
// client's keys; the pictures are left for a person to look at.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/wiring/source_execution_home_wiring.h"
#include "core/desktop/desktop_session.h"
#include "core/l10n/localization_layer.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/item_view/right_panel_execution_item_view.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/executions/data/playlist_execution_repository.h"
#include "features/executions/data/playlist_execution_store.h"
#include "features/executions/domain/source_execution_models.h"
#include "features/home/batch/home_source_executions.h"
#include "features/home/road/playlist_executions.h"
#include "features/settings/presets/active_preset_controller.h"
#include "support/build_paths.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

const QString kPost = QStringLiteral("https://www.reddit.com/r/clips/comments/abc123/a_short_clip/");

bool flowXdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

class RightPanelExecutionFlowTest : public home::HomeContainerTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "xdotool or a display is missing";
    }
    const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (real.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    QFile clip(clips.mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    server_.addBody(QStringLiteral("/media/a_short_clip.mp4"), clip.readAll(), "video/mp4");
    ASSERT_TRUE(tools_.isValid());
    refusal_ = tools_.filePath(QStringLiteral("signed-out"));
    QFile marker(refusal_);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    writeSiteTool(real);
    path_ = qgetenv("PATH");
    qputenv("PATH", tools_.path().toUtf8() + ':' + path_);
    HomeContainerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(desktop_session::ensureWindowManager());

    LoginRetryCoordinator::Hooks hooks;
    hooks.signIn = [this](QWidget*, core::VideoPlatform platform, QString page) -> QCoro::Task<PlatformSignInOutcome> {
      asked_.append({platform, page});
      QFile::remove(refusal_);
      co_return PlatformSignInOutcome::signedIn;
    };
    hooks.invalidateCookies = [this](const QString& link) { refreshed_ << link; };
    LoginRetryCoordinator::of(downloads()).setHooks(std::move(hooks));

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Right panel"));
    window_->resize(1240, 760);
    host_ = new navigation::RightPanelHost(&container_->rightPanel(), {}, window_.get());
    installRightPanelItemView(*container_, *host_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void TearDown() override {
    window_.reset();
    HomeContainerTest::TearDown();
    if (!path_.isNull()) qputenv("PATH", path_);
  }

  // The site's yt-dlp: the post's link is refused while nobody is signed in, else it becomes the
  // loopback clip for Debian's yt-dlp; everything else goes through unchanged.
  void writeSiteTool(const QString& real) {
    const QByteArray script =
        "#!/bin/bash\n"
        "args=()\n"
        "for a in \"$@\"; do\n"
        "  if [[ \"$a\" == " +
        app::testing::shellQuote(kPost.toUtf8()) +
        " ]]; then\n"
        "    if [[ -e " +
        app::testing::shellQuote(refusal_.toUtf8()) +
        " ]]; then\n"
        "      echo 'ERROR: [Reddit] abc123: Login required: sign in to view this post' >&2\n"
        "      exit 1\n"
        "    fi\n"
        "    a=" +
        app::testing::shellQuote(server_.url(QStringLiteral("/media/a_short_clip.mp4")).toUtf8()) +
        "\n"
        "  fi\n"
        "  args+=(\"$a\")\n"
        "done\n"
        "exec " +
        app::testing::shellQuote(real.toUtf8()) + " \"${args[@]}\"\n";
    QFile tool(tools_.filePath(QStringLiteral("yt-dlp")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(script);
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }

  // The post as one accepted source execution, run by the home screen's executions.
  QString acceptPost() {
    executions::SourceExecutionAcceptance acceptance;
    acceptance.executionId = QStringLiteral("0f5e2a4c-1b3d-4e6f-8a9b-0c1d2e3f4a5b");
    acceptance.submissionId = QStringLiteral("submission-post");
    acceptance.sourceKind = executions::SourceKind::singleMedia;
    acceptance.sourcePlatform = core::VideoPlatform::reddit;
    acceptance.sourceUrl = kPost;
    acceptance.canonicalSourceUrl = kPost;
    acceptance.title = QStringLiteral("A short clip");
    const settings::FormatPresetExtended preset = container_->activePreset().controller().state().currentConfig;
    acceptance.defaultPresetJson = QString::fromStdString(preset.toJson().dump());
    executions::SourceExecutionAcceptedItem item;
    item.platform = core::VideoPlatform::reddit;
    item.mediaId = QStringLiteral("abc123");
    item.rawUrl = kPost;
    item.canonicalUrl = kPost;
    item.title = QStringLiteral("A short clip");
    acceptance.items = {item};
    auto holder = std::make_shared<QPointer<QWidget>>(screen_.data());
    home::HomeSourceExecutions accepting(home::homeSourceExecutionDependencies(*container_, holder));
    const auto accepted = app::testing::awaitTask(accepting.acceptDurableSourceExecution(acceptance));
    EXPECT_TRUE(accepted.isSuccess()) << accepted.toString().toStdString();
    return acceptance.executionId;
  }

  // What the home screen hands the panel with the execution.
  navigation::RightPanelExecutionActions actionsFor(const QString& id) {
    QPointer<home::PlaylistExecutions> runs = screen_->playlistExecutions();
    navigation::RightPanelExecutionActions actions;
    actions.retry = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->retryPlaylistExecutionForCurrentState(id);
    };
    actions.cancel = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->cancelPlaylistExecution(id);
    };
    actions.remove = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->removePlaylistExecution(id, false);
    };
    actions.retryFailed = [this, runs, id]() -> QCoro::Task<void> {
      ++failedRetries_;
      if (runs) co_await runs->retryPlaylistExecutionFailedItems(id);
    };
    return actions;
  }

  RightPanelExecutionItemView* executionView() const {
    return qobject_cast<RightPanelExecutionItemView*>(host_->panel()->body());
  }
  RightPanelItemView* downloadView() const { return qobject_cast<RightPanelItemView*>(host_->panel()->body()); }
  StatusActionButton* executionButton(const QString& id) const {
    RightPanelExecutionItemView* view = executionView();
    return view && view->card() ? view->card()->button(id) : nullptr;
  }

  void shoot(const QString& name) {
    app::testing::runFor(150ms);
    const QPixmap shown = window_->screen()->grabWindow(window_->winId());
    ASSERT_FALSE(shown.isNull());
    QDir dir(app::testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("item_view"));
    EXPECT_TRUE(shown.save(dir.filePath(QStringLiteral("item_view/") + name + QStringLiteral(".png"))));
  }

  app::testing::LoopbackHttpServer server_;
  QTemporaryDir tools_;
  QString refusal_;
  QByteArray path_;
  std::unique_ptr<QWidget> window_;
  navigation::RightPanelHost* host_ = nullptr;
  QList<QPair<core::VideoPlatform, QString>> asked_;
  QStringList refreshed_;
  int failedRetries_ = 0;
};

TEST_F(RightPanelExecutionFlowTest, APendingPostFailsForASignInAndItsRetryHandsThePanelToTheFinishedDownload) {
  const QString id = acceptPost();
  const auto row = app::testing::awaitTask(executions::store::sessionRow(container_->database(), id, {}));
  ASSERT_TRUE(row.isSuccess() && row.dataOrThrow().has_value());
  container_->rightPanel().showExecutionDetail(
      std::make_shared<const database::PlaylistExecutionSessionRow>(*row.dataOrThrow()), actionsFor(id));
  ASSERT_NE(executionView(), nullptr);
  ASSERT_NE(executionView()->card(), nullptr);
  EXPECT_EQ(executionView()->shownKind(), ExecutionBodyKind::pending);
  EXPECT_EQ(executionView()->card()->title(), l10n::translate(QStringLiteral("rightPanel.pendingTitle")));
  shoot(QStringLiteral("execution-flow-pending"));

  // The site refuses the post: the failed card offers signing in to the post's platform.
  ASSERT_TRUE(app::testing::runUntil([&] { return executionButton(QStringLiteral("signIn")) != nullptr; }, 120s))
      << (executionView() && executionView()->card() ? executionView()->card()->title().toStdString() : "no card");
  const QString reddit = statusPlatformLabel(QStringLiteral("reddit"));
  EXPECT_EQ(executionView()->card()->title(),
            l10n::translate(QStringLiteral("downloads.needsSignInTitle"), {}, {reddit}));
  ASSERT_NE(executionButton(QStringLiteral("retry")), nullptr);
  EXPECT_TRUE(executionButton(QStringLiteral("signIn"))->action().primary);
  EXPECT_FALSE(executionButton(QStringLiteral("retry"))->action().primary);
  shoot(QStringLiteral("execution-flow-failed"));

  // By keyboard from another X client: Tab from the close button to the sign-in action, Space.
  ASSERT_TRUE(
      flowXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window_->winId())}));
  ASSERT_TRUE(app::testing::runUntil([&] { return window_->isActiveWindow(); }, 5s));
  executionView()->closeButton()->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 6 && QApplication::focusWidget() != executionButton(QStringLiteral("signIn")); ++i) {
    ASSERT_TRUE(flowXdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    app::testing::runFor(60ms);
  }
  ASSERT_EQ(QApplication::focusWidget(), executionButton(QStringLiteral("signIn")));
  shoot(QStringLiteral("execution-flow-sign-in-focused"));
  ASSERT_TRUE(flowXdotool({QStringLiteral("key"), QStringLiteral("space")}));

  // One sign-in, the cookies of the post read afresh, one retry of the failed item; the download
  // that brings takes the panel, and finishes.
  ASSERT_TRUE(app::testing::runUntil([&] { return downloadView() != nullptr; }, 180s))
      << "signed in " << asked_.size() << ", retries " << failedRetries_;
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_EQ(asked_[0].first, core::VideoPlatform::reddit);
  EXPECT_EQ(refreshed_, QStringList{kPost});
  EXPECT_EQ(failedRetries_, 1);
  const std::optional<qint64> shown = container_->rightPanel().state().downloadId();
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(container_->rightPanel().state().autoPlay);
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const DownloadEntity& d : downloads().state().downloads) {
          if (d.id == *shown) return d.status == DownloadStatus::completed;
        }
        return false;
      },
      180s));
  for (const DownloadEntity& d : downloads().state().downloads) {
    if (d.id == *shown) {
      EXPECT_EQ(d.playlistId, executions::PlaylistExecutionSession::fromRow(*row.dataOrThrow()).downloadGroupId());
    }
  }
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        return downloadView() && downloadView()->shownRecord() &&
               downloadView()->shownRecord()->status == DownloadStatus::completed;
      },
      30s));
  shoot(QStringLiteral("execution-flow-download"));
}

}  // namespace
}  // namespace app::downloads
