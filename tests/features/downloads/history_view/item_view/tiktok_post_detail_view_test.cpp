#include "features/downloads/item_view/tiktok_post_detail_view.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/gallery_download_plan.h"
#include "features/downloads/list/download_list_items.h"
#include "features/downloads/list/downloads_list.h"
#include "features/downloads/ui/download_selection_providers.h"
#include "support/await_task.h"
#include "support/fake_file_manager.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

DownloadEntity postRow(qint64 id, const QString& filename, std::optional<QString> selector,
                       DownloadStatus status = DownloadStatus::completed) {
  DownloadEntity d;
  d.id = id;
  d.filename = filename;
  d.url = QStringLiteral("https://cdn.test/%1").arg(id);
  d.status = status;
  d.savePath = QStringLiteral("/tmp");
  if (selector) {
    GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.range = selector;
    d.executionPlanJson = plan.toJsonString();
  }
  return d;
}

// Expected texts use the same label function as the app, so the checks do not depend on the
// wording.
QString label(DownloadStatus s) { return displayLabel(s); }

TEST(TikTokPostSummaryTest, OrdersSummarizesAndNamesThePost) {
  TikTokPostGroup group;
  group.groupId = QStringLiteral("tiktok_post_1");
  // Given as 4, 3, 1, 2 on purpose: the result must be the video, then the photos by number, then
  // the audio.
  group.downloads = {postRow(4, QStringLiteral("sound.m4a"), QStringLiteral("tiktok:audio")),
                     postRow(3, QStringLiteral("p2.JPG"), QStringLiteral("tiktok:photo:2")),
                     postRow(1, QStringLiteral("video.mp4"), QStringLiteral("tiktok:video:hd")),
                     postRow(2, QStringLiteral("p1.jpg"), QStringLiteral("tiktok:photo:1"))};
  // Index 2 is id 1, which sorts first. Its blank uploader must be passed over in favour of the
  // trimmed name on id 4.
  group.downloads[2].uploader = QStringLiteral("  ");
  group.downloads[0].uploader = QStringLiteral(" dancer ");
  TikTokPostSummary s = summarizeTikTokPost(group);
  QList<qint64> ids;
  for (const DownloadEntity& d : s.downloads) ids << d.id;
  EXPECT_EQ(ids, (QList<qint64>{1, 2, 3, 4}));
  // The extension's case does not matter: p1.jpg and p2.JPG make 2 JPG.
  EXPECT_EQ(s.formatSummary, QStringLiteral("1 MP4 + 2 JPG + 1 M4A"));
  EXPECT_EQ(s.author, QStringLiteral("dancer"));
  EXPECT_EQ(s.statusSummary, label(DownloadStatus::completed) + QStringLiteral(" 4/4"));
  EXPECT_EQ(s.title, QStringLiteral("video"));  // no titles: the first file's name
  // All four are completed, so the target is the first in sorted order.
  EXPECT_EQ(s.folderTarget->id, 1);
  EXPECT_EQ(s.sourceUrl, QStringLiteral("https://cdn.test/1"));
  EXPECT_FALSE(s.failedPresent);

  // Names without extension count as FILE; one failed comes before the completed ones.
  group.downloads = {postRow(1, QStringLiteral("a.mp4"), QStringLiteral("tiktok:video:hd")),
                     postRow(2, QStringLiteral("b.JPG"), QStringLiteral("tiktok:photo:1")),
                     postRow(3, QStringLiteral("c.jpg"), QStringLiteral("tiktok:photo:2"), DownloadStatus::failed),
                     postRow(4, QStringLiteral("../noext"), std::nullopt, DownloadStatus::failed)};
  group.title = QStringLiteral("  My post  ");
  s = summarizeTikTokPost(group);
  // The dots in "../noext" belong to the path and not to an extension, so the row counts as FILE.
  EXPECT_EQ(s.formatSummary, QStringLiteral("1 MP4 + 2 JPG + 1 FILE"));
  EXPECT_EQ(s.statusSummary,
            label(DownloadStatus::failed) + QStringLiteral(" 2 / ") + label(DownloadStatus::completed) + QStringLiteral(" 2"));
  // A group title, once trimmed, wins over the first file's name.
  EXPECT_EQ(s.title, QStringLiteral("My post"));
  EXPECT_TRUE(s.failedPresent);
  // An empty group falls back to a fixed title and has no status text.
  EXPECT_EQ(summarizeTikTokPost(TikTokPostGroup{}).title, QStringLiteral("TikTok post"));
  EXPECT_TRUE(tikTokPostStatusSummary({}).isEmpty());
}

