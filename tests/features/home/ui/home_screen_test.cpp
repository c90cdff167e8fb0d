// The home screen's own rules: its size rules, the header start's clipboard paste and attention
// cue, and the entry points the shell calls.

#include "features/home/ui/home_screen.h"

#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/link_field_controller.h"
#include "features/intake/road_test_support.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/saved_looks.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace app::home {
namespace {

using downloads::VideoInfo;

// Runs the home screen over services that record calls in the fixture's members instead of doing
// real work. A link from the field passes through an ExtractionNotifier to the analyse callback,
// then to the recorded starts, whose handler adds a row to the list the screen reads. These steps
// run as coroutines and queued events, so tests wait for a count or for the notifier to be idle
// before they go on. The callbacks capture the fixture, so the screen has to live within it.
class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { makeScreen(std::nullopt); }

  // The screen over the fixture's services; none: the build's brand.
  void makeScreen(std::optional<core::Brand> brand) {
    // The old screen goes first, before the notifier is replaced and a second screen is wired to
    // the same records.
    screen_.reset();
    downloads::ExtractionNotifier::Dependencies analysis;
    analysis.analyse = [this](QString url, std::optional<QString>,
                              downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<VideoInfo>> {
      // Every analysis leaves its link here, which lets a test prove that none, or exactly one,
      // took place. The analysis succeeds for whatever link it gets, with a single 720p quality.
      analysed_.append(url);
      VideoInfo info;
      info.url = url;
      info.title = QStringLiteral("Screen clip");
      info.availableQualities = {intake::road_testing::roadQuality("720p")};
      co_return core::Result<VideoInfo>::success(info);
    };
    extraction_ = std::make_shared<downloads::ExtractionNotifier>(std::move(analysis));
    HomeScreenDependencies deps;
    deps.road.analysis.extraction = extraction_;
    deps.road.decision.starts = starts_;
    // Each start's row arrives at once, which ends the analysis slot's hand-off.
    deps.road.list = intake::road_testing::listing([this] { return rows_; });
    // The recorder and the rows outlive a rebuilt screen: the handler is replaced on each call,
    // while rows already added stay.
    starts_->onStart = [this](const VideoInfo& info) {
      downloads::DownloadEntity row;
      // Ids follow the length of the list: the first row gets 1, the second 2.
      row.id = static_cast<qint64>(rows_.size()) + 1;
      row.url = info.url;
      rows_.append(row);
    };
    deps.road.decision.snack = [](const intake::RoadSnack&) {};
    deps.clipboard.read = [this] { return clipboard_; };
    deps.hooks.closeHistoryDrawer = [this] { ++drawerCloses_; };
    deps.clipboard.pendingHistoryCount = [this] { return pendingHistory_; };
    deps.batch.download = [this](QStringList links) -> QCoro::Task<void> {
      batches_.append(links);
      co_return;
    };
    deps.start.openBrowser = [this](std::optional<QString> link) { browserOpens_.append(link); };
    if (brand) deps.upper.header.brand = *brand;
    // The dependencies are moved away here, so each service has to be set above this line.
    screen_ = std::make_unique<HomeScreen>(std::move(deps));
  }

  std::shared_ptr<downloads::ExtractionNotifier> extraction_;
  std::shared_ptr<intake::road_testing::RecordingStarts> starts_ = std::make_shared<intake::road_testing::RecordingStarts>();
  std::unique_ptr<HomeScreen> screen_;
  // Empty stands for a clipboard with nothing to paste, the state each test begins in.
  std::optional<QString> clipboard_;
  QStringList analysed_;
  QList<downloads::DownloadEntity> rows_;
  int drawerCloses_ = 0;
  QList<QStringList> batches_;
  // One entry for each call. An entry that is itself empty means the browser was opened without a
  // link, which differs from not being opened at all.
  QList<std::optional<QString>> browserOpens_;
  // Not zero, so that the badge's count can be told from its empty start.
  int pendingHistory_ = 3;
};

// The clipboard button's badge counts the history entries that wait: empty until the first frame
// has been shown, then the count.
TEST_F(HomeScreenTest, TheClipboardBadgeCountsThePendingHistoryOnceTheFirstFrameIsShown) {
  EXPECT_EQ(screen_->header().inputs().clipboard.pendingHistoryCount, 0);
  screen_->resize(900, 600);
  screen_->show();
  ASSERT_TRUE(
      app::testing::runUntil([this] { return screen_->headerFeed().firstFrameDone(); }, std::chrono::seconds(5)));
  EXPECT_EQ(screen_->header().inputs().clipboard.pendingHistoryCount, 3);
}

// Each brand's screen, an empty field over an empty region, as it was drawn when the brand's looks
// were last meant to change.
TEST_F(HomeScreenTest, EveryBrandDrawsItsSavedLook) {
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
    // The theme alone is not enough: the header's brand is a dependency given at construction, so
    // each brand needs a new screen.
    makeScreen(brand);
    screen_->resize(900, 360);
    screen_->show();
    ASSERT_TRUE(
        app::testing::runUntil([this] { return screen_->headerFeed().firstFrameDone(); }, std::chrono::seconds(5)));
    // A pointer resting over the screen could add a hover effect to the picture.
    app::testing::movePointerAway();
    app::testing::SteppedAnimations clock;
    // Animations have to come to rest before the grab, or the picture would depend on timing.
    app::testing::settleLook(clock);
    app::testing::expectSavedLook(screen_->grab().toImage(), QStringLiteral("home_screen_") + core::brandName(brand));
  }
  // The loop ends on its last brand; the theme is shared by the process, so the build's own brand
  // is put back for the tests that follow.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
}

