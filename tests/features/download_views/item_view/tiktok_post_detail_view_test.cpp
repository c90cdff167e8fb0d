#include "features/download_views/public/item_view/tiktok_post_detail_view.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "features/download_views/list/download_list_items.h"
#include "features/download_views/list/downloads_list.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_file_manager.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

downloads::DownloadEntity postRow(qint64 id, const QString& filename, std::optional<QString> selector,
                       downloads::DownloadStatus status = downloads::DownloadStatus::completed) {
  downloads::DownloadEntity d;
  d.id = id;
  d.filename = filename;
  d.url = QStringLiteral("https://cdn.test/%1").arg(id);
  d.status = status;
  d.savePath = QStringLiteral("/tmp");
  // The selector travels inside the saved plan's JSON, not in a field of the row. With nullopt the
  // row gets no plan at all, which stands for a file that has no place in the post's order.
  if (selector) {
    engines::GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.range = selector;
    d.executionPlanJson = plan.toJsonString();
  }
  return d;
}

// Expected texts are built from the same labels the app displays, so the tests hold whatever
// wording those labels have.
QString label(downloads::DownloadStatus s) { return displayLabel(s); }

// The rows are handed over as ids 4, 3, 1, 2, so the expected order 1, 2, 3, 4 can come only from
// the selectors: video, photo 1, photo 2, audio.
TEST(TikTokPostSummaryTest, OrdersSummarizesAndNamesThePost) {
  TikTokPostGroup group;
  group.groupId = QStringLiteral("tiktok_post_1");
  group.downloads = {postRow(4, QStringLiteral("sound.m4a"), QStringLiteral("tiktok:audio")),
                     postRow(3, QStringLiteral("p2.JPG"), QStringLiteral("tiktok:photo:2")),
                     postRow(1, QStringLiteral("video.mp4"), QStringLiteral("tiktok:video:hd")),
                     postRow(2, QStringLiteral("p1.jpg"), QStringLiteral("tiktok:photo:1"))};
  // Index 2 is id 1, the row that sorts first. Its blank uploader must be passed over, and the
  // author comes trimmed from id 4, the last row.
  group.downloads[2].uploader = QStringLiteral("  ");
  group.downloads[0].uploader = QStringLiteral(" dancer ");
  TikTokPostSummary s = summarizeTikTokPost(group);
  QList<qint64> ids;
  for (const downloads::DownloadEntity& d : s.downloads) ids << d.id;
  EXPECT_EQ(ids, (QList<qint64>{1, 2, 3, 4}));
  EXPECT_EQ(s.formatSummary, QStringLiteral("1 MP4 + 2 JPG + 1 M4A"));
  EXPECT_EQ(s.author, QStringLiteral("dancer"));
  // When all rows share one status, the text is that label with count and total, here 4/4; mixed
  // statuses are listed side by side instead, as checked further down.
  EXPECT_EQ(s.statusSummary, label(downloads::DownloadStatus::completed) + QStringLiteral(" 4/4"));
  EXPECT_EQ(s.title, QStringLiteral("video"));  // no titles: the first file's name
  EXPECT_EQ(s.folderTarget->id, 1);
  EXPECT_EQ(s.sourceUrl, QStringLiteral("https://cdn.test/1"));
  EXPECT_FALSE(s.failedPresent);

  // Names without extension count as FILE; one failed comes before the completed ones.
  group.downloads = {postRow(1, QStringLiteral("a.mp4"), QStringLiteral("tiktok:video:hd")),
                     postRow(2, QStringLiteral("b.JPG"), QStringLiteral("tiktok:photo:1")),
                     postRow(3, QStringLiteral("c.jpg"), QStringLiteral("tiktok:photo:2"), downloads::DownloadStatus::failed),
                     postRow(4, QStringLiteral("../noext"), std::nullopt, downloads::DownloadStatus::failed)};
  // A group title wins over file names once its outer spaces are trimmed.
  group.title = QStringLiteral("  My post  ");
  s = summarizeTikTokPost(group);
  // Extensions are compared without regard to case: b.JPG and c.jpg make 2 JPG.
  EXPECT_EQ(s.formatSummary, QStringLiteral("1 MP4 + 2 JPG + 1 FILE"));
  EXPECT_EQ(s.statusSummary,
            label(downloads::DownloadStatus::failed) + QStringLiteral(" 2 / ") + label(downloads::DownloadStatus::completed) + QStringLiteral(" 2"));
  EXPECT_EQ(s.title, QStringLiteral("My post"));
  EXPECT_TRUE(s.failedPresent);
  // An empty group must still give a usable title and an empty status text rather than fail on a
  // missing first row.
  EXPECT_EQ(summarizeTikTokPost(TikTokPostGroup{}).title, QStringLiteral("TikTok post"));
  EXPECT_TRUE(tikTokPostStatusSummary({}).isEmpty());
}