TEST(TikTokPostSummaryTest, SelectAllAddsTheRestOrRemovesOnlyThePost) {
  const QSet<qint64> post{1, 2, 3};
  EXPECT_EQ(tikTokSelectAllState(post, {}), TikTokSelectAllState::none);
  // Id 9 is outside the post and plays no part; id 2 alone makes the state partial.
  EXPECT_EQ(tikTokSelectAllState(post, {2, 9}), TikTokSelectAllState::some);
  EXPECT_EQ(tikTokSelectAllState(post, {1, 2, 3}), TikTokSelectAllState::all);
  // An empty post is never fully selected, even though an empty set is contained in any selection.
  EXPECT_EQ(tikTokSelectAllState({}, {1}), TikTokSelectAllState::none);
  // From a partial state the missing 1 and 3 are added; from a full one 1, 2 and 3 go. The foreign
  // 9 stays both times.
  EXPECT_EQ(toggleTikTokPostSelection(post, {2, 9}), (QSet<qint64>{1, 2, 3, 9}));
  EXPECT_EQ(toggleTikTokPostSelection(post, {1, 2, 3, 9}), (QSet<qint64>{9}));
}

TEST(TikTokPostDetailViewTest, MenuSelectAllAndOpenFolderWorkOnThePost) {
  testing::TempDir dir;
  TikTokPostGroup group;
  group.groupId = QStringLiteral("tiktok_post_7");
  // 500 outputs, none with a title; some photos without a thumbnail.
  for (int i = 1; i <= 500; ++i) {
    // Photo numbers run against the ids: id 500 is photo 1 and id 1 is photo 500. Each 50th row is
    // failed, which gives 10 failed, 490 queued and none completed.
    DownloadEntity d = postRow(i, QStringLiteral("photo_%1.jpg").arg(i), QStringLiteral("tiktok:photo:%1").arg(501 - i),
                               i % 50 == 0 ? DownloadStatus::failed : DownloadStatus::queued);
    d.savePath = dir.path();
    group.downloads << d;
  }
  BatchSelectionProvider selection;
  DownloadActionServices services;
  // Passed as a raw pointer; the provider is declared before the view and so outlives it.
  services.selection = &selection;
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
  // The caller owns the built menu, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(view.buildMenu());
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  EXPECT_FALSE(menu->actions()[1]->isEnabled());

  // Select all: none, then some, then all, then none again (others stay selected).
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);
  // Id 3 belongs to the post, 9999 does not.
  selection.set({3, 9999});
  EXPECT_EQ(view.selectAll()->checkState(), Qt::PartiallyChecked);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Checked);
  // The 500 rows of the post plus the foreign 9999.
  EXPECT_EQ(selection.value().size(), 501);
  QTest::mouseClick(view.selectAll(), Qt::LeftButton);
  EXPECT_EQ(selection.value(), QSet<qint64>{9999});
  EXPECT_EQ(view.selectAll()->checkState(), Qt::Unchecked);

  // A completed file inside its folder is revealed once; a name leaving the folder never is.
  QFile file(dir.filePath(QStringLiteral("photo_1.jpg")));
  // The file really exists on disk, under the name that id 1 carries.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("jpg");
  file.close();
  // Only a name that leaves the folder is completed: nothing is revealed.
  group.downloads[1].status = DownloadStatus::completed;
  // Index 1 is id 2, since the ids start at 1.
  group.downloads[1].filename = QStringLiteral("../outside.jpg");
  view.setGroup(group);
  // Being completed is enough to enable the button; the name is judged only when it is clicked.
  ASSERT_TRUE(view.openFolderButton()->isEnabled());
  QTest::mouseClick(view.openFolderButton(), Qt::LeftButton);
  // That nothing happens can only be shown by giving a late call time to arrive.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(files.shownItems.isEmpty());
  // Photo 500 (id 1) comes after photo 499 (id 2); with id 2 failed again, id 1 is the target.
  group.downloads[1].status = DownloadStatus::failed;
  group.downloads[0].status = DownloadStatus::completed;
  view.setGroup(group);
  ASSERT_EQ(view.summary().folderTarget->id, 1);
  QTest::mouseClick(view.openFolderButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !files.shownItems.isEmpty(); }, std::chrono::seconds(10)));
  // The extra wait would let a second reveal come in, so the size of 1 below means once.
  testing::runFor(std::chrono::milliseconds(200));
  ASSERT_EQ(files.shownItems.size(), 1);
  ASSERT_EQ(files.shownItems[0].size(), 1);
  // The file manager receives URLs, so the entry is turned back into a local path before
  // comparing.
  EXPECT_EQ(QUrl(files.shownItems[0][0]).toLocalFile(), dir.filePath(QStringLiteral("photo_1.jpg")));
  view.grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("tiktok_post_detail.png")));
}

}  // namespace
}  // namespace app::downloads