TEST_F(HomeScreenTest, BelowMinimumHeightTheColumnScrollsAndWideWindowsKeepItAtTheLeft) {
  screen_->show();
  struct Row {
    QSize window;
    QRect column;
    bool scrolls;
  };
  // The first window is filled exactly. At 1600 the column stops at 1440 and stays at x = 0
  // instead of being centred. At a height of 620 it still fits without scrolling.
  const QList<Row> rows{
      {{900, 700}, {0, 0, 900, 700}, false},
      {{1600, 800}, {0, 0, 1440, 800}, false},
      {{1440, 620}, {0, 0, 1440, 620}, false},
  };
  for (const Row& row : rows) {
    screen_->resize(row.window);
    // A resize can leave layout work in posted events, so the geometry is read only after they
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(screen_->column().geometry(), row.column) << row.window.width() << "x" << row.window.height();
    EXPECT_EQ(screen_->column().scrolls(), row.scrolls);
  }
  // A height of 600 is below the minimum: the column keeps its minimum height and scrolls, and
  // gives up some width. With the 620 row above, this places the minimum over 600 and at most at
  // 620.
  screen_->resize(900, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(screen_->column().geometry().height(), HomeColumn::kMinHeight);
  EXPECT_LT(screen_->column().geometry().width(), 900) << "room for the scroll bar";
  EXPECT_TRUE(screen_->column().scrolls());
}

TEST_F(HomeScreenTest, AnEmptyFieldTakesTheClipboardLinkOrAsksForOne) {
  // The clipboard is still empty, so nothing can be pasted: the attention tick goes from 0 to 1
  // and no analysis begins.
  app::testing::awaitTask(screen_->headerFeed().startDownload());
  EXPECT_EQ(screen_->headerFeed().urlAttentionTick(), 1) << "nothing to paste";
  EXPECT_TRUE(screen_->linkField().text().isEmpty());
  EXPECT_TRUE(analysed_.isEmpty());

  // The link stands behind other words; only the link itself may reach the analysis.
  clipboard_ = QStringLiteral("look at this https://media.example/v/1");
  app::testing::awaitTask(screen_->headerFeed().startDownload());
  EXPECT_TRUE(screen_->headerFeed().autoPasteAnimationPending());
  // The awaited call can return before the analysis has led to a start, so the count is waited for
  // separately.
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(analysed_, QStringList{QStringLiteral("https://media.example/v/1")});
  // Still 1: a paste that worked must not ask for attention again.
  EXPECT_EQ(screen_->headerFeed().urlAttentionTick(), 1);
  EXPECT_FALSE(screen_->headerFeed().heroAdmission().isRunning());
}

TEST_F(HomeScreenTest, TheFieldAndItsLineEditMirrorEachOther) {
  QLineEdit* edit = screen_->header().lineEdit();
  ASSERT_NE(edit, nullptr);
  screen_->linkField().setText(QStringLiteral("https://media.example/a"));
  EXPECT_EQ(edit->text(), QStringLiteral("https://media.example/a"));
  // Typed keys add to the text already there, so the first link has to go before the second is
  // typed.
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("https://media.example/b"));
  EXPECT_EQ(screen_->linkField().text(), QStringLiteral("https://media.example/b"));
}