TEST(TikTokPostSummaryTest, SelectAllAddsTheRestOrRemovesOnlyThePost) {
  // Id 9 stands for a selected download outside the post. It must neither count towards the state
  // nor be lost when the post is toggled.
  const QSet<qint64> post{1, 2, 3};
  EXPECT_EQ(tikTokSelectAllState(post, {}), TikTokSelectAllState::none);
  EXPECT_EQ(tikTokSelectAllState(post, {2, 9}), TikTokSelectAllState::some);
  EXPECT_EQ(tikTokSelectAllState(post, {1, 2, 3}), TikTokSelectAllState::all);
  // An empty post is none, not all, even though every one of its zero ids is trivially selected.
  EXPECT_EQ(tikTokSelectAllState({}, {1}), TikTokSelectAllState::none);
  // A partial selection is completed first: {2, 9} becomes {1, 2, 3, 9}. Only a full one is
  // cleared, which leaves {9}.
  EXPECT_EQ(toggleTikTokPostSelection(post, {2, 9}), (QSet<qint64>{1, 2, 3, 9}));
  EXPECT_EQ(toggleTikTokPostSelection(post, {1, 2, 3, 9}), (QSet<qint64>{9}));
}

TEST(TikTokPostDetailViewTest, MenuSelectAllAndOpenFolderWorkOnThePost) {
  testing::TempDir dir;
  TikTokPostGroup group;
  group.groupId = QStringLiteral("tiktok_post_7");
  // 500 outputs, none with a title; some photos without a thumbnail.
  for (int i = 1; i <= 500; ++i) {
    // Photo numbers run against the ids: id 500 is photo 1, id 2 is photo 499 and id 1 is photo
    // 500. Every 50th row is failed, so 10 are failed, 490 queued and none completed.
    downloads::DownloadEntity d = postRow(i, QStringLiteral("photo_%1.jpg").arg(i), QStringLiteral("tiktok:photo:%1").arg(501 - i),
                               i % 50 == 0 ? downloads::DownloadStatus::failed : downloads::DownloadStatus::queued);
    d.savePath = dir.path();
    group.downloads << d;
  }
  // The services keep a plain pointer to this provider, so it is declared before the view and
  // destroyed after it.
  downloads::BatchSelectionProvider selection;
  DownloadActionServices services;
  services.lists.selection = &selection;
  // The desktop's file manager on the test's session bus.
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start()) << "the stand-in file manager needs the test's session bus";
  TikTokPostDetailDependencies deps;
  deps.actions = std::make_shared<const DownloadActionServices>(services.withDefaults());
  int backs = 0;
  TikTokPostDetailView view(group, [&backs] { ++backs; }, std::nullopt, deps);
  view.resize(900, 700);
  view.show();
  testing::runFor(std::chrono::milliseconds(30));
  EXPECT_EQ(view.summary().downloads.front().id, 500);  // photo 1
  EXPECT_EQ(view.lastBackfill().size(), 500);
  EXPECT_EQ(view.list()->model().rowCount(), 500);
  EXPECT_EQ(view.backButton()->text(), l10n::translate(QStringLiteral("home.downloads.historyTab")));
  QTest::mouseClick(view.backButton(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);

  // No completed download: no folder; a failed one adds the retry entry.
  EXPECT_FALSE(view.openFolderButton()->isEnabled());
  // The caller owns the menu. Declared after the view, it is deleted first, so a menu that is a
  // child of the view is not deleted twice. Entry 1 is disabled together with the folder button,
  // and the third entry is the retry.
  std::unique_ptr<QMenu> menu(view.buildMenu());
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  EXPECT_FALSE(menu->actions()[1]->isEnabled());

  // Select all: none, then some, then all, then none again (others stay selected).
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);
  // Id 3 belongs to the post and 9999 does not, so the box is partial.
  selection.set({3, 9999});
  EXPECT_EQ(view.selectAll()->checkState(), Qt::PartiallyChecked);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Checked);
  // The 500 rows of the post plus the foreign id 9999.
  EXPECT_EQ(selection.value().size(), 501);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(selection.value(), QSet<qint64>{9999});
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);

  // A completed file inside its folder is revealed once; a name leaving the folder never is.
  QFile file(dir.filePath(QStringLiteral("photo_1.jpg")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("jpg");
  file.close();
  // Only a name that leaves the folder is completed: nothing is revealed.
  group.downloads[1].status = downloads::DownloadStatus::completed;
  group.downloads[1].filename = QStringLiteral("../outside.jpg");
  // The edits were made on the test's own group, so it has to be handed over again before the
  // view's summary can reflect them.
  view.setGroup(group);
  ASSERT_TRUE(view.openFolderButton()->isEnabled());
  QTest::mouseClick(view.openFolderButton(), Qt::LeftButton);
  // A reveal would reach the file manager over the session bus some time after the click, so an
  // immediate check would pass even if one were on its way.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(files.shownItems.isEmpty());
  // Photo 500 (id 1) comes after photo 499 (id 2); with id 2 failed again, id 1 is the target.
  group.downloads[1].status = downloads::DownloadStatus::failed;
  group.downloads[0].status = downloads::DownloadStatus::completed;
  view.setGroup(group);
  ASSERT_EQ(view.summary().folderTarget->id, 1);
  QTest::mouseClick(view.openFolderButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !files.shownItems.isEmpty(); }, std::chrono::seconds(10)));
  // The wait above ends at the first reveal. This extra time lets a second one arrive, so the
  // count of 1 really means once.
  testing::runFor(std::chrono::milliseconds(200));
  ASSERT_EQ(files.shownItems.size(), 1);
  ASSERT_EQ(files.shownItems[0].size(), 1);
  // The file manager is given URIs, so the item is turned back into a local path before comparing.
  EXPECT_EQ(QUrl(files.shownItems[0][0]).toLocalFile(), dir.filePath(QStringLiteral("photo_1.jpg")));
  view.grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("tiktok_post_detail.png")));
}

// One still image of a colour, made by ffmpeg; false when ffmpeg could not make it.
bool makePhoto(const QString& path, const QString& colour) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) return false;
  QProcess process;
  // Draws a single 90x160 frame from ffmpeg's own colour source, so no input file is needed. The
  // -y option overwrites an existing file instead of asking.
  process.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=%1:s=90x160").arg(colour),
                         QStringLiteral("-frames:v"), QStringLiteral("1"), path});
  // The wait is also false when ffmpeg did not start or ran over 30 seconds. The size check
  // catches a clean exit that left nothing in the file.
  return process.waitForFinished(30000) && process.exitCode() == 0 && QFileInfo(path).size() > 0;
}

// The retry of a post's photo: writes the photo with ffmpeg where the gallery engine would and
// reports it delivered.
class PhotoGalleryEngine final : public engines::ports::GalleryDlDataSource {
 public:
  // The request is recorded before anything can fail, so the list counts attempts, not successes.
  // The written path goes out in the completion event, which is awaited before success is
  // returned, so the receiver has handled the file by the time the run ends.
  QCoro::Task<core::Result<void>> downloadWithProgress(engines::GalleryDlDownloadRequest request, EventSink onEvent) override {
    requests << request;
    const QString path = QDir(request.outputDir).filePath(request.outputFilename + QStringLiteral(".jpg"));
    if (!makePhoto(path, QStringLiteral("orange"))) co_return core::Result<void>::failure(core::AppException::download(QStringLiteral("no ffmpeg")));
    co_await onEvent(engines::GalleryDlDownloadComplete{QStringList{path}});
    co_return core::Result<void>::success();
  }
  QCoro::Task<> cancelDownloadForPlan(QString, std::optional<QString>, QString) override { co_return; }
  QList<engines::GalleryDlDownloadRequest> requests;
};