TEST_F(HomeScreenTest, EntryPointsPutTheLinkInTheFieldAndStart) {
  app::testing::awaitTask(screen_->setUrlAndStart(QStringLiteral("https://media.example/v/2")));
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(20)));
  // A start can be counted while the notifier is still busy. The second entry point needs it idle,
  // so that its link is taken up as a new request.
  ASSERT_TRUE(app::testing::runUntil([this] { return !extraction_->state().isBusy(); }, std::chrono::seconds(20)));

  clipboard_ = QStringLiteral("https://media.example/v/3");
  app::testing::awaitTask(screen_->pasteUrlAndStart());
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(analysed_.last(), QStringLiteral("https://media.example/v/3"));
}

// The header shows the analysis's phase. It hears the analysis once per turn of the event loop:
// nothing inside the turn that told it, then the last state of a burst; a phase that lasts a turn
// is shown.
TEST_F(HomeScreenTest, TheHeaderShowsEachPhaseOfTheAnalysisAtTheNextTurnEndingOnTheLast) {
  const auto busyLabel = [this] { return screen_->header().inputs().busyLabel.value_or(QString()); };
  // Lets events left over from building the screen run, so the idle state checked next is a
  // settled one.
  QCoreApplication::processEvents();
  ASSERT_FALSE(screen_->header().inputs().isBusy);
  const QString link = QStringLiteral("https://media.example/v/phases");
  bool shownWithinTheTurn = false;
  // Looks at the header inside every turn that reports a change and keeps a true once seen. Slots
  // run in the order they were connected and this one comes after the screen's own, so a header
  // updated directly would already show as busy here.
  QObject::connect(extraction_.get(), &downloads::ExtractionNotifier::changed, screen_.get(),
                   [&] { shownWithinTheTurn = shownWithinTheTurn || screen_->header().inputs().isBusy; });

  // Claims the analysis without a field or a start, so the phase lasts until the test cancels it.
  ASSERT_TRUE(extraction_->tryBeginRequest(link));
  EXPECT_FALSE(screen_->header().inputs().isBusy);
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen_->header().inputs().isBusy);
  EXPECT_EQ(busyLabel(), l10n::AppLocalizations::homeExtractionFetching());
  EXPECT_FALSE(shownWithinTheTurn);

  // A burst: given up and claimed again within one turn; the header ends on the new claim.
  extraction_->cancelExtraction();
  // This claim can succeed only if the cancel took effect at once; just the header's view of it
  // waits for the next turn.
  ASSERT_TRUE(extraction_->tryBeginRequest(link + QStringLiteral("?again")));
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen_->header().inputs().isBusy);
  EXPECT_EQ(busyLabel(), l10n::AppLocalizations::homeExtractionFetching());

  extraction_->cancelExtraction();
  QCoreApplication::processEvents();
  EXPECT_FALSE(screen_->header().inputs().isBusy);
  // Checked on the optional itself, because the helper above turns a missing label into an empty
  // string and could not tell the two apart.
  EXPECT_FALSE(screen_->header().inputs().busyLabel.has_value());
}