// A post as the gallery engine leaves one on disk and in the database: a clip, three photos (one
// of them failed) and the sound, each a row of its own with its selector in the saved plan.
class TikTokPostFilesTest : public testing::NativeQueueTest {
 protected:
  // Builds the repository around the fake engine, then the rows and files, and starts the notifier
  // last. The gate, registry and data source come from the base fixture.
  void SetUp() override {
    NativeQueueTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.galleryDlDataSource = engine_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.workAdmissionGate = gate_;
    deps.progressRegistry = registry_;
    // Returns at once, so a repeated attempt after a passing error costs the test no real time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));

    video_ = output(QStringLiteral("tiktok:video:hd"), QStringLiteral("Beach day.mp4"), downloads::DownloadStatus::completed);
    ASSERT_TRUE(QFile::copy(clips.mp4, QDir(save_).filePath(QStringLiteral("Beach day.mp4"))));
    const QStringList colours{QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
    // Photos are inserted as 3, 2, 1, so row order differs from photo order. Prepending turns the
    // list round again: photos_[0] is photo 1 and photos_[1] is the failed photo 2.
    for (int n = 3; n >= 1; --n) {
      const QString name = QStringLiteral("Beach day %1.jpg").arg(n);
      const downloads::DownloadStatus status = n == 2 ? downloads::DownloadStatus::failed : downloads::DownloadStatus::completed;
      photos_.prepend(output(QStringLiteral("tiktok:photo:%1").arg(n), name, status));
      // The failed photo gets no file here, so a file found for it later must come from the retry.
      if (status == downloads::DownloadStatus::completed) {
        ASSERT_TRUE(makePhoto(QDir(save_).filePath(name), colours[n - 1])) << "ffmpeg could not make a photo";
      }
    }
    sound_ = output(QStringLiteral("tiktok:audio"), QStringLiteral("Beach day.m4a"), downloads::DownloadStatus::completed);
    // The content is the mp3 clip under an .m4a name. The format summary goes by the name, hence 1
    // M4A.
    ASSERT_TRUE(QFile::copy(clips.mp3, QDir(save_).filePath(QStringLiteral("Beach day.m4a"))));
    createNotifier();
    // The group is read from the notifier's state, which fills in while events are pumped. One
    // clip, three photos and one sound make five.
    ASSERT_TRUE(pumpUntilTrue([&] { return group().downloads.size() == 5; }));
  }

  void TearDown() override {
    // Runs even when SetUp stopped early, hence the null check. Gallery monitors must have ended
    // before the base fixture is taken down beneath them.
    if (repository_) EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }));
    NativeQueueTest::TearDown();
  }

  // Inserts the row only and returns its id; the caller puts the file on disk. All rows share the
  // post's URL, so the selector in the plan is what tells one output from another.
  qint64 output(const QString& selector, const QString& name, downloads::DownloadStatus status) {
    engines::GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.range = selector;
    plan.expectedItemCount = 1;
    return insertRow(status, QStringLiteral("https://www.tiktok.com/@sea/video/42"), [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      row.platform = QStringLiteral("tiktok");
      row.filename = name;
      row.savePath = save_;
      row.title = QStringLiteral("Beach day");
      row.uploader = QStringLiteral("sea");
      row.executionPlanJson = plan.toJsonString();
      if (status == downloads::DownloadStatus::failed) row.errorMessage = QStringLiteral("unknown:Content not found (404)");
    });
  }

  // Takes a fresh snapshot from the notifier on each call, in the notifier's order. Call it again
  // after a change; an earlier result does not follow.
  TikTokPostGroup group() const {
    TikTokPostGroup post;
    post.groupId = QStringLiteral("tiktok_post_42");
    post.title = QStringLiteral("Beach day");
    for (const downloads::DownloadEntity& d : notifier_->state().downloads) {
      if (d.url.contains(QLatin1String("/video/42"))) post.downloads << d;
    }
    return post;
  }

  std::shared_ptr<PhotoGalleryEngine> engine_ = std::make_shared<PhotoGalleryEngine>();
  qint64 video_ = 0;
  QList<qint64> photos_;
  qint64 sound_ = 0;
};

TEST_F(TikTokPostFilesTest, APostOfRealFilesIsOrderedSummarizedSelectedRetriedAndRevealed) {
  downloads::BatchSelectionProvider selection;
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start()) << "the stand-in file manager needs the test's session bus";
  DownloadActionServices services;
  services.downloads = notifier_;
  services.lists.selection = &selection;
  TikTokPostDetailDependencies deps;
  deps.downloads = notifier_;
  // The same registry the repository was built with, so view and engine runs share one source of
  // progress.
  deps.progress = registry_;
  deps.actions = std::make_shared<const DownloadActionServices>(services.withDefaults());
  TikTokPostDetailView view(group(), [] {}, std::nullopt, deps);
  view.resize(760, 560);
  view.show();
  testing::runFor(std::chrono::milliseconds(50));

  // The clip, the photos by number, then the sound, whatever order the rows came in.
  QList<qint64> order;
  for (const downloads::DownloadEntity& d : view.summary().downloads) order << d.id;
  EXPECT_EQ(order, (QList<qint64>{video_, photos_[0], photos_[1], photos_[2], sound_}));
  EXPECT_EQ(view.summary().title, QStringLiteral("Beach day"));
  EXPECT_EQ(view.summary().author, QStringLiteral("sea"));
  EXPECT_EQ(view.summary().formatSummary, QStringLiteral("1 MP4 + 3 JPG + 1 M4A"));
  EXPECT_EQ(view.summary().statusSummary,
            label(downloads::DownloadStatus::failed) + QStringLiteral(" 1 / ") + label(downloads::DownloadStatus::completed) + QStringLiteral(" 4"));
  EXPECT_EQ(view.list()->model().rowCount(), 5);
  EXPECT_EQ(view.countLabel()->text(),
            l10n::plural(QStringLiteral("tiktokDownload.filesFromSelectionCount"), 5, {{QStringLiteral("count"), QStringLiteral("5")}}));
  view.grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("tiktok_post_real_files.png")));
  // The platform's mark shows white on the header's black tile.
  const auto* tile = view.findChild<QLabel*>(QStringLiteral("tiktok_post_tile"));
  ASSERT_NE(tile, nullptr);
  const QImage mark = tile->pixmap().toImage();
  // A pixel counts when both alpha and grey value are above 200, and more than a tenth of the area
  // must count: a 20x20 mark needs over 40. An empty pixmap fails too, as 0 is not greater than 0.
  int white = 0;
  for (int y = 0; y < mark.height(); ++y)
    for (int x = 0; x < mark.width(); ++x) white += qAlpha(mark.pixel(x, y)) > 200 && qGray(mark.pixel(x, y)) > 200;
  EXPECT_GT(white, mark.width() * mark.height() / 10) << "the mark does not show on the black tile";

  // Select all by mouse: none, all, none; a photo picked elsewhere makes it partial.
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Checked);
  EXPECT_EQ(selection.value().size(), 5);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);
  selection.set({photos_[2]});
  EXPECT_EQ(view.selectAll()->checkState(), Qt::PartiallyChecked);
  selection.set({});

  // Retry failed from the menu: the failed photo is fetched again and completes with its file.
  std::unique_ptr<QMenu> menu(view.buildMenu());
  ASSERT_EQ(menu->actions().size(), 3);
  // Entry 2 is there because photo 2 failed. Triggering it only starts the retry; the result
  // arrives later through the notifier, so events are pumped until the row changes.
  menu->actions()[2]->trigger();
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        for (const downloads::DownloadEntity& d : group().downloads)
          if (d.id == photos_[1]) return d.status == downloads::DownloadStatus::completed;
        return false;
      },
      std::chrono::seconds(20)));
  // Exactly one request: the completed files of the post are not fetched again.
  ASSERT_EQ(engine_->requests.size(), 1);
  view.setGroup(group());
  EXPECT_EQ(view.summary().statusSummary, label(downloads::DownloadStatus::completed) + QStringLiteral(" 5/5"));
  EXPECT_FALSE(view.summary().failedPresent);
  // Index 2 is photo 2, after the clip and photo 1. The name is read from the row rather than
  // assumed, since the retry may store the file under another one.
  const downloads::DownloadEntity retried = view.summary().downloads[2];
  EXPECT_GT(QFileInfo(QDir(retried.savePath).filePath(retried.filename)).size(), 0) << retried.filename.toStdString();
  view.grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("tiktok_post_real_files_retried.png")));

  // Open folder reveals the clip, the first file of the post, once.
  ASSERT_TRUE(view.openFolderButton()->isEnabled());
  QTest::mouseClick(view.openFolderButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !files.shownItems.isEmpty(); }, std::chrono::seconds(10)));
  testing::runFor(std::chrono::milliseconds(200));
  ASSERT_EQ(files.shownItems.size(), 1);
  ASSERT_EQ(files.shownItems[0].size(), 1);
  EXPECT_EQ(QUrl(files.shownItems[0][0]).toLocalFile(), QDir(save_).filePath(QStringLiteral("Beach day.mp4")));
}

}  // namespace
}  // namespace app::download_views