// The header's browser button hands the browser the field's link, and only a web link.
TEST_F(HomeScreenTest, TheBrowserButtonHandsOverTheFieldsWebLinkOnly) {
  struct Case {
    QString field;
    std::optional<QString> handed;
  };
  // Surrounding spaces are cut off, and the scheme is recognised in capitals while the text is
  // handed over as typed. Other schemes, something shaped like a command-line option, and plain
  // words all give no link.
  const QList<Case> cases{
      {QStringLiteral("  https://media.example/v/7  "), QStringLiteral("https://media.example/v/7")},
      {QStringLiteral("HTTP://media.example/a"), QStringLiteral("HTTP://media.example/a")},
      {QStringLiteral("javascript:alert(1)"), std::nullopt},
      {QStringLiteral("file:///etc/passwd"), std::nullopt},
      {QStringLiteral("ftp://media.example/f"), std::nullopt},
      {QStringLiteral("-o /tmp/elsewhere"), std::nullopt},
      {QStringLiteral("cat videos"), std::nullopt},
  };
  for (const Case& c : cases) {
    browserOpens_.clear();
    screen_->linkField().setText(c.field);
    screen_->headerFeed().openCurrentUrlInBrowser();
    // Text that is no web link still opens the browser once, just without a link.
    ASSERT_EQ(browserOpens_.size(), 1) << c.field.toStdString();
    EXPECT_EQ(browserOpens_.first(), c.handed) << c.field.toStdString();
  }

  // An empty field makes the header's main button the browser button: it opens the browser on no page.
  browserOpens_.clear();
  screen_->linkField().setText(QString());
  screen_->show();
  QCoreApplication::processEvents();
  // The cases above call the feed directly; this one goes through the real button, to cover what
  // it does while the field is empty.
  QTest::mouseClick(screen_->header().commandBar().download(), Qt::LeftButton);
  ASSERT_EQ(browserOpens_.size(), 1);
  EXPECT_EQ(browserOpens_.first(), std::nullopt);
  EXPECT_TRUE(analysed_.isEmpty());
}

// The history drawer's downloads: one distinct link goes the single way (analysed, or decided at
// once when the entry holds an analysis), several go to the batch download; each closes the drawer.
TEST_F(HomeScreenTest, TheHistoryDrawersDownloadsGoTheSingleOrTheBatchWay) {
  VideoInfo blank;
  // Three spaces count as no link, so neither call below may do anything, not even close the
  // drawer.
  blank.url = QStringLiteral("   ");
  screen_->downloadClipboardHistoryItem(blank, true);
  screen_->downloadClipboardHistoryItems({blank});
  EXPECT_EQ(drawerCloses_, 0);

  VideoInfo bare;
  bare.url = QStringLiteral(" https://media.example/v/5 ");
  VideoInfo again;
  again.url = QStringLiteral("https://media.example/v/5");
  // Three entries come down to one link: the blank one is dropped, the next loses its spaces and
  // then equals the last. That is why this takes the single way, through the field, and not the
  // batch.
  screen_->downloadClipboardHistoryItems({blank, bare, again});
  EXPECT_EQ(drawerCloses_, 1);
  EXPECT_TRUE(batches_.isEmpty());
  EXPECT_EQ(screen_->linkField().text(), QStringLiteral("https://media.example/v/5"));
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(analysed_, QStringList{QStringLiteral("https://media.example/v/5")});
  // The next entry is handed over only once the notifier is idle, so the two do not overlap.
  ASSERT_TRUE(app::testing::runUntil([this] { return !extraction_->state().isBusy(); }, std::chrono::seconds(20)));

  // An entry that holds its analysis is decided without analysing it again.
  VideoInfo analysed;
  analysed.url = QStringLiteral("https://www.youtube.com/watch?v=kept6");
  analysed.title = QStringLiteral("Kept analysis");
  analysed.availableQualities = {intake::road_testing::roadQuality("720p")};
  screen_->handleClipboardHistoryItem(analysed);
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 2; }, std::chrono::seconds(20)));
  // Still the one analysis from before, although a second start has been recorded.
  EXPECT_EQ(analysed_.size(), 1);
  EXPECT_EQ(drawerCloses_, 2);

  VideoInfo other;
  other.url = QStringLiteral("https://media.example/v/7");
  // The first entry is repeated at the end, so two distinct links remain and the batch way is
  // taken. The batch keeps them in the order in which they first appear.
  screen_->downloadClipboardHistoryItems({analysed, other, analysed});
  EXPECT_EQ(drawerCloses_, 3);
  ASSERT_TRUE(app::testing::runUntil([this] { return batches_.size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(batches_.first(), (QStringList{QStringLiteral("https://www.youtube.com/watch?v=kept6"), QStringLiteral("https://media.example/v/7")}));
}

}  // namespace
}  // namespace app::home
